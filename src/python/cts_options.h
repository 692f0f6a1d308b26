// The compile options of the conformance-suite compile: mode, datatype policy, rich flag, an
// optional limits file and four keyword limits.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/options.h"

namespace ovra::python {

struct CtsOptionRecord {
  std::optional<std::string> mode;
  std::optional<std::string> datatype_policy;
  bool rich = false;
  std::optional<std::string> limits_source;
  std::optional<std::uint64_t> max_attribute_depth;
  std::optional<std::uint64_t> max_separator_depth;
  std::optional<std::uint64_t> max_generic_depth;
  std::optional<std::uint64_t> max_events;
};

// The options, or the one error text: the limits file is examined first, then the mode, then
// the policy. Touches no Python object (runs without the interpreter lock).
std::expected<core::CompileOptions, std::string> build_cts_options(const CtsOptionRecord& record);

}  // namespace ovra::python
