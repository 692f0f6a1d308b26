// The code table of address text and the small constructors and queries of its parts.
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "address/address.h"

namespace ovra::address {
namespace {

// Maps codes and step kinds to their texts by using the enum value as an array index, and builds
// steps through one helper that leaves unused fields at their defaults. The parser calls the step
// constructors as it reads and segments_are_exact once it has finished. The lookups check no
// bounds, so the enum values passed in must be declared ones.
struct CodeEntry {
  std::string_view code;
  std::string_view message;
};

// Expanded from the same list as AddressCode, so entry and enumerator stay in step without
// hand-kept numbering.
constexpr std::array kCodes = {
#define ADDRESS_CODE(name, code, message) CodeEntry{code, message},
#include "address/address_codes.def"
#undef ADDRESS_CODE
};

// Must follow the order of AddressSegmentKind, since position 0 is read for kMember and position
// 10 for kRepresentationKind.
constexpr std::array<std::string_view, 11> kKindNames = {
    "member",           "position",    "range",         "parent",
    "attribute",        "local_space", "direct_expansion", "descendant_expansion",
    "name_pattern",     "semantic_type", "representation_kind",
};

// Equality compares index, start and end for all kinds, so fields a kind does not use must keep
// their defaults or equal steps would differ.
AddressSegment make(AddressSegmentKind kind, std::string text = {}) {
  AddressSegment segment;
  segment.kind = kind;
  segment.text = std::move(text);
  return segment;
}

}  // namespace

std::string_view address_code_text(AddressCode code) {
  return kCodes[static_cast<std::size_t>(code)].code;
}

std::string_view address_code_template(AddressCode code) {
  return kCodes[static_cast<std::size_t>(code)].message;
}

std::string_view segment_kind_name(AddressSegmentKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

AddressSegment AddressSegment::member(std::string name, bool quoted) {
  AddressSegment segment = make(AddressSegmentKind::kMember, std::move(name));
  segment.quoted = quoted;
  return segment;
}

AddressSegment AddressSegment::position(std::uint64_t index) {
  AddressSegment segment = make(AddressSegmentKind::kPosition);
  segment.index = index;
  return segment;
}

// An absent end stands for an open side: "[2..]" has a start of 2 and no end.
AddressSegment AddressSegment::range(std::optional<std::uint64_t> start,
                                     std::optional<std::uint64_t> end) {
  AddressSegment segment = make(AddressSegmentKind::kRange);
  segment.start = start;
  segment.end = end;
  return segment;
}

AddressSegment AddressSegment::parent() { return make(AddressSegmentKind::kParent); }
AddressSegment AddressSegment::attribute() { return make(AddressSegmentKind::kAttribute); }
AddressSegment AddressSegment::local_space(std::string name) {
  return make(AddressSegmentKind::kLocalSpace, std::move(name));
}
AddressSegment AddressSegment::direct_expansion() {
  return make(AddressSegmentKind::kDirectExpansion);
}
AddressSegment AddressSegment::descendant_expansion() {
  return make(AddressSegmentKind::kDescendantExpansion);
}
AddressSegment AddressSegment::name_pattern(std::string pattern) {
  return make(AddressSegmentKind::kNamePattern, std::move(pattern));
}
AddressSegment AddressSegment::semantic_type(std::string name) {
  return make(AddressSegmentKind::kSemanticType, std::move(name));
}
AddressSegment AddressSegment::representation_kind(std::string name) {
  return make(AddressSegmentKind::kRepresentationKind, std::move(name));
}

// Goes one level down only: A<B<C>,D><E> gives B, D and E. The pointers refer into this object and
// dangle once its groups change or it is destroyed.
std::vector<const QualifierType*> QualifierType::arguments() const {
  std::vector<const QualifierType*> out;
  for (const std::vector<QualifierType>& group : generic_groups) {
    for (const QualifierType& type : group) out.push_back(&type);
  }
  return out;
}

// An empty list is exact, so a bare root is too. A kind not listed here counts as inexact.
bool segments_are_exact(std::span<const AddressSegment> segments) {
  for (const AddressSegment& segment : segments) {
    switch (segment.kind) {
      case AddressSegmentKind::kMember:
      case AddressSegmentKind::kPosition:
      case AddressSegmentKind::kAttribute:
      case AddressSegmentKind::kLocalSpace:
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace ovra::address
