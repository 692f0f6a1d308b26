// How the canonical writer quotes keys and escapes text: double quotes, backticks, symbolic
// bars and the two forms of trimtick strings. Pure functions; every text can be written.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "canonical/canonical_sink.h"

namespace ovra::canonical {

// Letters, digits and "_": the bytes of a bare key.
inline constexpr std::array<bool, 256> kIdentifierBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[static_cast<std::size_t>(c)] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                                         (c >= 'A' && c <= 'Z') || c == '_';
  return table;
}();
inline bool is_identifier_byte(char c) { return kIdentifierBytes[static_cast<unsigned char>(c)]; }

// Every key written is tested, so the test is made in line.
inline bool is_canonical_identifier(std::string_view text) {
  if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
  for (char c : text)
    if (!is_identifier_byte(c)) return false;
  return true;
}

// What the writer puts directly after a key; an "ovra:" key (and the key "ovra") is written
// bare only where it reads back as itself.
enum class KeyFollower : unsigned char {
  kSpaceOrAttributes,  // " = " or an attribute block
  kIdentity,           // a backslash
  kDatatype,           // ":"
  kNodeBody,           // "(" or ">" after a node tag
};

// The key bare or in double quotes.
void append_canonical_key(CanonicalSink& out, std::string_view key, KeyFollower follower);
std::string write_canonical_key(std::string_view key,
                                KeyFollower follower = KeyFollower::kSpaceOrAttributes);

// Escapes by the table: tab, line feed, carriage return, backslash, the delimiter, and every
// other control character as \u and four small hex digits.
void append_escaped(CanonicalSink& out, std::string_view text, char delimiter);
std::string escape_double_quoted(std::string_view text);
std::string escape_backtick_text(std::string_view text);
std::string write_symbolic_text(std::string_view text);  // bars included

void append_trimtick_text(CanonicalSink& out, std::string_view text);
std::string write_trimtick_text(std::string_view text);
// The block form: the opener line, one line per piece at indent + 2, the closer at indent; the
// first line without what the caller puts before it. One line when the text keeps one line.
std::vector<std::string> write_trimtick_lines(std::string_view text, std::size_t indent);
// write_trimtick_lines appended: lines after the first start with a line feed; no final one.
void append_trimtick_lines(CanonicalSink& out, std::string_view text, std::size_t indent);

}  // namespace ovra::canonical
