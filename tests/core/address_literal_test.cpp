// The core's address literals: the record it builds, its canonical text, and the errors its
// callers see, with the core's wording of qualifier errors.
#include "core/address/address_literal.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ovra::core {
namespace {

// Rows are judged on the fields of the parsed record, then on a second parse of its canonical
// text. That second record must equal the first, so two spellings of one address, such as $.["a"]
// and $.a, have to give equal records.
TEST(AddressLiteral, RecordsRootSegmentsQualifierAndExactness) {
  struct Case {
    std::string_view text;
    std::string_view canonical;
    bool contextual;
    // The root is not counted. $.a[0].@.b.<"ns"> has five: a, [0], @, b and the local space. A
    // type filter such as #T counts as a segment, while the qualifier in $.a:T does not.
    std::size_t segments;
    // False in the rows with a range, a parent step, a name pattern or a type filter. A qualifier
    // leaves it true.
    bool exact;
    bool qualified;
  };
  // Canonical text drops the quotes from "a", keeps them for "a b", and turns a raw tab inside
  // quotes into the escape \t.
  const Case cases[] = {
      {"$", "$", false, 0, true, false},
      {"?", "?", true, 0, true, false},
      {"$.[\"a\"]", "$.a", false, 1, true, false},
      {"$.[\"a b\"].[\"\xC3\xA9\"]", "$.[\"a b\"].[\"\xC3\xA9\"]", false, 2, true, false},
      {"$.a[0].@.b.<\"ns\">", "$.a[0].@.b.<\"ns\">", false, 5, true, false},
      {"$.a[1..]", "$.a[1..]", false, 2, false, false},
      {"?.^", "?.^", true, 1, false, false},
      {"$.(\"\")", "$.(\"\")", false, 1, false, false},
      {"$#T", "$#T", false, 1, false, false},
      {"$.a:T", "$.a:T", false, 1, true, true},
      {"$.[\"a\tb\"]", "$.[\"a\\tb\"]", false, 1, true, false},
  };
  for (const Case& c : cases) {
    auto literal = parse_address_literal(c.text);
    ASSERT_TRUE(literal.has_value()) << c.text;
    EXPECT_EQ(literal->canonical, c.canonical) << c.text;
    EXPECT_EQ(literal->contextual, c.contextual) << c.text;
    EXPECT_EQ(literal->segments.size(), c.segments) << c.text;
    EXPECT_EQ(literal->exact, c.exact) << c.text;
    EXPECT_EQ(literal->qualifier.has_value(), c.qualified) << c.text;
    // Text rendered afresh from the record must match the text stored in it.
    EXPECT_EQ(address_literal_text(*literal), literal->canonical);
    auto again = parse_address_literal(literal->canonical);
    ASSERT_TRUE(again.has_value()) << literal->canonical;
    EXPECT_EQ(*again, *literal) << c.text;
  }
}

TEST(AddressLiteral, ErrorsAsCallersSeeThem) {
  // Paired by index with the texts below. The last field is a zero-based offset into the text: in
  // $:T[1]<a> the generic group comes after a clarifier, so the '<' at 6 is refused.
  const AddressParseError cases[] = {
      {"KIVRO_EMPTY_ADDRESS", "Expected KIVRO address root", 0},
      {"KIVRO_EXPECTED_ROOT", "Expected KIVRO address root '$' or '?'", 0},
      {"KIVRO_UNEXPECTED_WHITESPACE", "Whitespace is not allowed inside a KIVRO address", 1},
      {"KIVRO_UNEXPECTED_CHARACTER", "Unexpected character 'x'", 1},
      {"KIVRO_POSITION_INDEX_LIMIT_EXCEEDED",
       "Position indexes must be less than or equal to 999999", 2},
      {"KIVRO_EXPECTED_QUALIFIER", "Expected qualifier expression", 2},
      {"KIVRO_INVALID_QUALIFIER", "Unexpected character '.' in qualifier expression", 5},
      {"KIVRO_INVALID_QUALIFIER", "Unexpected character '<' in qualifier expression", 6},
      {"KIVRO_INVALID_QUALIFIER", "Unexpected character ' ' in qualifier expression", 3},
  };
  const std::string_view texts[] = {"",   " $",      "$ ",        "$x",   "$[1000000]",
                                    "$:", "$.a:T.b", "$:T[1]<a>", "$:T U"};
  // A row added to one array but not the other stops the build, so the loop can't read past the
  // shorter one.
  static_assert(std::size(cases) == std::size(texts));
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    auto literal = parse_address_literal(texts[i]);
    ASSERT_FALSE(literal.has_value()) << texts[i];
    EXPECT_EQ(literal.error(), cases[i]) << texts[i];
  }
  // The limit is inclusive: 999999 parses, while 1000000 above fails at its first digit.
  EXPECT_TRUE(parse_address_literal("$[999999]").has_value());
}

TEST(AddressLiteral, QualifierUnionsGroupsAndClarifiers) {
  // The union bar at offset 29 is accepted. The error points at 36, the bar inside list<a|b>.
  auto literal = parse_address_literal("$.a:map<str,int><x>[1,\"q\\\"x\"]|list<a|b>");
  ASSERT_FALSE(literal.has_value());
  EXPECT_EQ(literal.error().message, "Nested qualifier unions are not supported");
  EXPECT_EQ(literal.error().offset, 36u);

  literal = parse_address_literal("$.a:map<str,int><x>[1,\"q\\\"x\"]|list<a>|u");
  ASSERT_TRUE(literal.has_value());
  const AddressQualifier& q = *literal->qualifier;
  ASSERT_EQ(q.types.size(), 3u);
  EXPECT_EQ(q.types[0].generic_groups.size(), 2u);
  // Flattens the generic groups in order: <str,int> and <x> become str, int, x, which puts x at
  // index 2 although it stands alone in its group.
  const auto arguments = q.types[0].arguments();
  ASSERT_EQ(arguments.size(), 3u);
  EXPECT_EQ(arguments[2]->name, "x");
  // Clarifier text is stored unescaped, so rendering the qualifier below has to put the backslash
  // back before the inner quote.
  EXPECT_EQ(q.types[0].clarifiers[1].text, "q\"x");
  EXPECT_EQ(q.types[0].clarifiers[0].kind, QualifierArgument::Kind::kNumber);
  EXPECT_EQ(q.types[0].clarifiers[1].kind, QualifierArgument::Kind::kString);
  EXPECT_EQ(qualifier_text(q), "map<str,int><x>[1,\"q\\\"x\"]|list<a>|u");
  EXPECT_TRUE(literal->exact);
}

TEST(AddressLiteral, CursorReadersUseTheCoreMaximum) {
  // The cursor starts at 1, just past the bracket. The error offset is also 1, because it counts
  // from the start of the text.
  AddressCursor cursor{"[1000000]", 1};
  auto index = read_position_index(cursor);
  ASSERT_FALSE(index.has_value());
  EXPECT_EQ(index.error().code, "KIVRO_POSITION_INDEX_LIMIT_EXCEEDED");
  EXPECT_EQ(index.error().offset, 1u);
  AddressCursor quoted{"\"a\\u{42}\",", 0};
  auto text = read_quoted_payload(quoted);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "aB");
  EXPECT_EQ(quoted.pos, 9u);
  EXPECT_EQ(quote_address_text("a\tb"), "\"a\\tb\"");
}

TEST(AddressLiteral, QualifierReaderStopsAfterTheQualifier) {
  // Called just after ":"; whatever follows the qualifier is left for the caller.
  AddressCursor cursor{"$.a:T<x,y>[1]|U,rest", 4};
  auto qualifier = parse_address_qualifier(cursor);
  ASSERT_TRUE(qualifier.has_value());
  EXPECT_EQ(qualifier_text(*qualifier), "T<x,y>[1]|U");
  EXPECT_EQ(cursor.pos, 15u);
  // A dot is refused, not left for the caller as the comma above is. Offsets count from the start
  // of the text, not from the cursor's starting position.
  const std::pair<std::string_view, AddressParseError> failures[] = {
      {"$:T.b", {"KIVRO_INVALID_QUALIFIER", "Unexpected character '.' in qualifier expression", 3}},
      {"$:list<a|b>", {"KIVRO_INVALID_QUALIFIER", "Nested qualifier unions are not supported", 8}},
      {"$:1", {"KIVRO_EXPECTED_IDENTIFIER", "Expected qualifier type name", 2}},
  };
  for (const auto& [text, error] : failures) {
    AddressCursor at_colon{text, 2};
    auto failed = parse_address_qualifier(at_colon);
    ASSERT_FALSE(failed.has_value()) << text;
    EXPECT_EQ(failed.error(), error) << text;
  }
}

}  // namespace
}  // namespace ovra::core
