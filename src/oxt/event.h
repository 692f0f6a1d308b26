// The OXT event model: the 24 kinds, typed events with their addresses, the record form (an
// ordered list of name/value fields), and the validation finding OxtDiagnostic with its builders.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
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

// One field of a record: views of its name and decoded value. The texts live in the storage
// of the record that holds the field or in static storage (or, for a list being assembled,
// wherever the caller keeps them until a record_from_fields call copies them).
struct OxtField {
  std::string_view name;
  std::string_view value;  // decoded

  friend bool operator==(const OxtField&, const OxtField&) = default;
};

// A read-only run of fields in order. Built from a vector, from a braced list (valid for the
// full expression only, as a function argument), or from a record's storage.
class OxtFieldList {
 public:
  using value_type = OxtField;
  using const_iterator = const OxtField*;
  using iterator = const_iterator;

  OxtFieldList() = default;
  OxtFieldList(const OxtField* data, std::size_t size) : data_(data), size_(size) {}
  OxtFieldList(const std::vector<OxtField>& fields)  // NOLINT: implicit on purpose
      : data_(fields.data()), size_(fields.size()) {}
  // Views the list's array, which lives to the end of the full expression: the same contract
  // as a braced argument to a function taking std::span.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
#endif
  OxtFieldList(std::initializer_list<OxtField> fields)  // NOLINT: implicit on purpose
      : data_(fields.begin()), size_(fields.size()) {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  const OxtField* begin() const { return data_; }
  const OxtField* end() const { return data_ + size_; }
  const OxtField* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const OxtField& operator[](std::size_t i) const { return data_[i]; }
  const OxtField& front() const { return data_[0]; }
  const OxtField& back() const { return data_[size_ - 1]; }
  const OxtField& at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("OxtFieldList::at");
    return data_[i];
  }

  friend bool operator==(OxtFieldList a, OxtFieldList b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  const OxtField* data_ = nullptr;
  std::size_t size_ = 0;
};

// A record's optional datatype, read like a std::optional<OxtDatatype>. The datatype itself
// lives in the record's storage, which keeps a record small when most events carry none.
class OxtRecordDatatype {
 public:
  OxtRecordDatatype() = default;
  OxtRecordDatatype(std::nullopt_t) {}  // NOLINT: implicit on purpose
  explicit OxtRecordDatatype(const OxtDatatype* datatype) : datatype_(datatype) {}

  bool has_value() const { return datatype_ != nullptr; }
  explicit operator bool() const { return datatype_ != nullptr; }
  const OxtDatatype& operator*() const { return *datatype_; }
  const OxtDatatype* operator->() const { return datatype_; }
  const OxtDatatype& value() const {
    if (datatype_ == nullptr) throw std::bad_optional_access();
    return *datatype_;
  }
  const OxtDatatype* get() const { return datatype_; }

  friend bool operator==(OxtRecordDatatype a, std::nullopt_t) { return a.datatype_ == nullptr; }
  friend bool operator==(OxtRecordDatatype a, const OxtDatatype& b) {
    return a.datatype_ != nullptr && *a.datatype_ == b;
  }
  friend bool operator==(OxtRecordDatatype a, OxtRecordDatatype b) {
    if (a.datatype_ == nullptr || b.datatype_ == nullptr) return a.datatype_ == b.datatype_;
    return *a.datatype_ == *b.datatype_;
  }

 private:
  const OxtDatatype* datatype_ = nullptr;
};

// One event in record form. Its fields, their texts and its datatype sit in `storage`, which
// the record shares: records read from one Runel text share that text's single buffer, a record
// built by record_from_fields owns one block of its own. Copies are cheap and stay valid on
// their own; a record is never changed in place.
struct OxtRecord {
  OxtFieldList fields;
  OxtRecordDatatype datatype;
  std::shared_ptr<const void> storage;

  // Compares content; where the texts are stored does not matter.
  friend bool operator==(const OxtRecord& a, const OxtRecord& b) {
    return a.fields == b.fields && a.datatype == b.datatype;
  }
};

// The ten built-in field names, and the names of the canonical field order.
inline constexpr std::array<std::string_view, 10> kBuiltinFieldNames = {
    "path",  "header", "kind", "datatype", "identity",
    "value", "origin", "span", "generics", "clarifiers"};

std::optional<std::string_view> record_get_field(const OxtRecord& record, std::string_view name);
bool record_has_field(const OxtRecord& record, std::string_view name);
// Both copy the names and values into one block the record owns, so the caller's texts need
// only live until the call returns.
OxtRecord record_from_fields(OxtFieldList fields);
OxtRecord record_from_fields_and_datatype(OxtFieldList fields, OxtDatatype datatype);
std::optional<std::string_view> record_address_field(OxtFieldList fields);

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
// The list form under the one name: "[" items joined by ", " "]".
inline std::string oxt_diagnostic_debug(const std::vector<OxtDiagnostic>& diagnostics) {
  return oxt_diagnostics_debug(diagnostics);
}

}  // namespace ovra::oxt
