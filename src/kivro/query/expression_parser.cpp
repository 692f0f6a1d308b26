// The KIVRO expression grammar: one recursive-descent level per bracket nesting level, each over
// its own normalised text, sharing one pair of counters and one warning list.
#include <string>
#include <utility>

#include "base/text.h"
#include "kivro/query/expression_cursor.h"
#include "kivro/query/query_errors.h"
#include "kivro/query/query_lexer.h"

namespace ovra::kivro {
namespace detail {
namespace {

using std::unexpected;

bool is_word_char(char c) { return base::is_ascii_alnum(c) || c == '_'; }
bool is_identifier_start(char c) { return base::is_ascii_alpha(c) || c == '_'; }

void skip_expression_whitespace(ExpressionCursor& cursor) {
  while (!cursor.at_end() && is_query_blank(cursor.peek())) ++cursor.position;
}

ExpressionPtr boxed(QueryExpression&& expression) {
  return std::make_unique<QueryExpression>(std::move(expression));
}

// Skips blanks, then matches `word` as a whole word; counts its token on success.
std::expected<bool, KivroParseError> match_keyword(ExpressionCursor& cursor,
                                                   std::string_view word) {
  const std::size_t saved = cursor.position;
  skip_expression_whitespace(cursor);
  const std::size_t at = cursor.position;
  const std::string_view rest = cursor.text.substr(at);
  const bool matches = rest.starts_with(word) && (at == 0 || !is_word_char(cursor.text[at - 1])) &&
                       (rest.size() == word.size() || !is_word_char(rest[word.size()]));
  if (!matches) {
    cursor.position = saved;
    return false;
  }
  cursor.position = at + word.size();
  if (auto error = count_token(cursor, cursor.position)) return unexpected(std::move(*error));
  return true;
}

// The comparison operator at the cursor, if any; counts its token.
std::expected<std::optional<BinaryOperator>, KivroParseError> parse_comparison_operator(
    ExpressionCursor& cursor) {
  skip_expression_whitespace(cursor);
  auto in = match_keyword(cursor, "in");
  if (!in) return unexpected(std::move(in.error()));
  if (*in) return BinaryOperator::kIn;
  const char a = cursor.peek();
  const char b = cursor.peek(1);
  std::optional<BinaryOperator> op;
  std::size_t length = 2;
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
  }
  if (!op || cursor.at_end()) return std::optional<BinaryOperator>();
  cursor.position += length;
  if (auto error = count_token(cursor, cursor.position)) return unexpected(std::move(*error));
  return op;
}

// With the cursor just after `open`, finds the matching `close`; returns the text between.
std::expected<std::string_view, KivroParseError> scan_bracketed_text(ExpressionCursor& cursor,
                                                                     char open, char close) {
  if (cursor.depth >= effective_nesting_depth(*cursor.limits)) {
    return unexpected(query_limit_error("nesting depth", effective_nesting_depth(*cursor.limits),
                                        cursor.position));
  }
  const std::size_t opener = cursor.position - 1;
  const std::size_t begin = cursor.position;
  const std::string_view text = cursor.text;
  std::size_t level = 1;
  char quote = 0;
  for (std::size_t i = begin; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '"' || c == '\'' || (c == '|' && is_symbol_literal_opener(text, i))) {
      quote = c;
    } else if (c == open) {
      ++level;
    } else if (c == close && --level == 0) {
      cursor.position = i + 1;
      return text.substr(begin, i - begin);
    }
  }
  return unexpected(query_error(
      open == '(' ? QueryCode::kUnterminatedParen : QueryCode::kUnterminatedBrace, opener));
}

// Parses `text` as a nested level one deeper than the cursor's.
ExprResult parse_nested(const ExpressionCursor& cursor, std::string_view text) {
  const std::string normalised = normalize_clause_text(text);
  return parse_or_expression(normalised, *cursor.limits, cursor.max_position_index,
                             cursor.depth + 1, *cursor.counters, *cursor.warnings);
}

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

ExprResult parse_path(ExpressionCursor& cursor) {
  const std::string_view text = cursor.text;
  const std::size_t start = cursor.position;
  std::size_t paren = 0, square = 0, angle = 0;
  bool colon = false;
  std::size_t i = start;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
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
      if (square > 0) --square;
    } else if (c == '<' && (colon || (i > start && text[i - 1] == '.'))) {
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
  if (written == ".") {
    if (auto error = count_token(cursor, cursor.position)) return unexpected(std::move(*error));
    if (auto error = count_node(cursor, cursor.position)) return unexpected(std::move(*error));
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
    if (prefixed) index = index > 0 ? index - 1 : 0;
    return index + start;
  };
  auto parsed = parse_address_with_limits(address_text, cursor.max_position_index,
                                          effective_nesting_depth(*cursor.limits));
  if (!parsed) {
    KivroParseError error = std::move(parsed.error());
    error.index = rebase(error.index);
    return unexpected(std::move(error));
  }
  for (AddressWarning& warning : parsed->warnings) {
    warning.index = rebase(warning.index);
    cursor.warnings->push_back(std::move(warning));
  }
  PathExpression path;
  path.text = parsed->address.canonical;
  if (positional) {
    path.text[0] = '.';
  } else if (prefixed) {
    path.text.erase(0, 1);
  }
  path.anchor = relative                                           ? PathAnchor::kRelative
                : parsed->address.root == AddressRoot::kContextual ? PathAnchor::kContextual
                                                                   : PathAnchor::kAbsolute;
  path.address = std::move(parsed->address);
  if (auto error = count_token(cursor, cursor.position)) return unexpected(std::move(*error));
  if (auto error = count_node(cursor, cursor.position)) return unexpected(std::move(*error));
  return QueryExpression(std::move(path));
}

ExprResult parse_group(ExpressionCursor& cursor) {
  ++cursor.position;
  auto inner_text = scan_bracketed_text(cursor, '(', ')');
  if (!inner_text) return unexpected(std::move(inner_text.error()));
  auto inner = parse_nested(cursor, *inner_text);
  if (!inner) return inner;
  if (auto error = count_node(cursor, cursor.position)) return unexpected(std::move(*error));
  return QueryExpression(GroupExpression{boxed(std::move(*inner))});
}

bool is_unwrapped_resolution(const QueryExpression& expression) {
  const QueryExpression* e = &expression;
  while (const auto* group = e->get_if<GroupExpression>()) e = group->inner.get();
  return e->get_if<CurrentExpression>() != nullptr || e->get_if<PathExpression>() != nullptr;
}

ExprResult parse_identifier_form(ExpressionCursor& cursor) {
  auto identifier = parse_identifier(cursor);
  if (!identifier) return unexpected(std::move(identifier.error()));
  const std::string_view name = *identifier;
  if (auto error = count_token(cursor, cursor.position)) return unexpected(std::move(*error));
  if (name == "true" || name == "false") {
    return make_literal(cursor, QueryLiteralKind::kBoolean,
                        {QueryLiteralValue::Kind::kBoolean, {}, name == "true"}, std::string(name));
  }
  if (name == "on" || name == "off" || name == "yes" || name == "no") {
    return make_literal(cursor, QueryLiteralKind::kToggle,
                        {QueryLiteralValue::Kind::kText, std::string(name), false},
                        std::string(name));
  }
  skip_expression_whitespace(cursor);
  if (!eat_char(cursor, '(')) {
    return unexpected(query_error(QueryCode::kUnexpectedIdentifier, cursor.position));
  }
  auto argument_text = scan_bracketed_text(cursor, '(', ')');
  if (!argument_text) return unexpected(std::move(argument_text.error()));
  std::vector<ExpressionPtr> arguments;
  if (!trim_unicode_whitespace(*argument_text).empty()) {
    for (std::string_view piece : split_top_level_commas(*argument_text)) {
      auto argument = parse_nested(cursor, piece);
      if (!argument) return argument;
      arguments.push_back(boxed(std::move(*argument)));
    }
  }
  if (auto error = count_node(cursor, cursor.position)) return unexpected(std::move(*error));
  if (name == "exists" || name == "absent") {
    if (arguments.size() != 1 || !is_unwrapped_resolution(*arguments[0])) {
      return unexpected(query_error(QueryCode::kExistenceArity, cursor.position));
    }
    return QueryExpression(ExistenceExpression{
        name == "exists" ? ExistenceOperator::kExists : ExistenceOperator::kAbsent,
        std::move(arguments[0])});
  }
  if (name == "any" || name == "all" || name == "none") {
    if (arguments.size() != 1) {
      return unexpected(query_error(QueryCode::kCardinalityArity, cursor.position));
    }
    const CardinalityOperator op = name == "any"   ? CardinalityOperator::kAny
                                   : name == "all" ? CardinalityOperator::kAll
                                                   : CardinalityOperator::kNone;
    return QueryExpression(CardinalityExpression{op, std::move(arguments[0])});
  }
  return QueryExpression(CallExpression{std::string(name), std::move(arguments)});
}

// At a blank in a projection's content: does "name =" (not "==") follow?
bool starts_next_field(std::string_view content, std::size_t i) {
  while (i < content.size() && is_query_blank(content[i])) ++i;
  if (i >= content.size() || !is_identifier_start(content[i])) return false;
  while (i < content.size() && is_word_char(content[i])) ++i;
  while (i < content.size() && is_query_blank(content[i])) ++i;
  return i < content.size() && content[i] == '=' &&
         (i + 1 >= content.size() || content[i + 1] != '=');
}

ExprResult parse_projection(ExpressionCursor& cursor) {
  ++cursor.position;
  auto content_or = scan_bracketed_text(cursor, '{', '}');
  if (!content_or) return unexpected(std::move(content_or.error()));
  const std::string_view content = *content_or;
  struct RawField {
    std::string_view name;
    std::string_view value;
  };
  std::vector<RawField> raw;
  std::size_t i = 0;
  while (true) {
    while (i < content.size() && is_query_blank(content[i])) ++i;
    if (i >= content.size()) break;
    if (!is_identifier_start(content[i])) {
      return unexpected(query_error(QueryCode::kProjectionFieldName, i));
    }
    const std::size_t name_start = i;
    while (i < content.size() && is_word_char(content[i])) ++i;
    const std::string_view name = content.substr(name_start, i - name_start);
    while (i < content.size() && is_query_blank(content[i])) ++i;
    if (i >= content.size() || content[i] != '=' ||
        (i + 1 < content.size() && content[i + 1] == '=')) {
      return unexpected(query_error(QueryCode::kProjectionEquals, i));
    }
    ++i;
    const std::size_t value_start = i;
    std::size_t paren = 0, square = 0, brace = 0;
    char quote = 0;
    while (i < content.size()) {
      const char c = content[i];
      if (quote != 0) {
        if (c == '\\') {
          ++i;
        } else if (c == quote) {
          quote = 0;
        }
        ++i;
        continue;
      }
      if (c == '"' || c == '\'' || (c == '|' && is_symbol_literal_opener(content, i))) {
        quote = c;
      } else if (c == '(') {
        ++paren;
      } else if (c == '[') {
        ++square;
      } else if (c == '{') {
        ++brace;
      } else if (c == ')') {
        if (paren > 0) --paren;
      } else if (c == ']') {
        if (square > 0) --square;
      } else if (c == '}') {
        if (brace > 0) --brace;
      } else if (is_query_blank(c) && paren == 0 && square == 0 && brace == 0 &&
                 starts_next_field(content, i)) {
        break;
      }
      ++i;
    }
    if (i > content.size()) i = content.size();
    const std::string_view value = content.substr(value_start, i - value_start);
    if (trim_unicode_whitespace(value).empty()) {
      return unexpected(query_error(QueryCode::kProjectionValue, value_start));
    }
    raw.push_back({name, value});
  }
  if (raw.empty()) return unexpected(query_error(QueryCode::kProjectionEmpty, cursor.position));
  ObjectExpression object;
  object.fields.reserve(raw.size());
  for (const RawField& field : raw) {
    auto value = parse_nested(cursor, field.value);
    if (!value) return value;
    object.fields.push_back({std::string(field.name), boxed(std::move(*value))});
  }
  if (auto error = count_node(cursor, cursor.position)) return unexpected(std::move(*error));
  return QueryExpression(std::move(object));
}

ExprResult parse_primary_expression(ExpressionCursor& cursor) {
  skip_expression_whitespace(cursor);
  if (cursor.at_end()) {
    return unexpected(query_error(QueryCode::kExpectedExpression, cursor.position));
  }
  const char c = cursor.peek();
  switch (c) {
    case '$':
    case '.':
    case '?':
      return parse_path(cursor);
    case '(':
      return parse_group(cursor);
    case '{':
      return parse_projection(cursor);
    case '"':
      return read_string_literal(cursor);
    case '!':
      return read_null_literal(cursor);
    case '#':
    case '%':
    case '&':
      return read_sigil_literal(cursor);
    case '^':
      return read_separator_literal(cursor);
    case '|':
      return read_symbol_literal(cursor);
    case '-':
      return read_number_literal(cursor);
    default:
      break;
  }
  if (base::is_ascii_digit(c)) {
    const std::string_view rest = cursor.text.substr(cursor.position);
    const bool date_like = rest.size() >= 5 && base::is_ascii_digit(rest[1]) &&
                           base::is_ascii_digit(rest[2]) && base::is_ascii_digit(rest[3]) &&
                           rest[4] == '-';
    const bool time_like = rest.size() >= 3 && base::is_ascii_digit(rest[1]) && rest[2] == ':';
    return date_like || time_like ? read_temporal_literal(cursor) : read_number_literal(cursor);
  }
  if (is_identifier_start(c)) return parse_identifier_form(cursor);
  return unexpected(query_error(QueryCode::kUnexpectedToken, cursor.position));
}

ExprResult parse_not_expression(ExpressionCursor& cursor) {
  std::uint64_t nots = 0;
  const std::uint64_t max_depth = effective_nesting_depth(*cursor.limits);
  while (true) {
    auto matched = match_keyword(cursor, "not");
    if (!matched) return unexpected(std::move(matched.error()));
    if (!*matched) break;
    ++nots;
    if (cursor.depth + nots > max_depth) {
      return unexpected(query_limit_error("nesting depth", max_depth, cursor.position));
    }
  }
  auto left = parse_primary_expression(cursor);
  if (!left) return left;
  QueryExpression result = std::move(*left);
  auto op = parse_comparison_operator(cursor);
  if (!op) return unexpected(std::move(op.error()));
  if (*op) {
    auto right = parse_primary_expression(cursor);
    if (!right) return right;
    if (auto error = count_node(cursor, cursor.position)) return unexpected(std::move(*error));
    result =
        QueryExpression(BinaryExpression{**op, boxed(std::move(result)), boxed(std::move(*right))});
    skip_expression_whitespace(cursor);
    auto second = parse_comparison_operator(cursor);
    if (!second) return unexpected(std::move(second.error()));
    if (*second) {
      return unexpected(query_error(QueryCode::kChainedComparison, cursor.position));
    }
  }
  for (std::uint64_t k = 0; k < nots; ++k) {
    if (auto error = count_node(cursor, cursor.position)) return unexpected(std::move(*error));
    result = QueryExpression(NotExpression{boxed(std::move(result))});
  }
  return result;
}

ExprResult parse_and_expression(ExpressionCursor& cursor) {
  auto left = parse_not_expression(cursor);
  if (!left) return left;
  QueryExpression result = std::move(*left);
  while (true) {
    auto matched = match_keyword(cursor, "and");
    if (!matched) return unexpected(std::move(matched.error()));
    if (!*matched) return result;
    auto right = parse_not_expression(cursor);
    if (!right) return right;
    if (auto error = count_node(cursor, cursor.position)) return unexpected(std::move(*error));
    result = QueryExpression(
        BinaryExpression{BinaryOperator::kAnd, boxed(std::move(result)), boxed(std::move(*right))});
  }
}

}  // namespace

ExprResult parse_or_expression(std::string_view text, const QueryLimits& limits,
                               std::uint64_t max_position_index, std::uint64_t depth,
                               QueryParseCounters& counters,
                               std::vector<AddressWarning>& warnings) {
  if (depth > effective_nesting_depth(limits)) {
    return unexpected(query_limit_error("nesting depth", effective_nesting_depth(limits), 0));
  }
  if (text.empty()) return unexpected(query_error(QueryCode::kExpectedExpression, 0));
  ExpressionCursor cursor{text, 0, &counters, &warnings, &limits, max_position_index, depth};
  auto left = parse_and_expression(cursor);
  if (!left) return left;
  QueryExpression result = std::move(*left);
  while (true) {
    auto matched = match_keyword(cursor, "or");
    if (!matched) return unexpected(std::move(matched.error()));
    if (!*matched) break;
    auto right = parse_and_expression(cursor);
    if (!right) return right;
    if (auto error = count_node(cursor, cursor.position)) return unexpected(std::move(*error));
    result = QueryExpression(
        BinaryExpression{BinaryOperator::kOr, boxed(std::move(result)), boxed(std::move(*right))});
  }
  skip_expression_whitespace(cursor);
  if (!cursor.at_end()) {
    return unexpected(query_error(QueryCode::kUnexpectedToken, cursor.position));
  }
  return result;
}

}  // namespace detail

std::string normalize_clause_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (is_query_blank(c)) {
      if (!out.empty()) pending_space = true;
      ++i;
      continue;
    }
    if (pending_space) {
      out.push_back(' ');
      pending_space = false;
    }
    if (c == '"' || c == '\'' || (c == '|' && is_symbol_literal_opener(text, i))) {
      out.push_back(c);
      ++i;
      while (i < text.size()) {
        const char q = text[i];
        out.push_back(q);
        ++i;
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
  const std::string_view trimmed = trim_unicode_whitespace(out);
  if (trimmed.size() != out.size()) {
    return std::string(trimmed);
  }
  return out;
}

std::expected<StandaloneExpression, KivroParseError> parse_standalone_expression(
    std::string_view text, const QueryLimits& limits, std::uint64_t max_position_index) {
  if (auto error =
          prescan_query_limits(text, limits.max_input_bytes, effective_nesting_depth(limits))) {
    return std::unexpected(std::move(*error));
  }
  auto blanked = strip_query_comments(text);
  if (!blanked) return std::unexpected(std::move(blanked.error()));
  const std::string normalised = normalize_clause_text(*blanked);
  QueryParseCounters counters;
  StandaloneExpression out;
  auto expression = detail::parse_or_expression(normalised, limits, max_position_index, 0, counters,
                                                out.warnings);
  if (!expression) return std::unexpected(std::move(expression.error()));
  out.expression = std::move(*expression);
  return out;
}

}  // namespace ovra::kivro
