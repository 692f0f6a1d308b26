// The phase label a compiler finding carries when it leaves the module.
#pragma once

#include <optional>
#include <string_view>

#include "core/diagnostic.h"

namespace ovra::python {

// The finding's own phase when it is one of the five shown by name; otherwise the label of its
// code from the fixed table, then "Finalization" for codes beginning "FINALIZE_"; otherwise
// none. The labels are process-wide constants.
std::optional<std::string_view> phase_for_code(std::optional<core::Phase> phase,
                                               std::string_view code);
inline std::optional<std::string_view> phase_for_code(const core::Diagnostic& diagnostic) {
  return phase_for_code(diagnostic.phase, diagnostic.code);
}

}  // namespace ovra::python
