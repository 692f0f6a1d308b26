// The character level of the canonical parser: the cursor, trivia, the scanners of keys, words
// and datatype annotations, the quoted-text lexer, the number and radix grammars, the reserved
// datatype names, and the diagnostics every canonical finding is built with. Positions count
// bytes: a column is 1 plus the bytes since the last line feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "canonical/canonical_arena.h"
#include "canonical/canonical_model.h"
#include "core/diagnostic.h"

namespace ovra::canonical {

enum class CanonicalDiagnosticId : std::uint16_t {
#define OVRA_CANONICAL_DIAGNOSTIC(id, code, message_template) k##id,
#include "canonical/canonical_codes.def"
#undef OVRA_CANONICAL_DIAGNOSTIC
};

std::string_view canonical_code(CanonicalDiagnosticId id);
std::string_view canonical_template(CanonicalDiagnosticId id);

template <typename T>
using CanonicalResult = std::expected<T, core::Diagnostic>;

// The state of one parse. Every text a record refers to lives in `text` or in `decoded`.
struct CanonicalCursor {
  explicit CanonicalCursor(std::string_view source) : text(source) {}

  std::string_view text;
  std::unordered_set<std::string_view> seen_identities;
  std::size_t position = 0;
  // Texts that differ from their source bytes (decoded escapes, joined keys); a deque keeps
  // every element in place as more are added.
  std::deque<std::string> decoded;
  std::uint64_t depth = 0;  // open containers and attribute blocks
  // Members, items and attribute entries of the containers being read, shared by all levels:
  // each container copies its own from the top into the arena when it closes.
  std::vector<CanonicalBinding> member_stack;
  std::vector<CanonicalValue> item_stack;
  std::vector<CanonicalAttribute> attribute_stack;
  CanonicalArena arena;

  bool at_end() const { return position >= text.size(); }
  char peek() const { return text[position]; }
  std::string_view keep(std::string owned) { return decoded.emplace_back(std::move(owned)); }
};

// The deepest nesting of containers and attribute blocks the canonical form accepts; deeper
// input is the one MAX_VALUE_NESTING_DEPTH_EXCEEDED finding (the compiler's default limit).
std::uint64_t canonical_nesting_limit();

// ---- Diagnostics ------------------------------------------------------------------------------

core::Position canonical_position(std::string_view text, std::size_t offset);
// Code and message only; no span, path or phase.
core::Diagnostic new_canonical_diagnostic(std::string_view code, std::string message);
core::Diagnostic with_diagnostic_path(core::Diagnostic diagnostic, std::string_view path);
// From the table, path "$": at the cursor (the span covers the word there), or between offsets.
core::Diagnostic canonical_diagnostic_at(const CanonicalCursor& cursor, CanonicalDiagnosticId id,
                                         std::initializer_list<core::MessageArg> args = {});
core::Diagnostic canonical_syntax_error_between(std::string_view text, std::size_t start,
                                                std::size_t end, CanonicalDiagnosticId id,
                                                std::initializer_list<core::MessageArg> args = {});
core::Diagnostic canonical_syntax_error_owned(const CanonicalCursor& cursor, std::string message);
// The span canonical_diagnostic_at gives at `offset`.
core::Span canonical_span_at(std::string_view text, std::size_t offset);

// ---- Scanners ---------------------------------------------------------------------------------

enum class StopSet : std::uint8_t { kKey, kHeaderName };

// The bytes that end a header field name after "ovra:", and those that end a key.
bool is_header_name_stop(char c);
bool is_key_stop(char c);

// True for "#", "(", "*", "/", "?", "@", "[" and "{", the second byte of a comment opener.
bool is_comment_opener_byte(char c);
void skip_trivia_from_blank(CanonicalCursor& cursor, bool allow_line_feeds);

// Nothing to skip, or one blank between two tokens, is the common case, so those are seen in
// line.
inline bool may_begin_trivia(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/';
}
inline void canonical_skip_trivia(CanonicalCursor& cursor, bool allow_line_feeds) {
  const std::size_t at = cursor.position;
  if (at < cursor.text.size()) {
    const char c = cursor.text[at];
    if (!may_begin_trivia(c)) return;
    if (c == ' ' && at + 1 < cursor.text.size() && !may_begin_trivia(cursor.text[at + 1])) {
      cursor.position = at + 1;
      return;
    }
  }
  skip_trivia_from_blank(cursor, allow_line_feeds);
}

CanonicalResult<std::string_view> scan_canonical_token(CanonicalCursor& cursor, StopSet stops);
CanonicalResult<std::string_view> scan_canonical_word(CanonicalCursor& cursor);
// Where the value word starting at `start` ends, and whether a quote or a bracket is still open
// there (only possible at the end of the text).
struct CanonicalWordEnd {
  std::size_t end;
  bool open_quote;
  bool open_brackets;
};
CanonicalWordEnd canonical_word_end(std::string_view text, std::size_t start);
CanonicalResult<std::string_view> scan_canonical_datatype(CanonicalCursor& cursor);
// `plain`, when given, tells whether the text came between double quotes as it stands, with no
// escape and no control character: then it is written back between double quotes unchanged.
CanonicalResult<std::string_view> lex_canonical_quoted(CanonicalCursor& cursor,
                                                       bool* plain = nullptr);

// The offset of the first byte at or after `from` that is a control character (below 0x20), a
// backslash or `delimiter`, or text.size(): the end of a run that needs no escaping.
std::size_t find_escape_or_control(std::string_view text, std::size_t from, char delimiter);

// ---- Grammars ---------------------------------------------------------------------------------

std::vector<std::string_view> canonical_clarifier_groups(std::string_view datatype);
bool is_canonical_number(std::string_view text);
bool is_canonical_radix(std::string_view text);
bool is_reserved_datatype_name(std::string_view name);
// True when `text` holds one of `bytes` (a byte loop: short texts, few bytes).
inline bool holds_any_of(std::string_view text, std::string_view bytes) {
  for (char c : text)
    for (char b : bytes)
      if (c == b) return true;
  return false;
}

// The text before the first "[" or "<".
std::string_view datatype_base_name(std::string_view datatype);
// Nothing, or the generic-argument finding's message.
std::optional<std::string> check_generic_arguments(std::string_view text);

// Calls `visit(byte, quoted)` for each byte of a normalized annotation, `quoted` telling a byte
// inside a quoted clarifier item (its quotes included) from one outside; shared by the scanner's
// blank removal and the writer's comma spacing, which both leave quoted items alone.
template <typename Visit>
void for_each_annotation_byte(std::string_view datatype, Visit&& visit) {
  char quote = 0;
  int square = 0;
  for (std::size_t i = 0; i < datatype.size(); ++i) {
    const char c = datatype[i];
    if (quote != 0) {
      visit(c, true);
      if (c == '\\' && i + 1 < datatype.size()) {
        visit(datatype[++i], true);
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '[') ++square;
    if (c == ']' && square > 0) --square;
    if ((c == '"' || c == '\'') && square > 0) {
      quote = c;
      visit(c, true);
      continue;
    }
    visit(c, false);
  }
}

}  // namespace ovra::canonical
