// Literal forms of KIVRO expressions: kinds, stored values, canonical source, errors, the
// literal-bytes limit and the temporal literal rule.
#include <gtest/gtest.h>

#include <string>

#include "kivro/query/expression_cursor.h"
#include "kivro/query/query_expression.h"
#include "query_test_support.h"

namespace ovra::kivro {
namespace {

using testing::ErrorCase;
using testing::expect_errors;
using testing::parse_expr;
using K = QueryLiteralKind;
using V = QueryLiteralValue::Kind;

// Checks query literals at three levels: whole texts through parse_expr, single reader functions
// on a cursor, and the temporal rule by itself. A parsed literal carries a kind, a decoded value
// and a canonical source, which are compared row by row from tables. Failing texts are matched by
// code, message and index instead, and the limit test shows which bytes of a literal count. No
// state passes between the tests.
struct LiteralCase {
  std::string text;
  K kind;
  V value_kind;
  std::string value;
  std::string source;
};

TEST(QueryLiterals, FormsValuesAndCanonicalSource) {
  // The value is the decoded content and the source is what gets printed. "#FF_00" stores "ff00"
  // without its mark and prints "#ff00". Numbers keep their written digits, so "-3.250" does not
  // lose its zero. A null name drops quotes it does not need: !"_x" prints as !_x, but "not set"
  // keeps them because of the blank.
  const LiteralCase cases[] = {
      {"\"a\\nb\"", K::kString, V::kText, "a\nb", "\"a\\nb\""},
      {"\"\\'\\`\"", K::kString, V::kText, "'`", "\"'`\""},
      {"\"q\\\"\\\\\"", K::kString, V::kText, "q\"\\", "\"q\\\"\\\\\""},
      {"\"\\u00e9\\u{1F600}\"", K::kString, V::kText, "\xC3\xA9\xF0\x9F\x98\x80",
       "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {"\"\\b\\f\\r\\t\"", K::kString, V::kText, "\b\f\r\t", "\"\\b\\f\\r\\t\""},
      {"\"a\tb\"", K::kString, V::kText, "a\tb", "\"a\\tb\""},
      {"\"\"", K::kString, V::kText, "", "\"\""},
      {"-0", K::kNumber, V::kNumber, "-0", "-0"},
      {"0.5", K::kNumber, V::kNumber, "0.5", "0.5"},
      {"12", K::kNumber, V::kNumber, "12", "12"},
      {"-3.250", K::kNumber, V::kNumber, "-3.250", "-3.250"},
      {"on", K::kToggle, V::kText, "on", "on"},
      {"no", K::kToggle, V::kText, "no", "no"},
      {"#FF_00", K::kHex, V::kText, "ff00", "#ff00"},
      {"%-z_1", K::kRadix, V::kText, "-z1", "%-z1"},
      {"%.5", K::kRadix, V::kText, ".5", "%.5"},
      {"%1.5", K::kRadix, V::kText, "1.5", "%1.5"},
      {"&YWJj==", K::kEncoding, V::kText, "YWJj==", "&YWJj=="},
      {"&a_b-c", K::kEncoding, V::kText, "a_b-c", "&a_b-c"},
      {"^|;", K::kSeparator, V::kText, "|;", "^|;"},
      {"^\"a b\"", K::kSeparator, V::kText, "\"a b\"", "^\"a b\""},
      {"|a\\|b|", K::kSymbol, V::kText, "a|b", "|a\\|b|"},
      {"|\"\\n|", K::kSymbol, V::kText, "\"\n", "|\"\\n|"},
      {"!null", K::kNull, V::kNull, "null", "!null"},
      {"!\"_x\"", K::kNull, V::kNull, "_x", "!_x"},
      {"!\"not set\"", K::kNull, V::kNull, "not set", "!\"not set\""},
      {"2024-02-29", K::kDate, V::kText, "2024-02-29", "2024-02-29"},
      {"2024-05", K::kDate, V::kText, "2024-05", "2024-05"},
      {"23:59:60", K::kTime, V::kText, "23:59:60", "23:59:60"},
      {"12:00:00.5", K::kTime, V::kText, "12:00:00.5", "12:00:00.5"},
      {"2024-01-01T10:00+02:00", K::kDateTime, V::kText, "2024-01-01T10:00+02:00",
       "2024-01-01T10:00+02:00"},
      {"2024-01-01T10:00&Europe/Paris", K::kZonedDateTime, V::kText,
       "2024-01-01T10:00&Europe/Paris", "2024-01-01T10:00&Europe/Paris"},
  };
  for (const LiteralCase& c : cases) {
    auto parsed = parse_expr(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
    const auto* literal = parsed->expression.get_if<LiteralExpression>();
    ASSERT_NE(literal, nullptr) << c.text;
    EXPECT_EQ(literal->kind, c.kind) << c.text;
    // The storage kind is coarser than the literal kind: hex, date and symbol literals are all
    // held as kText.
    EXPECT_EQ(literal->value.kind, c.value_kind) << c.text;
    EXPECT_EQ(literal->value.text, c.value) << c.text;
    EXPECT_EQ(literal->source, c.source) << c.text;
    // The literal's stored source and the printer must agree, so one column is checked against
    // both.
    EXPECT_EQ(format_expression(parsed->expression), c.source) << c.text;
    // The canonical source must itself parse and print unchanged, or repeated parsing and printing
    // would drift.
    auto again = parse_expr(c.source);
    ASSERT_TRUE(again) << c.source;
    EXPECT_EQ(format_expression(again->expression), c.source);
  }
  // Checked apart from the table because a boolean is read from value.boolean, while the rows
  // compare value.text.
  auto t = parse_expr("true");
  ASSERT_TRUE(t);
  const auto* literal = t->expression.get_if<LiteralExpression>();
  ASSERT_NE(literal, nullptr);
  EXPECT_EQ(literal->kind, K::kBoolean);
  EXPECT_EQ(literal->value.kind, V::kBoolean);
  EXPECT_TRUE(literal->value.boolean);
}

// Many faults are reported at the start of the literal, so "1 == 1." gives 5. A bad escape or a
// raw newline points at itself instead: in the second row the quote opens at 7 and the line break
// is at 9. A missing payload is reported just after the mark, so "#" gives 1.
TEST(QueryLiterals, Errors) {
  // Numbers have no exponent form: "1e5" reads the 1 and then fails on the leftover at index 1.
  // "(& )" reports 1 because the index counts within the group's own text, where '&' is at 0.
  expect_errors({
      {"\"ab", "KIVRO_UNTERMINATED_QUOTED_PAYLOAD", "Unterminated quoted payload", 0},
      {"$.x == \"a\nb\"", "KIVRO_RAW_NEWLINE_IN_QUOTED_PAYLOAD",
       "Quoted payloads must not contain raw newlines", 9},
      {"\"a\\", "KIVRO_UNTERMINATED_ESCAPE", "Unterminated escape sequence", 2},
      {"\"a\\q\"", "KIVRO_INVALID_ESCAPE", "Invalid escape sequence", 2},
      {"\"\\|\"", "KIVRO_INVALID_ESCAPE", "Invalid escape sequence", 1},
      {"\"\\u{}\"", "KIVRO_INVALID_UNICODE_ESCAPE", "Invalid Unicode escape", 1},
      {"\"\\u{1234567}\"", "KIVRO_INVALID_UNICODE_ESCAPE", "Invalid Unicode escape", 1},
      {"\"\\u12\"", "KIVRO_INVALID_UNICODE_ESCAPE", "Invalid Unicode escape", 1},
      {"\"\\uD800\"", "KIVRO_INVALID_UNICODE_SCALAR",
       "Unicode escape must decode to a scalar value", 1},
      {"\"\\u{110000}\"", "KIVRO_INVALID_UNICODE_SCALAR",
       "Unicode escape must decode to a scalar value", 1},
      {"!\"\"", "KIVRO_QUERY_INVALID_NULL_LITERAL", "Invalid null literal", 0},
      {"!1", "KIVRO_QUERY_UNEXPECTED_EXPRESSION_TOKEN", "Expected identifier", 1},
      {"!\"x", "KIVRO_UNTERMINATED_QUOTED_PAYLOAD", "Unterminated quoted payload", 1},
      {"01", "KIVRO_QUERY_INVALID_NUMBER_LITERAL",
       "Number literals must not contain leading zeroes", 0},
      {"-", "KIVRO_QUERY_INVALID_NUMBER_LITERAL", "Expected number literal", 0},
      {"1 == 1.", "KIVRO_QUERY_INVALID_NUMBER_LITERAL", "Expected decimal digits", 5},
      {"1e5", "KIVRO_QUERY_UNEXPECTED_EXPRESSION_TOKEN", "Unexpected query expression token", 1},
      {"#", "KIVRO_QUERY_EXPECTED_LITERAL_PAYLOAD", "Expected literal payload", 1},
      {"(& )", "KIVRO_QUERY_EXPECTED_LITERAL_PAYLOAD", "Expected literal payload", 1},
      {"#_1", "KIVRO_QUERY_INVALID_HEX_LITERAL", "Invalid literal", 0},
      {"#1__2", "KIVRO_QUERY_INVALID_HEX_LITERAL", "Invalid literal", 0},
      {"#12_", "KIVRO_QUERY_INVALID_HEX_LITERAL", "Invalid literal", 0},
      {"#xyz", "KIVRO_QUERY_INVALID_HEX_LITERAL", "Invalid literal", 0},
      {"%1.", "KIVRO_QUERY_INVALID_RADIX_LITERAL", "Invalid literal", 0},
      {"%.", "KIVRO_QUERY_INVALID_RADIX_LITERAL", "Invalid literal", 0},
      {"%-", "KIVRO_QUERY_INVALID_RADIX_LITERAL", "Invalid literal", 0},
      {"%1.2.3", "KIVRO_QUERY_INVALID_RADIX_LITERAL", "Invalid literal", 0},
      {"&YWJj===", "KIVRO_QUERY_INVALID_ENCODING_LITERAL", "Invalid literal", 0},
      {"&==", "KIVRO_QUERY_INVALID_ENCODING_LITERAL", "Invalid literal", 0},
      {"&a+b", "KIVRO_QUERY_INVALID_ENCODING_LITERAL", "Invalid literal", 0},
      {"^", "KIVRO_QUERY_INVALID_SEPARATOR_LITERAL", "Invalid separator literal", 0},
      {"$.x == ^ ", "KIVRO_QUERY_INVALID_SEPARATOR_LITERAL", "Invalid separator literal", 7},
      {"^a\"b", "KIVRO_QUERY_UNTERMINATED_EXPRESSION", "Unterminated structured scalar literal", 1},
      {"^a/b", "KIVRO_QUERY_INVALID_SEPARATOR_LITERAL", "Invalid separator literal", 0},
      {"||", "KIVRO_QUERY_INVALID_SYMBOL_LITERAL", "Symbol literals must not be empty", 0},
      {"|ab", "KIVRO_QUERY_INVALID_SYMBOL_LITERAL", "Unterminated symbol literal", 0},
      {"|a\\q|", "KIVRO_INVALID_ESCAPE", "Invalid escape sequence", 2},
      {"24:00", "KIVRO_QUERY_INVALID_TEMPORAL_LITERAL", "Invalid temporal literal", 0},
      {"2023-02-29", "KIVRO_QUERY_INVALID_TEMPORAL_LITERAL", "Invalid temporal literal", 0},
      {"2024-01-01T10:00&LOCAL", "KIVRO_QUERY_INVALID_TEMPORAL_LITERAL", "Invalid temporal literal",
       0},
  });
}

TEST(QueryLiterals, SymbolRawNewlineIsReportedAtTheLineBreak) {
  // Blanks outside quotes are normalised, so only a standalone call with a raw break inside
  // the bars reaches the symbol reader with it.
  auto parsed = parse_expr("|a\nb|");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().code, "KIVRO_QUERY_INVALID_SYMBOL_LITERAL");
  EXPECT_EQ(parsed.error().message, "Symbol literals must not contain raw newlines");
  // The break is the third byte, after the bar and the 'a'. A missing closing bar is reported at
  // the opening bar instead.
  EXPECT_EQ(parsed.error().index, 2u);
}

// The limit measures the payload, not the written literal: opening marks, quotes and bars are
// free, while a sign, a decimal point, '=' padding and '_' count. An escaped U+1F600 takes 9
// characters to write but 4 bytes once decoded, so it just fits.
TEST(QueryLiterals, LiteralBytesLimitAtNAndNPlusOne) {
  QueryLimits limits;
  limits.max_literal_bytes = 4;
  const std::string limit_message = "KIVRO Query literal bytes exceed the configured limit of 4";
  struct Case {
    std::string at_limit;
    std::string over;
    // Start of the literal, except for a quoted null name, where it is the quote after '!'.
    std::uint64_t index;
  };
  const Case cases[] = {
      {"\"abcd\"", "$.x == \"abcde\"", 7},
      {"\"\\u{1F600}\"", "\"\\u{1F600}a\"", 0},  // decoded bytes count
      {"1234", "12345", 0},
      {"-1.5", "-1.55", 0},
      {"#ab_c", "#ab_cd", 0},  // counted before '_' is removed
      {"%a_bc", "%a_bcd", 0},
      {"&abc=", "&abcd=", 0},
      {"^a;b;", "^a;b;c", 0},
      {"|abcd|", "|abcde|", 0},
      {"!abcd", "!abcde", 0},
      {"!\"a b\"", "!\"a b c\"", 1},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(parse_expr(c.at_limit, limits)) << c.at_limit;
    auto over = parse_expr(c.over, limits);
    ASSERT_FALSE(over) << c.over;
    EXPECT_EQ(over.error().code, "KIVRO_QUERY_PARSE_LIMIT_EXCEEDED") << c.over;
    EXPECT_EQ(over.error().message, limit_message) << c.over;
    EXPECT_EQ(over.error().index, c.index) << c.over;
  }
  limits.max_literal_bytes = 9;
  EXPECT_TRUE(parse_expr("2024-01-0", limits).has_value() == false);  // invalid before size
  EXPECT_TRUE(parse_expr("23:59:59", limits));
  // A valid date of ten bytes against a limit of 9, so its size is what gets it refused; the eight
  // bytes of "23:59:59" fit.
  auto over = parse_expr("2024-01-01", limits);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, "KIVRO_QUERY_PARSE_LIMIT_EXCEEDED");
}

// Calls the readers one at a time on a hand-built cursor, to pin exactly where they stop, which
// the result of a whole parse does not show.
TEST(QueryLiterals, CursorReadersStartAtTheCursorAndStopWhereTheirFormEnds) {
  struct Case {
    std::string text;
    std::size_t at;
    // Whether a backslash before a bar counts as an escape. Symbol literals need it to hold a bar;
    // in a quoted string it is an invalid escape.
    bool allow_bar;
    char32_t decoded;  // 0 with `code` set when the escape fails
    // Empty means the escape must decode, and this picks the branch in the loop.
    std::string code;
    std::size_t next;  // cursor after a decoded escape
  };
  // Positions are absolute in the text: the first escape begins at 1, takes two bytes and leaves
  // the cursor at 3. The two rows with an escaped bar differ in allow_bar and so give opposite
  // results. U+DBFF is well formed as an escape but is a surrogate, so it gets the scalar error
  // rather than the syntax one.
  const Case escapes[] = {
      {"x\\n", 1, false, U'\n', "", 3},
      {"\\u00e9z", 0, false, U'\u00e9', "", 6},
      {"\\u{1F600}", 0, false, U'\U0001F600', "", 9},
      {"\\|", 0, true, U'|', "", 2},
      {"\\|", 0, false, 0, "KIVRO_INVALID_ESCAPE", 0},
      {"ab\\", 2, false, 0, "KIVRO_UNTERMINATED_ESCAPE", 0},
      {"\\u{12", 0, false, 0, "KIVRO_INVALID_UNICODE_ESCAPE", 0},
      {"a\\uDBFF", 1, false, 0, "KIVRO_INVALID_UNICODE_SCALAR", 0},
  };
  for (const Case& c : escapes) {
    detail::ExpressionCursor cursor{.text = c.text, .position = c.at};
    auto decoded = detail::decode_query_escape(cursor, c.allow_bar);
    if (c.code.empty()) {
      ASSERT_TRUE(decoded) << c.text;
      EXPECT_EQ(*decoded, c.decoded) << c.text;
      EXPECT_EQ(cursor.position, c.next) << c.text;
    } else {
      ASSERT_FALSE(decoded) << c.text;
      EXPECT_EQ(decoded.error().code, c.code) << c.text;
      EXPECT_EQ(decoded.error().index, c.at) << c.text;  // the backslash
    }
  }

  // The cursor starts past the '#', and reading stops at the comma, at 6. The '_' is still in the
  // result, so this reader returns the payload as written.
  detail::ExpressionCursor payload{.text = "(#ab_1, x)", .position = 2};
  EXPECT_EQ(detail::read_literal_payload(payload), "ab_1");
  EXPECT_EQ(payload.position, 6u);

  // A name may start with '_' and ends at the blank, which leaves the cursor at 3 for the eat_char
  // checks below.
  detail::ExpressionCursor identifier{.text = "_a1 b"};
  auto name = detail::parse_identifier(identifier);
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "_a1");
  EXPECT_EQ(identifier.position, 3u);
  EXPECT_FALSE(detail::eat_char(identifier, 'b'));  // no blank is skipped
  // Succeeds because the failed try before it left the cursor on the blank.
  EXPECT_TRUE(detail::eat_char(identifier, ' '));
  detail::ExpressionCursor digit{.text = "1a"};
  auto not_name = detail::parse_identifier(digit);
  ASSERT_FALSE(not_name);
  EXPECT_EQ(not_name.error(),
            (KivroParseError{"KIVRO_QUERY_UNEXPECTED_EXPRESSION_TOKEN", "Expected identifier", 0}));
  // A failed read consumes nothing, so the cursor still stands where another form could be tried.
  EXPECT_EQ(digit.position, 0u);
}

// Runs the temporal rule by itself, with the kind given by the test instead of found from the
// text.
TEST(TemporalLiterals, ValidityByKind) {
  struct Case {
    std::string text;
    // The kind matters as much as the text: a zone after '&' belongs to kZonedDateTime and makes a
    // kDateTime invalid.
    K kind;
    bool valid;
  };
  // Leap years follow the century rule: 2000 has a 29 February and 1900 does not. A trailing
  // separator is enough for a short form, so "2024-" and "12:" pass while "2024" and "12" fail.
  // Second 60 passes and 61 does not. In a time, 'Z' needs the minutes before it, but a date-time
  // takes "T10Z". The zone name local must be in lower case. The last two rows show non-temporal
  // kinds being refused.
  const Case cases[] = {
      {"2024-02-29", K::kDate, true},
      {"2023-02-29", K::kDate, false},
      {"1900-02-29", K::kDate, false},
      {"2000-02-29", K::kDate, true},
      {"2024-04-31", K::kDate, false},
      {"2024-12-31", K::kDate, true},
      {"2024-13-01", K::kDate, false},
      {"0000-01-01", K::kDate, false},
      {"2024-05", K::kDate, true},
      {"2024-", K::kDate, true},
      {"2024", K::kDate, false},
      {"2024-00", K::kDate, false},
      {"2024-1-01", K::kDate, false},
      {"2024-01-01-01", K::kDate, false},
      {"2024-01-00", K::kDate, false},
      {"23:59:60", K::kTime, true},
      {"23:59:61", K::kTime, false},
      {"12:00:00.5", K::kTime, true},
      {"12:00:00.", K::kTime, false},
      {"12:", K::kTime, true},
      {"12", K::kTime, false},
      {"24:00", K::kTime, false},
      {"12:60", K::kTime, false},
      {"12:00Z", K::kTime, true},
      {"12Z", K::kTime, false},
      {"12:00-05:30", K::kTime, true},
      {"12:00+24:00", K::kTime, false},
      {"12:00+02:60", K::kTime, false},
      {"1:00", K::kTime, false},
      {"12:00:00:00", K::kTime, false},
      {"2024-01-01T10", K::kDateTime, true},
      {"2024-01-01T10Z", K::kDateTime, true},
      {"2024-01-01T10:00+02:00", K::kDateTime, true},
      {"2024-05T10:00", K::kDateTime, true},
      {"2024-01-01", K::kDateTime, false},
      {"2024-01-01T", K::kDateTime, false},
      {"2024-01-01T10&local", K::kDateTime, false},
      {"2024-01-01t10", K::kDateTime, false},
      {"2024-01-01T10:00&local", K::kZonedDateTime, true},
      {"2024-01-01T10:00&Europe/Paris", K::kZonedDateTime, true},
      {"2024-01-01T10:00Z&Etc/GMT+1", K::kZonedDateTime, true},
      {"2024-01-01T10:00&LOCAL", K::kZonedDateTime, false},
      {"2024-01-01T10:00&Local", K::kZonedDateTime, false},
      {"2024-01-01T10:00&a//b", K::kZonedDateTime, false},
      {"2024-01-01T10:00&/a", K::kZonedDateTime, false},
      {"2024-01-01T10:00&", K::kZonedDateTime, false},
      {"2024-01-01T10:00&a b", K::kZonedDateTime, false},
      {"2024-01-01&local", K::kZonedDateTime, false},
      {"2024-01-01T25&local", K::kZonedDateTime, false},
      {"2024-01-01", K::kString, false},
      {"12:00", K::kNumber, false},
  };
  for (const Case& c : cases) {
    // The kind is streamed as a number so that a failure can be traced to its row even where a
    // text repeats, as "2024-01-01" does.
    EXPECT_EQ(is_valid_temporal_literal(c.text, c.kind), c.valid)
        << c.text << " kind " << static_cast<int>(c.kind);
  }
}

}  // namespace
}  // namespace ovra::kivro
