// Unicode White_Space: the test and the trim that the address resolver and the query reader share.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/utf8.h"

namespace ovra::base {

// True for the 25 scalars with the Unicode White_Space property.
inline bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// `text` without leading and trailing White_Space; a broken UTF-8 sequence is not white space.
inline std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t first = text.size();
  std::size_t last_end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = decode_utf8(text, i);
    if (!(step.valid && is_unicode_white_space(step.scalar))) {
      if (first == text.size()) first = i;
      last_end = i + step.size;
    }
    i += step.size;
  }
  if (first == text.size()) return {};
  return text.substr(first, last_end - first);
}

}  // namespace ovra::base
