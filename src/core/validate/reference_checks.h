// The reference phase: every recorded reference must name an existing value defined earlier in
// the document, must not name itself, and must not pass through too many attribute steps.
#pragma once

#include <cstdint>
#include <vector>

#include "core/diagnostic.h"
#include "core/flatten/reference_list.h"

namespace ovra::core {

// Appends at most one finding per occurrence, in list order.
void check_references(const ReferenceList& references, const PathSet& path_set,
                      std::uint64_t max_attribute_depth, DiagnosticList& errors);

}  // namespace ovra::core
