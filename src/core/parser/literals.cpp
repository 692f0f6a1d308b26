// Literal conversions shared by both parser engines.
#include "core/parser/literals.h"

#include <cstdint>
#include <cstring>

#include "base/text.h"
#include "base/utf8.h"
#include "core/parser/datatype_text.h"
#include "core/parser/parser_diagnostics.h"
#include "core/parser/token_rules.h"
#include "core/temporal.h"

namespace ovra::core {
namespace {

// Turns token texts into literal values, or into a diagnostic carrying the token's span. String
// and number literals have a writer that fills a ParsedValue given by the caller, and a wrapper
// that returns a fresh one. write_single_token_literal picks the conversion by token kind, while
// signed_special_literal and null_literal_value join two tokens. Strings first pass
// string_token_is_plain, which decides between copying the bytes and decoding escapes.
// plain_single_token_kind only names the kind that would come out, so its tests must stay in step
// with the writers.
bool is_blank_line(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

std::string_view escape_error_message(EscapeError error) {
  return error == EscapeError::kInvalidEscape ? "Invalid escape sequence"
                                              : "Invalid unicode escape";
}

namespace {

// Appends the decoded characters between the first and the last character of `delimited`.
std::optional<EscapeError> append_decoded_escapes(std::string_view delimited, bool allow_bar_escape,
                                                  std::string& out) {
  // The first and last characters are dropped without looking at them, so the caller must pass the
  // delimiters along. A text shorter than two characters decodes to nothing.
  std::string_view s =
      delimited.size() >= 2 ? delimited.substr(1, delimited.size() - 2) : std::string_view{};
  out.reserve(out.size() + s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // Whole runs between backslashes are copied at once; only the escapes themselves are handled
    // character by character.
    const std::size_t bs = s.find('\\', i);
    if (bs == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, bs - i));
    i = bs + 1;
    // A backslash as the last inner character has nothing to escape.
    if (i >= s.size()) return EscapeError::kInvalidEscape;
    const char c = s[i++];
    switch (c) {
      case '"':
        out.push_back('"');
        break;
      case '\'':
        out.push_back('\'');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '`':
        out.push_back('`');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case '|':
        // Only symbolic_literal_value asks for this escape; in quoted strings it is an error.
        if (!allow_bar_escape) return EscapeError::kInvalidEscape;
        out.push_back('|');
        break;
      case 'u': {
        if (i < s.size() && s[i] == '{') {
          ++i;
          std::uint32_t v = 0;
          std::size_t digits = 0;
          while (i < s.size() && base::hex_digit_value(s[i]) >= 0) {
            if (++digits > 6) return EscapeError::kInvalidUnicodeEscape;
            v = v * 16 + static_cast<std::uint32_t>(base::hex_digit_value(s[i]));
            ++i;
          }
          if (digits == 0 || i >= s.size() || s[i] != '}')
            return EscapeError::kInvalidUnicodeEscape;
          ++i;
          // Surrogates are not characters of their own, and code points end at 0x10FFFF; neither
          // has a valid UTF-8 form.
          if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
            return EscapeError::kInvalidUnicodeEscape;
          base::append_utf8(out, v);
          break;
        }
        // A negative result is taken as a failed read, which is why the value is signed.
        const long high = base::read_hex4(s, i);
        if (high < 0) return EscapeError::kInvalidUnicodeEscape;
        i += 4;
        // A low surrogate is only valid as the second half of a pair, and the pair is consumed as
        // a unit below.
        if (high >= 0xDC00 && high <= 0xDFFF) return EscapeError::kInvalidUnicodeEscape;
        if (high >= 0xD800 && high <= 0xDBFF) {
          if (i + 2 > s.size() || s[i] != '\\' || s[i + 1] != 'u')
            return EscapeError::kInvalidUnicodeEscape;
          const long low = base::read_hex4(s, i + 2);
          // The lower bound also catches the negative result of a failed read.
          if (low < 0xDC00 || low > 0xDFFF) return EscapeError::kInvalidUnicodeEscape;
          // Steps over the whole second escape: backslash, "u" and four digits.
          i += 6;
          base::append_utf8(
              out, static_cast<char32_t>(0x10000 + (high - 0xD800) * 0x400 + (low - 0xDC00)));
          break;
        }
        base::append_utf8(out, static_cast<char32_t>(high));
        break;
      }
      default:
        return EscapeError::kInvalidEscape;
    }
  }
  return std::nullopt;
}

// Length of the run at the start of `text` without a control byte or a backslash, tested eight
// bytes at a time: the bytes a string's scan for line breaks and escapes can step over.
std::size_t plain_string_run(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  std::size_t i = 0;
  // Up to seven bytes at the end are never tested, so the result is a lower bound and the caller
  // has to scan on from it. With a line feed at index 10 of a 20-byte text the result is 8.
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    // The copy allows a load from any address, which a cast pointer would not.
    std::memcpy(&w, text.data() + i, 8);
    // The exclusive or turns each backslash into a zero byte, so that the expression below can
    // find it by the borrow out of its high bit. The "& ~" terms keep bytes of 0x80 and above, as
    // in UTF-8 text, from counting as special.
    const std::uint64_t backslash = w ^ (kOnes * '\\');
    // A high bit set when some byte is below 0x20 or a backslash (never missed; a stray one only
    // ends the run early).
    const std::uint64_t special =
        (((w - kOnes * 0x20) & ~w) | ((backslash - kOnes) & ~backslash)) & kHighs;
    if (special != 0) break;
  }
  return i;
}

// Whether a quoted-string token decodes to its bytes between the quotes as they are (no
// escapes, not backticked), or the finding of a line break in a quoted string.
std::expected<bool, Diagnostic> string_token_is_plain(std::string_view text, Span span) {
  // Backticked texts leave before the line break test, which is what lets them span several lines;
  // they then take the decoding path.
  if (text.empty() || text[0] == '`' || text.size() < 2) return false;
  // One pass finds a line break (a finding) and whether any escape needs decoding at all.
  const std::string_view inner = text.substr(1, text.size() - 2);
  // The skipped prefix holds no control byte and no backslash, so it can affect neither answer. An
  // escape does not end the loop, because a line break further on is still a finding.
  bool escaped = false;
  for (const char c : inner.substr(plain_string_run(inner))) {
    if (c == '\n' || c == '\r')
      return std::unexpected(parser_diagnostic(ParserDiagnosticId::kUnterminatedString, span));
    escaped |= c == '\\';
  }
  return !escaped;
}

// A quoted-string token's decoded text appended to `out`, or the finding.
std::optional<Diagnostic> append_decoded_string_token(std::string_view text, Span span,
                                                      std::string& out) {
  const std::expected<bool, Diagnostic> plain = string_token_is_plain(text, span);
  // From here on the expected holds a flag: true means the inner bytes can be appended without
  // decoding.
  if (!plain) return plain.error();
  if (*plain) {
    out.append(text.substr(1, text.size() - 2));
    return std::nullopt;
  }
  if (auto bad = append_decoded_escapes(text, false, out))
    return parser_diagnostic(ParserDiagnosticId::kInvalidEscape, span,
                             {escape_error_message(*bad)});
  return std::nullopt;
}

// Every temporal shape has a ":" or a "-" right after four year digits; a number token with
// neither is no temporal text and draws no temporal finding.
bool may_be_temporal(std::string_view text) {
  // The test is deliberately loose: "123e-5" also has a "-" at index 4, so callers still have to
  // classify the text.
  return (text.size() > 4 && text[4] == '-') || text.find(':') != std::string_view::npos;
}

// Digits only after an optional sign, without a leading zero: the common integer, valid as a
// number and no temporal text.
bool is_plain_integer(std::string_view text) {
  // "0", "-0" and "+12" pass. "1_000" does not, and is left to the full number check.
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  if (text.empty() || (text[0] == '0' && text.size() > 1)) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::expected<std::string, EscapeError> decode_string_escapes(std::string_view delimited,
                                                              bool allow_bar_escape) {
  std::string out;
  // On a bad escape the partly filled text is discarded with the local string.
  if (auto bad = append_decoded_escapes(delimited, allow_bar_escape, out))
    return std::unexpected(*bad);
  return out;
}

std::expected<std::string, Diagnostic> decode_string_token(std::string_view text, Span span) {
  std::string out;
  if (auto bad = append_decoded_string_token(text, span, out))
    return std::unexpected(std::move(*bad));
  return out;
}

// Removes the layout of a multi-line text: blank edge lines go, then the indent shared by the
// remaining lines. Take the lines "", "    a", "      b" and "  ": the first and last are dropped,
// the shared width is 4, and the result is "a" and "  b". A text without a line feed is returned
// untouched, leading blanks included.
std::string normalize_trimtick_text(std::string_view text) {
  if (text.find('\n') == std::string_view::npos) return std::string(text);
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  std::size_t first = 0;
  std::size_t last = lines.size();
  // At most one blank line is dropped at the start, but every blank line at the end. An empty line
  // counts as blank.
  if (is_blank_line(lines[0])) first = 1;
  while (last > first && is_blank_line(lines[last - 1])) --last;
  if (last == first) return std::string();

  std::size_t first_nonempty = first;
  while (first_nonempty < last && lines[first_nonempty].empty()) ++first_nonempty;
  // The first non-empty line decides whether tabs or spaces are the indent. A line indented with
  // the other character then counts as width 0, and nothing is removed from any line.
  const char indent = first_nonempty < last && lines[first_nonempty][0] == '\t' ? '\t' : ' ';
  std::size_t width = std::string_view::npos;
  for (std::size_t k = first; k < last; ++k) {
    // Empty lines have no indent to measure and would force the width to 0. Inner lines made only
    // of blanks are measured, so one of two spaces limits the width to 2.
    if (lines[k].empty()) continue;
    std::size_t n = 0;
    while (n < lines[k].size() && lines[k][n] == indent) ++n;
    width = std::min(width, n);
  }
  if (width == std::string_view::npos) width = 0;

  std::string out;
  out.reserve(text.size());
  for (std::size_t k = first; k < last; ++k) {
    if (k > first) out.push_back('\n');
    std::string_view line = lines[k];
    // The width is the smallest count over the non-empty lines, so it never exceeds the length of
    // one; empty lines must be left out.
    if (!line.empty()) line.remove_prefix(width);
    out.append(line);
  }
  return out;
}

// Builds the quoted part of a null reason's canonical text. Only the characters listed are
// escaped; every other byte, such as those of UTF-8 sequences, is copied as it stands.
std::string quote_and_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      default:
        out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

bool is_whitespace_only(std::string_view text) {
  // An empty text answers false, so null_reason_value tests for it separately and reports it under
  // its own id.
  return !text.empty() && text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

// The comparison is exact and case-sensitive. The same list serves both sides: the words allowed
// bare after "!", and the words a quoted reason may not spell.
bool is_null_sentinel(std::string_view word) {
  return word == "none" || word == "notSet" || word == "tombstone" || word == "notApplicable";
}

namespace {

std::optional<Diagnostic> write_string_literal(std::string_view text, char quote, Span span,
                                               ParsedValue& out) {
  // The literal is put in place before the text is checked, so after a finding `out` already holds
  // an unfinished string and must not be used.
  auto& s = out.node.emplace<StringLiteral>();
  const std::expected<bool, Diagnostic> plain = string_token_is_plain(text, span);
  if (!plain) return plain.error();
  if (*plain) {
    // Without escapes the decoded text is the raw one: the tree holds its bytes once.
    s.text.assign(text.substr(1, text.size() - 2));
    // The text has to be filled first, since the raw form is set from it.
    s.raw.assign_sibling(s.text);
  } else {
    // Decoding goes to a separate string, so a bad escape never leaves half a text in the literal.
    std::string decoded;
    if (auto bad = append_decoded_string_token(text, span, decoded)) return bad;
    s.text = decoded;
    // The raw form keeps escapes as written: where the text holds a tab character, this holds a
    // backslash and a "t".
    s.raw.assign(text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string_view{});
  }
  s.quote = quote;
  return std::nullopt;
}

}  // namespace

std::expected<ParsedValue, Diagnostic> string_literal_value(std::string_view text, char quote,
                                                            Span span) {
  ParsedValue value;
  if (auto bad = write_string_literal(text, quote, span, value))
    return std::unexpected(std::move(*bad));
  return value;
}

std::expected<ParsedValue, Diagnostic> trimtick_literal_value(std::string_view text, Span span) {
  // Escapes are decoded before the layout is removed, so an escaped line feed splits lines and an
  // escaped tab can count as indent.
  auto decoded = decode_string_token(text, span);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  StringLiteral s;
  s.text = normalize_trimtick_text(*decoded);
  // Here the raw form is the decoded text before trimming, not the source characters as in
  // write_string_literal.
  s.raw = *decoded;
  s.trimtick = true;
  s.quote = '`';
  return ParsedValue(std::move(s));
}

namespace {

// Puts a one-text literal of kind T into `out`. A fresh value already holds an empty number
// literal, so the common case fills that in place instead of replacing the alternative.
template <typename T>
void write_text_literal(std::string_view text, ParsedValue& out) {
  // The pointer is null when `out` holds another alternative, which is then replaced.
  if (auto* held = std::get_if<T>(&out.node)) {
    // Built and moved in: cheaper than assign's general replace for the short texts here.
    held->text = std::string(text);
  } else {
    out.node.emplace<T>().text.assign(text);
  }
}

std::optional<Diagnostic> write_number_token_value(std::string_view text, Span span,
                                                   ParsedValue& out) {
  // Plain integers are the shortest way through: they skip both the temporal checks and the full
  // number syntax.
  if (is_plain_integer(text)) {
    write_text_literal<NumberLiteral>(text, out);
    return std::nullopt;
  }
  if (may_be_temporal(text)) {
    // Temporal forms are tried before numbers, because a date such as "2024-01-31" reaches this
    // function as a number token yet is no valid number.
    if (auto kind = classify_temporal_literal(text)) {
      switch (*kind) {
        case TemporalKind::kDate:
          write_text_literal<DateLiteral>(text, out);
          return std::nullopt;
        case TemporalKind::kDateTime:
          write_text_literal<DateTimeLiteral>(text, out);
          return std::nullopt;
        case TemporalKind::kTime:
          write_text_literal<TimeLiteral>(text, out);
          return std::nullopt;
      }
    }
    // A text that did not classify may be a malformed temporal one, which gets its own finding.
    // Only when there is none does the text go on to the number check, as "123e-5" needs.
    if (auto finding = validate_temporal_literal(text)) {
      Diagnostic d = diagnostic_new(finding->code, finding->message);
      d.span = span;
      d.path = std::string("$");
      return d;
    }
  }
  if (!is_valid_number_text(text))
    return parser_diagnostic(ParserDiagnosticId::kInvalidNumber, span, {text});
  write_text_literal<NumberLiteral>(text, out);
  return std::nullopt;
}

}  // namespace

std::expected<ParsedValue, Diagnostic> number_token_value(std::string_view text, Span span) {
  ParsedValue value;
  if (auto bad = write_number_token_value(text, span, value))
    return std::unexpected(std::move(*bad));
  return value;
}

std::expected<ParsedValue, Diagnostic> symbolic_literal_value(std::string_view text, Span span) {
  // The second argument allows the bar escape. The literal keeps the decoded text together with
  // the full token text, delimiters included.
  auto decoded = decode_string_escapes(text, true);
  if (!decoded)
    return std::unexpected(parser_diagnostic(ParserDiagnosticId::kSymbolicEscape, span,
                                             {escape_error_message(decoded.error())}));
  return ParsedValue(SymbolicLiteral{std::move(*decoded), std::string(text)});
}

ParsedValue null_sentinel_value(std::string_view sentinel) {
  NullLiteral n;
  n.text = std::string(sentinel);
  n.canonical = "!" + n.text;
  n.quoted = false;
  return ParsedValue(std::move(n));
}

std::expected<ParsedValue, Diagnostic> null_reason_value(std::string_view reason_text,
                                                         Span token_span, Span span) {
  // Problems inside the string are reported at the string token, while the reason checks below use
  // the wider span that starts at the "!".
  auto decoded = decode_string_token(reason_text, token_span);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // Empty is tested before whitespace because is_whitespace_only is false for it.
  if (decoded->empty())
    return std::unexpected(parser_diagnostic(ParserDiagnosticId::kNullReasonEmpty, span));
  if (is_whitespace_only(*decoded))
    return std::unexpected(parser_diagnostic(ParserDiagnosticId::kNullReasonWhitespace, span));
  // A reason that spells a sentinel, such as !"none", would be easy to confuse with the bare
  // !none, so it is refused.
  if (is_null_sentinel(*decoded))
    return std::unexpected(
        parser_diagnostic(ParserDiagnosticId::kNullReasonCollision, span, {*decoded}));
  NullLiteral n;
  // The canonical text must be built before the next line moves the decoded string away.
  n.canonical = "!" + quote_and_escape(*decoded);
  n.text = std::move(*decoded);
  n.quoted = true;
  return ParsedValue(std::move(n));
}

std::expected<ParsedValue, Diagnostic> address_literal_value(std::string_view text, Span span) {
  auto parsed = parse_address_literal(text);
  if (!parsed)
    return std::unexpected(
        parser_diagnostic(ParserDiagnosticId::kAddressSyntax, span, {parsed.error().message}));
  KivroAddressLiteral a;
  // Read before the following line moves the whole parsed address.
  a.canonical = parsed->canonical;
  a.address = std::move(*parsed);
  a.text = std::string(text);
  // Built in place: a temporary ParsedValue here makes g++ 12 warn that its (empty) node may be
  // read uninitialized when the temporary is destroyed.
  return std::expected<ParsedValue, Diagnostic>(std::in_place, std::move(a));
}

// Has three outcomes: true when a value was written, false when the token is no literal by itself,
// and a diagnostic when it is one but malformed. On false `out` is untouched, so the caller can go
// on to other rules with the same value.
std::expected<bool, Diagnostic> write_single_token_literal(const Token& t, ParsedValue& out) {
  const Span span = span_of(t);
  std::optional<Diagnostic> bad;
  switch (t.kind) {
    case TokenKind::kQuotedString:
      bad = write_string_literal(t.text, t.quote.value_or('"'), span, out);
      break;
    case TokenKind::kNumber:
      bad = write_number_token_value(t.text, span, out);
      break;
    case TokenKind::kHex:
      write_text_literal<HexLiteral>(t.text, out);
      break;
    case TokenKind::kRadix:
      write_text_literal<RadixLiteral>(t.text, out);
      break;
    case TokenKind::kEncoding:
      write_text_literal<EncodingLiteral>(t.text, out);
      break;
    case TokenKind::kSeparator:
      write_text_literal<SeparatorLiteral>(t.text, out);
      break;
    case TokenKind::kSymbolic: {
      // Symbolic and address literals are built apart and moved in on success, so their findings
      // leave `out` as it was.
      auto value = symbolic_literal_value(t.text, span);
      if (!value) return std::unexpected(std::move(value.error()));
      out = std::move(*value);
      break;
    }
    case TokenKind::kAddress: {
      auto value = address_literal_value(t.text, span);
      if (!value) return std::unexpected(std::move(value.error()));
      out = std::move(*value);
      break;
    }
    case TokenKind::kTrue:
    case TokenKind::kFalse:
      write_text_literal<BooleanLiteral>(t.text, out);
      break;
    case TokenKind::kYes:
    case TokenKind::kNo:
    case TokenKind::kOn:
    case TokenKind::kOff:
      write_text_literal<ToggleLiteral>(t.text, out);
      break;
    case TokenKind::kIdentifier:
      // These words arrive as ordinary identifiers and are matched exactly; any other identifier
      // is not a literal here.
      if (t.text == "Infinity") {
        out = ParsedValue(InfinityLiteral{"Infinity", span});
      } else if (t.text == "NaN") {
        out = ParsedValue(NaNLiteral{"NaN", span});
      } else {
        return false;
      }
      break;
    default:
      return false;
  }
  // Only the string and number branches set this; the others have returned their finding or cannot
  // fail.
  if (bad) return std::unexpected(std::move(*bad));
  return true;
}

// Names the kind of value a token would give without building it. An empty result does not mean an
// error, only that the token has to take the full path; symbolic, address and separator tokens
// always do.
std::optional<ValueKind> plain_single_token_kind(TokenKind kind, std::string_view text,
                                                 char quote) {
  switch (kind) {
    case TokenKind::kQuotedString: {
      if (quote != '"' || text.size() < 2) return std::nullopt;
      for (const char c : text) {
        // Stricter than the string writer: a raw tab also gives no kind here, though the writer
        // accepts it. The cast matters where char is signed, as UTF-8 bytes would otherwise be
        // negative and fall below 0x20.
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      }
      return ValueKind::kStringLiteral;
    }
    case TokenKind::kNumber:
      // The tests follow the order of write_number_token_value, so that both agree on the kind.
      if (is_plain_integer(text)) return ValueKind::kNumberLiteral;
      if (!may_be_temporal(text)) {
        if (is_valid_number_text(text)) return ValueKind::kNumberLiteral;
        return std::nullopt;
      }
      // As write_number_token_value: a temporal text that classifies makes its literal; one
      // that does not is a finding, left to the parser.
      if (const std::optional<TemporalKind> temporal = classify_temporal_literal(text)) {
        switch (*temporal) {
          case TemporalKind::kDate:
            return ValueKind::kDateLiteral;
          case TemporalKind::kDateTime:
            return ValueKind::kDateTimeLiteral;
          case TemporalKind::kTime:
            return ValueKind::kTimeLiteral;
        }
      }
      // Reached by texts that look temporal but do not classify, which includes numbers like
      // "123e-5"; the full path settles them.
      return std::nullopt;
    case TokenKind::kHex:
      return ValueKind::kHexLiteral;
    case TokenKind::kRadix:
      return ValueKind::kRadixLiteral;
    case TokenKind::kEncoding:
      return ValueKind::kEncodingLiteral;
    case TokenKind::kTrue:
    case TokenKind::kFalse:
      return ValueKind::kBooleanLiteral;
    case TokenKind::kYes:
    case TokenKind::kNo:
    case TokenKind::kOn:
    case TokenKind::kOff:
      return ValueKind::kToggleLiteral;
    case TokenKind::kIdentifier:
      if (text == "Infinity") return ValueKind::kInfinityLiteral;
      if (text == "NaN") return ValueKind::kNaNLiteral;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<ParsedValue> signed_special_literal(const Token& minus, const Token& next) {
  if (next.kind != TokenKind::kIdentifier) return std::nullopt;
  // The sign and the word become one literal, so its span runs from the minus to the end of the
  // word.
  const Span span{minus.start, next.end};
  if (next.text == "Infinity") return ParsedValue(InfinityLiteral{"-Infinity", span});
  if (next.text == "NaN") return ParsedValue(NaNLiteral{"-NaN", span});
  return std::nullopt;
}

std::expected<ParsedValue, Diagnostic> null_literal_value(const Token& bang, const Token& next) {
  if (next.kind == TokenKind::kIdentifier) {
    // The finding covers both tokens, as the "!" and the unknown word together form the bad
    // literal.
    if (!is_null_sentinel(next.text))
      return std::unexpected(parser_diagnostic(ParserDiagnosticId::kInvalidNullSentinel,
                                               Span{bang.start, next.end}, {next.text}));
    return null_sentinel_value(next.text);
  }
  if (next.kind == TokenKind::kQuotedString)
    return null_reason_value(next.text, span_of(next), Span{bang.start, next.end});
  // What follows is no part of a null literal, so only the "!" is marked.
  return std::unexpected(parser_diagnostic(ParserDiagnosticId::kInvalidNullLiteral, span_of(bang)));
}

}  // namespace ovra::core
