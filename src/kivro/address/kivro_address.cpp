// The runtime side of the shared address grammar: its error record, its message for an
// unexpected qualifier character (which does not name the character) and its position maximum.
#include "kivro/address/kivro_address.h"

#include <utility>

namespace ovra::kivro {

// Connects the shared address grammar to the runtime's own types. Parsing is a chain:
// parse_address supplies the default position maximum, parse_address_with_limit the default
// nesting depth, and this function makes the grammar call and repacks its outcome. The format
// functions go the other way, from parts to text. No state is kept between calls.
std::expected<KivroAddressParse, KivroParseError> parse_address_with_limits(
    std::string_view text, std::uint64_t max_position_index, std::uint64_t max_nesting_depth) {
  address::GrammarOptions options;
  options.max_position_index = max_position_index;
  options.name_unexpected_qualifier_character = false;
  options.max_qualifier_nesting = max_nesting_depth;
  auto parsed = address::parse_address_text(text, options);
  if (!parsed) {
    // Code, message and offset pass through unchanged, so callers see the grammar's own error.
    return std::unexpected(KivroParseError{std::move(parsed.error().code),
                                           std::move(parsed.error().message),
                                           parsed.error().offset});
  }
  KivroAddressParse out;
  out.address.root = parsed->contextual ? AddressRoot::kContextual : AddressRoot::kAbsolute;
  out.address.segments = std::move(parsed->segments);
  out.address.qualifier = std::move(parsed->qualifier);
  out.address.canonical = std::move(parsed->canonical);
  out.address.exact = parsed->exact;
  // Warnings accompany a successful parse and do not make it fail.
  out.warnings = std::move(parsed->warnings);
  return out;
}

std::expected<KivroAddressParse, KivroParseError> parse_address_with_limit(
    std::string_view text, std::uint64_t max_position_index) {
  return parse_address_with_limits(text, max_position_index, kDefaultAddressNestingDepth);
}

std::expected<KivroAddress, KivroParseError> parse_address(std::string_view text) {
  auto parsed = parse_address_with_limit(text, kDefaultMaxPositionIndex);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Keeps the address alone; a caller that needs the warnings must use one of the limit forms.
  return std::move(parsed->address);
}

std::string format_address(const KivroAddress& address) {
  // Rebuilds the text from the parts and ignores the stored canonical text. A missing qualifier is
  // passed as a null pointer.
  return address::format_address_parts(address.root == AddressRoot::kContextual, address.segments,
                                       address.qualifier ? &*address.qualifier : nullptr);
}

std::string format_qualifier(const AddressQualifier& qualifier) {
  return address::qualifier_text(qualifier);
}

std::string format_qualifier_type(const QualifierType& type) {
  std::string out;
  address::append_qualifier_type_text(out, type);
  return out;
}

}  // namespace ovra::kivro
