// The text road of finalization (finalize_json_text) against the value road (finalize_json, then
// write_json): the same bytes and the same findings, in every mode and scope, with and without
// the include filter, for documents it streams and documents it leaves to the value road.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/compile.h"
#include "finalize/finalize.h"
#include "finalize_support.h"

namespace ovra::finalize {
namespace {

void expect_roads_agree(const std::string& source) {
  core::CompileOptions compile_options;
  // Refused documents keep their events, so repeated keys and broken references reach both.
  compile_options.keep_events_on_error = true;
  const core::CompileResult compiled = core::compile(source, compile_options);
  for (const FinalizeMode mode : {FinalizeMode::kStrict, FinalizeMode::kLoose}) {
    for (const core::DocumentScope scope :
         {core::DocumentScope::kPayload, core::DocumentScope::kHeader,
          core::DocumentScope::kFull}) {
      for (const bool filter : {false, true}) {
        FinalizeOptions options;
        options.mode = mode;
        options.scope = scope;
        options.header_fields = compiled.header_fields;
        options.include_filter = filter;
        options.include_paths = {"$.a", "$.o.x", "$[\"k y\"]"};
        const testing::Outcome value = testing::outcome_of(finalize_json(compiled.events, options));
        const FinalizeTextResult text = finalize_json_text(compiled.events, options);
        const std::string where = source + " | mode " + std::string(finalize_mode_name(mode)) +
                                  " scope " + std::to_string(static_cast<int>(scope)) +
                                  (filter ? " filtered" : "");
        EXPECT_EQ(text.json, value.json) << where;
        EXPECT_EQ(testing::briefs(text.errors), value.errors) << where;
        EXPECT_EQ(testing::briefs(text.warnings), value.warnings) << where;
      }
    }
  }
}

TEST(FinalizeTextTest, StreamedDocumentsMatchTheValueRoad) {
  const std::vector<std::string> sources = {
      "",
      "a = 1",
      // Every scalar kind, with the numbers the finalizer rewrites or reports.
      "a = 1_000\nb = 9007199254740992\nc = 1e400\nd = 1.0\ne = -0\nf = 1e-400\ng = 1e20",
      "a = on\nb = no\nc = true\nd = #FF_FF\ne = ^;_;\nf = &SGV_s\ng = \"text\"\nh = 2024-01-15",
      "a = !none\nb = !tombstone\nc = !\"why\"\nd = Infinity\ne = NaN\nf = |sym|",
      "a : radix2 = %101\nb : radix2 = %102\nc = %zz\nd : float64 = 12.50",
      // Containers, nodes, typed items, attributes and annotations of every kind.
      "a = [1, [2, 3]]\nt = (1, \"x\")\no = {x = 1, y = {r = true}}\n\"k y\" = []",
      "n = <t (1, \"x\")>\nm = <t @{x = 2} (1)>",
      "a @{z = 1, b = 2} = 1\nb = 2\nc @{x = NaN, \"k y\" = |s|} = [1, \\i\\ @{k = 2} : int = 3]",
      "o = {m @{a = 1} = 1, l = [0, @{c = 3} : int = 1]}\np @{q = {r = 1}} = 2",
      // Reserved keys, at the top and inside.
      "o = {x = 1, \"$children\" = 2, y = 3}\nconstructor = 1\n\"@\" = 3\nb = 2",
      // A pointer needs no other binding: it is written as its text.
      "a = 1\nh = ~>a\ni = [~>a.b]",
      // A header, plain and structured.
      "ovra:mode = \"transport\"\na = 1\nb = [1]",
      "ovra:header = {\n  title = \"T\"\n  n = 9007199254740992\n}\na = 1",
  };
  for (const std::string& source : sources) expect_roads_agree(source);
}

TEST(FinalizeTextTest, DocumentsLeftToTheValueRoadMatchIt) {
  const std::vector<std::string> sources = {
      // Clones, their cycles and failures.
      "b = [1]\na @{x = ~b} = [~b]",
      "b @{x = 1} = 2\na = ~b.@.x",
      "a = ~b\nb = ~a",
      "a = [1, ~a]",
      "g = ~missing\nl = [1, 2, 3]\nc = ~l",
      "h @{x = 1} = 1\nk = [1, @{y = ~h} : int = 2]",
      // Repeated top-level keys: the later value in the first position.
      "a = 1\nb = 2\na = 3",
      "a @{x = 1} = 1\nb = 2\na @{y = 2} = [3]",
      // Repeated keys inside an object stream: the object is built whole either way.
      "o = {x = 1, x = 2}\na = 1",
  };
  for (const std::string& source : sources) expect_roads_agree(source);
}

TEST(FinalizeTextTest, ManyBindingsStreamInOrder) {
  std::string source;
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string(i);
    source += "record_" + n + (i % 8 == 0 ? " @{source = \"import\"}" : "") + " = {\n  name = \"R " +
              n + "\"\n  price : float64 = 12.50\n  tags = [\"a\", \"b\"]\n  big = " +
              (i % 100 == 0 ? "9007199254740993" : n) + "\n}\n";
  }
  expect_roads_agree(source);
}

}  // namespace
}  // namespace ovra::finalize
