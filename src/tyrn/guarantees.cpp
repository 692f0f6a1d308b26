// Facts per path for a validation without errors.
#include "tyrn/guarantees.h"

#include <cmath>
#include <string>

#include "base/text.h"
#include "tyrn/exact_decimal.h"

namespace ovra::tyrn {
namespace {

// An exact decimal is an integer when its exponent is not negative and covers every digit
// after trailing zeros are dropped; the exponent is compared as text, never expanded.
bool is_integral(const ExactDecimal& value) {
  if (value.sign == DecimalSign::kZero) return true;
  if (value.exponent_negative) return false;
  const std::size_t last = value.digits.find_last_not_of('0');
  const std::string needed = base::decimal_text(last + 1);
  const std::string& have = value.exponent_magnitude;
  return have.size() != needed.size() ? have.size() > needed.size() : have >= needed;
}

bool text_is_integral(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (char c : text) {
    if (c != '_') plain.push_back(c);
  }
  const auto value = parse_exact_decimal(plain);
  return value && is_integral(*value);
}

}  // namespace

bool holds_integer_value(const TyrnNode& node) {
  if (node.json) {
    switch (node.json->kind()) {
      case JsonKind::kUint:
      case JsonKind::kInt:
        return true;
      case JsonKind::kDouble: {
        const double x = node.json->as_double();
        return std::isfinite(x) && std::trunc(x) == x;
      }
      case JsonKind::kString:
        return text_is_integral(node.json->as_string());
      default:
        break;
    }
  }
  return node.text && text_is_integral(*node.text);
}

TyrnValidationResult collect_value_facts(std::vector<TyrnDiagnostic> errors,
                                         std::vector<TyrnDiagnostic> warnings,
                                         const PathSet& all_paths, const NodeMap& nodes) {
  TyrnValidationResult result;
  result.warnings = std::move(warnings);
  if (!errors.empty()) {
    result.errors = std::move(errors);
    result.ok = false;
    return result;
  }
  for (const std::string& path : all_paths) {
    auto found = nodes.find(path);
    if (found == nodes.end()) continue;
    const TyrnNode& node = found->second;
    std::vector<std::string> facts;
    if (node.kind == "IntegerLiteral" || node.kind == "NumberLiteral") {
      // Only values that are whole numbers are integer-representable; 1.5 is not.
      const bool integer = node.kind == "IntegerLiteral" || holds_integer_value(node);
      facts = {std::string(kFactPresent)};
      if (integer) facts.emplace_back(kFactInteger);
      facts.emplace_back(kFactFloat);
    } else if (node.kind == "FloatLiteral") {
      facts = {std::string(kFactPresent), std::string(kFactFloat)};
    } else if (node.kind == "StringLiteral" && node.json && node.json->is_string() &&
               !node.json->as_string().empty()) {
      facts = {std::string(kFactPresent), std::string(kFactNonEmptyString)};
    }
    if (!facts.empty())
      result.guarantees.emplace_hint(result.guarantees.end(), path, std::move(facts));
  }
  return result;
}

}  // namespace ovra::tyrn
