// Helpers of the finalization tests: compile a source and finalize it, and show diagnostics in
// one line each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/compile.h"
#include "finalize/finalize.h"

namespace ovra::finalize::testing {

// "CODE|message|path", then "|line:column-line:column" when the diagnostic has a span.
std::string brief(const core::Diagnostic& diagnostic);
std::vector<std::string> briefs(const std::vector<core::Diagnostic>& diagnostics);
std::vector<std::string> briefs(const core::DiagnosticList& diagnostics);

struct Outcome {
  std::string json;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

Outcome outcome_of(const FinalizeResult& result);

// Compiles `source` and finalizes its events; the compile result's header record is passed
// unless the options hold one. Compile errors fail the test unless `lenient`, which keeps the
// events of a source the compiler refuses (cycles, forward references) to reach finalization.
Outcome finalize_source(std::string_view source, FinalizeOptions options = {},
                        bool lenient = false);

}  // namespace ovra::finalize::testing
