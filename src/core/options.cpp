// Defaults of the compile options, the parser-limit view and the checks run before parsing.
#include "core/options.h"

#include <string_view>

namespace ovra::core {

// Derives from the compile options what later stages need: the limits in force, the parser's view
// of them, the choice of pipeline, and the diagnostics for limits that are unportable or exceeded.
// The two effective_ functions are the one place where an override wins over its base field, and
// both parser_limits_of and portable_floor_warnings read through them, so the parser and the
// warnings see the same numbers.
CompileOptions default_compile_options() { return CompileOptions{}; }

std::uint64_t effective_max_clarifier_values(const CompileOptions& options) {
  return options.max_clarifier_values_override.value_or(options.max_clarifier_values);
}

std::uint64_t effective_max_value_nesting_depth(const CompileOptions& options) {
  return options.max_value_nesting_depth_override.value_or(options.max_value_nesting_depth);
}

ParserLimits parser_limits_of(const CompileOptions& options) {
  return ParserLimits{
      .max_value_nesting_depth = effective_max_value_nesting_depth(options),
      .max_attribute_depth = options.max_attribute_depth,
      .max_clarifier_values = effective_max_clarifier_values(options),
      .max_generic_depth = options.max_generic_depth,
      .max_generic_arguments = options.max_generic_arguments,
      .max_datatype_components = options.max_datatype_components,
  };
}

bool is_validation_only(const CompileOptions& options) {
  return !options.keep_events_on_error && options.shallow_container_values &&
         !options.build_event_lookup && !options.build_header_fields && !options.carry_attributes;
}

DiagnosticList portable_floor_warnings(const CompileOptions& options) {
  struct Floor {
    DiagnosticId id;
    std::string_view name;
    std::optional<std::uint64_t> value;  // absent: not compared
    std::uint64_t floor;
    std::uint64_t never_warns;  // the default, which is allowed whatever the floor
  };
  // The order of this table is the order of the returned warnings.
  const Floor floors[] = {
      {DiagnosticId::kNonPortablePolicyDepth, "max_attribute_depth", options.max_attribute_depth, 8,
       1},
      {DiagnosticId::kNonPortablePolicyDepth, "max_clarifier_values",
       effective_max_clarifier_values(options), 8, 1},
      {DiagnosticId::kNonPortablePolicyDepth, "max_generic_depth", options.max_generic_depth, 8, 1},
      {DiagnosticId::kNonPortableContainerNestingDepth, "max_value_nesting_depth",
       effective_max_value_nesting_depth(options), 64, 256},
      {DiagnosticId::kNonPortableEventBudget, "max_events", options.max_events, 100000, 0},
  };
  DiagnosticList warnings;
  for (const Floor& f : floors) {
    // A value equal to its floor is still portable. Nesting depth 256 is above its floor of 64 but
    // draws nothing because it is the default, while 255 warns. An absent max_events is skipped
    // too.
    if (!f.value.has_value() || *f.value <= f.floor || *f.value == f.never_warns) continue;
    warnings.push_back(diagnostic_at_path(make_diagnostic(f.id, {f.name, *f.value, f.floor}), "$"));
  }
  return warnings;
}

std::optional<Diagnostic> check_input_size(std::uint64_t source_bytes,
                                           const CompileOptions& options) {
  // The limit is inclusive: with a limit of 10, a source of 10 bytes passes and one of 11 is
  // reported.
  if (!options.max_input_bytes.has_value() || source_bytes <= *options.max_input_bytes) {
    return std::nullopt;
  }
  Diagnostic d = diagnostic_at_path(
      make_diagnostic(DiagnosticId::kInputSizeExceeded, {source_bytes, *options.max_input_bytes}),
      "$");
  // The size belongs to the whole input and no token exists yet, so the finding is placed at the
  // origin.
  d.span = kOriginSpan;
  d.phase = Phase::kInputValidation;
  return d;
}

}  // namespace ovra::core
