// Entry points of the stream validator for tests only: the same validation with every path
// fingerprint masked before it keys the path index and the child counts, so that tests can make
// distinct paths collide and check that texts, not fingerprints, decide; and with the index's
// batches filed region by region at any size, so that tests can compare that road with the
// one that files event by event.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/slot_table.h"
#include "oxt/validate.h"

namespace ovra::oxt::testing {

struct IndexHooks {
  std::uint64_t fingerprint_mask = UINT64_MAX;
  // Batches at least this large go in region by region; SlotTable::kRegionSlots outside tests.
  std::size_t region_slots = base::SlotTable::kRegionSlots;
};

OxtValidationResult validate_oxt_events_masked(std::span<const OxtEvent> events,
                                               std::string_view profile,
                                               std::optional<std::string_view> projection,
                                               const OxtLimits& limits,
                                               std::uint64_t fingerprint_mask);

OxtValidationResult validate_oxt_records_masked(std::span<const OxtRecord> records,
                                                std::string_view profile,
                                                std::optional<std::string_view> projection,
                                                std::span<const std::string> extension_fields,
                                                const OxtLimits& limits,
                                                std::uint64_t fingerprint_mask);

OxtValidationResult validate_oxt_events_hooked(std::span<const OxtEvent> events,
                                               std::string_view profile,
                                               std::optional<std::string_view> projection,
                                               const OxtLimits& limits, const IndexHooks& hooks);

OxtValidationResult validate_oxt_records_hooked(std::span<const OxtRecord> records,
                                                std::string_view profile,
                                                std::optional<std::string_view> projection,
                                                std::span<const std::string> extension_fields,
                                                const OxtLimits& limits, const IndexHooks& hooks);

}  // namespace ovra::oxt::testing
