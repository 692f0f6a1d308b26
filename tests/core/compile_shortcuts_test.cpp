// The whole-source road skips walks the limit walk has ruled out (nested duplicate keys, the
// reference scan, the attribute walk) and checks path limits while flattening; these cases sit
// on each side of those decisions, so a skip taken wrongly loses a finding.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/compile.h"
#include "core/compile_dump.h"

namespace ovra::core {
namespace {

// Stands for "this limit cannot be breached". The loop below copies both path limits into the
// options of every row, so this value, not the CompileOptions default, applies wherever a row
// names none.
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// Rows are positional aggregates and may stop early, the rest taking the defaults. A row that sets
// only the character limit must still spell out the mode and a depth of kNoLimit before it.
struct Case {
  const char* name;
  std::string source;
  std::string errors;  // the error lines of the dump
  CompileMode mode = CompileMode::kTransport;
  std::uint64_t max_path_depth = kNoLimit;
  std::uint64_t max_path_characters = kNoLimit;
};

// Works on the text dump, so code, path, span, phase and message are all compared at once. Event,
// warning and header lines fall away, which lets a row state nothing but its errors. The line feed
// that getline strips is put back to match the expected strings.
std::string error_lines(const CompileResult& result) {
  std::istringstream dump(testing::dump_compile_result(result));
  std::string lines;
  for (std::string line; std::getline(dump, line);) {
    // Searching backwards from index 0 can match only at the start of the line, so an "error "
    // inside a message does not count.
    if (line.rfind("error ", 0) == 0) lines += line + "\n";
  }
  return lines;
}

TEST(CompileShortcutsTest, FindingsSurviveTheSkippedWalks) {
  const std::vector<Case> cases = {
      {"repeated key deep inside a list", "a = {b = [1, {c = 1, c = 2}]}\n",
       "error DUPLICATE_KEY path=$.a.b[1].c span=1:22:21-1:27:26 phase=- message=Duplicate key: "
       "'c'\n"
       "error DUPLICATE_KEY path=$.a.b[1].c span=1:22:21-1:27:26 phase=- message=Duplicate key: "
       "'c'\n"},
      {"no repeated key", "a = {b = [1, {c = 1, d = 2}]}\nb = {c = 1}\n", ""},
      {"typed attribute mismatch", "a @{x : int = \"s\"} = 1\n",
       "error DATATYPE_LITERAL_MISMATCH path=$.a.@.x span=- phase=- message=Datatype/literal "
       "mismatch at '$.a.@.x': datatype ':int' expects NumberLiteral, got StringLiteral\n"},
      {"untyped attribute, transport", "a @{x = 1} : int = 1\n", ""},
      {"untyped attribute, strict", "a @{x = 1} : int = 1\n",
       "error UNTYPED_VALUE_IN_STRICT_MODE path=$.a.@.x span=- phase=- message=Untyped value in "
       "typed mode: '$.a.@.x' requires explicit type annotation\n",
       CompileMode::kStrict},
      {"untyped attribute, custom", "a @{x = 1} : int = 1\n",
       "error UNTYPED_VALUE_IN_STRICT_MODE path=$.a.@.x span=- phase=- message=Untyped value in "
       "typed mode: '$.a.@.x' requires explicit type annotation\n",
       CompileMode::kCustom},
      {"reference in an attribute only", "a = 1\nb @{x = ~$.zz} = 2\n",
       "error MISSING_REFERENCE_TARGET path=$ span=2:9:14-2:14:19 phase=- message=Missing "
       "reference target: '$.zz'\n"},
      {"first path too deep", "a = [[[1]]]\nb = {c = {d = {e = 1}}}\n",
       "error MAX_PATH_DEPTH_EXCEEDED path=$ span=1:1:0-1:12:11 phase=- message=max_path_depth "
       "observed value 3 exceeds configured limit 2\n",
       CompileMode::kTransport, 2},
      {"first path too long", "a = 1\nlong_name = 2\nb = {c = 3}\n",
       "error MAX_PATH_CHARACTERS_EXCEEDED path=$ span=2:1:6-2:14:19 phase=- "
       "message=max_path_characters observed value 11 exceeds configured limit 5\n",
       CompileMode::kTransport, kNoLimit, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompileOptions options;
    options.mode = c.mode;
    options.max_path_depth = c.max_path_depth;
    options.max_path_characters = c.max_path_characters;
    EXPECT_EQ(error_lines(compile_with_front_end(c.source, options, /*progressive=*/false)),
              c.errors);
  }
}

}  // namespace
}  // namespace ovra::core
