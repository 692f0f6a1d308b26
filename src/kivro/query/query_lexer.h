// The character layer under the query parser: comment blanking and the small scanning rules that
// every reader of query text shares (symbol openers, top-level commas, radix digit groups).
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/white_space.h"
#include "kivro/parse_error.h"

namespace ovra::kivro {

// Replaces every character of every comment by one space (line breaks inside block comments
// stay), so offsets after an ASCII comment keep their place; a non-ASCII comment character
// shortens the text by its UTF-8 length less one.
std::expected<std::string, KivroParseError> strip_query_comments(std::string_view text);

// True when the '|' at byte `position` opens a symbol literal.
bool is_symbol_literal_opener(std::string_view text, std::size_t position);

// The quoted-text rule every scanner of query text follows: '"' and '\'' open a quote that the
// same character closes, a symbol-opening '|' one that '|' closes; inside, a backslash takes the
// next character with it.
struct QuoteState {
  char quote = 0;  // the open quote's character, 0 outside quoted text

  // When the character at `i` is quoted text or opens a quote, steps `i` past it (and past an
  // escaped character) and returns true; otherwise leaves `i` alone and returns false.
  bool consume(std::string_view text, std::size_t& i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == '\\') {
        i = i + 2 < text.size() ? i + 2 : text.size();
        return true;
      }
      if (c == quote) quote = 0;
      ++i;
      return true;
    }
    if (c == '"' || c == '\'' || (c == '|' && is_symbol_literal_opener(text, i))) {
      quote = c;
      ++i;
      return true;
    }
    return false;
  }
};

// The quoted-text rule plus depth counters for '(' , '[' and '{' that never go below 0: what the
// clause, comma and projection scanners need to tell top-level text from nested text.
struct TopLevelScan {
  QuoteState quote;
  std::size_t paren = 0, square = 0, brace = 0;

  // Outside quoted text with every counter at 0.
  bool at_top() const { return quote.quote == 0 && paren == 0 && square == 0 && brace == 0; }

  // Steps past the character at `i`, noting quotes and brackets; returns the next offset.
  std::size_t step(std::string_view text, std::size_t i) {
    if (quote.consume(text, i)) return i;
    switch (text[i]) {
      case '(':
        ++paren;
        break;
      case '[':
        ++square;
        break;
      case '{':
        ++brace;
        break;
      case ')':
        if (paren > 0) --paren;
        break;
      case ']':
        if (square > 0) --square;
        break;
      case '}':
        if (brace > 0) --brace;
        break;
      default:
        break;
    }
    return i + 1;
  }
};

// Cuts `text` at its commas outside brackets and quotes; pieces are untrimmed views into `text`.
std::vector<std::string_view> split_top_level_commas(std::string_view text);

// One digit group of a radix literal: digits, letters, '!', '&', single inner '_'.
bool is_radix_digit_run(std::string_view text);

// Tab, line feed, carriage return or space: the only blanks the query scanners know.
inline bool is_query_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace ovra::kivro
