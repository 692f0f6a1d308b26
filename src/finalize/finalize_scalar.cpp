// The rules of a scalar literal's finalized value, read by the finalizer of native events and by
// the writer of binding views alike.
#include <cmath>
#include <string>

#include "base/internal_fault.h"
#include "finalize/finalize_support.h"

namespace ovra::finalize::detail {
namespace {

using core::ParsedValue;
using core::ValueKind;
using Datatype = std::optional<std::string_view>;

// Turns one scalar literal into its JSON value by two routes. The direct route hands out the
// literal's own text or a fixed word when that is already what would be written, and otherwise
// gives nothing. The full route strips sigils and underscores, stores texts through the
// ScalarTexts it is handed and reports findings. Where the direct route answers, both must agree,
// so a change to how numbers, toggles or null are read has to be made in both.
constexpr std::int64_t kSafeInteger = 9007199254740991;

// Takes off the whole run of the sigil, not just one: "##ff" gives "ff". The result is a view into
// the given text.
std::string_view strip_leading(std::string_view text, char sigil) {
  while (!text.empty() && text.front() == sigil) text.remove_prefix(1);
  return text;
}

std::string_view trim_blanks(std::string_view text) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Numbers beyond the integers a double holds exactly are kept as their text.
JsonValue number(std::string_view text, ScalarTexts& texts, ScalarFindings& findings) {
  // The underscores go only for reading: 1_000 becomes the integer 1000, but a number kept as text
  // keeps its underscores.
  const std::string digits = remove_underscores(text);
  if (const std::optional<std::int64_t> integer = read_int64(digits)) {
    if (*integer >= -kSafeInteger && *integer <= kSafeInteger) return JsonValue::integer(*integer);
  } else {
    // Integers too large for 64 bits arrive here as well: 9223372036854775808 reads as a double,
    // fails the bound below and is kept as text with the unsafe finding.
    const std::optional<double> real = read_double(digits);
    // read_double gives an infinity for 1e999, so the finite test is what makes such a number
    // invalid rather than unsafe.
    if (!real || !std::isfinite(*real)) {
      findings.report(FinalizeCode::kInvalidNumber, {text}, nullptr);
      return texts.text(text);
    }
    // The bound holds for numbers with an exponent too, so 1e16 stays text although a double can
    // hold it.
    if (std::fabs(*real) <= static_cast<double>(kSafeInteger)) return JsonValue::number(*real);
  }
  findings.report(FinalizeCode::kUnsafeNumber, {text}, nullptr);
  return texts.text(text);
}

std::optional<unsigned> declared_radix(Datatype datatype) {
  if (!datatype) return std::nullopt;
  const std::string_view text = trim_blanks(*datatype);
  if (const std::optional<unsigned> named = named_radix(text)) return named;
  constexpr std::string_view kOpen = "radix[";
  if (!text.starts_with(kOpen) || !text.ends_with(']')) return std::nullopt;
  // A text that passes both tests has at least seven characters, because "radix[" alone does not
  // end in "]", so the length cannot wrap below zero. "radix[]" leaves an empty number, which
  // counts as no declaration.
  std::string_view number = text.substr(kOpen.size(), text.size() - kOpen.size() - 1);
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    // Stops while value * 10 + 9 still fits 64 bits. Leading zeros do no harm: "radix[016]" gives
    // 16.
    if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // The digit alphabet has 64 symbols, so no larger base can be checked. A base out of range
  // counts as undeclared, and the digits then go unchecked.
  if (value < 2 || value > 64) return std::nullopt;
  return static_cast<unsigned>(value);
}

JsonValue radix(std::string_view text, Datatype datatype, const core::Span* span,
                ScalarTexts& texts, ScalarFindings& findings) {
  std::string digits = remove_underscores(strip_leading(text, '%'));
  if (const std::optional<unsigned> declared = declared_radix(datatype)) {
    if (radix_digits_exceed(digits, *declared)) {
      // The finding does not stop the value: the digits are returned as text either way, and are
      // not converted to a number. The message carries the literal as written, with its "%" and
      // underscores.
      findings.report(FinalizeCode::kInvalidRadix, {*declared, text}, span);
    }
  }
  return texts.made(std::move(digits));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the number's text is the JSON its value is written as, digit for digit. At most 15
// significant digits read back as the same digits, so the shortest digits of the double are the
// text's own; the integers are far inside the safe range, and a fraction from 1e-5 up below 1e15
// is written in plain decimal with its fractional digits.
bool number_text_is_json(std::string_view text) {
  constexpr std::size_t kMostDigits = 15;
  constexpr std::size_t kMostLeadingFractionZeros = 4;  // 0.00001 is the smallest plain layout
  std::size_t i = !text.empty() && text.front() == '-' ? 1 : 0;
  const std::size_t integer_start = i;
  if (i == text.size() || !is_digit(text[i])) return false;
  // A leading zero is taken alone, so in "012" the next character is "1", not a point, and the
  // text is turned down.
  if (text[i] == '0') {
    ++i;
  } else {
    while (i < text.size() && is_digit(text[i])) ++i;
  }
  const std::size_t integer_digits = i - integer_start;
  // "-0" is turned down because read_int64 makes it a plain 0, which is not the text's own
  // spelling.
  if (i == text.size()) return integer_digits <= kMostDigits && text != "-0";
  if (text[i] != '.') return false;
  const std::size_t fraction_start = ++i;
  while (i < text.size() && is_digit(text[i])) ++i;
  const std::size_t fraction_digits = i - fraction_start;
  if (i != text.size() || fraction_digits == 0) return false;
  const std::string_view fraction = text.substr(fraction_start);
  // A zero fraction is written as ".0" only: "1.0" stays, "1.00" and "1.50" do not.
  if (fraction.back() == '0' && fraction != "0") return false;
  const bool below_one = text[integer_start] == '0';
  // From 1 up, each digit on either side of the point counts as significant: 123.456 has six.
  if (!below_one) return integer_digits + fraction_digits <= kMostDigits;
  // Has to come before the search below, which finds no nonzero digit in a zero fraction.
  if (fraction == "0") return true;
  // Zeros right after the point are not significant. 0.00001234 has four of them and four
  // significant digits, so it passes; 0.000001 has five and is left to scalar_json.
  const std::size_t leading_zeros = fraction.find_first_not_of('0');
  return leading_zeros <= kMostLeadingFractionZeros &&
         fraction_digits - leading_zeros <= kMostDigits;
}

}  // namespace

// The result views the given text, so it must not outlive it. A null literal gets no answer here,
// since its text alone does not tell whether it was quoted.
std::optional<DirectScalar> direct_scalar_json(ValueKind kind, std::string_view text) {
  switch (kind) {
    case ValueKind::kStringLiteral:
    case ValueKind::kDateLiteral:
    case ValueKind::kDateTimeLiteral:
    case ValueKind::kTimeLiteral:
      return DirectScalar{text, true};
    case ValueKind::kNumberLiteral:
      if (!number_text_is_json(text)) return std::nullopt;
      return DirectScalar{text};
    case ValueKind::kBooleanLiteral:
      return DirectScalar{text == "true" ? "true" : "false"};
    case ValueKind::kToggleLiteral:
      return DirectScalar{text == "on" || text == "yes" || text == "true" ? "true" : "false"};
    default:
      return std::nullopt;
  }
}

// Hands the literal's text to the overload above so that the rules stand in one place; null is
// decided here, where the quoted flag can be read.
std::optional<DirectScalar> direct_scalar_json(const ParsedValue& value) {
  switch (value.kind()) {
    case ValueKind::kStringLiteral:
      return direct_scalar_json(ValueKind::kStringLiteral,
                                value.get_if<core::StringLiteral>()->text);
    case ValueKind::kNumberLiteral:
      return direct_scalar_json(ValueKind::kNumberLiteral,
                                value.get_if<core::NumberLiteral>()->text);
    case ValueKind::kBooleanLiteral:
      return direct_scalar_json(ValueKind::kBooleanLiteral,
                                value.get_if<core::BooleanLiteral>()->text);
    case ValueKind::kToggleLiteral:
      return direct_scalar_json(ValueKind::kToggleLiteral,
                                value.get_if<core::ToggleLiteral>()->text);
    case ValueKind::kNullLiteral: {
      const auto& literal = *value.get_if<core::NullLiteral>();
      // The same condition as in scalar_json. If it were looser, a null that owes a kProfileNull
      // finding would slip by without one.
      if (literal.quoted || literal.text != "none") return std::nullopt;
      return DirectScalar{"null"};
    }
    case ValueKind::kDateLiteral:
      return direct_scalar_json(ValueKind::kDateLiteral, value.get_if<core::DateLiteral>()->text);
    case ValueKind::kDateTimeLiteral:
      return direct_scalar_json(ValueKind::kDateTimeLiteral,
                                value.get_if<core::DateTimeLiteral>()->text);
    case ValueKind::kTimeLiteral:
      return direct_scalar_json(ValueKind::kTimeLiteral, value.get_if<core::TimeLiteral>()->text);
    default:
      return std::nullopt;
  }
}

// Lists the composites, so a kind added to ValueKind counts as scalar until it is named here, and
// scalar_json then throws for it unless it gains a case there.
bool is_scalar(ValueKind kind) {
  switch (kind) {
    case ValueKind::kTypedValue:
    case ValueKind::kNodeLiteral:
    case ValueKind::kListNode:
    case ValueKind::kTupleLiteral:
    case ValueKind::kObjectNode:
    case ValueKind::kCloneReference:
    case ValueKind::kPointerReference:
      return false;
    default:
      return true;
  }
}

JsonValue scalar_json(const ParsedValue& value, Datatype datatype, const core::Span* span,
                      ScalarTexts& texts, ScalarFindings& findings) {
  switch (value.kind()) {
    case ValueKind::kNumberLiteral:
      return number(value.get_if<core::NumberLiteral>()->text, texts, findings);
    case ValueKind::kInfinityLiteral: {
      const auto& literal = *value.get_if<core::InfinityLiteral>();
      // Infinity and NaN report their own span, while null, symbol and radix findings carry the
      // span passed in by the caller.
      findings.report(FinalizeCode::kProfileInfinity, {literal.text}, &literal.span);
      return texts.text(literal.text);
    }
    case ValueKind::kNaNLiteral: {
      const auto& literal = *value.get_if<core::NaNLiteral>();
      findings.report(FinalizeCode::kProfileNaN, {literal.text}, &literal.span);
      return texts.text(literal.text);
    }
    case ValueKind::kNullLiteral: {
      const auto& literal = *value.get_if<core::NullLiteral>();
      // Only an unquoted "none" becomes JSON null; another null literal is written as its
      // canonical text, with a finding.
      if (!literal.quoted && literal.text == "none") return JsonValue();
      findings.report(FinalizeCode::kProfileNull, {literal.canonical}, span);
      return texts.text(literal.canonical);
    }
    case ValueKind::kStringLiteral:
      return texts.text(value.get_if<core::StringLiteral>()->text);
    case ValueKind::kToggleLiteral: {
      const std::string_view text = value.get_if<core::ToggleLiteral>()->text;
      return JsonValue::boolean(text == "on" || text == "yes" || text == "true");
    }
    case ValueKind::kBooleanLiteral:
      return JsonValue::boolean(value.get_if<core::BooleanLiteral>()->text == "true");
    case ValueKind::kHexLiteral:
      // "#ff_00" becomes "ff00". Removing underscores makes a new string, which has to go through
      // made so that something owns it; a literal that only loses its sigil can be passed on as a
      // view.
      return texts.made(
          remove_underscores(strip_leading(value.get_if<core::HexLiteral>()->text, '#')));
    case ValueKind::kSeparatorLiteral:
      return texts.text(strip_leading(value.get_if<core::SeparatorLiteral>()->text, '^'));
    case ValueKind::kSymbolicLiteral: {
      const std::string_view text = value.get_if<core::SymbolicLiteral>()->text;
      findings.report(FinalizeCode::kProfileSymbol, {text}, span);
      return texts.text(text);
    }
    case ValueKind::kEncodingLiteral:
      return texts.text(strip_leading(value.get_if<core::EncodingLiteral>()->text, '&'));
    case ValueKind::kRadixLiteral:
      return radix(value.get_if<core::RadixLiteral>()->text, datatype, span, texts, findings);
    case ValueKind::kDateLiteral:
      return texts.text(value.get_if<core::DateLiteral>()->text);
    case ValueKind::kDateTimeLiteral:
      return texts.text(value.get_if<core::DateTimeLiteral>()->text);
    case ValueKind::kTimeLiteral:
      return texts.text(value.get_if<core::TimeLiteral>()->text);
    case ValueKind::kKivroAddressLiteral:
      return texts.text(value.get_if<core::KivroAddressLiteral>()->text);
    default:
      // Reached by the kinds is_scalar answers false for, so callers must sort those out first.
      throw base::InternalFault("finalization met a composite value as a scalar");
  }
}

}  // namespace ovra::finalize::detail
