// Raw-text prescan limits, comment blanking and the shared scanning rules of query text.
#include "kivro/query/query_lexer.h"

#include <gtest/gtest.h>

#include <string>

#include "kivro/query/query_limits.h"

namespace ovra::kivro {
namespace {

TEST(QueryPrescan, InputBytesAtLimitPassAndOneMoreFailsAtZeroBeforeNesting) {
  EXPECT_FALSE(prescan_query_limits(std::string(1048576, 'a'), 1048576, 128));
  const std::string over = std::string(1048576, '(') + "(";
  auto error = prescan_query_limits(over, 1048576, 128);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "KIVRO_QUERY_PARSE_LIMIT_EXCEEDED");
  EXPECT_EQ(error->message, "KIVRO Query input bytes exceed the configured limit of 1048576");
  EXPECT_EQ(error->index, 0u);
}

TEST(QueryPrescan, NestingDepthCountsOnlyRealBrackets) {
  struct Case {
    std::string text;
    std::uint64_t limit;
    std::optional<std::uint64_t> fail_at;  // byte offset of the bracket that went too deep
  };
  const Case cases[] = {
      {std::string(128, '('), 128, std::nullopt},
      {std::string(129, '('), 128, 128},
      {"a < b", 0, std::nullopt},   // comparison, not a bracket
      {"<", 0, std::nullopt},       // never at byte 0
      {"$.a:map<list<x>>", 1, 12},  // ':' in the run, then innermost '<'
      {"$.a:map<x>", 1, std::nullopt},
      {"$.<\"ns\">", 0, 2},          // '<' right after '.'
      {"x:a b<c", 0, std::nullopt},  // the blank ends the run holding ':'
      {"(]", 1, std::nullopt},       // unmatched closer ignored
      {"(](", 1, 2},
      {"\"(((\"", 0, std::nullopt},  // quoted brackets do not count
      {"'\\'(('", 0, std::nullopt},  // an escaped quote does not end the quote
      {"// (\n", 0, 3},              // comments are not skipped here
      {"|((|", 0, std::nullopt},     // symbol literal is a quote
      {"a|(", 0, 2},                 // '|' after a letter opens nothing
      {"[{(", 2, 2},
  };
  for (const Case& c : cases) {
    auto error = prescan_query_limits(c.text, 1048576, c.limit);
    if (!c.fail_at) {
      EXPECT_FALSE(error) << c.text;
      continue;
    }
    ASSERT_TRUE(error) << c.text;
    EXPECT_EQ(error->message,
              "KIVRO Query nesting depth exceed the configured limit of " + std::to_string(c.limit))
        << c.text;
    EXPECT_EQ(error->index, *c.fail_at) << c.text;
  }
}

TEST(QueryComments, BlanksCommentsByteForByte) {
  struct Case {
    std::string text;
    std::string blanked;
  };
  const Case cases[] = {
      {"", ""},
      {"a // note\nb", "a        \nb"},
      {"a // note", "a        "},
      {"a /* x\ny\r\nz */ b", "a     \n \r\n     b"},
      {"\"// no\" '/* no' |/*|", "\"// no\" '/* no' |/*|"},
      {"\"a\\\"//\" // c", "\"a\\\"//\"     "},
      {"a / b", "a / b"},
      {"/* /* */x", "        x"},
      // A comment holding a 3-byte character keeps its length in bytes.
      {"a /* \xE2\x82\xAC */ b", "a" + std::string(11, ' ') + "b"},
      // The zone name of a zoned date-time may hold "//".
      {"2024-01-01T10:00&a//b == x", "2024-01-01T10:00&a//b == x"},
      {"(2024-01-01T10:00&a//b) // c", "(2024-01-01T10:00&a//b)     "},
      {"abcd-T&x//y", "abcd-T&x   "},
      {"2024-01-01 //T&", "2024-01-01     "},
  };
  for (const Case& c : cases) {
    auto blanked = strip_query_comments(c.text);
    ASSERT_TRUE(blanked) << c.text;
    EXPECT_EQ(*blanked, c.blanked) << c.text;
    EXPECT_EQ(blanked->size(), c.text.size()) << c.text;
  }
}

TEST(QueryComments, UnterminatedBlockCommentReportsItsOpener) {
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"/*/", 0}, {"ab /* c", 3}, {"x /* */ /*", 8}};
  for (const auto& [text, index] : cases) {
    auto blanked = strip_query_comments(text);
    ASSERT_FALSE(blanked) << text;
    EXPECT_EQ(blanked.error().code, "KIVRO_QUERY_UNTERMINATED_BLOCK_COMMENT");
    EXPECT_EQ(blanked.error().message, "Unterminated KIVRO query block comment");
    EXPECT_EQ(blanked.error().index, index) << text;
  }
}

TEST(QueryLexer, SymbolLiteralOpener) {
  const std::tuple<std::string, std::size_t, bool> cases[] = {
      {"|a|", 0, true}, {"(|a|", 1, true}, {"=|a|", 1, true}, {"a|b", 1, false}, {"a |b|", 2, true},
      {"x", 0, false},  {"|", 1, false},   {"!|", 1, true},   {"1|", 1, false},  {"\t|", 1, true},
  };
  for (const auto& [text, position, expected] : cases) {
    EXPECT_EQ(is_symbol_literal_opener(text, position), expected) << text << " @" << position;
  }
}

TEST(QueryLexer, SplitTopLevelCommas) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(split_top_level_commas("f(a, b), [c, d], {e, f}"),
            (Pieces{"f(a, b)", " [c, d]", " {e, f}"}));
  EXPECT_EQ(split_top_level_commas("a, '(', b"), (Pieces{"a", " '('", " b"}));
  EXPECT_EQ(split_top_level_commas(""), (Pieces{""}));
  EXPECT_EQ(split_top_level_commas("a,"), (Pieces{"a", ""}));
  EXPECT_EQ(split_top_level_commas("a, |,|, \"\\\",\""), (Pieces{"a", " |,|", " \"\\\",\""}));
  EXPECT_EQ(split_top_level_commas("), a"), (Pieces{")", " a"}));
}

TEST(QueryLexer, RadixDigitRuns) {
  for (const char* good : {"0", "1_000", "ff", "!&", "Z9"}) EXPECT_TRUE(is_radix_digit_run(good));
  for (const char* bad : {"", "_1", "1__0", "10_", "1-0"}) EXPECT_FALSE(is_radix_digit_run(bad));
}

}  // namespace
}  // namespace ovra::kivro
