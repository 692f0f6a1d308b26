// Comment blanking and the shared scanning rules of query text.
#include "kivro/query/query_lexer.h"

#include "base/text.h"
#include "base/utf8.h"
#include "kivro/query/query_errors.h"

namespace ovra::kivro {
namespace {

// Characters that end the word before a '/', for the zone-name exception of comment openers.
bool ends_zone_word(char c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '!':
    case '(':
    case ')':
    case ',':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

// Characters that end the zone name copied after such a '/'.
bool ends_zone_name(char c) {
  // A narrower set than ends_zone_word: characters such as '=' or '(' end a word but do not stop
  // the copying of a zone name.
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ')' || c == ',' || c == ']' ||
         c == '}';
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The start of the scalar whose last byte is at `end - 1`.
std::size_t scalar_start_before(std::string_view text, std::size_t end) {
  // Steps back over at most three continuation bytes, enough for the longest UTF-8 sequence of
  // four. `end` must be greater than 0. On malformed text the result may not be a real start, so
  // the caller checks by decoding from it.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 &&
         base::is_utf8_continuation(static_cast<unsigned char>(text[start]))) {
    --start;
  }
  return start;
}

}  // namespace

// A bar opens a symbol only at the start of the text or after a blank, an opening bracket, a comma
// or a comparison character. In `(|a|` the bar at 1 follows '(' and opens, while the one at 3
// follows 'a' and does not.
bool is_symbol_literal_opener(std::string_view text, std::size_t position) {
  if (position >= text.size() || text[position] != '|') return false;
  if (position == 0) return true;
  switch (text[position - 1]) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '(':
    case '[':
    case '{':
    case ',':
    case '=':
    case '<':
    case '>':
    case '!':
      return true;
    default:
      return false;
  }
}

std::expected<std::string, KivroParseError> strip_query_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char quote = 0;
  // The word that ends at a comment opener, tracked as we go so that no opener walks back.
  std::size_t word_start = 0;
  bool word_has_t = false;
  bool word_has_amp = false;
  // Must be called for every source byte consumed, including those blanked in the output. It reads
  // the source, and word_start is an offset into it, so a skipped call would leave the word stale.
  auto note = [&](std::size_t i) {
    const char c = text[i];
    if (ends_zone_word(c)) {
      word_start = i + 1;
      word_has_t = word_has_amp = false;
    } else if (c == 'T') {
      word_has_t = true;
    } else if (c == '&') {
      word_has_amp = true;
    }
  };
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    // Comment openers inside quoted text are ordinary characters. A quote still open at the end is
    // not an error here; the text is simply copied through.
    if (quote != 0) {
      out.push_back(c);
      note(i);
      ++i;
      if (c == '\\') {
        // The escaped character is copied along with its backslash so that an escaped quote cannot
        // close the text.
        if (i < n) {
          out.push_back(text[i]);
          note(i);
          ++i;
        }
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '/' && i + 1 < n && (text[i + 1] == '/' || text[i + 1] == '*')) {
      const std::string_view word = text.substr(word_start, i - word_start);
      const bool zone_name = word.size() > 5 && base::is_ascii_digit(word[0]) &&
                             base::is_ascii_digit(word[1]) && base::is_ascii_digit(word[2]) &&
                             base::is_ascii_digit(word[3]) && word[4] == '-' && word_has_t &&
                             word_has_amp;
      if (zone_name) {
        // Advances at least once, because '/' does not end a zone name, so the outer loop cannot
        // stall on the same opener.
        while (i < n && !ends_zone_name(text[i])) {
          out.push_back(text[i]);
          note(i);
          ++i;
        }
        continue;
      }
      if (text[i + 1] == '/') {
        // The line break itself is left for the main loop, which copies it.
        while (i < n && text[i] != '\n' && text[i] != '\r') {
          out.push_back(' ');
          note(i);
          ++i;
        }
        continue;
      }
      const std::size_t opener = i;
      out.append(2, ' ');
      note(i);
      note(i + 1);
      i += 2;
      bool closed = false;
      while (i < n) {
        if (text[i] == '*' && i + 1 < n && text[i + 1] == '/') {
          out.append(2, ' ');
          note(i);
          note(i + 1);
          i += 2;
          closed = true;
          break;
        }
        out.push_back(text[i] == '\n' || text[i] == '\r' ? text[i] : ' ');
        note(i);
        ++i;
      }
      // Reported at the opener, since the end of the text would not show where the comment began.
      if (!closed)
        return std::unexpected(query_error(QueryCode::kUnterminatedBlockComment, opener));
      continue;
    }
    if (c == '"' || c == '\'' || (c == '|' && is_symbol_literal_opener(text, i))) quote = c;
    out.push_back(c);
    note(i);
    ++i;
  }
  return out;
}

// Yields at least one piece, and empty pieces are kept: empty text gives one empty piece and `a,`
// gives `a` and an empty one. `f(b,c),d` is cut only at the second comma, giving `f(b,c)` and `d`.
std::vector<std::string_view> split_top_level_commas(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t paren = 0, square = 0, brace = 0;
  char quote = 0;
  std::size_t piece_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    switch (c) {
      case '"':
      case '\'':
        quote = c;
        break;
      case '|':
        if (is_symbol_literal_opener(text, i)) quote = '|';
        break;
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
        // An unmatched closer is ignored; the counts are unsigned and would wrap below zero,
        // hiding all later commas.
        if (paren > 0) --paren;
        break;
      case ']':
        if (square > 0) --square;
        break;
      case '}':
        if (brace > 0) --brace;
        break;
      case ',':
        if (paren == 0 && square == 0 && brace == 0) {
          pieces.push_back(text.substr(piece_start, i - piece_start));
          piece_start = i + 1;
        }
        break;
      default:
        break;
    }
  }
  pieces.push_back(text.substr(piece_start));
  return pieces;
}

// An underscore must stand between two digit characters: `1F_2` passes, while `_1`, `1_` and
// `1__2` fail. Whether a digit fits a particular base is not checked.
bool is_radix_digit_run(std::string_view text) {
  if (text.empty()) return false;
  auto is_digit_char = [](char c) { return base::is_ascii_alnum(c) || c == '!' || c == '&'; };
  if (!is_digit_char(text[0])) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      if (text[i - 1] == '_') return false;
    } else if (!is_digit_char(c)) {
      return false;
    }
  }
  return text.back() != '_';
}

// Stops at the first invalid sequence on either side, so malformed bytes are kept rather than
// trimmed. Text that is all white space gives an empty view.
std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const base::Utf8Step step = base::decode_utf8(text, begin);
    if (!step.valid || !is_unicode_white_space(step.scalar)) break;
    begin += step.size;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = scalar_start_before(text, end);
    const base::Utf8Step step = base::decode_utf8(text, start);
    // The decoded scalar must end exactly at `end`; otherwise the backward step did not land on
    // the start of the last scalar.
    if (!step.valid || start + step.size != end || !is_unicode_white_space(step.scalar)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace ovra::kivro
