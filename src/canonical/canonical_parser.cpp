// Bindings, values, attribute blocks and list items of the canonical form. The parser descends
// once per container level; the nesting limit bounds that descent, so input depth never
// reaches the stack beyond it.
#include "canonical/canonical_parser.h"

#include <algorithm>
#include <iterator>

#include "base/text.h"
#include "base/utf8.h"
#include "base/white_space.h"
#include "canonical/canonical_quoting.h"
#include "canonical/canonical_temporal.h"

namespace ovra::canonical {
namespace {

using Id = CanonicalDiagnosticId;

// The do/while wrapper makes the macro a single statement, so it can stand under an if. The error
// is moved into the enclosing function's own result, whatever value type that one carries.
#define CANONICAL_TRY(expr)                                                               \
  do {                                                                                    \
    if (auto tried_ = (expr); !tried_) return std::unexpected(std::move(tried_.error())); \
  } while (false)

void skip(CanonicalCursor& c) { canonical_skip_trivia(c, true); }
// A line feed stays at the cursor here, which the list loop needs because it counts a line feed as
// a delimiter between items.
void skip_in_line(CanonicalCursor& c) { canonical_skip_trivia(c, false); }
// False at the end of the text, so callers can test for a byte without an end check of their own.
bool at(const CanonicalCursor& c, char byte) { return !c.at_end() && c.peek() == byte; }

// The words allowed bare after "!". The same words are refused as a quoted reason, so each has one
// spelling.
constexpr std::string_view kSentinels[] = {"none", "notSet", "tombstone", "notApplicable"};

bool is_sentinel(std::string_view word) {
  return std::find(std::begin(kSentinels), std::end(kSentinels), word) != std::end(kSentinels);
}

bool is_keyword_literal(std::string_view word) {
  return word == "true" || word == "false" || word == "yes" || word == "no" || word == "on" ||
         word == "off";
}

// One more open container or attribute block at the cursor, or the nesting-limit finding.
CanonicalResult<void> enter(CanonicalCursor& c) {
  // The count goes up before the test, so a limit of n admits n open levels and refuses the next.
  // Each success needs one leave() on the way out. Error returns skip it, because
  // canonicalize_source drops the cursor at the first failed binding.
  if (++c.depth > canonical_nesting_limit()) {
    return std::unexpected(core::limit_exceeded_diagnostic("max_value_nesting_depth", c.depth,
                                                           canonical_nesting_limit(),
                                                           canonical_span_at(c.text, c.position)));
  }
  return {};
}

void leave(CanonicalCursor& c) { --c.depth; }

// White space that trivia leaves (form feed, no-break space, ...) would be trimmed off the
// word anyway; the form of a value is chosen by what follows it, as the written value will be
// read. True when something was skipped.
bool skip_word_white_space_from(CanonicalCursor& c) {
  const std::size_t start = c.position;
  while (!c.at_end()) {
    const base::Utf8Step step = base::decode_utf8(c.text, c.position);
    // An invalid UTF-8 sequence ends the run like any other byte and is left for the word scan to
    // deal with.
    if (!(step.valid && base::is_unicode_white_space(step.scalar))) break;
    c.position += step.size;
  }
  return c.position != start;
}

// Nearly always an ASCII byte that is no such white space: tested in line.
[[gnu::always_inline]] inline bool skip_word_white_space(CanonicalCursor& c) {
  // This peeks without an end check, so the caller must have ruled out the end of the text. Bytes
  // from 0x80 up may begin a multi-byte space and go to the decoding loop.
  const unsigned char first = static_cast<unsigned char>(c.peek());
  if (first != 0x0B && first != 0x0C && first < 0x80) return false;
  return skip_word_white_space_from(c);
}

// The identity into `identity` when one begins at the cursor (most values have none).
[[gnu::always_inline]] inline CanonicalResult<void> read_identity(CanonicalCursor& c,
                                                                  std::string_view& identity) {
  // Without a backslash `identity` is left untouched, so it stays empty, which means absent.
  if (!at(c, '\\')) return {};
  auto read = parse_canonical_identity(c);
  if (!read) return std::unexpected(std::move(read.error()));
  // The first star opens the result, the second the optional. The optional is filled here, since
  // parse_canonical_identity leaves it empty only when no backslash is at the cursor.
  identity = **read;
  return {};
}

// Most keys are a run of identifier bytes up to a byte that ends every key: that run is what
// the general key scan reads, with nothing to trim or check. False, with the cursor unmoved,
// for any other key (and for "ovra", which may begin a header key).
[[gnu::always_inline]] inline bool take_identifier_key(CanonicalCursor& c, std::string_view& key) {
  const std::string_view t = c.text;
  std::size_t end = c.position;
  while (end < t.size() && is_identifier_byte(t[end])) ++end;
  // A run that reaches the end of the text is still taken as a key; the missing "=" is then
  // reported by the caller. An empty run, such as one before a quote, goes to the general path.
  if (end == c.position || (end < t.size() && !is_key_stop(t[end]))) return false;
  const std::string_view run = t.substr(c.position, end - c.position);
  if (run == "ovra") return false;
  c.position = end;
  key = run;
  return true;
}

// Digits, or digits, "." and digits, up to a byte that ends every word: a number that the word
// scan and every check of parse_word would take as it stands. False, with the cursor unmoved,
// for any other word.
[[gnu::always_inline]] inline bool take_plain_decimal(CanonicalCursor& c,
                                                      std::string_view& number) {
  // For "12.50," the first run ends at 2, the fraction at 5, and "12.50" is taken. "12." has no
  // fraction digits, "1e5" and "2024-01-02" go on with a byte outside the list below, and "-3" has
  // no leading digit, so all four are left to parse_word.
  const std::string_view t = c.text;
  auto digits_from = [&t](std::size_t i) {
    while (i < t.size() && base::is_ascii_digit(t[i])) ++i;
    return i;
  };
  std::size_t end = digits_from(c.position);
  if (end < t.size() && t[end] == '.') {
    const std::size_t fraction = digits_from(end + 1);
    if (fraction == end + 1) return false;
    end = fraction;
  }
  if (end == c.position) return false;
  if (end < t.size()) {
    switch (t[end]) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case ',':
      case ')':
      case ']':
      case '}':
        break;
      default:
        return false;
    }
  }
  number = t.substr(c.position, end - c.position);
  c.position = end;
  return true;
}

CanonicalValue make_composite(CanonicalCursor& c, CanonicalKind kind) {
  CanonicalValue v;
  v.kind = kind;
  // The record starts with every view and span empty, so parts that the source omits read as
  // absent. Copies of the value share this one record, which lives until the arena is rewound.
  v.composite = c.arena.make<CanonicalComposite>();
  return v;
}

// The entries from `base` up of one of the cursor's stacks, moved into the arena.
template <typename T>
std::span<T> take_from(CanonicalCursor& c, std::vector<T>& stack, std::size_t base) {
  // Nested containers share one stack. Each notes the stack size as its base at the start and cuts
  // back to it at the end, so what lies above `base` belongs to the caller alone. For "[1, [2,
  // 3]]" the inner list has base 1, takes 2 and 3, and leaves the 1 of the outer list in place.
  const std::span<T> taken =
      c.arena.copy_of(std::span<const T>(stack.data() + base, stack.size() - base));
  // The copy has to come first, as this drops the entries. The vector keeps its capacity for the
  // next container.
  stack.resize(base);
  return taken;
}

CanonicalValue make_scalar(CanonicalKind kind, std::string_view text, bool flag = false) {
  CanonicalValue v;
  v.kind = kind;
  v.text = text;
  v.flag = flag;
  return v;
}

// After the ":" of an annotation (the colon consumed): the annotation, checked by the binding
// datatype rule.
CanonicalResult<std::string_view> binding_datatype(CanonicalCursor& c) {
  auto datatype = scan_canonical_datatype(c);
  if (!datatype) return datatype;
  // Only annotations of bindings, attribute entries and list items pass through this rule; a node
  // head calls the scan directly and applies node_head_datatype_ok instead.
  if (auto message = check_binding_datatype(*datatype))
    return std::unexpected(canonical_syntax_error_owned(c, std::move(*message)));
  return datatype;
}

// An annotation at ":" with the second-colon check of bindings and attribute entries.
CanonicalResult<std::string_view> colon_datatype(CanonicalCursor& c) {
  // The cursor must stand on the colon, which is consumed without a test.
  ++c.position;
  skip(c);
  if (at(c, ':')) return std::unexpected(canonical_diagnostic_at(c, Id::kExpectedDatatype));
  auto datatype = binding_datatype(c);
  // White space that trivia leaves (a form feed) is trimmed off the annotation; a second colon
  // behind it would be written right after the first, so it is refused as that one is.
  if (datatype && datatype->starts_with(':'))
    return std::unexpected(canonical_diagnostic_at(c, Id::kExpectedDatatype));
  return datatype;
}

bool is_line_blank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// The text of a trimtick string with a line feed: outer blank lines dropped, inner blank lines
// emptied, the common indent removed.
std::string normalize_trimtick(std::string_view text) {
  // As an example, "\n    a\n\n      b\n  " splits into five lines. The first and last are
  // dropped, the common indent is 4, and the result is "a\n\n  b".
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  std::size_t first = 0;
  // At the front at most one blank line goes, the one between the opening backtick and the first
  // line feed. Further blank lines there stay as empty lines, whereas at the end all blank lines
  // are dropped.
  if (is_line_blank(lines[0])) first = 1;
  std::size_t last = lines.size();
  while (last > first && is_line_blank(lines[last - 1])) --last;
  if (last == first) return {};
  // Blank lines are emptied before the indent is measured, so a short one cannot pull the common
  // indent down.
  for (std::size_t i = first; i < last; ++i)
    if (is_line_blank(lines[i])) lines[i] = {};
  // The first line with content decides whether blanks or tabs count as indent. A later line that
  // begins with the other one counts as indent 0, and then nothing is removed from any line.
  char indent_char = ' ';
  for (std::size_t i = first; i < last; ++i) {
    if (!lines[i].empty()) {
      indent_char = lines[i][0] == '\t' ? '\t' : ' ';
      break;
    }
  }
  // The starting value never survives the loop: the line at last - 1 is not blank, so at least one
  // line sets a real count.
  std::size_t common = std::string_view::npos;
  for (std::size_t i = first; i < last; ++i) {
    if (lines[i].empty()) continue;
    std::size_t n = 0;
    while (n < lines[i].size() && lines[i][n] == indent_char) ++n;
    common = std::min(common, n);
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) out.push_back('\n');
    if (!lines[i].empty()) out.append(lines[i].substr(common));
  }
  return out;
}

CanonicalResult<CanonicalValue> parse_null(CanonicalCursor& c) {
  ++c.position;
  if (c.at_end()) return std::unexpected(canonical_diagnostic_at(c, Id::kNullWithoutName));
  const char next = c.peek();
  // The quote must follow "!" directly, as no trivia is skipped in between.
  if (next == '"' || next == '\'' || next == '`') {
    auto reason = lex_canonical_quoted(c);
    if (!reason) return std::unexpected(std::move(reason.error()));
    // An empty reason, a reason of white space alone and a reason that repeats a sentinel each
    // have their own diagnostic. The empty one is tested first because the blank test would also
    // match it.
    if (reason->empty()) return std::unexpected(canonical_diagnostic_at(c, Id::kEmptyNullReason));
    if (reason->find_first_not_of(" \t\n\r") == std::string_view::npos)
      return std::unexpected(canonical_diagnostic_at(c, Id::kBlankNullReason));
    if (is_sentinel(*reason))
      return std::unexpected(canonical_diagnostic_at(c, Id::kSentinelNullReason));
    // The flag records that the reason was quoted, which tells it from a bare sentinel.
    return make_scalar(CanonicalKind::kNull, *reason, true);
  }
  auto word = scan_canonical_word(c);
  if (!word) return std::unexpected(std::move(word.error()));
  if (!is_sentinel(*word))
    return std::unexpected(canonical_diagnostic_at(c, Id::kInvalidNullSentinel));
  return make_scalar(CanonicalKind::kNull, *word);
}

CanonicalResult<CanonicalValue> parse_trimtick(CanonicalCursor& c) {
  // Only blanks and tabs may stand between ">" and the backtick; a line feed or another quote
  // there is an error.
  ++c.position;
  while (!c.at_end() && (c.peek() == ' ' || c.peek() == '\t')) ++c.position;
  if (!at(c, '`')) return std::unexpected(canonical_diagnostic_at(c, Id::kExpectedTrimtickOpener));
  auto text = lex_canonical_quoted(c);
  if (!text) return std::unexpected(std::move(text.error()));
  std::string_view value = *text;
  // Text on one line is kept as it stands, leading blanks included; only text with a line feed is
  // normalized.
  if (value.find('\n') != std::string_view::npos) {
    std::string normalized = normalize_trimtick(value);
    // `normalized` ends with this block, so a changed text has to be handed to the cursor for the
    // view to stay valid. An unchanged text keeps its first view and costs no storage.
    value = normalized == value ? value : c.keep(std::move(normalized));
  }
  return make_scalar(CanonicalKind::kString, value, true);
}

CanonicalResult<CanonicalValue> parse_reference(CanonicalCursor& c) {
  // The sigil is "~" or "~>", and its bounds are kept so that the token can be cut from the source
  // in one piece.
  const std::size_t sigil = c.position;
  ++c.position;
  if (at(c, '>')) ++c.position;
  const std::size_t sigil_end = c.position;
  skip(c);
  if (c.at_end()) return std::unexpected(canonical_diagnostic_at(c, Id::kExpectedToken));
  auto target = scan_canonical_word(c);
  if (!target) return std::unexpected(std::move(target.error()));
  const std::string_view sigil_text = c.text.substr(sigil, sigil_end - sigil);
  // Equal addresses mean that the target begins right behind the sigil, so the token is one slice
  // of the source. With trivia between them it is joined anew: "~> a" becomes "~>a".
  if (target->data() == c.text.data() + sigil_end)
    return make_scalar(CanonicalKind::kToken,
                       c.text.substr(sigil, sigil_text.size() + target->size()));
  std::string joined(sigil_text);
  // "~" and a target that begins with ">" would read back as a pointer: one blank stays.
  if (sigil_text.size() == 1 && target->front() == '>') joined.push_back(' ');
  joined.append(*target);
  return make_scalar(CanonicalKind::kToken, c.keep(std::move(joined)));
}

// A value word: number, infinity, temporal or other token, checked in the order of its form.
CanonicalResult<CanonicalValue> parse_word(CanonicalCursor& c, bool number_start) {
  const std::size_t start = c.position;
  auto scanned = scan_canonical_word(c);
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  const std::string_view w = *scanned;
  // The words true, false, yes, no, on and off pass every check below.
  if (!number_start && is_keyword_literal(w)) return make_scalar(CanonicalKind::kToken, w);
  // A word that starts like a number begins with a sign or a digit, so only the signed spelling
  // can match there. NaN is kept as a plain token, while Infinity has a kind of its own.
  if (w == (number_start ? "-NaN" : "NaN")) return make_scalar(CanonicalKind::kToken, w);
  if (w == (number_start ? "-Infinity" : "Infinity"))
    return make_scalar(CanonicalKind::kInfinity, w);
  // Every temporal shape holds a "-" or a ":"; most words hold neither.
  if (auto message = holds_any_of(w, "-:") ? temporal_literal_problem(w) : std::nullopt) {
    // The diagnostic is built for its code and its span over the whole word; its message is then
    // replaced by the temporal one.
    core::Diagnostic d =
        canonical_syntax_error_between(c.text, start, c.position, Id::kExpectedToken);
    d.message = std::move(*message);
    return std::unexpected(std::move(d));
  }
  if (is_canonical_number(w)) return make_scalar(CanonicalKind::kNumber, w);
  // A word with a leading digit or sign that is no number, such as a date that passed the temporal
  // check, stays a token and skips the radix and identifier checks.
  if (number_start) {
    if (w == "+NaN" || w == "+Infinity")
      return std::unexpected(canonical_diagnostic_at(c, Id::kInvalidNumber));
    return make_scalar(CanonicalKind::kToken, w);
  }
  if (w[0] == '%' && !is_canonical_radix(w))
    return std::unexpected(
        canonical_syntax_error_between(c.text, start, c.position, Id::kInvalidRadix, {w}));
  // A bare identifier is not a value: only the keyword words may stand without quotes or a sigil.
  if (is_canonical_identifier(w) && !is_keyword_literal(w))
    return std::unexpected(
        canonical_syntax_error_between(c.text, start, c.position, Id::kUnexpectedToken, {w}));
  return make_scalar(CanonicalKind::kToken, w);
}

CanonicalResult<CanonicalValue> parse_object(CanonicalCursor& c) {
  CANONICAL_TRY(enter(c));
  CANONICAL_TRY(expect_canonical_char(c, '{'));
  skip(c);
  CanonicalValue object = make_composite(c, CanonicalKind::kObject);
  // The base is read before the first member, and a nested object cuts the stack back to its own
  // base, so each member is pushed right after its earlier siblings.
  const std::size_t base = c.member_stack.size();
  // At the end of the text this test is still true, but parse_canonical_binding then fails for
  // want of "=", so the loop cannot run on.
  while (!at(c, '}')) {
    auto member = parse_canonical_binding(c);
    if (!member) return std::unexpected(std::move(member.error()));
    c.member_stack.push_back(*member);
    skip(c);
    // Commas between members are optional and one may trail. A second comma in a row is left to
    // the key parser.
    if (at(c, ',')) ++c.position;
    skip(c);
  }
  ++c.position;
  object.composite->members = take_from(c, c.member_stack, base);
  leave(c);
  return object;
}

CanonicalResult<CanonicalValue> parse_sequence(CanonicalCursor& c, CanonicalKind kind, char opener,
                                               char closer) {
  // The level is opened before the items are read, since these may hold further containers.
  CANONICAL_TRY(enter(c));
  CANONICAL_TRY(expect_canonical_char(c, opener));
  auto items = parse_canonical_list_items(c, closer);
  if (!items) return std::unexpected(std::move(items.error()));
  CanonicalValue sequence = make_composite(c, kind);
  sequence.composite->items = *items;
  leave(c);
  return sequence;
}

// Annotations on a node head: simple labels or node<T>, never clarifiers.
bool node_head_datatype_ok(std::string_view datatype) {
  // With type arguments only the base name "node" passes: "node<a>" is accepted and "list<a>" is
  // refused.
  if (datatype.find('<') != std::string_view::npos && datatype_base_name(datatype) != "node")
    return false;
  // Looking for "[" first spares the group scan for the usual head without one.
  return datatype.find('[') == std::string_view::npos ||
         canonical_clarifier_groups(datatype).empty();
}

CanonicalResult<CanonicalValue> parse_node(CanonicalCursor& c) {
  CANONICAL_TRY(enter(c));
  CANONICAL_TRY(expect_canonical_char(c, '<'));
  skip(c);
  CanonicalValue node = make_composite(c, CanonicalKind::kNode);
  // The reference stays good while children allocate more records, because an arena block never
  // moves once it exists.
  CanonicalComposite& n = *node.composite;
  auto tag = parse_canonical_key(c);
  if (!tag) return std::unexpected(std::move(tag.error()));
  node.text = *tag;
  skip(c);
  CANONICAL_TRY(read_identity(c, n.identity));
  skip(c);
  bool annotated = false;
  // Attributes and annotation may come in either order. A second annotation ends the loop and then
  // fails at the check for ">".
  while (true) {
    if (at(c, '@') && n.attributes.empty()) {
      auto attributes = parse_canonical_attributes(c);
      if (!attributes) return std::unexpected(std::move(attributes.error()));
      n.attributes = *attributes;
    } else if (at(c, ':') && !annotated) {
      ++c.position;
      auto datatype = scan_canonical_datatype(c);
      if (!datatype) return std::unexpected(std::move(datatype.error()));
      if (!node_head_datatype_ok(*datatype))
        return std::unexpected(canonical_diagnostic_at(c, Id::kNodeHeadDatatype));
      n.datatype = *datatype;
      annotated = true;
    } else {
      break;
    }
    skip(c);
  }
  skip(c);
  // The child list is optional, and "()" leaves the items empty just as no list does. Otherwise
  // the item loop consumes the ")" itself.
  if (at(c, '(')) {
    ++c.position;
    skip(c);
    if (at(c, ')')) {
      ++c.position;
    } else {
      auto children = parse_canonical_list_items(c, ')');
      if (!children) return std::unexpected(std::move(children.error()));
      n.items = *children;
    }
  }
  skip(c);
  CANONICAL_TRY(expect_canonical_char(c, '>'));
  leave(c);
  return node;
}

// A list item that begins with an identity, an attribute block or an annotation.
CanonicalResult<CanonicalValue> parse_annotated_item(CanonicalCursor& c) {
  // The head has a fixed order: identity, attributes, annotation, "=", value. The item adds no
  // nesting level of its own; its attribute block and its inner value count theirs.
  CanonicalValue item = make_composite(c, CanonicalKind::kAnnotated);
  CanonicalComposite& head = *item.composite;
  CANONICAL_TRY(read_identity(c, head.identity));
  skip(c);
  if (at(c, '@')) {
    auto attributes = parse_canonical_attributes(c);
    if (!attributes) return std::unexpected(std::move(attributes.error()));
    head.attributes = *attributes;
  }
  skip(c);
  if (at(c, ':')) {
    ++c.position;
    auto datatype = binding_datatype(c);
    if (!datatype) return std::unexpected(std::move(datatype.error()));
    head.datatype = *datatype;
  }
  skip(c);
  if (!at(c, '=')) return std::unexpected(canonical_diagnostic_at(c, Id::kExpectedEqualsAfterHead));
  ++c.position;
  skip(c);
  auto inner = parse_canonical_value(c);
  if (!inner) return std::unexpected(std::move(inner.error()));
  // `inner` is a local, so the value is copied into the arena as a list of one. A composite inside
  // it is already there and is only pointed to.
  head.items = c.arena.copy_of(std::span<const CanonicalValue>(&*inner, 1));
  return item;
}

}  // namespace

CanonicalResult<void> expect_canonical_char(CanonicalCursor& c, char expected) {
  // The end of the text fails just like a wrong byte, and on failure the cursor does not move.
  if (at(c, expected)) {
    ++c.position;
    return {};
  }
  return std::unexpected(
      canonical_diagnostic_at(c, Id::kExpectedChar, {std::string_view(&expected, 1)}));
}

std::optional<std::string> check_binding_datatype(std::string_view datatype) {
  if (datatype_base_name(datatype) != "node") return std::nullopt;
  const std::size_t open = datatype.find('<');
  if (open == std::string_view::npos) return std::nullopt;
  // Only the outermost arguments of "node<...>" are judged: "node<a<b,c>,d>" is split into
  // "a<b,c>" and "d". Each depth moves only while the other is zero, so a comma inside either kind
  // of bracket does not split.
  std::size_t angle = 0;
  std::size_t square = 0;
  std::size_t start = open + 1;
  bool violation = false;
  auto check = [&](std::string_view argument) {
    argument = base::trim_unicode_white_space(argument);
    // An empty argument, as between two commas, is no violation here.
    if (argument.empty()) return;
    const std::string_view name = datatype_base_name(argument);
    if (name != "node" && is_reserved_datatype_name(name)) violation = true;
  };
  for (std::size_t i = open + 1; i < datatype.size(); ++i) {
    const char ch = datatype[i];
    if (square == 0 && ch == '<') {
      ++angle;
    } else if (square == 0 && ch == '>') {
      if (angle == 0) {
        check(datatype.substr(start, i - start));
        // This marks the list as closed, so the check after the loop runs only for an annotation
        // without its closing ">".
        start = std::string_view::npos;
        break;
      }
      --angle;
    } else if (angle == 0 && ch == '[') {
      ++square;
    } else if (angle == 0 && ch == ']') {
      if (square > 0) --square;
    } else if (ch == ',' && angle == 0 && square == 0) {
      check(datatype.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start != std::string_view::npos) check(datatype.substr(start));
  if (!violation) return std::nullopt;
  return std::string(canonical_template(Id::kBindingNodeDatatype));
}

CanonicalResult<std::string_view> parse_canonical_key(CanonicalCursor& c) {
  skip_in_line(c);
  // A quoted key is taken whole, so a quoted "ovra" never goes on to the header name.
  if (at(c, '"') || at(c, '\'')) return lex_canonical_quoted(c);
  if (std::string_view key; take_identifier_key(c, key)) return key;
  auto token = scan_canonical_token(c, StopSet::kKey);
  if (!token || *token != "ovra") return token;
  // The place right after "ovra" is kept: if no colon follows, the cursor goes back there and
  // "ovra" is an ordinary key. With a colon it is read as the start of a header key, even across
  // blanks.
  const std::size_t after = c.position;
  skip(c);
  if (!at(c, ':')) {
    c.position = after;
    return token;
  }
  const std::size_t colon = c.position;
  ++c.position;
  skip(c);
  auto name = scan_canonical_token(c, StopSet::kHeaderName);
  if (!name) return name;
  // Written without blanks, the key is a view of the source.
  if (colon == after && token->data() + 4 == c.text.data() + colon &&
      name->data() == c.text.data() + colon + 1)
    return c.text.substr(static_cast<std::size_t>(token->data() - c.text.data()), 5 + name->size());
  // Spelled with trivia around the colon, the key is rebuilt, so "ovra : mode" gives "ovra:mode"
  // and compares equal to the compact form. In that form the slice is 5 bytes for "ovra:" plus the
  // name, 9 in this case.
  std::string joined("ovra:");
  joined.append(*name);
  return c.keep(std::move(joined));
}

CanonicalResult<std::optional<std::string_view>> parse_canonical_identity(CanonicalCursor& c) {
  if (!at(c, '\\')) return std::optional<std::string_view>();
  const std::string_view t = c.text;
  const std::size_t open = c.position;
  std::size_t i = open + 1;
  while (i < t.size() && (base::is_ascii_alnum(t[i]) || t[i] == '-' || t[i] == '_')) ++i;
  // The finding spans from the opening backslash to `end`, and the cursor moves there too.
  auto invalid = [&](std::size_t end) {
    c.position = end;
    return std::unexpected(canonical_syntax_error_between(t, open, end, Id::kInvalidIdentity));
  };
  if (i >= t.size()) return invalid(t.size());
  if (t[i] != '\\') {
    // With a bad byte inside, the span runs through the next backslash if there is one, else to
    // the end of the text.
    const std::size_t next = t.find('\\', i);
    return invalid(next == std::string_view::npos ? t.size() : next + 1);
  }
  // Two backslashes in a row hold an empty identity, which is refused because empty stands for
  // absent in the records.
  if (i == open + 1) return invalid(i + 1);
  const std::string_view identity = t.substr(open + 1, i - open - 1);
  c.position = i + 1;
  // The set belongs to the cursor and is not cleared with the arena, so an identity must be unique
  // across the whole text, nested attributes included.
  if (!c.seen_identities.insert(identity).second) {
    return std::unexpected(
        canonical_syntax_error_between(t, open, i + 1, Id::kDuplicateIdentity, {identity}));
  }
  return std::optional<std::string_view>(identity);
}

CanonicalResult<CanonicalAttributes> parse_canonical_attributes(CanonicalCursor& c) {
  CANONICAL_TRY(enter(c));
  CANONICAL_TRY(expect_canonical_char(c, '@'));
  skip(c);
  CANONICAL_TRY(expect_canonical_char(c, '{'));
  skip(c);
  const std::size_t base = c.attribute_stack.size();
  while (!at(c, '}')) {
    CanonicalAttribute entry;
    auto key = parse_canonical_key(c);
    if (!key) return std::unexpected(std::move(key.error()));
    entry.key = *key;
    skip(c);
    CANONICAL_TRY(read_identity(c, entry.identity));
    skip(c);
    if (at(c, '@')) {
      auto nested = parse_canonical_attributes(c);
      if (!nested) return std::unexpected(std::move(nested.error()));
      entry.attributes = *nested;
    }
    skip(c);
    if (at(c, ':')) {
      auto datatype = colon_datatype(c);
      if (!datatype) return std::unexpected(std::move(datatype.error()));
      entry.datatype = *datatype;
    }
    skip(c);
    CANONICAL_TRY(expect_canonical_char(c, '='));
    skip(c);
    auto value = parse_canonical_value(c);
    if (!value) return std::unexpected(std::move(value.error()));
    entry.value = *value;
    // The entry is pushed only when complete. Its nested block and value may use the same stack
    // meanwhile, but they cut it back to this height before they return.
    c.attribute_stack.push_back(entry);
    skip(c);
    if (at(c, ',')) ++c.position;
    skip(c);
  }
  ++c.position;
  // Ascending key order, the last entry of a repeated key in place of the earlier ones.
  const std::span<CanonicalAttribute> entries(c.attribute_stack.data() + base,
                                              c.attribute_stack.size() - base);
  // The sort must be stable: among equal keys the source order has to survive, so that the last of
  // a group is the last one written.
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const CanonicalAttribute& a, const CanonicalAttribute& b) { return a.key < b.key; });
  std::size_t kept = 0;
  // Keys b=1, a=2, b=3 sort to a=2, b=1, b=3. The first is kept, b=1 is skipped because its key
  // comes again, and b=3 moves to slot 1, leaving two entries. `kept` never passes `i`, so no
  // unread entry is overwritten.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].key == entries[i].key) continue;
    if (kept != i) entries[kept] = entries[i];
    ++kept;
  }
  // The leftovers behind the kept entries must go before take_from, which copies everything above
  // `base`.
  c.attribute_stack.resize(base + kept);
  CanonicalAttributes block;
  block.entries = take_from(c, c.attribute_stack, base);
  leave(c);
  return block;
}

CanonicalResult<std::span<CanonicalValue>> parse_canonical_list_items(CanonicalCursor& c,
                                                                      char closer) {
  const std::size_t base = c.item_stack.size();
  skip(c);
  while (true) {
    if (c.at_end()) {
      // At the end of the text parse_canonical_value can only fail, so it is called just for its
      // missing-value diagnostic.
      auto missing = parse_canonical_value(c);
      return std::unexpected(std::move(missing.error()));
    }
    if (c.peek() == closer) {
      ++c.position;
      return take_from(c, c.item_stack, base);
    }
    // The odd white space has to go before the first byte is read, as that byte decides between an
    // annotated item and a plain value. The end test guards the peek below.
    if (skip_word_white_space(c) && c.at_end())
      return std::unexpected(canonical_diagnostic_at(c, Id::kExpectedToken));
    const char first = c.peek();
    auto item = first == '\\' || first == '@' || first == ':' ? parse_annotated_item(c)
                                                              : parse_canonical_value(c);
    if (!item) return std::unexpected(std::move(item.error()));
    c.item_stack.push_back(*item);
    // The skip stays on the line so that a line feed is seen as a delimiter: "[1\n2]" holds two
    // items, while "[1 2]" is refused.
    skip_in_line(c);
    if (c.at_end()) return std::unexpected(canonical_diagnostic_at(c, Id::kExpectedListDelimiter));
    const char next = c.peek();
    if (next == ',') {
      // A closer after the comma is met at the top of the loop, so a trailing comma adds no item.
      ++c.position;
    } else if (next == '\n') {
      while (at(c, '\n')) ++c.position;
      // A comma directly behind the line feeds belongs to the same delimiter.
      if (at(c, ',')) ++c.position;
    } else if (next != closer) {
      return std::unexpected(canonical_diagnostic_at(c, Id::kExpectedListDelimiter));
    }
    skip(c);
  }
}

CanonicalResult<CanonicalValue> parse_canonical_value(CanonicalCursor& c) {
  if (c.at_end()) {
    return std::unexpected(
        canonical_syntax_error_between(c.text, c.text.size(), c.text.size(), Id::kMissingValue));
  }
  // The recursion goes one level deep at most: the skip stops at a byte that is no such white
  // space, so the second call finds nothing to skip.
  if (skip_word_white_space(c)) {
    if (c.at_end()) return std::unexpected(canonical_diagnostic_at(c, Id::kExpectedToken));
    return parse_canonical_value(c);
  }
  switch (c.peek()) {
    case '!':
      return parse_null(c);
    case '"':
    case '\'':
    case '`': {
      bool plain = false;
      // `plain` is passed on to the record for ordinary quoted strings only; trimticks and
      // symbolic values leave it false.
      auto text = lex_canonical_quoted(c, &plain);
      if (!text) return std::unexpected(std::move(text.error()));
      CanonicalValue string = make_scalar(CanonicalKind::kString, *text);
      string.plain = plain;
      return string;
    }
    case '>':
      return parse_trimtick(c);
    case '|': {
      auto text = lex_canonical_quoted(c);
      if (!text) return std::unexpected(std::move(text.error()));
      return make_scalar(CanonicalKind::kSymbolic, *text);
    }
    case '(':
      return parse_sequence(c, CanonicalKind::kTuple, '(', ')');
    case '[':
      return parse_sequence(c, CanonicalKind::kList, '[', ']');
    case '{':
      return parse_object(c);
    case '<':
      return parse_node(c);
    case '~':
      return parse_reference(c);
    case '+':
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      // The short path takes unsigned plain decimals. A sign fails its first digit run, so signed
      // numbers go through the full word checks.
      if (std::string_view number; take_plain_decimal(c, number))
        return make_scalar(CanonicalKind::kNumber, number);
      return parse_word(c, true);
    default:
      return parse_word(c, false);
  }
}

CanonicalResult<CanonicalBinding> parse_canonical_binding(CanonicalCursor& c) {
  CanonicalBinding binding;
  // The short path is tried at the cursor before anything is skipped. On failure the cursor has
  // not moved, and the general path starts from the same place.
  if (!take_identifier_key(c, binding.key)) {
    auto key = parse_canonical_key(c);
    if (!key) return std::unexpected(std::move(key.error()));
    binding.key = *key;
  }
  skip(c);
  CANONICAL_TRY(read_identity(c, binding.identity));
  skip(c);
  // The parts have a fixed order: key, identity, attributes, annotation, "=", value. One out of
  // order is not looked for again and ends in the missing "=" diagnostic below.
  if (at(c, '@')) {
    auto attributes = parse_canonical_attributes(c);
    if (!attributes) return std::unexpected(std::move(attributes.error()));
    binding.attributes = *attributes;
  }
  skip(c);
  if (at(c, ':')) {
    auto datatype = colon_datatype(c);
    if (!datatype) return std::unexpected(std::move(datatype.error()));
    binding.datatype = *datatype;
  }
  skip(c);
  if (!at(c, '=')) {
    return std::unexpected(canonical_diagnostic_at(c, Id::kExpectedEqualsAfterKey, {binding.key}));
  }
  ++c.position;
  skip(c);
  auto value = parse_canonical_value(c);
  if (!value) return std::unexpected(std::move(value.error()));
  // The value may point into the arena, so the binding is good only until the next rewind.
  // canonicalize_source therefore rewinds only after a body binding is written, when the header is
  // written too.
  binding.value = *value;
  return binding;
}

}  // namespace ovra::canonical
