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
  kTemporalChar = 2,   // what a temporal text takes without a second look
  kDigitOrUnder = 4,   // digits and "_"
  kHexChar = 8,        // hex digits and "_"
  kRadixChar = 16,     // letters, digits, ! & + - . _
  kEncodingChar = 32,  // letters, digits, + - / = _
  kSeparatorChar = 64,
  kAddressChar = 128,  // what an address outside quotes and brackets takes without a second look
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
    // Printable ASCII (DEL included) less the terminators, and for addresses the openers.
    if (c > ' ' && c < 0x80) {
      if (std::string_view(")],}/&").find(static_cast<char>(c)) == std::string_view::npos)
        v |= kTemporalChar;
      if (c != 0x7F && std::string_view("),/]}\"(<[").find(static_cast<char>(c)) == std::string_view::npos)
        v |= kAddressChar;
    }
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
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Forced inline: the lexer's loop calls it on every name, and most names are longer than any
// keyword, so inline the call is usually one compare of the length.
[[gnu::always_inline]] inline TokenKind keyword_kind(std::string_view t) {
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

// The byte runs the lexer skips most: identifier characters, digits, the plain characters of a
// quoted string and of a comment line. Each returns the index of the first byte in [from, end)
// that ends the run, `end` if none; sixteen bytes are classified at once where SSE2 is there,
// the rest one at a time with the same rule.

// ASCII letters, digits and "_".
inline bool is_identifier_byte(unsigned char c) { return (kClasses[c] & kIdentChar) != 0; }
inline bool is_digit_byte(unsigned char c) { return c >= '0' && c <= '9'; }

#if defined(__SSE2__)
// Lanes of `v` (as signed bytes shifted by 0x80) within [low, low + count): the unsigned range
// test SSE2 lacks, as one add and one signed compare.
inline __m128i bytes_in_range(__m128i v, unsigned char low, unsigned char count) {
  const __m128i shifted = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - low)));
  return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(0x80 + count)));
}
inline __m128i identifier_lanes(__m128i v) {
  const __m128i letters = bytes_in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 26);
  return _mm_or_si128(_mm_or_si128(letters, bytes_in_range(v, '0', 10)),
                      _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
}
inline __m128i load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#endif

// The index of the first byte in [from, end) for which `stop` holds, `end` if none; with SSE2,
// `stop_lanes` gives the same answer for sixteen bytes as a bit mask.
template <typename StopLanes, typename Stop>
inline std::size_t find_stop(const char* data, std::size_t from, std::size_t end,
                             [[maybe_unused]] StopLanes stop_lanes, Stop stop) {
  std::size_t j = from;
#if defined(__SSE2__)
  while (end - j >= 16) {
    const unsigned mask = stop_lanes(load16(data + j));
    if (mask != 0) return j + static_cast<std::size_t>(__builtin_ctz(mask));
    j += 16;
  }
#endif
  while (j < end && !stop(static_cast<unsigned char>(data[j]))) ++j;
  return j;
}

#if defined(__SSE2__)
#define OVRA_STOP_LANES(v, expr) [&](__m128i v) { return expr; }
#else
#define OVRA_STOP_LANES(v, expr) nullptr
#endif

// The lanes not set in `taken`, as a mask.
#if defined(__SSE2__)
inline unsigned untaken(__m128i taken) {
  return ~static_cast<unsigned>(_mm_movemask_epi8(taken)) & 0xFFFFu;
}
// The lanes set in `hits` or holding a non-ASCII byte: matches are 0xFF and non-ASCII bytes
// have their top bit, so one mask covers both.
inline unsigned hit_or_wide(__m128i hits, __m128i v) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(hits, v)));
}
inline __m128i lanes_equal(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
#endif

inline std::size_t skip_identifier_bytes(const char* data, std::size_t from, std::size_t end) {
  return find_stop(
      data, from, end, OVRA_STOP_LANES(v, untaken(identifier_lanes(v))),
      [](unsigned char c) { return !is_identifier_byte(c); });
}

inline std::size_t skip_digits(const char* data, std::size_t from, std::size_t end) {
  return find_stop(
      data, from, end, OVRA_STOP_LANES(v, untaken(bytes_in_range(v, '0', 10))),
      [](unsigned char c) { return !is_digit_byte(c); });
}

// The first line feed, carriage return or non-ASCII byte: where a comment line ends or needs a
// closer look.
inline std::size_t find_line_break_or_wide(const char* data, std::size_t from, std::size_t end) {
  return find_stop(
      data, from, end,
      OVRA_STOP_LANES(v, hit_or_wide(_mm_or_si128(lanes_equal(v, '\n'), lanes_equal(v, '\r')), v)),
      [](unsigned char c) { return c == '\n' || c == '\r' || c >= 0x80; });
}

// The first byte a string quoted by `quote` cannot take without a closer look: its quote, a
// backslash, a line break or a non-ASCII byte. Other quote characters are plain there; the
// string scanners treat them as any ASCII character.
inline std::size_t find_plain_string_end(const char* data, std::size_t from, std::size_t end,
                                         char quote) {
  return find_stop(
      data, from, end,
      OVRA_STOP_LANES(v, hit_or_wide(_mm_or_si128(_mm_or_si128(lanes_equal(v, quote),
                                                               lanes_equal(v, '\\')),
                                                  _mm_or_si128(lanes_equal(v, '\n'),
                                                               lanes_equal(v, '\r'))),
                                     v)),
      [quote](unsigned char c) {
        return c == static_cast<unsigned char>(quote) || c == '\\' || c == '\n' || c == '\r' ||
               c >= 0x80;
      });
}

// The first byte a double- or single-quoted string of the lexer's common-token run stops at:
// its quote, a backslash, a control byte or a non-ASCII byte. Strings that reach their quote
// this way hold only printable ASCII without escapes, which the token records as plain text
// (kCompactPlainText) for the walks that would otherwise look at every byte again.
inline std::size_t find_printable_string_end(const char* data, std::size_t from,
                                             std::size_t end, char quote) {
  return find_stop(
      data, from, end,
      // Signed, bytes from 0x80 on are negative: one compare finds control and wide bytes.
      OVRA_STOP_LANES(v, static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
                             _mm_or_si128(lanes_equal(v, quote), lanes_equal(v, '\\')),
                             _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)))))),
      [quote](unsigned char c) {
        return c == static_cast<unsigned char>(quote) || c == '\\' || c < 0x20 || c >= 0x80;
      });
}

#if defined(__SSE2__)
// Lanes below "!" or above DEL (signed, one compare) or equal to one of `stops`.
template <std::size_t N>
inline unsigned unprintable_or_any_of(__m128i v, const char (&stops)[N]) {
  __m128i hits = _mm_cmpgt_epi8(_mm_set1_epi8('!'), v);
  for (std::size_t k = 0; k + 1 < N; ++k) hits = _mm_or_si128(hits, lanes_equal(v, stops[k]));
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

// What a temporal text takes without a second look (kTemporalChar).
inline std::size_t skip_temporal_bytes(const char* data, std::size_t from, std::size_t end) {
  return find_stop(
      data, from, end, OVRA_STOP_LANES(v, unprintable_or_any_of(v, ")],}/&")),
      [](unsigned char c) { return (kClasses[c] & kTemporalChar) == 0; });
}

// What an address outside quotes and brackets takes without a second look (kAddressChar).
inline std::size_t skip_address_bytes(const char* data, std::size_t from, std::size_t end) {
  return find_stop(
      data, from, end, OVRA_STOP_LANES(v, unprintable_or_any_of(v, "\x7F),/]}\"(<[")),
      [](unsigned char c) { return (kClasses[c] & kAddressChar) == 0; });
}

#undef OVRA_STOP_LANES

}  // namespace ovra::core::lexer_detail
