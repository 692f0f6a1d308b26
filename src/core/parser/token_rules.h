// Token-level rules that both parser engines apply alike: key tokens, where recovery may resume,
// container openers, reserved attribute keys, reference indexes and the separator-comma test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/diagnostic.h"
#include "core/lexer/token.h"

namespace ovra::core {

inline Span span_of(const Token& t) { return Span{t.start, t.end}; }

// True, False, Yes, No, On, Off and Identifier: the tokens a bare key, tag or type name is.
inline bool is_bare_key_kind(TokenKind k) {
  return k == TokenKind::kTrue || k == TokenKind::kFalse || k == TokenKind::kYes ||
         k == TokenKind::kNo || k == TokenKind::kOn || k == TokenKind::kOff ||
         k == TokenKind::kIdentifier;
}

// A token that can start a key: a bare key, or a quoted string not in backticks.
inline bool is_key_start(const Token& t) {
  return is_bare_key_kind(t.kind) || (t.kind == TokenKind::kQuotedString && t.quote != '`');
}

// Recovery resumes at a key start whose next token is "=", ":" or "@".
inline bool is_binding_head(const Token& t, const Token& next) {
  return is_key_start(t) && (next.kind == TokenKind::kEquals || next.kind == TokenKind::kColon ||
                             next.kind == TokenKind::kAt);
}

// "{", "[", "(" and "<": the tokens that open a value container.
inline bool is_container_opener(TokenKind k) {
  return k == TokenKind::kLeftBrace || k == TokenKind::kLeftBracket || k == TokenKind::kLeftParen ||
         k == TokenKind::kLeftAngle;
}

// Keys an attribute block may not use: "@", "@items", "__proto__", "prototype", "constructor".
bool is_reserved_attribute_key(std::string_view key);

// A bound on the top-level bindings of a source, read off its bytes for reserving their list
// before the tokens exist: bindings are parted by line feeds or commas, and each takes at least
// three bytes. Room beyond what is used is never touched.
std::size_t source_binding_bound(std::string_view source);

// About the number of top-level bindings of a source, for reserving their list: the lines that
// open at their first byte with something other than blanks, comments and closing brackets.
// Exact for the usual layout (top-level bindings unindented, nested ones indented); a list
// reserved by it may still grow (an indented document, bindings parted by commas), but the room
// of a nested document's inner lines is no longer reserved.
std::size_t source_binding_estimate(std::string_view source);

// A reference index: one optional "+", then ASCII digits only, fitting in 64 bits.
std::optional<std::uint64_t> reference_index_value(std::string_view text);

// A comma glued to a separator literal before it and to the next token after it.
inline bool is_separator_comma(const Token& before, const Token& comma, const Token& after) {
  return before.kind == TokenKind::kSeparator && before.end.offset == comma.start.offset &&
         comma.end.offset == after.start.offset;
}

}  // namespace ovra::core
