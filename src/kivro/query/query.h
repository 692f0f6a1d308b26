// A parsed KIVRO query: its clauses, the query record that evaluation runs, and its canonical text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kivro/address/kivro_address.h"
#include "kivro/parse_error.h"
#include "kivro/query/query_expression.h"
#include "kivro/query/query_limits.h"

namespace ovra::kivro {

enum class QueryClauseKind : std::uint8_t { kFrom, kWhere, kOrderBy, kOffset, kLimit, kSelect };

// "from", "where", "order", "offset", "limit", "select": the clause's name in messages.
std::string_view clause_kind_name(QueryClauseKind kind);

// The candidates' source: an address, or a call of `path` (a Call expression).
using FromSource = std::variant<KivroAddress, QueryExpression>;

struct ExpressionClause {
  std::string text;  // format_expression of `expression`
  QueryExpression expression;
};

enum class OrderDirection : std::uint8_t { kAsc, kDesc };

struct OrderKey {
  std::string text;
  QueryExpression expression;
  OrderDirection direction = OrderDirection::kAsc;
};

// Offsets and limits stay within the integers a double holds exactly.
inline constexpr std::uint64_t kMaxQueryInteger = 9007199254740991ULL;

struct KivroQuery {
  FromSource from;
  std::optional<ExpressionClause> where;
  std::optional<std::vector<OrderKey>> order_by;  // never an empty list
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> limit;
  ExpressionClause select;
  std::vector<QueryClauseKind> clauses;  // as written
  std::string canonical;                 // format_query of this record
};

// One clause cut from the blanked query text: its body from just after the keyword up to the
// next keyword (or the end), untrimmed; the indexes count bytes of the blanked text.
struct QueryClause {
  std::string text;
  std::size_t keyword_index = 0;
  std::size_t body_index = 0;  // where `text` begins
  QueryClauseKind kind = QueryClauseKind::kFrom;
};

// The expression of a clause body already normalised: depth 0, the query's shared counters,
// position indexes up to 999999, address warnings dropped.
std::expected<QueryExpression, KivroParseError> parse_clause_expression(
    std::string_view text, const QueryLimits& limits, QueryParseCounters& counters);

// The clause parsers; every error index outside an expression is the clause's `body_index`.
std::expected<FromSource, KivroParseError> parse_from_clause(const QueryClause& clause,
                                                             const QueryLimits& limits,
                                                             QueryParseCounters& counters);
// `clause_name` is "where" or "select".
std::expected<ExpressionClause, KivroParseError> parse_expression_clause(
    const QueryClause& clause, const QueryLimits& limits, QueryParseCounters& counters,
    std::string_view clause_name);
std::expected<std::vector<OrderKey>, KivroParseError> parse_order_clause(
    const QueryClause& clause, const QueryLimits& limits, QueryParseCounters& counters);
// The value of an offset clause (`is_offset`) or a limit clause.
std::expected<std::uint64_t, KivroParseError> parse_query_integer(const QueryClause& clause,
                                                                  bool is_offset);

std::expected<KivroQuery, KivroParseError> parse_query(std::string_view text);
std::expected<KivroQuery, KivroParseError> parse_query_with_limits(std::string_view text,
                                                                   const QueryLimits& limits);

// One line per clause present, in the order from, where, order by, offset, limit, select.
std::string format_query(const KivroQuery& query);

}  // namespace ovra::kivro
