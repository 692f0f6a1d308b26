// The repeat scout's hint, and the roads that take it: a compile gives the same result whether
// the scout has spoken or not.
#include "core/progressive/repeat_scout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/compile.h"
#include "core/compile_dump.h"
#include "core/progressive/event_json.h"
#include "core/progressive/one_pass_json.h"

namespace ovra::core {
namespace {

// `head`, then numbered plain bindings up to the scouted size, then `tail`.
std::string large(const std::string& head, const std::string& tail = "") {
  std::string text = head;
  for (int i = 0; text.size() < RepeatScout::kScoutedBytes + 1000; ++i) {
    text += "key" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  }
  return text + tail;
}

// Objects that each hold the same member keys, written unindented.
std::string records() {
  std::string text;
  for (int i = 0; text.size() < RepeatScout::kScoutedBytes + 1000; ++i) {
    text +=
        "r" + std::to_string(i) + " = {\nname = \"n\"\nitems = [1, 2]\nnode = <t\nx = 1\n>\n}\n";
  }
  return text;
}

TEST(RepeatScout, SeesTopLevelKeysOnly) {
  struct Case {
    const char* name;
    std::string source;
    bool repeat;
  };
  const std::vector<Case> cases = {
      {"unique keys", large(""), false},
      {"the first key again at the end", large("a = 1\n", "a = 2\n"), true},
      {"a repeat after a comma", large("a = 1, b = 2\n", "c = 3, a = 4\n"), true},
      {"a repeat with a datatype", large("a : int = 1\n", "a : text = \"x\"\n"), true},
      {"members of objects repeat", records(), false},
      {"keys inside texts and comments",
       large("s = \"\na = 1\n\"\n/* a = 1\n*/ t = `\na = 1`\n", "a = 1\n"), false},
      // The trimtick marker closes no bracket: "a" stays a member.
      {"a trimtick in a node", large("o = {\nn = <t >`x`>\na = 1\n}\n", "a = 2\n"), false},
      {"header fields", large("ovra:mode = \"transport\"\n", "ovra:profile = \"x\"\n"), false},
      {"a source too small to scout", "a = 1\na = 2\n", false},
  };
  for (const Case& c : cases) {
    RepeatScout scout(c.source);
    EXPECT_EQ(scout.read_through(), c.repeat) << c.name;
  }
}

// The streamed road stops keeping events on the scout's word, and the result is still the whole
// road's (the one-pass road, which writes as it reads, agrees where it writes).
TEST(RepeatScout, RoadsGiveTheWholeRoadsResult) {
  CompileOptions kept = default_compile_options();
  kept.keep_events_on_error = true;
  const std::vector<std::string> sources = {
      large(""),
      large("a = 1\n", "a = 2\n"),
      large("a = 1\nb : int = \"x\"\n", "a = 2\n"),
      large("a = 1\n", "a = 2\nc = @\n"),
      large("\"a\" = 1\n", "a = 2\n"),
      records(),
      records() + "r0 = 1\n",
  };
  for (const std::string& source : sources) {
    for (const CompileOptions& options : {default_compile_options(), kept}) {
      const CompileResult road = compile(source, options);
      const CompileResult whole = compile_with_front_end(source, options, /*progressive=*/false);
      EXPECT_EQ(testing::dump_compile_result(road), testing::dump_compile_result(whole))
          << source.substr(0, 40);
      StringJsonBuffer out;
      const OnePassOutcome outcome = write_events_json_one_pass(source, options, out, 0);
      if (outcome.status != OnePassStatus::kWritten) continue;
      ASSERT_TRUE(whole.errors.empty()) << source.substr(0, 40);
      std::string expected;
      EXPECT_TRUE(append_events_json(expected, whole.events));
      EXPECT_EQ(out.text.substr(0, outcome.end), expected);
    }
  }
  // A clean large document is still written in one pass.
  StringJsonBuffer out;
  EXPECT_EQ(write_events_json_one_pass(large(""), default_compile_options(), out, 0).status,
            OnePassStatus::kWritten);
}

}  // namespace
}  // namespace ovra::core
