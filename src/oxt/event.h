// The OXT event model: the 24 kinds, typed events with their addresses, the record form (an
// ordered list of name/value fields), and the validation finding OxtDiagnostic with its builders.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "oxt/canonical_path.h"
#include "oxt/datatype.h"
#include "oxt/limits.h"

namespace ovra::oxt {

enum class OxtKind : std::uint8_t {
  StringLiteral = 0,
  NumberLiteral,
  InfinityLiteral,
  NaNLiteral,
  NullLiteral,
  BooleanLiteral,
  ToggleLiteral,
  HexLiteral,
  RadixLiteral,
  EncodingLiteral,
  SeparatorLiteral,
  SymbolicLiteral,
  KivroAddressLiteral,
  DateLiteral,
  TimeLiteral,
  DateTimeLiteral,
  WTCDateTimeLiteral,
  ObjectNode,
  ListNode,
  TupleLiteral,
  NodeLiteral,
  NodeHead,
  CloneReference,
  PointerReference,
};

inline constexpr std::size_t kOxtKindCount = 24;

std::string_view oxt_kind_name(OxtKind kind);
std::optional<OxtKind> oxt_kind_from_name(std::string_view name);
// The four containers carry no value; every other kind carries one.
bool oxt_kind_carries_value(OxtKind kind);

enum class OxtPlane : std::uint32_t { Header = 0, Path = 1 };

// An address is a plane plus a finished PathBuilder's state; segment_count and fingerprint
// belong to `text` and are taken as given.
struct OxtAddress {
  OxtPlane plane = OxtPlane::Path;
  std::string text;
  std::shared_ptr<const PathNode> chain;
  std::uint64_t segment_count = 0;
  std::uint64_t fingerprint = 0;
};

struct PathBuilder;
OxtAddress oxt_address_from_builder(OxtPlane plane, PathBuilder&& builder);

struct OxtEvent {
  OxtAddress address;
  std::optional<OxtDatatype> datatype;
  std::optional<std::string> identity;
  std::optional<std::string> value;
  std::optional<std::string> origin;
  std::optional<std::string> span;
  OxtKind kind = OxtKind::ObjectNode;
};

struct OxtField {
  std::string name;
  std::string value;  // decoded

  friend bool operator==(const OxtField&, const OxtField&) = default;
};

struct OxtRecord {
  std::vector<OxtField> fields;
  std::optional<OxtDatatype> datatype;

  friend bool operator==(const OxtRecord&, const OxtRecord&) = default;
};

// The ten built-in field names, and the names of the canonical field order.
inline constexpr std::array<std::string_view, 10> kBuiltinFieldNames = {
    "path",  "header", "kind", "datatype", "identity",
    "value", "origin", "span", "generics", "clarifiers"};

std::optional<std::string_view> record_get_field(const OxtRecord& record, std::string_view name);
bool record_has_field(const OxtRecord& record, std::string_view name);
OxtRecord record_from_fields(std::vector<OxtField> fields);
OxtRecord record_from_fields_and_datatype(std::vector<OxtField> fields, OxtDatatype datatype);
std::optional<std::string_view> record_address_field(const std::vector<OxtField>& fields);

// Calls visit(name, text) for each present field of a typed event in canonical field order.
template <typename Visitor>
void visit_event_fields(const OxtEvent& event, Visitor&& visit) {
  visit(std::string_view(event.address.plane == OxtPlane::Path ? "path" : "header"),
        std::string_view(event.address.text));
  visit(std::string_view("kind"), oxt_kind_name(event.kind));
  if (event.datatype) visit(std::string_view("datatype"), std::string_view(event.datatype->name));
  if (event.identity) visit(std::string_view("identity"), std::string_view(*event.identity));
  if (event.value) visit(std::string_view("value"), std::string_view(*event.value));
  if (event.origin) visit(std::string_view("origin"), std::string_view(*event.origin));
  if (event.span) visit(std::string_view("span"), std::string_view(*event.span));
}

struct OxtDiagnostic {
  std::string code;
  std::string message;
  std::optional<std::uint64_t> record;
  std::optional<std::string> path;
  std::optional<std::string> field;
  std::optional<std::uint64_t> first_record;
  std::optional<std::string> required_path;
  std::optional<std::string> counter;
  std::optional<std::uint64_t> observed;
  std::optional<std::uint64_t> limit;

  friend bool operator==(const OxtDiagnostic&, const OxtDiagnostic&) = default;
};

OxtDiagnostic oxt_diagnostic_new(std::string_view code, std::string_view message);
OxtDiagnostic oxt_diagnostic_with_record(OxtDiagnostic diagnostic, std::uint64_t index,
                                         std::optional<std::string_view> path);
OxtDiagnostic oxt_diagnostic_with_field(OxtDiagnostic diagnostic, std::string_view name);
OxtDiagnostic oxt_limit_diagnostic(std::string_view counter, std::uint64_t observed,
                                   std::uint64_t limit);
std::string oxt_diagnostic_debug(const OxtDiagnostic& diagnostic);
std::string oxt_diagnostics_debug(const std::vector<OxtDiagnostic>& diagnostics);

}  // namespace ovra::oxt
