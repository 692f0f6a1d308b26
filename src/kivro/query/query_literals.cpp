// Literal readers of KIVRO expressions and the temporal literal rule.
#include <string>

#include "address/address.h"
#include "base/temporal.h"
#include "base/text.h"
#include "base/utf8.h"
#include "kivro/query/expression_cursor.h"
#include "kivro/query/query_errors.h"
#include "kivro/query/query_lexer.h"

namespace ovra::kivro {
namespace detail {
namespace {

// Reads the literals of an expression from a shared ExpressionCursor and turns each into a
// LiteralExpression node with a value and a canonical source text. A reader starts with the cursor
// on the literal's first character, consumes the literal, validates it, checks its size against
// max_literal_bytes and ends in make_literal, which charges one token and one node to the shared
// counters. Errors are returned at once and the cursor is not rewound. Escapes, quoting and the
// temporal rule each have one helper that the readers share.
std::uint64_t saturating_increment(std::uint64_t value) {
  return value == UINT64_MAX ? value : value + 1;
}

bool is_identifier_start(char c) { return base::is_ascii_alpha(c) || c == '_'; }
bool is_identifier_char(char c) { return base::is_ascii_alnum(c) || c == '_'; }

// A size equal to the limit passes. The size is whatever the caller measures: decoded bytes for
// quoted text and symbols, bytes as written for numbers, sigil payloads, separators and temporals.
std::optional<KivroParseError> check_literal_bytes(const ExpressionCursor& cursor, std::size_t size,
                                                   std::uint64_t index) {
  if (size > cursor.limits->max_literal_bytes) {
    return query_limit_error("literal bytes", cursor.limits->max_literal_bytes, index);
  }
  return std::nullopt;
}

// Reads a double-quoted text at the cursor (on the quote) into `out`.
std::optional<KivroParseError> read_quoted_text(ExpressionCursor& cursor, std::string& out) {
  const std::size_t start = cursor.position;
  ++cursor.position;
  while (true) {
    if (cursor.at_end()) return query_error(QueryCode::kUnterminatedQuotedPayload, start);
    const char c = cursor.peek();
    // A raw line break is reported at its own position, whereas a missing closing quote is
    // reported at the opening one.
    if (c == '\n' || c == '\r') {
      return query_error(QueryCode::kRawNewlineInQuotedPayload, cursor.position);
    }
    if (c == '\\') {
      // The helper consumes the whole escape, so an escaped quote never reaches the closing test
      // below. Bars are not escapable in double-quoted text.
      auto decoded = decode_query_escape(cursor, false);
      if (!decoded) return std::move(decoded.error());
      base::append_utf8(out, *decoded);
      continue;
    }
    ++cursor.position;
    if (c == '"') break;
    out.push_back(c);
  }
  return check_literal_bytes(cursor, out.size(), start);
}

bool ends_payload(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ')' || c == ',' || c == ']' ||
         c == '}';
}

// Underscores may only separate digits: `DE_AD` passes, while `_DE`, `DE_` and `D__E` fail. An odd
// number of digits is accepted.
bool valid_hex_payload(std::string_view p) {
  if (p.empty() || !base::is_ascii_hex_digit(p[0]) || p.back() == '_') return false;
  for (std::size_t i = 1; i < p.size(); ++i) {
    if (p[i] == '_') {
      if (p[i - 1] == '_') return false;
    } else if (!base::is_ascii_hex_digit(p[i])) {
      return false;
    }
  }
  return true;
}

// Accepts an optional sign and at most one dot. The whole part may be missing but the fraction may
// not: `-.5` passes, `5.` and `1.2.3` fail.
bool valid_radix_payload(std::string_view p) {
  if (!p.empty() && (p[0] == '+' || p[0] == '-')) p.remove_prefix(1);
  const std::size_t dot = p.find('.');
  if (dot == std::string_view::npos) return is_radix_digit_run(p);
  const std::string_view whole = p.substr(0, dot);
  const std::string_view fraction = p.substr(dot + 1);
  if (fraction.find('.') != std::string_view::npos) return false;
  if (!whole.empty() && !is_radix_digit_run(whole)) return false;
  return is_radix_digit_run(fraction);
}

// Padding is accepted only at the end and at most twice: `QQ==` passes, while `Q===` and a bare
// `==` fail. The length is not checked against the padding.
bool valid_encoding_payload(std::string_view p) {
  std::size_t stripped = 0;
  while (!p.empty() && p.back() == '=') {
    p.remove_suffix(1);
    ++stripped;
  }
  if (stripped > 2 || p.empty()) return false;
  for (char c : p) {
    if (!base::is_ascii_alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

bool is_separator_char(char c) {
  if (base::is_ascii_alnum(c)) return true;
  return std::string_view("!#$%&*+-.:;=?@^_|~<>").find(c) != std::string_view::npos;
}

}  // namespace

// The count is raised before the comparison, so with a limit of 3 the fourth token fails, and the
// raised count stays. Saturation keeps the counter from wrapping to 0 and slipping back under the
// limit.
std::optional<KivroParseError> count_token(ExpressionCursor& cursor, std::uint64_t index) {
  cursor.counters->tokens = saturating_increment(cursor.counters->tokens);
  if (cursor.counters->tokens > cursor.limits->max_tokens) {
    return query_limit_error("tokens", cursor.limits->max_tokens, index);
  }
  return std::nullopt;
}

// Follows the same rule as count_token but on its own counter, because one token does not always
// mean one node.
std::optional<KivroParseError> count_node(ExpressionCursor& cursor, std::uint64_t index) {
  cursor.counters->ast_nodes = saturating_increment(cursor.counters->ast_nodes);
  if (cursor.counters->ast_nodes > cursor.limits->max_ast_nodes) {
    return query_limit_error("AST nodes", cursor.limits->max_ast_nodes, index);
  }
  return std::nullopt;
}

// Called once the literal has been consumed, so a limit error raised here points just past the
// literal. The token is charged first, which decides the error when both limits are exceeded.
ExprResult make_literal(ExpressionCursor& cursor, QueryLiteralKind kind, QueryLiteralValue value,
                        std::string source) {
  if (auto error = count_token(cursor, cursor.position)) return std::unexpected(std::move(*error));
  if (auto error = count_node(cursor, cursor.position)) return std::unexpected(std::move(*error));
  return QueryExpression(LiteralExpression{kind, std::move(value), std::move(source)});
}

// The result is a view into the cursor's text, so it must be copied if it has to outlive that
// text. On failure the cursor has not moved.
std::expected<std::string_view, KivroParseError> parse_identifier(ExpressionCursor& cursor) {
  if (cursor.at_end() || !is_identifier_start(cursor.peek())) {
    return std::unexpected(query_error(QueryCode::kExpectedIdentifier, cursor.position));
  }
  const std::size_t start = cursor.position;
  while (!cursor.at_end() && is_identifier_char(cursor.peek())) ++cursor.position;
  return cursor.text.substr(start, cursor.position - start);
}

bool eat_char(ExpressionCursor& cursor, char c) {
  if (cursor.at_end() || cursor.peek() != c) return false;
  ++cursor.position;
  return true;
}

// Expects the cursor on the backslash and leaves it after the escape. Every failure is reported at
// the backslash, however far the cursor has moved on.
std::expected<char32_t, KivroParseError> decode_query_escape(ExpressionCursor& cursor,
                                                             bool allow_bar) {
  const std::size_t backslash = cursor.position;
  auto failed = [backslash](QueryCode code) {
    return std::unexpected(query_error(code, backslash));
  };
  ++cursor.position;
  if (cursor.at_end()) return failed(QueryCode::kUnterminatedEscape);
  const char c = cursor.peek();
  ++cursor.position;
  switch (c) {
    case '"':
    case '\'':
    case '\\':
    case '`':
      return static_cast<char32_t>(c);
    case 'b':
      return U'\b';
    case 'f':
      return U'\f';
    case 'n':
      return U'\n';
    case 'r':
      return U'\r';
    case 't':
      return U'\t';
    case '|':
      // Only symbol literals allow this escape, since the bar is their delimiter.
      if (!allow_bar) return failed(QueryCode::kInvalidEscape);
      return U'|';
    case 'u':
      break;
    default:
      return failed(QueryCode::kInvalidEscape);
  }
  std::uint32_t value = 0;
  if (cursor.peek() == '{' && !cursor.at_end()) {
    ++cursor.position;
    std::size_t digits = 0;
    // Up to seven digits are taken although six is the maximum, so an overlong run is recognised
    // and refused below. Seven hex digits need 28 bits, so the value cannot overflow.
    while (!cursor.at_end() && base::hex_digit_value(cursor.peek()) >= 0 && digits < 7) {
      value = value * 16 + static_cast<std::uint32_t>(base::hex_digit_value(cursor.peek()));
      ++digits;
      ++cursor.position;
    }
    if (digits == 0 || digits > 6 || cursor.peek() != '}' || cursor.at_end()) {
      return failed(QueryCode::kInvalidUnicodeEscape);
    }
    ++cursor.position;
  } else {
    for (int k = 0; k < 4; ++k) {
      if (cursor.at_end() || base::hex_digit_value(cursor.peek()) < 0) {
        return failed(QueryCode::kInvalidUnicodeEscape);
      }
      value = value * 16 + static_cast<std::uint32_t>(base::hex_digit_value(cursor.peek()));
      ++cursor.position;
    }
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return failed(QueryCode::kInvalidUnicodeScalar);
  }
  return static_cast<char32_t>(value);
}

// Takes everything up to a blank, a comma, a closing bracket or the end, and leaves the terminator
// unread. The result may be empty, and no character is checked, so validation is up to the caller.
std::string_view read_literal_payload(ExpressionCursor& cursor) {
  const std::size_t start = cursor.position;
  while (!cursor.at_end() && !ends_payload(cursor.peek())) ++cursor.position;
  return cursor.text.substr(start, cursor.position - start);
}

ExprResult read_string_literal(ExpressionCursor& cursor) {
  std::string text;
  if (auto error = read_quoted_text(cursor, text)) return std::unexpected(std::move(*error));
  // Built from the decoded text, so different spellings of the same string print alike. It must
  // come before `text` is moved into the value.
  std::string source = quote_query_string(text);
  return make_literal(cursor, QueryLiteralKind::kString,
                      {QueryLiteralValue::Kind::kText, std::move(text), false}, std::move(source));
}

// Reads '!' followed by either a bare identifier or a quoted payload. The payload names the null
// and may not be empty, so `!""` is rejected.
ExprResult read_null_literal(ExpressionCursor& cursor) {
  const std::size_t start = cursor.position;
  ++cursor.position;
  std::string payload;
  if (cursor.peek() == '"' && !cursor.at_end()) {
    if (auto error = read_quoted_text(cursor, payload)) return std::unexpected(std::move(*error));
  } else {
    auto identifier = parse_identifier(cursor);
    if (!identifier) return std::unexpected(std::move(identifier.error()));
    payload = std::string(*identifier);
  }
  if (payload.empty()) return std::unexpected(query_error(QueryCode::kInvalidNullLiteral, start));
  // Needed for the identifier form; a quoted payload has already passed this check in
  // read_quoted_text.
  if (auto error = check_literal_bytes(cursor, payload.size(), start)) {
    return std::unexpected(std::move(*error));
  }
  std::string source = "!";
  // The quotes are dropped when the payload can stand bare, so a payload that was quoted without
  // need prints in the shorter form.
  if (address::is_address_identifier(payload)) {
    source.append(payload);
  } else {
    source.append(quote_query_string(payload));
  }
  return make_literal(cursor, QueryLiteralKind::kNull,
                      {QueryLiteralValue::Kind::kNull, std::move(payload), false},
                      std::move(source));
}

// Accepts an optional minus, a whole part without extra leading zeros and an optional fraction:
// `-0.5` and `10` pass, `007` and `1.` fail. An exponent is not part of the number, so `1e5` stops
// after the 1 and leaves `e5` to the caller.
ExprResult read_number_literal(ExpressionCursor& cursor) {
  const std::size_t start = cursor.position;
  eat_char(cursor, '-');
  if (eat_char(cursor, '0')) {
    if (base::is_ascii_digit(cursor.peek())) {
      return std::unexpected(query_error(QueryCode::kNumberLeadingZero, start));
    }
  } else if (cursor.peek() >= '1' && cursor.peek() <= '9') {
    while (base::is_ascii_digit(cursor.peek())) ++cursor.position;
  } else {
    return std::unexpected(query_error(QueryCode::kNumberExpected, start));
  }
  if (eat_char(cursor, '.')) {
    if (!base::is_ascii_digit(cursor.peek())) {
      return std::unexpected(query_error(QueryCode::kNumberFraction, start));
    }
    while (base::is_ascii_digit(cursor.peek())) ++cursor.position;
  }
  const std::string_view text = cursor.text.substr(start, cursor.position - start);
  if (auto error = check_literal_bytes(cursor, text.size(), start)) {
    return std::unexpected(std::move(*error));
  }
  // The spelling is kept as both value and source, with no numeric conversion, so `1.50` keeps its
  // final zero and no precision is lost.
  return make_literal(cursor, QueryLiteralKind::kNumber,
                      {QueryLiteralValue::Kind::kNumber, std::string(text), false},
                      std::string(text));
}

// The cursor must be on the sigil. Anything other than '#' or '%' is read as an encoding literal,
// so the caller has to have checked the character.
ExprResult parse_sigil_literal(ExpressionCursor& cursor) {
  const std::size_t start = cursor.position;
  const char sigil = cursor.peek();
  ++cursor.position;
  const std::string_view payload = read_literal_payload(cursor);
  // Reported just after the sigil, where the payload was expected; an invalid payload is reported
  // at the sigil itself.
  if (payload.empty()) {
    return std::unexpected(query_error(QueryCode::kExpectedLiteralPayload, start + 1));
  }
  QueryLiteralKind kind;
  bool valid;
  QueryCode code;
  if (sigil == '#') {
    kind = QueryLiteralKind::kHex;
    valid = valid_hex_payload(payload);
    code = QueryCode::kInvalidHexLiteral;
  } else if (sigil == '%') {
    kind = QueryLiteralKind::kRadix;
    valid = valid_radix_payload(payload);
    code = QueryCode::kInvalidRadixLiteral;
  } else {
    kind = QueryLiteralKind::kEncoding;
    valid = valid_encoding_payload(payload);
    code = QueryCode::kInvalidEncodingLiteral;
  }
  if (!valid) return std::unexpected(query_error(code, start));
  // Counts the payload as written, before underscores are removed.
  if (auto error = check_literal_bytes(cursor, payload.size(), start)) {
    return std::unexpected(std::move(*error));
  }
  std::string value;
  value.reserve(payload.size());
  // Hex and radix values lose their underscores, and hex is also lowered: `#DE_AD` becomes `dead`.
  // Radix keeps its letter case, so `%1F_a` becomes `1Fa`. In an encoding payload the underscore
  // is a data character, so nothing there is changed.
  for (char c : payload) {
    if (kind == QueryLiteralKind::kEncoding) {
      value.push_back(c);
    } else if (c != '_') {
      value.push_back(kind == QueryLiteralKind::kHex && c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
  }
  std::string source(1, sigil);
  source.append(value);
  return make_literal(cursor, kind, {QueryLiteralValue::Kind::kText, std::move(value), false},
                      std::move(source));
}

// Quoted stretches inside the payload may hold blanks, commas and brackets that would otherwise
// end it, so `^","` is one literal. The value keeps the payload exactly as written, with its
// quotes and backslashes, and escapes are skipped over but not decoded.
ExprResult read_separator_literal(ExpressionCursor& cursor) {
  const std::size_t start = cursor.position;
  ++cursor.position;
  const std::size_t payload_start = cursor.position;
  // A bad character only clears this flag and scanning goes on. An unterminated quote further
  // along is therefore reported in preference to the invalid character.
  bool valid = true;
  while (!cursor.at_end() && !ends_payload(cursor.peek())) {
    const char c = cursor.peek();
    if (c == '"' || c == '\'') {
      ++cursor.position;
      while (true) {
        if (cursor.at_end()) {
          return std::unexpected(query_error(QueryCode::kUnterminatedSeparator, payload_start));
        }
        const char q = cursor.peek();
        ++cursor.position;
        if (q == '\n' || q == '\r') valid = false;
        if (q == '\\') {
          if (cursor.at_end()) {
            return std::unexpected(query_error(QueryCode::kUnterminatedSeparator, payload_start));
          }
          // A backslash does not make a line break acceptable, and the escaped character is
          // skipped so that it cannot close the quote.
          if (cursor.peek() == '\n' || cursor.peek() == '\r') valid = false;
          ++cursor.position;
        } else if (q == c) {
          break;
        }
      }
      continue;
    }
    if (!is_separator_char(c)) valid = false;
    ++cursor.position;
  }
  const std::string_view payload =
      cursor.text.substr(payload_start, cursor.position - payload_start);
  // An empty quoted stretch still counts as payload, because the quotes themselves are part of it;
  // only a bare '^' is empty.
  if (payload.empty() || !valid) {
    return std::unexpected(query_error(QueryCode::kInvalidSeparatorLiteral, start));
  }
  if (auto error = check_literal_bytes(cursor, payload.size(), start)) {
    return std::unexpected(std::move(*error));
  }
  std::string source = "^";
  source.append(payload);
  return make_literal(cursor, QueryLiteralKind::kSeparator,
                      {QueryLiteralValue::Kind::kText, std::string(payload), false},
                      std::move(source));
}

// Works like read_quoted_text with a bar as the delimiter, but also accepts an escaped bar and
// refuses empty text: `|a\|b|` has the value `a|b`.
ExprResult read_symbol_literal(ExpressionCursor& cursor) {
  const std::size_t start = cursor.position;
  ++cursor.position;
  std::string text;
  while (true) {
    if (cursor.at_end()) return std::unexpected(query_error(QueryCode::kUnterminatedSymbol, start));
    const char c = cursor.peek();
    if (c == '\n' || c == '\r') {
      return std::unexpected(query_error(QueryCode::kSymbolNewline, cursor.position));
    }
    if (c == '\\') {
      auto decoded = decode_query_escape(cursor, true);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      base::append_utf8(text, *decoded);
      continue;
    }
    ++cursor.position;
    if (c == '|') break;
    text.push_back(c);
  }
  if (text.empty()) return std::unexpected(query_error(QueryCode::kEmptySymbol, start));
  if (auto error = check_literal_bytes(cursor, text.size(), start)) {
    return std::unexpected(std::move(*error));
  }
  std::string source = "|";
  // The decoded text is escaped again with the bar as delimiter, so the source does not depend on
  // how the symbol was spelled.
  address::append_escaped_text(source, text, '|');
  source.push_back('|');
  return make_literal(cursor, QueryLiteralKind::kSymbol,
                      {QueryLiteralValue::Kind::kText, std::move(text), false}, std::move(source));
}

ExprResult classify_temporal_literal_text(ExpressionCursor& cursor) {
  const std::size_t start = cursor.position;
  const std::string_view text = read_literal_payload(cursor);
  const bool has_t = text.find('T') != std::string_view::npos;
  const bool has_amp = text.find('&') != std::string_view::npos;
  QueryLiteralKind kind;
  // The order of these tests matters. A datetime also contains ':', so 'T' has to be looked for
  // before the time case: `2024-05-01T10:30` is a datetime, `10:30` a time and `2024-05-01` a
  // date.
  if (has_t && has_amp) {
    kind = QueryLiteralKind::kZonedDateTime;
  } else if (has_t) {
    kind = QueryLiteralKind::kDateTime;
  } else if (text.find(':') != std::string_view::npos) {
    kind = QueryLiteralKind::kTime;
  } else {
    kind = QueryLiteralKind::kDate;
  }
  // The choice above is only a guess from a few characters. This call does the real check, so any
  // other word that reaches this reader fails here.
  if (!is_valid_temporal_literal(text, kind)) {
    return std::unexpected(query_error(QueryCode::kInvalidTemporalLiteral, start));
  }
  if (auto error = check_literal_bytes(cursor, text.size(), start)) {
    return std::unexpected(std::move(*error));
  }
  return make_literal(cursor, kind, {QueryLiteralValue::Kind::kText, std::string(text), false},
                      std::string(text));
}

}  // namespace detail

// A string literal is quoted exactly as an address payload is.
std::string quote_query_string(std::string_view text) { return address::quote_address_text(text); }

// The '&' test separates the two datetime kinds, which share one base check: text with a zone is
// refused as kDateTime, and text without one as kZonedDateTime.
bool is_valid_temporal_literal(std::string_view text, QueryLiteralKind kind) {
  // The grammar is the compiler's; a query literal's kind also says whether a zone is written.
  const bool zoned = text.find('&') != std::string_view::npos;
  switch (kind) {
    case QueryLiteralKind::kDate:
      return base::is_valid_date(text);
    case QueryLiteralKind::kTime:
      return base::is_valid_time_literal(text);
    case QueryLiteralKind::kDateTime:
      return !zoned && base::is_valid_datetime(text);
    case QueryLiteralKind::kZonedDateTime:
      return zoned && base::is_valid_datetime(text);
    default:
      return false;
  }
}

}  // namespace ovra::kivro
