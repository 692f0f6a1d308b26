// The streaming road of compile against the whole-source compile: same results on large
// documents, and the road taken (seen through the trace) where each one is due.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "compile_dump.h"
#include "core/compile.h"
#include "core/progressive/one_pass_json.h"
#include "core/progressive/progressive_compile.h"

namespace ovra::core {
namespace {

constexpr std::size_t kLarge = 600000;

// Flat bindings of several literal kinds, some typed, some with multi-byte text, until the
// source is at least `size` bytes; `head` comes first.
std::string flat_document(std::string head, std::size_t size = kLarge,
                          std::string_view prefix = "k") {
  std::string out = std::move(head);
  for (std::size_t i = 0; out.size() < size; ++i) {
    const std::string key = std::string(prefix) + std::to_string(i);
    switch (i % 6) {
      case 0:
        out += key + " = " + std::to_string(i) + "\n";
        break;
      case 1:
        out += key + " : int = " + std::to_string(i) + "\n";
        break;
      case 2:
        out += key + " = \"caf\xC3\xA9 \xE2\x82\xAC " + std::to_string(i) + "\"\n";
        break;
      case 3:
        out += key + " : string = true\n";
        break;
      case 4:
        out += key + " = 2024-01-02\n";
        break;
      default:
        out += key + " = -1.5e3 // note\n";
        break;
    }
  }
  return out;
}

// Short lines, one of which puts the second byte of a three-byte character at the first
// window's nominal end.
std::string edge_document() {
  std::string out = flat_document("", kWindowBytes - 600);
  out +=
      "ed = \"" + std::string(kWindowBytes - 7 - out.size(), 'a') + "\xE2\x82\xAC\xE2\x82\xAC\"\n";
  return flat_document(std::move(out), kLarge, "m");
}

// Eight bindings to a line, so the keys outnumber the lines the driver reserves room from; `tail`
// is the last binding.
std::string comma_document(const std::string& tail) {
  std::string out;
  for (std::size_t i = 0; out.size() < kLarge; ++i) {
    out += "c" + std::to_string(i) + " = " + std::to_string(i) + (i % 8 == 7 ? "\n" : ", ");
  }
  return out + tail;
}

struct Traced {
  CompileResult result;
  std::string trace;
};

template <typename Entry>
Traced traced(Entry entry, const std::string& source, const CompileOptions& options) {
  setenv("OVRA_TRACE_COMPILE", "", 1);
  ::testing::internal::CaptureStderr();
  CompileResult result = entry(source, options);
  std::string trace = ::testing::internal::GetCapturedStderr();
  unsetenv("OVRA_TRACE_COMPILE");
  return {std::move(result), std::move(trace)};
}

Traced traced_compile(const std::string& source, const CompileOptions& options) {
  return traced(compile, source, options);
}

Traced traced_after_repeat(const std::string& source, const CompileOptions& options) {
  return traced(compile_after_repeat, source, options);
}

// Everything a caller can see of a result, lookups and the presence of header fields included.
std::string full_dump(const CompileResult& result) {
  std::string out = testing::dump_compile_result(result);
  for (const EventLookupRecord& record : result.event_lookups) {
    out += "lookup " + record.path + " " + record.datatype.value_or("-") + " " +
           std::string(record.origin) + "\n";
  }
  out += result.header_fields.has_value() ? "header-fields\n" : "no-header-fields\n";
  return out;
}

// The streamed road writes only the entry's two lines; a whole-source compile goes on.
bool streamed(const std::string& trace) {
  return trace.find("compile:parsed bindings=") == std::string::npos &&
         trace.find("compile:normalized bytes=") != std::string::npos;
}

CompileOptions with_lookups_and_header() {
  CompileOptions options;
  options.build_event_lookup = true;
  options.build_header_fields = true;
  return options;
}

struct DifferentialCase {
  std::string name;
  std::string source;
  CompileOptions options;
  bool streams;
  std::string first_error;  // the code of the first error, or "" for none
};

std::vector<DifferentialCase> differential_cases() {
  CompileOptions budget = with_lookups_and_header();
  budget.max_events = 1000;
  std::string repeated = flat_document("");
  repeated += "k3 = 1\n";
  std::string repeated_nearby = flat_document("");
  repeated_nearby.insert(repeated_nearby.find("\nk10 ") + 1, "k3 = 1\n");
  std::string syntax = flat_document("");
  syntax.insert(syntax.size() / 2, "a = 1 b = 2\n");
  // A string longer than the lexer's retention budget cannot stream.
  std::string long_string = flat_document("big = \"" + std::string(5000, 'x') + "\"\n");
  std::string edge = edge_document();
  const std::string structured_flat = "ovra:header = {\nprofile = \"p\"\nmode = \"strict\"\n}\n";
  CompileOptions comment_limit;
  comment_limit.max_structured_comment_characters = 3;
  CompileOptions profile;
  profile.profile_id = "ovra.gp.profile.v1";
  // Each binding's key again, three bindings further on.
  std::string many_repeats;
  for (std::size_t i = 0; many_repeats.size() < kLarge; ++i) {
    many_repeats += "r" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    if (i >= 3) many_repeats += "r" + std::to_string(i - 3) + " : int = \"x\"\n";
  }
  std::string quoted_repeat = "\"a key\" = 1\n" + flat_document("") + "\"a key\" = 2\n";
  CompileOptions path_limit = with_lookups_and_header();
  path_limit.max_path_characters = 6;
  std::string stray = flat_document("");
  stray.insert(stray.size() / 2, "odd = 1 \x01\n");
  // Clean documents but for their repeats, so the road still keeps events when it meets one; a
  // key written bare and quoted is one key (the scout, reading bytes, takes them for two), one
  // with a space more is another.
  const std::string escaped_key = "\"q \\\" k\" = 1\n";
  const std::string clean_escaped_repeat = escaped_key + comma_document("end = 1\n") + escaped_key;
  const std::string clean_bare_then_quoted = "z = 1\n" + comma_document("\"z\" = 3\n");
  const std::string clean_repeat_in_the_last_batch = comma_document("y = 1\nw = 2\n\"y\" = 3\n");
  const std::string clean_keys_alike =
      "\"c1 \" = 1\n\"c\\\\2\" = 2\n" + comma_document("end = 1\n");
  return {
      {"lexer_error_mid_document", stray, CompileOptions{}, true, "UNEXPECTED_CHARACTER"},
      {"unterminated_string_at_end", flat_document("") + "last = \"open", CompileOptions{}, true,
       "UNTERMINATED_STRING"},
      {"structured_comment_over_limit", flat_document("a = 1 /#abcdefgh#/\n"), comment_limit, true,
       "MAX_STRUCTURED_COMMENT_CHARACTERS_EXCEEDED"},
      {"profile_rules", flat_document("ovra:mode = \"custom\"\n"), profile, true,
       "DATATYPE_LITERAL_MISMATCH"},
      {"flat", flat_document(""), with_lookups_and_header(), true, "DATATYPE_LITERAL_MISMATCH"},
      {"flat_default_options", flat_document(""), CompileOptions{}, true,
       "DATATYPE_LITERAL_MISMATCH"},
      {"repeated_top_level_key", repeated, with_lookups_and_header(), true, "DUPLICATE_KEY"},
      {"repeated_key_in_the_same_window", repeated_nearby, with_lookups_and_header(), true,
       "DUPLICATE_KEY"},
      {"repeated_key_after_the_event_budget", repeated, budget, true, "EVENT_COUNT_EXCEEDED"},
      {"repeated_key_then_syntax_error", repeated + "a = 1 b = 2\n", with_lookups_and_header(),
       true, "SYNTAX_ERROR"},
      {"repeated_keys_many_times", many_repeats, with_lookups_and_header(), true, "DUPLICATE_KEY"},
      {"repeated_key_in_strict_mode", "ovra:mode = \"strict\"\n" + repeated,
       with_lookups_and_header(), true, "DUPLICATE_KEY"},
      {"repeated_key_under_profile_rules", "ovra:mode = \"custom\"\n" + repeated, profile, true,
       "DUPLICATE_KEY"},
      {"repeated_quoted_key", quoted_repeat, with_lookups_and_header(), true, "DUPLICATE_KEY"},
      {"repeated_key_past_a_path_limit", repeated, path_limit, true,
       "MAX_PATH_CHARACTERS_EXCEEDED"},
      {"many_bindings_per_line", comma_document("end = 1\n"), with_lookups_and_header(), true, ""},
      {"clean_document_escaped_key_repeated", clean_escaped_repeat, with_lookups_and_header(), true,
       "DUPLICATE_KEY"},
      {"clean_document_bare_then_quoted_key", clean_bare_then_quoted, with_lookups_and_header(),
       true, "DUPLICATE_KEY"},
      {"clean_document_key_repeated_in_the_last_batch", clean_repeat_in_the_last_batch,
       with_lookups_and_header(), true, "DUPLICATE_KEY"},
      {"clean_document_keys_alike_but_not_equal", clean_keys_alike, with_lookups_and_header(), true,
       ""},
      {"many_bindings_per_line_repeated_key", comma_document("c5 = 1\n"), with_lookups_and_header(),
       true, "DUPLICATE_KEY"},
      {"strict_header", flat_document("ovra:mode = \"strict\"\n"), with_lookups_and_header(), true,
       "DATATYPE_LITERAL_MISMATCH"},
      // A mode field after the body: the bindings before it were checked in transport mode.
      {"late_strict_header", flat_document("") + "ovra:mode = \"strict\"\n",
       with_lookups_and_header(), false, "DATATYPE_LITERAL_MISMATCH"},
      {"late_custom_header", comma_document("ovra:mode = \"custom\"\n"), with_lookups_and_header(),
       false, "UNTYPED_VALUE_IN_STRICT_MODE"},
      // References and a nested repeat keep a late top-level repeat on the whole road.
      {"references_and_repeats", flat_document("r = ~k0\no = {a = 1, a = 2}\n") + "k0 = 2\n",
       with_lookups_and_header(), false, "DUPLICATE_KEY"},
      {"late_transport_header", flat_document("") + "ovra:mode = \"transport\"\n",
       with_lookups_and_header(), true, "DATATYPE_LITERAL_MISMATCH"},
      {"flat_structured_header", flat_document(structured_flat), with_lookups_and_header(), true,
       "DATATYPE_LITERAL_MISMATCH"},
      {"syntax_error", syntax, with_lookups_and_header(), true, "SYNTAX_ERROR"},
      {"over_max_events", flat_document(""), budget, true, "EVENT_COUNT_EXCEEDED"},
      {"string_over_retention_budget", long_string, with_lookups_and_header(), false,
       "DATATYPE_LITERAL_MISMATCH"},
      {"multibyte_at_window_edge", edge, with_lookups_and_header(), true,
       "DATATYPE_LITERAL_MISMATCH"},
      {"structured_header_list_member", flat_document("ovra:header = {\ntags = [1, 2]\n}\n"),
       with_lookups_and_header(), false, "DATATYPE_LITERAL_MISMATCH"},
      {"structured_header_nested_duplicate",
       flat_document("ovra:header = {\nmeta = {a = 1, a = 2}\n}\n"), with_lookups_and_header(),
       false, "DUPLICATE_KEY"},
      {"shorthand_header_list", flat_document("ovra:tags = [1, 2]\n"), with_lookups_and_header(),
       false, "DATATYPE_LITERAL_MISMATCH"},
  };
}

TEST(ProgressiveDifferentialTest, StreamedAndWholeSourceResultsAgree) {
  for (const DifferentialCase& c : differential_cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(c.source.size(), kStreamingThreshold);
    Traced got = traced_compile(c.source, c.options);
    EXPECT_EQ(streamed(got.trace), c.streams) << got.trace;
    const CompileResult whole = compile_whole_source(c.source, c.options);
    EXPECT_EQ(full_dump(got.result), full_dump(whole));
    EXPECT_EQ(got.result.errors, whole.errors);
    EXPECT_EQ(got.result.event_lookups, whole.event_lookups);
    EXPECT_EQ(got.result.source, c.source);
    const std::string first = got.result.errors.empty() ? "" : got.result.errors.front().code;
    EXPECT_EQ(first, c.first_error);
    // Told of a repeated top-level key, the road keeps no event: the result is the same, also
    // where the forecast is wrong (the whole road then builds the events after all).
    const Traced told = traced_after_repeat(c.source, c.options);
    EXPECT_EQ(full_dump(told.result), full_dump(whole));
    EXPECT_EQ(told.result.errors, whole.errors);
    EXPECT_EQ(told.result.source, c.source);
    EXPECT_EQ(streamed(told.trace), c.streams && !c.first_error.empty()) << told.trace;
  }
}

// A flat document of exactly `size` bytes: `head`, flat bindings, then one padding line.
std::string exact_document(std::string head, std::size_t size) {
  std::string out = flat_document(std::move(head), size - 200);
  out += "pad = \"" + std::string(size - out.size() - 9, 'p') + "\"\n";
  return out;
}

struct RoadCase {
  std::string name;
  std::string source;
  CompileOptions options;
  bool streams;
};

std::vector<RoadCase> road_cases() {
  CompileOptions keep;
  keep.keep_events_on_error = true;
  CompileOptions validation_only;
  validation_only.shallow_container_values = true;
  validation_only.build_event_lookup = false;
  validation_only.build_header_fields = false;
  validation_only.carry_attributes = false;
  CompileOptions shallow_with_attributes = validation_only;
  shallow_with_attributes.carry_attributes = true;
  std::vector<RoadCase> cases = {
      {"below_threshold", exact_document("", kStreamingThreshold - 1), {}, false},
      {"at_threshold", exact_document("", kStreamingThreshold), {}, true},
      {"keep_events_on_error", flat_document(""), keep, false},
      {"validation_only", flat_document(""), validation_only, false},
      {"shallow_with_attributes", flat_document(""), shallow_with_attributes, true},
      {"header_closed_by_lone_brace",
       flat_document("ovra:header = {\nprofile = \"p\"\n}\n"),
       {},
       true},
      {"header_never_closed", flat_document("ovra:header = {profile = \"p\"}\n"), {}, false},
      {"closer_not_at_start",
       flat_document("x = 1\novra:header = {\nmode = \"strict\"\n}\n"),
       {},
       false},
  };
  // Each forbidding character, even inside a string or a comment of the body.
  for (char c : std::string("(<[{~")) {
    cases.push_back({std::string("string_holds_") + c,
                     flat_document("") + "late = \"" + c + "\"\n",
                     {},
                     false});
    cases.push_back({std::string("comment_holds_") + c,
                     flat_document("") + "late = 1 // " + c + "\n",
                     {},
                     false});
  }
  return cases;
}

TEST(ProgressiveRoadTest, WhichSourcesStream) {
  for (const RoadCase& c : road_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(source_streams(c.source, c.options), c.streams);
    Traced got = traced_compile(c.source, c.options);
    EXPECT_EQ(streamed(got.trace), c.streams) << got.trace;
    if (c.streams) {
      EXPECT_EQ(got.trace, "[ovra-core] compile:start\n[ovra-core] compile:normalized bytes=" +
                               std::to_string(c.source.size()) + "\n");
      EXPECT_EQ(full_dump(got.result), full_dump(compile_whole_source(c.source, c.options)));
    }
  }
}

// A large source that cannot stream and stops at a list past its item limit: the token walk
// counts the list rather than the whole road parsing it, with the same result; anything else it
// meets on the way leaves the answer to the whole road.
TEST(ProgressiveRoadTest, ListPastItsLimitStopsTheSameWay) {
  std::string list_text = "a = [";
  while (list_text.size() < kLarge) list_text += "1, ";
  list_text += "1]\n";
  const std::string list = list_text;
  std::string nested = "o = {x = (1, 2)}\n";
  for (int i = 0; i < 1000; ++i)
    nested += "p" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  nested += "late = {m = [[1], [" + list.substr(5, list.size() - 7) + "]]}\n";
  const std::string then_syntax = list + "b = 1 c = 2\n";
  const std::string* const sources[] = {&list, &nested, &then_syntax};
  for (const std::string* source : sources) {
    for (const CompileOptions& options : {CompileOptions{}, with_lookups_and_header()}) {
      const CompileResult whole = compile_whole_source(*source, options);
      EXPECT_EQ(full_dump(compile(*source, options)), full_dump(whole));
      EXPECT_EQ(one_pass_limit_breach(*source, options).has_value(), source != &then_syntax);
    }
  }
}

TEST(ProgressiveWindowTest, WindowEnds) {
  struct Row {
    std::string name;
    std::string source;
    std::size_t window;
    std::vector<std::size_t> ends;
  };
  const std::string euro = "\xE2\x82\xAC";
  const std::vector<Row> rows = {
      {"rest_fits", "abcdef", 8, {6}},
      {"extended_past_line_feed", "abcdef\nghijklmnop\nq", 4, {7, 18, 19}},
      {"line_feed_at_nominal_end", "abcd\nefgh", 4, {5, 9}},
      {"cut_inside_character_extends_to_line_feed",
       "ab" + euro + "cd\nefghijk",
       3,
       {8, 11, 14, 15}},
      {"no_line_feed_cuts_before_character", "ab" + euro + "cdefghijk", 3, {2, 5, 8, 11, 14}},
      {"no_line_feed_ascii", "abcdefghij", 4, {4, 8, 10}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WindowCutter cutter(row.source, row.window);
    std::vector<std::size_t> ends;
    for (std::size_t start = 0; start < row.source.size(); start = ends.back()) {
      ends.push_back(cutter.window_end(start));
    }
    EXPECT_EQ(ends, row.ends);
  }
}

// A line whose line feed lies past the reach is cut at window ends, so one long line is never
// lexed as one window.
TEST(ProgressiveWindowTest, LongLineIsCutAtWindowEnds) {
  const std::size_t window = 2;
  const std::size_t reach = WindowCutter::kLineFeedReach * window;
  const std::string source = std::string(3 * reach, 'a') + "\nb";
  WindowCutter cutter(source, window);
  std::vector<std::size_t> ends;
  for (std::size_t start = 0; start < source.size(); start = ends.back()) {
    ends.push_back(cutter.window_end(start));
  }
  const std::size_t line_feed = 3 * reach;
  ASSERT_GE(ends.size(), 2u);
  for (std::size_t i = 0; i + 2 < ends.size(); ++i) EXPECT_EQ(ends[i], (i + 1) * window);
  EXPECT_EQ(ends[ends.size() - 2], line_feed + 1);
  EXPECT_EQ(ends.back(), source.size());
}

TEST(ProgressiveStreamTest, ModeFindingsFollowTheHeader) {
  // Untyped values break strict mode only; a header without a mode leaves transport in effect.
  struct Row {
    std::string head;
    bool strict_findings;
  };
  for (const Row& row :
       {Row{"ovra:mode = \"strict\"\n", true}, Row{"ovra:profile = \"p\"\n", false}}) {
    SCOPED_TRACE(row.head);
    std::string source = flat_document(row.head);
    Traced got = traced_compile(source, {});
    ASSERT_TRUE(streamed(got.trace));
    const CompileResult whole = compile_whole_source(source, {});
    EXPECT_EQ(got.result.errors, whole.errors);
    std::size_t literal = 0;
    for (const Diagnostic& d : got.result.errors) literal += d.code == "DATATYPE_LITERAL_MISMATCH";
    EXPECT_EQ(got.result.errors.size() > literal, row.strict_findings);
  }
}

TEST(ProgressiveStreamTest, EventBudgetReportedOnceTheWholeSourceIsRead) {
  CompileOptions options;
  options.max_events = 10;
  std::string source = flat_document("");
  source += "last = 1 b = 2\n";  // a syntax error after the budget is spent wins
  Traced got = traced_compile(source, options);
  ASSERT_TRUE(streamed(got.trace));
  ASSERT_FALSE(got.result.errors.empty());
  EXPECT_EQ(got.result.errors[0].code, "SYNTAX_ERROR");
  EXPECT_EQ(got.result.errors, compile_whole_source(source, options).errors);

  const std::string flat = flat_document("");
  Traced budget = traced_compile(flat, options);
  ASSERT_EQ(budget.result.errors.size(), 1u);
  EXPECT_EQ(budget.result.errors[0].code, "EVENT_COUNT_EXCEEDED");
  EXPECT_TRUE(budget.result.events.empty());
  EXPECT_EQ(budget.result.errors, compile_whole_source(flat, options).errors);
}

}  // namespace
}  // namespace ovra::core
