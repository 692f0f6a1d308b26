// Exact-decimal parsing and comparison on digit texts.
#include "tyrn/exact_decimal.h"

#include <re2/re2.h>

#include <algorithm>

#include "base/internal_fault.h"
#include "base/text.h"

namespace ovra::tyrn {
namespace {

// Empty or all-zero input gives an empty view, which the parser takes as the mark of zero. The
// result points into the input, so the input's storage must outlive it.
std::string_view strip_leading_zeros(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

// Magnitude texts without leading zeros ("0" for zero).
int compare_magnitudes(std::string_view a, std::string_view b) {
  // With no leading zeros the longer text is the larger number: "10" beats "9" although it sorts
  // first as text. Only equal lengths can be compared character by character.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string add_magnitudes(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(std::max(a.size(), b.size()) + 1);
  int carry = 0;
  // Digits are produced lowest first and reversed at the end. A carry left after the longer
  // operand runs the loop once more, so "99" + "1" gives "100".
  for (std::size_t i = 0; i < a.size() || i < b.size() || carry; ++i) {
    int sum = carry;
    if (i < a.size()) sum += a[a.size() - 1 - i] - '0';
    if (i < b.size()) sum += b[b.size() - 1 - i] - '0';
    out.push_back(static_cast<char>('0' + sum % 10));
    carry = sum / 10;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// a - b for a >= b.
std::string subtract_magnitudes(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(a.size());
  int borrow = 0;
  // For "100" - "1" this pushes 9, 9, 0; the zero on top is then dropped, and the reversal gives
  // "99". With a < b a borrow would remain after the last digit and be lost.
  for (std::size_t i = 0; i < a.size(); ++i) {
    int digit = (a[a.size() - 1 - i] - '0') - borrow;
    if (i < b.size()) digit -= b[b.size() - 1 - i] - '0';
    borrow = digit < 0;
    if (borrow) digit += 10;
    out.push_back(static_cast<char>('0' + digit));
  }
  while (out.size() > 1 && out.back() == '0') out.pop_back();
  std::reverse(out.begin(), out.end());
  return out;
}

struct SignedMagnitude {
  std::string magnitude;  // no leading zeros; "0" for zero
  bool negative = false;  // never for zero
};

// Operands with differing signs are subtracted smaller from larger, as subtract_magnitudes
// requires, and the result takes the sign of the larger.
SignedMagnitude add_signed(const SignedMagnitude& a, const SignedMagnitude& b) {
  if (b.magnitude == "0") return a;
  if (a.magnitude == "0") return b;
  if (a.negative == b.negative) return {add_magnitudes(a.magnitude, b.magnitude), a.negative};
  const int order = compare_magnitudes(a.magnitude, b.magnitude);
  // Cancelled operands give a zero without a sign, so equal numbers keep equal fields.
  if (order == 0) return {"0", false};
  if (order > 0) return {subtract_magnitudes(a.magnitude, b.magnitude), a.negative};
  return {subtract_magnitudes(b.magnitude, a.magnitude), b.negative};
}

// Magnitude order of two non-zero values.
int compare_abs(const ExactDecimal& a, const ExactDecimal& b) {
  // Digits begin with a non-zero digit, so the exponent alone decides unless both exponents are
  // equal. A zero exponent counts as not negative and ranks above every negative one.
  if (a.exponent_negative != b.exponent_negative) return a.exponent_negative ? -1 : 1;
  int order = compare_magnitudes(a.exponent_magnitude, b.exponent_magnitude);
  // Among negative exponents the larger magnitude is the smaller number: 10^-3 is below 10^-2.
  if (a.exponent_negative) order = -order;
  if (order != 0) return order;
  const std::size_t n = std::max(a.digits.size(), b.digits.size());
  // The digits stand after the point, so a shorter text is padded with zeros on the right: "15"
  // equals "150", as for 1.5 and 1.50.
  for (std::size_t i = 0; i < n; ++i) {
    const char x = i < a.digits.size() ? a.digits[i] : '0';
    const char y = i < b.digits.size() ? b.digits[i] : '0';
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace

const re2::RE2& exact_decimal_regex() {
  // The pattern is never deleted, so the returned reference stays valid even while static objects
  // are destroyed at exit.
  static const re2::RE2* const regex = [] {
    re2::RE2::Options options;
    options.set_log_errors(false);
    auto* compiled = new re2::RE2(
        R"(^([+-]?)(?:([0-9]+)(?:\.([0-9]+))?|\.([0-9]+))(?:[eE]([+-]?[0-9]+))?$)", options);
    if (!compiled->ok()) base::internal_fault("exact decimal regex must compile");
    return compiled;
  }();
  return *regex;
}

// The groups are views into text and are valid only as long as its storage is.
std::optional<DecimalGroups> match_exact_decimal(std::string_view text) {
  DecimalGroups groups;
  auto digits_end = [text](std::size_t from) {
    while (from < text.size() && base::is_ascii_digit(text[from])) ++from;
    return from;
  };
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) groups.sign = text.substr(i++, 1);
  // A fraction needs its digits: "1." and "." read as nothing.
  auto fraction_at = [&](std::size_t dot) -> std::optional<std::string_view> {
    const std::size_t end = digits_end(dot + 1);
    if (end == dot + 1) return std::nullopt;
    // Moves the scan position of the enclosing function past the fraction, and only when digits
    // were found.
    i = end;
    return text.substr(dot + 1, end - dot - 1);
  };
  if (i < text.size() && base::is_ascii_digit(text[i])) {
    const std::size_t end = digits_end(i);
    groups.integer = text.substr(i, end - i);
    i = end;
    if (i < text.size() && text[i] == '.') {
      const auto fraction = fraction_at(i);
      if (!fraction) return std::nullopt;
      groups.fraction = *fraction;
    }
  } else if (i < text.size() && text[i] == '.') {
    const auto fraction = fraction_at(i);
    if (!fraction) return std::nullopt;
    groups.lone_fraction = *fraction;
  } else {
    return std::nullopt;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    const std::size_t start = i + 1;
    std::size_t digits = start;
    if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) ++digits;
    const std::size_t end = digits_end(digits);
    if (end == digits) return std::nullopt;
    groups.exponent = text.substr(start, end - start);
    i = end;
  }
  // The whole text must be used up: "1.2.3" stops at the second point and is refused.
  if (i != text.size()) return std::nullopt;
  return groups;
}

std::optional<ExactDecimal> parse_exact_decimal(std::string_view text) {
  if (text.size() > kMaxExactDecimalBytes) return std::nullopt;
  const std::optional<DecimalGroups> groups = match_exact_decimal(text);
  if (!groups) return std::nullopt;
  const std::string_view sign = groups->sign;
  const std::string_view integer = groups->integer;
  const std::string_view fraction = groups->fraction;
  const std::string_view lone_fraction = groups->lone_fraction;
  std::string_view exponent = groups->exponent;
  // "0.5" passes, while "00.5" and "01" are refused. Leading zeros in the exponent are accepted
  // and stripped below.
  if (integer.size() > 1 && integer.front() == '0') return std::nullopt;
  const std::string_view fraction_digits = fraction.empty() ? lone_fraction : fraction;
  std::string candidate;
  candidate.reserve(integer.size() + fraction_digits.size());
  candidate.append(integer).append(fraction_digits);
  const std::string_view significant = strip_leading_zeros(candidate);
  // The sign and exponent of a zero are dropped, so "-0" and "0e9" both give the default value.
  if (significant.empty()) return ExactDecimal{};

  ExactDecimal value;
  value.sign = sign == "-" ? DecimalSign::kNegative : DecimalSign::kPositive;
  value.digits = std::string(significant);

  SignedMagnitude written{"0", false};
  if (!exponent.empty()) {
    const bool negative = exponent.front() == '-';
    if (exponent.front() == '-' || exponent.front() == '+') exponent.remove_prefix(1);
    const std::string_view magnitude = strip_leading_zeros(exponent);
    // An exponent such as "-0" strips to nothing and leaves the unsigned zero in place.
    if (!magnitude.empty()) written = {std::string(magnitude), negative};
  }
  // The first significant digit moves to just after the point.
  const auto shift = static_cast<std::int64_t>(significant.size()) -
                     static_cast<std::int64_t>(fraction_digits.size());
  // "12.5e3" has digits "125" and one fraction digit, so the shift is 2 and the exponent 3 + 2 =
  // 5: 0.125 x 10^5. "0.05" has digits "5" and two fraction digits, so the shift is -1.
  SignedMagnitude shifted{"0", false};
  if (shift != 0) {
    const std::uint64_t magnitude =
        shift < 0 ? static_cast<std::uint64_t>(-shift) : static_cast<std::uint64_t>(shift);
    shifted = {base::decimal_text(magnitude), shift < 0};
  }
  // The sum is done on texts because a written exponent may have more digits than an integer type
  // holds.
  SignedMagnitude total = add_signed(written, shifted);
  value.exponent_magnitude = std::move(total.magnitude);
  value.exponent_negative = total.negative;
  return value;
}

DecimalOrder compare_decimal_text(std::string_view left, std::string_view right) {
  const auto a = parse_exact_decimal(left);
  const auto b = parse_exact_decimal(right);
  if (!a || !b) return DecimalOrder::kIncomparable;
  return compare_decimals(*a, *b);
}

DecimalOrder compare_decimals(const ExactDecimal& a, const ExactDecimal& b) {
  // Relies on the enumerator values running from negative through zero to positive.
  if (a.sign != b.sign) return a.sign < b.sign ? DecimalOrder::kLess : DecimalOrder::kGreater;
  if (a.sign == DecimalSign::kZero) return DecimalOrder::kEqual;
  int order = compare_abs(a, b);
  // The larger magnitude is the lesser of two negatives: -2 is below -1.
  if (a.sign == DecimalSign::kNegative) order = -order;
  return order < 0 ? DecimalOrder::kLess
                   : (order > 0 ? DecimalOrder::kGreater : DecimalOrder::kEqual);
}

bool is_below_min_value(std::string_view value, std::string_view min_value) {
  // False also when either text is unreadable, since the order is then kIncomparable. A value
  // equal to the bound is not below it.
  return compare_decimal_text(value, min_value) == DecimalOrder::kLess;
}

bool is_above_max_value(std::string_view value, std::string_view max_value) {
  return compare_decimal_text(value, max_value) == DecimalOrder::kGreater;
}

}  // namespace ovra::tyrn
