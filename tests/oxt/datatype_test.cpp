// Datatype text: parse, render and validate, with the exact offsets of parser messages.
#include "oxt/datatype.h"

#include <gtest/gtest.h>

#include <string>

namespace ovra::oxt {
namespace {

// Parses datatype text such as a<b, 1>[2] into a tree, then compares its canonical rendering, the
// tree itself or the exact error text. The validator tests feed it trees built by hand or by the
// parser, and its errors carry a code and a message but no offset. Limits start from
// default_oxt_limits() and are changed per test, so a new default can move these expectations.
OxtDatatype named(std::string name) { return OxtDatatype{std::move(name), {}, {}}; }

TEST(DatatypeTest, ParsesAndRendersCanonically) {
  const std::pair<std::string, std::string> cases[] = {
      {"int", "int"},
      {"list<int>", "list<int>"},
      {" list < int > ", "list<int>"},
      {"\tlist\n<\fint\r>", "list<int>"},
      {"a<1,2>", "a<1, 2>"},
      {"a<b<c>>", "a<b<c>>"},
      {"dec<+1.50e3, .5>[-0]", "dec<+1.50e3, .5>[-0]"},
      {"s[\"q\\\"\"]", "s[\"q\\\"\"]"},
      {"s[\"a\\/b\"]", "s[\"a/b\"]"},
      {"s[\"\\u0041\"]", "s[\"A\"]"},
      {"_x[ 1 ]", "_x[1]"},
  };
  for (const auto& [text, rendered] : cases) {
    auto dt = parse_oxt_datatype_text(text, default_oxt_limits());
    ASSERT_TRUE(dt.has_value()) << text << ": " << dt.error();
    EXPECT_EQ(render_oxt_datatype(*dt), rendered) << text;
  }
}

TEST(DatatypeTest, ParsedStructure) {
  auto dt = parse_oxt_datatype_text("map<str, list<7>>[\"x\"]", default_oxt_limits());
  ASSERT_TRUE(dt.has_value());
  OxtDatatype inner = named("list");
  inner.generics.push_back({std::string("7")});
  OxtDatatype expected = named("map");
  expected.generics.push_back({named("str")});
  expected.generics.push_back({inner});
  // The flag says whether the clarifier is numeric; a quoted one holds false and its text without
  // the quotes.
  expected.clarifiers.push_back({"x", false});
  EXPECT_EQ(*dt, expected);
}

struct Failure {
  std::string text;
  std::string message;
};

// Builds the sentence that parser and validator share for a broken limit; parser cases append the
// offset to it, validator cases compare it as it stands.
std::string limit(std::string_view name, int observed, int max) {
  return std::string(name) + " observed value " + std::to_string(observed) +
         " exceeds configured limit " + std::to_string(max);
}

// Offsets count from 0 and equal the text length when input ends early: a<1 fails at 3. A bad
// number is reported after the whole token, so a<1_000> gives 7, while a broken string is reported
// at its opening quote, 2. In a<b<c<d>>> the third opening bracket, at 5, is the one that goes too
// deep.
TEST(DatatypeTest, ParserMessagesAndOffsets) {
  const Failure cases[] = {
      {"a<>", "Generic argument list must not be empty at datatype offset 2"},
      {"a[]", "Clarifier list must not be empty at datatype offset 2"},
      {"a< >", "Generic argument list must not be empty at datatype offset 3"},
      {"a<1,>", "Expected numeric datatype argument at datatype offset 4"},
      {"a<1", "Expected ',' at datatype offset 3"},
      {"a<1 2>", "Expected ',' at datatype offset 4"},
      {"a<b", "Expected ',' at datatype offset 3"},
      {"a[1", "Expected ',' at datatype offset 3"},
      {"1a", "Expected datatype name at datatype offset 0"},
      {"", "Expected datatype name at datatype offset 0"},
      {"   ", "Expected datatype name at datatype offset 3"},
      {"a b", "Unexpected trailing datatype syntax at datatype offset 2"},
      {"a<b>>", "Unexpected trailing datatype syntax at datatype offset 4"},
      {"a[x]", "Expected numeric datatype argument at datatype offset 3"},
      {"a<1_000>", "Expected numeric datatype argument at datatype offset 7"},
      {"a[\"\\q\"]", "Invalid string clarifier at datatype offset 2"},
      {"a[\"open", "Invalid string clarifier at datatype offset 2"},
      {"a<b<c<d>>>", limit("max_generic_depth", 2, 1) + " at datatype offset 5"},
      {"a[1,2]", limit("max_clarifier_values", 2, 1) + " at datatype offset 5"},
  };
  for (const Failure& c : cases) {
    auto dt = parse_oxt_datatype_text(c.text, default_oxt_limits());
    ASSERT_FALSE(dt.has_value()) << c.text;
    EXPECT_EQ(dt.error(), c.message) << c.text;
  }
}

// Each datatype limit passes at N and fails at N + 1.
TEST(DatatypeTest, LimitsAtBoundary) {
  // Four components leave room for the name and three values, so the first two rejections come
  // from the argument and clarifier limits, not the total. Both are noticed after the surplus
  // value: in a<1, 2, 3> the 3 sits at 8 and the error says 9.
  OxtLimits limits = default_oxt_limits();
  limits.max_generic_arguments = 2;
  limits.max_clarifier_values = 2;
  limits.max_datatype_components = 4;
  EXPECT_TRUE(parse_oxt_datatype_text("a<1, 2>[3]", limits));
  EXPECT_EQ(parse_oxt_datatype_text("a<1, 2, 3>", limits).error(),
            limit("max_generic_arguments", 3, 2) + " at datatype offset 9");
  EXPECT_TRUE(parse_oxt_datatype_text("a[1, 2]", limits));
  EXPECT_EQ(parse_oxt_datatype_text("a[1, 2, 3]", limits).error(),
            limit("max_clarifier_values", 3, 2) + " at datatype offset 9");
  // Names, generic arguments and clarifiers share one total: a, b, 1 and 2 make four. This error
  // points at the start of the surplus clarifier, 8, not behind it.
  limits.max_datatype_components = 3;
  EXPECT_TRUE(parse_oxt_datatype_text("a<b, 1>", limits));
  EXPECT_EQ(parse_oxt_datatype_text("a<b, 1>[2]", limits).error(),
            limit("max_datatype_components", 4, 3) + " at datatype offset 8");
  // A nested datatype's count is reported where its own parse begins (the list skipped blanks).
  EXPECT_EQ(parse_oxt_datatype_text("a<1, 2, b>", limits).error(),
            limit("max_datatype_components", 4, 3) + " at datatype offset 8");
  limits = default_oxt_limits();
  // Depth is 0 at the outermost list, so a limit of 0 still allows a<b> and rejects the second
  // opening bracket.
  limits.max_generic_depth = 0;
  EXPECT_TRUE(parse_oxt_datatype_text("a<b>", limits));
  EXPECT_EQ(parse_oxt_datatype_text("a<b<c>>", limits).error(),
            limit("max_generic_depth", 1, 0) + " at datatype offset 3");
}

TEST(DatatypeTest, DeepNestingStopsAtTheCeilingWhateverTheLimits) {
  OxtLimits limits = default_oxt_limits();
  limits.max_generic_depth = UINT64_MAX;
  // Raised as well, since the default of 64 components would end the parse before depth 257 is
  // reached.
  limits.max_datatype_components = UINT64_MAX;
  std::string text;
  // Closing brackets are not needed: the parse fails at the 258th opening one, the first at depth
  // 257.
  for (int i = 0; i < 1000000; ++i) text.append("a<");
  auto dt = parse_oxt_datatype_text(text, limits);
  ASSERT_FALSE(dt.has_value());
  EXPECT_NE(dt.error().find("max_generic_depth observed value 257 exceeds configured limit 256"),
            std::string::npos);
}

TEST(DatatypeTest, ValidatorCodesAndMessages) {
  const OxtLimits limits = default_oxt_limits();
  // Each call starts at depth 0 with a fresh counter, so no component count carries over from one
  // check to the next.
  auto check = [&](const OxtDatatype& dt, const OxtLimits& l) {
    std::uint64_t counter = 0;
    return validate_oxt_datatype(dt, 0, counter, l);
  };
  EXPECT_TRUE(check(named("list"), limits));
  EXPECT_EQ(check(named("list<int>"), limits).error(),
            (DatatypeError{"OXT_INVALID_DATATYPE", "Datatype must be an ASCII identifier"}));
  EXPECT_EQ(check(named(""), limits).error().code, "OXT_INVALID_DATATYPE");

  OxtDatatype bad_generic = named("a");
  bad_generic.generics.push_back({std::string("x")});
  EXPECT_EQ(check(bad_generic, limits).error(),
            (DatatypeError{"OXT_INVALID_DATATYPE", "Invalid numeric datatype generic argument"}));
  OxtDatatype bad_clarifier = named("a");
  bad_clarifier.clarifiers.push_back({"x", true});
  EXPECT_EQ(check(bad_clarifier, limits).error(),
            (DatatypeError{"OXT_INVALID_DATATYPE", "Invalid numeric datatype clarifier"}));
  OxtDatatype string_clarifier = named("a");
  string_clarifier.clarifiers.push_back({"x", false});
  EXPECT_TRUE(check(string_clarifier, limits));

  OxtDatatype two_clarifiers = string_clarifier;
  two_clarifiers.clarifiers.push_back({"1", true});
  EXPECT_EQ(check(two_clarifiers, limits).error(),
            (DatatypeError{"OXT_DATATYPE_LIMIT", limit("max_clarifier_values", 2, 1)}));

  // Builds a<b<c<d>>> from the inside out; the list of c sits at depth 2, one past the default
  // limit of 1.
  OxtDatatype deep = named("c");
  deep.generics.push_back({named("d")});
  OxtDatatype mid = named("b");
  mid.generics.push_back({deep});
  OxtDatatype top = named("a");
  top.generics.push_back({mid});
  EXPECT_EQ(check(top, limits).error(),
            (DatatypeError{"OXT_DATATYPE_DEPTH", limit("max_generic_depth", 2, 1)}));

  OxtLimits small = limits;
  small.max_datatype_components = 3;
  auto four = parse_oxt_datatype_text("a<b, 1>[2]", limits);
  ASSERT_TRUE(four.has_value());
  EXPECT_EQ(check(*four, small).error(),
            (DatatypeError{"OXT_DATATYPE_LIMIT", limit("max_datatype_components", 4, 3)}));
  small.max_datatype_components = 4;
  EXPECT_TRUE(check(*four, small));

  OxtLimits args = limits;
  args.max_generic_arguments = 1;
  auto two_args = parse_oxt_datatype_text("a<1, 2>", limits);
  ASSERT_TRUE(two_args.has_value());
  EXPECT_EQ(check(*two_args, args).error(),
            (DatatypeError{"OXT_DATATYPE_LIMIT", limit("max_generic_arguments", 2, 1)}));
}

TEST(DatatypeTest, NumericLiterals) {
  // Digits on one side of the point are enough (1. and .5), leading zeros and one sign are
  // allowed, and an exponent needs digits of its own.
  for (const char* yes : {"1", "-0", "007", "1.", ".5", "1.5E-3", "+2e+10", "0e0"}) {
    EXPECT_TRUE(is_numeric_literal(yes)) << yes;
  }
  for (const char* no :
       {"", "+", ".", "1e", "e5", "1_000", "0x10", " 1", "1 ", "-.", "1e+", "1.2.3", "++1"}) {
    EXPECT_FALSE(is_numeric_literal(no)) << no;
  }
}

}  // namespace
}  // namespace ovra::oxt
