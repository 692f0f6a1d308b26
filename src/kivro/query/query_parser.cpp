// Whole KIVRO queries: the keyword scan that cuts the blanked text into clauses, the clause
// structure check, and the parsers of each clause body.
#include <array>
#include <string>
#include <utility>

#include "base/text.h"
#include "kivro/query/expression_cursor.h"
#include "kivro/query/query.h"
#include "kivro/query/query_errors.h"
#include "kivro/query/query_lexer.h"

namespace ovra::kivro {
namespace {

using std::unexpected;

// One recognised keyword, as byte offsets into the blanked text. The clause body runs from
// `body_index`, just past the keyword, to the next mark's `keyword_index` or the end of the text.
// In "from $ select x" the marks are 0 and 7, with bodies starting at 4 and 13.
struct ClauseMark {
  std::size_t keyword_index;
  QueryClauseKind kind;
  std::size_t body_index;
};

// A keyword counts only when a blank or the end of the text follows, so "limits" and "select(" are
// not taken for keywords.
bool ends_keyword(std::string_view text, std::size_t at) {
  return at >= text.size() || is_query_blank(text[at]);
}

// The keyword starting at `i`, if any.
std::optional<ClauseMark> keyword_at(std::string_view text, std::size_t i) {
  const std::string_view rest = text.substr(i);
  // "order" is handled apart from the table because it needs a second word after one or more
  // blanks. For "order  by x" at 0, `j` stops at 7 and the body starts at 9.
  if (rest.starts_with("order")) {
    std::size_t j = i + 5;
    if (j >= text.size() || !is_query_blank(text[j])) return std::nullopt;
    while (j < text.size() && is_query_blank(text[j])) ++j;
    // `j` may have reached the end of the text here; `substr` then yields an empty view rather
    // than throwing, and the match fails.
    if (text.substr(j).starts_with("by") && ends_keyword(text, j + 2)) {
      return ClauseMark{i, QueryClauseKind::kOrderBy, j + 2};
    }
    // Returning at once loses nothing, since no word in the table below begins with "order".
    return std::nullopt;
  }
  static constexpr std::array<std::pair<std::string_view, QueryClauseKind>, 5> kWords = {{
      {"from", QueryClauseKind::kFrom},
      {"where", QueryClauseKind::kWhere},
      {"offset", QueryClauseKind::kOffset},
      {"limit", QueryClauseKind::kLimit},
      {"select", QueryClauseKind::kSelect},
  }};
  // No word here is a prefix of another, so the table's order does not affect the result. Matching
  // is case-sensitive and in lower case.
  for (const auto& [word, kind] : kWords) {
    if (rest.starts_with(word) && ends_keyword(text, i + word.size())) {
      return ClauseMark{i, kind, i + word.size()};
    }
  }
  return std::nullopt;
}

std::vector<ClauseMark> scan_clause_marks(std::string_view text) {
  std::vector<ClauseMark> marks;
  TopLevelScan scan;
  std::size_t i = 0;
  while (i < text.size()) {
    // A word is tested only where the scan reports top level and a blank or the start of the text
    // precedes it. That keeps a keyword nested inside an expression, or forming the tail of a
    // longer word, from cutting the clause.
    if (scan.at_top() && (i == 0 || is_query_blank(text[i - 1]))) {
      if (auto mark = keyword_at(text, i)) {
        marks.push_back(*mark);
        // Jumping past the keyword leaves the scan state as it was. The next byte is a blank or
        // the end, so a following keyword still has its leading blank.
        i = mark->body_index;
        continue;
      }
    }
    i = scan.step(text, i);
  }
  return marks;
}

// Returns the first structural error, or nullopt. Success guarantees a from clause in first place,
// a select clause in last place, and no repeated kind; `parse_query_with_limits` dereferences its
// lookups on that basis.
std::optional<KivroParseError> check_clause_structure(std::string_view blanked,
                                                      const std::vector<QueryClause>& clauses) {
  if (clauses.empty()) return query_error(QueryCode::kExpectedFrom, 0);
  // Text before the first keyword belongs to no clause body, so it has to be caught here or it
  // would be dropped silently.
  if (clauses[0].kind != QueryClauseKind::kFrom ||
      !base::trim_unicode_white_space(blanked.substr(0, clauses[0].keyword_index)).empty()) {
    return query_error(QueryCode::kExpectedFrom, clauses[0].keyword_index);
  }
  // Indexed by the enum's numeric value, so a new clause kind needs a larger array here and a new
  // entry in `clause_kind_name`.
  bool seen[6] = {};
  std::optional<QueryClauseKind> previous;
  for (const QueryClause& clause : clauses) {
    const auto kind = static_cast<std::size_t>(clause.kind);
    // Tested before the duplicate check, so a second select directly after the first is reported
    // as select not being terminal, not as a duplicate.
    if (previous == QueryClauseKind::kSelect) {
      return query_error(QueryCode::kSelectMustBeTerminal, clause.keyword_index);
    }
    if (seen[kind]) {
      return query_error(QueryCode::kDuplicateClause, clause.keyword_index,
                         clause_kind_name(clause.kind));
    }
    // The enum's numeric order is the required clause order, so reordering its values changes the
    // grammar. With limit before offset, the error lands on the offset keyword.
    if (previous && clause.kind < *previous) {
      return query_error(QueryCode::kInvalidClauseOrder, clause.keyword_index,
                         clause_kind_name(clause.kind));
    }
    seen[kind] = true;
    previous = clause.kind;
  }
  // No single keyword is at fault when select is missing, so the error points at the end of the
  // text.
  if (!seen[static_cast<std::size_t>(QueryClauseKind::kSelect)]) {
    return query_error(QueryCode::kExpectedSelect, blanked.size());
  }
  return std::nullopt;
}

}  // namespace

std::expected<QueryExpression, KivroParseError> parse_clause_expression(
    std::string_view text, const QueryLimits& limits, QueryParseCounters& counters) {
  // Address warnings are collected because the parser takes a place to put them, then discarded on
  // return; callers get just the expression or the error.
  std::vector<AddressWarning> dropped;
  return parse_or_expression(text, limits, kDefaultMaxPositionIndex, 0, counters, dropped);
}

// Accepts two forms of source: a bare address starting with '$' or '?', or an expression whose
// outermost node is a call to `path`.
std::expected<FromSource, KivroParseError> parse_from_clause(const QueryClause& clause,
                                                             const QueryLimits& limits,
                                                             QueryParseCounters& counters) {
  const std::string text = normalize_clause_text(clause.text);
  if (text.empty())
    return unexpected(query_error(QueryCode::kExpectedFromAddress, clause.body_index));
  if (text[0] == '$' || text[0] == '?') {
    // Any blank left after normalising rejects the address, wherever it stands, before
    // `parse_address` sees the text.
    for (char c : text) {
      if (is_query_blank(c)) {
        return unexpected(query_error(QueryCode::kInvalidFromAddress, clause.body_index));
      }
    }
    auto address = parse_address(text);
    if (!address) {
      KivroParseError error = std::move(address.error());
      error.index += clause.body_index;
      return unexpected(std::move(error));
    }
    return FromSource(std::in_place_type<KivroAddress>, std::move(*address));
  }
  auto expression = parse_clause_expression(text, limits, counters);
  if (!expression) return unexpected(std::move(expression.error()));
  // Only the outermost node is tested, so a `path` call used inside a larger expression does not
  // qualify. The whole call is stored, not its arguments.
  const auto* call = expression->get_if<CallExpression>();
  if (call == nullptr || call->name != "path") {
    return unexpected(query_error(QueryCode::kInvalidFromSource, clause.body_index));
  }
  return FromSource(std::in_place_type<QueryExpression>, std::move(*expression));
}

// Shared by where and select. `clause_name` merely picks the error for an empty body, and any name
// other than "where" gets the select error.
std::expected<ExpressionClause, KivroParseError> parse_expression_clause(
    const QueryClause& clause, const QueryLimits& limits, QueryParseCounters& counters,
    std::string_view clause_name) {
  const std::string text = normalize_clause_text(clause.text);
  if (text.empty()) {
    return unexpected(query_error(clause_name == "where" ? QueryCode::kExpectedWhereExpression
                                                         : QueryCode::kExpectedSelectExpression,
                                  clause.body_index));
  }
  auto expression = parse_clause_expression(text, limits, counters);
  if (!expression) return unexpected(std::move(expression.error()));
  ExpressionClause out;
  // The text is formatted from the parsed tree, not copied from the source, and must be produced
  // before the next line moves the tree away.
  out.text = format_expression(*expression);
  out.expression = std::move(*expression);
  return out;
}

std::expected<std::vector<OrderKey>, KivroParseError> parse_order_clause(
    const QueryClause& clause, const QueryLimits& limits, QueryParseCounters& counters) {
  const std::string text = normalize_clause_text(clause.text);
  if (text.empty()) {
    return unexpected(query_error(QueryCode::kExpectedOrderExpression, clause.body_index));
  }
  std::vector<OrderKey> keys;
  // The pieces are views into `text`, and `key` below is a view into `piece`, so both strings must
  // outlive their use in the loop.
  for (std::string_view raw_piece : split_top_level_commas(text)) {
    const std::string piece = normalize_clause_text(raw_piece);
    std::string_view key = piece;
    OrderDirection direction = OrderDirection::kAsc;
    // The suffix includes its leading blank, so a piece that is just "desc" is parsed as a key
    // expression. "a.b desc" loses five characters and leaves "a.b". A single suffix is removed:
    // "a desc asc" hands "a desc" to the expression parser.
    if (key.size() > 4 && key.ends_with(" desc")) {
      direction = OrderDirection::kDesc;
      key.remove_suffix(5);
    } else if (key.size() >= 4 && key.ends_with(" asc")) {
      key.remove_suffix(4);
    }
    while (!key.empty() && is_query_blank(key.back())) key.remove_suffix(1);
    key = base::trim_unicode_white_space(key);
    // A blank piece, such as one between two commas, ends up here. The error points at the clause
    // body rather than at the piece.
    if (key.empty()) {
      return unexpected(query_error(QueryCode::kExpectedOrderKey, clause.body_index));
    }
    auto expression = parse_clause_expression(key, limits, counters);
    if (!expression) return unexpected(std::move(expression.error()));
    OrderKey order_key;
    order_key.text = format_expression(*expression);
    order_key.expression = std::move(*expression);
    order_key.direction = direction;
    keys.push_back(std::move(order_key));
  }
  return keys;
}

std::expected<std::uint64_t, KivroParseError> parse_query_integer(const QueryClause& clause,
                                                                  bool is_offset) {
  const std::string text = normalize_clause_text(clause.text);
  // Zero is written "0"; longer texts with a leading zero are refused, as are signs, fractions and
  // inner blanks through the digit loop.
  bool digits = !text.empty() && !(text.size() > 1 && text[0] == '0');
  for (char c : text) digits = digits && base::is_ascii_digit(c);
  if (!digits) {
    return unexpected(query_error(
        is_offset ? QueryCode::kOffsetNotInteger : QueryCode::kLimitNotInteger, clause.body_index));
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Testing before multiplying keeps `value` from ever passing the maximum or wrapping. Were the
    // maximum 25, then after 2 a digit 5 passes, as (25 - 5) / 10 is 2, while a digit 6 gives 1
    // and fails.
    if (value > (kMaxQueryInteger - digit) / 10) {
      return unexpected(query_error(
          is_offset ? QueryCode::kOffsetTooLarge : QueryCode::kLimitTooLarge, clause.body_index));
    }
    value = value * 10 + digit;
  }
  return value;
}

// The names must stay in the enum's order, as its value is the index. The returned view points at
// static storage, so it can be kept.
std::string_view clause_kind_name(QueryClauseKind kind) {
  static constexpr std::array<std::string_view, 6> kNames = {"from",   "where", "order",
                                                             "offset", "limit", "select"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::expected<KivroQuery, KivroParseError> parse_query(std::string_view text) {
  return parse_query_with_limits(text, QueryLimits{});
}

std::expected<KivroQuery, KivroParseError> parse_query_with_limits(std::string_view text,
                                                                   const QueryLimits& limits) {
  // The size and nesting limits are checked on the raw text first, before any copy is made or any
  // expression is parsed.
  if (auto error =
          prescan_query_limits(text, limits.max_input_bytes, effective_nesting_depth(limits))) {
    return unexpected(std::move(*error));
  }
  auto blanked_or = strip_query_comments(text);
  if (!blanked_or) return unexpected(std::move(blanked_or.error()));
  // This view points into the string held by `blanked_or`, which therefore has to live until
  // parsing ends.
  const std::string_view blanked = *blanked_or;
  // Without this test a blank query would yield no clauses and be reported as a missing from.
  if (base::trim_unicode_white_space(blanked).empty())
    return unexpected(query_error(QueryCode::kEmpty, 0));

  const std::vector<ClauseMark> marks = scan_clause_marks(blanked);
  std::vector<QueryClause> clauses;
  clauses.reserve(marks.size());
  for (std::size_t i = 0; i < marks.size(); ++i) {
    // Each body ends where the next keyword starts. Two keywords in a row give a blank body, which
    // the clause's own parser then reports.
    const std::size_t end = i + 1 < marks.size() ? marks[i + 1].keyword_index : blanked.size();
    clauses.push_back({std::string(blanked.substr(marks[i].body_index, end - marks[i].body_index)),
                       marks[i].keyword_index, marks[i].body_index, marks[i].kind});
  }
  if (auto error = check_clause_structure(blanked, clauses)) return unexpected(std::move(*error));

  // Returns a pointer into `clauses`, so the vector must not change while it is in use. Duplicates
  // have been ruled out, so the first match is the sole one.
  auto find = [&clauses](QueryClauseKind kind) -> const QueryClause* {
    for (const QueryClause& clause : clauses) {
      if (clause.kind == kind) return &clause;
    }
    return nullptr;
  };
  // One set of counters passes through all the expression clauses, so whatever it has counted
  // carries over from one clause to the next instead of starting afresh.
  QueryParseCounters counters;
  KivroQuery query;
  // The lookup cannot be null after the structure check. Bodies are parsed in clause order, so
  // with several bad bodies the earliest one is reported.
  auto from = parse_from_clause(*find(QueryClauseKind::kFrom), limits, counters);
  if (!from) return unexpected(std::move(from.error()));
  query.from = std::move(*from);
  if (const QueryClause* where = find(QueryClauseKind::kWhere)) {
    auto clause = parse_expression_clause(*where, limits, counters, "where");
    if (!clause) return unexpected(std::move(clause.error()));
    query.where = std::move(*clause);
  }
  if (const QueryClause* order = find(QueryClauseKind::kOrderBy)) {
    auto keys = parse_order_clause(*order, limits, counters);
    if (!keys) return unexpected(std::move(keys.error()));
    query.order_by = std::move(*keys);
  }
  if (const QueryClause* offset = find(QueryClauseKind::kOffset)) {
    auto value = parse_query_integer(*offset, true);
    if (!value) return unexpected(std::move(value.error()));
    query.offset = *value;
  }
  if (const QueryClause* limit = find(QueryClauseKind::kLimit)) {
    auto value = parse_query_integer(*limit, false);
    if (!value) return unexpected(std::move(value.error()));
    query.limit = *value;
  }
  auto select =
      parse_expression_clause(*find(QueryClauseKind::kSelect), limits, counters, "select");
  if (!select) return unexpected(std::move(select.error()));
  query.select = std::move(*select);
  query.clauses.reserve(clauses.size());
  for (const QueryClause& clause : clauses) query.clauses.push_back(clause.kind);
  // Formatted last, because it is built from the query's other fields and they must be filled in
  // first.
  query.canonical = format_query(query);
  return query;
}

}  // namespace ovra::kivro
