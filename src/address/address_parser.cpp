// The one reader of KIVRO address text: a single forward pass with a byte cursor that stops at
// the first error. Qualifier groups recurse, but only as deep as GrammarOptions allows.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "address/address.h"
#include "base/message_template.h"
#include "base/text.h"
#include "base/utf8.h"

namespace ovra::address {
namespace {

// Turns address text into steps and an optional qualifier by recursive descent over one byte
// cursor. After the root character, parse_address looks at the next byte, consumes it and hands
// over to a helper that starts right behind it; a qualifier ends the address. A parsing helper
// returns false once fail has filled error_, and its callers pass that false straight up. The free
// functions at the end build one Parser per call, and those given a cursor move it only on
// success. The limit text here must spell the same number as kPortablePositionIndexLimit.
constexpr std::string_view kPortableLimitText = "999999";

bool is_identifier_start(char c) { return base::is_ascii_alpha(c) || c == '_'; }
bool is_identifier_char(char c) { return base::is_ascii_alnum(c) || c == '_'; }

// True when the digit run `a` (no leading zero unless it is "0") is greater than `b`.
bool digits_greater(std::string_view a, std::string_view b) {
  // Without leading zeros the longer run is the larger number: "1000000" has seven digits and
  // beats "999999". Comparing text lets a run of any length be judged without overflow.
  if (a.size() != b.size()) return a.size() > b.size();
  // At equal length, character order and numeric order agree.
  return a > b;
}

// Optional sign, then ".digits" or an integer part without leading zero and optional ".digits".
bool is_qualifier_number(std::string_view raw) {
  std::size_t i = 0;
  if (i < raw.size() && (raw[i] == '+' || raw[i] == '-')) ++i;
  auto digit_run = [&] {
    const std::size_t from = i;
    while (i < raw.size() && base::is_ascii_digit(raw[i])) ++i;
    return i - from;
  };
  if (i < raw.size() && raw[i] == '.') {
    ++i;
    // At least one digit must follow the point and nothing may follow the digits, so ".5" passes
    // while "." and ".5x" fail.
    return digit_run() > 0 && i == raw.size();
  }
  const std::size_t int_start = i;
  const std::size_t int_len = digit_run();
  if (int_len == 0) return false;
  // A lone zero may stand before the point: "0" and "0.5" pass, "00" and "01.5" fail.
  if (int_len > 1 && raw[int_start] == '0') return false;
  if (i == raw.size()) return true;
  // The only thing allowed after the integer part is a fraction, so exponents such as "1e5" are
  // refused here.
  if (raw[i] != '.') return false;
  ++i;
  return digit_run() > 0 && i == raw.size();
}

// Expects digits already checked by all_hex. Callers pass at most six, so the value stays at or
// below 0xFFFFFF.
std::uint64_t hex_value(std::string_view digits) {
  std::uint64_t v = 0;
  for (char c : digits) {
    // Setting bit 0x20 folds upper case to lower, so 'A' and 'a' both give 10.
    const unsigned d = base::is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    v = v * 16 + d;
  }
  return v;
}

// True for empty text as well, so callers check the length themselves.
bool all_hex(std::string_view digits) {
  for (char c : digits) {
    if (!base::is_ascii_hex_digit(c)) return false;
  }
  return true;
}

// These values are halves of UTF-16 pairs, not Unicode scalars, and have no valid UTF-8 form.
bool is_surrogate(std::uint64_t v) { return v >= 0xD800 && v <= 0xDFFF; }

// Holds the state of one parse. The text, options and warnings list are borrowed and must outlive
// it. After a failure pos_ stays wherever reading stopped, so it is meaningful to callers only
// after success.
class Parser {
 public:
  Parser(std::string_view text, std::size_t pos, const GrammarOptions& options,
         std::vector<AddressWarning>* warnings)
      : text_(text), pos_(pos), options_(options), warnings_(warnings) {}

  std::size_t pos() const { return pos_; }
  // Moves the error out, so call it once, after a read has returned false.
  AddressError take_error() { return std::move(error_); }

  bool parse_address(ParsedAddress& out) {
    if (text_.empty()) return fail(AddressCode::kEmptyAddress, 0);
    if (text_[0] != '$' && text_[0] != '?') return fail(AddressCode::kExpectedRoot, 0);
    out.contextual = text_[0] == '?';
    // Most addresses have a few steps: one allocation for them instead of one per doubling.
    const auto steps = std::count_if(text_.begin(), text_.end(),
                                     [](char c) { return c == '.' || c == '['; });
    // Only a capacity hint: dots inside quotes are counted too and ".[" counts twice, while '#'
    // and '%' steps are missed. The cap of 16 keeps long quoted text from reserving far too much.
    out.segments.reserve(static_cast<std::size_t>(std::min<std::ptrdiff_t>(steps, 16)));
    pos_ = 1;
    while (pos_ < text_.size()) {
      switch (text_[pos_]) {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
          // Whitespace is refused only between steps; inside a quoted payload, spaces and tabs
          // never reach this switch.
          return fail(AddressCode::kUnexpectedWhitespace, pos_);
        case '#': {
          ++pos_;
          std::string name;
          if (!read_identifier("semantic type filter", name)) return false;
          out.segments.push_back(AddressSegment::semantic_type(std::move(name)));
          break;
        }
        case '%': {
          ++pos_;
          std::string name;
          if (!read_identifier("representation kind filter", name)) return false;
          out.segments.push_back(AddressSegment::representation_kind(std::move(name)));
          break;
        }
        case '[':
          ++pos_;
          if (!parse_index_or_range(out)) return false;
          break;
        case '.':
          ++pos_;
          if (!parse_dot_form(out)) return false;
          break;
        case ':': {
          ++pos_;
          // Gives a bare "$:" its own error at offset 2 instead of the missing type name error
          // parse_union would report.
          if (pos_ == text_.size()) return fail(AddressCode::kExpectedQualifier, pos_);
          AddressQualifier qualifier;
          if (!parse_union(qualifier)) return false;
          // parse_type stops without error before ',' and '>', which mean nothing outside a group,
          // so "$:A>" is caught here at offset 3.
          if (pos_ < text_.size()) {
            return fail(AddressCode::kTrailingInput, pos_, {character_at(pos_)});
          }
          out.qualifier = std::move(qualifier);
          return true;
        }
        default:
          return fail(AddressCode::kUnexpectedCharacter, pos_, {character_at(pos_)});
      }
    }
    return true;
  }

  // Appends the decoded payload to `out`, starting at the opening quote and ending past the
  // closing one. On failure `out` may already hold part of the text.
  bool read_quoted(std::string& out) {
    if (!expect('"')) return false;
    while (true) {
      if (pos_ >= text_.size()) return fail(AddressCode::kUnterminatedQuotedPayload, text_.size());
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      // A line break inside quotes has to be written as an escape.
      if (c == '\n' || c == '\r') return fail(AddressCode::kRawNewlineInQuotedPayload, pos_);
      if (c != '\\') {
        // Copy the run up to the next byte that needs a decision.
        const std::size_t from = pos_;
        // The current byte has already passed these tests, so the run is never empty and the outer
        // loop advances. Bytes of multi-byte UTF-8 characters never equal these ASCII bytes, so no
        // character is split.
        while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\\' &&
               text_[pos_] != '\n' && text_[pos_] != '\r') {
          ++pos_;
        }
        out.append(text_.substr(from, pos_ - from));
        continue;
      }
      // Kept so that an unknown escape is reported at its backslash, not at the letter after it.
      const std::size_t backslash = pos_++;
      if (pos_ >= text_.size()) return fail(AddressCode::kUnterminatedEscape, text_.size());
      const char e = text_[pos_];
      switch (e) {
        case '"':
        case '\'':
        case '\\':
        case '`':
          out.push_back(e);
          ++pos_;
          break;
        case 'b':
          out.push_back('\b');
          ++pos_;
          break;
        case 'f':
          out.push_back('\f');
          ++pos_;
          break;
        case 'n':
          out.push_back('\n');
          ++pos_;
          break;
        case 'r':
          out.push_back('\r');
          ++pos_;
          break;
        case 't':
          out.push_back('\t');
          ++pos_;
          break;
        case 'u':
          ++pos_;
          if (!read_unicode_escape(out)) return false;
          break;
        default:
          return fail(AddressCode::kInvalidEscape, backslash, {character_at(pos_)});
      }
    }
  }

  // Finding no digit is a success with an empty result; the caller decides whether an index was
  // required, which is how "[..5]" can leave out its start.
  bool read_index(std::optional<std::uint64_t>& out) {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && base::is_ascii_digit(text_[pos_])) ++pos_;
    const std::string_view run = text_.substr(start, pos_ - start);
    if (run.empty()) {
      out.reset();
      return true;
    }
    // "0" is an index but "007" is not. digits_greater relies on this check having been made
    // first.
    if (run.size() > 1 && run[0] == '0') return fail(AddressCode::kLeadingZeroIndex, start);
    // A 64-bit value has at most 20 decimal digits, so the conversion always fits and its error
    // code can be ignored.
    char max_digits[24];
    auto [max_end, ec] =
        std::to_chars(max_digits, max_digits + sizeof max_digits, options_.max_position_index);
    (void)ec;
    const std::string_view max_text(max_digits, max_end - max_digits);
    // The limit is checked on the text before converting, so the multiplication below cannot
    // overflow even for a run of a hundred digits.
    if (digits_greater(run, max_text)) {
      return fail(AddressCode::kPositionIndexLimitExceeded, start, {max_text});
    }
    std::uint64_t value = 0;
    for (char c : run) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    out = value;
    // Reached only by accepted indexes, so it fires only when the options raise the maximum: with
    // a maximum of 2000000, "1000000" is returned and also warned about.
    if (warnings_ != nullptr && digits_greater(run, kPortableLimitText)) {
      const AddressCode code = AddressCode::kNonPortablePositionIndex;
      warnings_->push_back(
          {std::string(address_code_text(code)),
           base::fill_message_template(address_code_template(code), {run, kPortableLimitText}),
           start});
    }
    return true;
  }

  bool read_qualifier(AddressQualifier& qualifier) { return parse_union(qualifier); }

 private:
  // Always returns false so that a caller can record the error and leave in one statement. The
  // arguments are views, used before that statement ends, so temporaries such as the result of
  // character_at may be passed.
  bool fail(AddressCode code, std::size_t offset,
            std::initializer_list<std::string_view> args = {}) {
    error_.code = std::string(address_code_text(code));
    error_.message = base::fill_message_template(address_code_template(code), args);
    error_.offset = offset;
    return false;
  }

  // The scalar at `offset` as UTF-8, for messages; a broken sequence shows as U+FFFD.
  std::string character_at(std::size_t offset) const {
    std::string out;
    const base::Utf8Step step = base::decode_utf8(text_, offset);
    base::append_utf8(out, step.valid ? step.scalar : base::kReplacementCharacter);
    return out;
  }

  // False at the end of the text, so callers need no bounds check of their own.
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  // Consumes `c` or fails at the current position, which is the text length when the input ran
  // out.
  bool expect(char c) {
    if (at(c)) {
      ++pos_;
      return true;
    }
    return fail(AddressCode::kExpectedToken, pos_, {std::string_view(&c, 1)});
  }

  // Takes the longest run of ASCII identifier characters; a non-ASCII letter ends the name.
  // `phrase` tells the error message what was being looked for.
  bool read_identifier(std::string_view phrase, std::string& out) {
    if (pos_ >= text_.size() || !is_identifier_start(text_[pos_])) {
      return fail(AddressCode::kExpectedIdentifier, pos_, {phrase});
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_identifier_char(text_[pos_])) ++pos_;
    out.assign(text_.substr(start, pos_ - start));
    return true;
  }

  // Starts just after '[' and accepts "[3]", "[2..5]", "[2..]" and "[..5]". The two ends are
  // stored as written and not compared with each other.
  bool parse_index_or_range(ParsedAddress& out) {
    const std::size_t after_bracket = pos_;
    std::optional<std::uint64_t> start;
    if (!read_index(start)) return false;
    if (text_.substr(pos_, 2) == "..") {
      pos_ += 2;
      std::optional<std::uint64_t> end;
      if (!read_index(end)) return false;
      // "[..]" has no end at all and is reported at the position after the bracket, before the
      // closing bracket is looked for.
      if (!start && !end) return fail(AddressCode::kEmptyPositionRange, after_bracket);
      if (!expect(']')) return false;
      out.segments.push_back(AddressSegment::range(start, end));
      return true;
    }
    if (!start) return fail(AddressCode::kExpectedIndex, after_bracket);
    if (!expect(']')) return false;
    out.segments.push_back(AddressSegment::position(*start));
    return true;
  }

  bool parse_dot_form(ParsedAddress& out) {
    // At the end of the text the zero byte matches no case, so the default branch reports a
    // missing member selector there.
    const char c = pos_ < text_.size() ? text_[pos_] : '\0';
    switch (c) {
      case '@':
        ++pos_;
        out.segments.push_back(AddressSegment::attribute());
        return true;
      case '^':
        ++pos_;
        out.segments.push_back(AddressSegment::parent());
        return true;
      case '*':
        ++pos_;
        // Two stars are taken together as one step. A third star is left over and refused by
        // parse_address, since no step begins with it.
        if (at('*')) {
          ++pos_;
          out.segments.push_back(AddressSegment::descendant_expansion());
        } else {
          out.segments.push_back(AddressSegment::direct_expansion());
        }
        return true;
      case '[': {
        ++pos_;
        std::string name;
        if (!read_quoted(name)) return false;
        // Checked on the decoded text once the payload is read, so the offset lies just past the
        // closing quote: 5 for $.[""].
        if (name.empty()) return fail(AddressCode::kEmptyMemberName, pos_);
        if (!expect(']')) return false;
        out.segments.push_back(AddressSegment::member(std::move(name), true));
        return true;
      }
      case '<': {
        ++pos_;
        std::string name;
        if (!read_quoted(name)) return false;
        if (name.empty()) return fail(AddressCode::kEmptyLocalSpaceName, pos_);
        if (!expect('>')) return false;
        out.segments.push_back(AddressSegment::local_space(std::move(name)));
        return true;
      }
      case '(': {
        ++pos_;
        std::string pattern;
        // Unlike the two names above, a pattern may be empty, and its content is not examined
        // here.
        if (!read_quoted(pattern)) return false;
        if (!expect(')')) return false;
        out.segments.push_back(AddressSegment::name_pattern(std::move(pattern)));
        return true;
      }
      default: {
        std::string name;
        if (!read_identifier("member selector", name)) return false;
        out.segments.push_back(AddressSegment::member(std::move(name), false));
        return true;
      }
    }
  }

  // Starts after the 'u' and reads either one to six hex digits in braces or exactly four without
  // them.
  bool read_unicode_escape(std::string& out) {
    if (at('{')) {
      ++pos_;
      const std::size_t r = pos_;
      // The search can run past the closing quote to a later brace. The text between then contains
      // a quote, which the digit check below refuses.
      const std::size_t close = text_.find('}', r);
      if (close == std::string_view::npos) {
        return fail(AddressCode::kUnterminatedUnicodeEscape, text_.size());
      }
      const std::string_view digits = text_.substr(r, close - r);
      if (digits.empty() || digits.size() > 6 || !all_hex(digits)) {
        return fail(AddressCode::kInvalidUnicodeEscape, r);
      }
      const std::uint64_t value = hex_value(digits);
      if (value > 0x10FFFF || is_surrogate(value)) {
        return fail(AddressCode::kInvalidUnicodeScalar, r);
      }
      base::append_utf8(out, static_cast<char32_t>(value));
      pos_ = close + 1;
      return true;
    }
    const std::size_t r = pos_;
    if (text_.size() - r < 4 || !all_hex(text_.substr(r, 4))) {
      return fail(AddressCode::kInvalidUnicodeEscape, r);
    }
    const std::uint64_t value = hex_value(text_.substr(r, 4));
    if (is_surrogate(value)) return fail(AddressCode::kInvalidUnicodeScalar, r - 1);
    base::append_utf8(out, static_cast<char32_t>(value));
    pos_ = r + 4;
    return true;
  }

  // Reads one type, then another after each '|', so a trailing bar as in "A|" fails for lack of a
  // name. The reference to the last element stays valid because parse_type adds only inside that
  // element.
  bool parse_union(AddressQualifier& qualifier) {
    qualifier.types.emplace_back();
    if (!parse_type(qualifier.types.back(), 0)) return false;
    while (at('|')) {
      ++pos_;
      qualifier.types.emplace_back();
      if (!parse_type(qualifier.types.back(), 0)) return false;
    }
    return true;
  }

  // `depth` is the number of angle-bracket groups open around this type.
  bool parse_type(QualifierType& type, std::uint64_t depth) {
    if (!read_identifier("qualifier type name", type.name)) return false;
    // Groups may follow one another: A<B><C> gives two groups of one type each, both at the same
    // depth.
    while (at('<')) {
      // Tested before going down, which bounds the recursion and so the stack. With a limit of 2,
      // A<B<C>> passes because A is at depth 0 and B at depth 1, but a group on C, at depth 2, is
      // refused.
      if (depth >= options_.max_qualifier_nesting) {
        char digits[24];
        auto [end, ec] =
            std::to_chars(digits, digits + sizeof digits, options_.max_qualifier_nesting);
        (void)ec;
        return fail(AddressCode::kQualifierNestingExceeded, pos_,
                    {std::string_view(digits, end - digits)});
      }
      ++pos_;
      std::vector<QualifierType>& group = type.generic_groups.emplace_back();
      while (true) {
        if (!parse_type(group.emplace_back(), depth + 1)) return false;
        // Unions exist only at the top level. parse_type lets '|' through so that A<B|C> gets this
        // specific error.
        if (at('|')) return fail(AddressCode::kNestedQualifierUnion, pos_);
        if (!at(',')) break;
        ++pos_;
      }
      if (!expect('>')) return false;
    }
    // Clarifiers come after all groups, so in A[1]<B> the '<' ends up as an unexpected character.
    // An empty list fails in parse_argument.
    if (at('[')) {
      ++pos_;
      while (true) {
        if (!parse_argument(type.clarifiers.emplace_back())) return false;
        if (!at(',')) break;
        ++pos_;
      }
      if (!expect(']')) return false;
      if (at('[')) return fail(AddressCode::kSecondClarifierList, pos_);
    }
    // The end of the text is accepted at any depth; inside an open group the enclosing call then
    // fails on its missing '>'.
    if (pos_ == text_.size()) return true;
    const char c = text_[pos_];
    // These delimiters are left in place for the caller, which knows whether they fit.
    if (c == ',' || c == '>' || c == '|') return true;
    if (options_.name_unexpected_qualifier_character) {
      return fail(AddressCode::kUnexpectedQualifierCharacterNamed, pos_, {character_at(pos_)});
    }
    return fail(AddressCode::kUnexpectedQualifierCharacter, pos_);
  }

  bool parse_argument(QualifierArgument& argument) {
    if (at('"')) {
      argument.kind = QualifierArgument::Kind::kText;
      return read_quoted(argument.text);
    }
    const std::size_t start = pos_;
    // Without a delimiter the search gives npos, and the minimum turns that into the end of the
    // text.
    const std::size_t end = std::min(text_.find_first_of("],", start), text_.size());
    const std::string_view raw = text_.substr(start, end - start);
    pos_ = end;
    if (raw.empty()) return fail(AddressCode::kExpectedQualifierArgument, start);
    // Spaces count as part of the argument, so the second one in "[1, 2]" is refused. The offset
    // points past the bad argument, not at its start.
    if (!is_qualifier_number(raw)) return fail(AddressCode::kInvalidQualifierArgument, end);
    argument.kind = QualifierArgument::Kind::kNumber;
    // The spelling is kept, so "1.0" and "1" remain different arguments.
    argument.text.assign(raw);
    return true;
  }

  std::string_view text_;
  std::size_t pos_;
  const GrammarOptions& options_;
  std::vector<AddressWarning>* warnings_;
  AddressError error_;
};

}  // namespace

std::expected<ParsedAddress, AddressError> parse_address_text(std::string_view text,
                                                              const GrammarOptions& options) {
  ParsedAddress out;
  // The parser writes warnings straight into `out`; if the parse fails they are dropped along with
  // it.
  Parser parser(text, 0, options, &out.warnings);
  if (!parser.parse_address(out)) return std::unexpected(parser.take_error());
  out.exact = segments_are_exact(out.segments);
  if (options.canonical_text) {
    // The text is rebuilt from the parts, not copied, so $.["name"] becomes $.name.
    append_address_parts(out.canonical, out.contextual, out.segments,
                         out.qualifier ? &*out.qualifier : nullptr);
  }
  return out;
}

std::expected<std::string, AddressError> read_quoted_payload(AddressCursor& cursor) {
  // A named object is needed because the parser keeps a reference to it; a temporary would be gone
  // before read_quoted runs.
  const GrammarOptions options;
  Parser parser(cursor.text, cursor.pos, options, nullptr);
  std::string out;
  if (!parser.read_quoted(out)) return std::unexpected(parser.take_error());
  cursor.pos = parser.pos();
  return out;
}

// On success the cursor is at the end of the text or before ',' or '>'. Another character right
// after a type, even a space, makes the call fail.
std::expected<AddressQualifier, AddressError> parse_address_qualifier(
    AddressCursor& cursor, const GrammarOptions& options) {
  Parser parser(cursor.text, cursor.pos, options, nullptr);
  AddressQualifier qualifier;
  if (!parser.read_qualifier(qualifier)) return std::unexpected(parser.take_error());
  cursor.pos = parser.pos();
  return qualifier;
}

// A warning is added only once an index has been accepted, so a failed call leaves the caller's
// list as it was.
std::expected<std::optional<std::uint64_t>, AddressError> read_position_index(
    AddressCursor& cursor, const GrammarOptions& options, std::vector<AddressWarning>* warnings) {
  Parser parser(cursor.text, cursor.pos, options, warnings);
  std::optional<std::uint64_t> out;
  if (!parser.read_index(out)) return std::unexpected(parser.take_error());
  cursor.pos = parser.pos();
  return out;
}

}  // namespace ovra::address
