// Internal: byte classes and the keyword table shared by the lexer's dispatch and scanners.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/lexer/token.h"

namespace ovra::core::lexer_detail {

enum : std::uint8_t {
  kIdentChar = 1,      // ASCII letters, digits, "_"
  kDigitOrUnder = 4,   // digits and "_"
  kHexChar = 8,        // hex digits and "_"
  kRadixChar = 16,     // letters, digits, ! & + - . _
  kEncodingChar = 32,  // letters, digits, + - / = _
  kSeparatorChar = 64,
};

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool digit = c >= '0' && c <= '9';
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool hex = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    std::uint8_t v = 0;
    if (digit || alpha || c == '_') v |= kIdentChar;
    if (digit || c == '_') v |= kDigitOrUnder;
    if (hex || c == '_') v |= kHexChar;
    if (digit || alpha || c == '!' || c == '&' || c == '+' || c == '-' || c == '.' || c == '_')
      v |= kRadixChar;
    if (digit || alpha || c == '+' || c == '-' || c == '/' || c == '=' || c == '_')
      v |= kEncodingChar;
    if (digit || alpha) v |= kSeparatorChar;
    t[c] = v;
  }
  for (char c : std::string_view("!#$%&*+-.:;<=>?@^_|~"))
    t[static_cast<unsigned char>(c)] |= kSeparatorChar;
  return t;
}

inline constexpr std::array<std::uint8_t, 256> kClasses = make_classes();

inline bool has(int c, std::uint8_t cls) { return c >= 0 && (kClasses[c] & cls) != 0; }

inline std::uint64_t saturating_inc(std::uint64_t v) {
  return v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1;
}

inline TokenKind keyword_kind(std::string_view t) {
  switch (t.size()) {
    case 2:
      if (t == "no") return TokenKind::kNo;
      if (t == "on") return TokenKind::kOn;
      break;
    case 3:
      if (t == "yes") return TokenKind::kYes;
      if (t == "off") return TokenKind::kOff;
      break;
    case 4:
      if (t == "true") return TokenKind::kTrue;
      break;
    case 5:
      if (t == "false") return TokenKind::kFalse;
      break;
    default:
      break;
  }
  return TokenKind::kIdentifier;
}

// Index of the first byte in [from, end) that a string quoted by `quote` cannot take without a
// closer look: its quote, a backslash, a line break or a non-ASCII byte; `end` if none. Other
// quote characters are plain there; the string scanners treat them as any ASCII character.
inline std::size_t find_plain_string_end(const char* data, std::size_t from, std::size_t end,
                                         char quote) {
  std::size_t j = from;
#if defined(__SSE2__)
  const __m128i quotes = _mm_set1_epi8(quote);
  const __m128i backslashes = _mm_set1_epi8('\\');
  const __m128i line_feeds = _mm_set1_epi8('\n');
  const __m128i returns = _mm_set1_epi8('\r');
  while (end - j >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + j));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quotes), _mm_cmpeq_epi8(v, backslashes)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, line_feeds), _mm_cmpeq_epi8(v, returns)));
    // Matches are 0xFF and non-ASCII bytes have their top bit: one mask covers both.
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(hits, v)));
    if (mask != 0) return j + static_cast<std::size_t>(__builtin_ctz(mask));
    j += 16;
  }
#endif
  for (; j < end; ++j) {
    const auto b = static_cast<unsigned char>(data[j]);
    if (b == static_cast<unsigned char>(quote) || b == '\\' || b == '\n' || b == '\r' || b >= 0x80)
      return j;
  }
  return end;
}

}  // namespace ovra::core::lexer_detail
