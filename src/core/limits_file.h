// Limits files: an OVRA document of a fixed shape that replaces the compiler's limits, read
// strictly and resolved against the defaults and the safety ceilings.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovra::core {

struct LimitValue {
  enum class Kind : std::uint8_t { kNumber, kUnBound, kUseImplementation };
  Kind kind = Kind::kUseImplementation;
  std::uint64_t number = 0;  // kNumber only

  friend bool operator==(const LimitValue&, const LimitValue&) = default;
};

// One problem of a limits file: code, path ("$" for the whole document), message.
struct LimitsIssue {
  std::string code;
  std::string path;
  std::string message;

  friend bool operator==(const LimitsIssue&, const LimitsIssue&) = default;
};

struct LimitsFile {
  // structure
  LimitValue max_attribute_depth;
  LimitValue max_generic_depth;
  LimitValue max_generic_arguments;
  LimitValue max_clarifier_values;
  LimitValue max_datatype_components;
  LimitValue max_value_nesting_depth;
  LimitValue max_path_depth;
  LimitValue max_string_codepoints;
  LimitValue max_key_segment_codepoints;
  LimitValue max_list_items;
  LimitValue max_tuple_items;
  LimitValue max_path_characters;
  // processing
  LimitValue max_events;
  LimitValue max_reference_depth;
  LimitValue max_materialized_weight;
  // formats.ovra
  LimitValue ovra_max_input_bytes;
  LimitValue max_numeric_literal_characters;
  LimitValue max_structured_comment_characters;
  // formats.runel
  LimitValue runel_max_input_bytes;
  LimitValue max_line_bytes;
  LimitValue max_fields_per_event;
  LimitValue max_decoded_payload_bytes;
  // transport
  LimitValue max_frame_bytes;
  LimitValue max_buffer_bytes;
  LimitValue max_header_bytes;

  std::string limits_id;
  std::string limits_version;
  std::vector<std::string> profile_claims;
};

// The resolved limits, in the order of the compile options.
struct EffectiveLimits {
  std::optional<std::uint64_t> max_input_bytes;  // absent: no limit
  std::optional<std::uint64_t> max_events;       // absent: no limit
  std::uint64_t max_attribute_depth = 0;
  std::uint64_t max_clarifier_values = 0;
  std::uint64_t max_generic_depth = 0;
  std::uint64_t max_generic_arguments = 0;
  std::uint64_t max_datatype_components = 0;
  std::uint64_t max_value_nesting_depth = 0;
  std::uint64_t max_path_depth = 0;
  std::uint64_t max_string_codepoints = 0;
  std::uint64_t max_key_segment_codepoints = 0;
  std::uint64_t max_list_items = 0;
  std::uint64_t max_tuple_items = 0;
  std::uint64_t max_path_characters = 0;
  std::uint64_t max_numeric_literal_characters = 0;
  std::uint64_t max_structured_comment_characters = 0;

  friend bool operator==(const EffectiveLimits&, const EffectiveLimits&) = default;
};

inline constexpr std::string_view kLimitsId = "quorvestin.ovraic-limits.v1";
inline constexpr std::string_view kLimitsVersion = "1.0.0";

// The loaded file, or every error of its compile, or exactly one issue of its shape.
std::expected<LimitsFile, std::vector<LimitsIssue>> load_limits_file(std::string_view text);

// Defaults for !"useImplementation", ceilings for !"unBound"; a number above its ceiling is the
// one issue LIMIT_EXCEEDS_SAFETY_CEILING.
std::expected<EffectiveLimits, LimitsIssue> resolve_effective_limits(const LimitsFile& file);

}  // namespace ovra::core
