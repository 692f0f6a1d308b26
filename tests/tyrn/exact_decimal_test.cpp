// Exact decimals: the accepted text form, the normalized value, comparisons (huge exponents
// included) and the min/max bound tests.
#include "tyrn/exact_decimal.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <thread>
#include <vector>

namespace ovra::tyrn {
namespace {

// Checks decimals that are held as digit text instead of machine numbers, so that neither
// precision nor exponent size is lost. A text is matched into sign, digit and exponent groups,
// normalized to a sign, a digit string and a power of ten, and then compared in that form. The
// bound tests build on the comparison and treat text that does not parse as no bound. The last
// test holds the hand-written scanner to the RE2 pattern, so the two must be changed together.
TEST(ExactDecimal, AcceptedForms) {
  for (const char* text : {"0", "+7", "-0", "0.5", ".5", "0.05", "1e007", "1E-3", "-.0e+0"}) {
    EXPECT_TRUE(parse_exact_decimal(text)) << text;
  }
  // A point needs a digit after it, though not before it. Extra leading zeros are refused in the
  // integer part but allowed in the exponent, as "1e007" above shows. Underscores must be removed
  // by the caller, and digits other than ASCII ones do not count.
  for (const char* text : {"5.", "1e", "01", "00.5", "00", "Infinity", "NaN", " 1", "1 ", "0x10",
                           "1_000", "", "+", "-.", "1e+", "1.5.2", "١"}) {
    EXPECT_FALSE(parse_exact_decimal(text)) << text;
  }
  // The length limit is 65536 characters: exactly that many still parse and one more is refused.
  std::string long_text(65536, '1');
  EXPECT_TRUE(parse_exact_decimal(long_text));
  long_text.push_back('1');
  EXPECT_FALSE(parse_exact_decimal(long_text));
}

TEST(ExactDecimal, NormalizedValue) {
  struct Case {
    const char* text;
    DecimalSign sign;
    const char* digits;
    const char* exponent;
    bool exponent_negative;
  };
  // The value is 0.DIGITS times ten to the exponent. "1.50" is 0.150 times 10^1 and "0.05" is 0.5
  // times 10^-1. Leading zeros go and trailing ones stay, so equal numbers can have different
  // digits and must be compared with compare_decimal_text. Zero has one form, whatever sign or
  // exponent was written. In the last row the exponent grows by one as text, past the 64-bit
  // range.
  const std::vector<Case> cases = {
      {"1.50", DecimalSign::kPositive, "150", "1", false},
      {"0.05", DecimalSign::kPositive, "5", "1", true},
      {"-1200", DecimalSign::kNegative, "1200", "4", false},
      {"15e-1", DecimalSign::kPositive, "15", "1", false},
      {"1e-2", DecimalSign::kPositive, "1", "1", true},
      {"0.001e3", DecimalSign::kPositive, "1", "1", false},
      {"0.1e1", DecimalSign::kPositive, "1", "1", false},   // no shift: the written exponent
      {"12e-2", DecimalSign::kPositive, "12", "0", false},  // opposite signs cancel to "0"
      {"-0.000", DecimalSign::kZero, "0", "0", false},
      {"0e-99", DecimalSign::kZero, "0", "0", false},
      {"9e999999999999999999999", DecimalSign::kPositive, "9", "1000000000000000000000", false},
  };
  for (const Case& c : cases) {
    auto value = parse_exact_decimal(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(value->sign, c.sign) << c.text;
    EXPECT_EQ(value->digits, c.digits) << c.text;
    EXPECT_EQ(value->exponent_magnitude, c.exponent) << c.text;
    EXPECT_EQ(value->exponent_negative, c.exponent_negative) << c.text;
  }
}

TEST(ExactDecimal, Comparisons) {
  using O = DecimalOrder;
  struct Case {
    const char* left;
    const char* right;
    O order;
  };
  // The exponent decides before the digits: 99 is 0.99 times 10^2 and 100 is 0.100 times 10^3, so
  // 99 is less although its digits are larger. For two negative numbers the outcome is reversed.
  // If either side does not parse, the result is kIncomparable, not an order.
  const std::vector<Case> cases = {
      {"1.50", "1.5", O::kEqual},
      {"15e-1", "0.15E1", O::kEqual},
      {"1e3", "1000", O::kEqual},
      {".5", "0.5", O::kEqual},
      {"-0", "+0.000", O::kEqual},
      {"0e99", "0", O::kEqual},
      {"-2", "-1.5", O::kLess},
      {"-1", "0", O::kLess},
      {"1e-5", "1", O::kLess},
      {"0", "-1e-9", O::kGreater},
      {"99", "100", O::kLess},
      {"0.2", "0.19", O::kGreater},
      {"1e-3", "1e-2", O::kLess},
      {"-1e-3", "-1e-2", O::kGreater},
      {"9e999999999999999999999", "1e999999999999999999998", O::kGreater},
      // Huge exponents against small values: decided on the exponent's digits.
      {"1e1000000", "1", O::kGreater},
      {"1e-1000000", "0", O::kGreater},
      {"-1e1000000", "-1e999999", O::kLess},
      {"abc", "1", O::kIncomparable},
      {"1", "1_000", O::kIncomparable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_decimal_text(c.left, c.right), c.order) << c.left << " vs " << c.right;
  }
  // An exponent of a million digits is still only compared digit by digit.
  const std::string huge = "1e" + std::string(60000, '9');
  // Both texts stay below the length limit of the parser; beyond it they would be refused and no
  // order could be tested.
  EXPECT_EQ(compare_decimal_text(huge, "1e" + std::string(59999, '9')), O::kGreater);
}

TEST(ExactDecimal, Bounds) {
  EXPECT_TRUE(is_above_max_value("1000", "999"));  // a value "1_000" after its "_" are removed
  EXPECT_FALSE(is_above_max_value("5", "1_000"));  // a bound that does not parse bounds nothing
  EXPECT_FALSE(is_below_min_value("5", "1_000"));
  EXPECT_TRUE(is_below_min_value("-0.5", "0"));
  // Both tests are strict, so a value equal to its bound passes: 0 equals "-0" here, and 10 equals
  // "1e1" in the next line.
  EXPECT_FALSE(is_below_min_value("0", "-0"));
  EXPECT_FALSE(is_above_max_value("10", "1e1"));
}

TEST(ExactDecimal, PatternIsSharedAcrossThreads) {
  // The vector has its full size before the threads start, and each thread writes just its own
  // slot, so no lock is needed.
  std::vector<const re2::RE2*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      seen[i] = &exact_decimal_regex();
      EXPECT_EQ(compare_decimal_text("1.0", "1"), DecimalOrder::kEqual);
    });
  }
  // The joins must come before the loop below, which reads what the threads wrote.
  for (std::thread& t : threads) t.join();
  for (const re2::RE2* regex : seen) EXPECT_EQ(regex, seen[0]);
}

// The scanner reads what the pattern matches, group by group.
TEST(ExactDecimal, ScannerAgreesWithPattern) {
  const std::vector<std::string> texts = {
      "0",     "7",
      "-0",    "+12",
      "007",   "1.5",
      "-1.50", ".5",
      "+.5",   "1.",
      ".",     "",
      "+",     "-",
      "1e5",   "1E+5",
      "1e-05", ".5e3",
      "1e",    "1e+",
      "e5",    "1.5.2",
      "1..5",  "--1",
      "1 ",    " 1",
      "1_000", "0x10",
      "١٢",    "12a",
      "1.e5",  "1e5.5",
      "9.99e", "123456789012345678901234567890.000001e-99999999999999"};
  for (const std::string& text : texts) {
    re2::StringPiece groups[5];
    const bool matched =
        re2::RE2::FullMatch(re2::StringPiece(text.data(), text.size()), exact_decimal_regex(),
                            &groups[0], &groups[1], &groups[2], &groups[3], &groups[4]);
    const std::optional<DecimalGroups> scanned = match_exact_decimal(text);
    // The scanner must also refuse what the pattern refuses. This is fatal because the groups are
    // dereferenced below.
    ASSERT_EQ(scanned.has_value(), matched) << text;
    if (!matched) continue;
    // The order follows the capture groups of the pattern. Views compare by content, so a group
    // that took no part in the match equals an empty one.
    const std::string_view expected[] = {std::string_view(groups[0].data(), groups[0].size()),
                                         std::string_view(groups[1].data(), groups[1].size()),
                                         std::string_view(groups[2].data(), groups[2].size()),
                                         std::string_view(groups[3].data(), groups[3].size()),
                                         std::string_view(groups[4].data(), groups[4].size())};
    EXPECT_EQ(scanned->sign, expected[0]) << text;
    EXPECT_EQ(scanned->integer, expected[1]) << text;
    EXPECT_EQ(scanned->fraction, expected[2]) << text;
    EXPECT_EQ(scanned->lone_fraction, expected[3]) << text;
    EXPECT_EQ(scanned->exponent, expected[4]) << text;
  }
}

}  // namespace
}  // namespace ovra::tyrn
