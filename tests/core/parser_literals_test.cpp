// Literal conversions: strings and escapes, trimtick text, numbers, null and symbolic literals.
#include <gtest/gtest.h>

#include "core/parser/literals.h"
#include "parser_support.h"

namespace ovra::core {
namespace {

using testing::first_value;

// The first tests call the text routines directly: escape decoding, trimtick normalization and
// quoting. The table of literals then runs whole sources through first_value, which yields either
// a dump of the value or a short diagnostic, so one string comparison covers both outcomes. The
// last tests cover strings broken by a line end and the writing of a literal into a value that
// already holds something. Source text is often escaped twice here, once for C++ and once for the
// language under test.
TEST(StringEscapes, DecodeTable) {
  // `delimited` includes its delimiters, and `bar` says that they are vertical bars. `error` is
  // compared only when `decoded` is absent.
  struct Case {
    const char* delimited;
    bool bar;
    std::optional<std::string> decoded;  // absent: the error below
    EscapeError error = EscapeError::kInvalidEscape;
  };
  // The surrogate pair D83D DE00 combines as 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, the same
  // character as the braced form. Either half alone is an error, and so is a braced surrogate or a
  // value above 10FFFF. An escaped bar is accepted only between bars.
  const Case cases[] = {
      {R"("a\"b\'c\\d\`e")", false, "a\"b'c\\d`e"},
      {R"("\b\f\n\r\t")", false, "\b\f\n\r\t"},
      {R"("\u{1F600}")", false, "\xF0\x9F\x98\x80"},
      {R"("\uD83D\uDE00")", false, "\xF0\x9F\x98\x80"},
      {R"("\u00e9\u{41}")", false,
       "\xC3\xA9"
       "A"},
      {R"(|a\|b|)", true, "a|b"},
      {R"("a\|b")", false, std::nullopt, EscapeError::kInvalidEscape},
      {R"("\/")", false, std::nullopt, EscapeError::kInvalidEscape},
      {"\"a\\\"", false, std::nullopt, EscapeError::kInvalidEscape},  // backslash last
      {R"("\uDE00")", false, std::nullopt, EscapeError::kInvalidUnicodeEscape},
      {R"("\uD83Dx")", false, std::nullopt, EscapeError::kInvalidUnicodeEscape},
      {R"("\uD83D\u0041")", false, std::nullopt, EscapeError::kInvalidUnicodeEscape},
      {R"("\u{1F6000}")", false, std::nullopt, EscapeError::kInvalidUnicodeEscape},
      {R"("\u{110000}")", false, std::nullopt, EscapeError::kInvalidUnicodeEscape},
      {R"("\u{D800}")", false, std::nullopt, EscapeError::kInvalidUnicodeEscape},
      {R"("\u{}")", false, std::nullopt, EscapeError::kInvalidUnicodeEscape},
      {R"("\u{41")", false, std::nullopt, EscapeError::kInvalidUnicodeEscape},
      {R"("\u12")", false, std::nullopt, EscapeError::kInvalidUnicodeEscape},
      {R"("\u12g4")", false, std::nullopt, EscapeError::kInvalidUnicodeEscape},
  };
  for (const auto& c : cases) {
    auto got = decode_string_escapes(c.delimited, c.bar);
    if (c.decoded) {
      // Stops the test before the result is dereferenced, which is valid only on success.
      ASSERT_TRUE(got) << c.delimited;
      EXPECT_EQ(*got, *c.decoded) << c.delimited;
    } else {
      ASSERT_FALSE(got) << c.delimited;
      EXPECT_EQ(got.error(), c.error) << c.delimited;
    }
  }
}

TEST(Trimtick, NormalizeTable) {
  // In the second row the empty first line and the blank last line are dropped and the common
  // indent of four is cut, so `b` keeps two of its six spaces. Text without a line feed is
  // returned unchanged, trailing spaces included. In the row starting with `x`, that first line
  // has no indent, so nothing is cut from the line after it.
  const std::pair<const char*, const char*> cases[] = {
      {"no line feed  ", "no line feed  "},
      {"\n    a\n      b\n    ", "a\n  b"},
      {"\n    a\n\t\n    b\n", "    a\n\t\n    b"},  // a tab-only middle line counts 0 spaces
      {"\r\n  a\r\n  b\r\n", "\r\n  a\r\n  b\r"},    // a "\r" first line is kept and counts 0
      {"\n\t\ta\n\t\t\tb", "a\n\tb"},
      {"\n   \n \t\n", ""},
      {"x\n  y\n", "x\n  y"},
      {"\n  a\n\n  b", "a\n\nb"},  // empty middle lines do not count
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_trimtick_text(in), out) << in;
}

TEST(QuoteAndEscape, EscapesTheFixedSet) {
  // The control character 01 passes through as it is; only the quote, the backslash and the five
  // named control characters gain a backslash.
  EXPECT_EQ(quote_and_escape("a\"b\\c\n\t\r\b\f\x01"), "\"a\\\"b\\\\c\\n\\t\\r\\b\\f\x01\"");
}

TEST(Literals, ValuesAndFindings) {
  // Diagnostics read as code, message and span, with the end column exclusive: the two characters
  // of `00` at column 5 give 1:5-1:7. A null reason made only of spaces is refused, while a single
  // form feed is accepted, because it does not count as whitespace in that check. Signs may be
  // separated from Infinity by a space but not by a line break, and the stored text then has no
  // gap.
  const std::pair<const char*, const char*> cases[] = {
      {"a = \"x\\ty\"",
       "StringLiteral text=\"x\\ty\" raw=\"x\\\\ty\" trimtick_source=- quote=\"\\\"\"\n"},
      {"a = 'it'", "StringLiteral text=\"it\" raw=\"it\" trimtick_source=- quote=\"'\"\n"},
      {"a = `two\nlines`",
       "StringLiteral text=\"two\\nlines\" raw=\"two\\nlines\" trimtick_source=- quote=\"`\"\n"},
      {"a = \"x\\`y\"",
       "StringLiteral text=\"x`y\" raw=\"x\\\\`y\" trimtick_source=- quote=\"\\\"\"\n"},
      {"a = \"x\\/\"", "INVALID_ESCAPE|Invalid escape sequence|1:5-1:10"},
      {"a = \"\\uDE00\"", "INVALID_ESCAPE|Invalid unicode escape|1:5-1:13"},
      {"a = \"a\\|b\"", "INVALID_ESCAPE|Invalid escape sequence|1:5-1:11"},
      {"a = >`one`",
       "TrimtickStringLiteral text=\"one\" raw=\"one\" trimtick_source=\"one\" quote=\"`\"\n"},
      {"a = >\"one\"",
       "SYNTAX_ERROR|Trimtick marker must be followed by a backtick string|1:6-1:11"},
      {"a = > `one`",
       "TrimtickStringLiteral text=\"one\" raw=\"one\" trimtick_source=\"one\" quote=\"`\"\n"},
      {"a = 0", "NumberLiteral text=\"0\"\n"},
      {"a = 0.5", "NumberLiteral text=\"0.5\"\n"},
      {"a = .5", "NumberLiteral text=\".5\"\n"},
      {"a = -.5", "NumberLiteral text=\"-.5\"\n"},
      {"a = 1_000e+3", "NumberLiteral text=\"1_000e+3\"\n"},
      {"a = 00", "INVALID_NUMBER|Number literal `00` is not valid|1:5-1:7"},
      {"a = 01.5", "INVALID_NUMBER|Number literal `01.5` is not valid|1:5-1:9"},
      {"a = -0", "NumberLiteral text=\"-0\"\n"},
      {"a = 12345", "NumberLiteral text=\"12345\"\n"},
      {"a = 007", "INVALID_NUMBER|Number literal `007` is not valid|1:5-1:8"},
      {"a = -00", "INVALID_NUMBER|Number literal `-00` is not valid|1:5-1:8"},
      {"a = 2024-05-06", "DateLiteral text=\"2024-05-06\"\n"},
      {"a = 12:30", "TimeLiteral text=\"12:30\"\n"},
      {"a = NaN", "NaNLiteral text=\"NaN\" span=1:5@4-1:8@7\n"},
      {"a = -NaN", "NaNLiteral text=\"-NaN\" span=1:5@4-1:9@8\n"},
      {"a = Infinity", "InfinityLiteral text=\"Infinity\" span=1:5@4-1:13@12\n"},
      {"a = -\nInfinity", "SYNTAX_ERROR|Unexpected token '-'|1:5-1:6"},
      {"a = - Infinity", "InfinityLiteral text=\"-Infinity\" span=1:5@4-1:15@14\n"},
      {"a = !\n\"x\"",
       "INVALID_NULL_LITERAL|Null literal must be followed by a reserved sentinel or quoted "
       "reason|1:5-1:6"},
      {"a = !notSet", "NullLiteral text=\"notSet\" canonical=\"!notSet\"\n"},
      {"a = !\"notSet\"",
       "INVALID_NULL_REASON_COLLISION|Null reason collides with reserved sentinel "
       "'notSet'|1:5-1:14"},
      {"a = !\"   \"",
       "INVALID_NULL_REASON_WHITESPACE|Null reason must not be ASCII-whitespace-only|1:5-1:11"},
      {"a = !\"\"", "INVALID_NULL_REASON_EMPTY|Null reason must not be empty|1:5-1:8"},
      {"a = !\"\\f\"", "NullLiteral text=\"\\f\" canonical=\"!\\\"\\\\f\\\"\" quoted\n"},
      {"a = !'say \"hi\"\\n'",
       "NullLiteral text=\"say \\\"hi\\\"\\n\" canonical=\"!\\\"say \\\\\\\"hi\\\\\\\"\\\\n\\\"\" "
       "quoted\n"},
      {"a = !nothing", "INVALID_NULL_SENTINEL|Invalid null sentinel 'nothing'|1:5-1:13"},
      {"a = !5",
       "INVALID_NULL_LITERAL|Null literal must be followed by a reserved sentinel or quoted "
       "reason|1:5-1:6"},
      {"a = !\"a\\q\"", "INVALID_ESCAPE|Invalid escape sequence|1:6-1:11"},
      {"a = |x\\|y|", "SymbolicLiteral text=\"x|y\" raw=\"|x\\\\|y|\"\n"},
      {"a = |x\\qy|", "SYNTAX_ERROR|Invalid escape sequence|1:5-1:11"},
      {"a = yes", "ToggleLiteral text=\"yes\"\n"},
      {"a = false", "BooleanLiteral text=\"false\"\n"},
  };
  for (const auto& [source, expected] : cases) {
    EXPECT_EQ(first_value(source), expected) << source;
  }
  // A newline token between the marker and the string breaks the pair.
  EXPECT_EQ(first_value("a = >\n`one`"),
            "SYNTAX_ERROR|Trimtick marker must be followed by a backtick string|1:6-2:1");
}

TEST(Literals, LineBreakInsideQuotesIsUnterminated) {
  // The lexer hands such strings on; the literal conversion rejects them.
  const auto out = parse_source_recovering("a = \"x\ny\"", {}, kRecursiveDescentEngine);
  // Guards the call to front() below, which needs at least one diagnostic.
  ASSERT_FALSE(out.diagnostics.empty());
  EXPECT_EQ(out.diagnostics.front().code, "UNTERMINATED_STRING");
  // A carriage return ends the string just as a line feed does. The error carries the span the
  // caller passed in, here a default one.
  auto direct = decode_string_token("'a\rb'", Span{});
  ASSERT_FALSE(direct);
  EXPECT_EQ(testing::brief(direct.error()), "UNTERMINATED_STRING|Unterminated string|1:1-1:1");
  // Backtick strings may run over several lines, so the same break is accepted.
  EXPECT_TRUE(decode_string_token("`a\nb`", Span{}));
}

TEST(Literals, WritingReplacesWhatTheValueHeld) {
  // The writer fills a held literal of the same kind in place; nothing of the old one remains,
  // and a value of another kind (a list here) is replaced whole.
  Token number;
  number.kind = TokenKind::kNumber;
  number.text = "42";
  // The old text is much longer than the new one, so any leftover tail after "42" would show in
  // the comparison.
  ParsedValue value(NumberLiteral{"123456789012345678901234567890"});
  // The outer result reports errors and the bool inside it says whether the token was a literal,
  // so `.value()` is unwrapped before the check.
  ASSERT_TRUE(write_single_token_literal(number, value).value());
  ASSERT_NE(value.get_if<NumberLiteral>(), nullptr);
  EXPECT_EQ(value.get_if<NumberLiteral>()->text, "42");

  Token toggle;
  toggle.kind = TokenKind::kYes;
  toggle.text = "yes";
  ListNode list;
  // The list holds another list, so replacing it must also discard nested content.
  list.items.emplace_back(ListNode{});
  ParsedValue held(std::move(list));
  ASSERT_TRUE(write_single_token_literal(toggle, held).value());
  ASSERT_NE(held.get_if<ToggleLiteral>(), nullptr);
  EXPECT_EQ(held.get_if<ToggleLiteral>()->text, "yes");

  Token word;
  // A plain identifier is not a literal: the writer answers false without an error and must leave
  // the value alone, which is why the text is still "yes" afterwards.
  word.kind = TokenKind::kIdentifier;
  word.text = "other";
  EXPECT_FALSE(write_single_token_literal(word, held).value());
  EXPECT_EQ(held.get_if<ToggleLiteral>()->text, "yes");
}

}  // namespace
}  // namespace ovra::core
