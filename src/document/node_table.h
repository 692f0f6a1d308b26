// The document graph's indexes: node numbers (or text references) in slot tables keyed by the
// hashes of graph_storage.h. Those hashes are already mixed, so a key's tag is its hash's high
// half; a path key's plane is written into the low bits of that half, so that equal tags mean
// equal planes.
#pragma once

#include <cstdint>

#include "base/slot_table.h"

namespace ovra::document {

using base::allocate_random_access;
using base::FreeMemory;
using base::kHugeBytes;
using NodeTable = base::SlotTable;

inline std::uint32_t index_tag(std::uint64_t hash) {
  return static_cast<std::uint32_t>(hash >> 32);
}

}  // namespace ovra::document
