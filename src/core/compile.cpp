// The compile entries and the whole-source pipeline: the road a source takes, phase by phase.
#include "core/compile.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/text.h"
#include "core/flatten/flatten.h"
#include "core/flatten/validation_flatten.h"
#include "core/parser/parse_source.h"
#include "core/resource_limits.h"

namespace ovra::core {

namespace {

// The engine flag of the parser entries: the recursive-descent engine, or the default road's.
constexpr bool kRecursiveDescent = kRecursiveDescentEngine;
constexpr bool kDefaultEngine = kZeltoEngine;

CompileResult stopped(std::string source, std::vector<Diagnostic> errors,
                      std::vector<Diagnostic> warnings) {
  CompileResult result;
  result.source = std::move(source);
  result.errors = std::move(errors);
  result.warnings = std::move(warnings);
  return result;
}

std::vector<Diagnostic> only(Diagnostic diagnostic) {
  std::vector<Diagnostic> list;
  list.push_back(std::move(diagnostic));
  return list;
}

template <typename... Parts>
void trace(std::string_view message, Parts... counts) {
  if (std::getenv("OVRA_TRACE_COMPILE") == nullptr) return;  // the cheap path when off
  std::string line(message);
  ((line += counts.first, base::append_decimal(line, counts.second)), ...);
  trace_compile(line);
}

std::pair<std::string_view, std::uint64_t> count(std::string_view label, std::uint64_t n) {
  return {label, n};
}

bool over_event_budget(std::size_t events, const CompileOptions& options) {
  return options.max_events.has_value() && events > *options.max_events;
}

CompileResult full_road(std::string source, const CompileOptions& options,
                        std::vector<Diagnostic> warnings, std::vector<Diagnostic> errors,
                        const SharedBindings& bindings) {
  CompileResult result;
  result.source = std::move(source);
  result.warnings = std::move(warnings);
  // Collected before any exit, so that every exit past header lowering carries them.
  if (options.build_header_fields) result.header_fields = collect_header_fields(bindings);

  trace("compile:flatten_document");
  FlattenOutput flat =
      flatten_document(bindings, root_native_path(),
                       {.shallow_container_values = options.shallow_container_values,
                        .build_event_lookup = options.build_event_lookup,
                        .carry_attributes = options.carry_attributes});
  std::optional<Diagnostic> path_breach;
  if (options.build_event_lookup) {
    for (std::size_t i = 0; i < flat.lookup_records.size() && i < flat.path_texts.size(); ++i) {
      flat.lookup_records[i].path = std::move(flat.path_texts[i]);
    }
    path_breach = check_event_path_limits(flat.events, flat.lookup_records, options);
  } else {
    path_breach = check_event_path_limits(flat.events, flat.path_texts, options);
  }
  if (path_breach.has_value()) errors.push_back(std::move(*path_breach));

  if (over_event_budget(flat.events.size(), options)) {
    result.errors = only(event_count_diagnostic(flat.events.size(), *options.max_events));
    return result;
  }
  // Still to come, in this order: the event-level duplicate-key check (only when the binding
  // pre-checks found a duplicate), the reference-target map (only with references), binding
  // datatype validation, the profile datatype rules, reference checks, mode enforcement.

  trace("compile:finalize:done", count(" events=", flat.events.size()),
        count(" errors=", errors.size()));
  result.errors = std::move(errors);
  if (!result.errors.empty() && !options.keep_events_on_error) return result;
  result.events = std::move(flat.events);
  result.event_lookups = std::move(flat.lookup_records);
  return result;
}

CompileResult validation_only_road(std::string source, const CompileOptions& options,
                                   std::vector<Diagnostic> warnings,
                                   const SharedBindings& bindings) {
  trace("compile:validation_only");
  trace("compile:validation_only:flatten");
  // A fresh error list: the nested duplicate-key check runs again into it (next issue).
  std::vector<Diagnostic> errors;
  ValidationFlattenOutput flat =
      flatten_for_validation(bindings, root_native_path(), options.shallow_container_values);
  if (over_event_budget(flat.validation_events.size(), options)) {
    return stopped(std::move(source),
                   only(event_count_diagnostic(flat.validation_events.size(), *options.max_events)),
                   std::move(warnings));
  }
  trace("compile:validation_only:flattened", count(" events=", flat.validation_events.size()),
        count(" ref_steps=", flat.reference_list.size()),
        count(" ref_targets=", flat.path_set.size()));
  trace("compile:validation_only:event_lookup");
  // Duplicate keys over the validation events (next issue).
  trace("compile:validation_only:datatypes");
  // Typed-binding validation and the profile datatype rules (next issue).
  trace("compile:validation_only:references");
  // Reference checks (next issue).
  trace("compile:validation_only:mode");
  // Mode enforcement (next issue).
  trace("compile:validation_only:done", count(" errors=", errors.size()));
  return stopped(std::move(source), std::move(errors), std::move(warnings));
}

}  // namespace

void trace_compile(std::string_view message) {
  if (std::getenv("OVRA_TRACE_COMPILE") == nullptr) return;
  std::string line = "[ovra-core] ";
  line.append(message);
  line.push_back('\n');
  // One write under the stream's lock, so concurrent compiles never mix within a line.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

Diagnostic event_count_diagnostic(std::uint64_t count, std::uint64_t limit) {
  Diagnostic diagnostic =
      diagnostic_at_path(make_diagnostic(DiagnosticId::kEventCountExceeded, {count, limit}), "$");
  diagnostic.span = kOriginSpan;
  diagnostic.phase = Phase::kCoreValidation;
  return diagnostic;
}

CompileResult compile(std::string source, const CompileOptions& options) {
  return compile_with_front_end(std::move(source), options, /*progressive=*/true);
}

CompileResult compile_with_front_end(std::string source, const CompileOptions& options,
                                     bool progressive) {
  trace("compile:start");
  std::vector<Diagnostic> warnings = portable_floor_warnings(options);
  if (std::optional<Diagnostic> too_large = check_input_size(source.size(), options)) {
    return stopped(std::move(source), only(std::move(*too_large)), std::move(warnings));
  }
  trace("compile:normalized bytes", count("=", source.size()));
  // Until the streaming driver exists, the progressive road compiles every source whole.
  if (progressive) return compile_whole_source(std::move(source), options);
  ParseOutput parsed = parse_source_recovering(source, parser_limits_of(options), kRecursiveDescent);
  return run_compile_pipeline(std::move(source), options, std::move(warnings), std::move(parsed));
}

std::expected<CompileResult, CompilerError> compile_bytes(std::string_view text,
                                                          const CompileOptions& options) {
  IncrementalCompiler compiler = new_incremental_compiler(options);
  if (std::optional<CompilerError> error = compiler.push(text)) return std::unexpected(*error);
  auto finished = compiler.finish([](std::string&& source, const CompileOptions& taken) {
    return compile_with_front_end(std::move(source), taken, /*progressive=*/false);
  });
  if (auto* error = std::get_if<CompilerError>(&finished)) return std::unexpected(*error);
  return std::move(std::get<CompileResult>(finished));
}

CompileResult compile_whole_source(std::string source, const CompileOptions& options) {
  std::vector<Diagnostic> warnings = portable_floor_warnings(options);
  ParseOutput parsed = parse_source_recovering(source, parser_limits_of(options), kDefaultEngine);
  return run_compile_pipeline(std::move(source), options, std::move(warnings), std::move(parsed));
}

CompileResult run_compile_pipeline(std::string source, const CompileOptions& options,
                                   std::vector<Diagnostic> warnings, ParseOutput parse_output) {
  if (!parse_output.diagnostics.empty()) {
    return stopped(std::move(source), std::move(parse_output.diagnostics), std::move(warnings));
  }
  if (std::optional<Diagnostic> breach =
          check_resource_limits(source, parse_output.bindings, options)) {
    return stopped(std::move(source), only(std::move(*breach)), std::move(warnings));
  }
  trace("compile:parsed bindings", count("=", parse_output.bindings.size()));
  warnings = portable_floor_warnings(options);
  trace("compile:finalize:start");
  auto lowered = lower_header(std::move(parse_output.bindings));
  if (!lowered.has_value()) {
    trace_compile("compile:lower_header_error code=" + lowered.error().code);
    return stopped(std::move(source), only(std::move(lowered.error())), std::move(warnings));
  }
  SharedBindings bindings = share_bindings(std::move(*lowered));
  std::vector<Diagnostic> errors;
  // Nested duplicate-key check and top-level duplicate test go here (next issue).
  if (is_validation_only(options)) {
    return validation_only_road(std::move(source), options, std::move(warnings), bindings);
  }
  return full_road(std::move(source), options, std::move(warnings), std::move(errors), bindings);
}

}  // namespace ovra::core
