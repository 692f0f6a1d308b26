// The document projection: a compile result's native events as portable OXT events with every
// field as text, in two address planes (header first), bound to the exact source by a SHA-256
// source identity and byte ranges, with a note for every change of representation.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/flatten/native_event.h"
#include "core/header.h"
#include "oxt/datatype.h"

namespace ovra::portable {

struct PortableProjectionOptions {
  // The compile result's header record.
  std::optional<core::HeaderFields> header;
  // The exact source text the events were compiled from; it must outlive the call.
  std::optional<std::string_view> source;
  // Project the header plane; when off, header-plane events and the header record are left out
  // (and noted).
  bool include_header = false;
};

// One projected event. Exactly one of `path` (body plane) and `header` (header plane) is set,
// both canonical OXT paths.
struct PortableEvent {
  std::vector<oxt::OxtGenericArgument> generics;
  std::vector<oxt::OxtClarifier> clarifiers;
  std::optional<std::string> path;
  std::optional<std::string> header;
  std::optional<std::string> identity;
  // The datatype name once expanded, or the whole annotation text when it does not parse.
  std::optional<std::string> datatype;
  std::optional<std::string> value;
  // "sha256:" and 64 lowercase hex digits; on every event exactly when a source was given.
  std::optional<std::string> origin;
  // "start:end" byte offsets into the source; only with an origin and only for occurrences that
  // have a source range of their own.
  std::optional<std::string> span;
  // One of the 24 OXT kind names (static text).
  std::string_view kind;

  friend bool operator==(const PortableEvent&, const PortableEvent&) = default;
};

// A note on one change the projection made to one occurrence. Code, field label and provenance
// word are static texts.
struct CompatibilityNote {
  std::string_view code;
  std::string_view field;
  std::string_view provenance;  // "retained", "omitted", "transformed" or "synthesized"
  std::string message;
  std::optional<std::string> source_path;    // native path text
  std::optional<std::string> portable_path;  // see project_document

  friend bool operator==(const CompatibilityNote&, const CompatibilityNote&) = default;
};

inline constexpr std::string_view kSourceModel = "ovra.native.assignment.v0";
inline constexpr std::string_view kTargetModel = "oxt.events.v1";
inline constexpr std::string_view kMapping = "ovra.native.assignment.v0-to-oxt.events.v1";
inline constexpr std::string_view kMappingVersion = "1.0.0";
inline constexpr std::string_view kProjectionProfile = "oxt.complete.v1";
inline constexpr std::string_view kDocumentProjection = "ovra.document.v1";

struct PortableProjection {
  std::vector<PortableEvent> events;  // header plane first, then body plane
  std::vector<CompatibilityNote> notes;
  std::string_view source_model = kSourceModel;
  std::string_view target_model = kTargetModel;
  std::string_view mapping = kMapping;
  std::string_view mapping_version = kMappingVersion;
  std::string_view profile = kProjectionProfile;
  std::optional<std::string_view> projection;  // kDocumentProjection when the header is included
  // The output is an OXT event stream of the target model: always set.
  bool portable = true;
  bool lossless = false;
  bool exact_provenance = false;
  // The output needs extensions beyond the target model: always clear.
  bool extensions_required = false;
};

struct PortableError {
  std::string code;
  std::string message;

  friend bool operator==(const PortableError&, const PortableError&) = default;
};

// "sha256:" and the SHA-256 digest of every byte of `source` as 64 lowercase hex digits.
std::string source_identity(std::string_view source);
// Two lowercase hex digits per byte, high nibble first.
void append_hex_bytes(std::string& out, std::span<const unsigned char> bytes);

// Projects one compile result's events (read only). Stops at the first failure: a source that
// is not UTF-8, or an event span outside it.
std::expected<PortableProjection, PortableError> project_document(
    std::span<const core::NativeEvent> events, const PortableProjectionOptions& options);

}  // namespace ovra::portable
