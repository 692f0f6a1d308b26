// Whole queries: the keyword scan, the clause structure, each clause parser, the query record
// and its canonical text.
#include "kivro/query/query.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <variant>

#include "kivro/query/query_errors.h"
#include "query_test_support.h"

namespace ovra::kivro {
namespace {

using testing::dump;

// Feeds whole query strings, and later single clause bodies, to the parser and compares what comes
// back: canonical text, record fields, errors as code, message and index, and running token
// totals. The two largest tests are tables walked by a loop, whose rows do not depend on each
// other. The clause parser test instead threads one QueryParseCounters through its calls, so its
// expected totals hold only in the order written. A failed ASSERT leaves the whole test, and the
// rows or calls after it then go unchecked.
TEST(KivroQueries, CanonicalTextHasOneLinePerClauseInFixedOrder) {
  // Each pair holds a query and its canonical text; an empty second string marks a query that must
  // fail. Several rows put a keyword where the scan has to pass over it: inside a string, inside
  // braces, or after a dot as in `.a.from`. Others pin the normalising: comments and spare blanks
  // vanish, `$.["a"]` becomes `$.a`, a missing direction becomes `asc`, and `f (.x) or(.y)`
  // becomes `f(.x) or (.y)`.
  const std::pair<std::string, std::string> cases[] = {
      {"from $.items select .", "from $.items\nselect ."},
      {"  from $.items /* all */ where .a==1 order by .b, .c desc offset 0 limit 10 select "
       "{ n = .name }",
       "from $.items\nwhere .a == 1\norder by .b asc, .c desc\noffset 0\nlimit 10\n"
       "select { n = .name }"},
      {"from $.[\"a\"] order\n// between\nby .x asc select .x",
       "from $.a\norder by .x asc\nselect .x"},
      {"from ?.a where \"select\" == .b select f(.a, \"from x\")",
       "from ?.a\nwhere \"select\" == .b\nselect f(.a, \"from x\")"},
      {"from $ where {a = 1 select = 2} == . select .",
       "from $\nwhere { a = 1 select = 2 } == .\nselect ."},
      {"from $ select .a.from", "from $\nselect .a.from"},
      {"from $ select f (.x) or(.y)", "from $\nselect f(.x) or (.y)"},
      {"from $ order by .a desc,.b  asc , .c select .",
       "from $\norder by .a desc, .b asc, .c asc\nselect ."},
      {"from $ order by desc select .", ""},
      {"from $ limit 9007199254740991 select .", "from $\nlimit 9007199254740991\nselect ."},
  };
  for (const auto& [text, canonical] : cases) {
    auto query = parse_query(text);
    if (canonical.empty()) {
      ASSERT_FALSE(query) << text;  // a bare `desc` is an identifier, not a direction
      // The expected message is fixed here, so a further failing row would have to fail in this
      // same way; other failures belong in the Errors table.
      EXPECT_EQ(query.error().message, "Unexpected query expression identifier");
      continue;
    }
    ASSERT_TRUE(query) << text << ": " << query.error().code << " " << query.error().message << " @"
                       << query.error().index;
    EXPECT_EQ(query->canonical, canonical) << text;
    EXPECT_EQ(format_query(*query), canonical);
    // Canonical text must be a fixed point: parsing it again has to succeed and give the same
    // text, so a formatter change that emits something the parser reads differently fails here.
    auto again = parse_query(query->canonical);
    ASSERT_TRUE(again) << query->canonical;
    EXPECT_EQ(again->canonical, query->canonical);
  }
}

TEST(KivroQueries, RecordFields) {
  auto query =
      parse_query("from path(\"$.a\") where exists(.x) order by .k desc limit 5 select { a = .x }");
  ASSERT_TRUE(query) << query.error().message;
  // The source is a variant of a KivroAddress or a QueryExpression. A path(...) call lands in the
  // expression alternative, and the pointer refers into query, so it is usable only while query
  // lives.
  const auto* from = std::get_if<QueryExpression>(&query->from);
  ASSERT_NE(from, nullptr);
  EXPECT_EQ(dump(*from), "call path(\"$.a\")");
  ASSERT_TRUE(query->where);
  EXPECT_EQ(query->where->text, "exists(.x)");
  ASSERT_TRUE(query->order_by);
  ASSERT_EQ(query->order_by->size(), 1u);
  EXPECT_EQ((*query->order_by)[0].text, ".k");
  EXPECT_EQ((*query->order_by)[0].direction, OrderDirection::kDesc);
  // An unwritten offset stays empty instead of becoming 0, which keeps `offset 0` distinguishable
  // and lets the canonical text leave the line out.
  EXPECT_FALSE(query->offset);
  EXPECT_EQ(query->limit, 5u);
  EXPECT_EQ(query->select.text, "{ a = .x }");
  // The list names just the clauses that were written, in query order, so kOffset is missing here.
  // `order by` counts as one clause although it is two words.
  EXPECT_EQ(query->clauses,
            (std::vector<QueryClauseKind>{QueryClauseKind::kFrom, QueryClauseKind::kWhere,
                                          QueryClauseKind::kOrderBy, QueryClauseKind::kLimit,
                                          QueryClauseKind::kSelect}));
  EXPECT_EQ(query->canonical,
            "from path(\"$.a\")\nwhere exists(.x)\norder by .k desc\nlimit 5\nselect { a = .x }");

  auto address = parse_query("from $.a[2].@.lang select .");
  ASSERT_TRUE(address);
  const auto* from_address = std::get_if<KivroAddress>(&address->from);
  ASSERT_NE(from_address, nullptr);
  EXPECT_EQ(from_address->canonical, "$.a[2].@.lang");
  // The root `$` is not a segment: `.a`, `[2]`, `.@` and `.lang` make the four.
  EXPECT_EQ(from_address->segments.size(), 4u);
}

// The using-declaration above imports dump alone, so this struct does not clash with the ErrorCase
// of the support header.
struct ErrorCase {
  std::string text;
  std::string code;
  std::string message;
  // The origin depends on the stage that fails. Clause structure errors count from the start of
  // the query. Errors in a from address add the offset in the trimmed address to the end of the
  // keyword: `from  $[00]` gives 4 + 2 = 6, although the zeroes stand at 8. Errors inside a where
  // expression or an order key count from the start of that expression's own text, so `.a ==`
  // reports 5.
  std::uint64_t index;
};

TEST(KivroQueries, Errors) {
  // Some rows fix which error wins when several apply. `from $$$ where .a` reports the missing
  // select, at the text's length of 17, before the address is looked at. A second select is
  // reported as a terminal violation, not as a duplicate, and the index is that of the clause
  // after the first select. In `from path( select .` the open parenthesis hides the keyword, so
  // select counts as missing. The integer bound is 9007199254740991, which the canonical table
  // accepts; one more is too large.
  const ErrorCase cases[] = {
      {"", "KIVRO_QUERY_EMPTY", "Expected KIVRO query", 0},
      {" // only\n /* c */ \xE3\x80\x80", "KIVRO_QUERY_EMPTY", "Expected KIVRO query", 0},
      {"$.a", "KIVRO_QUERY_EXPECTED_FROM", "Expected 'from' clause", 0},
      {"FROM $ SELECT .", "KIVRO_QUERY_EXPECTED_FROM", "Expected 'from' clause", 0},
      {"x from $ select .", "KIVRO_QUERY_EXPECTED_FROM", "Expected 'from' clause", 2},
      {"where .a from $ select .", "KIVRO_QUERY_EXPECTED_FROM", "Expected 'from' clause", 0},
      {"from $ select . where .a", "KIVRO_QUERY_SELECT_MUST_BE_TERMINAL",
       "'select' must be the terminal KIVRO query clause", 16},
      {"from $ select . select .", "KIVRO_QUERY_SELECT_MUST_BE_TERMINAL",
       "'select' must be the terminal KIVRO query clause", 16},
      {"from $ where .a where .b select .", "KIVRO_QUERY_DUPLICATE_CLAUSE",
       "Duplicate KIVRO query clause 'where'", 16},
      {"from $ order by .a order by .b select .", "KIVRO_QUERY_DUPLICATE_CLAUSE",
       "Duplicate KIVRO query clause 'order'", 19},
      {"from $ limit 1 offset 2 select .", "KIVRO_QUERY_INVALID_CLAUSE_ORDER",
       "KIVRO query clause 'offset' is out of order", 15},
      {"from $ where", "KIVRO_QUERY_EXPECTED_SELECT", "Expected 'select' clause", 12},
      {"from $$$ where .a", "KIVRO_QUERY_EXPECTED_SELECT", "Expected 'select' clause", 17},
      {"from $ select", "KIVRO_QUERY_EXPECTED_SELECT_EXPRESSION",
       "Expected expression after 'select'", 13},
      {"from $ where  select .", "KIVRO_QUERY_EXPECTED_WHERE_EXPRESSION",
       "Expected expression after 'where'", 12},
      {"from select .", "KIVRO_QUERY_EXPECTED_FROM_ADDRESS", "Expected KIVRO address after 'from'",
       4},
      {"from $.[\"a b\"] select .", "KIVRO_QUERY_INVALID_FROM_ADDRESS",
       "Expected a single KIVRO address after 'from'", 4},
      {"from $.a $.b select .", "KIVRO_QUERY_INVALID_FROM_ADDRESS",
       "Expected a single KIVRO address after 'from'", 4},
      {"from  $[00] select .", "KIVRO_LEADING_ZERO_INDEX",
       "Positional indexes must not contain leading zeroes", 6},
      {"from (path(\"$\")) select .", "KIVRO_QUERY_INVALID_FROM_SOURCE",
       "Expected KIVRO address or path(...) after 'from'", 4},
      {"from follow(.a) select .", "KIVRO_QUERY_INVALID_FROM_SOURCE",
       "Expected KIVRO address or path(...) after 'from'", 4},
      {"from .a select .", "KIVRO_QUERY_INVALID_FROM_SOURCE",
       "Expected KIVRO address or path(...) after 'from'", 4},
      {"from path( select .", "KIVRO_QUERY_EXPECTED_SELECT", "Expected 'select' clause", 19},
      {"from $ order by select .", "KIVRO_QUERY_EXPECTED_ORDER_EXPRESSION",
       "Expected expression after 'order by'", 15},
      {"from $ order by .a, select .", "KIVRO_QUERY_EXPECTED_ORDER_EXPRESSION",
       "Expected order key expression", 15},
      {"from $ order by .a,,.b select .", "KIVRO_QUERY_EXPECTED_ORDER_EXPRESSION",
       "Expected order key expression", 15},
      {"from $ order by  asc select .", "KIVRO_QUERY_UNEXPECTED_EXPRESSION_TOKEN",
       "Unexpected query expression identifier", 3},
      {"from $ order by .a DESC select .", "KIVRO_QUERY_UNEXPECTED_EXPRESSION_TOKEN",
       "Unexpected query expression token", 3},
      {"from $ offset 00 select .", "KIVRO_QUERY_INVALID_OFFSET", "Expected non-negative integer",
       13},
      {"from $ offset +1 select .", "KIVRO_QUERY_INVALID_OFFSET", "Expected non-negative integer",
       13},
      {"from $ offset 1_000 select .", "KIVRO_QUERY_INVALID_OFFSET",
       "Expected non-negative integer", 13},
      {"from $ offset -1 select .", "KIVRO_QUERY_INVALID_OFFSET", "Expected non-negative integer",
       13},
      {"from $ offset select .", "KIVRO_QUERY_INVALID_OFFSET", "Expected non-negative integer", 13},
      {"from $ limit 9007199254740992 select .", "KIVRO_QUERY_INVALID_LIMIT",
       "Query integer is too large", 12},
      {"from $ limit 123456789012345678901234567890 select .", "KIVRO_QUERY_INVALID_LIMIT",
       "Query integer is too large", 12},
      {"from $ limit 1 2 select .", "KIVRO_QUERY_INVALID_LIMIT", "Expected non-negative integer",
       12},
      {"from $ /* open", "KIVRO_QUERY_UNTERMINATED_BLOCK_COMMENT",
       "Unterminated KIVRO query block comment", 7},
      {"from $ where .a == select .", "KIVRO_QUERY_EXPECTED_EXPRESSION",
       "Expected KIVRO query expression", 5},
  };
  // All three parts of the error are compared because rows often share two of them: the code for a
  // bad limit, for example, comes with either of two messages.
  for (const ErrorCase& c : cases) {
    auto query = parse_query(c.text);
    ASSERT_FALSE(query) << c.text;
    EXPECT_EQ(query.error().code, c.code) << c.text;
    EXPECT_EQ(query.error().message, c.message) << c.text;
    EXPECT_EQ(query.error().index, c.index) << c.text;
  }
}

TEST(KivroQueries, ClausesShareOneTokenBudgetButQueriesDoNot) {
  QueryLimits limits;
  limits.max_tokens = 4;  // from address: none; where `.a == 1`: 3; select `.`: 1
  EXPECT_TRUE(parse_query_with_limits("from $ where .a == 1 select .", limits));
  // The same query again with the same limits: it would need 8 tokens in total if the count
  // carried over from the call before.
  EXPECT_TRUE(parse_query_with_limits("from $ where .a == 1 select .", limits));
  // The order key adds a fifth token to the four above, so the budget of 4 is passed even though
  // no single clause comes near it.
  auto over = parse_query_with_limits("from $ where .a == 1 order by .b select .", limits);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "KIVRO Query tokens exceed the configured limit of 4");
  limits.max_tokens = 2;  // the path call of from counts too
  // `path` and `.a` use up both tokens, which leaves none for the `.` of select.
  over = parse_query_with_limits("from path(.a) select .", limits);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, "KIVRO_QUERY_PARSE_LIMIT_EXCEEDED");
}

TEST(KivroQueries, ClauseParsersReadOneClauseBody) {
  QueryLimits limits;
  // Every clause parser below except the integer one adds to this object. Inserting, removing or
  // moving a call changes the totals expected after it.
  QueryParseCounters counters;
  // The from address counts from the clause body; its text is normalised first.
  auto from = parse_from_clause({"  $.a[00] ", 0, 4, QueryClauseKind::kFrom}, limits, counters);
  ASSERT_FALSE(from);
  EXPECT_EQ(from.error().code, "KIVRO_LEADING_ZERO_INDEX");
  EXPECT_EQ(from.error().index, 8u);
  auto call = parse_from_clause({" path(.a) ", 0, 4, QueryClauseKind::kFrom}, limits, counters);
  ASSERT_TRUE(call);
  EXPECT_TRUE(std::holds_alternative<QueryExpression>(*call));
  EXPECT_EQ(counters.tokens, 2u);  // the identifier and the path
  EXPECT_EQ(counters.ast_nodes, 2u);

  for (const auto& [name, code, message] :
       {std::tuple{"where", "KIVRO_QUERY_EXPECTED_WHERE_EXPRESSION",
                   "Expected expression after 'where'"},
        std::tuple{"select", "KIVRO_QUERY_EXPECTED_SELECT_EXPRESSION",
                   "Expected expression after 'select'"}}) {
    // Both rounds pass kWhere, yet the error follows the name argument: that string, not the
    // clause's kind, picks the code and message. A blank body is reported at the body position,
    // 14.
    auto empty =
        parse_expression_clause({" \n ", 9, 14, QueryClauseKind::kWhere}, limits, counters, name);
    ASSERT_FALSE(empty) << name;
    EXPECT_EQ(empty.error(), (KivroParseError{code, message, 14})) << name;
  }
  auto where = parse_expression_clause({" .a  ==  1 ", 7, 12, QueryClauseKind::kWhere}, limits,
                                       counters, "where");
  ASSERT_TRUE(where);
  EXPECT_EQ(where->text, ".a == 1");
  // The 2 from the path call plus `.a`, `==` and `1`; the blank bodies in between added nothing.
  EXPECT_EQ(counters.tokens, 5u);  // shared with the from clause above

  auto keys =
      parse_order_clause({" .a desc, .b ", 7, 15, QueryClauseKind::kOrderBy}, limits, counters);
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[0].direction, OrderDirection::kDesc);
  EXPECT_EQ((*keys)[1].text, ".b");

  auto expression = parse_clause_expression(".a or .b", limits, counters);
  ASSERT_TRUE(expression);
  // The order clause raised 5 to 7, one for `.a` and one for `.b`, so neither the comma nor `desc`
  // is charged to the budget. `.a or .b` then adds 3.
  EXPECT_EQ(counters.tokens, 10u);

  // The flag selects the error code, true for offset and false for limit; the clause's kind is
  // kOffset in both failing calls below. Blanks around the digits are dropped, but one between
  // them makes the text invalid.
  EXPECT_EQ(parse_query_integer({" 42 ", 7, 13, QueryClauseKind::kOffset}, true), 42u);
  const QueryClause bad{" 4 2 ", 7, 13, QueryClauseKind::kOffset};
  EXPECT_EQ(parse_query_integer(bad, true).error(),
            (KivroParseError{"KIVRO_QUERY_INVALID_OFFSET", "Expected non-negative integer", 13}));
  EXPECT_EQ(parse_query_integer(bad, false).error(),
            (KivroParseError{"KIVRO_QUERY_INVALID_LIMIT", "Expected non-negative integer", 13}));
}

TEST(KivroQueries, PrescanLimitsApplyToTheRawQueryText) {
  QueryLimits limits;
  limits.max_input_bytes = 20;
  // Exactly 20 bytes, of which the last three are blanks: trailing blanks count, and the limit
  // itself is still allowed.
  EXPECT_TRUE(parse_query_with_limits("from $ select (1)   ", limits));
  auto over = parse_query_with_limits("from $ select (1)    ", limits);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "KIVRO Query input bytes exceed the configured limit of 20");
  EXPECT_EQ(over.error().index, 0u);
  // The reset matters: the next query is 21 bytes long and would otherwise trip the byte limit
  // before nesting is tested.
  limits = {};
  limits.max_nesting_depth = 1;
  // The parentheses sit in a line comment and still count, since nesting is measured before
  // comments are removed. The index is that of the second one, which exceeds the depth of 1.
  over = parse_query_with_limits("from $ // ((\nselect .", limits);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "KIVRO Query nesting depth exceed the configured limit of 1");
  EXPECT_EQ(over.error().index, 11u);
}

TEST(KivroQueries, CodeTableIsWellFormed) {
  const auto first = static_cast<int>(QueryCode::kUnterminatedBlockComment);
  const auto last = static_cast<int>(QueryCode::kInvalidTemporalLiteral);
  // Walks the enum by value from its first to its last code, so it relies on the values having no
  // gaps. A code added after the current last one is checked only if the bound moves with it.
  for (int i = first; i <= last; ++i) {
    const auto code = static_cast<QueryCode>(i);
    EXPECT_TRUE(query_code_text(code).starts_with("KIVRO_")) << i;
    EXPECT_FALSE(query_code_message(code).empty()) << i;
  }
  // The third argument fills the quoted part of the message, and the index passes through
  // unchanged.
  const KivroParseError error = query_error(QueryCode::kDuplicateClause, 7, "where");
  EXPECT_EQ(error, (KivroParseError{"KIVRO_QUERY_DUPLICATE_CLAUSE",
                                    "Duplicate KIVRO query clause 'where'", 7}));
}

}  // namespace
}  // namespace ovra::kivro
