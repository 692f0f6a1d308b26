// Internal to the query parser: the cursor of one nesting level, the counting of tokens and
// nodes, and the literal readers the grammar dispatches to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "kivro/address/kivro_address.h"
#include "kivro/parse_error.h"
#include "kivro/query/query_expression.h"
#include "kivro/query/query_limits.h"

namespace ovra::kivro::detail {

using ExprResult = std::expected<QueryExpression, KivroParseError>;

// State of one level of parsing; the counters and warnings are shared by every level of a parse.
struct ExpressionCursor {
  std::string_view text;
  std::size_t position = 0;
  QueryParseCounters* counters = nullptr;
  std::vector<AddressWarning>* warnings = nullptr;
  const QueryLimits* limits = nullptr;
  std::uint64_t max_position_index = kDefaultMaxPositionIndex;
  std::uint64_t depth = 0;
  // Where the grammar leaves its one error: kept out of the return values so that the frames of
  // the recursive levels stay small.
  std::optional<KivroParseError>* failure = nullptr;

  bool at_end() const { return position >= text.size(); }
  char peek(std::size_t ahead = 0) const {
    return position + ahead < text.size() ? text[position + ahead] : '\0';
  }
};

// Count one token / one AST node; a count above its limit is the limit error at `index`.
std::optional<KivroParseError> count_token(ExpressionCursor& cursor, std::uint64_t index);
std::optional<KivroParseError> count_node(ExpressionCursor& cursor, std::uint64_t index);

// Counts the literal's token and node (index: the cursor) and builds it.
ExprResult make_literal(ExpressionCursor& cursor, QueryLiteralKind kind, QueryLiteralValue value,
                        std::string source);

// An ASCII letter or '_' then letters, digits and '_'; "Expected identifier" otherwise.
std::expected<std::string_view, KivroParseError> parse_identifier(ExpressionCursor& cursor);

bool eat_char(ExpressionCursor& cursor, char c);

// With the cursor on a backslash: the character the escape stands for (a '|' only when
// `allow_bar`), the cursor moved past the escape.
std::expected<char32_t, KivroParseError> decode_query_escape(ExpressionCursor& cursor,
                                                             bool allow_bar);

// The characters from the cursor up to the first blank, ')', ',', ']' or '}' (or the end).
std::string_view read_literal_payload(ExpressionCursor& cursor);

// The literal readers, each with the cursor on the literal's first character.
ExprResult read_string_literal(ExpressionCursor& cursor);
ExprResult read_null_literal(ExpressionCursor& cursor);
ExprResult read_number_literal(ExpressionCursor& cursor);
ExprResult parse_sigil_literal(ExpressionCursor& cursor);  // '#', '%' or '&'
ExprResult read_separator_literal(ExpressionCursor& cursor);
ExprResult read_symbol_literal(ExpressionCursor& cursor);
ExprResult classify_temporal_literal_text(ExpressionCursor& cursor);

}  // namespace ovra::kivro::detail
