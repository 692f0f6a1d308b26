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
      // What hides a line from the heads, and what does not: texts over lines with escaped
      // quotes, symbolic texts (ended by their line), every block comment form, and the literals
      // that may hold quotes, brackets or "//".
      {"texts over lines", large("s = \"x\\\"\nh = 1\\\\\"\nt = 'q\\'\nh = 1'\n", "h = 2\n"), false},
      {"a symbolic text ends at its line", large("u = |sym\n\nv = 1\n", "v = 2\n"), true},
      {"block comments of every form",
       large("/# h = 1 #/ /( h = 1 )/ /[\nh = 1\n]/ /{ h = 1 }/ /@ h = 1 @/ /? h = 1 ?/\n"
             "/**/ b = 1\n",
             "h = 1\n"),
       false},
      {"a key after a block comment at the head", large("/* c */ a = 1\n", "a = 2\n"), true},
      {"line comments", large("x = 1 // h = 1\n// h = 1\n", "h = 1\n"), false},
      {"an address's quote and closer",
       large("o = {\nq = {\np = $a>b'c\n}\nv = 1\n}\nr = $x[\"]\n\"]\n", "v = 2\n"), false},
      {"an address ends at a comma", large("p = $a[\"\\\"\"], a = 1\n", "a = 2\n"), true},
      {"a separator's quoted parts", large("s = ^<|\"[\"'{'\na = 1\n", "a = 2\n"), true},
      {"an identity and an encoding", large("i \\x'y\\ = 1\ne = &ab//cd\na = 1\n", "a = 2\n"),
       true},
      {"an arrow closes nothing", large("o = {\nq = {\nr = ~>$x\n}\nv = 1\n}\n", "v = 2\n"),
       false},
      {"carriage returns end lines", large("a = 1\r\rb = 1\r\n", "b = 2\n"), true},
      {"a byte-order mark and a shebang",
       "\xEF\xBB\xBF#!run \"\n" + large("a = 1\n", "a = 2\n"), true},
      {"an unclosed text hides the rest", large("s = \"\n", "s = 2\n"), false},
      {"a source too small to scout", "a = 1\na = 2\n", false},
  };
  for (const Case& c : cases) {
    RepeatScout scout(c.source);
    EXPECT_EQ(scout.read_through(), c.repeat) << c.name;
  }
  // The first key again past the first stretch the reader takes at once.
  std::string late = "a = 1\n";
  while (late.size() < 70000) late += "s = \"" + std::string(100, 'x') + "\"\n";
  EXPECT_TRUE(RepeatScout(large(late, "a = 2\n")).read_through());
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

// What a compile gives, events written as the one-pass road writes them where it has no errors.
std::string canonical(const CompileResult& result) {
  if (!result.errors.empty()) return testing::dump_compile_result(result);
  std::string events;
  EXPECT_TRUE(append_events_json(events, result.events));
  return "events " + events;
}

// What a caller of the one-pass road ends with, the scout's word as given: the events written,
// or the compile it falls back to (told of the repeat where the road stopped at one).
std::string one_pass_result(const std::string& source, const CompileOptions& options,
                            ScoutWord word) {
  StringJsonBuffer out;
  const OnePassOutcome outcome =
      write_events_json_one_pass(source, options, out, 0, {.scout = word});
  if (outcome.status == OnePassStatus::kWritten) return "events " + out.text.substr(0, outcome.end);
  return canonical(outcome.repeated_key ? compile_after_repeat(source, options)
                                        : compile(source, options));
}

// The one-pass road's callers end with the whole road's result whatever the scout says: read,
// none, or a repeat told where there is none.
TEST(RepeatScout, OnePassRoadsGiveTheWholeRoadsResultWhateverItSays) {
  CompileOptions kept = default_compile_options();
  kept.keep_events_on_error = true;
  const std::vector<std::string> sources = {
      large(""),
      large("a = 1\n", "a = 2\n"),
      large("a = 1\na = 2\n"),
      large("a = 1\nb : int = \"x\"\n", "a = 2\n"),
      // Keys only a rough reader would take for top-level ones.
      large("s = \"x\\\", key0 = 1\"\n/* key1 = 1\n*/ t = `\nkey2 = 1`\n"),
      large("ovra:mode = \"transport\"\n", "ovra:profile = \"x\"\n"),
      records(),
      records() + "r0 = 1\n",
      "a = 1\nb = {c = 1}\n",
      "a = 1\nb = 2\na = 3\n",
  };
  for (const std::string& source : sources) {
    for (const CompileOptions& options : {default_compile_options(), kept}) {
      const std::string whole = canonical(compile(source, options));
      for (const ScoutWord word : {ScoutWord::kRead, ScoutWord::kNone, ScoutWord::kRepeat}) {
        EXPECT_EQ(one_pass_result(source, options, word), whole)
            << source.substr(0, 40) << " word " << static_cast<int>(word);
      }
    }
  }
  // A clean large document is written in one pass with the scout reading beside it, and a
  // large one whose first key repeats at its end is declined as a repeat.
  StringJsonBuffer out;
  EXPECT_EQ(write_events_json_one_pass(large(""), default_compile_options(), out, 0).status,
            OnePassStatus::kWritten);
  EXPECT_TRUE(
      write_events_json_one_pass(large("a = 1\n", "a = 2\n"), default_compile_options(), out, 0)
          .repeated_key);
}

}  // namespace
}  // namespace ovra::core
