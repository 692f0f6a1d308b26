// The query runtime's addresses: its record, the caller's maximum position index with the
// portability warning, its own wording of qualifier errors, and the printer.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kivro/address/kivro_address.h"
#include "kivro/parse_error.h"

namespace ovra::kivro {
namespace {

// Parses a text that the test expects to be valid. On failure it records the error and returns a
// default address, so the remaining cases of a table still run.
KivroAddress parse_ok(std::string_view text) {
  auto parsed = parse_address(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error().message);
  return parsed ? *parsed : KivroAddress{};
}

// Checks the record against its printed form. Qualifiers are not segments: `$:map<a><b>[1,"x"]`
// has none and is still exact. An address stops being exact once it selects by something other
// than a name, space or single position, as with `#Type`, `**`, a name pattern or a range.
TEST(KivroAddress, ParsesToRecordWithCanonicalText) {
  struct Case {
    std::string_view text;
    AddressRoot root;
    std::size_t segments;
    bool exact;
    std::string_view canonical;
  };
  const Case cases[] = {
      {"$", AddressRoot::kAbsolute, 0, true, "$"},
      {"?", AddressRoot::kContextual, 0, true, "?"},
      {"$.items[2].@.lang:string|number", AddressRoot::kAbsolute, 4, true,
       "$.items[2].@.lang:string|number"},
      {"$.[\"a\"]", AddressRoot::kAbsolute, 1, true, "$.a"},
      {"$.a.@.b.<\"ns\">[3]", AddressRoot::kAbsolute, 5, true, "$.a.@.b.<\"ns\">[3]"},
      {"$#Type%kind", AddressRoot::kAbsolute, 2, false, "$#Type%kind"},
      {"?.**.(\"a\tb\")[..3]", AddressRoot::kContextual, 3, false, "?.**.(\"a\\tb\")[..3]"},
      {"$:map<a><b>[1,\"x\"]", AddressRoot::kAbsolute, 0, true, "$:map<a><b>[1,\"x\"]"},
  };
  for (const Case& c : cases) {
    const KivroAddress a = parse_ok(c.text);
    EXPECT_EQ(a.root, c.root) << c.text;
    EXPECT_EQ(a.segments.size(), c.segments) << c.text;
    EXPECT_EQ(a.exact, c.exact) << c.text;
    EXPECT_EQ(a.canonical, c.canonical) << c.text;
    EXPECT_EQ(format_address(a), a.canonical) << c.text;
    // For `$.["a"]` the canonical text is `$.a`, and the two parse to segments with different
    // `quoted` flags, as the checks after the loop show. This comparison therefore holds only
    // while equality of addresses disregards that flag.
    EXPECT_EQ(parse_ok(a.canonical), parse_ok(c.text)) << c.text;
  }
  const KivroAddress quoted = parse_ok("$.[\"a\"]");
  EXPECT_TRUE(quoted.segments[0].quoted);
  EXPECT_FALSE(parse_ok("$.a").segments[0].quoted);
  // Pins the numeric value of the enumerator, so reordering the enum fails here.
  EXPECT_EQ(static_cast<int>(AddressRoot::kContextual), 1);
}

// The index is a zero-based offset into the text, and what it points at depends on the error. In
// `$.[""]` it is 5, just after the closing quote; in `$.a:` it is 4, the end of the text; in
// `$:T[1][2]` it is 6, the second opening bracket; in `$.["a\qb"]` it is 5, the backslash. A comma
// after a complete qualifier counts as trailing input, whereas a dot there is a qualifier error.
TEST(KivroAddress, ErrorsCarryCodeMessageAndIndex) {
  struct Case {
    std::string_view text;
    KivroParseError error;
  };
  const Case cases[] = {
      {"", {"KIVRO_EMPTY_ADDRESS", "Expected KIVRO address root", 0}},
      {"$.[\"\"]", {"KIVRO_EMPTY_MEMBER_NAME", "Quoted member names must not be empty", 5}},
      {"$.a:", {"KIVRO_EXPECTED_QUALIFIER", "Expected qualifier expression", 4}},
      {"$.a:T.b",
       {"KIVRO_INVALID_QUALIFIER", "Unexpected character in qualifier expression", 5}},
      {"$:T[1][2]",
       {"KIVRO_INVALID_QUALIFIER", "Qualifier clarifiers must use a single bracketed list", 6}},
      {"$.a:T,U", {"KIVRO_TRAILING_INPUT", "Unexpected trailing character ','", 5}},
      {"$.[\"a\\qb\"]", {"KIVRO_INVALID_ESCAPE", "Invalid escape sequence \\q", 5}},
      {"$[1000000]",
       {"KIVRO_POSITION_INDEX_LIMIT_EXCEEDED",
        "Position indexes must be less than or equal to 999999", 2}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_address(c.text);
    // Must stop the test on a parse that succeeds, since there is no error to read in that case.
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

// The caller's maximum decides what is refused, while the portable limit of 999999 decides what
// draws a warning. The two are separate: an index between them is kept and reported.
TEST(KivroAddress, CallerMaximumAndPortabilityWarnings) {
  // The default maximum: 999999 passes without warning, 1000000 fails.
  auto at_limit = parse_address_with_limit("$[999999]", kDefaultMaxPositionIndex);
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_TRUE(at_limit->warnings.empty());
  auto past = parse_address_with_limit("$[1000000]", kDefaultMaxPositionIndex);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().code, "KIVRO_POSITION_INDEX_LIMIT_EXCEEDED");

  // A caller's wider maximum keeps the index and warns once per index past 999999.
  auto wide = parse_address_with_limit("$[1000000].a[5..2000000]", 2000000);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->address.segments[0].index, 1000000u);
  EXPECT_EQ(wide->address.canonical, "$[1000000].a[5..2000000]");
  // Two warnings for three indexes: 1000000 and the range end 2000000 pass the portable limit, the
  // range start 5 does not. The size is asserted because the elements are read next.
  ASSERT_EQ(wide->warnings.size(), 2u);
  EXPECT_EQ(wide->warnings[0], (AddressWarning{"KIVRO_NON_PORTABLE_POSITION_INDEX",
                                               "Position index 1000000 exceeds the portable "
                                               "limit 999999",
                                               2}));
  // Counted in `$[1000000].a[5..2000000]`, the first digit of 2000000 is at offset 16, so the
  // warning points at the bound itself and not at the bracket that opens the range.
  EXPECT_EQ(wide->warnings[1].index, 16u);
  auto over = parse_address_with_limit("$[2000001]", 2000000);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), (KivroParseError{"KIVRO_POSITION_INDEX_LIMIT_EXCEEDED",
                                           "Position indexes must be less than or equal to "
                                           "2000000",
                                           2}));

  // A narrower maximum names itself.
  auto narrow = parse_address_with_limit("$[11]", 10);
  ASSERT_FALSE(narrow.has_value());
  EXPECT_EQ(narrow.error().message, "Position indexes must be less than or equal to 10");

  // Thirty digits fail cleanly, never overflow.
  auto thirty = parse_address_with_limit("$[" + std::string(30, '7') + "]", 2000000);
  // The value is about 7.8 * 10^29, beyond the 64-bit maximum of about 1.8 * 10^19. If the digits
  // were accumulated with wraparound, the result could fall under the limit and be accepted.
  ASSERT_FALSE(thirty.has_value());
  EXPECT_EQ(thirty.error().code, "KIVRO_POSITION_INDEX_LIMIT_EXCEEDED");
  EXPECT_EQ(thirty.error().index, 2u);
}

// Nested generics are bounded by the depth limit of queries: 128 levels by default, or the number
// the caller gives.
TEST(KivroAddress, QualifierNestingUsesTheQueryDepthLimit) {
  // Writes `depth` opening levels around a `b`: depth 2 gives `$:a<a<b>>`. The bracket that opens
  // level n, counted from 1, is at offset 2n + 1, which the expected indexes below depend on.
  auto nested = [](std::size_t depth) {
    std::string text = "$:";
    for (std::size_t i = 0; i < depth; ++i) text += "a<";
    text += "b";
    text.append(depth, '>');
    return text;
  };
  EXPECT_TRUE(parse_address(nested(128)).has_value());
  auto deep = parse_address(nested(1000000));
  ASSERT_FALSE(deep.has_value());
  // The error is at the bracket that opens level 129: 2 * 129 + 1 = 259. The parser has to give up
  // there, not after descending through the million levels.
  EXPECT_EQ(deep.error(), query_limit_error("nesting depth", 128, 259));
  auto configured = parse_address_with_limits(nested(4), kDefaultMaxPositionIndex, 3);
  ASSERT_FALSE(configured.has_value());
  EXPECT_EQ(configured.error().message,
            "KIVRO Query nesting depth exceed the configured limit of 3");
  // With a limit of 3 the fourth level is refused, at 2 * 4 + 1 = 9.
  EXPECT_EQ(configured.error().index, 9u);
}

// Prints a record built by hand, so the printer has to choose the notation from the content alone,
// including forms a parsed text would rarely hold.
TEST(KivroAddress, PrinterWritesWhateverTheRecordHolds) {
  KivroAddress a;
  a.root = AddressRoot::kContextual;
  // The first member is marked as quoted but prints as a bare `.a`: the text of the name decides,
  // not the flag. `a-b` and `1a` need brackets and quotes because they are not plain names. The
  // reversed range `[4..3]` is printed as it stands.
  a.segments = {AddressSegment::member("a", true), AddressSegment::member("a-b"),
                AddressSegment::member("1a"), AddressSegment::member("q\"\\"),
                AddressSegment::range(std::nullopt, 3), AddressSegment::range(4, std::nullopt),
                AddressSegment::range(4, 3), AddressSegment::local_space("ns"),
                AddressSegment::name_pattern("a\tb"), AddressSegment::member("\x01\xE2\x80\xA8")};
  QualifierType t;
  t.name = "T";
  t.clarifiers = {{QualifierArgument::Kind::kNumber, "+.5"},
                  {QualifierArgument::Kind::kText, "q\"x"}};
  a.qualifier = AddressQualifier{{t}};
  // Quotes, backslashes and tabs are escaped, but the control byte 0x01 and the UTF-8 bytes of
  // U+2028 are copied raw. A number clarifier keeps its spelling, `+.5`, while a text clarifier is
  // quoted.
  const std::string expected =
      "?.a.[\"a-b\"].[\"1a\"].[\"q\\\"\\\\\"][..3][4..][4..3].<\"ns\">.(\"a\\tb\")"
      ".[\"\x01\xE2\x80\xA8\"]:T[+.5,\"q\\\"x\"]";
  EXPECT_EQ(format_address(a), expected);
  EXPECT_EQ(format_qualifier(*a.qualifier), "T[+.5,\"q\\\"x\"]");
  EXPECT_EQ(format_qualifier_type(t), "T[+.5,\"q\\\"x\"]");
  EXPECT_EQ(quote_address_text("a\"b"), "\"a\\\"b\"");
  // Printing, parsing and printing again is stable.
  const KivroAddress again = parse_ok(expected);
  EXPECT_EQ(again.canonical, expected);
  // The first segment was built with `quoted` set and comes back from `.a` without it, so this too
  // relies on equality ignoring the flag.
  EXPECT_EQ(again.segments, a.segments);
  EXPECT_EQ(again.qualifier, a.qualifier);
}

// The message is a fixed sentence around the caller's noun and limit, so the verb stays `exceed`
// even for a singular noun such as nesting depth. The offset goes into the index and not into the
// text.
TEST(KivroParseError, LimitErrorNamesTheConfiguredLimit) {
  EXPECT_EQ(query_limit_error("input bytes", 1048576, 0),
            (KivroParseError{"KIVRO_QUERY_PARSE_LIMIT_EXCEEDED",
                             "KIVRO Query input bytes exceed the configured limit of 1048576", 0}));
  EXPECT_EQ(query_limit_error("AST nodes", 32768, 17).message,
            "KIVRO Query AST nodes exceed the configured limit of 32768");
}

}  // namespace
}  // namespace ovra::kivro
