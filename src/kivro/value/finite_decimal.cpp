// Exact finite numbers: the grammar, the normalised reading with an unbounded exponent, and
// numeric order. Comparison reads the texts in place and settles exponents in 64-bit arithmetic
// whenever the written exponents have at most 18 digits; longer exponents take the exact decimal
// path. Either way the cost is linear in the number of digits, never in an exponent's value.
#include <algorithm>
#include <optional>

#include "base/internal_fault.h"
#include "base/text.h"
#include "kivro/value/value.h"

namespace ovra::kivro {
namespace {

using base::is_ascii_digit;

// The pieces of a text the grammar accepted, as views into it.
struct NumberParts {
  // Set for "-0" as well; zero is recognised later by its empty significand, and the sign is then
  // ignored.
  bool negative = false;
  std::string_view integer;   // may be empty before a fraction
  std::string_view fraction;  // without the '.'
  bool exponent_negative = false;
  std::string_view exponent;  // leading zeros dropped; empty for zero or no exponent
};

// Returns the length of the run, not its end. It is 0 when `at` is the end of the text or no digit
// stands there.
std::size_t digit_run(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && is_ascii_digit(text[end])) ++end;
  return end - at;
}

// Splits the text into views, so it must outlive the result. The grammar is an optional sign,
// digits, a fraction and an exponent: ".5", "+1" and "1e05" pass, while "1.", "01" and "1e" fail.
std::optional<NumberParts> scan_finite_number(std::string_view text) {
  // Every byte the grammar admits is ASCII, so a non-ASCII byte fails below like any stray one.
  if (text.empty() || text.size() > kMaxFiniteNumberBytes) return std::nullopt;
  NumberParts parts;
  std::size_t at = 0;
  if (text[at] == '+' || text[at] == '-') parts.negative = text[at++] == '-';
  const std::size_t integer_length = digit_run(text, at);
  parts.integer = text.substr(at, integer_length);
  // A leading zero is allowed only as the whole integer part, so "0.5" passes and "00.5" does not.
  if (integer_length > 1 && parts.integer.front() == '0') return std::nullopt;
  at += integer_length;
  bool dot = false;
  if (at < text.size() && text[at] == '.') {
    dot = true;
    const std::size_t fraction_length = digit_run(text, ++at);
    if (fraction_length == 0) return std::nullopt;
    parts.fraction = text.substr(at, fraction_length);
    at += fraction_length;
  }
  // Catches a lone sign and texts like "e5", which have neither integer digits nor a fraction.
  if (integer_length == 0 && !dot) return std::nullopt;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      parts.exponent_negative = text[at++] == '-';
    }
    const std::size_t exponent_length = digit_run(text, at);
    if (exponent_length == 0) return std::nullopt;
    std::string_view exponent = text.substr(at, exponent_length);
    // For all zeros the search returns npos, and `min` turns that into the full length: "007"
    // becomes "7" and "000" becomes empty. Later length comparisons rely on there being no leading
    // zeros.
    exponent.remove_prefix(std::min(exponent.find_first_not_of('0'), exponent.size()));
    parts.exponent = exponent;
    if (exponent.empty()) parts.exponent_negative = false;  // "-0" reads as 0
    at += exponent_length;
  }
  // Anything left over, such as a second '.' or a trailing blank, rejects the whole text.
  if (at != text.size()) return std::nullopt;
  return parts;
}

// The significand digits without leading zeros: integer digits then fraction digits, held as
// two views because the '.' lies between them.
struct DigitRun {
  std::string_view head;
  std::string_view tail;
  std::size_t size() const { return head.size() + tail.size(); }
  // Requires `i` below `size()`. For "12.5" the head is "12" and the tail "5", so index 2 reads
  // the tail's first digit.
  char at(std::size_t i) const { return i < head.size() ? head[i] : tail[i - head.size()]; }
};

// If the integer part has a non-zero digit the fraction is kept whole, so "1.05" gives "1" and
// "05". Otherwise the fraction's own leading zeros go, so "0.050" gives "50". Trailing zeros stay.
// A size of 0 means the number is zero, and callers test for that.
DigitRun significand(const NumberParts& parts) {
  const std::size_t first = parts.integer.find_first_not_of('0');
  if (first != std::string_view::npos) return {parts.integer.substr(first), parts.fraction};
  std::string_view fraction = parts.fraction;
  fraction.remove_prefix(std::min(fraction.find_first_not_of('0'), fraction.size()));
  return {fraction, {}};
}

// Compares the runs as digits after a decimal point, padding the shorter with zeros, so "5" equals
// "50" and "5" is above "49". This ranks the numbers only once their exponents are known to be
// equal.
std::weak_ordering compare_digit_runs(const DigitRun& left, const DigitRun& right) {
  const std::size_t length = std::max(left.size(), right.size());
  for (std::size_t i = 0; i < length; ++i) {
    const char l = i < left.size() ? left.at(i) : '0';
    const char r = i < right.size() ? right.at(i) : '0';
    if (l != r) return l < r ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  return std::weak_ordering::equivalent;
}

// --- unbounded decimal integers ---------------------------------------------------------------

std::weak_ordering compare_magnitudes(std::string_view a, std::string_view b) {
  // More digits means a larger number only because neither side has leading zeros. At equal
  // length, text order is numeric order.
  if (a.size() != b.size()) {
    return a.size() < b.size() ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  const int c = a.compare(b);
  return c < 0 ? std::weak_ordering::less
               : (c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
}

std::string add_magnitudes(std::string_view a, std::string_view b) {
  // One spare place takes a final carry: 99 + 1 fills it and gives "100", while 5 + 3 gives "08"
  // and the zero is erased below.
  std::string out(std::max(a.size(), b.size()) + 1, '0');
  int carry = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    int sum = carry;
    if (i < a.size()) sum += a[a.size() - 1 - i] - '0';
    if (i < b.size()) sum += b[b.size() - 1 - i] - '0';
    out[out.size() - 1 - i] = static_cast<char>('0' + sum % 10);
    carry = sum / 10;
  }
  if (out.size() > 1 && out.front() == '0') out.erase(0, 1);
  return out;
}

// a - b for a >= b.
std::string subtract_magnitudes(std::string_view a, std::string_view b) {
  std::string out(a.size(), '0');
  int borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int d = (a[a.size() - 1 - i] - '0') - borrow;
    if (i < b.size()) d -= b[b.size() - 1 - i] - '0';
    // A negative digit takes ten from the next place. For 100 - 1 the places give 9, 9 and 0, and
    // the resulting "099" is trimmed to "99".
    borrow = d < 0 ? 1 : 0;
    out[out.size() - 1 - i] = static_cast<char>('0' + d + 10 * borrow);
  }
  // A borrow left at the end means `a` was smaller than `b`; `add_signed` orders its operands
  // first to prevent that.
  if (borrow) base::internal_fault("decimal subtraction underflowed");
  const std::size_t first = out.find_first_not_of('0');
  // An all-zero result keeps one digit, so zero is "0" and not an empty string.
  out.erase(0, first == std::string::npos ? out.size() - 1 : first);
  return out;
}

// Adds two integers held as digits and a sign. Like signs add; unlike signs subtract the smaller
// magnitude from the larger and keep the larger one's sign.
DecimalExponent add_signed(std::string_view a, bool a_negative, std::string_view b,
                           bool b_negative) {
  DecimalExponent out;
  if (a_negative == b_negative) {
    out.digits = add_magnitudes(a, b);
    out.negative = a_negative;
  } else {
    const auto order = compare_magnitudes(a, b);
    if (order == 0) return out;  // exact cancellation: non-negative zero
    const bool a_larger = order > 0;
    out.digits = a_larger ? subtract_magnitudes(a, b) : subtract_magnitudes(b, a);
    out.negative = a_larger ? a_negative : b_negative;
  }
  // Zero must not be negative, because `compare_exponents` looks at the signs first and would rank
  // a negative zero below zero.
  if (out.digits == "0") out.negative = false;
  return out;
}

// The digit count minus the fraction length: how far the written exponent moves.
std::int64_t exponent_shift(const NumberParts& parts, const DigitRun& digits) {
  // Makes the number read as 0.DIGITS times ten to the exponent. "12.5" has 3 digits and 1 in the
  // fraction, so the shift is 2: 0.125 * 10^2. "0.05" gives 1 - 2 = -1. The casts come first
  // because the result can be negative.
  return static_cast<std::int64_t>(digits.size()) -
         static_cast<std::int64_t>(parts.fraction.size());
}

DecimalExponent exact_exponent(const NumberParts& parts, const DigitRun& digits) {
  const std::int64_t shift = exponent_shift(parts, digits);
  const std::string shift_digits = base::decimal_text(shift < 0 ? -shift : shift);
  // An absent exponent becomes "0", since the magnitude helpers compare by length and an empty
  // text would count as shorter than zero. For "0.05e3" the sum is 3 + (-1) = 2.
  const std::string_view written = parts.exponent.empty() ? "0" : parts.exponent;
  return add_signed(written, parts.exponent_negative, shift_digits, shift < 0);
}

constexpr std::size_t kSmallExponentDigits = 18;  // below 10^18, so the shift cannot overflow

// The exponent in 64 bits when the written one has at most 18 digits.
std::optional<std::int64_t> small_exponent(const NumberParts& parts, const DigitRun& digits) {
  // Leading zeros are already gone, so an exponent padded with many zeros still takes this path.
  // An empty exponent leaves `written` at 0.
  if (parts.exponent.size() > kSmallExponentDigits) return std::nullopt;
  std::int64_t written = 0;
  for (char c : parts.exponent) written = written * 10 + (c - '0');
  if (parts.exponent_negative) written = -written;
  return written + exponent_shift(parts, digits);
}

std::weak_ordering compare_exponents(const DecimalExponent& a, const DecimalExponent& b) {
  if (a.negative != b.negative) {
    return a.negative ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  const auto magnitude = compare_magnitudes(a.digits, b.digits);
  // `0 <=> magnitude` reverses an ordering. For -3 against -2 the magnitudes say greater, and the
  // reversal gives less.
  return a.negative ? 0 <=> magnitude : magnitude;
}

// Among negative numbers the larger magnitude is the smaller number, so -5 ranks below -3. Callers
// deal with sign 0 beforehand.
std::weak_ordering flip_for(std::int8_t sign, std::weak_ordering magnitude) {
  return sign < 0 ? 0 <=> magnitude : magnitude;
}

// Trailing zeros are kept, so "5" and "5.0" both get exponent 1 but hold the digits "5" and "50".
// Test for equality with `compare_finite_decimals`, not field by field.
FiniteDecimal read_decimal(const NumberParts& parts) {
  FiniteDecimal out;
  const DigitRun digits = significand(parts);
  if (digits.size() == 0) return out;  // zero, whatever its sign or exponent
  out.sign = parts.negative ? -1 : 1;
  out.digits.reserve(digits.size());
  out.digits.assign(digits.head).append(digits.tail);
  out.exponent = exact_exponent(parts, digits);
  return out;
}

std::weak_ordering compare_parts(const NumberParts& left, const NumberParts& right) {
  const DigitRun left_digits = significand(left);
  const DigitRun right_digits = significand(right);
  const std::int8_t left_sign = left_digits.size() == 0 ? 0 : (left.negative ? -1 : 1);
  const std::int8_t right_sign = right_digits.size() == 0 ? 0 : (right.negative ? -1 : 1);
  // Differing signs settle the order at once. Two zeros are equal however written, so "-0" matches
  // "0e9".
  if (left_sign != right_sign || left_sign == 0) return left_sign <=> right_sign;
  const auto left_exponent = small_exponent(left, left_digits);
  const auto right_exponent = small_exponent(right, right_digits);
  // If either exponent is too long for 64 bits, both numbers are rebuilt and compared exactly. The
  // two paths must rank in the same way.
  if (!left_exponent || !right_exponent) {
    return compare_finite_decimals(read_decimal(left), read_decimal(right));
  }
  // The exponent can decide first because both digit runs start with a non-zero digit. 9 has
  // exponent 1 and 10 has exponent 2; 90 and 10 tie at 2, and the digits then decide.
  std::weak_ordering magnitude = *left_exponent <=> *right_exponent;
  if (magnitude == 0) magnitude = compare_digit_runs(left_digits, right_digits);
  return flip_for(left_sign, magnitude);
}

}  // namespace

std::expected<FiniteDecimal, ValueError> parse_finite_number(std::string_view text) {
  const auto parts = scan_finite_number(text);
  if (!parts) return std::unexpected(value_error(ValueErrorId::kInvalidValueDescriptor));
  return read_decimal(*parts);
}

// Checks the grammar and hands back the text as written, without normalising it: "+1.50" stays
// "+1.50".
std::expected<std::string, ValueError> finite_number_text(std::string text) {
  if (!scan_finite_number(text)) {
    return std::unexpected(value_error(ValueErrorId::kInvalidValueDescriptor));
  }
  return text;
}

// Takes bare digits with no sign or '.', compared from the left as fractions rather than as
// integers.
std::weak_ordering compare_padded_digits(std::string_view left, std::string_view right) {
  return compare_digit_runs({left, {}}, {right, {}});
}

std::weak_ordering compare_finite_decimals(const FiniteDecimal& left, const FiniteDecimal& right) {
  // Returning here for zeros means the digits and exponent of a zero are not consulted.
  if (left.sign != right.sign || left.sign == 0) return left.sign <=> right.sign;
  std::weak_ordering magnitude = compare_exponents(left.exponent, right.exponent);
  if (magnitude == 0) magnitude = compare_padded_digits(left.digits, right.digits);
  return flip_for(left.sign, magnitude);
}

std::expected<std::weak_ordering, ValueError> compare_numbers(const Value& left,
                                                              const Value& right) {
  using C = ValueCategory;
  const C l = left.category();
  const C r = right.category();
  if (!is_numeric_category(l) || !is_numeric_category(r)) {
    return std::unexpected(value_error(ValueErrorId::kMixedCategories));
  }
  // Each infinity equals itself and lies beyond everything else. These branches must precede the
  // finite reads, which dereference `get_if` without testing it; another numeric category would
  // need a branch of its own here.
  if (l == C::kPositiveInfinity) {
    return r == C::kPositiveInfinity ? std::weak_ordering::equivalent : std::weak_ordering::greater;
  }
  if (l == C::kNegativeInfinity) {
    return r == C::kNegativeInfinity ? std::weak_ordering::equivalent : std::weak_ordering::less;
  }
  if (r == C::kPositiveInfinity) return std::weak_ordering::less;
  if (r == C::kNegativeInfinity) return std::weak_ordering::greater;
  // The parts are views into the texts held by the two values, so nothing is copied on the usual
  // path. A stored text that fails the grammar gives an error, with the left one checked first.
  const auto left_parts = scan_finite_number(left.get_if<Value::FiniteNumber>()->text);
  if (!left_parts) return std::unexpected(value_error(ValueErrorId::kInvalidValueDescriptor));
  const auto right_parts = scan_finite_number(right.get_if<Value::FiniteNumber>()->text);
  if (!right_parts) return std::unexpected(value_error(ValueErrorId::kInvalidValueDescriptor));
  return compare_parts(*left_parts, *right_parts);
}

}  // namespace ovra::kivro
