// Builders shared by the validation tests: events by hand, contracts from JSON text, findings as
// one line of "code@path:start" entries.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tyrn/records.h"
#include "tyrn/schema_contract.h"
#include "tyrn/validate.h"

namespace ovra::tyrn::testing {

inline TyrnValue value(std::string kind, std::optional<std::string> text = std::nullopt,
                       std::optional<JsonValue> json = std::nullopt) {
  TyrnValue v;
  v.kind = std::move(kind);
  v.text = std::move(text);
  v.json = std::move(json);
  return v;
}

// A scalar whose JSON form is its text, as both roads give for strings and most literals.
inline TyrnValue scalar(std::string kind, std::string text) {
  return value(std::move(kind), text, JsonValue(text));
}

// An event at a dotted path of plain member keys ("a.b") with span [at, at + 1).
inline TyrnEvent event(std::string_view dotted, TyrnValue v, std::uint64_t at = 0) {
  TyrnEvent e;
  std::size_t start = 0;
  while (start < dotted.size()) {
    std::size_t end = dotted.find('.', start);
    if (end == std::string_view::npos) end = dotted.size();
    const std::string_view step = dotted.substr(start, end - start);
    if (!step.empty() && step.front() >= '0' && step.front() <= '9') {
      e.segments.push_back(TyrnPathSegment::position(std::stoull(std::string(step))));
    } else {
      e.segments.push_back(TyrnPathSegment::member(std::string(step)));
    }
    start = end + 1;
  }
  e.key = e.segments.empty() ? std::string() : e.segments.back().key.value_or("");
  e.value = std::move(v);
  e.span = TyrnSpan{at, at + 1};
  return e;
}

// Rules given as one object of path to constraints, written as the rules array.
inline std::string rules_array(std::string_view object_text) {
  const auto object = parse_json(object_text);
  EXPECT_TRUE(object && object->is_object()) << object_text;
  if (!object || !object->is_object()) return "[]";
  JsonArray rules;
  for (const auto& [path, constraints] : object->as_object()) {
    JsonObject rule;
    rule.push_back("path", JsonValue(path));
    rule.push_back("constraints", constraints);
    rules.emplace_back(std::move(rule));
  }
  return json_text(JsonValue(std::move(rules)));
}

// A JSON contract with the given rules (an array, or an object of path to constraints) and
// further members.
inline std::string contract_text(std::string_view rules, std::string_view members = "") {
  std::string text = R"({"schema_id":"s","schema_version":"1","rules":)";
  text.append(rules.starts_with('{') ? rules_array(rules) : std::string(rules));
  if (!members.empty()) text.append(",").append(members);
  return text.append("}");
}

inline SchemaContract contract(std::string_view rules, std::string_view members = "") {
  const std::string text = contract_text(rules, members);
  ContractResult loaded = load_schema_contract_text(text);
  EXPECT_TRUE(loaded.has_value()) << text << " "
                                  << (loaded ? "" : load_error_text(loaded.error()));
  return loaded ? *loaded : SchemaContract{};
}

inline std::string findings(const std::vector<TyrnDiagnostic>& list) {
  std::string out;
  for (const TyrnDiagnostic& d : list) {
    if (!out.empty()) out += " ";
    out += d.code + "@" + d.path.value_or("-");
    if (d.span) out += ":" + std::to_string(d.span->start);
  }
  return out;
}

// Validation against the contract of `rules` (and `members`).
inline TyrnValidationResult run(const std::vector<TyrnEvent>& events, std::string_view rules,
                                std::string_view members = "", TyrnValidationOptions options = {}) {
  return validate_with_contract(events, options, contract(rules, members));
}

inline std::string errors_of(const std::vector<TyrnEvent>& events, std::string_view rules,
                             std::string_view members = "") {
  return findings(run(events, rules, members).errors);
}

}  // namespace ovra::tyrn::testing
