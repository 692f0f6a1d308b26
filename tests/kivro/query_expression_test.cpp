// The expression grammar: shapes, precedence and associativity, errors with their indexes,
// the token, node and depth limits, address warnings, printing and deep trees.
#include "kivro/query/query_expression.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "query_test_support.h"

namespace ovra::kivro {
namespace {

using testing::dump;
using testing::ErrorCase;
using testing::expect_errors;
using testing::parse_expr;

// Feeds expression text to the query parser and checks the tree, the errors and the printed form
// that come back. Most texts go through parse_expr, whose result holds either a tree with its
// address warnings or an error with a code, a message and an index. From the tree, dump writes the
// shape and format_expression writes source again. The limit tests pass a changed QueryLimits, and
// one test calls parse_or_expression directly to watch the counters and warnings that successive
// calls share.
TEST(QueryExpressions, ShapesPrecedenceAndAssociativity) {
  // The rows fix the binding order: or is loosest, then and, then not, then comparison, so "not
  // $.a == 1" negates the comparison. Chains of one connective lean left. Parentheses leave a
  // group node instead of vanishing, and "and(.x)" is a call because no left operand stands before
  // the word.
  const std::pair<std::string, std::string> cases[] = {
      {"$.a or $.b and $.c", "or($.a, and($.b, $.c))"},
      {"$.a and $.b or $.c", "or(and($.a, $.b), $.c)"},
      {"$.a or $.b or $.c", "or(or($.a, $.b), $.c)"},
      {"$.a and $.b and $.c", "and(and($.a, $.b), $.c)"},
      {"not $.a == 1", "not(==($.a, 1))"},
      {"not not .x", "not(not(.x))"},
      {"not $.a and $.b", "and(not($.a), $.b)"},
      {"not(.x)", "not(group(.x))"},
      {"(.a == .b) == .c", "==(group(==(.a, .b)), .c)"},
      {"$.a==1", "==($.a, 1)"},
      {"$.a!=1", "!=($.a, 1)"},
      {".a<3", "<(.a, 3)"},
      {".a<=3", "<=(.a, 3)"},
      {".a>3", ">(.a, 3)"},
      {".a >= 3", ">=(.a, 3)"},
      {".a in .b", "in(.a, .b)"},
      {". == .", "==(., .)"},
      {".", "."},
      {".[0]", ".[0]"},
      {".[\"a\"]", ".a"},
      {"$.[\"a\"]", "$.a"},
      {"?.a", "?.a"},
      {".<\"ns\">.b == 1", "==(.<\"ns\">.b, 1)"},
      {".(\"p*\").b", ".(\"p*\").b"},
      {"$.a:list<text> == 1", "==($.a:list<text>, 1)"},
      {"f (x(), .a)", "call f(call x(), .a)"},
      {"and(.x)", "call and(.x)"},
      {"f()", "call f()"},
      {"f( )", "call f()"},
      {"exists((.a))", "exists[group(.a)]"},
      {"absent(.)", "absent[.]"},
      {"any(.a == 1)", "any[==(.a, 1)]"},
      {"none(f(.a))", "none[call f(.a)]"},
      {"{ a = 1 b = .x == .y }", "object{a: 1; b: ==(.x, .y)}"},
      {"{ a = { b = 1 } a = 2 }", "object{a: object{b: 1}; a: 2}"},
      {"{a=1}", "object{a: 1}"},
      {"true and false", "and(true, false)"},
  };
  for (const auto& [text, shape] : cases) {
    auto parsed = parse_expr(text);
    // gtest evaluates the streamed message when the assertion fails, so a successful result is not
    // asked for its error. A failure also leaves the test before the tree is read.
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message << " @" << parsed.error().index;
    EXPECT_EQ(dump(parsed->expression), shape) << text;
  }
}

// Checks what a path node keeps besides its shape: an anchor, an address and the text to print. A
// relative ".a.b" is stored under the address "?.a.b" but still prints with its leading dot.
TEST(QueryExpressions, PathAnchorsAndAddressText) {
  struct Case {
    std::string text;
    PathAnchor anchor;
    std::string address;
    std::string node_text;
  };
  const Case cases[] = {
      {".[0]", PathAnchor::kRelative, "?[0]", ".[0]"},
      {".a.b", PathAnchor::kRelative, "?.a.b", ".a.b"},
      {"$.a", PathAnchor::kAbsolute, "$.a", "$.a"},
      {"?[1]", PathAnchor::kContextual, "?[1]", "?[1]"},
      {".[\"x y\"]", PathAnchor::kRelative, "?.[\"x y\"]", ".[\"x y\"]"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_expr(c.text);
    ASSERT_TRUE(parsed) << c.text;
    const auto* path = parsed->expression.get_if<PathExpression>();
    ASSERT_NE(path, nullptr) << c.text;
    EXPECT_EQ(path->anchor, c.anchor) << c.text;
    EXPECT_EQ(path->address.canonical, c.address) << c.text;
    EXPECT_EQ(path->text, c.node_text) << c.text;
  }
}

TEST(QueryExpressions, Errors) {
  const std::string kToken = "KIVRO_QUERY_UNEXPECTED_EXPRESSION_TOKEN";
  const std::string kProjection = "KIVRO_QUERY_INVALID_PROJECTION";
  const std::string kCall = "KIVRO_QUERY_INVALID_FUNCTION_CALL";
  // Indexes count from the start of the level being parsed, not of the whole text. For "(.a ==
  // $[00])" the level is ".a == $[00]", where the first zero is at 8. An operator such as exists
  // with the wrong operands is reported at the end of its call: "exists(.a, .b)" is 14 bytes long,
  // so 14.
  expect_errors({
      {"", "KIVRO_QUERY_EXPECTED_EXPRESSION", "Expected KIVRO query expression", 0},
      {"  /* c */ ", "KIVRO_QUERY_EXPECTED_EXPRESSION", "Expected KIVRO query expression", 0},
      {".a ==", "KIVRO_QUERY_EXPECTED_EXPRESSION", "Expected KIVRO query expression", 5},
      {".a and", "KIVRO_QUERY_EXPECTED_EXPRESSION", "Expected KIVRO query expression", 6},
      {".a == .b == .c", kToken, "Chained comparison expressions are not supported", 11},
      {"True", kToken, "Unexpected query expression identifier", 4},
      {"name == 1", kToken, "Unexpected query expression identifier", 5},
      {"1or 2", kToken, "Unexpected query expression token", 1},
      {".a .b", kToken, "Unexpected query expression token", 3},
      {"@", kToken, "Unexpected query expression token", 0},
      {".a = 1", kToken, "Unexpected query expression token", 3},
      {"()", "KIVRO_QUERY_EXPECTED_EXPRESSION", "Expected KIVRO query expression", 0},
      {"f(.a,,.b)", "KIVRO_QUERY_EXPECTED_EXPRESSION", "Expected KIVRO query expression", 0},
      {"f(.a,)", "KIVRO_QUERY_EXPECTED_EXPRESSION", "Expected KIVRO query expression", 0},
      {"(.a == )", "KIVRO_QUERY_EXPECTED_EXPRESSION", "Expected KIVRO query expression", 5},
      {"(.a", "KIVRO_QUERY_UNTERMINATED_EXPRESSION", "Unterminated '(' expression", 0},
      {".a == f(\")\"", "KIVRO_QUERY_UNTERMINATED_EXPRESSION", "Unterminated '(' expression", 7},
      {"{ a = 1", "KIVRO_QUERY_UNTERMINATED_EXPRESSION", "Unterminated '{' expression", 0},
      {"exists(1)", kCall, "Existence operators expect one resolution expression", 9},
      {"exists(.a, .b)", kCall, "Existence operators expect one resolution expression", 14},
      {"absent()", kCall, "Existence operators expect one resolution expression", 8},
      {"any()", kCall, "Cardinality operators expect exactly one expression", 5},
      {"all(.a, .b)", kCall, "Cardinality operators expect exactly one expression", 11},
      {"{ }", kProjection, "Expected at least one projection field", 3},
      {"{ a == 1 }", kProjection, "Expected '=' after projection field name", 3},
      {"{ a 1 }", kProjection, "Expected '=' after projection field name", 3},
      {"{ a = b = 1 }", kProjection, "Expected projection field expression", 4},
      {"{ 1 = 2 }", kProjection, "Expected projection field name", 1},
      // field-cutting errors of the content come before any value's parse error
      {"{ a = ) b = c = 1 }", kProjection, "Expected projection field expression", 10},
      {"{ a = 1, b = 2 }", kToken, "Unexpected query expression token", 1},
      {"$ .a", kToken, "Unexpected query expression token", 2},
      {"$.a.", "KIVRO_EXPECTED_IDENTIFIER", "Expected member selector", 4},
      {".a == .1b", "KIVRO_EXPECTED_IDENTIFIER", "Expected member selector", 7},
      {"(.a == $[00])", "KIVRO_LEADING_ZERO_INDEX",
       "Positional indexes must not contain leading zeroes", 8},
      {".[1000000]", "KIVRO_POSITION_INDEX_LIMIT_EXCEEDED",
       "Position indexes must be less than or equal to 999999", 2},
  });
}

// The third argument raises the largest accepted position index. The error rows above show 1000000
// refused by default; under 3000000 it parses, but it still passes the portable 999999 and so
// leaves a warning.
TEST(QueryExpressions, AddressWarningsAreRebasedOntoTheLevelText) {
  auto parsed = parse_expr(".a == $[1000000] or .[2000000]", {}, 3000000);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->warnings.size(), 2u);
  EXPECT_EQ(parsed->warnings[0].code, "KIVRO_NON_PORTABLE_POSITION_INDEX");
  EXPECT_EQ(parsed->warnings[0].message,
            "Position index 1000000 exceeds the portable limit 999999");
  EXPECT_EQ(parsed->warnings[0].index, 8u);
  // The second path starts at byte 20 and its digits two bytes later, at 22. An index left
  // relative to the path itself would be 2.
  EXPECT_EQ(parsed->warnings[1].index, 22u);
  auto prefixed = parse_expr("1 == .a[1000000]", {}, 3000000);
  ASSERT_TRUE(prefixed);
  ASSERT_EQ(prefixed->warnings.size(), 1u);
  EXPECT_EQ(prefixed->warnings[0].index, 8u);
}

TEST(QueryExpressions, TokenAndNodeLimitsAtNAndNPlusOne) {
  struct Case {
    std::string text;
    std::uint64_t tokens;  // tokens this text counts
    std::uint64_t nodes;   // AST nodes it counts
  };
  // Tokens and nodes are separate totals: "true" costs two tokens but one node, "{ a = 1 }" one
  // token but two nodes. Counts here must be at least 1, since the loop subtracts 1 from unsigned
  // values.
  const Case cases[] = {
      {"1", 1, 1},        {"1 == 2", 3, 3},    {"not not .x", 3, 3},      {"true", 2, 1},
      {"f(1, .a)", 3, 3}, {"{ a = 1 }", 1, 2}, {".a or .b and .c", 5, 5},
  };
  for (const Case& c : cases) {
    QueryLimits limits;
    limits.max_tokens = c.tokens;
    limits.max_ast_nodes = c.nodes;
    EXPECT_TRUE(parse_expr(c.text, limits)) << c.text;
    // With "1" this sets a limit of 0, which must refuse the first token rather than mean no
    // limit.
    limits.max_tokens = c.tokens - 1;
    auto tokens = parse_expr(c.text, limits);
    ASSERT_FALSE(tokens) << c.text;
    EXPECT_EQ(tokens.error().message,
              "KIVRO Query tokens exceed the configured limit of " + std::to_string(c.tokens - 1))
        << c.text;
    // The token limit goes back to its passing value before the node limit drops, so the second
    // failure can have just one cause.
    limits.max_tokens = c.tokens;
    limits.max_ast_nodes = c.nodes - 1;
    auto nodes = parse_expr(c.text, limits);
    ASSERT_FALSE(nodes) << c.text;
    EXPECT_EQ(nodes.error().code, "KIVRO_QUERY_PARSE_LIMIT_EXCEEDED");
    EXPECT_EQ(nodes.error().message,
              "KIVRO Query AST nodes exceed the configured limit of " + std::to_string(c.nodes - 1))
        << c.text;
  }
}

// The error index is where the cursor stands once the token over the limit has been read, not
// where that token starts. "==" fills bytes 3 and 4, which gives 5; "345" fills 6 to 8, which
// gives 9.
TEST(QueryExpressions, TheLimitFailsAtTheCursorAfterTheLiteralThatPassedIt) {
  QueryLimits limits;
  limits.max_tokens = 1;
  EXPECT_TRUE(parse_expr("12", limits));
  auto second = parse_expr("12 == 345", limits);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().index, 5u);  // the operator is the second token
  limits.max_tokens = 2;
  second = parse_expr("12 == 345", limits);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().index, 9u);
}

// Groups, calls, projections and nots draw on one depth budget, here 2. Each row pairs a text that
// uses it up with one that goes a level further.
TEST(QueryExpressions, NestingDepthAtNAndNPlusOne) {
  QueryLimits limits;
  limits.max_nesting_depth = 2;
  const std::string depth_error = "KIVRO Query nesting depth exceed the configured limit of 2";
  struct Case {
    std::string ok;
    std::string over;
    // Offset in the whole text when the prescan refuses it, but in the inner text when the parser
    // does. In "(not not 1)" the group's text is "not not 1", and its second not ends at 7.
    std::uint64_t index;
  };
  const Case cases[] = {
      {"((1))", "(((1)))", 2},  // prescan: the third '('
      {"f(g(1))", "f(g(h(1)))", 5},
      {"not not 1", "not not not 1", 11},  // nots add to the depth
      {"(not 1)", "(not not 1)", 7},       // inside a group
      {"{ a = (1) }", "{ a = ((1)) }", 7},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(parse_expr(c.ok, limits)) << c.ok;
    auto over = parse_expr(c.over, limits);
    ASSERT_FALSE(over) << c.over;
    EXPECT_EQ(over.error().message, depth_error) << c.over;
    EXPECT_EQ(over.error().index, c.index) << c.over;
  }
  // Brackets the prescan does not see as such still bound the grammar's own levels.
  limits.max_nesting_depth = 1;
  auto scan = parse_expr("f(g(1))", limits);
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error().message, "KIVRO Query nesting depth exceed the configured limit of 1");
}

// The fourth argument is the depth at which the level starts. The same counters and warnings go
// through three calls, so totals carry over, even past a call that fails.
TEST(QueryExpressions, NestedLevelsStartAtTheirDepthAndKeepSharedStateOnFailure) {
  QueryLimits limits;
  limits.max_nesting_depth = 1;
  QueryParseCounters counters;
  std::vector<AddressWarning> warnings;
  // Depth 1 under a limit of 1 is still allowed. The index limit of 2000000 lets 1000000 through
  // with a warning, so both shared objects hold something before the failures.
  auto at_limit = parse_or_expression("$[1000000] == 1", limits, 2000000, 1, counters, warnings);
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(counters.tokens, 3u);
  ASSERT_EQ(warnings.size(), 1u);
  // A bracket opened at the limit fails after its opening character, a level past the limit at 0.
  auto bracket = parse_or_expression(".a or (1)", limits, 999999, 1, counters, warnings);
  ASSERT_FALSE(bracket);
  EXPECT_EQ(bracket.error(), query_limit_error("nesting depth", 1, 7));
  EXPECT_EQ(counters.tokens, 5u);  // the path and "or" stay counted
  // Starting at depth 2 is already past the limit, so even the simplest text fails at 0.
  auto level = parse_or_expression("1", limits, 999999, 2, counters, warnings);
  ASSERT_FALSE(level);
  EXPECT_EQ(level.error(), query_limit_error("nesting depth", 1, 0));
  EXPECT_EQ(warnings.size(), 1u);
}

// Raising the configured limits to the largest value leaves the built-in ceiling as the bound on
// depth. A million levels must end in an ordinary error, because a parser that recursed that far
// could exhaust the stack.
TEST(QueryExpressions, MillionDeepNestingIsAnErrorWhateverTheConfiguredLimit) {
  QueryLimits limits;
  limits.max_input_bytes = std::numeric_limits<std::uint64_t>::max();
  limits.max_nesting_depth = std::numeric_limits<std::uint64_t>::max();
  limits.max_tokens = limits.max_ast_nodes = std::numeric_limits<std::uint64_t>::max();
  const std::size_t n = 1000000;
  const std::string limit_message = "KIVRO Query nesting depth exceed the configured limit of " +
                                    std::to_string(kNestingDepthCeiling);
  // Three ways to nest a million deep: groups, calls and nots. The nots have no brackets to count,
  // so the grammar has to stop that text by itself.
  for (const std::string& text : {std::string(n, '(') + "1" + std::string(n, ')'),
                                  [&] {
                                    std::string s;
                                    for (std::size_t i = 0; i < n; ++i) s += "f(";
                                    return s + "1" + std::string(n, ')');
                                  }(),
                                  [&] {
                                    std::string s;
                                    for (std::size_t i = 0; i < n; ++i) s += "not ";
                                    return s + "1";
                                  }()}) {
    auto parsed = parse_expr(text, limits);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().code, "KIVRO_QUERY_PARSE_LIMIT_EXCEEDED");
    EXPECT_EQ(parsed.error().message, limit_message);
  }
  // The ceiling itself at N and N+1, for brackets and for calls.
  const std::size_t c = kNestingDepthCeiling;
  EXPECT_TRUE(parse_expr(std::string(c, '(') + "1" + std::string(c, ')'), limits));
  EXPECT_FALSE(parse_expr(std::string(c + 1, '(') + "1" + std::string(c + 1, ')'), limits));
  std::string calls;
  for (std::size_t i = 0; i < c; ++i) calls += "f(";
  EXPECT_TRUE(parse_expr(calls + "1" + std::string(c, ')'), limits));
  EXPECT_FALSE(parse_expr("f(" + calls + "1" + std::string(c + 1, ')'), limits));
  // Default limits: the prescan refuses it first.
  auto parsed = parse_expr(std::string(n / 2, '(') + "1" + std::string(n / 2, ')'));
  ASSERT_FALSE(parsed);
  // The 129th '(' stands at index 128, so the depth check is what refused the text. A refusal for
  // size would report 0.
  EXPECT_EQ(parsed.error().index, 128u);
}

// A long and/or chain has no nested brackets but still builds a tree about 100000 levels deep, one
// for each or, since chains lean left. max_nesting_depth stays at its default, so passing also
// shows that chain length does not count as depth.
TEST(QueryExpressions, LongConnectiveChainsPrintAndDestroyWithoutRecursion) {
  QueryLimits limits;
  limits.max_input_bytes = std::numeric_limits<std::uint64_t>::max();
  limits.max_tokens = limits.max_ast_nodes = std::numeric_limits<std::uint64_t>::max();
  std::string text = "1";
  for (int i = 0; i < 200000; ++i) text += i % 2 ? " or 1" : " and 1";
  auto parsed = parse_expr(text, limits);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(format_expression(parsed->expression), text);
  // The tree gets a new owner so that the next assignment has something deep to release.
  // Destroying it by recursion could overflow the stack.
  QueryExpression moved = std::move(parsed->expression);
  moved = QueryExpression(CurrentExpression{});  // move-assign over a deep tree
  EXPECT_EQ(format_expression(moved), ".");
}

TEST(QueryExpressions, PrintsCanonicallyAndReparsesToTheSamePrint) {
  // An empty second string marks a text that must fail to parse, not one that prints as nothing.
  // Layout, comments and digit separators are dropped, and "#AB_cd" comes out as "#abcd", but
  // written parentheses stay: "(( .a ))" prints as "((.a))".
  const std::pair<std::string, std::string> cases[] = {
      {"  .a   ==\n 'x'", ""},
      {"not\n\n  .a", "not .a"},
      {"not   (.a)", "not (.a)"},
      {"(( .a ))", "((.a))"},
      {".a==1 and(.b)", ".a == 1 and (.b)"},
      {"f( 1 ,2 )", "f(1, 2)"},
      {"{a=1    b = { c=.x }}", "{ a = 1 b = { c = .x } }"},
      {"exists( (.a) )", "exists((.a))"},
      {"any(.a)", "any(.a)"},
      {"$.[\"a\"] in .[\"b c\"]", "$.a in .[\"b c\"]"},
      {"#AB_cd == %1_0 /* c */ or |x| != !\"n\"", "#abcd == %10 or |x| != !n"},
      {"\"\\u0041\\'\" == ^'a b'", "\"A'\" == ^'a b'"},
      {".a:map<str,int><x>[1,\"q\"]|list == 1", ".a:map<str,int><x>[1,\"q\"]|list == 1"},
  };
  for (const auto& [text, canonical] : cases) {
    auto parsed = parse_expr(text);
    if (canonical.empty()) {
      EXPECT_FALSE(parsed) << text;  // single-quoted text is not a string literal
      continue;
    }
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message;
    const std::string printed = format_expression(parsed->expression);
    EXPECT_EQ(printed, canonical) << text;
    EXPECT_EQ(format_expression(parsed->expression), printed);
    auto again = parse_expr(printed);
    ASSERT_TRUE(again) << printed;
    EXPECT_EQ(format_expression(again->expression), printed);
    // Equal prints could still hide a different tree, so the shapes are compared as well.
    EXPECT_EQ(dump(again->expression), dump(parsed->expression));
  }
}

TEST(QueryExpressions, NormalizeClauseText) {
  // In "|a  b| c" the bar opens a symbol and both spaces stay; in "x|a  b|" it follows a letter,
  // opens nothing, and the spaces shrink to one. The last row shows U+00A0 and U+3000 trimmed as
  // blanks. Its literal is split because the hex escape would otherwise take the 'a' as another
  // digit.
  const std::pair<std::string, std::string> cases[] = {
      {"\n  a  ==  'x  y'  ", "a == 'x  y'"},
      {"a\t\tb", "a b"},
      {"|a  b| c", "|a  b| c"},
      {"x|a  b|", "x|a b|"},
      {"\"a\\\"  b\"", "\"a\\\"  b\""},
      {"\"open  ", "\"open"},
      {"", ""},
      {"\xC2\xA0"
       "a\xE3\x80\x80",
       "a"},
  };
  for (const auto& [text, normalised] : cases) {
    EXPECT_EQ(normalize_clause_text(text), normalised) << text;
  }
}

}  // namespace
}  // namespace ovra::kivro
