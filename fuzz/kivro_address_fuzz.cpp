// Runtime addresses under a maximum taken from the input: any input parses or fails cleanly,
// and the printed address parses back to the same address with the same warnings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kivro/address/kivro_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the maximum position index: the default or a wider one.
  std::uint64_t max_index = ovra::kivro::kDefaultMaxPositionIndex;
  if (size > 0) {
    max_index = data[0] < 128 ? max_index : (std::uint64_t{1} << (data[0] % 64)) - 1;
    ++data;
    --size;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = ovra::kivro::parse_address_with_limit(text, max_index);
  if (!parsed) {
    if (parsed.error().index > text.size()) std::abort();
    return 0;
  }
  const ovra::kivro::KivroAddress& address = parsed->address;
  if (ovra::kivro::format_address(address) != address.canonical) std::abort();
  auto again = ovra::kivro::parse_address_with_limit(address.canonical, max_index);
  if (!again || !(again->address == address)) std::abort();
  if (again->warnings.size() != parsed->warnings.size()) std::abort();
  return 0;
}
