// The one canonical spelling of a number literal, shared by every stage that writes numbers so
// that equal literals come out byte for byte the same.
#pragma once

#include <string>
#include <string_view>

namespace ovra::core {

// `text` is a number literal as the lexer accepted it; returns its canonical form (underscores
// gone, lower-case exponent, trimmed fraction zeros, normalised exponent digits).
std::string canonical_number_text(std::string_view text);

// True when canonical_number_text(text) is `text` as it is, as for a literal without sign, point,
// exponent or underscores (most are): a reader may then take the text in place. False says
// nothing either way.
inline bool is_canonical_number_text(std::string_view text) {
  return text.find_first_of("+.Ee_") == std::string_view::npos;
}

}  // namespace ovra::core
