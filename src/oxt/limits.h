// The seventeen OXT limits, always passed together; a count equal to a limit passes.
#pragma once

#include <cstdint>

namespace ovra::oxt {

// Groups the bounds in one plain value whose member initialisers are the defaults, so a caller can
// start from default_oxt_limits, change single members and compare the result.
struct OxtLimits {
  std::uint64_t max_input_bytes = 67108864;
  std::uint64_t max_line_bytes = 1048576;
  std::uint64_t max_fields_per_event = 64;
  std::uint64_t max_events = 100000;
  // Half the default input bound: 33554432 against 67108864 bytes.
  std::uint64_t max_decoded_payload_bytes = 33554432;
  std::uint64_t max_path_depth = 1024;
  std::uint64_t max_path_characters = 8192;
  std::uint64_t max_attribute_depth = 1;
  std::uint64_t max_value_nesting_depth = 256;
  std::uint64_t max_string_codepoints = 1048576;
  std::uint64_t max_key_segment_codepoints = 1024;
  std::uint64_t max_list_items = 65536;
  std::uint64_t max_tuple_items = 65536;
  // kGenericDepthCeiling, 256, is declared as a further cap on whatever is set here.
  std::uint64_t max_generic_depth = 1;
  std::uint64_t max_generic_arguments = 32;
  std::uint64_t max_clarifier_values = 1;
  std::uint64_t max_datatype_components = 64;

  friend bool operator==(const OxtLimits&, const OxtLimits&) = default;
};

inline OxtLimits default_oxt_limits() { return OxtLimits{}; }

}  // namespace ovra::oxt
