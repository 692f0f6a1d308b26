// What a caller can tell one compile: budgets, limits, result switches, datatype policy and
// mode, with their defaults, plus the two checks that run on the options before any parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/diagnostic.h"

namespace ovra::core {

// How custom (non-reserved) datatypes are treated.
enum class DatatypePolicy : std::uint8_t {
  kReservedOnly = 0,
  kAllowCustom = 1,
  kDefault = 2,  // custom datatypes allowed unless the mode is strict
};

enum class CompileMode : std::uint8_t {
  kTransport = 0,
  kStrict = 1,
  kCustom = 2,
  kFromHeader = 3,  // read from the `ovra:mode` header field
};

// Field order, widths and defaults are shared by every road that compiles: callers start from
// the defaults and change single fields.
struct CompileOptions {
  std::optional<std::uint64_t> max_input_bytes;  // absent: unbounded
  std::optional<std::uint64_t> max_events;       // absent: unbounded
  // Used in place of max_clarifier_values / max_value_nesting_depth when present.
  std::optional<std::uint64_t> max_clarifier_values_override;
  std::optional<std::uint64_t> max_value_nesting_depth_override;
  // "ovra.gp.profile.v1" runs the profile datatype rules whatever the header says.
  std::optional<std::string> profile_id;
  std::uint64_t max_attribute_depth = 1;
  std::uint64_t max_clarifier_values = 1;
  std::uint64_t max_generic_depth = 1;
  std::uint64_t max_generic_arguments = 32;
  std::uint64_t max_datatype_components = 64;
  std::uint64_t max_value_nesting_depth = 256;
  std::uint64_t max_path_depth = 1024;
  std::uint64_t max_string_codepoints = 1048576;
  std::uint64_t max_key_segment_codepoints = 1024;
  std::uint64_t max_list_items = 65536;
  std::uint64_t max_tuple_items = 65536;
  std::uint64_t max_path_characters = 8192;
  std::uint64_t max_numeric_literal_characters = 1024;
  std::uint64_t max_structured_comment_characters = 1048576;
  bool keep_events_on_error = false;
  bool shallow_container_values = false;
  bool build_event_lookup = true;
  bool build_header_fields = true;
  bool carry_attributes = true;
  DatatypePolicy datatype_policy = DatatypePolicy::kDefault;
  CompileMode mode = CompileMode::kFromHeader;

  friend bool operator==(const CompileOptions&, const CompileOptions&) = default;
};

inline constexpr std::string_view kGeneralPurposeProfileId = "ovra.gp.profile.v1";

// The six limits both parser engines enforce, overrides already applied.
struct ParserLimits {
  std::uint64_t max_value_nesting_depth = 256;
  std::uint64_t max_attribute_depth = 1;
  std::uint64_t max_clarifier_values = 1;
  std::uint64_t max_generic_depth = 1;
  std::uint64_t max_generic_arguments = 32;
  std::uint64_t max_datatype_components = 64;

  friend bool operator==(const ParserLimits&, const ParserLimits&) = default;
};

CompileOptions default_compile_options();
ParserLimits parser_limits_of(const CompileOptions& options);

// The clarifier-value and nesting limits in force (the override when present).
std::uint64_t effective_max_clarifier_values(const CompileOptions& options);
std::uint64_t effective_max_value_nesting_depth(const CompileOptions& options);

// True for the one switch combination (only shallow_container_values on) that selects the
// validation-only pipeline, which returns diagnostics and never events.
bool is_validation_only(const CompileOptions& options);

// Warnings for limits set above the portable profile's floors, in fixed order; these are the
// only warnings a compile ever returns.
DiagnosticList portable_floor_warnings(const CompileOptions& options);

// "INPUT_SIZE_EXCEEDED" when max_input_bytes is present and below the source length.
std::optional<Diagnostic> check_input_size(std::uint64_t source_bytes,
                                           const CompileOptions& options);

}  // namespace ovra::core
