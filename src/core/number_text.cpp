// Canonical number text: a single pass over the literal's characters with no numeric conversion,
// so digits outside the fraction and exponent are never changed.
#include "core/number_text.h"

namespace ovra::core {

// Reduces a number literal to one spelling by editing its text. A copy without underscores and
// with a lower-case "e" first gets its leading point and plus sign fixed, then is cut at the "e"
// so that mantissa and exponent are trimmed apart and joined again. For example "+1_000.50E+07"
// becomes "1000.50e+07" once the plus is erased, then "1000.5" and "7", and comes out as
// "1000.5e7".
std::string canonical_number_text(std::string_view text) {
  if (is_canonical_number_text(text)) return std::string(text);

  std::string t;
  t.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '_') continue;
    t.push_back(c == 'E' ? 'e' : c);
  }
  if (!t.empty() && t[0] == '.') t.insert(t.begin(), '0');
  if (t.size() >= 2 && t[0] == '-' && t[1] == '.') {
    t.insert(1, "0");
  } else if (t.size() >= 2 && t[0] == '+' && t[1] == '.') {
    t.replace(0, 2, "0.");
  }
  if (t.size() >= 2 && t[0] == '+' && t[1] >= '0' && t[1] <= '9') t.erase(0, 1);

  const std::size_t e = t.find('e');
  std::string_view whole(t);
  std::string_view mantissa_in = e == std::string::npos ? whole : whole.substr(0, e);
  const bool has_exponent = e != std::string::npos;

  std::string mantissa;
  const std::size_t dot = mantissa_in.find('.');
  if (dot == std::string_view::npos) {
    mantissa = std::string(mantissa_in);
  } else {
    std::string_view integer = mantissa_in.substr(0, dot);
    std::string_view fraction = mantissa_in.substr(dot + 1);
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    if (fraction.empty()) fraction = "0";
    mantissa = std::string(integer);
    // A fraction of zeros shrinks to ".0" and is dropped only before an exponent: "1.00" gives
    // "1.0", but "1.00e3" gives "1e3".
    if (!(has_exponent && fraction == "0")) {
      mantissa.push_back('.');
      mantissa.append(fraction);
    }
  }
  if (!has_exponent) return mantissa;

  // A zero mantissa makes the exponent meaningless, so "0.0e5" becomes "0e0"; the sign of "-0" is
  // kept.
  if (mantissa == "0" || mantissa == "-0") return mantissa + "e0";
  std::string_view exponent = whole.substr(e + 1);
  if (!exponent.empty() && exponent[0] == '+') exponent.remove_prefix(1);
  bool negative = false;
  if (!exponent.empty() && exponent[0] == '-') {
    negative = true;
    exponent.remove_prefix(1);
  }
  while (!exponent.empty() && exponent[0] == '0') exponent.remove_prefix(1);
  if (exponent.empty()) return mantissa + "e0";
  mantissa.append(negative ? "e-" : "e");
  mantissa.append(exponent);
  return mantissa;
}

}  // namespace ovra::core
