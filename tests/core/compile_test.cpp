// The compile entries end to end: the golden corpus, the result of every kind of stop, and the
// trace.
#include "core/compile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/compile_dump.h"

namespace ovra::core {
namespace {

// Binary mode keeps carriage returns and line feeds as they are on disk, which the byte offsets in
// the dumps depend on. A file that cannot be opened reads as an empty string, with no error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The whole-source, recursive-descent road. Tests that also cover the other road call compile or
// pass the progressive flag themselves.
CompileResult compile_rd(std::string source, const CompileOptions& options = {}) {
  return compile_with_front_end(std::move(source), options, /*progressive=*/false);
}

// Each source is checked twice: the recursive-descent result against its .expected file, then the
// default road against the recursive-descent one. A failure of the second check alone means the
// roads have drifted apart, not that the golden file is stale.
TEST(CompileGoldenTest, CorpusMatchesExpectedDumps) {
  const std::filesystem::path dir = std::filesystem::path(OVRA_TEST_DATA) / "compile";
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // The directory holds the .expected files next to their sources, so anything but a source is
    // passed over.
    if (entry.path().extension() != ".ovra") continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::string source = read_file(entry.path());
    std::filesystem::path expected_path = entry.path();
    expected_path.replace_extension(".expected");
    // Without this stop a missing golden file would read as an empty string and show up as a
    // confusing text difference.
    ASSERT_TRUE(std::filesystem::exists(expected_path));
    EXPECT_EQ(testing::dump_compile_result(compile_rd(source)), read_file(expected_path));
    // Both roads give the same result.
    EXPECT_EQ(testing::dump_compile_result(compile(source, {})),
              testing::dump_compile_result(compile_rd(source)));
    ++checked;
  }
  // An empty corpus would otherwise pass without comparing anything.
  EXPECT_GT(checked, 0);
}

// The attribute depth of 9 is there to provoke exactly one floor warning, which shows that
// warnings about the options do not depend on the source having content. Header fields are present
// too, although there is no header to read.
TEST(CompileTest, EmptySourceGivesOnlyTheFloorWarnings) {
  CompileOptions options;
  options.max_attribute_depth = 9;
  CompileResult result = compile_rd("", options);
  EXPECT_TRUE(result.events.empty());
  EXPECT_TRUE(result.errors.empty());
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_EQ(result.warnings[0].code, "OVRA_NON_PORTABLE_POLICY_DEPTH");
  EXPECT_TRUE(result.header_fields.has_value());
}

// The first source has a parse finding and the second has none; the text must come back unchanged
// in both cases.
TEST(CompileTest, SourceIsKeptAsPassed) {
  EXPECT_EQ(compile_rd("a = 1 b").source, "a = 1 b");
  EXPECT_EQ(compile_rd("a = 1").source, "a = 1");
}

// Every way a compile can stop, and what each leaves in the result.
struct StopCase {
  const char* name;
  const char* source;
  // A plain function pointer, so rows can use either a lambda without captures or a named function
  // such as validation_only.
  void (*tweak)(CompileOptions&);
  std::vector<std::string> error_codes;
  std::size_t events;
  bool header_fields;
};

// Sets the options that put a compile on the validation road, where findings are reported but no
// events are returned. The trace test below uses the same set to see that road's phases.
void validation_only(CompileOptions& o) {
  o.shallow_container_values = true;
  o.build_event_lookup = false;
  o.build_header_fields = false;
  o.carry_attributes = false;
}

// Most rows use "a = [1, 2]", which is 10 bytes long and makes 3 events: the list and its two
// elements. That puts byte limits 9 and 10, and event limits 2 and 3, on either side of the
// decision, and shows that a limit met exactly is no breach. The last column tells how far a
// compile got: with default options, stops up to header lowering leave no header fields, while the
// event budget and path errors do.
const StopCase kStops[] = {
    {"input too large",
     "a = [1, 2]",
     [](CompileOptions& o) { o.max_input_bytes = 9; },
     {"INPUT_SIZE_EXCEEDED"},
     0,
     false},
    {"input exactly at the limit",
     "a = [1, 2]",
     [](CompileOptions& o) { o.max_input_bytes = 10; },
     {},
     3,
     true},
    {"parse diagnostics",
     "a = 1 b = 2\nc = [",
     [](CompileOptions&) {},
     {"SYNTAX_ERROR", "SYNTAX_ERROR"},
     0,
     false},
    {"resource-limit breach",
     "a = [1, 2, 3]",
     [](CompileOptions& o) { o.max_list_items = 2; },
     {"MAX_LIST_ITEMS_EXCEEDED"},
     0,
     false},
    {"header lowering failure",
     "x = 1\novra:header = {mode = \"strict\"}",
     [](CompileOptions&) {},
     {"SYNTAX_ERROR"},
     0,
     false},
    {"event budget on the full road, path limit also breached",
     "a = [1, 2]",
     [](CompileOptions& o) {
       // Both limits are breached here, since $.a[0] has depth 2, but only the event count is
       // reported: the budget ends the compile before a path error is added.
       o.max_events = 2;
       o.max_path_depth = 1;
     },
     {"EVENT_COUNT_EXCEEDED"},
     0,
     true},
    {"event budget on the validation road",
     "a = [1, 2]",
     [](CompileOptions& o) {
       validation_only(o);
       o.max_events = 2;
     },
     {"EVENT_COUNT_EXCEEDED"},
     0,
     false},
    {"event budget met exactly",
     "a = [1, 2]",
     [](CompileOptions& o) { o.max_events = 3; },
     {},
     3,
     true},
    {"full road errors, events dropped",
     "a = [1]",
     [](CompileOptions& o) { o.max_path_depth = 1; },
     {"MAX_PATH_DEPTH_EXCEEDED"},
     0,
     true},
    {"full road errors, events kept",
     "a = [1]",
     [](CompileOptions& o) {
       // $.a has depth 1 and $.a[0] depth 2, so one event breaks the limit. Keeping events keeps
       // both of them, including the one that is too deep.
       o.max_path_depth = 1;
       o.keep_events_on_error = true;
     },
     {"MAX_PATH_DEPTH_EXCEEDED"},
     2,
     true},
    {"full road without header fields",
     "a = [1]",
     [](CompileOptions& o) { o.build_header_fields = false; },
     {},
     2,
     false},
    {"validation road never returns events", "a = [1, {b = 2}]", validation_only, {}, 0, false},
};

TEST(CompileTest, ResultTable) {
  for (const StopCase& c : kStops) {
    SCOPED_TRACE(c.name);
    CompileOptions options;
    // Set before the row's tweak, so the warning is in play at every kind of stop.
    options.max_generic_depth = 9;  // one floor warning, expected on every row
    c.tweak(options);
    CompileResult result = compile_rd(c.source, options);
    std::vector<std::string> codes;
    for (const Diagnostic& d : result.errors) codes.push_back(d.code);
    EXPECT_EQ(codes, c.error_codes);
    EXPECT_EQ(result.events.size(), c.events);
    // Rows on the validation road switch the lookups off and must have none; in the others there
    // is one record for each event that was kept, so dropping the events drops the records too.
    EXPECT_EQ(result.event_lookups.size(), options.build_event_lookup ? c.events : 0u);
    EXPECT_EQ(result.header_fields.has_value(), c.header_fields);
    // Computed from the options after the tweak, because a row's own small limits may add floor
    // warnings of their own.
    EXPECT_EQ(result.warnings, portable_floor_warnings(options));
    EXPECT_EQ(result.source, c.source);
  }
}

// The message gives the full count of 3, not the point at which the budget of 2 ran out. The
// finding concerns the document as a whole, hence the root path and the origin span instead of
// those of the third binding.
TEST(CompileTest, EventBudgetDiagnosticIsExact) {
  CompileOptions options;
  options.max_events = 2;
  CompileResult result = compile_rd("a = 1\nb = 2\nc = 3", options);
  ASSERT_EQ(result.errors.size(), 1u);
  const Diagnostic& d = result.errors[0];
  EXPECT_EQ(d.code, "EVENT_COUNT_EXCEEDED");
  EXPECT_EQ(d.message, "Event count 3 exceeds configured limit of 2");
  EXPECT_EQ(d.path, "$");
  EXPECT_EQ(d.span, kOriginSpan);
  EXPECT_EQ(d.phase, Phase::kCoreValidation);
  // Two warnings would be wrong: the budget of 2 is below the portable floor.
  EXPECT_TRUE(result.warnings.empty());
}

TEST(CompileTest, PathLimitsReportTheFirstBreachOnly) {
  CompileOptions options;
  options.max_path_depth = 2;
  options.keep_events_on_error = true;
  CompileResult result = compile_rd("a = {b = {c = 1, d = 2}}\ne = {f = {g = 3}}", options);
  // Three members, c, d and g, have depth 3, yet one error is expected. All 7 events are still
  // kept: a, b, c, d, e, f and g.
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].code, "MAX_PATH_DEPTH_EXCEEDED");
  EXPECT_EQ(result.errors[0].message, "max_path_depth observed value 3 exceeds configured limit 2");
  // The span of the member c, the first event too deep.
  EXPECT_EQ(testing::span_text(*result.errors[0].span), "1:11:10-1:16:15");
  EXPECT_EQ(result.events.size(), 7u);

  // The depth limit is raised out of the way so that only the character limit can fire. The paths
  // have 4, 6 and 7 characters; the report gives 6, the first breach, not 7, the longest.
  options.max_path_depth = 1024;
  options.max_path_characters = 5;
  result = compile_rd("ab = 1\nabcd = 2\nabcde = 3", options);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].message,
            "max_path_characters observed value 6 exceeds configured limit 5");

  // Characters, not bytes, on both roads: keys of two-byte characters, escaped keys, positions.
  struct Case {
    const char* source;
    std::uint64_t limit;
    std::optional<std::uint64_t> observed;  // none: no breach
  };
  // Most sources appear at the exact length of their longest path and again one below it. The
  // escaped quote counts as two characters, making $.o.["\""] 10 long. In the list only $.l[10]
  // reaches 7, since $.l[9] has 6, so the width of the index matters. In the last row the member
  // has 10 characters and its element 13, against a limit of 11.
  const Case cases[] = {
      {"\"\xc3\xa9\" = 1", 7, std::nullopt},  // $.["é"]: 7 characters in 8 bytes
      {"\"\xc3\xa9\" = 1", 6, 7},
      {"o = {\"\\\"\" = 1}", 10, std::nullopt},
      {"o = {\"\\\"\" = 1}", 9, 10},
      {"l = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]", 7, std::nullopt},
      {"l = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]", 6, 7},
      {"a = {\"\xc3\xa9\xc3\xa9\" = [1]}", 11, 13},  // the member fits, its element does not
  };
  for (const Case& c : cases) {
    for (const bool progressive : {false, true}) {
      SCOPED_TRACE(std::string(c.source) + " / " + std::to_string(c.limit));
      CompileOptions limited;
      limited.max_path_characters = c.limit;
      result = compile_with_front_end(c.source, limited, progressive);
      if (!c.observed.has_value()) {
        EXPECT_TRUE(result.errors.empty());
        continue;
      }
      ASSERT_EQ(result.errors.size(), 1u);
      EXPECT_EQ(result.errors[0].message,
                "max_path_characters observed value " + std::to_string(*c.observed) +
                    " exceeds configured limit " + std::to_string(c.limit));
    }
  }
}

// A run of openers past the depth limit over many windows of the source: the parse finding is
// the compile's only error, on the default road and on the recursive-descent one alike, whatever
// findings come after it and whatever other limits the document breaches before or after it.
TEST(CompileTest, DeepRunsEndTheCompileAsOneTokenListWould) {
  const std::string deep(200'000, '[');
  const std::string shut(200'000, ']');
  const std::string long_text = "\"" + std::string(300, 'x') + "\"";
  // Limits that the 300-character string and the three-item list both break. The expected codes
  // are the same with these options as with the defaults, so neither breach may appear beside the
  // nesting finding.
  CompileOptions narrow;
  narrow.max_string_codepoints = 100;
  narrow.max_list_items = 2;
  struct Case {
    std::string source;
    std::vector<std::string> codes;  // the errors, in order
  };
  // Parse findings can still join the nesting one: the row with "b = @" lists both, in source
  // order. Limit breaches and the repeated key a do not. In the last row the unterminated string
  // is the only error, even though 200,000 openers come before it.
  const std::vector<Case> cases = {
      {"a = " + deep + shut + "\n", {"NESTING_DEPTH_EXCEEDED"}},
      {"a = " + deep + shut + "\nb = @\n", {"NESTING_DEPTH_EXCEEDED", "SYNTAX_ERROR"}},
      {"s = " + long_text + "\nl = [1, 2, 3]\na = " + deep + "\n", {"NESTING_DEPTH_EXCEEDED"}},
      {"a = " + deep + shut + "\ns = " + long_text + "\n", {"NESTING_DEPTH_EXCEEDED"}},
      {"a = 1\na = " + deep + shut + "\n", {"NESTING_DEPTH_EXCEEDED"}},
      {"a = " + deep + "\nb = \"open", {"UNTERMINATED_STRING"}},
  };
  for (const Case& c : cases) {
    for (const CompileOptions& options : {CompileOptions{}, narrow}) {
      const CompileResult streamed = compile(c.source, options);
      const CompileResult whole = compile_with_front_end(c.source, options, /*progressive=*/false);
      // Comparing whole dumps also covers spans and messages; the codes are then checked on one
      // side only, as the two are known to agree.
      EXPECT_EQ(testing::dump_compile_result(streamed), testing::dump_compile_result(whole));
      std::vector<std::string> codes;
      for (const Diagnostic& error : streamed.errors) codes.push_back(error.code);
      EXPECT_EQ(codes, c.codes) << c.source.substr(0, 40);
    }
  }
  const CompileResult result = compile("a = " + deep + shut + "\n", CompileOptions{});
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].message,
            "Value nesting depth 200000 exceeds max_value_nesting_depth 256");
  // The span is that of the outermost bracket, one character wide, while the message gives the
  // depth of the whole run, 200000, and not 257, where the limit was first passed.
  EXPECT_EQ(testing::span_text(*result.errors[0].span), "1:5:4-1:6:5");
}

// One record per kept event, on both roads: header-plane elements, datatypes, identities,
// attributes, nested objects, quoted keys, node children, references and a repeated key with
// events kept.
TEST(CompileTest, LookupRecordsCarryThePathTexts) {
  struct Case {
    const char* source;
    bool keep_events_on_error;
    std::vector<std::pair<const char*, std::optional<std::string>>> records;
  };
  const std::optional<std::string> none;
  // Header bindings get no record of their own, but the elements of ovra:tags do. Attributes get
  // none either, so n and e are listed without k or x. Node children are indexed like list items,
  // giving $.e[1][0] for the 2 in the inner node. In the last row the second a adds no record, and
  // events must be kept because the repeated key is an error.
  const Case cases[] = {
      {"a : list = [1, \\i\\ : text = 2]",
       false,
       {{"$.a", "list"}, {"$.a[0]", none}, {"$.a[1]", "text"}}},
      {"ovra:mode = \"strict\"\novra:tags = [1, 2]\nx : int = 1",
       false,
       {{"$.[\"ovra:tags\"][0]", none}, {"$.[\"ovra:tags\"][1]", none}, {"$.x", "int"}}},
      {"ovra:header = {mode = \"transport\"}\na : list = [1]",
       false,
       {{"$.a", "list"}, {"$.a[0]", none}}},
      {"o = {p = {q : int = 1}, \"r s\" = [true]}\nt = (1, 2)",
       false,
       {{"$.o", none},
        {"$.o.p", none},
        {"$.o.p.q", "int"},
        {"$.o.[\"r s\"]", none},
        {"$.o.[\"r s\"][0]", none},
        {"$.t", none},
        {"$.t[0]", none},
        {"$.t[1]", none}}},
      {"n @{k = 1} : int = 5\ne = <t @{x : int = 2} (1, <u (2)>)>",
       false,
       {{"$.n", "int"}, {"$.e", none}, {"$.e[0]", none}, {"$.e[1]", none}, {"$.e[1][0]", none}}},
      {"x = [1, {y : int = 2}]\nz : int = ~x[1].y",
       false,
       {{"$.x", none}, {"$.x[0]", none}, {"$.x[1]", none}, {"$.x[1].y", "int"}, {"$.z", "int"}}},
      {"a = 1\nb : int = 2\na = 3", true, {{"$.a", none}, {"$.b", "int"}}},
  };
  for (const Case& c : cases) {
    for (const bool progressive : {false, true}) {
      SCOPED_TRACE(std::string(c.source) + (progressive ? " (progressive)" : ""));
      CompileOptions options;
      options.keep_events_on_error = c.keep_events_on_error;
      const CompileResult result = compile_with_front_end(c.source, options, progressive);
      // Stops the test on a wrong count, since the loop below indexes the expected records by
      // position.
      ASSERT_EQ(result.event_lookups.size(), c.records.size());
      std::size_t i = 0;
      for (const EventLookupRecord& record : result.event_lookups) {
        const EventLookupRecord expected{c.records[i].first, c.records[i].second, "binding"};
        EXPECT_EQ(record, expected);
        // Iteration and at() are two ways to the same record and both are checked. The increment
        // leaves i equal to the size, so the call after the loop asks for the first index past the
        // end.
        EXPECT_EQ(result.event_lookups.at(i++), expected);
      }
      EXPECT_THROW((void)result.event_lookups.at(i), std::out_of_range);
    }
  }
}

// The records read the events of the result that holds them: a copy or a moved-to result gives
// them from its own events, a moved-from or cleared one gives none.
TEST(CompileTest, LookupRecordsFollowTheirResult) {
  const char* source = "a : list = [1, {b = 2}]";
  CompileResult copied;
  // The optional lets the moved-to result be built inside the block and outlive it. Once the block
  // ends the original is destroyed, so records that still read its events would be caught by the
  // comparisons that follow.
  std::optional<CompileResult> moved;
  {
    CompileResult original = compile_rd(source);
    copied = original;
    moved.emplace(std::move(original));
    EXPECT_TRUE(original.event_lookups.empty());
  }  // the original's events are gone
  // Compiled separately, so the copy and the moved results are compared with something that never
  // shared events with them. The 4 events are $.a, $.a[0], $.a[1] and $.a[1].b.
  const CompileResult fresh = compile_rd(source);
  ASSERT_EQ(fresh.event_lookups.size(), 4u);
  EXPECT_EQ(copied.event_lookups, fresh.event_lookups);
  EXPECT_EQ(moved->event_lookups, fresh.event_lookups);
  EXPECT_EQ(moved->event_lookups[3], (EventLookupRecord{"$.a[1].b", std::nullopt, "binding"}));
  CompileResult assigned;
  // Move assignment into an existing result, where the optional above went through the move
  // constructor; both have to tie the records to their new owner.
  assigned = std::move(*moved);
  EXPECT_EQ(assigned.event_lookups, fresh.event_lookups);
  // Clearing the lookups touches only them: the events of the same result are still all there at
  // the end.
  copied.event_lookups.clear();
  EXPECT_TRUE(copied.event_lookups.empty());
  EXPECT_FALSE(copied.event_lookups == fresh.event_lookups);
  EXPECT_EQ(copied.events.size(), 4u);
}

// Captures what a compile writes on stderr with OVRA_TRACE_COMPILE set (or not).
std::string traced(const char* value, const std::string& source, const CompileOptions& options) {
  // A null value removes the variable, so one inherited from the environment cannot leak into the
  // test; an empty string leaves it set, which is a different case.
  if (value != nullptr) {
    setenv("OVRA_TRACE_COMPILE", value, 1);
  } else {
    unsetenv("OVRA_TRACE_COMPILE");
  }
  ::testing::internal::CaptureStderr();
  compile_rd(source, options);
  std::string text = ::testing::internal::GetCapturedStderr();
  // The variable belongs to the whole process, so it is removed again before later tests compile
  // anything.
  unsetenv("OVRA_TRACE_COMPILE");
  return text;
}

// An empty value still switches the trace on. The byte count includes the final line feed: "a = 1"
// and the line feed make 6.
TEST(CompileTraceTest, EmptyValueTracesTheSixPhases) {
  EXPECT_EQ(traced("", "a = 1\n", {}),
            "[ovra-core] compile:start\n"
            "[ovra-core] compile:normalized bytes=6\n"
            "[ovra-core] compile:parsed bindings=1\n"
            "[ovra-core] compile:finalize:start\n"
            "[ovra-core] compile:flatten_document\n"
            "[ovra-core] compile:finalize:done events=1 errors=0\n");
}

// Sets the variable and captures stderr by hand because traced goes through compile_rd, which
// writes the start and normalized lines. Entering at compile_whole_source must leave out both.
TEST(CompileTraceTest, WholeSourceCompileWritesNoStartLine) {
  setenv("OVRA_TRACE_COMPILE", "", 1);
  ::testing::internal::CaptureStderr();
  compile_whole_source("a = 1", {});
  std::string text = ::testing::internal::GetCapturedStderr();
  unsetenv("OVRA_TRACE_COMPILE");
  EXPECT_EQ(text,
            "[ovra-core] compile:parsed bindings=1\n"
            "[ovra-core] compile:finalize:start\n"
            "[ovra-core] compile:flatten_document\n"
            "[ovra-core] compile:finalize:done events=1 errors=0\n");
}

TEST(CompileTraceTest, UnsetWritesNothing) { EXPECT_EQ(traced(nullptr, "a = [1, 2]", {}), ""); }

TEST(CompileTraceTest, ValidationRoadAndHeaderFailure) {
  CompileOptions options;
  validation_only(options);
  // The flattened line counts 3 events, the list and its two elements, although this road hands
  // none of them back in the result.
  EXPECT_EQ(traced("1", "a = [1, ~a]", options),
            "[ovra-core] compile:start\n"
            "[ovra-core] compile:normalized bytes=11\n"
            "[ovra-core] compile:parsed bindings=1\n"
            "[ovra-core] compile:finalize:start\n"
            "[ovra-core] compile:validation_only\n"
            "[ovra-core] compile:validation_only:flatten\n"
            "[ovra-core] compile:validation_only:flattened events=3 ref_steps=4 ref_targets=3\n"
            "[ovra-core] compile:validation_only:event_lookup\n"
            "[ovra-core] compile:validation_only:datatypes\n"
            "[ovra-core] compile:validation_only:references\n"
            "[ovra-core] compile:validation_only:mode\n"
            "[ovra-core] compile:validation_only:done errors=1\n");
  // A header that cannot be lowered ends the trace at the error line: neither the flatten line nor
  // finalize:done follows.
  EXPECT_EQ(traced("", "x = 1\novra:header = {}", {}),
            "[ovra-core] compile:start\n"
            "[ovra-core] compile:normalized bytes=22\n"
            "[ovra-core] compile:parsed bindings=2\n"
            "[ovra-core] compile:finalize:start\n"
            "[ovra-core] compile:lower_header_error code=SYNTAX_ERROR\n");
}

}  // namespace
}  // namespace ovra::core

namespace ovra::core {
namespace {

// Findings in the source, as in "a = 1 b", are part of a successful return and sit in its errors.
// The error side of the return is taken by bytes that are not valid UTF-8: the five bytes of a = "
// are good, and the lone lead byte after them is reported at offset 5.
TEST(CompileBytesTest, RunsTheRecursiveDescentRoad) {
  auto empty = compile_bytes("", {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->events.empty());
  EXPECT_TRUE(empty->errors.empty());

  auto compiled = compile_bytes("a = [1, 2]", {});
  ASSERT_TRUE(compiled.has_value());
  EXPECT_EQ(compiled->events.size(), 3u);

  auto broken = compile_bytes("a = 1 b", {});
  ASSERT_TRUE(broken.has_value());
  EXPECT_FALSE(broken->errors.empty());

  auto invalid = compile_bytes("a = \"\xC3\"", {});
  ASSERT_FALSE(invalid.has_value());
  const auto* utf8 = std::get_if<InvalidUtf8>(&invalid.error());
  // Guards the dereference below, as get_if gives null when the error holds another alternative.
  ASSERT_NE(utf8, nullptr);
  EXPECT_EQ(utf8->valid_up_to, 5u);
}

TEST(CompileBytesTest, CompilerStepsDriveARealCompile) {
  // A four-byte character over four chunks compiles; the state follows the result's errors.
  struct Case {
    std::vector<std::string> chunks;
    std::size_t events;
    std::size_t errors;
    CompilerState state;
  };
  const Case cases[] = {
      {{"a = \"\xF0", "\x9F", "\x98", "\x80\""}, 1, 0, CompilerState::kComplete},
      {{"a = [1", "]\nb"}, 0, 1, CompilerState::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunks.front());
    IncrementalCompiler compiler = new_incremental_compiler({});
    // A chunk may end in the middle of a character: every push of the split emoji must be
    // accepted, the bytes being judged together with those that follow.
    for (const std::string& chunk : c.chunks)
      EXPECT_EQ(compiler_push(compiler, chunk), std::nullopt);
    auto result = compiler_finish(compiler);
    // Finishing with errors still yields a result; the failure shows in its errors and in the
    // compiler's state.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->events.size(), c.events);
    EXPECT_EQ(result->errors.size(), c.errors);
    EXPECT_EQ(compiler.state(), c.state);
    // A compiler can be finished once. The second call is refused, naming the operation and the
    // state the first one left, and that state may be kComplete or kFailed.
    auto again = compiler_finish(compiler);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(std::get<InvalidState>(again.error()),
              (InvalidState{CompilerOperation::kFinish, c.state}));
  }

  IncrementalCompiler failed = new_incremental_compiler({});
  EXPECT_EQ(compiler_push(failed, "a = 1"), std::nullopt);
  // Failing from outside hands the given error back, moves the compiler to kFailed and drops the
  // text already pushed. After that a push is refused with the state, not with the original error.
  CompilerError error = compiler_fail(failed, InvalidUtf8{3, std::nullopt});
  EXPECT_EQ(std::get<InvalidUtf8>(error), (InvalidUtf8{3, std::nullopt}));
  EXPECT_EQ(failed.state(), CompilerState::kFailed);
  EXPECT_TRUE(failed.buffer().empty());
  EXPECT_EQ(std::get<InvalidState>(*compiler_push(failed, "b")),
            (InvalidState{CompilerOperation::kPush, CompilerState::kFailed}));
}

}  // namespace
}  // namespace ovra::core
