// Schema contracts and their loader: JSON contract text, or OVRA text holding a TYRN schema
// document (the binding `tyrn` typed `schema`) or a contract written as OVRA bindings. The loader
// checks the contract's shape; the constraint objects are judged by the validator.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/flatten/native_event.h"
#include "tyrn/json_value.h"
#include "tyrn/load_error.h"

namespace ovra::tyrn {

// A rule's constraints exactly as the schema wrote them, but for one rewrite: a member
// `reference_target_path` becomes a member `reference_target_pattern`.
using ConstraintObject = JsonObject;

struct SchemaRule {
  std::optional<std::string> path;      // exactly one of path and selector is set
  std::optional<std::string> selector;  // a KIVRO address text, not parsed here
  ConstraintObject constraints;
  friend bool operator==(const SchemaRule&, const SchemaRule&) = default;
};

struct SchemaContract {
  std::vector<SchemaRule> rules;                // in source order
  std::vector<std::string> datatype_allowlist;  // order and duplicates kept
  std::string world = "open";                   // "open" or "closed"
  std::optional<std::string> reference_policy;  // "allow" or "forbid"
  std::optional<JsonValue> resource_policy;     // never filled by the loader
  std::map<std::string, ConstraintObject, std::less<>> datatype_rules;  // by name, byte order
  friend bool operator==(const SchemaContract&, const SchemaContract&) = default;
};

// The one source name of text given in memory.
inline constexpr std::string_view kMemorySourceName = "<memory>";

using ContractResult = std::expected<SchemaContract, LoadPipelineError>;

// load_schema_contract with the source name "<memory>".
ContractResult load_schema_contract_text(std::string_view text);
// Text whose first non-blank character (Unicode White_Space skipped) is "{" is a JSON contract;
// every other text is OVRA text.
ContractResult load_schema_contract(std::string_view text, std::string_view source_name);

// The readers give a message text on failure.
std::expected<SchemaContract, std::string> read_schema_contract_json(const JsonValue& value,
                                                                     std::string_view source_name);
// Reads the object held by `$.tyrn` of a schema document.
std::expected<SchemaContract, std::string> read_schema_document(const JsonValue& value,
                                                                std::string_view source_name);
// The members as found in the object (null when absent); `rules` must be present.
std::expected<SchemaContract, std::string> read_contract_fields(
    const JsonValue& rules, const JsonValue* world, const JsonValue* reference_policy,
    const JsonValue* datatype_allowlist, const JsonValue* datatype_rules,
    std::string_view source_name, bool object_rules);
std::expected<SchemaRule, std::string> read_contract_rule(std::size_t index, const JsonValue& value,
                                                          std::string_view source_name);
std::expected<SchemaRule, std::string> read_contract_rule_entry(std::string_view name,
                                                                const JsonValue& value,
                                                                std::string_view source_name);
// Checks one constraints value and applies the reference_target_path rewrite. `label` names
// the owner in messages.
std::expected<ConstraintObject, std::string> read_rule_constraints(const JsonValue& value,
                                                                   std::string_view label,
                                                                   std::string_view source_name);

// Finalizes compiled events (strict, payload, no budgets) into one JSON value: a Finalize
// failure holds finalization's errors, a DeserializeFinalized failure the conversion's.
std::expected<JsonValue, LoadPipelineError> finalized_document_to_json(
    const std::vector<core::NativeEvent>& events);

}  // namespace ovra::tyrn
