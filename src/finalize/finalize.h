// Finalization: the native events of a compiled document, or a validated OXT record stream,
// become one JSON value for the payload, the header or both, under a strict or loose mode.
// Neither entry fails: every finding is a diagnostic in the result and a value is always made.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diagnostic.h"
#include "core/document_scope.h"
#include "core/flatten/native_event.h"
#include "core/header.h"
#include "finalize/json_value.h"
#include "oxt/event.h"
#include "oxt/limits.h"
#include "oxt/validate.h"

namespace ovra::finalize {

// Where the findings the mode governs go: strict to the errors, loose to the warnings.
enum class FinalizeMode : std::uint8_t { kStrict = 0, kLoose = 1 };

// "strict" or "loose".
std::string_view finalize_mode_name(FinalizeMode mode);
std::optional<FinalizeMode> parse_finalize_mode(std::string_view word);

struct FinalizeResult {
  std::vector<core::Diagnostic> errors;    // in the order found
  std::vector<core::Diagnostic> warnings;  // in the order found
  JsonDocument value;
};

// Safety ceilings on reference materialization, applied whatever the caller asks: far above
// real documents, they stop a few lines that double a list at each step from exhausting memory.
// A lower bound given by the caller wins; a breach names the ceiling as the limit.
inline constexpr std::uint64_t kMaterializedWeightCeiling = 10'000'000;
inline constexpr std::uint64_t kReferenceDepthCeiling = 10'000;

struct FinalizeOptions {
  std::optional<std::uint64_t> max_materialized_weight;
  std::optional<std::uint64_t> max_reference_depth;
  std::vector<std::string> include_paths;
  // Only the field order and values are read: header values finalize without span or datatype.
  std::optional<core::HeaderFields> header_fields;
  FinalizeMode mode = FinalizeMode::kStrict;
  bool include_filter = false;  // when clear every path is included
  core::DocumentScope scope = core::DocumentScope::kPayload;
};

// The events of one compile, in compile order, become the value of the options' scope.
FinalizeResult finalize_json(std::span<const core::NativeEvent> events, FinalizeOptions options);

struct FinalizeTextResult {
  std::vector<core::Diagnostic> errors;    // in the order found
  std::vector<core::Diagnostic> warnings;  // in the order found
  std::string json;                        // compact JSON text of the value
};

// The findings of finalize_json and the text write_json gives of its value. Where no clone can
// be met and the top-level keys are distinct, the payload is written one top-level binding at a
// time, each binding's value freed once written, so the document's value is never held whole.
FinalizeTextResult finalize_json_text(std::span<const core::NativeEvent> events,
                                      FinalizeOptions options);

// The header's (name, value) pairs: `field_names` in order, then every other name of the values
// in ascending byte order; each name once, names without a value skipped.
std::vector<std::pair<std::string_view, const core::ParsedValue*>> ordered_header_fields(
    const core::HeaderFields& header);

// ---- The shared rules of finalized output ------------------------------------------------------

// Non-empty; an ASCII letter or "_" first, then ASCII letters, digits and "_".
bool is_identifier_key(std::string_view text);
// "@", "$", "$node", "$children", "__proto__", "prototype", "constructor".
bool is_reserved_json_key(std::string_view text);
// Whether `text` starts as a reserved key does: most keys are told apart by their first byte,
// without a call.
inline bool may_be_reserved_json_key(std::string_view text) {
  if (text.empty()) return false;
  switch (text.front()) {
    case '@':
    case '$':
    case '_':
    case 'p':
    case 'c':
      return true;
    default:
      return false;
  }
}
// The bare key when it is an identifier, else ["key"] with backslash and quote escaped.
std::string key_path_segment(std::string_view key);

struct IncludeFilter {
  std::vector<std::string> paths;  // as given; normalized when tested
  bool enabled = false;
};
// Quoted identifier keys after "$", "." or "@" are written bare ($["a"] reads $.a).
std::string normalize_filter_path(std::string_view text);
// A path is included when the filter is off, or it equals an include path, lies inside one, or
// is an ancestor of one (so the way down to it stays open).
bool path_included(const IncludeFilter& filter, std::string_view path);

// ---- Portable JSON
// --------------------------------------------------------------------------------

struct PortableJsonOptions {
  std::optional<std::uint64_t> max_materialized_weight;
  std::optional<std::uint64_t> max_reference_depth;
  std::string profile{oxt::kCompleteProfile};
  std::vector<std::string> registered_fields;
  std::optional<std::string> projection;
  oxt::OxtLimits limits;
  FinalizeMode mode = FinalizeMode::kStrict;
  core::DocumentScope scope = core::DocumentScope::kPayload;
};

PortableJsonOptions portable_json_default_options();

// Validates the records and, when the stream is valid under "oxt.complete.v1", materializes
// them; the header plane only under the projection "ovra.document.v1". Clone materialization
// obeys the same ceilings as finalization.
FinalizeResult materialize_portable_json(std::span<const oxt::OxtRecord> records,
                                         PortableJsonOptions options);

}  // namespace ovra::finalize
