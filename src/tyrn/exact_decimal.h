// Exact decimals: decimal texts compared as numbers of unlimited precision and exponent, for the
// min_value and max_value bounds. The exponent stays a digit text, so no exponent overflows and
// no comparison allocates in proportion to an exponent's value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace ovra::tyrn {

enum class DecimalSign : std::int8_t { kNegative = -1, kZero = 0, kPositive = 1 };

// sign x 0.digits x 10^exponent; zero is sign zero, digits "0", exponent "0".
struct ExactDecimal {
  DecimalSign sign = DecimalSign::kZero;
  std::string digits = "0";              // no leading "0"; trailing zeros kept
  std::string exponent_magnitude = "0";  // no leading zeros
  bool exponent_negative = false;        // false for a zero exponent
  friend bool operator==(const ExactDecimal&, const ExactDecimal&) = default;
};

enum class DecimalOrder : std::uint8_t { kLess, kEqual, kGreater, kIncomparable };

// The compiled exact-decimal pattern, compiled by the first call in the process and shared by
// every later one (threads arriving together wait for the one compile).
const re2::RE2& exact_decimal_regex();

inline constexpr std::size_t kMaxExactDecimalBytes = 65536;

// The groups of exact_decimal_regex (empty when they take no part), read by a scanner that
// accepts exactly the texts the pattern matches.
struct DecimalGroups {
  std::string_view sign;
  std::string_view integer;
  std::string_view fraction;
  std::string_view lone_fraction;
  std::string_view exponent;  // with its sign
};
std::optional<DecimalGroups> match_exact_decimal(std::string_view text);

// [+-] then digits with an optional fraction, or "." and digits, then an optional exponent;
// multi-digit integer parts must not begin with "0". Texts over 65536 bytes give none.
std::optional<ExactDecimal> parse_exact_decimal(std::string_view text);

// Incomparable when either text is not an exact decimal.
DecimalOrder compare_decimal_text(std::string_view left, std::string_view right);
// The same for texts read already (never incomparable).
DecimalOrder compare_decimals(const ExactDecimal& left, const ExactDecimal& right);

// The bound tests of min_value and max_value: the value text is given without "_".
bool is_below_min_value(std::string_view value, std::string_view min_value);
bool is_above_max_value(std::string_view value, std::string_view max_value);

}  // namespace ovra::tyrn
