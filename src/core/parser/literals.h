// Literal conversions both parser engines share: string escapes, trimtick normalisation, null
// literals, numbers and temporal texts, and the escaped form of null reasons. They work on token
// texts and spans, so either engine can call them.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostic.h"
#include "core/lexer/token.h"
#include "core/parser/parsed_model.h"

namespace ovra::core {

// The two decoder failures: "Invalid escape sequence" or "Invalid unicode escape".
enum class EscapeError : std::uint8_t { kInvalidEscape, kInvalidUnicodeEscape };
std::string_view escape_error_message(EscapeError error);

// Decodes the characters between the first and the last character of `delimited`.
std::expected<std::string, EscapeError> decode_string_escapes(std::string_view delimited,
                                                              bool allow_bar_escape);

// A quoted-string token's text (quotes included) to its decoded text; UNTERMINATED_STRING for a
// line break inside single or double quotes, INVALID_ESCAPE for a bad escape.
std::expected<std::string, Diagnostic> decode_string_token(std::string_view text, Span span);

std::string normalize_trimtick_text(std::string_view text);

// A double-quoted text with \b \t \n \f \r \" \\ escaped and every other character as is.
std::string quote_and_escape(std::string_view text);

// Non-empty and only space, tab, line feed and carriage return.
bool is_whitespace_only(std::string_view text);

// One of the four null sentinels: none, notSet, tombstone, notApplicable.
bool is_null_sentinel(std::string_view word);

// The value of a quoted-string token (plain string literal).
std::expected<ParsedValue, Diagnostic> string_literal_value(std::string_view text, char quote,
                                                            Span span);
// The value of a backtick string after the trimtick marker.
std::expected<ParsedValue, Diagnostic> trimtick_literal_value(std::string_view text, Span span);
// A number token: a date, date-time or time literal, a number literal, or the finding.
std::expected<ParsedValue, Diagnostic> number_token_value(std::string_view text, Span span);
// A symbolic token (bars included).
std::expected<ParsedValue, Diagnostic> symbolic_literal_value(std::string_view text, Span span);
// "!" and a sentinel word.
ParsedValue null_sentinel_value(std::string_view sentinel);
// "!" and a quoted reason: `reason_text` is the quoted token's text, `span` runs from the "!"
// to the end of the quoted token, `token_span` is the quoted token's own span.
std::expected<ParsedValue, Diagnostic> null_reason_value(std::string_view reason_text,
                                                         Span token_span, Span span);
// An address token: the parsed literal, or SYNTAX_ERROR with the address parser's message.
std::expected<ParsedValue, Diagnostic> address_literal_value(std::string_view text, Span span);

// A literal written as one token (string, number or temporal text, hex, radix, encoding,
// separator, symbolic, address, boolean, toggle, Infinity, NaN), written into `out` (a fresh
// value) where it will stay: true when written, false when the token alone is no literal (`out`
// untouched), or the finding (`out` then holds nothing of use).
std::expected<bool, Diagnostic> write_single_token_literal(const Token& t, ParsedValue& out);

// The kind write_single_token_literal gives a token without a finding, for the plain cases
// only: a double-quoted string free of escapes and control characters, a number or a temporal
// text that classifies, hex, radix, encoding, boolean, toggle, Infinity, NaN. Nothing for every
// other token, whatever it would make.
std::optional<ValueKind> plain_single_token_kind(TokenKind kind, std::string_view text,
                                                 char quote);

// "-" and the token after it: -Infinity or -NaN spanning both, or nullopt when they form none.
std::optional<ParsedValue> signed_special_literal(const Token& minus, const Token& next);

// "!" and the token after it: a sentinel or a quoted reason, or the finding.
std::expected<ParsedValue, Diagnostic> null_literal_value(const Token& bang, const Token& next);

}  // namespace ovra::core
