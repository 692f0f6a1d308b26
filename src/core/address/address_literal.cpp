// The core side of the shared address grammar: its record and its fixed position maximum.
#include "core/address/address_literal.h"

#include <utility>

namespace ovra::core {

std::expected<AddressLiteral, AddressParseError> parse_address_literal(std::string_view text) {
  auto parsed = address::parse_address_text(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  AddressLiteral literal;
  literal.segments = std::move(parsed->segments);
  literal.canonical = std::move(parsed->canonical);
  literal.qualifier = std::move(parsed->qualifier);
  literal.contextual = parsed->contextual;
  literal.exact = parsed->exact;
  return literal;
}

std::string address_literal_text(const AddressLiteral& literal) {
  return address::format_address_parts(literal.contextual, literal.segments,
                                       literal.qualifier ? &*literal.qualifier : nullptr);
}

}  // namespace ovra::core
