// The KIVRO expression tree, its canonical printer, the standalone expression parser and the
// temporal literal rule that evaluation and mutation planning share with the parser.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "kivro/address/kivro_address.h"
#include "kivro/parse_error.h"
#include "kivro/query/query_limits.h"

namespace ovra::kivro {

enum class QueryLiteralKind : std::uint8_t {
  kString,
  kNumber,
  kBoolean,
  kToggle,
  kHex,
  kRadix,
  kEncoding,
  kSeparator,
  kSymbol,
  kDate,
  kTime,
  kDateTime,
  kZonedDateTime,
  kNull,
};

// The value a literal carries: `text` for kText, kNumber (as written) and kNull (the payload);
// `boolean` for kBoolean.
struct QueryLiteralValue {
  enum class Kind : std::uint8_t { kText, kNumber, kBoolean, kNull };
  Kind kind = Kind::kText;
  std::string text;
  bool boolean = false;
  friend bool operator==(const QueryLiteralValue&, const QueryLiteralValue&) = default;
};

enum class BinaryOperator : std::uint8_t {
  kOr,
  kAnd,
  kEqual,
  kNotEqual,
  kLess,
  kLessEqual,
  kGreater,
  kGreaterEqual,
  kIn,
};
enum class ExistenceOperator : std::uint8_t { kExists, kAbsent };
enum class CardinalityOperator : std::uint8_t { kAny, kAll, kNone };
enum class PathAnchor : std::uint8_t { kRelative, kAbsolute, kContextual };

// The operator's text: "or", "and", "==", ... "in".
std::string_view binary_operator_text(BinaryOperator op);

struct QueryExpression;
using ExpressionPtr = std::unique_ptr<QueryExpression>;

struct LiteralExpression {
  QueryLiteralKind kind = QueryLiteralKind::kString;
  QueryLiteralValue value;
  std::string source;  // canonical source text, printed as is
};
struct CurrentExpression {};
struct PathExpression {
  KivroAddress address;
  std::string text;  // the canonical address as the expression shows it
  PathAnchor anchor = PathAnchor::kRelative;
};
struct GroupExpression {
  ExpressionPtr inner;
};
struct NotExpression {
  ExpressionPtr operand;
};
struct BinaryExpression {
  BinaryOperator op = BinaryOperator::kOr;
  ExpressionPtr left;
  ExpressionPtr right;
};
struct CallExpression {
  std::string name;
  std::vector<ExpressionPtr> arguments;
};
struct ExistenceExpression {
  ExistenceOperator op = ExistenceOperator::kExists;
  ExpressionPtr operand;  // a Current or Path, possibly inside Groups
};
struct CardinalityExpression {
  CardinalityOperator op = CardinalityOperator::kAny;
  ExpressionPtr operand;
};
struct ProjectionField {
  std::string name;
  ExpressionPtr expression;
};
struct ObjectExpression {
  std::vector<ProjectionField> fields;  // at least one; names may repeat
};

// One node; the variant index is the documented variant order. Children are owned. A tree can be
// tens of thousands of levels deep (a long `or` chain), so it is destroyed without recursion and
// is move-only.
struct QueryExpression {
  using Node = std::variant<LiteralExpression, CurrentExpression, PathExpression, GroupExpression,
                            NotExpression, BinaryExpression, CallExpression, ExistenceExpression,
                            CardinalityExpression, ObjectExpression>;
  Node node;

  QueryExpression() = default;
  template <typename T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, QueryExpression>) explicit QueryExpression(
      T&& alternative)
      : node(std::forward<T>(alternative)) {}
  QueryExpression(QueryExpression&&) noexcept = default;
  QueryExpression& operator=(QueryExpression&& other) noexcept;
  QueryExpression(const QueryExpression&) = delete;
  QueryExpression& operator=(const QueryExpression&) = delete;
  ~QueryExpression();

  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&node);
  }
};

// Canonical text; walks the tree with an explicit stack.
std::string format_expression(const QueryExpression& expression);

struct StandaloneExpression {
  QueryExpression expression;
  std::vector<AddressWarning> warnings;  // of every address inside, rebased onto the text
};

// Parses one expression outside any query: prescan, comment blanking, normalisation, then the
// grammar with fresh counts; addresses may use position indexes up to `max_position_index`.
std::expected<StandaloneExpression, KivroParseError> parse_standalone_expression(
    std::string_view text, const QueryLimits& limits, std::uint64_t max_position_index);

// The expression parser's entry for one level's normalised text, at nesting `depth` (0 for a
// clause or standalone expression). Tokens and nodes are counted in `counters` and address
// warnings appended to `warnings`, both shared by every level and kept on failure.
std::expected<QueryExpression, KivroParseError> parse_or_expression(
    std::string_view text, const QueryLimits& limits, std::uint64_t max_position_index,
    std::uint64_t depth, QueryParseCounters& counters, std::vector<AddressWarning>& warnings);

// Runs of blanks outside quoted text become one space; the result is trimmed.
std::string normalize_clause_text(std::string_view text);

// The text in double quotes with backslash, quote and the five control escapes.
std::string quote_query_string(std::string_view text);

// Whether `text` is a valid temporal literal of `kind` (date, time, datetime, zoned datetime);
// false for every other kind.
bool is_valid_temporal_literal(std::string_view text, QueryLiteralKind kind);

}  // namespace ovra::kivro
