// The character layer under the query parser: comment blanking and the small scanning rules that
// every reader of query text shares (symbol openers, top-level commas, radix digit groups).
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kivro/parse_error.h"

namespace ovra::kivro {

// Replaces every byte of every comment by a space (line breaks inside block comments stay), so
// offsets into the result are offsets into the source.
std::expected<std::string, KivroParseError> strip_query_comments(std::string_view text);

// True when the '|' at byte `position` opens a symbol literal.
bool is_symbol_literal_opener(std::string_view text, std::size_t position);

// Cuts `text` at its commas outside brackets and quotes; pieces are untrimmed views into `text`.
std::vector<std::string_view> split_top_level_commas(std::string_view text);

// One digit group of a radix literal: digits, letters, '!', '&', single inner '_'.
bool is_radix_digit_run(std::string_view text);

// Tab, line feed, carriage return or space: the only blanks the query scanners know.
inline bool is_query_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// `text` without leading and trailing Unicode White_Space.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace ovra::kivro
