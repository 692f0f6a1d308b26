// Finalization from binding views against the whole road (compile, then finalize_json_text): the
// same bytes and findings in every mode and scope, with and without the include filter; where
// the view road declines, the source entry answers on the whole road with the same result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/compile.h"
#include "core/progressive/one_pass_json.h"
#include "finalize/finalize.h"
#include "finalize/finalize_views.h"
#include "finalize_support.h"

namespace ovra::finalize {
namespace {

// kViews: the one-pass road answers in every mode, scope and filter; kSome: in some of them
// (the findings of one mode or scope send the others to the whole road); kWhole: in none.
enum class Road { kViews, kSome, kWhole };

std::vector<FinalizeOptions> option_table() {
  std::vector<FinalizeOptions> table;
  for (const FinalizeMode mode : {FinalizeMode::kStrict, FinalizeMode::kLoose}) {
    for (const core::DocumentScope scope : {core::DocumentScope::kPayload,
                                            core::DocumentScope::kHeader,
                                            core::DocumentScope::kFull}) {
      for (const bool filter : {false, true}) {
        FinalizeOptions options;
        options.mode = mode;
        options.scope = scope;
        options.include_filter = filter;
        options.include_paths = {"$.a", "$.o.x", "$[\"k y\"]", "$.l[1]", "$.header.title",
                                 "$.mode", "$.t.@.x", "$.n[0]", "$.m.@"};
        table.push_back(std::move(options));
      }
    }
  }
  return table;
}

// Compares the roads on `source` over the option table; the road that answered.
Road roads_agree(const std::string& source) {
  const core::CompileOptions compile_options = core::default_compile_options();
  const core::CompileResult compiled = core::compile(source, compile_options);
  std::size_t by_views = 0;
  std::size_t runs = 0;
  for (FinalizeOptions options : option_table()) {
    ++runs;
    const std::string where = source + " | mode " +
                              std::string(finalize_mode_name(options.mode)) + " scope " +
                              std::to_string(static_cast<int>(options.scope)) +
                              (options.include_filter ? " filtered" : "");
    const SourceFinalization entry =
        finalize_source_json_text(source, compile_options, options);
    EXPECT_EQ(testing::briefs(entry.compile_errors), testing::briefs(compiled.errors)) << where;
    EXPECT_EQ(testing::briefs(entry.compile_warnings), testing::briefs(compiled.warnings))
        << where;
    if (!compiled.errors.empty()) {
      EXPECT_FALSE(entry.finalization.has_value()) << where;
      continue;
    }
    options.header_fields = compiled.header_fields;
    const FinalizeTextResult whole = finalize_json_text(compiled.events, options);
    EXPECT_TRUE(entry.finalization.has_value()) << where;
    if (!entry.finalization) continue;
    EXPECT_EQ(entry.finalization->json, whole.json) << where;
    EXPECT_EQ(testing::briefs(entry.finalization->errors), testing::briefs(whole.errors)) << where;
    EXPECT_EQ(testing::briefs(entry.finalization->warnings), testing::briefs(whole.warnings))
        << where;
    by_views += entry.one_pass ? 1 : 0;
    // The writer fed the whole road's views writes the same, or declines as on the one-pass road.
    FinalizedViewWriter writer(options);
    const std::optional<bool> fed = core::feed_binding_views(compiled, writer);
    if (fed == std::optional<bool>(true)) {
      const FinalizeTextResult viewed = writer.take();
      EXPECT_EQ(viewed.json, whole.json) << where;
      EXPECT_EQ(testing::briefs(viewed.errors), testing::briefs(whole.errors)) << where;
      EXPECT_EQ(testing::briefs(viewed.warnings), testing::briefs(whole.warnings)) << where;
    }
    if (entry.one_pass) {
      EXPECT_EQ(fed, std::optional<bool>(true)) << where;
    }
  }
  if (by_views == runs) return Road::kViews;
  return by_views == 0 ? Road::kWhole : Road::kSome;
}

// Records over many lines and windows of the one-pass road.
std::string large_records(std::size_t size) {
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) {
    const std::string n = std::to_string(i);
    out += "svc_" + n + " = {\n  name = \"service " + n + "\", port : int = " + n +
           ",\n  ratio = 0." + n + ", on = " + (i % 2 ? "true" : "false") +
           ",\n  tags = [\"a\", \"caf\xC3\xA9\", (1, 2.5)],\n  \"odd key\" = {deep = [[], {}]}\n}\n";
  }
  return out;
}

TEST(FinalizeViewsTest, AgreesWithTheWholeRoadOrDeclines) {
  struct Case {
    const char* name;
    std::string source;
    Road road;
  };
  const std::vector<Case> cases = {
      {"empty", "", Road::kViews},
      {"plain scalars",
       "a = 1_000\nb = -0\nd = 1.0\ne = 1e-400\ng = 1e15\nh = -12.5e-3\ni = 9007199254740991\n"
       "j = -9007199254740991\n",
       Road::kViews},
      // Around the texts a number is written as it stands: signs, zeros, digit counts, ranges.
      {"number layouts",
       "a0 = 0\na1 = -0\na3 = +5\na5 = 0.5\na6 = 0.50\na7 = -0.5\na8 = 0.00001\n"
       "a9 = 0.000001\nb0 = 0.0\nb1 = -0.0\nb2 = 5.0\nb3 = 5.00\nb4 = 123456789012345\n"
       "b5 = 1234567890123456\nb6 = 0.123456789012345\nb7 = 0.1234567890123456\n"
       "b8 = 12345678901234.5\nb9 = 123456789012345.5\nc0 = 1.5e3\nc1 = 1E3\nc2 = +0.5\n"
       "c3 = 0.30000000000000004\nc4 = 99999999999999.9\nc5 = 0.000012345678901234\n"
       "c6 = -999999999999999\nc7 = 10.25\nc8 = 0.1e1\nc9 = 1_0.5\nd0 = -0.00001\n"
       "d2 = 0.0000\nd4 = .5\nd5 = [0.1, -7, 0.0001, 100.0]\n",
       Road::kViews},
      {"unsafe integer", "a = 1\nu = 9007199254740992\n", Road::kSome},
      {"unsafe negative", "u = -9007199254740992\n", Road::kSome},
      {"unsafe double", "u = 1e20\nv = 9007199254740993.0\n", Road::kSome},
      {"number out of range", "c = 1e400\n", Road::kSome},
      {"other literals",
       "a = on\nb = no\nc = true\nd = #FF_FF\ne = ^;_;\nf = &SGV_s\ng = \"t\\u00e9xt\\n\"\n"
       "h = 2024-01-15\ni = 12:30:00\nj = 2024-01-02T10:30:00Z\nk = off\nl = yes\nm = false\n",
       Road::kViews},
      {"hex and radix", "h = #FF_a0\nr : radix2 = %1_01\ns = %zz\nt : radix[16] = %9F\n",
       Road::kViews},
      {"radix beyond its base", "r : radix2 = %102\n", Road::kSome},
      {"nulls", "a = !none\nl = [!none, 1]\n", Road::kViews},
      {"nulls with reasons", "b = !tombstone\nc = !\"why\"\n", Road::kSome},
      {"specials", "d = Infinity\ne = [NaN]\nf = |sym|\n", Road::kSome},
      {"containers",
       "a = [1, [2, 3], []]\nt = (1, \"x\")\no = {x = 1, y = {r = true}, z = {}}\n\"k y\" = []\n"
       "l = [{a = 1}, [0, 1], 2]\n",
       Road::kViews},
      {"keys copied or escaped",
       "\"q\\\"k\" = 1\n\"caf\xC3\xA9\" = {\"t\\tab\" = 2, _x9 = 3, \"-\" = 4}\n"
       "k_32_bytes_long_abcdefghijklmnop = 5\nk_33_bytes_long_abcdefghijklmnopq = 6\n"
       "\"k_33_bytes_long_abcdefghijklmno\xC3\xA9\" = 7\n",
       Road::kViews},
      // Around the eight-byte steps of the string writer, a byte to escape or check first, last
      // or in an overlapping step, and the bytes copied as they are.
      {"strings copied or escaped",
       "a = \"1234567\\t\"\nb = \"12345678\\\"\"\nc = \"abcdefghijklmno\\u00e9\"\n"
       "d = \"\\n2345678abcdefgh\"\ne = \"del \x7F / ok\"\nf = \"caf\xC3\xA9 and caf\xC3\xA9\"\n"
       "g = [\"1234567\", \"12345678\", \"123456789\", \"\", \"x\"]\n"
       "h = {\"k\\u00e9y_long_enough\" = 1, \"tab\\tkey\" = 2, \"seven_7\" = 3, \"eight_88\" = 4}\n"
       "i = \"\\u0001 at the start of a long one\"\nj = \"bad \xC3 byte\"\n",
       Road::kViews},
      {"typed and identified", "a : int = 5\nb \\i\\ = {x : string = \"s\"}\n", Road::kViews},
      {"reserved key inside", "o = {x = 1, \"$children\" = 2, y = 3}\n", Road::kSome},
      {"reserved key at the top", "constructor = 1\nb = 2\n", Road::kSome},
      {"shorthand header", "ovra:mode = \"transport\"\na = 1\nb = [1]\n", Road::kViews},
      {"structured header",
       "ovra:header = {\n  title = \"T\"\n  mode = \"transport\"\n}\na = 1\n", Road::kViews},
      // The header's findings are the whole road's own: the views answer with them.
      {"header with a finding", "ovra:header = {\n  n = 9007199254740992\n}\na = 1\n",
       Road::kViews},
      {"large records", large_records(200000), Road::kViews},
      // A payload of some MiB: its pages are asked for ahead of the writing, a stretch at a time.
      {"records of some MiB", large_records(std::size_t{3} << 19), Road::kViews},
      {"clones", "b = [1]\na = [~b]\n", Road::kWhole},
      {"pointer", "b = [1]\na = ~>b\n", Road::kWhole},
      {"clone in an attribute", "b = 1\na @{z = ~b} = 1\n", Road::kWhole},
      {"attributes", "a @{z = 1} = 1\n", Road::kViews},
      {"attributes of every kind",
       "t @{x = 1, y = \"s\", z = [1, {w = true}], n = !none} = {q = 2}\n"
       "a @{k = 1_000} : int = 5\nb = 2\n"
       "o = {x @{m = 1} = 1, y = {z @{p = (1, 2)} = 3}}\n"
       "\"k y\" @{u = 1} = [1, 2]\n",
       Road::kViews},
      {"attribute objects", "t @{o = {q = 1, p = {r = 2}}} = 1\n", Road::kViews},
      {"attribute with a finding", "a @{u = 9007199254740992} = 1\nb = 2\n", Road::kSome},
      {"reserved attribute key", "a @{\"$node\" = 1} = 1\n", Road::kSome},
      {"annotation key at the top", "a @{z = 1} = 1\n\"@\" = 2\n", Road::kSome},
      {"typed items",
       "l = [: int = 1, \\i\\ : string = \"x\", : float = 2.5, : list = [1]]\nt = (1, : int = 2)\n",
       Road::kViews},
      {"typed items with attributes",
       "l = [@{u = 1} : int = 7, 8, \\i\\ @{v = \"w\"} = 9]\nm = {k = [@{x = 1} = 1]}\n",
       Road::kViews},
      {"typed item with a finding", "l = [: int = 9007199254740992]\n", Road::kSome},
      {"node literals",
       "n = <item (true, 2)>\nm = <tag @{k = 1} (\"x\", <inner (1)>)>\nl = [<a ()>, 1]\n",
       Road::kViews},
      {"attributes beside plain records", large_records(50000) + "z @{a = 1} = 2\n",
       Road::kViews},
      {"repeated key", "a = 1\nb = 2\na = 3\n", Road::kWhole},
      {"compile error", "a = [1\n", Road::kWhole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(roads_agree(c.source), c.road);
  }
}

}  // namespace
}  // namespace ovra::finalize
