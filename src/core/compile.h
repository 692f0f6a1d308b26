// The compile entries: source text and options in, the ordered native events with the errors
// and warnings out.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic.h"
#include "core/flatten/native_event.h"
#include "core/header.h"
#include "core/incremental/incremental_compiler.h"
#include "core/options.h"
#include "core/parser/parsed_model.h"

namespace ovra::core {

struct CompileResult {
  std::string source;  // as passed in; spans point into it
  // Empty whenever the result says nothing about events (errors without keep_events_on_error,
  // an exceeded budget, the validation-only road).
  std::vector<NativeEvent> events;
  std::vector<Diagnostic> errors;
  std::vector<Diagnostic> warnings;  // exactly the portable-floor warnings of the options
  std::vector<EventLookupRecord> event_lookups;  // one per returned event when built
  std::optional<HeaderFields> header_fields;
};

// The public entry; the progressive driver may take large sources.
CompileResult compile(std::string source, const CompileOptions& options);
// The common entry; with `progressive` off the source is parsed by the recursive-descent engine.
CompileResult compile_with_front_end(std::string source, const CompileOptions& options,
                                     bool progressive);
// A whole-source compile with the engine of the default road.
CompileResult compile_whole_source(std::string source, const CompileOptions& options);
// The phases after parsing, in order. `warnings` is returned only by the exits before header
// lowering.
CompileResult run_compile_pipeline(std::string source, const CompileOptions& options,
                                   std::vector<Diagnostic> warnings, ParseOutput parse_output);

// Ends the compiler's input and compiles it on the recursive-descent road; the compiler ends in
// Failed when the result holds errors, in Complete otherwise.
std::expected<CompileResult, CompilerError> compiler_finish(IncrementalCompiler& compiler);

// The text as one chunk through the incremental compiler, then a compile on the
// recursive-descent road; text that is not UTF-8 gives the compiler's error.
std::expected<CompileResult, CompilerError> compile_bytes(std::string_view text,
                                                          const CompileOptions& options);

Diagnostic event_count_diagnostic(std::uint64_t count, std::uint64_t limit);

// Writes "[ovra-core] " + message as one line on stderr when OVRA_TRACE_COMPILE is present in
// the environment (whatever its value). Within a compile the variable is read once, when the
// compile begins; a call outside any compile reads it again.
void trace_compile(std::string_view message);

}  // namespace ovra::core
