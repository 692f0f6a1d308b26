// Core address literals: any input parses or fails cleanly, and the canonical text of a parsed
// literal parses back to the same literal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/address/address_literal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto literal = ovra::core::parse_address_literal(text);
  if (!literal) {
    if (literal.error().offset > text.size()) std::abort();
    return 0;
  }
  if (ovra::core::address_literal_text(*literal) != literal->canonical) std::abort();
  auto again = ovra::core::parse_address_literal(literal->canonical);
  if (!again || !(*again == *literal)) std::abort();
  return 0;
}
