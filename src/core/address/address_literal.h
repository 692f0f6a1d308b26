// The compiler core's address literals: the parsed address with its canonical text, built on the
// shared address grammar with the portable position maximum 999999.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address/address.h"

namespace ovra::core {

using AddressSegmentKind = address::AddressSegmentKind;
using AddressSegment = address::AddressSegment;
using AddressQualifier = address::AddressQualifier;
using QualifierType = address::QualifierType;
using QualifierArgument = address::QualifierArgument;
using AddressParseError = address::AddressError;
using AddressCursor = address::AddressCursor;
using address::quote_address_text;
using address::segment_kind_name;

inline constexpr std::uint64_t kMaxAddressPositionIndex = address::kPortablePositionIndexLimit;

struct AddressLiteral {
  std::vector<AddressSegment> segments;  // as written; may be empty
  std::string canonical;
  std::optional<AddressQualifier> qualifier;
  bool contextual = false;  // the root is "?"
  bool exact = true;        // only member, position, attribute and local-space steps

  friend bool operator==(const AddressLiteral&, const AddressLiteral&) = default;
};

// Parses a whole address text (nothing trimmed); stops at the first error.
std::expected<AddressLiteral, AddressParseError> parse_address_literal(std::string_view text);

// The canonical text of the literal's parts (equal to `canonical` for a parsed literal).
std::string address_literal_text(const AddressLiteral& literal);

// The text of a qualifier (as it follows ":"), and the cursor readers of qualifiers, quoted
// payloads and position indexes; the shared defaults are the core's maximum 999999.
using address::parse_address_qualifier;
using address::qualifier_text;
using address::read_position_index;
using address::read_quoted_payload;

}  // namespace ovra::core
