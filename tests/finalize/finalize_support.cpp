/*
 * Compiles a source, finalizes its events and flattens the result into plain strings, so that a
 * test can compare the JSON, the errors and the warnings whole; one formatter shapes each finding,
 * so a change to its layout breaks the expected texts.
 */
#include "finalize_support.h"

#include <gtest/gtest.h>

namespace ovra::finalize::testing {

std::string brief(const core::Diagnostic& diagnostic) {
  // A diagnostic without a path shows "-", which keeps the span in the fourth place.
  std::string out =
      diagnostic.code + "|" + diagnostic.message + "|" + diagnostic.path.value_or("-");
  if (diagnostic.span) {
    const core::Span& span = *diagnostic.span;
    out += "|" + std::to_string(span.start.line) + ":" + std::to_string(span.start.column) + "-" +
           std::to_string(span.end.line) + ":" + std::to_string(span.end.column);
  }
  return out;
}

std::vector<std::string> briefs(const std::vector<core::Diagnostic>& diagnostics) {
  std::vector<std::string> out;
  for (const core::Diagnostic& diagnostic : diagnostics) out.push_back(brief(diagnostic));
  return out;
}

std::vector<std::string> briefs(const core::DiagnosticList& diagnostics) {
  return briefs(diagnostics.to_vector());
}

Outcome outcome_of(const FinalizeResult& result) {
  return {write_json(result.value.root()), briefs(result.errors), briefs(result.warnings)};
}

Outcome finalize_source(std::string_view source, FinalizeOptions options, bool lenient) {
  core::CompileOptions compile_options;
  compile_options.keep_events_on_error = lenient;
  const core::CompileResult compiled = core::compile(std::string(source), compile_options);
  // This expectation does not stop the test: after an unexpected compile error finalization still
  // runs, and the failure shows the source with the first error only.
  EXPECT_TRUE(lenient || compiled.errors.empty())
      << source << "\n"
      << (compiled.errors.empty() ? "" : brief(compiled.errors[0]));
  if (!options.header_fields) options.header_fields = compiled.header_fields;
  return outcome_of(finalize_json(compiled.events, std::move(options)));
}

}  // namespace ovra::finalize::testing
