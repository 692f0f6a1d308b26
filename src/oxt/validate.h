// Stream validation: a whole OXT stream, as typed events or as records, judged against a profile,
// an optional projection and the limits. Every problem is a finding; the call never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "oxt/canonical_path.h"
#include "oxt/event.h"
#include "oxt/limits.h"

namespace ovra::oxt {

inline constexpr std::string_view kPartialProfile = "oxt.partial.v1";
inline constexpr std::string_view kCompleteProfile = "oxt.complete.v1";
inline constexpr std::string_view kDocumentProjection = "ovra.document.v1";

struct OxtValidationResult {
  std::string profile;                     // as passed in, also when unsupported
  std::vector<OxtDiagnostic> diagnostics;  // in the order the passes made them
  bool ok = true;                          // exactly when there are no findings
};

OxtValidationResult validate_oxt_events(std::span<const OxtEvent> events, std::string_view profile,
                                        std::optional<std::string_view> projection,
                                        const OxtLimits& limits);

// `extension_fields` are the field names registered for this call beside the ten built-in ones.
OxtValidationResult validate_oxt_records(std::span<const OxtRecord> records,
                                         std::string_view profile,
                                         std::optional<std::string_view> projection,
                                         std::span<const std::string> extension_fields,
                                         const OxtLimits& limits);

// The first OXT_LIMIT_EXCEEDED finding (with counter, observed and limit) that the validator
// would report for the stream, or none; the Runel writers refuse a stream only for this. Runs
// only the passes that can make limit findings and stops at the first one.
std::optional<OxtDiagnostic> first_oxt_limit_finding(std::span<const OxtEvent> events,
                                                     std::string_view profile,
                                                     std::optional<std::string_view> projection,
                                                     const OxtLimits& limits);
std::optional<OxtDiagnostic> first_oxt_limit_finding(std::span<const OxtRecord> records,
                                                     std::string_view profile,
                                                     std::optional<std::string_view> projection,
                                                     const OxtLimits& limits);

// Pieces of the per-event rules that stand on their own.

// "start:end" in decimal without leading zeros and start < end, compared as digit strings.
bool span_is_canonical(std::string_view text);

// The first segment is a quoted member whose decoded name is longer than "ovra:" and begins
// with it.
bool check_header_path_prefix(std::string_view text, const PathView& view);

// Measures one path against max_path_characters, max_path_depth, max_attribute_depth and
// max_key_segment_codepoints, appending one OXT_LIMIT_EXCEEDED per breach.
void check_path_limits(std::string_view text, const PathView& view, std::uint64_t index,
                       std::string_view field, const OxtLimits& limits,
                       std::vector<OxtDiagnostic>& diagnostics);

}  // namespace ovra::oxt
