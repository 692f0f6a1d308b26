// Facts per path for a validation without errors.
#include "tyrn/guarantees.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "base/text.h"
#include "tyrn/exact_decimal.h"
#include "tyrn/node_table.h"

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

// A sign and decimal digits: an integer exactly when it reads as an exact decimal, which
// refuses a leading zero before further digits.
std::optional<bool> plain_integer_text(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (!base::is_ascii_digit(c)) return std::nullopt;
  }
  return text.size() == 1 || text.front() != '0';
}

// A sign, digits, a point and digits of which one is not zero: never an integer, whether it
// reads as an exact decimal (a non-integral one) or not (a leading zero refused).
bool plain_fraction_text(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return false;
  bool nonzero = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == dot) continue;
    if (!base::is_ascii_digit(text[i])) return false;
    nonzero = nonzero || (i > dot && text[i] != '0');
  }
  return nonzero;
}

bool text_is_integral(std::string_view text) {
  if (const std::optional<bool> plain = plain_integer_text(text)) return *plain;
  if (plain_fraction_text(text)) return false;
  std::string plain;
  plain.reserve(text.size());
  for (char c : text) {
    if (c != '_') plain.push_back(c);
  }
  const auto value = parse_exact_decimal(plain);
  return value && is_integral(*value);
}

// The JSON number, else the text (without "_") read as an exact decimal.
bool integer_value(const JsonValue* json, std::optional<std::string_view> text) {
  if (json != nullptr) {
    switch (json->kind()) {
      case JsonKind::kUint:
      case JsonKind::kInt:
        return true;
      case JsonKind::kDouble: {
        const double x = json->as_double();
        return std::isfinite(x) && std::trunc(x) == x;
      }
      case JsonKind::kString:
        return text_is_integral(json->as_string());
      default:
        break;
    }
  }
  return text && text_is_integral(*text);
}

// The facts of one node; none for the kinds that have none.
FactSet fact_set_of(std::string_view kind, const JsonValue* json,
                    std::optional<std::string_view> json_string,
                    std::optional<std::string_view> text) {
  return fact_set_of(fact_kind_of(kind), json, json_string, text);
}

std::vector<std::string> facts_from(FactSet set) {
  switch (set) {
    case FactSet::kFloat:
      return {std::string(kFactPresent), std::string(kFactFloat)};
    case FactSet::kIntegerAndFloat:
      return {std::string(kFactPresent), std::string(kFactInteger), std::string(kFactFloat)};
    case FactSet::kNonEmptyString:
      return {std::string(kFactPresent), std::string(kFactNonEmptyString)};
    case FactSet::kNone:
      break;
  }
  return {};
}

FactSet fact_set_of(const TyrnNode& node) {
  const JsonValue* json = node.json ? &*node.json : nullptr;
  const std::string* json_string = json != nullptr ? json->if_string() : nullptr;
  return fact_set_of(node.kind, json,
                     json_string != nullptr ? std::optional<std::string_view>(*json_string)
                                            : std::nullopt,
                     node.text ? std::optional<std::string_view>(*node.text) : std::nullopt);
}

// The guarantees' fact list ids, taken when a set is first met.
class FactIds {
 public:
  explicit FactIds(TyrnGuarantees& guarantees) : guarantees_(guarantees) {}
  std::uint32_t operator()(FactSet set) {
    std::optional<std::uint32_t>& id = ids_[static_cast<std::size_t>(set)];
    if (!id) id = guarantees_.facts_id(facts_from(set));
    return *id;
  }

 private:
  TyrnGuarantees& guarantees_;
  std::optional<std::uint32_t> ids_[4];
};

TyrnValidationResult without_facts(std::vector<TyrnDiagnostic>& errors,
                                   std::vector<TyrnDiagnostic>& warnings) {
  TyrnValidationResult result;
  result.warnings = std::move(warnings);
  if (!errors.empty()) {
    result.errors = std::move(errors);
    result.ok = false;
  }
  return result;
}

}  // namespace

FactKind fact_kind_of(std::string_view kind) {
  if (kind == "IntegerLiteral") return FactKind::kInteger;
  if (kind == "NumberLiteral") return FactKind::kNumber;
  if (kind == "FloatLiteral") return FactKind::kFloat;
  if (kind == "StringLiteral") return FactKind::kString;
  return FactKind::kNone;
}

FactSet fact_set_of(FactKind kind, const JsonValue* json,
                    std::optional<std::string_view> json_string,
                    std::optional<std::string_view> text) {
  switch (kind) {
    case FactKind::kInteger:
      return FactSet::kIntegerAndFloat;
    case FactKind::kNumber: {
      // Only values that are whole numbers are integer-representable; 1.5 is not.
      const bool integer = json == nullptr && json_string ? text_is_integral(*json_string)
                                                          : integer_value(json, text);
      return integer ? FactSet::kIntegerAndFloat : FactSet::kFloat;
    }
    case FactKind::kFloat:
      return FactSet::kFloat;
    case FactKind::kString:
      return json_string && !json_string->empty() ? FactSet::kNonEmptyString : FactSet::kNone;
    case FactKind::kNone:
      break;
  }
  return FactSet::kNone;
}

bool has_value_facts(std::string_view kind) { return fact_kind_of(kind) != FactKind::kNone; }

bool holds_integer_value(const TyrnNode& node) {
  return integer_value(node.json ? &*node.json : nullptr,
                       node.text ? std::optional<std::string_view>(*node.text) : std::nullopt);
}

TyrnValidationResult collect_value_facts(std::vector<TyrnDiagnostic> errors,
                                         std::vector<TyrnDiagnostic> warnings,
                                         const PathSet& all_paths, const NodeMap& nodes) {
  TyrnValidationResult result = without_facts(errors, warnings);
  if (!result.ok) return result;
  FactIds ids(result.guarantees);
  for (const std::string& path : all_paths) {
    auto found = nodes.find(path);
    if (found == nodes.end()) continue;
    const FactSet facts = fact_set_of(found->second);
    if (facts != FactSet::kNone) result.guarantees.append(path, ids(facts));
  }
  return result;
}

FactSet fact_set_of(const NodeValueFields& fields) {
  if (!has_value_facts(fields.kind)) return FactSet::kNone;
  return fact_set_of(fields.kind, fields.json, fields.json_string, fields.text);
}

TyrnValidationResult collect_value_facts(std::vector<TyrnDiagnostic> errors,
                                         std::vector<TyrnDiagnostic> warnings,
                                         const NodeTable& table) {
  TyrnValidationResult result = without_facts(errors, warnings);
  if (!result.ok) return result;
  // Each node's facts were read when the table filed it: they are filed in path order here.
  // Path texts kept alive beyond the table are referred to, not copied, nor read to be counted.
  const bool kept = table.kept_texts() != nullptr;
  std::size_t paths = 0;
  std::size_t text_bytes = 0;
  for (std::uint32_t id = 0; id < table.size(); ++id) {
    if (table.traits(id).facts == FactSet::kNone) continue;
    ++paths;
    if (!kept) text_bytes += table.path(id).size();
  }
  result.guarantees.reserve(paths, text_bytes);
  result.guarantees.keep_texts(table.kept_texts());
  FactIds ids(result.guarantees);
  for (const std::uint32_t id : table.sorted()) {
    const FactSet facts = table.traits(id).facts;
    if (facts == FactSet::kNone) continue;
    if (kept) {
      result.guarantees.append_kept(table.path(id), ids(facts));
    } else {
      result.guarantees.append(table.path(id), ids(facts));
    }
  }
  return result;
}

}  // namespace ovra::tyrn
