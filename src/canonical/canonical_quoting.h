// How the canonical writer quotes keys and escapes text: double quotes, backticks, symbolic
// bars and the two forms of trimtick strings. Pure functions; every text can be written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovra::canonical {

bool is_canonical_identifier(std::string_view text);

// What the writer puts directly after a key; an "ovra:" key (and the key "ovra") is written
// bare only where it reads back as itself.
enum class KeyFollower : unsigned char {
  kSpaceOrAttributes,  // " = " or an attribute block
  kIdentity,           // a backslash
  kDatatype,           // ":"
  kNodeBody,           // "(" or ">" after a node tag
};

// The key bare or in double quotes.
void append_canonical_key(std::string& out, std::string_view key, KeyFollower follower);
std::string write_canonical_key(std::string_view key,
                                KeyFollower follower = KeyFollower::kSpaceOrAttributes);

// Escapes by the table: tab, line feed, carriage return, backslash, the delimiter, and every
// other control character as \u and four small hex digits.
void append_escaped(std::string& out, std::string_view text, char delimiter);
std::string escape_double_quoted(std::string_view text);
std::string escape_backtick_text(std::string_view text);
std::string write_symbolic_text(std::string_view text);  // bars included

void append_trimtick_text(std::string& out, std::string_view text);
std::string write_trimtick_text(std::string_view text);
// The block form: the opener line, one line per piece at indent + 2, the closer at indent; the
// first line without what the caller puts before it. One line when the text keeps one line.
std::vector<std::string> write_trimtick_lines(std::string_view text, std::size_t indent);
// write_trimtick_lines appended: lines after the first start with a line feed; no final one.
void append_trimtick_lines(std::string& out, std::string_view text, std::size_t indent);

}  // namespace ovra::canonical
