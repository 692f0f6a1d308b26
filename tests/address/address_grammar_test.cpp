// The shared address grammar: accepted texts with their canonical form and parts, rejected texts
// with their exact code, message and offset, and the printer's quoting.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "address/address.h"

namespace ovra::address {
namespace {

using Kind = AddressSegmentKind;

// Parses a text that must be accepted. A refusal is recorded with EXPECT, because the fatal ASSERT
// macros only work in functions returning void, and a default address is returned so that the
// caller's own checks still run and report.
ParsedAddress parse_ok(std::string_view text, const GrammarOptions& options = {}) {
  auto parsed = parse_address_text(text, options);
  EXPECT_TRUE(parsed.has_value()) << text << ": "
                                  << (parsed ? ""
                                             : parsed.error().code + " " + parsed.error().message);
  return parsed ? *parsed : ParsedAddress{};
}

// Parsing the canonical text again must give the same address.
void expect_round_trip(const ParsedAddress& a, const GrammarOptions& options = {}) {
  // The second parse takes the options of the first: the canonical text of an address read under a
  // raised index limit, such as "$[1000000]", would be refused under the default ones.
  auto again = parse_address_text(a.canonical, options);
  // Leaves only this helper when it fails, not the calling test, so a table loop goes on to its
  // next row.
  ASSERT_TRUE(again.has_value()) << a.canonical;
  // The canonical text must be a fixed point of the printer: printing what was read back from it
  // may not change it again.
  EXPECT_EQ(again->canonical, a.canonical);
  EXPECT_EQ(again->contextual, a.contextual);
  // Segment equality has to disregard the quoted flag. "$.["a"]" is read with the flag set, but
  // its canonical text "$.a" is read back with it clear, and the two segment lists must still
  // compare equal.
  EXPECT_EQ(again->segments, a.segments) << a.canonical;
  EXPECT_EQ(again->qualifier, a.qualifier) << a.canonical;
  EXPECT_EQ(again->exact, a.exact);
}

// Runs each accepted text through the parser and back through its canonical form. The rows also
// fix what counts as exact: ranges, parent steps, expansions, name patterns and the "#" and "%"
// filters make an address inexact, while members, single positions, "@", local spaces and
// qualifiers do not.
TEST(AddressGrammar, AcceptedTextsPrintCanonically) {
  struct Case {
    std::string_view text;
    std::string_view canonical;
    bool exact;
  };
  const Case cases[] = {
      {"$", "$", true},
      {"?", "?", true},
      {"$.a", "$.a", true},
      {"$._x9.B_", "$._x9.B_", true},
      {"$.[\"a\"]", "$.a", true},
      {"$.[\"a b\"]", "$.[\"a b\"]", true},
      {"$.[\"a.b\"]", "$.[\"a.b\"]", true},
      {"$.[\"1a\"]", "$.[\"1a\"]", true},
      {"$.[\"\xC3\xA9t\xC3\xA9\"]", "$.[\"\xC3\xA9t\xC3\xA9\"]", true},
      {"$.[\"q\\\"b\\\\\"]", "$.[\"q\\\"b\\\\\"]", true},
      {"$.[\"\\'\\`\"]", "$.[\"'`\"]", true},
      {"$.[\"\\b\\f\\n\\r\\t\"]", "$.[\"\\b\\f\\n\\r\\t\"]", true},
      {"$.[\"a\tb\"]", "$.[\"a\\tb\"]", true},  // a raw tab prints escaped
      {"$.[\"\x01\xE2\x80\xA8\"]", "$.[\"\x01\xE2\x80\xA8\"]", true},
      {"$.[\"a\\u0041\"]", "$.aA", true},
      {"$.[\"\\u{1F600}\"]", "$.[\"\xF0\x9F\x98\x80\"]", true},
      {"$.[\"\\u{10FFFF}\"]", "$.[\"\xF4\x8F\xBF\xBF\"]", true},
      {"$.[\"\\u{0061}\"]", "$.a", true},
      {"$[0]", "$[0]", true},
      {"$.a[0]", "$.a[0]", true},
      {"$[999999]", "$[999999]", true},
      {"$[1..]", "$[1..]", false},
      {"$[..3]", "$[..3]", false},
      {"$[5..2]", "$[5..2]", false},
      {"$[0..0]", "$[0..0]", false},
      {"$.^", "$.^", false},
      {"$.@", "$.@", true},
      {"$.a.@.b.<\"ns\">[3]", "$.a.@.b.<\"ns\">[3]", true},
      {"$.<\"a\\\"b\">", "$.<\"a\\\"b\">", true},
      {"$.*", "$.*", false},
      {"$.**", "$.**", false},
      {"$.(\"\")", "$.(\"\")", false},
      {"$.(\"a*\\\\?\")", "$.(\"a*\\\\?\")", false},
      {"$.(\"a\tb\")", "$.(\"a\\tb\")", false},
      {"$#Type%kind", "$#Type%kind", false},
      {"?.a.^.b", "?.a.^.b", false},
      {"$:T", "$:T", true},
      {"$.a:string|number", "$.a:string|number", true},
      {"$:a|b|c", "$:a|b|c", true},
      {"$:list<int>", "$:list<int>", true},
      {"$:map<a><b>[1,\"x\"]", "$:map<a><b>[1,\"x\"]", true},
      {"$.a:map<str,int><x>[1,\"q\\\"x\"]|list", "$.a:map<str,int><x>[1,\"q\\\"x\"]|list", true},
      {"$:T[+.5]", "$:T[+.5]", true},
      {"$:T[0,-0,+12,3.25,.5,-.5,12.50]", "$:T[0,-0,+12,3.25,.5,-.5,12.50]", true},
      {"$:T[\"a\\tb\"]", "$:T[\"a\\tb\"]", true},
      {"$:T[\"\\u0041\"]", "$:T[\"A\"]", true},
      {"$:a<b<c<d>>>|e[1]", "$:a<b<c<d>>>|e[1]", true},
      {"$:a<b[1],c[\"]\"]>", "$:a<b[1],c[\"]\"]>", true},
      {"$.**:T", "$.**:T", false},
  };
  // The input text is streamed into each check because the rows share the same lines, and a
  // failure could not be told apart without it.
  for (const Case& c : cases) {
    const ParsedAddress a = parse_ok(c.text);
    EXPECT_EQ(a.canonical, c.canonical) << c.text;
    EXPECT_EQ(a.exact, c.exact) << c.text;
    // No row may warn, which includes "$[999999]": the index equal to the portable limit is still
    // portable.
    EXPECT_TRUE(a.warnings.empty()) << c.text;
    expect_round_trip(a);
  }
}

// One address strings together the segment forms, so the test checks their payloads and also that
// each step ends where the next begins. The closing ":Q" is a qualifier and must not show up among
// the segments.
TEST(AddressGrammar, SegmentsCarryTheirPayloads) {
  const ParsedAddress a = parse_ok("?.a.[\"b c\"][7][2..][..4].^.@.<\"ns\">.*.**.(\"p*\")#T%k:Q");
  EXPECT_TRUE(a.contextual);
  // Listed in source order. An open range end is an empty optional rather than 0 or a maximum, so
  // "[2..]" and "[..4]" stay distinct from ranges with both ends written.
  const AddressSegment expected[] = {
      AddressSegment::member("a"),
      AddressSegment::member("b c", true),
      AddressSegment::position(7),
      AddressSegment::range(2, std::nullopt),
      AddressSegment::range(std::nullopt, 4),
      AddressSegment::parent(),
      AddressSegment::attribute(),
      AddressSegment::local_space("ns"),
      AddressSegment::direct_expansion(),
      AddressSegment::descendant_expansion(),
      AddressSegment::name_pattern("p*"),
      AddressSegment::semantic_type("T"),
      AddressSegment::representation_kind("k"),
  };
  // Fatal on purpose: the loop below indexes the expected list by the parsed list's size and would
  // read past its end if the parser returned more segments.
  ASSERT_EQ(a.segments.size(), std::size(expected));
  for (std::size_t i = 0; i < a.segments.size(); ++i) {
    EXPECT_EQ(a.segments[i], expected[i]) << i;
    // Compares the kinds as integers, which gives a readable number in the failure text.
    EXPECT_EQ(static_cast<int>(a.segments[i].kind), static_cast<int>(expected[i].kind)) << i;
  }
  // Segment equality does not cover the quoted flag, so it is checked by itself. It records how
  // the name was written, not whether it needs quotes: the quoted "a" below sets it although its
  // canonical form is bare.
  EXPECT_FALSE(a.segments[0].quoted);
  EXPECT_TRUE(a.segments[1].quoted);
  EXPECT_TRUE(parse_ok("$.[\"a\"]").segments[0].quoted);
  EXPECT_EQ(segment_kind_name(Kind::kMember), "member");
  EXPECT_EQ(segment_kind_name(Kind::kLocalSpace), "local_space");
  EXPECT_EQ(segment_kind_name(Kind::kRepresentationKind), "representation_kind");

  // Readers that only walk the steps may leave the canonical text unwritten; nothing else moves.
  GrammarOptions steps_only;
  steps_only.canonical_text = false;
  const ParsedAddress b =
      parse_ok("?.a.[\"b c\"][7][2..][..4].^.@.<\"ns\">.*.**.(\"p*\")#T%k:Q", steps_only);
  // With the canonical text switched off the field stays empty, so it cannot be used for a round
  // trip or as a key; the segments, qualifier and exact flag must come out as in the full parse.
  EXPECT_TRUE(b.canonical.empty());
  EXPECT_EQ(b.segments, a.segments);
  EXPECT_EQ(b.qualifier, a.qualifier);
  EXPECT_EQ(b.exact, a.exact);
}

// Takes a nested qualifier apart. The top-level "|" splits it into map, list and u; map then holds
// two generic groups, the first with a and b<c>, the second with d, followed by its bracketed
// clarifiers.
TEST(AddressGrammar, QualifierParts) {
  const ParsedAddress a = parse_ok("$:map<a,b<c>><d>[1,\"x\"]|list|u[.5]");
  ASSERT_TRUE(a.qualifier.has_value());
  // A reference into the parsed address, so it is valid only while that address lives and is not
  // changed.
  const auto& types = a.qualifier->types;
  ASSERT_EQ(types.size(), 3u);
  EXPECT_EQ(types[0].name, "map");
  ASSERT_EQ(types[0].generic_groups.size(), 2u);
  EXPECT_EQ(types[0].generic_groups[0].size(), 2u);
  // Read from the left: the first group of map, its second member b, the first group of b, and the
  // first member there, which is c.
  EXPECT_EQ(types[0].generic_groups[0][1].generic_groups[0][0].name, "c");
  EXPECT_EQ(types[0].generic_groups[1][0].name, "d");
  // Joins the members of the generic groups in order but does not go down into them: groups [a,
  // b<c>] and [d] give a, b, d, and c is reached only through b.
  const auto arguments = types[0].arguments();
  ASSERT_EQ(arguments.size(), 3u);
  EXPECT_EQ(arguments[0]->name, "a");
  EXPECT_EQ(arguments[1]->name, "b");
  EXPECT_EQ(arguments[2]->name, "d");
  ASSERT_EQ(types[0].clarifiers.size(), 2u);
  // A clarifier keeps its text without the quotes, so the kind is what separates the number 1 from
  // the text "1".
  EXPECT_EQ(types[0].clarifiers[0].kind, QualifierArgument::Kind::kNumber);
  EXPECT_EQ(types[0].clarifiers[0].text, "1");
  EXPECT_EQ(types[0].clarifiers[1].kind, QualifierArgument::Kind::kText);
  EXPECT_EQ(types[0].clarifiers[1].text, "x");
  EXPECT_EQ(types[1].name, "list");
  EXPECT_TRUE(types[1].generic_groups.empty());
  EXPECT_TRUE(types[1].clarifiers.empty());
  EXPECT_EQ(types[2].clarifiers[0].text, ".5");
  // Printing has to put back the quotes around x and keep the two groups of map separate; merging
  // them into one list would give a different qualifier.
  EXPECT_EQ(qualifier_text(*a.qualifier), "map<a,b<c>><d>[1,\"x\"]|list|u[.5]");
  // The qualifier also reads directly as the list of its members.
  ASSERT_EQ(a.qualifier->size(), 3u);
  EXPECT_EQ((*a.qualifier)[1].name, "list");
  std::string names;
  for (const QualifierType& type : *a.qualifier) names += type.name;
  EXPECT_EQ(names, "maplistu");
  EXPECT_TRUE(a.exact);
}

// One refusal with everything the caller sees of it. The text fields are views, so strings built
// at run time must outlive the call that reads the row.
struct Reject {
  std::string_view text;
  std::string_view code;
  std::string_view message;
  // Zero-based, and the place where the reader stopped, which is not always where the fault
  // starts. "$[07]" reports 2, the start of its digits, but "$:T[01]" reports 6, just past the
  // number, and an empty quoted member reports 5, just past its closing quote.
  std::uint64_t offset;
};

// Takes a span so that whole tables and one-row arrays go through the same checks.
void expect_rejects(std::span<const Reject> cases, const GrammarOptions& options = {}) {
  for (const Reject& c : cases) {
    auto parsed = parse_address_text(c.text, options);
    // Must be fatal, since error() may only be read when there is no value. The first text that
    // parses therefore ends the whole table, and the rows after it go unchecked. The streamed
    // canonical text is evaluated only when the assertion fails, that is, when a value exists.
    ASSERT_FALSE(parsed.has_value()) << c.text << " parsed as " << parsed->canonical;
    EXPECT_EQ(parsed.error().code, c.code) << c.text;
    EXPECT_EQ(parsed.error().message, c.message) << c.text;
    EXPECT_EQ(parsed.error().offset, c.offset) << c.text;
  }
}

// Rejections that read the same under every caller's options.
const Reject kSharedRejects[] = {
    {"", "KIVRO_EMPTY_ADDRESS", "Expected KIVRO address root", 0},
    {" $", "KIVRO_EXPECTED_ROOT", "Expected KIVRO address root '$' or '?'", 0},
    {"a", "KIVRO_EXPECTED_ROOT", "Expected KIVRO address root '$' or '?'", 0},
    {"$ .a", "KIVRO_UNEXPECTED_WHITESPACE", "Whitespace is not allowed inside a KIVRO address", 1},
    {"$.a ", "KIVRO_UNEXPECTED_WHITESPACE", "Whitespace is not allowed inside a KIVRO address", 3},
    {"$\t", "KIVRO_UNEXPECTED_WHITESPACE", "Whitespace is not allowed inside a KIVRO address", 1},
    {"$\n", "KIVRO_UNEXPECTED_WHITESPACE", "Whitespace is not allowed inside a KIVRO address", 1},
    {"$.a\r", "KIVRO_UNEXPECTED_WHITESPACE", "Whitespace is not allowed inside a KIVRO address", 3},
    {"$\f", "KIVRO_UNEXPECTED_CHARACTER", "Unexpected character '\f'", 1},
    {"$\xC2\xA0", "KIVRO_UNEXPECTED_CHARACTER", "Unexpected character '\xC2\xA0'", 1},
    {"$x", "KIVRO_UNEXPECTED_CHARACTER", "Unexpected character 'x'", 1},
    {"$]", "KIVRO_UNEXPECTED_CHARACTER", "Unexpected character ']'", 1},
    {"$\xFF", "KIVRO_UNEXPECTED_CHARACTER", "Unexpected character '\xEF\xBF\xBD'", 1},
    {"$.***", "KIVRO_UNEXPECTED_CHARACTER", "Unexpected character '*'", 4},
    {"$.", "KIVRO_EXPECTED_IDENTIFIER", "Expected member selector", 2},
    {"$. a", "KIVRO_EXPECTED_IDENTIFIER", "Expected member selector", 2},
    {"$.1a", "KIVRO_EXPECTED_IDENTIFIER", "Expected member selector", 2},
    {"$.-x", "KIVRO_EXPECTED_IDENTIFIER", "Expected member selector", 2},
    {"$.\xC3\xA9", "KIVRO_EXPECTED_IDENTIFIER", "Expected member selector", 2},
    {"$#", "KIVRO_EXPECTED_IDENTIFIER", "Expected semantic type filter", 2},
    {"$%1", "KIVRO_EXPECTED_IDENTIFIER", "Expected representation kind filter", 2},
    {"$.[\"\"]", "KIVRO_EMPTY_MEMBER_NAME", "Quoted member names must not be empty", 5},
    {"$.<\"\">", "KIVRO_EMPTY_LOCAL_SPACE_NAME", "Local address-space names must not be empty", 5},
    {"$.[a]", "KIVRO_EXPECTED_TOKEN", "Expected '\"'", 3},
    {"$.[\"a\"", "KIVRO_EXPECTED_TOKEN", "Expected ']'", 6},
    {"$.<\"a\"]", "KIVRO_EXPECTED_TOKEN", "Expected '>'", 6},
    {"$.(\"a\"", "KIVRO_EXPECTED_TOKEN", "Expected ')'", 6},
    {"$[", "KIVRO_EXPECTED_INDEX", "Expected positional index", 2},
    {"$[]", "KIVRO_EXPECTED_INDEX", "Expected positional index", 2},
    {"$[a]", "KIVRO_EXPECTED_INDEX", "Expected positional index", 2},
    {"$[ 1]", "KIVRO_EXPECTED_INDEX", "Expected positional index", 2},
    {"$[.5]", "KIVRO_EXPECTED_INDEX", "Expected positional index", 2},
    {"$[1 ]", "KIVRO_EXPECTED_TOKEN", "Expected ']'", 3},
    {"$[1", "KIVRO_EXPECTED_TOKEN", "Expected ']'", 3},
    {"$[1..2", "KIVRO_EXPECTED_TOKEN", "Expected ']'", 6},
    {"$[..]", "KIVRO_EMPTY_POSITION_RANGE", "Position ranges must include a start or end index", 2},
    {"$[00]", "KIVRO_LEADING_ZERO_INDEX", "Positional indexes must not contain leading zeroes", 2},
    {"$[07]", "KIVRO_LEADING_ZERO_INDEX", "Positional indexes must not contain leading zeroes", 2},
    {"$[1..01]", "KIVRO_LEADING_ZERO_INDEX", "Positional indexes must not contain leading zeroes",
     5},
    {"$:", "KIVRO_EXPECTED_QUALIFIER", "Expected qualifier expression", 2},
    {"$.a:", "KIVRO_EXPECTED_QUALIFIER", "Expected qualifier expression", 4},
    {"$: T", "KIVRO_EXPECTED_IDENTIFIER", "Expected qualifier type name", 2},
    {"$:1", "KIVRO_EXPECTED_IDENTIFIER", "Expected qualifier type name", 2},
    {"$:a|", "KIVRO_EXPECTED_IDENTIFIER", "Expected qualifier type name", 4},
    {"$:list<>", "KIVRO_EXPECTED_IDENTIFIER", "Expected qualifier type name", 7},
    {"$:a,b", "KIVRO_TRAILING_INPUT", "Unexpected trailing character ','", 3},
    {"$.a:T,U", "KIVRO_TRAILING_INPUT", "Unexpected trailing character ','", 5},
    {"$:a>", "KIVRO_TRAILING_INPUT", "Unexpected trailing character '>'", 3},
    {"$:list<a|b>", "KIVRO_INVALID_QUALIFIER", "Nested qualifier unions are not supported", 8},
    {"$:m<a,b|c>", "KIVRO_INVALID_QUALIFIER", "Nested qualifier unions are not supported", 7},
    {"$:T[1][2]", "KIVRO_INVALID_QUALIFIER",
     "Qualifier clarifiers must use a single bracketed list", 6},
    {"$:list<a", "KIVRO_EXPECTED_TOKEN", "Expected '>'", 8},
    {"$:T[1", "KIVRO_EXPECTED_TOKEN", "Expected ']'", 5},
    {"$:T[\"a\"x]", "KIVRO_EXPECTED_TOKEN", "Expected ']'", 7},
    {"$:T[]", "KIVRO_EXPECTED_QUALIFIER_ARGUMENT", "Expected qualifier argument", 4},
    {"$:T[1,]", "KIVRO_EXPECTED_QUALIFIER_ARGUMENT", "Expected qualifier argument", 6},
    {"$:T[,1]", "KIVRO_EXPECTED_QUALIFIER_ARGUMENT", "Expected qualifier argument", 4},
    {"$:T[1.]", "KIVRO_INVALID_QUALIFIER_ARGUMENT", "Invalid qualifier argument", 6},
    {"$:T[00]", "KIVRO_INVALID_QUALIFIER_ARGUMENT", "Invalid qualifier argument", 6},
    {"$:T[01]", "KIVRO_INVALID_QUALIFIER_ARGUMENT", "Invalid qualifier argument", 6},
    {"$:T[.]", "KIVRO_INVALID_QUALIFIER_ARGUMENT", "Invalid qualifier argument", 5},
    {"$:T[-]", "KIVRO_INVALID_QUALIFIER_ARGUMENT", "Invalid qualifier argument", 5},
    {"$:T[+-1]", "KIVRO_INVALID_QUALIFIER_ARGUMENT", "Invalid qualifier argument", 7},
    {"$:T[1.2.3]", "KIVRO_INVALID_QUALIFIER_ARGUMENT", "Invalid qualifier argument", 9},
    {"$:T[1e3]", "KIVRO_INVALID_QUALIFIER_ARGUMENT", "Invalid qualifier argument", 7},
    {"$:T[0x1F]", "KIVRO_INVALID_QUALIFIER_ARGUMENT", "Invalid qualifier argument", 8},
    {"$:T[1 ]", "KIVRO_INVALID_QUALIFIER_ARGUMENT", "Invalid qualifier argument", 6},
    {"$:T[1_0]", "KIVRO_INVALID_QUALIFIER_ARGUMENT", "Invalid qualifier argument", 7},
    {"$:T[1|2>]", "KIVRO_INVALID_QUALIFIER_ARGUMENT", "Invalid qualifier argument", 8},
    {"$:T[1x", "KIVRO_INVALID_QUALIFIER_ARGUMENT", "Invalid qualifier argument", 6},
    {"$:T[12", "KIVRO_EXPECTED_TOKEN", "Expected ']'", 6},
    {"$:T[\"a\nb\"]", "KIVRO_RAW_NEWLINE_IN_QUOTED_PAYLOAD",
     "Quoted payloads must not contain raw newlines", 6},
    {"$.[\"a", "KIVRO_UNTERMINATED_QUOTED_PAYLOAD", "Unterminated quoted payload", 5},
    {"$.[\"a\\\"]", "KIVRO_UNTERMINATED_QUOTED_PAYLOAD", "Unterminated quoted payload", 8},
    {"$.[\"a\r\"]", "KIVRO_RAW_NEWLINE_IN_QUOTED_PAYLOAD",
     "Quoted payloads must not contain raw newlines", 5},
    {"$.[\"a\n\"]", "KIVRO_RAW_NEWLINE_IN_QUOTED_PAYLOAD",
     "Quoted payloads must not contain raw newlines", 5},
    {"$.[\"a\\", "KIVRO_UNTERMINATED_ESCAPE", "Unterminated escape sequence", 6},
    {"$.[\"a\\qb\"]", "KIVRO_INVALID_ESCAPE", "Invalid escape sequence \\q", 5},
    {"$.[\"\\\xC3\xA9\"]", "KIVRO_INVALID_ESCAPE", "Invalid escape sequence \\\xC3\xA9", 4},
    {"$.[\"\\uD800\"]", "KIVRO_INVALID_UNICODE_SCALAR",
     "Unicode escape must decode to a scalar value", 5},
    {"$.[\"\\uDFFF\"]", "KIVRO_INVALID_UNICODE_SCALAR",
     "Unicode escape must decode to a scalar value", 5},
    {"$.[\"\\u{D800}\"]", "KIVRO_INVALID_UNICODE_SCALAR",
     "Unicode escape must decode to a scalar value", 7},
    {"$.[\"\\u{110000}\"]", "KIVRO_INVALID_UNICODE_SCALAR",
     "Unicode escape must decode to a scalar value", 7},
    {"$.[\"\\u{}\"]", "KIVRO_INVALID_UNICODE_ESCAPE", "Invalid Unicode escape", 7},
    {"$.[\"\\u{1234567}\"]", "KIVRO_INVALID_UNICODE_ESCAPE", "Invalid Unicode escape", 7},
    {"$.[\"\\u{12G}\"]", "KIVRO_INVALID_UNICODE_ESCAPE", "Invalid Unicode escape", 7},
    {"$.[\"\\u{\"]}", "KIVRO_INVALID_UNICODE_ESCAPE", "Invalid Unicode escape", 7},
    {"$.[\"\\u{12", "KIVRO_UNTERMINATED_UNICODE_ESCAPE", "Unterminated Unicode escape", 9},
    {"$.[\"\\u{", "KIVRO_UNTERMINATED_UNICODE_ESCAPE", "Unterminated Unicode escape", 7},
    {"$.[\"\\u12\"]", "KIVRO_INVALID_UNICODE_ESCAPE", "Invalid Unicode escape", 6},
    {"$.[\"\\u12", "KIVRO_INVALID_UNICODE_ESCAPE", "Invalid Unicode escape", 6},
    {"$.[\"\\u\xC3\xA9\xC3\xA9\"]", "KIVRO_INVALID_UNICODE_ESCAPE", "Invalid Unicode escape", 6},
};

// Runs the shared table under two sets of options to show that neither changed option leaks into
// other errors. A row belongs in that table only if it neither exceeds an index limit nor meets an
// unexpected character inside a qualifier, as those messages depend on the options.
TEST(AddressGrammar, RejectedTextsReportCodeMessageAndOffset) {
  expect_rejects(kSharedRejects);
  GrammarOptions runtime;
  runtime.name_unexpected_qualifier_character = false;
  runtime.max_position_index = 5000000;
  expect_rejects(kSharedRejects, runtime);
}

// Covers characters that cannot continue a qualifier. A space here gives the qualifier code, not
// the whitespace code that "$ .a" gets, and a stray "," or ">" at the top level is trailing input
// instead. A multi-byte character is named whole, as the row with two bytes after T shows.
TEST(AddressGrammar, UnexpectedQualifierCharacterWording) {
  const Reject named[] = {
      {"$.a:T.b", "KIVRO_INVALID_QUALIFIER", "Unexpected character '.' in qualifier expression", 5},
      {"$:T U", "KIVRO_INVALID_QUALIFIER", "Unexpected character ' ' in qualifier expression", 3},
      {"$:T[1]<a>", "KIVRO_INVALID_QUALIFIER", "Unexpected character '<' in qualifier expression",
       6},
      {"$:T]", "KIVRO_INVALID_QUALIFIER", "Unexpected character ']' in qualifier expression", 3},
      {"$:T\xC3\xA9", "KIVRO_INVALID_QUALIFIER",
       "Unexpected character '\xC3\xA9' in qualifier expression", 3},
      {"$:a<b c>", "KIVRO_INVALID_QUALIFIER", "Unexpected character ' ' in qualifier expression",
       5},
  };
  expect_rejects(named);
  // The option changes the message alone: the same texts keep the same code and offset as in the
  // table above.
  const Reject bare[] = {
      {"$.a:T.b", "KIVRO_INVALID_QUALIFIER", "Unexpected character in qualifier expression", 5},
      {"$:T[1]<a>", "KIVRO_INVALID_QUALIFIER", "Unexpected character in qualifier expression", 6},
  };
  GrammarOptions runtime;
  runtime.name_unexpected_qualifier_character = false;
  expect_rejects(bare, runtime);
}

// An index must be compared with the maximum without first being forced into a 64-bit number,
// because a long enough run of digits would wrap round and could land below the limit.
TEST(AddressGrammar, PositionIndexLimitIsTestedOnTheDigits) {
  const std::string forty(40, '9');
  // Held in a named string because the rows below only view it.
  const std::string limit_message = "Position indexes must be less than or equal to 999999";
  // The offset points at the index that is too large, not at the bracket: in "$[1..1000000]" the
  // end index starts at 5.
  const Reject cases[] = {
      {"$[1000000]", "KIVRO_POSITION_INDEX_LIMIT_EXCEEDED", limit_message, 2},
      {"$[9999990]", "KIVRO_POSITION_INDEX_LIMIT_EXCEEDED", limit_message, 2},
      {"$[1..1000000]", "KIVRO_POSITION_INDEX_LIMIT_EXCEEDED", limit_message, 5},
  };
  expect_rejects(cases);
  // Forty nines are far more than 64 bits can hold, yet the refusal must be the ordinary limit
  // error at the first digit.
  const std::string long_run = "$[" + forty + "]";
  expect_rejects(
      std::array{Reject{long_run, "KIVRO_POSITION_INDEX_LIMIT_EXCEEDED", limit_message, 2}});
  // The limit is inclusive, for a single position and for the end of a range alike.
  EXPECT_EQ(parse_ok("$[999999]").segments[0].index, 999999u);
  EXPECT_EQ(parse_ok("$[999999..999999]").segments[0].end, 999999u);

  // A wider maximum keeps larger indexes and warns about each one past the portable limit.
  GrammarOptions wide;
  wide.max_position_index = 2000000;
  // The three indexes are chosen around both limits: 1000000 is past the portable one, 999999 sits
  // exactly on it and stays silent, and 2000000 is past it but equal to the configured maximum, so
  // it is accepted. That makes two warnings.
  const ParsedAddress a = parse_ok("$[1000000].a[999999..2000000]", wide);
  EXPECT_EQ(a.segments[0].index, 1000000u);
  EXPECT_EQ(a.canonical, "$[1000000].a[999999..2000000]");
  ASSERT_EQ(a.warnings.size(), 2u);
  EXPECT_EQ(a.warnings[0], (AddressWarning{"KIVRO_NON_PORTABLE_POSITION_INDEX",
                                           "Position index 1000000 exceeds the portable limit "
                                           "999999",
                                           2}));
  EXPECT_EQ(a.warnings[1].message, "Position index 2000000 exceeds the portable limit 999999");
  // A warning's index is an offset into the text, not the position value: "$[1000000].a[999999.."
  // takes up 0 to 20, so the second large number starts at 21.
  EXPECT_EQ(a.warnings[1].index, 21u);
  // Needs the wide options again, since the default maximum would refuse both large indexes on the
  // second parse.
  expect_round_trip(a, wide);
  // The message quotes the configured maximum, not the portable limit.
  expect_rejects(std::array{Reject{"$[2000001]", "KIVRO_POSITION_INDEX_LIMIT_EXCEEDED",
                                   "Position indexes must be less than or equal to 2000000", 2}},
                 wide);

  // The whole unsigned range is usable without overflow.
  GrammarOptions widest;
  widest.max_position_index = UINT64_MAX;
  // 18446744073709551615 is the largest 64-bit value and must be kept exactly. One more, in the
  // refusal below, would wrap to 0 in plain unsigned arithmetic and pass as a valid position.
  EXPECT_EQ(parse_ok("$[18446744073709551615]", widest).segments[0].index, UINT64_MAX);
  expect_rejects(std::array{Reject{"$[18446744073709551616]", "KIVRO_POSITION_INDEX_LIMIT_EXCEEDED",
                                   "Position indexes must be less than or equal to "
                                   "18446744073709551615",
                                   2}},
                 widest);
}

// Nesting is counted as groups are opened and refused past a limit, so the depth of the input
// cannot set the depth of the parser's work.
TEST(AddressGrammar, DeepQualifierNestingIsRefusedNotRecursed) {
  // Builds a qualifier with the given number of nested groups: nested(2) is "$:a<a<b>>".
  auto nested = [](std::size_t depth) {
    std::string text = "$:";
    for (std::size_t i = 0; i < depth; ++i) text += "a<";
    text += "b";
    text.append(depth, '>');
    return text;
  };
  // A depth equal to the limit is still accepted and prints back unchanged.
  EXPECT_EQ(parse_ok(nested(128)).canonical, nested(128));
  // The expected offset follows from the text: "$:" takes 2 characters and the 128 permitted "a<"
  // pairs take 256, so the 129th pair starts at 258 and its "<" is at 259.
  const std::string too_deep = nested(129);
  // The group that goes one too deep is reported at its "<".
  expect_rejects(std::array{Reject{too_deep, "KIVRO_QUERY_PARSE_LIMIT_EXCEEDED",
                                   "KIVRO Query nesting depth exceed the configured limit of 128",
                                   2 + 128 * 2 + 1}});
  // A text of some three million characters, which must come back as an ordinary error. Recursing
  // once per level could exhaust the stack before reaching the innermost type.
  auto million = parse_address_text(nested(1000000));
  ASSERT_FALSE(million.has_value());
  EXPECT_EQ(million.error().code, "KIVRO_QUERY_PARSE_LIMIT_EXCEEDED");
  GrammarOptions shallow;
  shallow.max_qualifier_nesting = 1;
  // The limit is on depth, not on the number of groups: the two groups here lie side by side, each
  // one deep, while the next text puts one inside the other and goes two deep.
  EXPECT_TRUE(parse_address_text("$:a<b,c>|d<e>", shallow).has_value());
  EXPECT_FALSE(parse_address_text("$:a<b<c>>", shallow).has_value());
}

// The backslash, the double quote, newline, carriage return, tab, backspace and form feed are
// escaped; other characters pass through as they are, including the control byte 0x01, 0x7F and
// the line separator U+2028.
TEST(AddressGrammar, PrinterQuotesOnlySevenCharacters) {
  EXPECT_EQ(quote_address_text(""), "\"\"");
  EXPECT_EQ(quote_address_text("\\\"\n\r\t\b\f"), "\"\\\\\\\"\\n\\r\\t\\b\\f\"");
  EXPECT_EQ(quote_address_text("'`\x01\x7F\xE2\x80\xA8"), "\"'`\x01\x7F\xE2\x80\xA8\"");
  // Hand-built parts print without validation, an empty member name in the quoted form.
  const AddressSegment segments[] = {AddressSegment::member(""), AddressSegment::member("a-b"),
                                     AddressSegment::range(4, 3)};
  // False gives the "$" root and the null pointer means no qualifier. The member a-b gets quotes
  // although it was built without the quoted flag, as it is not an identifier. The printed text
  // need not parse: an empty member name is refused by the parser.
  EXPECT_EQ(format_address_parts(false, segments, nullptr), "$.[\"\"].[\"a-b\"][4..3]");
  EXPECT_TRUE(is_address_identifier("_a1"));
  EXPECT_FALSE(is_address_identifier(""));
  EXPECT_FALSE(is_address_identifier("1a"));
  // Identifiers are limited to ASCII, so a name starting with an accented letter has to be written
  // and printed in quotes.
  EXPECT_FALSE(is_address_identifier("\xC3\xA9"));
}

// The readers start at the cursor's position inside a larger text and leave it just past what they
// consumed, so a caller can go on from there.
TEST(AddressGrammar, CursorReadersAdvancePastWhatTheyRead) {
  AddressCursor cursor{"x\"a\\tb\"]", 1};
  auto text = read_quoted_payload(cursor);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "a\tb");
  // The payload opens with the quote at 1 and closes with the one at 6, so the cursor stops at 7,
  // on the bracket. The distance covers the escaped source, not the shorter decoded text.
  EXPECT_EQ(cursor.pos, 7u);

  AddressCursor digits{"[42]", 1};
  auto index = read_position_index(digits);
  ASSERT_TRUE(index.has_value());
  // The result has two layers: the outer one says whether reading failed, the inner one whether
  // there was an index at all.
  EXPECT_EQ(*index, 42u);
  EXPECT_EQ(digits.pos, 3u);
  AddressCursor none{"[]", 1};
  auto absent = read_position_index(none);
  ASSERT_TRUE(absent.has_value());
  // Having no digits is not an error at this level and leaves the cursor where it was. The caller
  // has to decide, since "$[..3]" may lack its start index while "$[]" is refused.
  EXPECT_FALSE(absent->has_value());
  EXPECT_EQ(none.pos, 1u);
}

}  // namespace
}  // namespace ovra::address
