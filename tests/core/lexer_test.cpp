// Token kinds, texts and findings of the lexer for single sources, case by case.
#include "core/lexer/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/internal_fault.h"
#include "lexer_test_support.h"

namespace ovra::core {
namespace {

using lexer_testing::findings;
using lexer_testing::full_rendering;
using lexer_testing::kinds_and_texts;
using lexer_testing::position_text;

// One row of the table-driven tests: the shared body lexes the source with comments and line
// breaks kept, then compares tokens and findings as plain strings, without positions. The
// standalone tests further down cover what the rows leave out, namely positions, limits, options
// and misuse. The source is a std::string so that a row can hold a NUL byte.
struct Case {
  std::string source;
  std::vector<std::string> tokens;    // "Kind`text`", Eof left out
  std::vector<std::string> findings;  // "CODE|message"
};

// Test names show the source; line feeds, control bytes and non-ASCII bytes as escapes, so a
// listing of the tests stays one readable line each.
void PrintTo(const Case& c, std::ostream* os) {
  // Indexed by the high and then the low half of a byte, so 0xC2 prints as \xC2.
  static constexpr char kHex[] = "0123456789ABCDEF";
  *os << "source: ";
  for (const char ch : c.source) {
    // Plain char may be signed; without the cast a byte such as 0xC2 could be negative, pass for a
    // control byte and give a bad index into kHex.
    const auto byte = static_cast<unsigned char>(ch);
    // Tested before the control bytes, since a line feed is below 0x20 too and would print as
    // \x0A.
    if (byte == '\n') {
      *os << "\\n";
    } else if (byte < 0x20 || byte >= 0x7F) {
      *os << "\\x" << kHex[byte >> 4] << kHex[byte & 0xF];
    } else {
      *os << ch;
    }
  }
}

// Empty on purpose: it only ties the instantiated groups below to the one test body.
class LexCase : public ::testing::TestWithParam<Case> {};

TEST_P(LexCase, KindsTextsAndFindings) {
  // Held by reference to the parameter, which outlives the output; the tokens view the source
  // text.
  const Case& c = GetParam();
  const LexOutput out = tokenize(c.source, /*emit_comments=*/true, /*emit_newlines=*/true);
  EXPECT_EQ(kinds_and_texts(out), c.tokens);
  EXPECT_EQ(findings(out), c.findings);
  // Fatal on failure, because back() on an empty list is undefined.
  ASSERT_FALSE(out.tokens.empty());
  EXPECT_EQ(out.tokens.back().kind, TokenKind::kEof);
}

// What a dollar sign becomes depends on the token before it. After "~" or "~>" it is a plain
// Dollar, even with a blank between, while after "=" it opens an address, so "= $.a" is two
// tokens. Sigils with no usable body, as in "# " or "&=", fall back to their one-character tokens.
INSTANTIATE_TEST_SUITE_P(
    Punctuation, LexCase,
    ::testing::Values(
        Case{"{}[]()<>=:,.@;",
             {"LeftBrace`{`", "RightBrace`}`", "LeftBracket`[`", "RightBracket`]`", "LeftParen`(`",
              "RightParen`)`", "LeftAngle`<`", "RightAngle`>`", "Equals`=`", "Colon`:`", "Comma`,`",
              "Dot`.`", "At`@`", "Semicolon`;`"},
             {}},
        Case{"~ ~> ~$ ~ $ ~>$",
             {"Tilde`~`", "TildeArrow`~>`", "Tilde`~`", "Dollar`$`", "Tilde`~`", "Dollar`$`",
              "TildeArrow`~>`", "Dollar`$`"},
             {}},
        Case{"= $.a", {"Equals`=`", "Address`$.a`"}, {}},
        // An emitted line break stands between the tilde and the dollar sign.
        Case{"~\n$", {"Tilde`~`", "Newline`\n`", "Address`$`"}, {}},
        Case{"# #g % %_ & &= !*",
             {"Hash`#`", "Hash`#`", "Identifier`g`", "Percent`%`", "Percent`%`", "Identifier`_`",
              "Ampersand`&`", "Ampersand`&`", "Equals`=`", "Symbol`!`", "Symbol`*`"},
             {}},
        Case{"+x +.x", {"Symbol`+`", "Identifier`x`", "Number`+`", "Dot`.`", "Identifier`x`"}, {}},
        Case{"a/!", {"Identifier`a`", "Symbol`/`", "Symbol`!`"}, {}},
        Case{"a /", {"Identifier`a`", "Symbol`/`"}, {}},
        Case{"ovra:mode", {"Identifier`ovra`", "Colon`:`", "Identifier`mode`"}, {}}));

// A keyword must match the whole word in lower case: "yes_" and "Yes" are identifiers. The minus
// in "a-b" is a symbol because no digit follows it.
INSTANTIATE_TEST_SUITE_P(
    Keywords, LexCase,
    ::testing::Values(Case{"true false yes no on off",
                           {"True`true`", "False`false`", "Yes`yes`", "No`no`", "On`on`",
                            "Off`off`"},
                           {}},
                      Case{"yes Yes yes_ _a1 True",
                           {"Yes`yes`", "Identifier`Yes`", "Identifier`yes_`", "Identifier`_a1`",
                            "Identifier`True`"},
                           {}},
                      Case{"a-b", {"Identifier`a`", "Symbol`-`", "Identifier`b`"}, {}}));

// A dot joins a number only when a digit follows, so "1.2.3" is "1.2" and ".3", and "1." leaves
// its dot behind. An exponent without digits swallows the letters after it and yields a finding
// instead of a token, as in "1else". Digits followed by "-" or ":" are read as one date or time
// run, which is why "1-2" is a single number and "2024-01-15;" keeps its semicolon. A leading sign
// or dot turns that reading off: "+1:30" falls into three tokens.
INSTANTIATE_TEST_SUITE_P(
    Numbers, LexCase,
    ::testing::Values(
        Case{"1_000 1__0 1_", {"Number`1_000`", "Number`1__0`", "Number`1_`"}, {}},
        Case{"1.x", {"Number`1`", "Dot`.`", "Identifier`x`"}, {}},
        Case{"1.2.3", {"Number`1.2`", "Number`.3`"}, {}},
        Case{"-.5 .5e3 +7 -2.5E-3 1e+5",
             {"Number`-.5`", "Number`.5e3`", "Number`+7`", "Number`-2.5E-3`", "Number`1e+5`"},
             {}},
        Case{"1e5x", {"Number`1e5`", "Identifier`x`"}, {}},
        Case{"1else", {}, {"INVALID_NUMBER|Invalid number literal `1else`"}},
        Case{"1e", {}, {"INVALID_NUMBER|Invalid number literal `1e`"}},
        Case{"1e+ 2", {"Number`2`"}, {"INVALID_NUMBER|Invalid number literal `1e+`"}},
        Case{"1.", {"Number`1`", "Dot`.`"}, {}},
        Case{"2024-01-15, 12:30,",
             {"Number`2024-01-15`", "Comma`,`", "Number`12:30`", "Comma`,`"},
             {}},
        Case{"2024-13-01 ", {}, {"INVALID_DATE|Invalid date literal: '2024-13-01'"}},
        Case{"-2024-01-01", {"Number`-2024`", "Number`-01`", "Number`-01`"}, {}},
        Case{"+1:30 .5:30",
             {"Number`+1`", "Colon`:`", "Number`30`", "Number`.5`", "Colon`:`", "Number`30`"},
             {}},
        Case{"0x1F 1e5_", {"Number`0`", "Identifier`x1F`", "Number`1e5_`"}, {}},
        Case{"2024-01-15T10:30:00&Europe/Paris", {"Number`2024-01-15T10:30:00&Europe/Paris`"}, {}},
        Case{"2024-01-15/x", {"Number`2024-01-15`", "Symbol`/`", "Identifier`x`"}, {}},
        Case{"2024-01-15;", {"Number`2024-01-15;`"}, {}},
        Case{"2024-01-15T10:30Z)", {"Number`2024-01-15T10:30Z`", "RightParen`)`"}, {}},
        Case{"1-2", {"Number`1-2`"}, {}},
        Case{"10:00+01:00]", {"Number`10:00+01:00`", "RightBracket`]`"}, {}},
        Case{"24:00}", {"RightBrace`}`"}, {"INVALID_TIME|Invalid time literal: '24:00'"}},
        Case{"2024-01-15T10:30&a:b",
             {},
             {"SYNTAX_ERROR|Invalid datetime literal: '2024-01-15T10:30&a:b'"}}));

INSTANTIATE_TEST_SUITE_P(
    Comments, LexCase,
    ::testing::Values(
        Case{"/**/ a", {"BlockComment`/**/`", "Identifier`a`"}, {}},
        Case{"/*/ a */b", {"BlockComment`/*/ a */`", "Identifier`b`"}, {}},
        Case{"/* a\nb */c", {"BlockComment`/* a\nb */`", "Identifier`c`"}, {}},
        Case{"/* open", {}, {"UNTERMINATED_BLOCK_COMMENT|Unterminated block comment"}},
        Case{"/#x#/ /@x@/ /?x?/ /(x)/ /[x]/ /{x}/",
             {"BlockComment`/#x#/`", "BlockComment`/@x@/`", "BlockComment`/?x?/`",
              "BlockComment`/(x)/`", "BlockComment`/[x]/`", "BlockComment`/{x}/`"},
             {}},
        Case{"a // note\nb",
             {"Identifier`a`", "LineComment`// note`", "Newline`\n`", "Identifier`b`"},
             {}},
        Case{"//\r\n", {"LineComment`//`", "Newline`\r\n`"}, {}},
        Case{"#!/usr/bin/env ovra\na", {"Newline`\n`", "Identifier`a`"}, {}},
        Case{"a #!x", {"Identifier`a`", "Hash`#`", "Symbol`!`", "Identifier`x`"}, {}}));

// Token texts are raw, with delimiters and escapes kept. Quoted strings may run over line breaks,
// symbolic ones may not, and the failed literal takes with it the one break byte it stopped at.
// After "|ab\nc" no Newline is left, while after "|ab\r\nc" only the carriage return is gone and
// the line feed still gives a Newline.
INSTANTIATE_TEST_SUITE_P(
    Strings, LexCase,
    ::testing::Values(
        Case{R"("a\"b" 'c' `d`)",
             {R"(QuotedString`"a\"b"`)", "QuotedString`'c'`", "QuotedString``d``"},
             {}},
        Case{"\"line\nbreak\"", {"QuotedString`\"line\nbreak\"`"}, {}},
        Case{"\"open", {}, {"UNTERMINATED_STRING|Unterminated string literal (started with \")"}},
        Case{"'open\\'", {}, {"UNTERMINATED_STRING|Unterminated string literal (started with ')"}},
        Case{"|a b| |a\\|b|", {"Symbolic`|a b|`", "Symbolic`|a\\|b|`"}, {}},
        Case{"|| x",
             {"Identifier`x`"},
             {"INVALID_SYMBOLIC_LITERAL|Symbolic literals must contain a value"}},
        Case{"|ab\nc",
             {"Identifier`c`"},
             {"UNTERMINATED_SYMBOLIC_LITERAL|Unterminated symbolic literal"}},
        Case{"|ab\r\nc",
             {"Newline`\n`", "Identifier`c`"},
             {"UNTERMINATED_SYMBOLIC_LITERAL|Unterminated symbolic literal"}},
        Case{"|ab", {}, {"UNTERMINATED_SYMBOLIC_LITERAL|Unterminated symbolic literal"}}));

// Underscores in hex and radix bodies must stand singly between digits, unlike in plain numbers:
// "#ff_00" passes, "#ff_" and "%1__0" do not. A radix dot needs a digit after it but not before
// it, so "%.5" passes and "%1." fails. Encodings take at most two "=" and only at the end. A
// malformed literal is consumed whole, giving one finding and no token.
INSTANTIATE_TEST_SUITE_P(
    Sigils, LexCase,
    ::testing::Values(
        Case{"#FF #ff_00", {"Hex`#FF`", "Hex`#ff_00`"}, {}},
        Case{"#ff_ #f__f",
             {},
             {"SYNTAX_ERROR|Invalid hex literal `#ff_`",
              "SYNTAX_ERROR|Invalid hex literal `#f__f`"}},
        Case{"%1.5 %.5 %-1_0 %a!&",
             {"Radix`%1.5`", "Radix`%.5`", "Radix`%-1_0`", "Radix`%a!&`"},
             {}},
        Case{"%1. %1__0 %+",
             {},
             {"INVALID_NUMBER|Invalid radix literal `%1.`",
              "INVALID_NUMBER|Invalid radix literal `%1__0`",
              "INVALID_NUMBER|Invalid radix literal `%+`"}},
        Case{"&SGVsbG8 &ab==", {"Encoding`&SGVsbG8`", "Encoding`&ab==`"}, {}},
        Case{"&ab=== &a=b &ab+c",
             {},
             {"SYNTAX_ERROR|Invalid encoding literal `&ab===`",
              "SYNTAX_ERROR|Invalid encoding literal `&a=b`",
              "SYNTAX_ERROR|Invalid encoding literal `&ab+c`"}},
        Case{"^ ^\",\" ^; ^'a\\'b'x",
             {"Caret`^`", "Separator`^\",\"`", "Separator`^;`", "Separator`^'a\\'b'x`"},
             {}},
        Case{"^\"\n",
             {"Newline`\n`"},
             {"UNTERMINATED_STRING|Unterminated string literal (started with \")"}},
        Case{"^'ab", {}, {"UNTERMINATED_STRING|Unterminated string literal (started with ')"}}));

// An identity's text omits its backslashes; with no closing one, the first is a lone symbol and
// lexing resumes right after it. Blanks end an address unless they lie inside brackets or a quoted
// part, so "$.a[ 0 ]" is one token. A closer with no matching opener ends it, as in "$.a)", but
// inside parentheses the stray "]" of "$.a(]x)" is just content.
INSTANTIATE_TEST_SUITE_P(
    IdentitiesAndAddresses, LexCase,
    ::testing::Values(
        Case{"\\abc-1\\", {"StructuralIdentity`abc-1`"}, {}},
        Case{"\\a b\\", {}, {"INVALID_STRUCTURAL_IDENTITY|Invalid structural identity: '\\a b\\'"}},
        Case{"\\\\", {}, {"INVALID_STRUCTURAL_IDENTITY|Invalid structural identity: '\\\\'"}},
        Case{"\\ab c", {"Symbol`\\`", "Identifier`ab`", "Identifier`c`"}, {}},
        Case{"$.a[0].b x", {"Address`$.a[0].b`", "Identifier`x`"}, {}},
        Case{"$.a[ 0 ]", {"Address`$.a[ 0 ]`"}, {}},
        Case{"$.a)", {"Address`$.a`", "RightParen`)`"}, {}}, Case{"?.x", {"Address`?.x`"}, {}},
        Case{"$.\"a b\\\" c\".d,", {"Address`$.\"a b\\\" c\".d`", "Comma`,`"}, {}},
        Case{"$.a<b>c>{d} e", {"Address`$.a<b>c>{d`", "RightBrace`}`", "Identifier`e`"}, {}},
        Case{"$.a(]x) y", {"Address`$.a(]x)`", "Identifier`y`"}, {}},
        Case{"$.a[", {"Address`$.a[`"}, {}}));

// Lexing goes on after each bad character. Bytes that are not valid UTF-8 are shown as U+FFFD, one
// finding per broken sequence: "\xFF" gives one and the cut-off "\xE2\x82" together gives another.
// Inside a quoted string the same bytes are kept untouched and not reported. The NUL row passes an
// explicit length, since the literal would otherwise end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    BadCharacters, LexCase,
    ::testing::Values(Case{"a\xC2\xA0"
                           "b",
                           {"Identifier`a`", "Identifier`b`"},
                           {"UNEXPECTED_CHARACTER|Unexpected character `\xC2\xA0`"}},
                      Case{"a\fb",
                           {"Identifier`a`", "Identifier`b`"},
                           {"UNEXPECTED_CHARACTER|Unexpected character `\f`"}},
                      Case{"x\xEF\xBB\xBF",
                           {"Identifier`x`"},
                           {"UNEXPECTED_CHARACTER|Unexpected character `\xEF\xBB\xBF`"}},
                      Case{std::string("a\0b", 3),
                           {"Identifier`a`", "Identifier`b`"},
                           {std::string("UNEXPECTED_CHARACTER|Unexpected character `") + '\0' +
                            "`"}},
                      Case{"\xFF\xE2\x82",
                           {},
                           {"UNEXPECTED_CHARACTER|Unexpected character `\xEF\xBF\xBD`",
                            "UNEXPECTED_CHARACTER|Unexpected character `\xEF\xBF\xBD`"}},
                      Case{"\"\xFF\"", {"QuotedString`\"\xFF\"`"}, {}}));

TEST(Lexer, EmptySourceIsOneEofAtTheOrigin) {
  const LexOutput out = tokenize("", false, true);
  ASSERT_EQ(out.tokens.size(), 1u);
  EXPECT_EQ(out.tokens[0].kind, TokenKind::kEof);
  EXPECT_EQ(out.tokens[0].text, "");
  // The order is line, column, byte offset; lines and columns start at 1, offsets at 0.
  EXPECT_EQ(out.tokens[0].start, (Position{1, 1, 0}));
  EXPECT_EQ(out.tokens[0].end, (Position{1, 1, 0}));
  EXPECT_TRUE(out.diagnostics.empty());
}

// Positions: lines advance at line feeds only, columns count scalar values, offsets bytes.
TEST(Lexer, PositionsOfLineBreaksAndWideCharacters) {
  EXPECT_EQ(full_rendering(tokenize("a\r\nb", false, true)),
            "Identifier `a` 1:1:0-1:2:1\n"
            "Newline `\r\n` 1:2:1-2:1:3\n"
            "Identifier `b` 2:1:3-2:2:4\n"
            "Eof `` 2:2:4-2:2:4\n");
  EXPECT_EQ(full_rendering(tokenize("a\rb", false, true)),
            "Identifier `a` 1:1:0-1:2:1\n"
            "Newline `\r` 1:2:1-1:3:2\n"
            "Identifier `b` 1:3:2-1:4:3\n"
            "Eof `` 1:4:3-1:4:3\n");
  // The string is four characters wide, two quotes and two wide characters, but 1+2+4+1 = 8 bytes
  // long, so it ends at column 5, offset 8.
  EXPECT_EQ(full_rendering(tokenize("\"\xC3\xA9\xF0\x9F\x98\x80\" x", false, false)),
            "QuotedString `\"\xC3\xA9\xF0\x9F\x98\x80\"` 1:1:0-1:5:8 q=\"\n"
            "Identifier `x` 1:6:9-1:7:10\n"
            "Eof `` 1:7:10-1:7:10\n");
  // Without emit_newlines the line breaks vanish but still move the position.
  EXPECT_EQ(full_rendering(tokenize("a\n\nb", false, false)),
            "Identifier `a` 1:1:0-1:2:1\n"
            "Identifier `b` 3:1:3-3:2:4\n"
            "Eof `` 3:2:4-3:2:4\n");
}

TEST(Lexer, ByteOrderMarkOnlyAtOffsetZero) {
  const LexOutput out = tokenize("\xEF\xBB\xBFx", false, false);
  ASSERT_EQ(out.tokens.size(), 2u);
  // The mark yields neither token nor finding, yet counts as one column and three bytes.
  EXPECT_EQ(out.tokens[0].start, (Position{1, 2, 3}));
  EXPECT_TRUE(out.diagnostics.empty());
  // After the mark, "#!" at offset 3 opens a shebang line.
  EXPECT_EQ(kinds_and_texts(tokenize("\xEF\xBB\xBF#!run\nx", false, true)),
            (std::vector<std::string>{"Newline`\n`", "Identifier`x`"}));
  // "#!" elsewhere is an ordinary hash and symbol.
  EXPECT_EQ(kinds_and_texts(tokenize(" #!", false, true)),
            (std::vector<std::string>{"Hash`#`", "Symbol`!`"}));
}

TEST(Lexer, TokenDetailsForStringsCommentsAndIdentities) {
  // The identity's span includes the backslashes its text omits: "id" covers the four bytes from
  // 14 to 18.
  EXPECT_EQ(full_rendering(tokenize("'a' // c\n/(x)/\\id\\", true, false)),
            "QuotedString `'a'` 1:1:0-1:4:3 q='\n"
            "LineComment `// c` 1:5:4-1:9:8 c=0/3/0\n"
            "BlockComment `/(x)/` 2:1:9-2:6:14 c=1/2/4\n"
            "StructuralIdentity `id` 2:6:14-2:10:18\n"
            "Eof `` 2:10:18-2:10:18\n");
  // Comments vanish without emit_comments.
  EXPECT_EQ(kinds_and_texts(tokenize("a/* x */b // y", false, false)),
            (std::vector<std::string>{"Identifier`a`", "Identifier`b`"}));
}

TEST(Lexer, FindingSpans) {
  // Ends are exclusive: "1ex" fills offsets 2 to 4 and ends at 5. The unterminated string runs to
  // the end of the source.
  const LexOutput out = tokenize("x 1ex \"ab", false, false);
  ASSERT_EQ(out.diagnostics.size(), 2u);
  EXPECT_EQ(position_text(out.diagnostics[0].start), "1:3:2");
  EXPECT_EQ(position_text(out.diagnostics[0].end), "1:6:5");
  EXPECT_EQ(position_text(out.diagnostics[1].start), "1:7:6");
  EXPECT_EQ(position_text(out.diagnostics[1].end), "1:10:9");
  // A symbolic literal consumes the raw line feed it stops at.
  const LexOutput sym = tokenize("|a\nb", false, true);
  ASSERT_EQ(sym.diagnostics.size(), 1u);
  EXPECT_EQ(position_text(sym.diagnostics[0].end), "2:1:3");
  // The unterminated separator quote ends before the line break.
  const LexOutput sep = tokenize("^'a\n", false, true);
  ASSERT_EQ(sep.diagnostics.size(), 1u);
  EXPECT_EQ(position_text(sep.diagnostics[0].start), "1:1:0");
  EXPECT_EQ(position_text(sep.diagnostics[0].end), "1:4:3");
  // An invalid identity spans both backslashes and what lies between, line breaks included.
  const LexOutput id = tokenize("\\a\nb\\ c", false, false);
  ASSERT_EQ(id.diagnostics.size(), 1u);
  EXPECT_EQ(id.diagnostics[0].message, "Invalid structural identity: '\\a\nb\\'");
  // The line feed inside restarts the column, so after "b" and the closing backslash it is 3,
  // while the offset counts all five bytes.
  EXPECT_EQ(position_text(id.diagnostics[0].end), "2:3:5");
}

// With 300 bad characters, exactly 256 are reported, then the limit, and the rest is skipped.
TEST(Lexer, FindingCapAbortsAfterTheLimit) {
  const std::string source = std::string(300, '\x01') + "ident";
  const LexOutput out = tokenize(source, false, false);
  // The limit finding comes on top of the 256 ordinary ones.
  ASSERT_EQ(out.diagnostics.size(), 257u);
  for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(out.diagnostics[i].code, "UNEXPECTED_CHARACTER");
  const LexerDiagnostic& limit = out.diagnostics[256];
  EXPECT_EQ(limit.code, "LEX_ERROR_LIMIT_EXCEEDED");
  EXPECT_EQ(limit.message, "Lexer aborted after reaching the error limit of 256 diagnostics");
  // The limit finding spans the character that reached the cap: the 256th, at offset 255.
  EXPECT_EQ(position_text(limit.start), "1:256:255");
  EXPECT_EQ(position_text(limit.end), "1:257:256");
  ASSERT_EQ(out.tokens.size(), 1u);
  EXPECT_EQ(out.tokens[0].kind, TokenKind::kEof);
  // Skipping the rest moves only the offset, to 305; the column stays where lexing stopped.
  EXPECT_EQ(out.tokens[0].start, (Position{1, 257, source.size()}));
}

// The cap counts exactly 256: one finding fewer is reported as it is and lexing goes on.
TEST(Lexer, FindingCapBoundary) {
  struct Row {
    std::size_t bad;
    std::size_t findings;
    std::vector<std::string> tokens;
  };
  // With 255 bad characters "id" is still lexed. The 256th ends the run before it, so there is one
  // more finding and no token besides Eof, which this listing leaves out.
  for (const Row& row : {Row{255, 255, {"Identifier`id`"}}, Row{256, 257, {}}}) {
    const std::string source = std::string(row.bad, '\x01') + "id";  // the tokens view it
    const LexOutput out = tokenize(source, false, false);
    ASSERT_EQ(out.diagnostics.size(), row.findings) << row.bad;
    EXPECT_EQ(out.diagnostics.back().code,
              row.bad == 256 ? "LEX_ERROR_LIMIT_EXCEEDED" : "UNEXPECTED_CHARACTER");
    EXPECT_EQ(kinds_and_texts(out), row.tokens) << row.bad;
  }
}

TEST(Lexer, StructuredCommentCountAndFirstBreach) {
  CompileOptions options;
  // Three characters are still allowed and the fourth is a breach, hence the "/[abc]/" and
  // "/[abcd]/" rows.
  options.max_structured_comment_characters = 3;
  struct Row {
    std::string source;
    std::uint64_t count;
    // The body length of the first comment over the limit, or empty when none is.
    std::optional<std::uint64_t> observed;
  };
  // Only structured comments count, in block or line form. In the row of three the bodies are 2, 6
  // and 8 long: the breach stays at 6, the first one too long, while the count still reaches 3. A
  // structured opener inside an unterminated plain comment is not seen.
  const std::vector<Row> rows = {
      {"/[abcd]/", 1, 4},
      {"/[abc]/", 1, std::nullopt},
      {"/* a very long plain comment */", 0, std::nullopt},
      {"//[abcd", 1, 4},
      {"// plain and long\n", 0, std::nullopt},
      {"/#ab#/ /{abcdef}/ /{abcdefgh}/", 3, 6},
      {"/* open /[abcd", 0, std::nullopt},
  };
  for (const Row& row : rows) {
    Lexer lexer = new_structured_comment_lexer(options);
    LexOutput out = lexer.push(row.source);
    out.append(lexer.finish());
    EXPECT_EQ(lexer.structured_comment_count(), row.count) << row.source;
    // Fatal on a mismatch, because the breach is dereferenced below.
    ASSERT_EQ(lexer.breach().has_value(), row.observed.has_value()) << row.source;
    if (row.observed) {
      EXPECT_EQ(lexer.breach()->observed, *row.observed) << row.source;
      EXPECT_EQ(lexer.breach()->limit, 3u);
    }
  }
  Lexer lexer = new_structured_comment_lexer(options);
  LexOutput out = lexer.push(std::string_view(" /[abcd]/"));
  out.append(lexer.finish());
  // The leading blank puts the comment at column 2, offset 1; its eight bytes, delimiters
  // included, end at offset 9. The observed 4 counts the body only.
  EXPECT_EQ(lexer.breach(), (StructuredCommentBreach{{1, 2, 1}, {1, 10, 9}, 4, 3}));
}

TEST(Lexer, ContractViolationsAreInternalFaults) {
  // The first finish is valid even without a push; it closes the lexer, so any later push or
  // finish throws.
  Lexer lexer{LexerConfig{}};
  (void)lexer.finish();
  EXPECT_THROW((void)lexer.push(std::string_view("a")), base::InternalFault);
  EXPECT_THROW((void)lexer.finish(), base::InternalFault);
}

TEST(Lexer, ProgressiveBudgetFromOptions) {
  CompileOptions options;
  EXPECT_EQ(progressive_retention_budget(options), 1024u);
  options.max_numeric_literal_characters = 5000;
  // A literal limit above 1024 raises the budget, since a literal that long must fit while it is
  // still open.
  EXPECT_EQ(progressive_retention_budget(options), 5000u);
  options.max_input_bytes = 100;
  // The input limit caps the budget even below 1024.
  EXPECT_EQ(progressive_retention_budget(options), 100u);
  // Start afresh, or the input limit of 100 would still cap the result.
  options = CompileOptions{};
  options.max_string_codepoints = UINT64_MAX;
  options.max_numeric_literal_characters = UINT64_MAX;
  // The largest limits must give the largest budget and not wrap round to a small one.
  EXPECT_EQ(progressive_retention_budget(options), UINT64_MAX);
}

// Past 65536 tokens the list grows in bounded steps, never by doubling.
TEST(Lexer, TokenListGrowsInStepsPastTheThreshold) {
  std::string source;
  for (int i = 0; i < 300000; ++i) source += "a ";
  const LexOutput out = tokenize_with_growth_step(source, false, false);
  // One identifier for each "a" plus the Eof.
  ASSERT_EQ(out.tokens.size(), 300001u);
  const std::size_t capacity = out.tokens.capacity();
  // At this size the eighth is the larger bound. Doubling from 65536 would reach 524288, leaving
  // 224287 slots unused against the 65536 allowed, and fail here.
  EXPECT_LE(capacity - out.tokens.size(), std::max<std::size_t>(24576, capacity / 8));
  // The growth policy must change only the memory used, not the tokens.
  EXPECT_EQ(kinds_and_texts(out), kinds_and_texts(tokenize(source, false, false)));
}

}  // namespace
}  // namespace ovra::core
