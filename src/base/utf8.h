// UTF-8 stepping shared by every layer: decoding one scalar value at a byte offset, encoding,
// and counting scalars. Invalid sequences are reported, never read past the end of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovra::base {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct Utf8Step {
  char32_t scalar;   // the decoded scalar value, or kReplacementCharacter when !valid
  std::size_t size;  // bytes consumed: 1..4; an invalid sequence consumes its maximal prefix (>= 1)
  bool valid;
};

inline constexpr bool is_utf8_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the scalar starting at `offset` (which must be < text.size()). Overlong forms,
// surrogates and values above U+10FFFF are invalid; an invalid sequence consumes the maximal
// subpart that could start a valid one, as the Unicode standard recommends for replacement.
inline Utf8Step decode_utf8(std::string_view text, std::size_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + offset;
  const std::size_t left = text.size() - offset;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacementCharacter, 1, false};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= left) return {kReplacementCharacter, i, false};
    const unsigned char b = p[i];
    if (b < lo || b > hi) return {kReplacementCharacter, i, false};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

// Appends the UTF-8 form of `scalar` (which must be a scalar value, not a surrogate).
inline void append_utf8(std::string& out, char32_t scalar) {
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

// Number of scalar values in valid UTF-8 text (counts lead bytes; for invalid text, the number
// of bytes that are not continuation bytes).
inline std::size_t count_utf8_scalars(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += !is_utf8_continuation(c);
  return n;
}

// count_utf8_scalars(text) > limit, counted only when the byte length could be over the limit:
// a text holds no more scalars than bytes.
inline bool utf8_scalars_exceed(std::string_view text, std::uint64_t limit) {
  return text.size() > limit && count_utf8_scalars(text) > limit;
}

// True when `text` is entirely valid UTF-8.
inline bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Step step = decode_utf8(text, i);
    if (!step.valid) return false;
    i += step.size;
  }
  return true;
}

}  // namespace ovra::base
