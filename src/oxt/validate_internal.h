// Entry points of the stream validator for tests only: the same validation with every path
// fingerprint masked before it keys the path index and the child counts, so that tests can make
// distinct paths collide and check that texts, not fingerprints, decide.
#pragma once

#include <cstdint>

#include "oxt/validate.h"

namespace ovra::oxt::testing {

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

}  // namespace ovra::oxt::testing
