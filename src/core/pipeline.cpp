#include "core/pipeline.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/text.h"
#include "core/flatten/flatten.h"
#include "core/flatten/validation_flatten.h"
#include "core/parser/parse_source.h"
#include "core/resource_limits.h"
#include "core/validate/binding_datatypes.h"
#include "core/validate/datatype_descriptor.h"
#include "core/validate/duplicate_keys.h"
#include "core/validate/mode_checks.h"
#include "core/validate/reference_checks.h"

namespace ovra::core {

namespace {

// The engine of the default road.
constexpr ParserEngine kDefaultEngine = ParserEngine::kZelto;

DiagnosticList only(const Diagnostic& diagnostic) { return DiagnosticList{diagnostic}; }

// Whether tracing is on is read from the environment once per compile, at its outermost entry
// on this thread, rather than at every trace point: the environment scan cost more than a small
// compile's lexing.
thread_local int compile_depth = 0;
thread_local bool tracing = false;

bool tracing_in_environment() { return std::getenv("OVRA_TRACE_COMPILE") != nullptr; }

bool trace_on() { return compile_depth > 0 ? tracing : tracing_in_environment(); }

template <typename... Parts>
void trace(std::string_view message, Parts... counts) {
  if (!trace_on()) return;  // the cheap path when off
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

CompileResult full_road(std::string source, const CompileOptions& options, DiagnosticList warnings,
                        DiagnosticList errors, const SharedBindings& bindings, bool duplicate_found,
                        const DocumentTally& tally) {
  CompileResult result;
  result.source = std::move(source);
  result.warnings = std::move(warnings);
  // Collected before any exit, so that every exit past header lowering carries them.
  if (options.build_header_fields) result.header_fields = collect_header_fields(bindings);

  trace("compile:flatten_document");
  // A repeated key drops every event unless events are kept on error: then no event is built,
  // only what the duplicate-key check reads of each (a few hundred bytes less per event).
  const bool keys_only = duplicate_found && !options.keep_events_on_error;
  // The result's lookup records are made from its events when asked for. The path texts are
  // kept only for the checks that read every one of them (repeated keys, reference targets);
  // the datatype checks make the few they need.
  FlattenSwitches switches{.shallow_container_values = options.shallow_container_values,
                           .carry_attributes = options.carry_attributes,
                           .expected_events = tally.events,
                           .references_possible = tally.has_references,
                           .keep_path_texts = duplicate_found || tally.has_references,
                           .path_limits = path_limits_of(options),
                           .keep_events = !keys_only};
  FlattenOutput flat = flatten_document(bindings, root_native_path(), switches);
  if (flat.path_breach.has_value()) errors.push_back(*flat.path_breach);

  const std::size_t flattened = keys_only ? flat.event_keys.size() : flat.events.size();
  if (over_event_budget(flattened, options)) {
    result.errors = only(event_count_diagnostic(flattened, *options.max_events));
    return result;
  }
  if (keys_only && !check_duplicate_event_keys(flat, errors)) {
    // The top-level keys only seemed to repeat (a hash collision): the events are built after
    // all, and the check over them finds nothing either. Their path breach is noted already.
    switches.keep_events = true;
    switches.path_limits.reset();
    flat = flatten_document(bindings, root_native_path(), switches);
  } else if (duplicate_found && !keys_only) {
    check_duplicate_binding_keys(flat, options.keep_events_on_error, errors);
  }
  const EventPathTexts paths(flat);
  // A repeated key may have dropped events, moving the positions the flattener noted.
  const std::vector<std::size_t>* typed_events = duplicate_found ? nullptr : &flat.typed_events;
  // The reference targets map views of the path texts: built only for a document with one.
  const PathPositionMap targets =
      flat.reference_list.empty() ? PathPositionMap{} : build_reference_target_map(paths);
  validate_bindings(flat.events, paths, targets, *bindings, options.mode, options.datatype_policy,
                    datatype_limits_of(options), errors,
                    {.any = tally.attribute_values, .typed = tally.typed_attribute_values},
                    typed_events);
  if (profile_datatype_rules_apply(options, *bindings)) {
    check_profile_datatypes(
        flat.events, [&](std::size_t i) -> std::string_view { return paths[i]; }, errors);
  }
  check_references(flat.reference_list, flat.path_set, options.max_attribute_depth, errors);
  resolve_validation_mode(*bindings, options.mode, errors);

  trace("compile:finalize:done", count(" events=", flattened), count(" errors=", errors.size()));
  result.errors = std::move(errors);
  if (!result.errors.empty() && !options.keep_events_on_error) return result;
  result.events = std::move(flat.events);
  if (options.build_event_lookup) result.build_event_lookups();
  return result;
}

CompileResult validation_only_road(std::string source, const CompileOptions& options,
                                   DiagnosticList warnings, const SharedBindings& bindings) {
  trace("compile:validation_only");
  trace("compile:validation_only:flatten");
  // A fresh error list: the nested duplicate-key check runs again into it.
  DiagnosticList errors;
  check_nested_duplicate_keys(*bindings, errors);
  ValidationFlattenOutput flat =
      flatten_for_validation(bindings, root_native_path(), options.shallow_container_values);
  if (over_event_budget(flat.validation_events.size(), options)) {
    return stopped_compile(
        std::move(source),
        only(event_count_diagnostic(flat.validation_events.size(), *options.max_events)),
        std::move(warnings));
  }
  trace("compile:validation_only:flattened", count(" events=", flat.validation_events.size()),
        count(" ref_steps=", flat.reference_list.size()),
        count(" ref_targets=", flat.path_set.size()));
  trace("compile:validation_only:event_lookup");
  const PathPositionMap path_index = check_duplicate_keys(flat.validation_events, errors);
  trace("compile:validation_only:datatypes");
  validate_typed_bindings(flat.validation_events, path_index, *bindings, options.mode,
                          options.datatype_policy, datatype_limits_of(options), errors);
  if (profile_datatype_rules_apply(options, *bindings)) {
    check_profile_datatypes(
        flat.validation_events,
        [&](std::size_t i) -> std::string_view { return flat.validation_events[i].path; }, errors);
  }
  trace("compile:validation_only:references");
  check_references(flat.reference_list, flat.path_set, options.max_attribute_depth, errors);
  trace("compile:validation_only:mode");
  resolve_validation_mode(*bindings, options.mode, errors);
  trace("compile:validation_only:done", count(" errors=", errors.size()));
  return stopped_compile(std::move(source), std::move(errors), std::move(warnings));
}

}  // namespace

CompileTraceScope::CompileTraceScope() {
  if (compile_depth++ == 0) tracing = tracing_in_environment();
}
CompileTraceScope::~CompileTraceScope() { --compile_depth; }

bool compile_tracing() { return trace_on(); }

CompileResult stopped_compile(std::string source, DiagnosticList errors, DiagnosticList warnings) {
  CompileResult result;
  result.source = std::move(source);
  result.errors = std::move(errors);
  result.warnings = std::move(warnings);
  return result;
}

void trace_compile(std::string_view message) {
  if (!trace_on()) return;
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

CompileResult compile_whole_source(std::string source, const CompileOptions& options) {
  CompileTraceScope traced;
  DiagnosticList warnings = portable_floor_warnings(options);
  ParseOutput parsed =
      parse_source_recovering_into_arena(source, parser_limits_of(options), kDefaultEngine);
  return run_compile_pipeline(std::move(source), options, std::move(warnings), std::move(parsed));
}

CompileResult run_compile_pipeline(std::string source, const CompileOptions& options,
                                   DiagnosticList warnings, ParseOutput parse_output) {
  CompileTraceScope traced;
  if (!parse_output.diagnostics.empty()) {
    return stopped_compile(std::move(source), std::move(parse_output.diagnostics),
                           std::move(warnings));
  }
  DocumentTally tally;
  if (std::optional<Diagnostic> breach =
          check_resource_limits(source, parse_output.bindings, options, &tally)) {
    return stopped_compile(std::move(source), only(*breach), std::move(warnings));
  }
  trace("compile:parsed bindings", count("=", parse_output.bindings.size()));
  warnings = portable_floor_warnings(options);
  trace("compile:finalize:start");
  auto lowered = lower_header(std::move(parse_output.bindings));
  if (!lowered.has_value()) {
    trace_compile("compile:lower_header_error code=" + lowered.error().code);
    return stopped_compile(std::move(source), only(lowered.error()), std::move(warnings));
  }
  SharedBindings bindings = share_bindings(std::move(*lowered), std::move(parse_output.texts));
  // The validation-only road runs the nested duplicate-key check into its own fresh list, so
  // the common check's findings would be dropped there: it runs on the full road only.
  if (is_validation_only(options)) {
    return validation_only_road(std::move(source), options, std::move(warnings), bindings);
  }
  DiagnosticList errors;
  // The limit walk has seen every object: without a repeated member key anywhere, the nested
  // walk has nothing to find.
  const bool nested_duplicate =
      tally.repeated_member_keys && check_nested_duplicate_keys(*bindings, errors);
  // One binding cannot repeat a key; the check's table costs more than a small compile's parse.
  const bool duplicate_found =
      (bindings->size() > 1 && has_duplicate_top_level_keys(*bindings)) || nested_duplicate;
  return full_road(std::move(source), options, std::move(warnings), std::move(errors), bindings,
                   duplicate_found, tally);
}

}  // namespace ovra::core
