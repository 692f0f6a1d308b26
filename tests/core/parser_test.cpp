// The recursive-descent parser: bindings, keys, attribute blocks, values, containers,
// references, datatype annotations, the two document loops and the parser limits.
#include <gtest/gtest.h>

#include "core/parser/recursive_descent.h"
#include "parser_support.h"

namespace ovra::core {
namespace {

using testing::brief;
using testing::dump_bindings;
using testing::dump_value;
using testing::first_error;
using testing::first_value;

// Feeds sources to the recursive-descent parser and compares the outcome, as text, with an
// expected string. Most tests are tables of source and expectation that run through the helpers
// below or through first_error and first_value; diagnostics end up in brief, which joins code,
// message and span, so a changed word or column fails the row. Other tests look into the bindings
// directly, compare the two engines, or push the limits with generated input up to a million
// levels deep. The tests share no state, so rows and tests can be added in any order.
ParseOutput recover(std::string_view source, const ParserLimits& limits = {}) {
  return parse_source_recovering(source, limits, kRecursiveDescentEngine);
}

// Folds both outcomes of a strict parse into one string: the error in brief form, or each key
// followed by a semicolon. A source with bindings a and b gives "a;b;", and one without bindings
// gives an empty string.
std::string strict(std::string_view source, const ParserLimits& limits = {}) {
  auto out = parse_source_strict(source, limits, kRecursiveDescentEngine);
  if (!out) return brief(out.error());
  std::string keys;
  for (const auto& b : *out) keys += b.key + ";";
  return keys;
}

// Lists the surviving keys first and then the diagnostics, each led by a space. When no binding
// survives, the string therefore starts with that space, which expected texts have to include.
std::string keys_and_errors(const ParseOutput& out) {
  std::string s;
  for (const auto& b : out.bindings) s += b.key + ";";
  for (const auto& d : out.diagnostics) s += " " + brief(d);
  return s;
}

// Only the first diagnostic of each row is compared, because recovery may go on to report more.
// Columns count from 1 and the end is exclusive, so the lone colon in the first row spans 1:1-1:2.
// At the end of the input the span is empty, as in 1:7-1:7 for an unclosed list.
TEST(Parser, SyntaxErrors) {
  // Some findings sit on the token after the culprit: the reserved key @items fills columns 5 to
  // 12, but the span is that of the equals sign at 14. The index 18446744073709551616 is 2^64, one
  // past the largest 64-bit value, and is reported at the bracket in column 28. Where a repeated
  // attribute key also has a broken value, the value's error comes first. In a tuple a newline
  // already separates elements, so a comma on the next line is an unexpected token.
  const std::pair<const char*, const char*> cases[] = {
      // keys and bindings
      {": = 1", "SYNTAX_ERROR|Expected key|1:1-1:2"},
      {"`k` = 1", "SYNTAX_ERROR|Backtick strings are not valid keys|1:1-1:4"},
      {"\"\" = 1", "SYNTAX_ERROR|Keys must not be empty|1:1-1:3"},
      {"\"a\\q\" = 1", "INVALID_ESCAPE|Invalid escape sequence|1:1-1:6"},
      {"ovra:on = 1", "SYNTAX_ERROR|Expected header field after `ovra:`|1:6-1:8"},
      {"a 1", "SYNTAX_ERROR|Expected '=' after key 'a'|1:3-1:4"},
      {"a = 1 b = 2", "SYNTAX_ERROR|Expected binding delimiter|1:7-1:8"},
      {"a @{x = 1} @{y = 2} = 1",
       "SYNTAX_ERROR|Only one attribute block is allowed before a binding datatype|1:12-1:13"},
      {"a :: = 1", "SYNTAX_ERROR|Expected datatype annotation|1:4-1:5"},
      {"a @ x", "SYNTAX_ERROR|Expected `{` after `@`|1:5-1:6"},
      {"a @{\"@items\" = 1} = 1", "SYNTAX_ERROR|Reserved attribute key: @items|1:14-1:15"},
      {"a @{\"@\" = 1} = 1", "SYNTAX_ERROR|Reserved attribute key: @|1:9-1:10"},
      {"a @{__proto__ = 1} = 1", "SYNTAX_ERROR|Reserved attribute key: __proto__|1:15-1:16"},
      {"a @{x 1} = 1", "SYNTAX_ERROR|Expected `=` after attribute key|1:7-1:8"},
      {"a @{x = 1 y = 2} = 1", "SYNTAX_ERROR|Expected attribute delimiter|1:11-1:12"},
      {"a @{x = {p 1}} = 1", "SYNTAX_ERROR|Expected `=` after object member key|1:12-1:13"},
      {"a @{x = {p = 1 q = 2}} = 1", "SYNTAX_ERROR|Expected object member delimiter|1:16-1:17"},
      {"a @{x = 1, x = 2} = 1", "DUPLICATE_KEY|Duplicate key: 'x'|1:12-1:13"},
      {"a @{x = 1, x = [} = 1", "SYNTAX_ERROR|Unexpected token '}'|1:17-1:18"},
      {"a @{x @{y = 1} = 1} = 1",
       "ATTRIBUTE_DEPTH_EXCEEDED|Attribute depth 2 exceeds max_attribute_depth 1|1:7-1:8"},
      {"a @{x @{} @{} = 1} = 1",
       "ATTRIBUTE_DEPTH_EXCEEDED|Attribute depth 2 exceeds max_attribute_depth 1|1:7-1:8"},
      {"a \\i\\ = 1\nb \\i\\ = 2",
       "DUPLICATE_STRUCTURAL_IDENTITY|Duplicate structural identity: 'i'|2:3-2:6"},
      // values and containers
      {"a = }", "SYNTAX_ERROR|Unexpected token '}'|1:5-1:6"},
      {"a = @{x = 1}", "SYNTAX_ERROR|Unexpected token '@'|1:5-1:6"},
      {"a = foo", "SYNTAX_ERROR|Unexpected token 'foo'|1:5-1:8"},
      {"a = [1 2]", "SYNTAX_ERROR|Expected list delimiter|1:8-1:9"},
      {"a = [1", "SYNTAX_ERROR|Expected list delimiter|1:7-1:7"},
      {"a = [1,", "SYNTAX_ERROR|Unexpected token ''|1:8-1:8"},
      {"a = {x = 1", "SYNTAX_ERROR|Expected object member delimiter|1:11-1:11"},
      {"a = {x = 1,", "SYNTAX_ERROR|Expected key|1:12-1:12"},
      {"a = (1 2)", "SYNTAX_ERROR|Expected tuple delimiter|1:8-1:9"},
      {"a = (1,,2)", "SYNTAX_ERROR|Expected tuple delimiter|1:8-1:9"},
      {"a = (1\n, 2)", "SYNTAX_ERROR|Unexpected token ','|2:1-2:2"},
      {"a = [\\i\\ 1]", "SYNTAX_ERROR|Expected `=` after anonymous value head|1:10-1:11"},
      {"a = [@{x = 1} @{y = 2} = 1]",
       "SYNTAX_ERROR|Only one attribute block is allowed before an anonymous value "
       "datatype|1:15-1:16"},
      {"a = <`t`>", "SYNTAX_ERROR|Backtick strings are not valid node tags|1:6-1:9"},
      {"a = <\"\">", "SYNTAX_ERROR|Empty quoted node tags are not valid|1:6-1:8"},
      {"a = <1>", "SYNTAX_ERROR|Expected node tag|1:6-1:7"},
      {"a = <t @{} @{}>",
       "SYNTAX_ERROR|Only one attribute block is allowed before a node datatype|1:12-1:13"},
      {"a = <t :list<x> >",
       "SYNTAX_ERROR|Node head datatypes must be simple labels or node<T> without "
       "clarifiers|1:17-1:18"},
      {"a = <t :node[\"x\"] >",
       "SYNTAX_ERROR|Node head datatypes must be simple labels or node<T> without "
       "clarifiers|1:19-1:20"},
      {"a = <t 1>", "SYNTAX_ERROR|Expected `(` or `>` in node literal|1:8-1:9"},
      // A node head's colon takes its name on the same line; a binding's does not need to.
      {"a = <t :\nx>", "SYNTAX_ERROR|Expected datatype annotation|1:9-2:1"},
      {"a = <t (1 2)>", "SYNTAX_ERROR|Expected node child delimiter|1:11-1:12"},
      {"a = <t (1) x>", "SYNTAX_ERROR|Expected `>` after node children|1:12-1:13"},
      {"a = [^-,^-]", "INVALID_SEPARATOR_CHAR|Invalid separator character `,`|1:8-1:9"},
      {"a = <t (^-,^-)>", "INVALID_SEPARATOR_CHAR|Invalid separator character `,`|1:11-1:12"},
      // references
      {"a = ~[x]", "SYNTAX_ERROR|Expected quoted reference key|1:7-1:8"},
      {"a = ~[\"x\"", "SYNTAX_ERROR|Expected `]` after quoted reference key|1:10-1:10"},
      {"a = ~$x", "SYNTAX_ERROR|Expected `.` after `$`|1:7-1:8"},
      {"a = ~$.[x]", "SYNTAX_ERROR|Expected quoted member key|1:9-1:10"},
      {"a = ~$.[\"x\" 1", "SYNTAX_ERROR|Expected `]` after quoted member key|1:13-1:14"},
      {"a = ~x.@x", "SYNTAX_ERROR|Expected `.` after attribute address-space marker|1:9-1:10"},
      {"a = ~x.@.[y]", "SYNTAX_ERROR|Expected quoted attribute key|1:11-1:12"},
      {"a = ~x.@.[\"y\"", "SYNTAX_ERROR|Expected `]` after quoted attribute key|1:14-1:14"},
      {"a = ~x[\"y\"", "SYNTAX_ERROR|Expected `]` after quoted key|1:11-1:11"},
      {"a = ~x[y]", "SYNTAX_ERROR|Expected index segment|1:8-1:9"},
      {"a = ~x[-1]", "SYNTAX_ERROR|Invalid index segment|1:10-1:11"},
      {"a = ~x[1_0]", "SYNTAX_ERROR|Invalid index segment|1:11-1:12"},
      {"a = ~x[1.5]", "SYNTAX_ERROR|Invalid index segment|1:11-1:12"},
      {"a = ~x[18446744073709551616]", "SYNTAX_ERROR|Invalid index segment|1:28-1:29"},
      {"a = ~x[1", "SYNTAX_ERROR|Expected `]` after index segment|1:9-1:9"},
      {"a = ~1", "SYNTAX_ERROR|Expected reference path segment|1:6-1:7"},
      {"a = ~\"\"", "SYNTAX_ERROR|Empty quoted path segments are not valid|1:6-1:8"},
      {"a = ~x.[\"\"]", "SYNTAX_ERROR|Empty quoted path segments are not valid|1:9-1:11"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed source tells which row
  // failed.
  for (const auto& [source, expected] : cases) EXPECT_EQ(first_error(source), expected) << source;
}

TEST(Parser, BindingsKeysAndAttributes) {
  // The second line shows that ovra alone is an ordinary key. The last binding spreads ovra, the
  // colon and the field name over three lines and must still become the single header key
  // ovra:version.
  const auto out = recover(
      "ovra:mode = \"strict\"\n"
      "ovra = 1\n"
      "\"q k\" \\id\\ @{b = 1, a = {x = 1}} : list<int32> = [1]\n"
      "ovra\n:\nversion = 2\n");
  // The streamed message is evaluated only when the assertion fails, so front() is not called on
  // an empty list of diagnostics.
  ASSERT_TRUE(out.diagnostics.empty()) << brief(out.diagnostics.front());
  EXPECT_EQ(
      dump_bindings(out.bindings),
      "binding key=\"ovra:mode\" order=[] identity=- datatype=- span=1:1@0-1:21@20 header\n"
      "  StringLiteral text=\"strict\" raw=\"strict\" trimtick_source=- quote=\"\\\"\"\n"
      "binding key=\"ovra\" order=[] identity=- datatype=- span=2:1@21-2:9@29\n"
      "  NumberLiteral text=\"1\"\n"
      "binding key=\"q k\" order=[\"b\",\"a\"] identity=\"id\" datatype=\"list<int32>\" "
      "span=3:1@30-3:53@82\n"
      "  entry key=\"a\" span=3:21@50-3:32@61 identity=- datatype=- order=[] member_order=[\"x\"]\n"
      "    members\n"
      "      entry key=\"x\" span=3:26@55-3:31@60 identity=- datatype=- order=[] member_order=[]\n"
      "        NumberLiteral text=\"1\"\n"
      "  entry key=\"b\" span=3:14@43-3:19@48 identity=- datatype=- order=[] member_order=[]\n"
      "    NumberLiteral text=\"1\"\n"
      "  ListNode\n"
      "    NumberLiteral text=\"1\"\n"
      "binding key=\"ovra:version\" order=[] identity=- datatype=- span=4:1@83-6:12@101 header\n"
      "  NumberLiteral text=\"2\"\n");
}

TEST(Parser, AttributeObjectMembersMayCarryBlocks) {
  // This passes under the default limits although a block sits inside a block's value. Placed
  // directly on attribute x, the same inner block would be depth 2 and be refused.
  EXPECT_EQ(first_error("a @{x = {m @{n = 1} = 2}} = 1"), "");
  EXPECT_EQ(first_error("a = {x = 1, x = 2}"), "");  // repeated members are checked later
}

TEST(Parser, ValueShapes) {
  // An anonymous head with an identity or datatype wraps its element in a TypedValue, while plain
  // elements stay bare. A trailing comma adds no element. The index +007 is stored as 7. A comma
  // right after a separator literal is accepted here because a space follows it; without that
  // space the same list is an error. A node's raw text drops the spaces between tokens but keeps
  // the newline.
  const std::pair<const char*, const char*> cases[] = {
      {"a = [\\i\\ = 1, :int32 = 2]",
       "ListNode\n  TypedValue order=[] identity=\"i\" datatype=-\n    NumberLiteral text=\"1\"\n"
       "  TypedValue order=[] identity=- datatype=\"int32\"\n    NumberLiteral text=\"2\"\n"},
      {"a = [1\n, 2,\n]", "ListNode\n  NumberLiteral text=\"1\"\n  NumberLiteral text=\"2\"\n"},
      {"a = (1,\n2\n)", "TupleLiteral\n  NumberLiteral text=\"1\"\n  NumberLiteral text=\"2\"\n"},
      {"a = [^-, ^-]",
       "ListNode\n  SeparatorLiteral text=\"^-\"\n  SeparatorLiteral text=\"^-\"\n"},
      {"a = <t>",
       "NodeLiteral tag=\"t\" raw=\"<t>\" identity=- datatype=- order=[] head=1:6@5-1:7@6 "
       "blocks=0\n"},
      {"a = < \"q\" \\n\\ @{k = 1} :node<x>\n(1, 2) >",
       "NodeLiteral tag=\"q\" raw=\"<\\\"q\\\"n@{k=1}:node<x>\\n(1,2)>\" identity=\"n\" "
       "datatype=\"node<x>\" "
       "order=[\"k\"] head=1:7@6-1:32@31 blocks=1\n"
       "  entry key=\"k\" span=1:17@16-1:22@21 identity=- datatype=- order=[] member_order=[]\n"
       "    NumberLiteral text=\"1\"\n  NumberLiteral text=\"1\"\n  NumberLiteral text=\"2\"\n"},
      {"a = ~$.x.y[+007].@.z",
       "CloneReference member=\"x\" member=\"y\" index=7 attribute=\"z\" span=1:5@4-1:21@20\n"},
      {"a = ~>x", "PointerReference member=\"x\" span=1:5@4-1:8@7\n"},
      {"a = ~`b k`.[\"c\"].@.[\"d\"][\"e\"]",
       "CloneReference member=\"b k\" member=\"c\" attribute=\"d\" member=\"e\" "
       "span=1:5@4-1:30@29\n"},
      {"a = ~[\"x\"] ", "CloneReference member=\"x\" span=1:5@4-1:11@10\n"},
      {"a = $.x.y",
       "KivroAddressLiteral text=\"$.x.y\" canonical=\"$.x.y\" address=\"$.x.y\" "
       "qualifier=- exact [member \"x\" 0 ..] [member \"y\" 0 ..]\n"},
      {"a = {b = 1, c @{d = 2} = 3}",
       "ObjectNode\n  binding key=\"b\" order=[] identity=- datatype=- span=1:6@5-1:11@10\n"
       "    NumberLiteral text=\"1\"\n"
       "  binding key=\"c\" order=[\"d\"] identity=- datatype=- span=1:13@12-1:27@26\n"
       "    entry key=\"d\" span=1:17@16-1:22@21 identity=- datatype=- order=[] member_order=[]\n"
       "      NumberLiteral text=\"2\"\n    NumberLiteral text=\"3\"\n"},
  };
  // On a failed parse first_value returns the diagnostic, so a row that stops parsing shows the
  // reason in place of the dump.
  for (const auto& [source, expected] : cases) EXPECT_EQ(first_value(source), expected) << source;
  // A malformed address keeps the address parser's message but the parser's code and span.
  const auto literal = parse_address_literal("$.");
  // The error may be read only when there is no value, hence the assertion before the next line.
  ASSERT_FALSE(literal);
  // Taking the message from the address parser ties this check to how it is passed on, not to its
  // wording. The two bytes of the address fill columns 5 and 6, which gives 1:5-1:7.
  EXPECT_EQ(first_value("a = $."), "SYNTAX_ERROR|" + literal.error().message + "|1:5-1:7");
}

TEST(Parser, DatatypeAnnotations) {
  // The outermost angle bracket counts as depth 0, so a limit of 0 still allows a<b> and refuses
  // the second bracket in a<b<c>>.
  ParserLimits depth0;
  depth0.max_generic_depth = 0;
  // Each type name or argument is one component: a<b> has two and passes, while a<b, c> has three
  // and is reported at c.
  ParserLimits two_components;
  two_components.max_datatype_components = 2;

  ParserLimits three_values;
  three_values.max_clarifier_values = 3;
  ParserLimits one_argument;
  one_argument.max_generic_arguments = 1;
  // Carries its own limits because the same source can pass or fail with them: the two-value sep
  // row fails under the default of one clarifier value and passes with three_values.
  struct Case {
    const char* source;
    ParserLimits limits;
    const char* expected;  // the datatype text, or the first finding
  };
  // Accepted rows expect the normalized text, not the source: spaces and newlines go, 1_000
  // becomes 1000 and 1.50 becomes 1.5, while brackets and commas inside quotes are left as text
  // and do not nest. In the row that spells out its limits by position, the last value sets the
  // component limit to 0; the quoted name is then counted before it is refused as a name, so the
  // count is what gets reported.
  const Case cases[] = {
      {"a : sep[\"/\", \".\"] = ^-",
       {},
       "CLARIFIER_VALUES_EXCEEDED|Clarifier value count 2 exceeds max_clarifier_values "
       "1|1:14-1:17"},
      {"a : sep[\"/\", \".\"] = ^-", three_values, "sep[\"/\",\".\"]"},
      {"a : radix[10] = %1", {}, "radix[10]"},
      {"a : a<b<c>> = [1]", {}, "a<b<c>>"},
      {"a : a<b<c<d>>> = [1]",
       {},
       "GENERIC_DEPTH_EXCEEDED|Generic depth 2 exceeds max_generic_depth 1|1:10-1:11"},
      {"a : a<b<c>> = [1]", depth0,
       "GENERIC_DEPTH_EXCEEDED|Generic depth 1 exceeds max_generic_depth 0|1:8-1:9"},
      {"a : x<> = 1", {}, "SYNTAX_ERROR|Expected generic argument|1:7-1:8"},
      {"a : x<a b> = 1", {}, "SYNTAX_ERROR|Expected ',' between generic arguments|1:9-1:10"},
      {"a : x<a,> = 1", {}, "SYNTAX_ERROR|Expected generic argument|1:9-1:10"},
      {"a : x[] = 1",
       {},
       "SYNTAX_ERROR|Datatype clarifier must contain at least one string or number|1:7-1:8"},
      {"a : x[1,] = 1", {}, "SYNTAX_ERROR|Expected clarifier value|1:9-1:10"},
      {"a : x[a] = 1", {}, "SYNTAX_ERROR|Expected clarifier value|1:7-1:8"},
      {"a : x[1 2] = 1", {}, "SYNTAX_ERROR|Expected ',' between clarifier values|1:9-1:10"},
      {"a : x[1][2] = 1",
       {},
       "SYNTAX_ERROR|Datatype clarifiers must use a single bracketed list like `sep[\"/\", "
       "\".\"]`|1:9-1:10"},
      {"a : x[01] = 1", {}, "INVALID_NUMBER|Number literal `01` is not valid|1:7-1:9"},
      {"a : x[1]\n[2] = 1",
       {},
       "SYNTAX_ERROR|Datatype clarifiers must use a single bracketed list like `sep[\"/\", "
       "\".\"]`|2:1-2:2"},
      {"a :\n x = 1", {}, "x"},
      {"a : radix<10> = 1",
       {},
       "SYNTAX_ERROR|Radix datatype bases must use bracket syntax like `radix[10]`|1:10-1:11"},
      {"a : radix2<x> = 1",
       {},
       "SYNTAX_ERROR|Datatype `radix2` does not support generic arguments in v1|1:13-1:14"},
      {"a : list<int<x>> = [1]",
       {},
       "SYNTAX_ERROR|Datatype `int` does not support generic arguments in v1|1:15-1:16"},
      {"a : list<5> = [1]", {}, "list<5>"},
      {"a : null<string> = !none", {}, "null<string>"},
      {"a : MyType<int32, 3> = [1]", {}, "MyType<int32,3>"},
      {"a : \"q\" = 1", {}, "SYNTAX_ERROR|Quoted type names are not supported|1:5-1:8"},
      {"a : 5 = 1", {}, "SYNTAX_ERROR|Expected datatype annotation|1:5-1:6"},
      // The count is reported at the argument's last token, not at a newline after it.
      {"a : x<t, u\n> = 1", one_argument,
       "GENERIC_ARGUMENTS_EXCEEDED|Generic argument count 2 exceeds max_generic_arguments "
       "1|1:10-1:11"},
      {"a : x<t, u<v>\n> = 1", one_argument,
       "GENERIC_ARGUMENTS_EXCEEDED|Generic argument count 2 exceeds max_generic_arguments "
       "1|1:13-1:14"},
      {"a : a<b> = [1]", two_components, "a<b>"},
      {"a : a<b, c> = [1]", two_components,
       "DATATYPE_COMPONENTS_EXCEEDED|Datatype component count 3 exceeds max_datatype_components "
       "2|1:10-1:11"},
      {"a : \"q\" = 1", ParserLimits{256, 1, 1, 1, 32, 0},
       "DATATYPE_COMPONENTS_EXCEEDED|Datatype component count 1 exceeds max_datatype_components "
       "0|1:5-1:8"},
      {"a :\n list\n <\n int32 ,\n 1_000 >\n = [1]", {}, "list<int32,1000>"},
      {"a : sep[\" \"] = ^-", {}, "sep[\"\"]"},
      {"a : sep[\"<<<\"] = ^-", {}, "sep[\"<<<\"]"},
      {"a : sep[\"]<a>\"] = ^-", {}, "sep[\"]<a>\"]"},
      {"a : int[1.50] = 1", {}, "int[1.5]"},
      {"a : node<string> = <t>",
       {},
       "SYNTAX_ERROR|Binding datatype `node<T>` may use `node` or a custom profile/domain "
       "argument; reserved "
       "child value datatypes belong on node heads|1:16-1:17"},
      {"a : node<node, Custom> = <t>", {}, "node<node,Custom>"},
      {"a : node = <t>", {}, "node"},
      {"a : node<x[\"],int32,\"]> = <t>", {}, "node<x[\"],int32,\"]>"},
      {"a @{k : node<int32> = 1} = 1",
       {},
       "SYNTAX_ERROR|Binding datatype `node<T>` may use `node` or a custom profile/domain "
       "argument; reserved "
       "child value datatypes belong on node heads|1:19-1:20"},
  };
  // A diagnostic takes precedence over a datatype, so a row expecting plain text fails if the
  // parse reported anything, even when a binding survived.
  for (const auto& c : cases) {
    const auto out = recover(c.source, c.limits);
    // Stays empty when there is neither a finding nor a datatype, and no row expects that, so a
    // lost annotation shows up as a mismatch.
    std::string got;
    if (!out.diagnostics.empty()) {
      got = brief(out.diagnostics.front());
    } else if (!out.bindings.empty() && out.bindings.front().datatype()) {
      got = *out.bindings.front().datatype();
    }
    EXPECT_EQ(got, c.expected) << c.source;
  }
}

// The first argument is at column 7 and each further one is 3 columns on, so argument 33 is at 7 +
// 32 * 3 = 103, where the error must point. Exactly 32 arguments give no finding.
TEST(Parser, GenericArgumentLimitAtAndPastIt) {
  for (int n : {32, 33}) {
    std::string source = "a : x<";
    // The first argument goes in without a comma, since an empty argument would be a syntax error
    // of its own.
    for (int i = 0; i < n; ++i) source += i ? ", t" : "t";
    source += "> = [1]";
    const auto out = recover(source);
    if (n == 32) {
      EXPECT_TRUE(out.diagnostics.empty());
    } else {
      // Recovery must add nothing after the limit error, so exactly one diagnostic is required
      // before it is read.
      ASSERT_EQ(out.diagnostics.size(), 1u);
      EXPECT_EQ(
          brief(out.diagnostics[0]),
          "GENERIC_ARGUMENTS_EXCEEDED|Generic argument count 33 exceeds max_generic_arguments "
          "32|1:103-1:104");
    }
  }
}

TEST(Parser, ValueNestingLimit) {
  ParserLimits two;
  two.max_value_nesting_depth = 2;
  // Opening brackets that touch are measured together and reported at the first of them. In the
  // fourth row the object gives depth 1 and the run of three brackets from column 10 adds 3, hence
  // depth 4 at 1:10. With newlines between the brackets, the one that crosses the limit is
  // reported itself, at 3:1. Siblings do not add up: the node and the tuple inside one list are
  // both at depth 2.
  const std::pair<const char*, const char*> cases[] = {
      {"a = [[1]]", ""},
      {"a = [[[1]]]",
       "NESTING_DEPTH_EXCEEDED|Value nesting depth 3 exceeds max_value_nesting_depth 2|1:5-1:6"},
      {"a = [\n[\n[1]]]",
       "NESTING_DEPTH_EXCEEDED|Value nesting depth 3 exceeds max_value_nesting_depth 2|3:1-3:2"},
      {"a = {b = [({x = 1})]}",
       "NESTING_DEPTH_EXCEEDED|Value nesting depth 4 exceeds max_value_nesting_depth 2|1:10-1:11"},
      {"a = [<t (1)>, (1)]", ""},
      {"a @{k = {m = {n = [[1]]}}} = 1", ""},  // attribute objects are not value containers
  };
  // An empty expectation means that the parse gave no diagnostic.
  for (const auto& [source, expected] : cases)
    EXPECT_EQ(first_error(source, two), expected) << source;
}

TEST(Parser, AttributeDepthLimitAtAndPastIt) {
  ParserLimits two;
  two.max_attribute_depth = 2;
  EXPECT_EQ(first_error("a @{x @{y = 1} = 1} = 1", two), "");
  // The third block opens at column 11 and is the first one past the limit; the two around it are
  // within it.
  EXPECT_EQ(first_error("a @{x @{y @{z = 1} = 1} = 1} = 1", two),
            "ATTRIBUTE_DEPTH_EXCEEDED|Attribute depth 3 exceeds max_attribute_depth 2|1:11-1:12");
  ParserLimits zero;
  zero.max_attribute_depth = 0;
  // Even an empty block counts as depth 1, so a limit of 0 forbids attribute blocks altogether.
  EXPECT_EQ(first_error("a @{} = 1", zero),
            "ATTRIBUTE_DEPTH_EXCEEDED|Attribute depth 1 exceeds max_attribute_depth 0|1:3-1:4");
}

TEST(Parser, RecoveryResumesAtNextBindingHead) {
  // In the first row a survives, because its value was complete before the delimiter was missed.
  // In the second, the skip passes 2, 5 and the closing bracket, none of which heads a binding,
  // and resumes at the quoted key q. A head can lie inside the failed value: c leaves its object
  // and becomes a top-level binding, after which the leftover brace causes a second error. The
  // last row resumes at keys followed by a colon or an attribute block, not just by an equals
  // sign.
  const std::pair<const char*, const char*> cases[] = {
      {"a = 1 b = 2", "a;b; SYNTAX_ERROR|Expected binding delimiter|1:7-1:8"},
      {"a = [1 2\n5\n]\n'q' = 3\nc = 4", "q;c; SYNTAX_ERROR|Expected list delimiter|1:8-1:9"},
      {"a = (\n`x` = 1\nb = 2", "b; SYNTAX_ERROR|Expected tuple delimiter|2:5-2:6"},
      {"\"\" = 1\nb = 2", "b; SYNTAX_ERROR|Keys must not be empty|1:1-1:3"},
      // A quoted key that fails is passed over, so the skip never retries it as a binding head
      // and the finding is reported once.
      {"a = {\"\" = 1}\nb = 2", "b; SYNTAX_ERROR|Keys must not be empty|1:6-1:8"},
      {"a @{\"\\q\" = 1} = 2\nb = 3", "b; INVALID_ESCAPE|Invalid escape sequence|1:5-1:9"},
      {"a = ~\"\\q\" = 1\nb = 2", "b; INVALID_ESCAPE|Invalid escape sequence|1:6-1:10"},
      {"a = ~[\"\" = 1\nb = 2", "b; SYNTAX_ERROR|Empty quoted path segments are not valid|1:7-1:9"},
      {"a = <\"\\q\" @{}>\nb = 2", "b; INVALID_ESCAPE|Invalid escape sequence|1:6-1:10"},
      // The skip starts at the offending header field, which may itself head a binding.
      {"ovra:on = 1\nb = 2", "on;b; SYNTAX_ERROR|Expected header field after `ovra:`|1:6-1:8"},
      {"a = {b = ^-,c = 1}\nd = 2",
       "c;d; INVALID_SEPARATOR_CHAR|Invalid separator character `,`|1:12-1:13 "
       "SYNTAX_ERROR|Expected binding delimiter|1:18-1:19"},
      {"a = 1\nx y\nb :int = 2\nc @{} = 3",
       "a;b;c; SYNTAX_ERROR|Expected '=' after key 'x'|2:3-2:4"},
  };
  for (const auto& [source, expected] : cases) {
    EXPECT_EQ(keys_and_errors(recover(source)), expected) << source;
  }
  // An identity stays taken even when its binding failed.
  EXPECT_EQ(keys_and_errors(recover("a \\i\\ = [\nb @{k \\i\\ = 1} = 2")),
            " SYNTAX_ERROR|Unexpected token 'b'|2:1-2:2 DUPLICATE_STRUCTURAL_IDENTITY|Duplicate "
            "structural identity: 'i'|2:7-2:10");
}

// A block past the short linear scan still finds a repeated key at the repeat, and keeps its
// source order beside the byte-ordered map.
TEST(Parser, LargeAttributeBlocks) {
  std::string distinct = "a @{";
  // Keys are written from k39 down to k0, so source order and byte order differ and cannot be
  // mistaken for each other. The comma after the last entry is allowed.
  for (int i = 39; i >= 0; --i)
    distinct += "k" + std::to_string(i) + " = " + std::to_string(i) + ", ";
  distinct += "} = 1";
  const auto out = recover(distinct);
  ASSERT_TRUE(out.diagnostics.empty()) << brief(out.diagnostics.front());
  const ParsedBinding& b = out.bindings.at(0);
  ASSERT_EQ(b.attribute_order().size(), 40u);
  EXPECT_EQ(b.attribute_order().front(), "k39");
  EXPECT_EQ(b.attribute_order().back(), "k0");
  ASSERT_EQ(b.attributes().size(), 40u);
  EXPECT_EQ(b.attributes().items().front().key, "k0");
  // In byte order k9 comes after k39, since the character 9 is greater than 3; a numeric order
  // would end with k39.
  EXPECT_EQ(b.attributes().items().back().key, "k9");
  const AttributeEntry* k17 = b.attributes().find("k17");
  ASSERT_NE(k17, nullptr);
  // Checks that the value moved along with its key when the entries were put in byte order.
  EXPECT_EQ(dump_value(*k17->value), "NumberLiteral text=\"17\"\n");

  // (keys before the repeat, repeated key): either side of the switch to the hash set.
  for (const auto& [before, repeated] : {std::pair{15, 3}, {16, 15}, {17, 0}, {35, 30}}) {
    std::string source = "a @{";
    for (int i = 0; i < before; ++i) source += "k" + std::to_string(i) + " = 1, ";
    source += "k" + std::to_string(repeated) + " = 2} = 1";
    const std::string key = "k" + std::to_string(repeated);
    // The repeat is the last place the key's text occurs, so rfind lands on it, and adding 1 turns
    // the offset into a column. For 15 keys and k3, the start takes 4 bytes, ten entries take 8
    // each and five take 9, which puts the repeat at 4 + 80 + 45 + 1 = 130.
    const std::size_t at = source.rfind(key) + 1;
    EXPECT_EQ(first_error(source), "DUPLICATE_KEY|Duplicate key: '" + key + "'|1:" +
                                       std::to_string(at) + "-1:" + std::to_string(at + key.size()))
        << repeated;
  }
}

// Containers far larger than the reused element buffers keep every element in order.
TEST(Parser, LargeContainersKeepEveryElement) {
  // Without a prefix this writes bare numbers such as "0, 1, "; with prefix k it writes members
  // such as "k0 = 0, ". Each value equals its position, so a lost or swapped element shows. The
  // separator also follows the last item.
  auto items = [](int n, std::string_view prefix, std::string_view sep) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      out += prefix;
      if (!prefix.empty()) out += std::to_string(i) + " = ";
      out += std::to_string(i);
      out += sep;
    }
    return out;
  };
  // Covers a list, an object split by newlines, an attribute block, and two lists inside another,
  // the second shorter than the first so that leftovers from the longer one would change its size.
  const std::string source = "a = [" + items(20000, "", ", ") + "]\nb = {" +
                             items(5000, "k", "\n") + "}\nc @{" + items(5000, "k", ", ") +
                             "} = [[" + items(12000, "", ", ") + "], [" + items(9000, "", ", ") +
                             "]]\n";
  const auto out = recover(source);
  ASSERT_TRUE(out.diagnostics.empty()) << brief(out.diagnostics.front());
  ASSERT_EQ(out.bindings.size(), 3u);
  // The value has to be a NumberLiteral, because the pointer from get_if is used without a test.
  auto number = [](const ParsedValue& v) { return v.get_if<NumberLiteral>()->text; };
  const auto& a = out.bindings[0].value.get_if<ListNode>()->items;
  ASSERT_EQ(a.size(), 20000u);
  EXPECT_EQ(number(a.front()), "0");
  // An element from the middle is checked besides the two ends, which alone would not reveal a
  // shift or gap between them.
  EXPECT_EQ(number(a[12345]), "12345");
  EXPECT_EQ(number(a.back()), "19999");
  const auto& b = out.bindings[1].value.get_if<ObjectNode>()->members;
  ASSERT_EQ(b.size(), 5000u);
  EXPECT_EQ(b[4321].key, "k4321");
  EXPECT_EQ(number(b[4321].value), "4321");
  const ParsedBinding& c = out.bindings[2];
  ASSERT_EQ(c.attribute_order().size(), 5000u);
  // Position 4999 in the source-order list must be k4999; the byte-ordered map would end with k999
  // instead.
  EXPECT_EQ(c.attribute_order()[4999], "k4999");
  ASSERT_NE(c.attributes().find("k2500"), nullptr);
  EXPECT_EQ(number(*c.attributes().find("k2500")->value), "2500");
  const auto& lists = c.value.get_if<ListNode>()->items;
  ASSERT_EQ(lists.size(), 2u);
  ASSERT_EQ(lists[0].get_if<ListNode>()->items.size(), 12000u);
  ASSERT_EQ(lists[1].get_if<ListNode>()->items.size(), 9000u);
  EXPECT_EQ(number(lists[1].get_if<ListNode>()->items.back()), "8999");
}

// Containers that fail deep inside leave nothing behind for the bindings after them.
TEST(Parser, RecoveryAfterNestedFailuresStartsClean) {
  // In the first binding an outer list, an inner list, an object and another list are open when
  // the 3 at column 18 fails, so elements such as 1 and 2 have already been collected. The later
  // [6 7] gets no diagnostic of its own, because the skip passes over it on the way to b. The
  // third binding fails the same way inside attribute objects.
  const auto out = recover(
      "a = [[1, {x = [2 3]}], (4, <t (5, [6 7])>)]\n"
      "b = [[8], (9, 10), {y = [11]}]\n"
      "c @{p = {q = [12 13]}} = 1\n"
      "d @{p = {q = [14]}} = <u (15)>\n");
  EXPECT_EQ(keys_and_errors(out),
            "b;d; SYNTAX_ERROR|Expected list delimiter|1:18-1:19 "
            "SYNTAX_ERROR|Expected list delimiter|3:18-3:20");
  ASSERT_EQ(out.bindings.size(), 2u);
  EXPECT_EQ(dump_value(out.bindings[0].value),
            "ListNode\n"
            "  ListNode\n    NumberLiteral text=\"8\"\n"
            "  TupleLiteral\n    NumberLiteral text=\"9\"\n    NumberLiteral text=\"10\"\n"
            "  ObjectNode\n"
            "    binding key=\"y\" order=[] identity=- datatype=- span=2:21@64-2:29@72\n"
            "      ListNode\n        NumberLiteral text=\"11\"\n");
}

TEST(Parser, StrictLoop) {
  // Stray tokens ahead of the first binding are passed over: 5 6 ] before a is no error. A leading
  // colon is not passed over, and a 5 after a binding is an error as well. Unlike in recovery, a
  // missing delimiter gives up the whole result, so the complete a = 1 is not returned either.
  const std::pair<const char*, const char*> cases[] = {
      {"5\na = 1", "a;"},
      {"5 6 ] a = 1", "a;"},
      {":\na = 1", "SYNTAX_ERROR|Expected key|1:1-1:2"},
      {"a = 1\n5", "SYNTAX_ERROR|Expected key|2:1-2:2"},
      {"a = 1 b = 2", "SYNTAX_ERROR|Expected binding delimiter|1:7-1:8"},
      {"a = 1, b = 2\n\nc = 3\n", "a;b;c;"},
      {"", ""},
      {"\n\n", ""},
      // An "Expected key" from inside a value is an error, not a stray token.
      {"a = {1 = 2}\nb = 3", "SYNTAX_ERROR|Expected key|1:6-1:7"},
      {"a @{1 = 2} = 1\nb = 3", "SYNTAX_ERROR|Expected key|1:5-1:6"},
      {"a = [{x = 1,\n}, {,}]\nb = 1", "SYNTAX_ERROR|Expected key|2:5-2:6"},
  };
  for (const auto& [source, expected] : cases) EXPECT_EQ(strict(source), expected) << source;
}

TEST(Parser, LexerFindingsEndTheParse) {
  const char* source = "a = \"open\nb = 1\nc = 'x";
  const auto out = recover(source);
  EXPECT_TRUE(out.bindings.empty());
  // Only a lower bound, as the source holds two unclosed strings and the test depends on the first
  // finding alone.
  ASSERT_GE(out.diagnostics.size(), 1u);
  auto first = parse_source_strict(source, {}, kRecursiveDescentEngine);
  ASSERT_FALSE(first);
  // Whole diagnostics are compared, so strict and recovering parses must agree on every field that
  // equality covers.
  EXPECT_EQ(first.error(), out.diagnostics.front());
  // The brief form mentions the path only when it differs from $, so the path is checked here
  // directly.
  EXPECT_EQ(first.error().path, std::optional<std::string>("$"));
}

TEST(Parser, EngineFlagRunsRecursiveDescentForNow) {
  // Mixes a reference inside nested containers, a binding with no value, and a head with a block
  // and a datatype after it, so the engines must also agree on how parsing continues after an
  // error.
  const char* source = "a = [1, {b = ~x}]\nbad = \nc @{k = 1} : list<t> = (1)\n";
  EXPECT_EQ(
      testing::dump_parse_output(parse_source_recovering(source, {}, kZeltoEngine)),
      testing::dump_parse_output(parse_source_recovering(source, {}, kRecursiveDescentEngine)));
  // The strict result is dereferenced directly, which requires a source that parses.
  EXPECT_EQ(dump_bindings(*parse_source_strict("a = 1", {}, kZeltoEngine)),
            dump_bindings(*parse_source_strict("a = 1", {}, kRecursiveDescentEngine)));
}

TEST(Parser, DeepInputGivesDiagnostics) {
  constexpr std::size_t kDepth = 1000000;
  // With every configured limit at its maximum, only the parser's fixed ceiling can stop these
  // inputs before they use up the stack.
  ParserLimits unbounded;
  unbounded.max_value_nesting_depth = UINT64_MAX;
  unbounded.max_attribute_depth = UINT64_MAX;
  unbounded.max_generic_depth = UINT64_MAX;
  unbounded.max_datatype_components = UINT64_MAX;
  struct Case {
    std::string source;
    ParserLimits limits;
    std::string code;
  };
  std::string generic = "a : ";
  for (std::size_t i = 0; i < kDepth / 4; ++i) generic += "t<";
  generic += "t = 1";
  std::string interleaved = "a = ";
  // An element after each bracket keeps the brackets apart, so the depth cannot be read off one
  // run and has to be tracked level by level.
  for (std::size_t i = 0; i < kDepth / 4; ++i) interleaved += "[1,";
  std::string blocks = "a ";
  // Each attribute carries the next block, which tests the depth of blocks rather than of values.
  for (std::size_t i = 0; i < kDepth / 8; ++i) blocks += "@{k ";
  std::string attribute_objects = "a @{k = ";
  // Objects inside attributes do not count as value containers, so this source reaches the fixed
  // ceiling even under the default limits.
  for (std::size_t i = 0; i < kDepth / 4; ++i) attribute_objects += "{k = ";
  const Case cases[] = {
      {"a = " + std::string(kDepth, '['), {}, "NESTING_DEPTH_EXCEEDED"},
      {"a = " + std::string(kDepth, '{'), {}, "NESTING_DEPTH_EXCEEDED"},
      {"a = " + std::string(kDepth, '['), unbounded, "NESTING_DEPTH_EXCEEDED"},
      {"a = " + std::string(kDepth, '('), unbounded, "NESTING_DEPTH_EXCEEDED"},
      {interleaved, unbounded, "NESTING_DEPTH_EXCEEDED"},
      {attribute_objects, {}, "NESTING_DEPTH_EXCEEDED"},
      {blocks, unbounded, "NESTING_DEPTH_EXCEEDED"},
      {generic, unbounded, "NESTING_DEPTH_EXCEEDED"},
  };
  for (const auto& c : cases) {
    const auto out = recover(c.source, c.limits);
    ASSERT_FALSE(out.diagnostics.empty());
    // Just the first 12 characters are printed, since a source can be a million bytes long.
    EXPECT_EQ(out.diagnostics.front().code, c.code) << c.source.substr(0, 12);
  }
  // The ceiling reports itself; the configured limit reports the depth a run would reach.
  EXPECT_EQ(first_error("a = " + std::string(kDepth, '[')),
            "NESTING_DEPTH_EXCEEDED|Value nesting depth 1000000 exceeds max_value_nesting_depth "
            "256|1:5-1:6");
  // The ceiling stops at the first level past 512, not at the 250000 levels in the source. The
  // span is left out of the comparison.
  EXPECT_TRUE(first_error(attribute_objects)
                  .starts_with("NESTING_DEPTH_EXCEEDED|Nesting depth 513 exceeds the parser's "
                               "fixed ceiling 512|"));
}

// Every kind of nesting counts against one ceiling, chosen so that the deepest chain of frames
// fits the default thread stack with room to spare, sanitizers included.
TEST(Parser, NestingUpToTheCeilingParsesAndReleases) {
  // The messages expected below spell out 512 and 513, so a changed ceiling should stop the build
  // here rather than fail them one by one.
  static_assert(kParserNestingCeiling == 512);
  ParserLimits wide;
  wide.max_value_nesting_depth = kParserNestingCeiling;
  const std::size_t n = kParserNestingCeiling;
  const std::string ok = "a = " + std::string(n, '[') + std::string(n, ']');
  // first_error destroys its parse result before returning, so this covers releasing the tree as
  // well as building it.
  EXPECT_EQ(first_error(ok, wide), "");
  // Raised past the ceiling so that the configured limit accepts 513 levels and the refusal of the
  // longer source can only come from the ceiling.
  wide.max_value_nesting_depth = n + 1;
  const std::string past = "a = " + std::string(n + 1, '[') + std::string(n + 1, ']');
  // The heaviest frame chains, each exactly at the ceiling, then one level past it.
  auto nest = [](std::size_t levels, std::string_view open, std::string_view close,
                 std::string_view prefix) {
    std::string out(prefix);
    for (std::size_t i = 0; i < levels; ++i) out += open;
    out += "1";
    for (std::size_t i = 0; i < levels; ++i) out += close;
    return out;
  };
  ParserLimits deep;
  deep.max_value_nesting_depth = n + 1;
  // The level count is what the repeated part may use. In the last chain the enclosing attribute
  // block already takes one level, so 511 objects bring it to 512.
  const struct {
    std::size_t levels;
    const char* open;
    const char* close;
    const char* prefix;
  } chains[] = {
      {n, "{k = ", "}", "a = "},
      {n, "<t (", ")>", "a = "},
      {n - 1, "[@{} : x = ", "]", "a = "},  // the innermost block counts one more
      {n, "(", ")", "a = "},
      {n - 1, "{k = ", "}", "a @{k = "},
  };
  for (const auto& c : chains) {
    std::string at_ceiling = nest(c.levels, c.open, c.close, c.prefix);
    std::string past_ceiling = nest(c.levels + 1, c.open, c.close, c.prefix);
    // The view compares characters, where two plain pointers would compare addresses. The
    // attribute chain still needs its block closed and a value for a, or it would fail for a
    // reason other than depth.
    if (std::string_view(c.prefix) == "a @{k = ") {
      at_ceiling += "} = 1";
      past_ceiling += "} = 1";
    }
    EXPECT_EQ(first_error(at_ceiling, deep), "") << c.open;
    // The prefix stops at the depth because the position of the offending level differs from chain
    // to chain.
    EXPECT_TRUE(
        first_error(past_ceiling, deep).starts_with("NESTING_DEPTH_EXCEEDED|Nesting depth 513"))
        << c.open;
  }
  // The first bracket is at column 5, so the 513th is at 5 + 512 = 517. The ceiling names the
  // bracket that crosses it, unlike the configured limit, which points at the start of the run.
  EXPECT_EQ(first_error(past, wide),
            "NESTING_DEPTH_EXCEEDED|Nesting depth 513 exceeds the parser's fixed ceiling "
            "512|1:517-1:518");
}

}  // namespace
}  // namespace ovra::core
