// The KIVRO expression grammar: one recursive-descent level per bracket nesting level, each over
// its own normalised text, sharing one pair of counters and one warning list. The functions on
// the recursive path return owning pointers (null on failure) and leave their error in the
// cursor's failure slot, so that each level costs only a few hundred bytes of native stack.
#include <string>
#include <utility>

#include "base/internal_fault.h"
#include "base/text.h"
#include "kivro/query/expression_cursor.h"
#include "kivro/query/query_errors.h"
#include "kivro/query/query_lexer.h"

namespace ovra::kivro {
namespace detail {
namespace {

// Parses an expression from the loosest operator to the tightest: parse_level handles or, then
// come and, not, one comparison and the primaries. A primary that opens a bracket cuts out the
// inner text, normalises it and starts a new parse_level on it. Each level works on a copy of the
// outer cursor, so its position is private while counters, warnings and the failure slot are
// shared through pointers. A null pointer, false, kFailed or -2 means the slot is filled and the
// caller must return at once. parse_standalone_expression does the limit prescan, comment
// stripping and first normalisation before parse_or_expression.
bool is_word_char(char c) { return base::is_ascii_alnum(c) || c == '_'; }
bool is_identifier_start(char c) { return base::is_ascii_alpha(c) || c == '_'; }

void skip_expression_whitespace(ExpressionCursor& cursor) {
  while (!cursor.at_end() && is_query_blank(cursor.peek())) ++cursor.position;
}

// Kept out of line so that the error record's strings live in this frame and not in the frames of
// the recursive callers. The slot is simply overwritten, so a caller must return as soon as it
// gets null.
[[gnu::noinline]] ExpressionPtr fail(ExpressionCursor& cursor, KivroParseError error) {
  *cursor.failure = std::move(error);
  return nullptr;
}

[[gnu::noinline]] ExpressionPtr fail_code(ExpressionCursor& cursor, QueryCode code,
                                          std::uint64_t index) {
  *cursor.failure = query_error(code, index);
  return nullptr;
}

// False means that the limit error is already in the slot; reporting another error after it would
// replace it.
[[gnu::noinline]] bool token_counted(ExpressionCursor& cursor, std::uint64_t index) {
  if (auto error = count_token(cursor, index)) {
    *cursor.failure = std::move(*error);
    return false;
  }
  return true;
}

[[gnu::noinline]] bool node_counted(ExpressionCursor& cursor, std::uint64_t index) {
  if (auto error = count_node(cursor, index)) {
    *cursor.failure = std::move(*error);
    return false;
  }
  return true;
}

// Runs a reader that returns a node by value (literals, paths: never on the recursive path)
// and boxes its result.
template <ExprResult (*Reader)(ExpressionCursor&)>
[[gnu::noinline]] ExpressionPtr boxed_read(ExpressionCursor& cursor) {
  // The node is held by value only in this frame, which is gone before the grammar recurses again;
  // inlining it would add its size to each level's stack.
  ExprResult result = Reader(cursor);
  if (!result) return fail(cursor, std::move(result.error()));
  return std::make_unique<QueryExpression>(std::move(*result));
}

template <typename Node>
ExpressionPtr make_node(Node&& node) {
  return std::make_unique<QueryExpression>(std::forward<Node>(node));
}

// A failed count must stay distinct from an absent keyword: a caller that took kFailed for kNo
// would carry on parsing with an error already in the slot.
enum class Match : std::uint8_t { kNo, kYes, kFailed };

// Skips blanks, then matches `word` as a whole word; counts its token on success.
Match match_keyword(ExpressionCursor& cursor, std::string_view word) {
  const std::size_t saved = cursor.position;
  skip_expression_whitespace(cursor);
  const std::size_t at = cursor.position;
  const std::string_view rest = cursor.text.substr(at);
  // Both neighbours are checked, so "in" is not found in "index", where a 'd' follows, while
  // "not(" does match because '(' is no word character.
  const bool matches = rest.starts_with(word) && (at == 0 || !is_word_char(cursor.text[at - 1])) &&
                       (rest.size() == word.size() || !is_word_char(rest[word.size()]));
  if (!matches) {
    // The skipped blanks are given back too, so a failed attempt leaves no trace and the caller
    // can try another keyword from the same place.
    cursor.position = saved;
    return Match::kNo;
  }
  cursor.position = at + word.size();
  return token_counted(cursor, cursor.position) ? Match::kYes : Match::kFailed;
}

// The comparison operator at the cursor, if any (counting its token), as its index; -1 when
// there is none, -2 when counting failed.
int parse_comparison_operator(ExpressionCursor& cursor) {
  // match_keyword restores the position when it finds nothing, so the blanks have to be skipped
  // here as well or the peeks below would see a blank instead of an operator.
  skip_expression_whitespace(cursor);
  const Match in = match_keyword(cursor, "in");
  if (in == Match::kFailed) return -2;
  if (in == Match::kYes) return static_cast<int>(BinaryOperator::kIn);
  const char a = cursor.peek();
  const char b = cursor.peek(1);
  BinaryOperator op;
  std::size_t length = 2;
  // The two-character operators are tested first; otherwise "<=" would be read as '<' and leave
  // '=' in front of the right operand. A lone '=' matches no branch and gives -1.
  if (a == '=' && b == '=') {
    op = BinaryOperator::kEqual;
  } else if (a == '!' && b == '=') {
    op = BinaryOperator::kNotEqual;
  } else if (a == '<' && b == '=') {
    op = BinaryOperator::kLessEqual;
  } else if (a == '>' && b == '=') {
    op = BinaryOperator::kGreaterEqual;
  } else if (a == '<') {
    op = BinaryOperator::kLess;
    length = 1;
  } else if (a == '>') {
    op = BinaryOperator::kGreater;
    length = 1;
  } else {
    return -1;
  }
  cursor.position += length;
  return token_counted(cursor, cursor.position) ? static_cast<int>(op) : -2;
}

// With the cursor just after `open`, finds the matching `close` and sets `inner` to the text
// between; false (with the error left in the cursor) when it cannot.
[[gnu::noinline]] bool scan_bracketed_text(ExpressionCursor& cursor, char open, char close,
                                           std::string_view& inner) {
  const std::uint64_t max_depth = effective_nesting_depth(*cursor.limits);
  // The text inside would be parsed one level deeper, so with a maximum of 128 a bracket opened at
  // depth 128 is refused before its content is scanned.
  if (cursor.depth >= max_depth) {
    fail(cursor, query_limit_error("nesting depth", max_depth, cursor.position));
    return false;
  }
  const std::size_t opener = cursor.position - 1;
  const std::size_t begin = cursor.position;
  const std::string_view text = cursor.text;
  std::size_t level = 1;
  QuoteState quote;
  std::size_t i = begin;
  while (i < text.size()) {
    // What the quote state consumes never reaches the comparisons below, so a bracket inside
    // quoted text does not change the level.
    if (quote.consume(text, i)) continue;
    const char c = text[i];
    if (c == open) {
      // Only the requested pair is counted. For "(a (b)) c" the level starts at 1 after the first
      // '(', rises to 2, falls to 1 and reaches 0 at the second ')', leaving "a (b)" as the inner
      // text.
      ++level;
    } else if (c == close && --level == 0) {
      cursor.position = i + 1;
      inner = text.substr(begin, i - begin);
      return true;
    }
    ++i;
  }
  // The error points at the opening bracket, one byte before the starting position, and the cursor
  // has not moved.
  fail_code(cursor, open == '(' ? QueryCode::kUnterminatedParen : QueryCode::kUnterminatedBrace,
            opener);
  return false;
}

ExpressionPtr parse_level(std::string_view text, const ExpressionCursor& outer,
                          std::uint64_t depth);

// Parses `text` as a nested level one deeper than the cursor's.
ExpressionPtr parse_nested(const ExpressionCursor& cursor, std::string_view text) {
  // The nested level reads views into this local string, so nodes must own their text; a view
  // stored in a node would dangle once this function returns. Normalising also turns the content
  // of "( )" into an empty text, which parse_level rejects.
  const std::string normalised = normalize_clause_text(text);
  return parse_level(normalised, cursor, cursor.depth + 1);
}

// These characters end a path only outside its brackets. With '!', '<', '=' and '>' among them,
// "$.a!=1" splits into a path and a comparison without blanks.
bool ends_path(char c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '!':
    case ')':
    case ',':
    case '<':
    case '=':
    case '>':
    case '}':
      return true;
    default:
      return false;
  }
}

// First finds where the path ends by tracking quotes and brackets, then rewrites a relative path
// as a contextual address so that one address parser serves all forms. The caller has seen '$',
// '.' or '?' at the cursor, none of which ends a path, so the written text has at least one
// character.
ExprResult parse_path(ExpressionCursor& cursor) {
  const std::string_view text = cursor.text;
  const std::size_t start = cursor.position;
  std::size_t paren = 0, square = 0, angle = 0;
  bool colon = false;
  std::size_t i = start;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      // Quoted text is skipped whole, so blanks and operators in it do not end the path. A
      // backslash takes the next character along; if it is the last character, the index passes
      // the end by one and is pulled back after the loop.
      ++i;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      if (i < text.size()) ++i;
      continue;
    }
    if (c == '(') {
      ++paren;
    } else if (c == '[') {
      ++square;
    } else if (c == ':') {
      colon = true;
    } else if (c == ')' && paren > 0) {
      --paren;
    } else if (c == ']') {
      // A ']' without an opener does not end the path; it stays in the text and is left to the
      // address parser.
      if (square > 0) --square;
    } else if (c == '<' && (colon || (i > start && text[i - 1] == '.'))) {
      // A '<' directly after '.' or anywhere after a ':' opens a group instead of a comparison.
      // "$.a<3" therefore ends before '<', whereas in "$.a:b<c>" the group belongs to the path;
      // after a ':' a less-than needs a blank in front of it.
      ++angle;
    } else if (c == '>' && angle > 0) {
      --angle;
    } else {
      if (c == '<') colon = false;
      if (paren == 0 && square == 0 && angle == 0 && ends_path(c)) break;
    }
    ++i;
  }
  if (i > text.size()) i = text.size();
  cursor.position = i;
  const std::string_view written = text.substr(start, i - start);
  // A single dot is the current value and has no address to parse, so it is counted and returned
  // here.
  if (written == ".") {
    if (auto error = count_token(cursor, cursor.position))
      return std::unexpected(std::move(*error));
    if (auto error = count_node(cursor, cursor.position)) return std::unexpected(std::move(*error));
    return QueryExpression(CurrentExpression{});
  }
  const bool relative = written[0] == '.';
  // ".[0]" reads as "?[0]"; ".a" and '.["a"]' read as "?.a" and '?.["a"]'.
  const bool positional = relative && written.size() >= 2 && written[1] == '[' &&
                          (written.size() < 3 || written[2] != '"');
  std::string address_text;
  if (positional) {
    address_text = "?";
    address_text.append(written.substr(1));
  } else if (relative) {
    address_text = "?";
    address_text.append(written);
  } else {
    address_text = std::string(written);
  }
  const bool prefixed = relative && !positional;
  auto rebase = [&](std::uint64_t index) -> std::uint64_t {
    // The '?' put before ".a" shifts each index by one, while in ".[0]" it replaces the dot and
    // shifts nothing. For ".a" at start 5, the 'a' has index 2 in "?.a" and maps to 2 - 1 + 5 = 6.
    if (prefixed) index = index > 0 ? index - 1 : 0;
    return index + start;
  };
  auto parsed = parse_address_with_limits(address_text, cursor.max_position_index,
                                          effective_nesting_depth(*cursor.limits));
  if (!parsed) {
    KivroParseError error = std::move(parsed.error());
    error.index = rebase(error.index);
    return std::unexpected(std::move(error));
  }
  for (AddressWarning& warning : parsed->warnings) {
    warning.index = rebase(warning.index);
    cursor.warnings->push_back(std::move(warning));
  }
  PathExpression path;
  path.text = parsed->address.canonical;
  // The canonical text still carries the substituted '?'. It is turned back into the relative
  // spelling: "?[0]" becomes ".[0]" and "?.a" becomes ".a", while the stored address keeps the '?'
  // form.
  if (positional) {
    path.text[0] = '.';
  } else if (prefixed) {
    path.text.erase(0, 1);
  }
  // The root and the canonical text are read before the address is moved away below.
  path.anchor = relative                                           ? PathAnchor::kRelative
                : parsed->address.root == AddressRoot::kContextual ? PathAnchor::kContextual
                                                                   : PathAnchor::kAbsolute;
  path.address = std::move(parsed->address);
  // Counting comes after the address has parsed, so a malformed address is reported in preference
  // to an exceeded token or node limit.
  if (auto error = count_token(cursor, cursor.position)) return std::unexpected(std::move(*error));
  if (auto error = count_node(cursor, cursor.position)) return std::unexpected(std::move(*error));
  return QueryExpression(std::move(path));
}

ExpressionPtr parse_group(ExpressionCursor& cursor) {
  ++cursor.position;
  std::string_view inner_text;
  if (!scan_bracketed_text(cursor, '(', ')', inner_text)) return nullptr;
  ExpressionPtr inner = parse_nested(cursor, inner_text);
  // The group's own node is counted after everything inside it, so inner nodes use up the limit
  // first.
  if (!inner || !node_counted(cursor, cursor.position)) return nullptr;
  return make_node(GroupExpression{std::move(inner)});
}

// Looks through any number of groups, so exists((.a)) passes and exists(.a == 1) does not. The
// loop relies on a group's inner pointer being non-null, which parse_group ensures by building the
// node only after its content has parsed.
bool is_unwrapped_resolution(const QueryExpression& expression) {
  const QueryExpression* e = &expression;
  while (const auto* group = e->get_if<GroupExpression>()) e = group->inner.get();
  return e->get_if<CurrentExpression>() != nullptr || e->get_if<PathExpression>() != nullptr;
}

[[gnu::noinline]] ExpressionPtr keyword_literal(ExpressionCursor& cursor, std::string_view name,
                                                bool boolean) {
  ExprResult literal =
      boolean
          ? make_literal(cursor, QueryLiteralKind::kBoolean,
                         {QueryLiteralValue::Kind::kBoolean, {}, name == "true"}, std::string(name))
          : make_literal(cursor, QueryLiteralKind::kToggle,
                         {QueryLiteralValue::Kind::kText, std::string(name), false},
                         std::string(name));
  if (!literal) return fail(cursor, std::move(literal.error()));
  return std::make_unique<QueryExpression>(std::move(*literal));
}

ExpressionPtr parse_identifier_form(ExpressionCursor& cursor) {
  const std::size_t start = cursor.position;
  while (!cursor.at_end() && is_word_char(cursor.peek())) ++cursor.position;
  const std::string_view name = cursor.text.substr(start, cursor.position - start);
  // The word is counted before it is classified, so true, on and a call's name each use this
  // token.
  if (!token_counted(cursor, cursor.position)) return nullptr;
  if (name == "true" || name == "false") return keyword_literal(cursor, name, true);
  if (name == "on" || name == "off" || name == "yes" || name == "no") {
    return keyword_literal(cursor, name, false);
  }
  skip_expression_whitespace(cursor);
  if (!eat_char(cursor, '(')) {
    // A bare word that is neither a literal nor a call is an error; blanks between a name and its
    // '(' are allowed, and the index lies after them.
    return fail_code(cursor, QueryCode::kUnexpectedIdentifier, cursor.position);
  }
  std::string_view argument_text;
  if (!scan_bracketed_text(cursor, '(', ')', argument_text)) return nullptr;
  std::vector<ExpressionPtr> arguments;
  // Blank content means no arguments. Without this test the empty text could reach parse_nested
  // and fail as a missing expression. An empty piece between two commas does fail that way.
  if (!base::trim_unicode_white_space(argument_text).empty()) {
    for (std::string_view piece : split_top_level_commas(argument_text)) {
      ExpressionPtr argument = parse_nested(cursor, piece);
      if (!argument) return nullptr;
      arguments.push_back(std::move(argument));
    }
  }
  // The node is counted before the arity checks, so an exceeded limit is reported ahead of a wrong
  // number of arguments.
  if (!node_counted(cursor, cursor.position)) return nullptr;
  if (name == "exists" || name == "absent") {
    if (arguments.size() != 1 || !is_unwrapped_resolution(*arguments[0])) {
      return fail_code(cursor, QueryCode::kExistenceArity, cursor.position);
    }
    return make_node(ExistenceExpression{
        name == "exists" ? ExistenceOperator::kExists : ExistenceOperator::kAbsent,
        std::move(arguments[0])});
  }
  if (name == "any" || name == "all" || name == "none") {
    if (arguments.size() != 1) {
      return fail_code(cursor, QueryCode::kCardinalityArity, cursor.position);
    }
    const CardinalityOperator op = name == "any"   ? CardinalityOperator::kAny
                                   : name == "all" ? CardinalityOperator::kAll
                                                   : CardinalityOperator::kNone;
    return make_node(CardinalityExpression{op, std::move(arguments[0])});
  }
  // Other names are accepted with any number of arguments; nothing here checks that such a
  // function exists.
  return make_node(CallExpression{std::string(name), std::move(arguments)});
}

// At a blank in a projection's content: does "name =" (not "==") follow?
bool starts_next_field(std::string_view content, std::size_t i) {
  while (i < content.size() && is_query_blank(content[i])) ++i;
  // Used to find where an unbracketed value stops. In "a = 1 b = 2" the blank before b starts a
  // new field, but in "a = 1 b == 2" it does not, because "==" is a comparison.
  if (i >= content.size() || !is_identifier_start(content[i])) return false;
  while (i < content.size() && is_word_char(content[i])) ++i;
  while (i < content.size() && is_query_blank(content[i])) ++i;
  return i < content.size() && content[i] == '=' &&
         (i + 1 >= content.size() || content[i + 1] != '=');
}

struct RawField {
  std::string_view name;
  std::string_view value;
};

// Cuts a projection's content into fields; false (error in the cursor) on a malformed field.
[[gnu::noinline]] bool cut_projection_fields(ExpressionCursor& cursor, std::string_view content,
                                             std::vector<RawField>& fields) {
  // Blanks separate the fields. In "a = 1 b = .x" the first value begins at 3, just after '=', and
  // stops at the blank at 5, giving " 1"; the next round skips that blank and reads b. Error
  // indexes count from the start of the content, not of the enclosing text.
  std::size_t i = 0;
  while (true) {
    while (i < content.size() && is_query_blank(content[i])) ++i;
    if (i >= content.size()) return true;
    if (!is_identifier_start(content[i])) {
      fail_code(cursor, QueryCode::kProjectionFieldName, i);
      return false;
    }
    const std::size_t name_start = i;
    while (i < content.size() && is_word_char(content[i])) ++i;
    const std::string_view name = content.substr(name_start, i - name_start);
    while (i < content.size() && is_query_blank(content[i])) ++i;
    if (i >= content.size() || content[i] != '=' ||
        (i + 1 < content.size() && content[i + 1] == '=')) {
      fail_code(cursor, QueryCode::kProjectionEquals, i);
      return false;
    }
    ++i;
    const std::size_t value_start = i;
    TopLevelScan scan;
    while (i < content.size()) {
      // Only blanks at the top level can end a value, so a "name =" inside a nested projection
      // stays part of that value.
      if (scan.at_top() && is_query_blank(content[i]) && starts_next_field(content, i)) break;
      i = scan.step(content, i);
    }
    const std::string_view value = content.substr(value_start, i - value_start);
    // "a = b = 2" ends here: the blank after the first '=' is already followed by "b =", so the
    // value of a is empty.
    if (base::trim_unicode_white_space(value).empty()) {
      fail_code(cursor, QueryCode::kProjectionValue, value_start);
      return false;
    }
    fields.push_back({name, value});
  }
}

ExpressionPtr parse_projection(ExpressionCursor& cursor) {
  ++cursor.position;
  std::string_view content;
  if (!scan_bracketed_text(cursor, '{', '}', content)) return nullptr;
  std::vector<RawField> raw;
  // All fields are cut before any value is parsed, so a malformed later field is reported ahead of
  // an error in an earlier value. The names and values are views into the cursor's text, which
  // outlives this call.
  if (!cut_projection_fields(cursor, content, raw)) return nullptr;
  if (raw.empty()) return fail_code(cursor, QueryCode::kProjectionEmpty, cursor.position);
  ObjectExpression object;
  object.fields.reserve(raw.size());
  for (const RawField& field : raw) {
    ExpressionPtr value = parse_nested(cursor, field.value);
    if (!value) return nullptr;
    // Fields keep their written order, and repeated names are kept as separate fields.
    object.fields.push_back({std::string(field.name), std::move(value)});
  }
  if (!node_counted(cursor, cursor.position)) return nullptr;
  return make_node(std::move(object));
}

ExpressionPtr parse_primary_expression(ExpressionCursor& cursor) {
  skip_expression_whitespace(cursor);
  if (cursor.at_end()) return fail_code(cursor, QueryCode::kExpectedExpression, cursor.position);
  const char c = cursor.peek();
  // The first character alone picks the reader, except for digits. Since an operand is expected
  // here, '!' is the null literal; "!=" is looked for only after an operand.
  switch (c) {
    case '$':
    case '.':
    case '?':
      return boxed_read<parse_path>(cursor);
    case '(':
      return parse_group(cursor);
    case '{':
      return parse_projection(cursor);
    case '"':
      return boxed_read<read_string_literal>(cursor);
    case '!':
      return boxed_read<read_null_literal>(cursor);
    case '#':
    case '%':
    case '&':
      return boxed_read<parse_sigil_literal>(cursor);
    case '^':
      return boxed_read<read_separator_literal>(cursor);
    case '|':
      return boxed_read<read_symbol_literal>(cursor);
    case '-':
      return boxed_read<read_number_literal>(cursor);
    default:
      break;
  }
  if (base::is_ascii_digit(c)) {
    const std::string_view rest = cursor.text.substr(cursor.position);
    // Four digits and '-' select the temporal reader, as do two digits and ':'. "2024-01-02" and
    // "09:30" go there, while "2024" and "1024.5" are read as numbers. The size tests come first
    // to keep the indexing inside the text.
    const bool date_like = rest.size() >= 5 && base::is_ascii_digit(rest[1]) &&
                           base::is_ascii_digit(rest[2]) && base::is_ascii_digit(rest[3]) &&
                           rest[4] == '-';
    const bool time_like = rest.size() >= 3 && base::is_ascii_digit(rest[1]) && rest[2] == ':';
    return date_like || time_like ? boxed_read<classify_temporal_literal_text>(cursor)
                                  : boxed_read<read_number_literal>(cursor);
  }
  if (is_identifier_start(c)) return parse_identifier_form(cursor);
  return fail_code(cursor, QueryCode::kUnexpectedToken, cursor.position);
}

ExpressionPtr parse_not_expression(ExpressionCursor& cursor) {
  std::uint64_t nots = 0;
  const std::uint64_t max_depth = effective_nesting_depth(*cursor.limits);
  // Leading nots are counted in a loop instead of by recursion, so they cost no stack here. They
  // still count as nesting because each becomes a node around the next: at depth 126 with a
  // maximum of 128, a third not gives 129 and fails.
  while (true) {
    const Match matched = match_keyword(cursor, "not");
    if (matched == Match::kFailed) return nullptr;
    if (matched == Match::kNo) break;
    ++nots;
    if (cursor.depth + nots > max_depth) {
      return fail(cursor, query_limit_error("nesting depth", max_depth, cursor.position));
    }
  }
  ExpressionPtr result = parse_primary_expression(cursor);
  if (!result) return nullptr;
  const int op = parse_comparison_operator(cursor);
  if (op == -2) return nullptr;
  if (op >= 0) {
    ExpressionPtr right = parse_primary_expression(cursor);
    if (!right || !node_counted(cursor, cursor.position)) return nullptr;
    result = make_node(
        BinaryExpression{static_cast<BinaryOperator>(op), std::move(result), std::move(right)});
    skip_expression_whitespace(cursor);
    // A second comparison is looked for only to refuse it, so "1 < 2 < 3" is an error while "(1 <
    // 2) == true" is allowed. The reported index lies after the second operator.
    const int second = parse_comparison_operator(cursor);
    if (second == -2) return nullptr;
    if (second >= 0) return fail_code(cursor, QueryCode::kChainedComparison, cursor.position);
  }
  // The nots wrap the finished comparison, so "not .a == 1" negates the whole comparison. A double
  // not is kept as two nodes, each counted.
  for (std::uint64_t k = 0; k < nots; ++k) {
    if (!node_counted(cursor, cursor.position)) return nullptr;
    result = make_node(NotExpression{std::move(result)});
  }
  return result;
}

ExpressionPtr parse_and_expression(ExpressionCursor& cursor) {
  ExpressionPtr result = parse_not_expression(cursor);
  if (!result) return nullptr;
  while (true) {
    const Match matched = match_keyword(cursor, "and");
    if (matched == Match::kFailed) return nullptr;
    if (matched == Match::kNo) return result;
    ExpressionPtr right = parse_not_expression(cursor);
    if (!right || !node_counted(cursor, cursor.position)) return nullptr;
    // The tree grows to the left: "a and b and c" becomes (a and b) and c. Such a chain adds
    // nothing to the cursor's depth, so its length is held only by the token and node counts.
    result = make_node(BinaryExpression{BinaryOperator::kAnd, std::move(result), std::move(right)});
  }
}

// One level: its own cursor over `text`, sharing everything else with `outer`.
ExpressionPtr parse_level(std::string_view text, const ExpressionCursor& outer,
                          std::uint64_t depth) {
  // The copy shares the pointers but not the position, so the outer level resumes after its
  // closing bracket whatever happens here.
  ExpressionCursor cursor = outer;
  cursor.text = text;
  cursor.position = 0;
  cursor.depth = depth;
  const std::uint64_t max_depth = effective_nesting_depth(*cursor.limits);
  // Nested calls have passed the depth test in scan_bracketed_text, so this one matters for a
  // starting depth handed to parse_or_expression.
  if (depth > max_depth) return fail(cursor, query_limit_error("nesting depth", max_depth, 0));
  if (text.empty()) return fail_code(cursor, QueryCode::kExpectedExpression, 0);
  ExpressionPtr result = parse_and_expression(cursor);
  if (!result) return nullptr;
  while (true) {
    const Match matched = match_keyword(cursor, "or");
    if (matched == Match::kFailed) return nullptr;
    if (matched == Match::kNo) break;
    ExpressionPtr right = parse_and_expression(cursor);
    if (!right || !node_counted(cursor, cursor.position)) return nullptr;
    result = make_node(BinaryExpression{BinaryOperator::kOr, std::move(result), std::move(right)});
  }
  skip_expression_whitespace(cursor);
  // Whatever the operators did not take is an error at its first non-blank character: "1 2" fails
  // at index 2.
  if (!cursor.at_end()) return fail_code(cursor, QueryCode::kUnexpectedToken, cursor.position);
  return result;
}

}  // namespace
}  // namespace detail

std::expected<QueryExpression, KivroParseError> parse_or_expression(
    std::string_view text, const QueryLimits& limits, std::uint64_t max_position_index,
    std::uint64_t depth, QueryParseCounters& counters, std::vector<AddressWarning>& warnings) {
  std::optional<KivroParseError> failure;
  // The initialisers follow the field order of ExpressionCursor, so reordering its fields must be
  // matched here. The slot lives in this frame and is read only after all levels have returned.
  const detail::ExpressionCursor outer{
      text, 0, &counters, &warnings, &limits, max_position_index, depth, &failure};
  ExpressionPtr result = detail::parse_level(text, outer, depth);
  if (!result) {
    // Guards the rule that a null result comes with an error; a path that returned null without
    // filling the slot would otherwise read an empty optional.
    if (!failure) base::internal_fault("expression parser failed without an error");
    return std::unexpected(std::move(*failure));
  }
  return std::move(*result);
}

// Reduces each run of blanks outside quoted text to one space and drops those at both ends, so `
// a   ==  "x  y" ` becomes `a == "x  y"`. Indexes found in the result therefore need not match the
// input.
std::string normalize_clause_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (is_query_blank(c)) {
      // A space is only remembered here and written before the next character, which is why
      // leading and trailing blanks vanish.
      if (!out.empty()) pending_space = true;
      ++i;
      continue;
    }
    if (pending_space) {
      out.push_back(' ');
      pending_space = false;
    }
    // Quoted text is copied unchanged up to the same delimiter. A '|' counts as a delimiter only
    // when it opens a symbol literal, and an unterminated quote simply runs to the end.
    if (c == '"' || c == '\'' || (c == '|' && is_symbol_literal_opener(text, i))) {
      out.push_back(c);
      ++i;
      while (i < text.size()) {
        const char q = text[i];
        out.push_back(q);
        ++i;
        // The escaped character is copied together with its backslash, so an escaped quote does
        // not end the literal.
        if (q == '\\') {
          if (i < text.size()) out.push_back(text[i++]);
        } else if (q == c) {
          break;
        }
      }
      continue;
    }
    out.push_back(c);
    ++i;
  }
  const std::string_view trimmed = base::trim_unicode_white_space(out);
  if (trimmed.size() != out.size()) return std::string(trimmed);
  return out;
}

std::expected<StandaloneExpression, KivroParseError> parse_standalone_expression(
    std::string_view text, const QueryLimits& limits, std::uint64_t max_position_index) {
  // Input size and nesting are checked before any copy of the text is made.
  if (auto error =
          prescan_query_limits(text, limits.max_input_bytes, effective_nesting_depth(limits))) {
    return std::unexpected(std::move(*error));
  }
  auto blanked = strip_query_comments(text);
  if (!blanked) return std::unexpected(std::move(blanked.error()));
  // Stripping comes first because it needs the text as written, with its line breaks; expression
  // errors then carry indexes into this normalised text.
  const std::string normalised = normalize_clause_text(*blanked);
  QueryParseCounters counters;
  StandaloneExpression out;
  auto expression =
      parse_or_expression(normalised, limits, max_position_index, 0, counters, out.warnings);
  if (!expression) return std::unexpected(std::move(expression.error()));
  out.expression = std::move(*expression);
  return out;
}

}  // namespace ovra::kivro
