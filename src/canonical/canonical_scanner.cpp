// Cursor, trivia, scanners, the quoted-text lexer and the literal grammars of the canonical form.
#include "canonical/canonical_scanner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "base/text.h"
#include "base/utf8.h"
#include "base/white_space.h"
#include "core/lexer/token.h"
#include "core/options.h"

namespace ovra::canonical {
namespace {

using base::is_ascii_alnum;
using base::is_ascii_alpha;
using base::is_ascii_digit;
using Id = CanonicalDiagnosticId;

struct Row {
  std::string_view code;
  std::string_view message_template;
};

// row_of uses the value of an id as the index here, so the ids must count from zero in the order
// of the rows in canonical_codes.def.
constexpr Row kRows[] = {
#define OVRA_CANONICAL_DIAGNOSTIC(id, code, message_template) {code, message_template},
#include "canonical/canonical_codes.def"
#undef OVRA_CANONICAL_DIAGNOSTIC
};

const Row& row_of(Id id) { return kRows[static_cast<std::size_t>(id)]; }

core::Diagnostic table_diagnostic(Id id, std::initializer_list<core::MessageArg> args) {
  const Row& row = row_of(id);
  return new_canonical_diagnostic(row.code, core::fill_message(row.message_template, args));
}

// A header name stops at fewer bytes than a key: backslash, ":", "{", "(" and ">" end a key but
// run on in a header name. The function is constexpr because kKeyBytes is filled at compile time.
constexpr bool key_stop(char c) {
  switch (c) {
    case '\\':
    case ':':
    case '@':
    case '=':
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case ',':
    case '{':
    case '}':
    case '(':
    case ')':
    case '>':
    case ']':
      return true;
    default:
      return false;
  }
}

// Bytes that end the span of a diagnostic besides white space.
bool is_span_stop(char c) {
  switch (c) {
    case '(':
    case ')':
    case ',':
    case ':':
    case '<':
    case '=':
    case '>':
    case '@':
    case '[':
    case ']':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

// `at` must lie inside the text. A "/" as the last byte opens nothing.
bool opens_comment(std::string_view text, std::size_t at) {
  return text[at] == '/' && at + 1 < text.size() && is_comment_opener_byte(text[at + 1]);
}

bool is_annotation_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Stops at malformed UTF-8 as well as at the first character that is not white space.
std::size_t skip_unicode_white_space(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const base::Utf8Step step = base::decode_utf8(text, at);
    if (!(step.valid && base::is_unicode_white_space(step.scalar))) break;
    at += step.size;
  }
  return at;
}

// A run of digits with single "_" between two digits, from `at`; its end, or `at` when none.
std::size_t digit_run(std::string_view t, std::size_t at) {
  // "1_000" runs to 5, but "1__0" and "1_" only to 1. Callers compare the result with `at` to
  // learn that no digit was there.
  if (at >= t.size() || !is_ascii_digit(t[at])) return at;
  std::size_t i = at + 1;
  while (i < t.size()) {
    if (is_ascii_digit(t[i])) {
      ++i;
    } else if (t[i] == '_' && i + 1 < t.size() && is_ascii_digit(t[i + 1])) {
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

// Unicode white space trimmed; most pieces begin and end with an ASCII byte that is not blank.
std::string_view trim_piece(std::string_view piece) {
  // A byte from 0x80 up may belong to a wider white-space character, so it sends the piece to the
  // full trim.
  auto plain = [](char c) {
    const unsigned char b = static_cast<unsigned char>(c);
    return b < 0x80 && b != ' ' && !(b >= 0x09 && b <= 0x0D);
  };
  if (!piece.empty() && plain(piece.front()) && plain(piece.back())) return piece;
  return base::trim_unicode_white_space(piece);
}

bool is_radix_digit(char c) { return is_ascii_alnum(c) || c == '!' || c == '&'; }

constexpr bool header_name_stop(char c) {
  switch (c) {
    case '@':
    case '=':
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case ',':
    case '}':
    case ')':
    case ']':
      return true;
    default:
      return false;
  }
}

// Byte classes of a scan, one table lookup a byte: 0 goes on, 1 ends it, 2 ends it only where it
// opens a comment ("/").
using ByteClasses = std::array<std::uint8_t, 256>;

template <typename Stop>
constexpr ByteClasses byte_classes(Stop stop) {
  ByteClasses classes{};
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // A stop wins over the class of "/". Bytes from 0x80 up pass through char here and are looked
    // up through unsigned char, so both sides mean the same index.
    classes[static_cast<std::size_t>(b)] = stop(c) ? 1 : c == '/' ? 2 : 0;
  }
  return classes;
}

constexpr ByteClasses kKeyBytes = byte_classes(key_stop);
constexpr ByteClasses kHeaderNameBytes = byte_classes(header_name_stop);
// The bytes canonical_word_end looks at outside quotes; every other byte goes on.
constexpr ByteClasses kWordBytes = byte_classes([](char c) {
  return std::string_view("\"'()[]\t\n\r ,}").find(c) != std::string_view::npos;
});

// Gives the size of the text when nothing ends the scan. "a/b" is taken whole, while "a/#b" ends
// at 1.
std::size_t token_end(const ByteClasses& classes, std::string_view t, std::size_t i) {
  while (i < t.size()) {
    const std::uint8_t k = classes[static_cast<unsigned char>(t[i])];
    if (k == 1 || (k == 2 && opens_comment(t, i))) break;
    ++i;
  }
  return i;
}

}  // namespace

bool is_header_name_stop(char c) { return header_name_stop(c); }
bool is_key_stop(char c) { return key_stop(c); }

std::string_view canonical_code(Id id) { return row_of(id).code; }
std::string_view canonical_template(Id id) { return row_of(id).message_template; }

std::uint64_t canonical_nesting_limit() {
  // Filled on the first call; later calls return the same number.
  static const std::uint64_t limit = core::default_compile_options().max_value_nesting_depth;
  return limit;
}

// ---- Diagnostics ------------------------------------------------------------------------------

core::Position canonical_position(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::uint64_t line =
      1 + static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t last = before.rfind('\n');
  const std::size_t line_start = last == std::string_view::npos ? 0 : last + 1;
  return core::Position{line, offset - line_start + 1, offset};
}

core::Diagnostic new_canonical_diagnostic(std::string_view code, std::string message) {
  return core::diagnostic_with_message(code, std::move(message));
}

core::Diagnostic with_diagnostic_path(core::Diagnostic diagnostic, std::string_view path) {
  return core::diagnostic_at_path(std::move(diagnostic), path);
}

core::Span canonical_span_at(std::string_view text, std::size_t offset) {
  // The span runs to the first stop byte or white space: in "key: 1" offset 0 covers the three
  // bytes of "key". An offset on a stop byte or at the end gives an empty span.
  offset = std::min(offset, text.size());
  std::size_t end = offset;
  while (end < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[end]);
    if (c < 0x80) {
      if (is_span_stop(static_cast<char>(c)) || base::is_unicode_white_space(c)) break;
      ++end;
      continue;
    }
    const base::Utf8Step step = base::decode_utf8(text, end);
    if (step.valid && base::is_unicode_white_space(step.scalar)) break;
    end += step.size;
  }
  const core::Position start = canonical_position(text, offset);
  // The end lies on the start's line: a line feed is white space.
  return core::Span{start, core::Position{start.line, start.column + (end - offset), end}};
}

// The place comes from cursor.position, so a caller that wants the finding elsewhere moves the
// cursor before the call.
core::Diagnostic canonical_diagnostic_at(const CanonicalCursor& cursor, Id id,
                                         std::initializer_list<core::MessageArg> args) {
  core::Diagnostic d = with_diagnostic_path(table_diagnostic(id, args), "$");
  d.span = canonical_span_at(cursor.text, cursor.position);
  return d;
}

core::Diagnostic canonical_syntax_error_between(std::string_view text, std::size_t start,
                                                std::size_t end, Id id,
                                                std::initializer_list<core::MessageArg> args) {
  core::Diagnostic d = with_diagnostic_path(table_diagnostic(id, args), "$");
  // Both ends are looked up separately, since the range may cross line breaks.
  d.span = core::Span{canonical_position(text, start), canonical_position(text, end)};
  return d;
}

// For messages that check_generic_arguments has already filled in; they share the code of
// kExpectedToken but not its template.
core::Diagnostic canonical_syntax_error_owned(const CanonicalCursor& cursor, std::string message) {
  core::Diagnostic d = with_diagnostic_path(
      new_canonical_diagnostic(canonical_code(Id::kExpectedToken), std::move(message)), "$");
  d.span = canonical_span_at(cursor.text, cursor.position);
  return d;
}

// ---- Trivia and scanners ----------------------------------------------------------------------

bool is_comment_opener_byte(char c) {
  switch (c) {
    case '#':
    case '(':
    case '*':
    case '/':
    case '?':
    case '@':
    case '[':
    case '{':
      return true;
    default:
      return false;
  }
}

// Skips blanks and comments in turn until neither follows. When line feeds are not allowed it
// stops at a bare one, yet a block comment is still skipped whole, with the line breaks inside it.
// Nothing here fails: an unclosed comment runs to the end of the text.
void skip_trivia_from_blank(CanonicalCursor& cursor, bool allow_line_feeds) {
  const std::string_view t = cursor.text;
  std::size_t i = cursor.position;
  while (true) {
    while (i < t.size() &&
           (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || (allow_line_feeds && t[i] == '\n')))
      ++i;
    if (i + 1 >= t.size() || t[i] != '/') break;
    const char opener = t[i + 1];
    if (opener == '/') {
      const std::size_t lf = t.find('\n', i + 2);
      if (lf == std::string_view::npos) {
        i = t.size();
      } else {
        // When line feeds are not allowed the cursor is left on this one, so the caller still sees
        // where the line ends.
        i = allow_line_feeds ? lf + 1 : lf;
        if (!allow_line_feeds) break;
      }
      continue;
    }
    if (!is_comment_opener_byte(opener)) break;
    const char closer[2] = {core::block_comment_closer(opener), '/'};
    // The search starts after both opener bytes, so neither can serve as part of the closer. The
    // first closer ends the comment; openers inside it do not nest.
    const std::size_t end = t.find(std::string_view(closer, 2), i + 2);
    i = end == std::string_view::npos ? t.size() : end + 2;
  }
  cursor.position = i;
}

CanonicalResult<std::string_view> scan_canonical_token(CanonicalCursor& cursor, StopSet stops) {
  const std::string_view t = cursor.text;
  const std::size_t start = cursor.position;
  const std::size_t i =
      token_end(stops == StopSet::kKey ? kKeyBytes : kHeaderNameBytes, t, start);
  if (i == start) return std::unexpected(canonical_diagnostic_at(cursor, Id::kExpectedToken));
  // The cursor passes the whole untrimmed run before the piece is checked, so it stays put only
  // when the very first byte ends the scan.
  cursor.position = i;
  const std::string_view piece = trim_piece(t.substr(start, i - start));
  // Reached when the run holds only white space that is no stop byte, such as a no-break space.
  if (piece.empty()) return std::unexpected(canonical_diagnostic_at(cursor, Id::kExpectedToken));
  if (auto message = check_generic_arguments(piece))
    return std::unexpected(canonical_syntax_error_owned(cursor, std::move(*message)));
  return piece;
}

// Finds the end of a bare word and leaves the judgement to scan_canonical_word through the two
// flags. Quotes hide everything up to their match, and commas, blanks and "}" end the word only
// outside brackets: "[1, 2], x" ends at 6.
CanonicalWordEnd canonical_word_end(std::string_view t, std::size_t start) {
  // A word that starts with "$" or "?" counts parentheses and ends at a top-level "/": "$a/b" ends
  // at 2, while "a/b" runs on. In other words "(" is an ordinary byte, so `parens` stays 0.
  const bool address = start < t.size() && (t[start] == '$' || t[start] == '?');
  char quote = 0;
  std::size_t parens = 0;
  std::size_t brackets = 0;
  std::size_t i = start;
  while (i < t.size()) {
    const char c = t[i];
    if (quote == 0 && kWordBytes[static_cast<unsigned char>(c)] == 0) {
      ++i;
      continue;
    }
    if (quote != 0) {
      if (c == '\\') {
        // Steps over the escaped byte, so an escaped quote does not close; the clamp covers a
        // backslash at the very end of the text.
        i = std::min(i + 2, t.size());
        continue;
      }
      if (c == quote) quote = 0;
      ++i;
      continue;
    }
    bool ends = false;
    switch (c) {
      case '"':
      case '\'':
        quote = c;
        break;
      case '(':
        if (address) ++parens;
        break;
      case ')':
        if (address && parens > 0) {
          --parens;
        } else {
          ends = parens == 0 && brackets == 0;
        }
        break;
      case '[':
        ++brackets;
        break;
      case ']':
        if (brackets > 0) {
          --brackets;
        } else {
          // Ends the word even while a parenthesis is open, so "$a(b]" comes back with
          // open_brackets set.
          ends = true;
        }
        break;
      case '\t':
      case '\n':
      case '\r':
      case ' ':
      case ',':
      case '}':
        ends = parens == 0 && brackets == 0;
        break;
      case '/':
        if (parens == 0 && brackets == 0) ends = address || opens_comment(t, i);
        break;
      default:
        break;
    }
    if (ends) break;
    ++i;
  }
  return {i, quote != 0, parens > 0 || brackets > 0};
}

CanonicalResult<std::string_view> scan_canonical_word(CanonicalCursor& cursor) {
  const std::string_view t = cursor.text;
  const std::size_t start = cursor.position;
  const CanonicalWordEnd scanned = canonical_word_end(t, start);
  const std::size_t i = scanned.end;
  if (i == start) return std::unexpected(canonical_diagnostic_at(cursor, Id::kExpectedToken));
  // Moved before the checks, so findings taken from the cursor stand at the end of the word.
  cursor.position = i;
  // A word cut off by the end of the text inside a quote or brackets would take in whatever
  // the writer puts after it, so it cannot be written back as itself.
  if (scanned.open_quote || scanned.open_brackets) {
    return std::unexpected(canonical_diagnostic_at(
        cursor, scanned.open_quote ? Id::kUnterminatedString : Id::kExpectedToken));
  }
  const std::string_view word = trim_piece(t.substr(start, i - start));
  if (word.empty()) return std::unexpected(canonical_diagnostic_at(cursor, Id::kExpectedToken));
  // Most words hold neither byte the two checks below look for.
  if (!holds_any_of(word, "\r<")) return word;
  // A word runs across a line break only inside quotes or brackets; a carriage return before
  // that line break would be taken away when the written text is read again.
  if (word.find("\r\n") != std::string_view::npos) {
    return std::unexpected(
        canonical_syntax_error_between(t, start, i, Id::kUnexpectedToken, {word}));
  }
  if (auto message = check_generic_arguments(word))
    return std::unexpected(canonical_syntax_error_owned(cursor, std::move(*message)));
  return word;
}

// Finds the end of the annotation by counting "[" and "<", drops the blanks that carry no meaning,
// then checks the clarifier list and the generic arguments. Space and tab do not end it at the top
// level: in "int = 5" the raw text is "int " and the result "int". Findings of the later steps
// stand at the end of the annotation, where the cursor already is.
CanonicalResult<std::string_view> scan_canonical_datatype(CanonicalCursor& cursor) {
  canonical_skip_trivia(cursor, true);
  if (cursor.at_end()) return std::unexpected(canonical_diagnostic_at(cursor, Id::kExpectedToken));
  const std::string_view t = cursor.text;
  const std::size_t start = cursor.position;
  std::size_t square = 0;
  std::size_t angle = 0;
  std::size_t i = start;
  bool blanks = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '[') {
      ++square;
    } else if (c == ']') {
      if (square == 0) {
        // "]" cannot close an open "<", so the annotation is refused; with nothing open, the "]"
        // belongs to the text around the annotation and just ends it.
        if (angle > 0) {
          cursor.position = i;
          return std::unexpected(canonical_diagnostic_at(cursor, Id::kUnterminatedDatatype));
        }
        break;
      }
      --square;
    } else if (c == '<') {
      ++angle;
    } else if (c == '>') {
      // With no "<" open, this ">" belongs to what encloses the annotation.
      if (angle == 0) break;
      --angle;
    } else if (square == 0 && angle == 0) {
      // A line break at the top level ends the annotation, so the next line's key is never
      // read into it.
      if (c == '(' || c == ')' || c == ',' || c == '=' || c == '@' || c == '{' || c == '}' ||
          c == '\n' || c == '\r' || opens_comment(t, i))
        break;
    }
    blanks = blanks || is_annotation_blank(c);
  }
  cursor.position = i;
  // Every break above leaves `angle` at 0, so an open "<" can remain only when the text ran out.
  if (square > 0 || (i == t.size() && angle > 0))
    return std::unexpected(canonical_diagnostic_at(cursor, Id::kUnterminatedDatatype));

  std::string_view raw = t.substr(start, i - start);
  std::string_view normalized = raw;
  if (blanks) {
    std::string kept;
    kept.reserve(raw.size());
    // Blanks inside quoted clarifier items are part of their value. One blank stays where
    // removing it would join "/" and the next byte into a comment opener.
    bool dropped = false;
    for_each_annotation_byte(raw, [&](char c, bool quoted) {
      if (!quoted && is_annotation_blank(c)) {
        dropped = true;
        return;
      }
      // "a/ b" becomes "a/b", but "a/ #b" keeps its blank, as "a/#b" would be cut at the comment
      // when read again.
      if (dropped && !quoted && !kept.empty() && kept.back() == '/' && is_comment_opener_byte(c))
        kept.push_back(' ');
      dropped = false;
      kept.push_back(c);
    });
    // `kept` dies with this block, so a changed text is handed to the cursor to keep; an unchanged
    // one stays a view of the source.
    normalized = kept == raw ? raw : cursor.keep(std::move(kept));
  }
  normalized = trim_piece(normalized);
  if (normalized.empty())
    return std::unexpected(canonical_diagnostic_at(cursor, Id::kExpectedToken));

  // Only lists outside "<" and ">" count here, so "list<a[x]>" has no group to check.
  if (normalized.find('[') != std::string_view::npos) {
    const std::vector<std::string_view> groups = canonical_clarifier_groups(normalized);
    if (groups.size() >= 2)
      return std::unexpected(canonical_diagnostic_at(cursor, Id::kClarifierSingleList));
    if (groups.size() == 1) {
      const std::string_view content = base::trim_unicode_white_space(groups[0]);
      if (content.empty())
        return std::unexpected(canonical_diagnostic_at(cursor, Id::kClarifierEmpty));
      std::size_t k = 0;
      // Each round takes one value, then a comma or the end. For "10,20", k is 2 after the first
      // number, 3 after the comma and 5 after the second number, where the loop ends.
      while (true) {
        k = skip_unicode_white_space(content, k);
        // A trailing comma also leads here, so it is refused.
        if (k >= content.size())
          return std::unexpected(canonical_diagnostic_at(cursor, Id::kExpectedClarifierValue));
        const char first = content[k];
        if (first == '"' || first == '\'') {
          std::size_t j = k + 1;
          while (j < content.size() && content[j] != first) j += content[j] == '\\' ? 2 : 1;
          if (j >= content.size())
            return std::unexpected(
                canonical_diagnostic_at(cursor, Id::kUnterminatedClarifierString));
          k = j + 1;
        } else {
          std::size_t j = content.find(',', k);
          if (j == std::string_view::npos) j = content.size();
          // An unquoted value runs to the next comma and has to be a number, so a bare word is
          // refused.
          if (!is_canonical_number(base::trim_unicode_white_space(content.substr(k, j - k))))
            return std::unexpected(canonical_diagnostic_at(cursor, Id::kExpectedClarifierValue));
          k = j;
        }
        k = skip_unicode_white_space(content, k);
        if (k >= content.size()) break;
        // Only a quoted value can be followed by something else, as in "a""b"; a number has
        // already run up to its comma.
        if (content[k] != ',')
          return std::unexpected(canonical_diagnostic_at(cursor, Id::kExpectedClarifierComma));
        ++k;
      }
    }
  }
  if (auto message = check_generic_arguments(normalized))
    return std::unexpected(canonical_syntax_error_owned(cursor, std::move(*message)));
  return normalized;
}

namespace {

// Reads the escape whose backslash stands just before `i` (t[i] is the byte after it) and
// appends what it gives; returns the offset after it, or the offset of the finding and its id.
struct EscapeOutcome {
  std::size_t next;
  std::optional<Id> error;
};

// `i` must lie inside the text, which the caller checks. On an error nothing has been appended,
// and `next` is where the caller puts the cursor.
EscapeOutcome read_escape(std::string_view t, std::size_t i, char delimiter, std::string& out) {
  const char e = t[i];
  switch (e) {
    case '"':
    case '\'':
    case '\\':
    case '`':
      out.push_back(e);
      return {i + 1, std::nullopt};
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't': {
      static constexpr std::string_view kLetters = "bfnrt";
      static constexpr std::string_view kBytes = "\b\f\n\r\t";
      // The two strings pair up by index: "n" is at 2 in kLetters, and kBytes holds the line feed
      // at 2.
      out.push_back(kBytes[kLetters.find(e)]);
      return {i + 1, std::nullopt};
    }
    case '|':
      // An escaped bar is accepted only in symbolic text, while the quote marks above may be
      // escaped under any delimiter.
      if (delimiter != '|') return {i, Id::kInvalidEscape};
      out.push_back('|');
      return {i + 1, std::nullopt};
    case 'u':
      break;
    default:
      return {i, Id::kInvalidEscape};
  }
  std::size_t j = i + 1;
  if (j < t.size() && t[j] == '{') {
    ++j;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    while (j < t.size() && base::is_ascii_hex_digit(t[j])) {
      // At most six digits keep `value` below 2^24, so it cannot overflow before the range test.
      if (++digits > 6) return {j, Id::kInvalidUnicodeEscape};
      value = value * 16 + static_cast<std::uint32_t>(base::hex_digit_value(t[j]));
      ++j;
    }
    if (digits == 0 || j >= t.size() || t[j] != '}') return {j, Id::kInvalidUnicodeEscape};
    if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
      return {j, Id::kInvalidUnicodeEscape};
    base::append_utf8(out, value);
    return {j + 1, std::nullopt};
  }
  const long unit = base::read_hex4(t, j);
  // Steps over the hex digits that are there, so the finding stands on the byte that broke the
  // escape.
  if (unit < 0) {
    while (j < t.size() && base::is_ascii_hex_digit(t[j])) ++j;
    return {j, Id::kInvalidUnicodeEscape};
  }
  j += 4;
  // A low surrogate is accepted only as the second half of a pair, and the branch below reads that
  // half itself.
  if (unit >= 0xDC00 && unit <= 0xDFFF) return {j, Id::kInvalidUnicodeEscape};
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    if (j + 1 >= t.size() || t[j] != '\\' || t[j + 1] != 'u') return {j, Id::kInvalidUnicodeEscape};
    const long low = base::read_hex4(t, j + 2);
    if (low < 0xDC00 || low > 0xDFFF) return {j + 2, Id::kInvalidUnicodeEscape};
    base::append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                               (static_cast<char32_t>(low) - 0xDC00));
    return {j + 6, std::nullopt};
  }
  base::append_utf8(out, static_cast<char32_t>(unit));
  return {j, std::nullopt};
}

}  // namespace

// Returns the text between the delimiters, as a decoded copy kept by the cursor once an escape
// occurs. On success the cursor stands after the closing delimiter. `plain` may be null and is
// written only on success.
CanonicalResult<std::string_view> lex_canonical_quoted(CanonicalCursor& cursor, bool* plain) {
  const std::string_view t = cursor.text;
  if (cursor.at_end())
    return std::unexpected(canonical_diagnostic_at(cursor, Id::kExpectedQuotedString));
  const char delimiter = cursor.peek();
  if (delimiter != '"' && delimiter != '\'' && delimiter != '`' && delimiter != '|')
    return std::unexpected(canonical_diagnostic_at(cursor, Id::kExpectedQuotedString));
  const bool symbolic = delimiter == '|';
  const bool line_breaks_allowed = delimiter == '`';
  const std::size_t body = cursor.position + 1;
  // Most texts hold no escape: they are a view of the source. Tabs and other control bytes
  // stop the fast scan but not the text.
  bool controls = false;
  // Gives the next offset the main loop has to act on: a delimiter, a backslash, a refused line
  // break or the end.
  auto plain_end = [&](std::size_t from) {
    std::size_t at = find_escape_or_control(t, from, delimiter);
    while (at < t.size() && static_cast<unsigned char>(t[at]) < 0x20 &&
           (line_breaks_allowed || (t[at] != '\n' && t[at] != '\r'))) {
      controls = true;
      at = find_escape_or_control(t, at + 1, delimiter);
    }
    return at;
  };
  std::size_t i = plain_end(body);
  std::string_view result;
  std::string decoded;
  bool copied = false;
  while (true) {
    if (i >= t.size()) {
      cursor.position = t.size();
      return std::unexpected(canonical_diagnostic_at(
          cursor, symbolic ? Id::kUnterminatedSymbolic : Id::kUnterminatedString));
    }
    const char c = t[i];
    if (c == delimiter) {
      cursor.position = i + 1;
      break;
    }
    if ((c == '\n' || c == '\r') && !line_breaks_allowed) {
      cursor.position = i;
      if (symbolic)
        return std::unexpected(canonical_diagnostic_at(cursor, Id::kUnterminatedSymbolic));
      return std::unexpected(canonical_diagnostic_at(cursor, Id::kLineBreakInString,
                                                     {std::string_view(&t[body - 1], 1)}));
    }
    // First reached at the first backslash, because plain_end passes everything else that is
    // allowed; `decoded` therefore starts with all the text before that escape.
    if (!copied) {
      decoded.assign(t.substr(body, i - body));
      copied = true;
    }
    if (c != '\\') {
      // The byte at `i` is none of the stops, so `end` lies past it and the loop moves on.
      const std::size_t end = plain_end(i);
      decoded.append(t.substr(i, end - i));
      i = end;
      continue;
    }
    if (i + 1 >= t.size()) {
      cursor.position = t.size();
      return std::unexpected(canonical_diagnostic_at(
          cursor, symbolic ? Id::kUnterminatedSymbolic : Id::kUnterminatedString));
    }
    const EscapeOutcome outcome = read_escape(t, i + 1, delimiter, decoded);
    if (outcome.error) {
      cursor.position = std::min(outcome.next, t.size());
      return std::unexpected(canonical_diagnostic_at(cursor, *outcome.error));
    }
    i = outcome.next;
  }
  if (copied) {
    result = cursor.keep(std::move(decoded));
  } else {
    result = t.substr(body, i - body);
  }
  // "||" is refused here, after the cursor has passed the closing bar.
  if (symbolic && result.empty())
    return std::unexpected(canonical_diagnostic_at(cursor, Id::kEmptySymbolic));
  // True only when the source bytes between double quotes are already the value and hold no
  // control byte.
  if (plain != nullptr) *plain = delimiter == '"' && !copied && !controls;
  return result;
}

std::size_t find_escape_or_control(std::string_view text, std::size_t from, char delimiter) {
  const char* const data = text.data();
  std::size_t i = from;
  // On a little-endian machine the first byte in memory is the lowest of the word, so the lowest
  // set bit marks the earliest hit. Elsewhere the byte loop below does all the work.
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: a byte below 0x20, or equal to either stop byte, sets its top bit
    // (only bytes above the first such byte can be set falsely, by a borrow).
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kTops = 0x8080808080808080u;
    const std::uint64_t backslashes = kOnes * static_cast<unsigned char>('\\');
    const std::uint64_t delimiters = kOnes * static_cast<unsigned char>(delimiter);
    auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kTops; };
    for (; i + 8 <= text.size(); i += 8) {
      std::uint64_t v;
      std::memcpy(&v, data + i, 8);
      // Masking with ~v leaves out bytes from 0x80 up, so the bytes of multi-byte UTF-8 characters
      // pass. The XOR turns a matching byte into zero, which zero_bytes then marks.
      const std::uint64_t hits = ((v - kOnes * 0x20) & ~v & kTops) | zero_bytes(v ^ backslashes) |
                                 zero_bytes(v ^ delimiters);
      // A hit in the third byte has its lowest set bit at 23, and 23 / 8 gives 2. False marks lie
      // above a true one, so they cannot change the result.
      if (hits != 0) return i + static_cast<std::size_t>(std::countr_zero(hits) / 8);
    }
  }
  for (; i < text.size(); ++i) {
    const char c = data[i];
    if (static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == delimiter) return i;
  }
  return i;
}

// ---- Grammars ---------------------------------------------------------------------------------

std::vector<std::string_view> canonical_clarifier_groups(std::string_view datatype) {
  // Collects the text inside each "[...]" that lies outside "<" and ">", without the brackets:
  // "list<a[1]>[2]" gives just "2". An unclosed "[" gives no group.
  std::vector<std::string_view> groups;
  std::size_t angle = 0;
  std::size_t open = std::string_view::npos;
  for (std::size_t i = 0; i < datatype.size(); ++i) {
    const char c = datatype[i];
    if (c == '<') {
      ++angle;
    } else if (c == '>') {
      // A surplus ">" is ignored, since taking one from 0 would wrap the unsigned count.
      if (angle > 0) --angle;
    } else if (angle == 0) {
      if (c == '[') {
        open = i + 1;
      } else if (c == ']' && open != std::string_view::npos) {
        groups.push_back(datatype.substr(open, i - open));
        open = std::string_view::npos;
      }
    }
  }
  return groups;
}

// Accepts "1_000.5", ".5", "007" and "1e-3"; refuses "", "+", "1." and "1e", because a dot or an
// exponent needs a digit after it.
bool is_canonical_number(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  if (i < t.size() && is_ascii_digit(t[i])) {
    i = digit_run(t, i);
    if (i < t.size() && t[i] == '.') {
      const std::size_t after = digit_run(t, i + 1);
      if (after == i + 1) return false;
      i = after;
    }
  } else if (i < t.size() && t[i] == '.') {
    const std::size_t after = digit_run(t, i + 1);
    if (after == i + 1) return false;
    i = after;
  } else {
    return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const std::size_t after = digit_run(t, i);
    if (after == i) return false;
    i = after;
  }
  // Leftover bytes refuse the text: in "1__0" the digit run ends at 1 of 4.
  return i == t.size();
}

bool is_canonical_radix(std::string_view t) {
  if (t.empty() || t[0] != '%') return false;
  std::size_t i = 1;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  bool dot_seen = false;
  bool last_digit = false;
  bool any_digit = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    // "_" and "." count only with a digit right after them, so "%1_.5" and "%1." fail at the
    // separator, while "%.5" passes.
    const bool next_digit = i + 1 < t.size() && is_radix_digit(t[i + 1]);
    if (is_radix_digit(c)) {
      last_digit = any_digit = true;
    } else if (c == '_' && last_digit && next_digit) {
      last_digit = false;
    } else if (c == '.' && !dot_seen && next_digit) {
      dot_seen = true;
      last_digit = false;
    } else {
      return false;
    }
  }
  // Refuses "%" and "%+", which reach this point without a digit.
  return any_digit && last_digit;
}

bool is_reserved_datatype_name(std::string_view name) {
  // The binary search needs these in byte order, so "radix12" stands before "radix2". The array
  // size must change with the list: unfilled places would be empty names at the end and break the
  // order.
  static constexpr std::array<std::string_view, 58> kReserved = {
      "array",   "base64",     "bin",
      "binary",  "blob",       "bool",
      "boolean", "date",       "datetime",
      "decimal", "dt",         "e64",
      "enc64",   "encoding64", "f",
      "float",   "h",          "hex",
      "i",       "int",        "integer",
      "kadot",   "list",       "lookup",
      "n",       "node",       "null",
      "number",  "object",     "pointer",
      "ptr",     "radix",      "radix12",
      "radix2",  "radix6",     "radix8",
      "rfc3339", "sep",        "separated",
      "str",     "string",     "symbol",
      "text",    "time",       "timestamp",
      "trimmed", "trimtick",   "triple",
      "tuple",   "utc",        "wtc",
      "xml",     "yaml",       "ymd",
      "zone",    "zoned",      "zoned-datetime",
      "zutc",
  };
  return std::binary_search(kReserved.begin(), kReserved.end(), name);
}

std::string_view datatype_base_name(std::string_view datatype) {
  // Stops at the first "[" or "<": "list<int>" gives "list", and a name with neither comes back
  // whole.
  std::size_t end = 0;
  while (end < datatype.size() && datatype[end] != '[' && datatype[end] != '<') ++end;
  return datatype.substr(0, end);
}

std::optional<std::string> check_generic_arguments(std::string_view text) {
  // Nothing means the text passes. Names that are not reserved may take arguments freely, so
  // "mine<a>" passes and "int<a>" gives the message for "int".
  if (!holds_any_of(text, "<")) return std::nullopt;
  const std::string_view base = datatype_base_name(text);
  if (!is_reserved_datatype_name(base)) return std::nullopt;
  // These six are the reserved names that may take generic arguments.
  if (base == "list" || base == "node" || base == "null" || base == "tuple" || base == "triple" ||
      base == "object")
    return std::nullopt;
  return core::fill_message(canonical_template(Id::kGenericArguments), {base});
}

}  // namespace ovra::canonical
