// Constraint objects: reading their members by JSON type, judging their well-formedness, the
// resource policy they run under, the predicates over value kinds and literal texts that the
// validation steps share, and the checker of declared attributes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tyrn/json_value.h"
#include "tyrn/pattern_profile.h"
#include "tyrn/records.h"
#include "tyrn/resource_policy.h"
#include "tyrn/schema_contract.h"

namespace ovra::tyrn {

using DatatypeRules = std::map<std::string, ConstraintObject, std::less<>>;

// ---- Members read by type; a member of another type is absent ---------------------------------

// The member when `constraints` is an object and the member is a string.
const std::string* constraint_string(const JsonValue* constraints, std::string_view key);
const std::string* constraint_string(const JsonObject& constraints, std::string_view key);
// True only for the JSON boolean true.
bool constraint_true(const JsonValue* constraints, std::string_view key);
bool constraint_true(const JsonObject& constraints, std::string_view key);
// A non-negative whole number written without sign, fraction or exponent.
std::optional<std::uint64_t> constraint_unsigned(const JsonValue* constraints,
                                                 std::string_view key);
std::optional<std::uint64_t> constraint_unsigned(const JsonObject& constraints,
                                                 std::string_view key);
std::optional<std::uint64_t> json_unsigned(const JsonValue& value);

// ---- Resource policy ----------------------------------------------------------------------------

void parse_resource_policy(ResourcePolicy& policy, const std::optional<JsonValue>& value,
                           std::vector<TyrnDiagnostic>& errors);
void check_constraint_limits(const JsonValue& constraints, std::string_view label,
                             std::uint64_t depth, const ResourcePolicy& policy,
                             std::vector<TyrnDiagnostic>& errors);
// Whether a measured kind's payload (its JSON string when not empty, else its text) holds more
// scalars than the default string limit.
bool string_payload_over_limit(std::string_view kind, const std::optional<JsonValue>& json,
                               std::string_view text, const ResourcePolicy& policy);
// The kinds whose payload the default string limit measures.
bool is_measured_string_kind(std::string_view kind);
// The same with the JSON string given as text (none when the JSON form is not a string).
bool string_payload_over_limit(std::string_view kind, std::optional<std::string_view> json_string,
                               std::string_view text, const ResourcePolicy& policy);
// The same for a kind known to be measured.
bool measured_payload_over_limit(std::optional<std::string_view> json_string,
                                 std::string_view text, const ResourcePolicy& policy);
void check_string_payload_length(const TyrnNode& node, std::string_view path,
                                 const ResourcePolicy& policy,
                                 std::vector<TyrnDiagnostic>& errors);

// ---- Well-formedness ------------------------------------------------------------------------------

// True when well formed; otherwise one finding at the innermost label at fault.
bool check_constraint_object(const SchemaContract& contract, std::string_view label,
                             const JsonObject& constraints, std::vector<TyrnDiagnostic>& errors);
bool check_reference_constraint(const SchemaContract& contract, std::string_view label,
                                const JsonObject& constraints,
                                std::vector<TyrnDiagnostic>& errors);

// ---- Predicates -------------------------------------------------------------------------------------

bool is_numeric_kind(std::string_view kind);
bool is_number_type_name(std::string_view kind);
bool is_string_like_kind(std::string_view kind);
bool is_reference_kind(std::string_view kind);
bool is_list_kind(std::string_view kind);

bool type_matches(std::string_view type, std::string_view kind, const JsonValue* constraints);
std::optional<std::string_view> zone_suffix(std::string_view text);
bool has_negative_sign(std::string_view text);
std::uint64_t count_digits(std::string_view kind, std::string_view text);
bool null_value_matches(std::string_view text, const JsonValue* constraints);
std::optional<char32_t> first_invalid_radix_digit(std::string_view text, std::uint64_t radix);
std::optional<std::uint64_t> parse_radix_datatype(const std::optional<std::string>& datatype);

// The spelling a null is compared by: the sentinel word or the reason text ("value" of its
// {"mode", "value"} form); for other values the JSON string, else the empty text.
std::string_view payload_string(std::string_view kind, const std::optional<JsonValue>& json);

// Lower-case mapping of every scalar (full mapping where it differs from the simple one).
std::string unicode_lower(std::string_view text);
// "any", "yes_no" or "on_off" against a toggle text; other pairs accept every value.
bool toggle_pair_accepts(std::string_view pair, std::string_view text);
// One optional "+" and one or more ASCII digits whose value fits 64 bits.
std::optional<std::uint64_t> parse_plus_decimal(std::string_view text);
// The position of a path ending in "[", an optional "+", digits below 2^64 and "]" after its
// last "[", with the path before that "[".
std::optional<std::pair<std::string_view, std::uint64_t>> trailing_position(std::string_view path);
// The text without any "_".
std::string without_underscores(std::string_view text);
// The datatype rule for a datatype text: the rule under the lower-cased base name.
const ConstraintObject* datatype_rule_for(const DatatypeRules& rules, std::string_view datatype);

// Whether constraints ask for the attribute check: `attributes` an object or `closed_attributes`
// true.
bool wants_attribute_check(const JsonValue& constraints);
void check_attribute_constraints(std::string_view owner_path, const TyrnAttributeNodes& attributes,
                                 const JsonValue& constraints, const DatatypeRules& datatype_rules,
                                 PatternCache& patterns, std::vector<TyrnDiagnostic>& errors);

}  // namespace ovra::tyrn
