// The compile pipeline: the phases a parsed source goes through, in order, and the result they
// make. Every road ends here: the entries of compile.h, the progressive driver and the one-pass
// road (which falls back to it) sit above this file, never below.
//
//   parse (either engine, recovering)      -> parse findings end the compile
//   resource limits over the parse trees   -> the first breach ends it
//   header lowering                        -> a misused header ends it
//   duplicate keys (top-level and nested)
//   flattening into native events          -> path limits, the event budget
//   datatype, profile, reference and mode checks
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diagnostic.h"
#include "core/flatten/native_event.h"
#include "core/header.h"
#include "core/options.h"
#include "core/parser/parsed_model.h"

namespace ovra::core {

// Everything a compile result holds; its lookup records are made from it.
struct CompileResultFields {
  std::string source;  // as passed in; spans point into it
  // Empty whenever the result says nothing about events (errors without keep_events_on_error,
  // an exceeded budget, the validation-only road).
  std::vector<NativeEvent> events;
  DiagnosticList errors;
  DiagnosticList warnings;  // exactly the portable-floor warnings of the options
  std::optional<HeaderFields> header_fields;
};

struct CompileResult : CompileResultFields {
  // One per event of `events` when built, read from the events; none otherwise. A copied or
  // moved result reads its own events.
  EventLookups event_lookups;

  CompileResult() = default;
  CompileResult(const CompileResult& other)
      : CompileResultFields(other), event_lookups(bound_if(other)) {}
  CompileResult(CompileResult&& other) noexcept
      : CompileResultFields(std::move(other)), event_lookups(bound_if(other)) {
    other.event_lookups.clear();
  }
  CompileResult& operator=(const CompileResult& other) {
    if (this != &other) {
      CompileResultFields::operator=(other);
      event_lookups = bound_if(other);
    }
    return *this;
  }
  CompileResult& operator=(CompileResult&& other) noexcept {
    if (this != &other) {
      CompileResultFields::operator=(std::move(other));
      event_lookups = bound_if(other);
      other.event_lookups.clear();
    }
    return *this;
  }
  ~CompileResult() = default;

  // From here on a lookup record per event is given.
  void build_event_lookups() { event_lookups = EventLookups(&events); }

 private:
  EventLookups bound_if(const CompileResult& other) const {
    return other.event_lookups.is_bound() ? EventLookups(&events) : EventLookups();
  }
};

// A whole-source compile with the engine of the default road.
CompileResult compile_whole_source(std::string source, const CompileOptions& options);
// The phases after parsing, in order. `warnings` is returned only by the exits before header
// lowering.
CompileResult run_compile_pipeline(std::string source, const CompileOptions& options,
                                   DiagnosticList warnings, ParseOutput parse_output);
// A compile that stopped at `errors`, with `warnings`.
CompileResult stopped_compile(std::string source, DiagnosticList errors, DiagnosticList warnings);

Diagnostic event_count_diagnostic(std::uint64_t count, std::uint64_t limit);

// Writes "[ovra-core] " + message as one line on stderr when OVRA_TRACE_COMPILE is present in
// the environment (whatever its value). Within a compile the variable is read once, when the
// compile begins; a call outside any compile reads it again.
void trace_compile(std::string_view message);
// Whether trace_compile writes: lets a caller skip building a message nobody reads.
bool compile_tracing();

// Marks the extent of one compile on this thread: the outermost scope reads the trace switch.
class CompileTraceScope {
 public:
  CompileTraceScope();
  ~CompileTraceScope();
  CompileTraceScope(const CompileTraceScope&) = delete;
  CompileTraceScope& operator=(const CompileTraceScope&) = delete;
};

}  // namespace ovra::core
