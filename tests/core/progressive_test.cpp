// The streaming road of compile against the whole-source compile: same results on large
// documents, and the road taken (seen through the trace) where each one is due.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "compile_dump.h"
#include "core/compile.h"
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

struct Traced {
  CompileResult result;
  std::string trace;
};

Traced traced_compile(const std::string& source, const CompileOptions& options) {
  setenv("OVRA_TRACE_COMPILE", "", 1);
  ::testing::internal::CaptureStderr();
  CompileResult result = compile(source, options);
  std::string trace = ::testing::internal::GetCapturedStderr();
  unsetenv("OVRA_TRACE_COMPILE");
  return {std::move(result), std::move(trace)};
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
  std::string syntax = flat_document("");
  syntax.insert(syntax.size() / 2, "a = 1 b = 2\n");
  // A string longer than the lexer's retention budget cannot stream.
  std::string long_string = flat_document("big = \"" + std::string(5000, 'x') + "\"\n");
  std::string edge = edge_document();
  const std::string structured_flat = "ovra:header = {\nprofile = \"p\"\nmode = \"strict\"\n}\n";
  return {
      {"flat", flat_document(""), with_lookups_and_header(), true, "DATATYPE_LITERAL_MISMATCH"},
      {"flat_default_options", flat_document(""), CompileOptions{}, true,
       "DATATYPE_LITERAL_MISMATCH"},
      {"repeated_top_level_key", repeated, with_lookups_and_header(), false, "DUPLICATE_KEY"},
      {"strict_header", flat_document("ovra:mode = \"strict\"\n"), with_lookups_and_header(), true,
       "DATATYPE_LITERAL_MISMATCH"},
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
  }
}

}  // namespace
}  // namespace ovra::core
