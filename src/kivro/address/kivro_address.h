// The query runtime's KIVRO addresses: parsing under a caller's maximum position index, with
// portability warnings, and the canonical printer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address/address.h"
#include "kivro/parse_error.h"

namespace ovra::kivro {

using AddressSegmentKind = address::AddressSegmentKind;
using AddressSegment = address::AddressSegment;
using AddressQualifier = address::AddressQualifier;
using QualifierType = address::QualifierType;
using QualifierArgument = address::QualifierArgument;
using AddressWarning = address::AddressWarning;
using address::segment_kind_name;

inline constexpr std::uint64_t kDefaultMaxPositionIndex = address::kPortablePositionIndexLimit;
// Angle-bracket groups of a qualifier nest at most as deep as a query's brackets may by default.
inline constexpr std::uint64_t kDefaultAddressNestingDepth = 128;

enum class AddressRoot : std::uint8_t { kAbsolute = 0, kContextual = 1 };

struct KivroAddress {
  AddressRoot root = AddressRoot::kAbsolute;
  std::vector<AddressSegment> segments;
  std::optional<AddressQualifier> qualifier;
  std::string canonical;  // always format_address of the fields above
  bool exact = true;      // only member, position, attribute and local-space steps

  friend bool operator==(const KivroAddress&, const KivroAddress&) = default;
};

struct KivroAddressParse {
  KivroAddress address;
  std::vector<AddressWarning> warnings;  // in the order of their indexes
};

// Parses `text` with position indexes up to `max_position_index`; an index above 999999 but
// within the maximum is kept and reported as KIVRO_NON_PORTABLE_POSITION_INDEX.
std::expected<KivroAddressParse, KivroParseError> parse_address_with_limit(
    std::string_view text, std::uint64_t max_position_index);

// The same with the nesting depth of qualifier groups bounded by a caller's configured
// query nesting limit instead of the default.
std::expected<KivroAddressParse, KivroParseError> parse_address_with_limits(
    std::string_view text, std::uint64_t max_position_index, std::uint64_t max_nesting_depth);

// parse_address_with_limit with the maximum 999999 (no warning can arise).
std::expected<KivroAddress, KivroParseError> parse_address(std::string_view text);

// The canonical text of an address; reads root, segments and qualifier only.
std::string format_address(const KivroAddress& address);
std::string format_qualifier(const AddressQualifier& qualifier);
std::string format_qualifier_type(const QualifierType& type);
using address::quote_address_text;

}  // namespace ovra::kivro
