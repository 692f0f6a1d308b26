// The nine limits every validation runs under, with their defaults.
#pragma once

#include <cstdint>

namespace ovra::tyrn {

struct ResourcePolicy {
  std::uint64_t max_events = 100000;
  std::uint64_t max_rules = 10000;
  std::uint64_t max_any_of_cases = 64;
  std::uint64_t max_schema_depth = 64;
  std::uint64_t max_path_length = 4096;
  std::uint64_t max_reference_resolution_steps = 64;
  std::uint64_t max_selector_expansions = 100000;
  std::uint64_t max_string_length_default = 10000000;
  std::uint64_t max_container_children_default = 1000000;
  friend bool operator==(const ResourcePolicy&, const ResourcePolicy&) = default;
};

}  // namespace ovra::tyrn
