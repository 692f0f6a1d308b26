// Internal: byte classes and the keyword table shared by the lexer's dispatch and scanners.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include "core/lexer/token.h"

namespace ovra::core::lexer_detail {

enum : std::uint8_t {
  kIdentChar = 1,      // ASCII letters, digits, "_"
  kStringPlain = 2,    // inside a quoted string: needs no attention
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
    if (c < 0x80 && c != '"' && c != '\'' && c != '`' && c != '|' && c != '\\' && c != '\n' &&
        c != '\r')
      v |= kStringPlain;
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

inline bool is_plain_string_byte(unsigned char c) { return (kClasses[c] & kStringPlain) != 0; }

}  // namespace ovra::core::lexer_detail
