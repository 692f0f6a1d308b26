// Constraint objects: typed member reads, policy, well-formedness, predicates and attributes.
#include "tyrn/constraints.h"

#include <array>
#include <algorithm>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"
#include "base/white_space.h"
#include "tyrn/exact_decimal.h"
#include "tyrn/node_map.h"
#include "tyrn/schema_path.h"
#include "tyrn/validation_codes.h"

namespace ovra::tyrn {
namespace {

// Checks schema constraint objects and judges attribute values against them. The typed readers
// fetch one member of a constraint object and answer a wrongly typed member as they answer an
// absent one, so the well-formedness checks are where such members get reported.
// check_constraint_object and check_constraint_limits walk the schema tree, through any_of cases
// and nested attributes, while check_attribute_constraints walks a document's attributes with the
// help of the kind, sign, digit, radix and null predicates. These walks keep their own stacks
// instead of recursing, so deep nesting does not use up the call stack. Findings are appended to
// the caller's vector in walk order, and no state is kept between calls.
template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

// Kinds that get the digit, sign, radix and value-range checks in check_one_attribute. This set is
// wider than kNumberTypeNames, which leaves out the hex and radix kinds.
constexpr std::array<std::string_view, 5> kNumericKinds = {
    "HexLiteral", "FloatLiteral", "RadixLiteral", "NumberLiteral", "IntegerLiteral"};
// Type names that a NumberLiteral value satisfies and that allow_infinity and allow_nan apply to.
// count_digits also uses this set to choose its counting rule.
constexpr std::array<std::string_view, 3> kNumberTypeNames = {"FloatLiteral", "IntegerLiteral",
                                                              "NumberLiteral"};
// Kinds that min_length, max_length and pattern apply to. The set differs from
// kMeasuredStringKinds in two places: TrimtickStringLiteral is only here and HexLiteral is only
// there, so the two lists can't be merged.
constexpr std::array<std::string_view, 11> kStringLikeKinds = {
    "NullLiteral",     "DateLiteral",      "TimeLiteral",     "StringLiteral",
    "TrimtickLiteral", "SymbolicLiteral",  "EncodingLiteral", "DateTimeLiteral",
    "SeparatorLiteral", "WTCDateTimeLiteral", "TrimtickStringLiteral"};
// The kinds whose payload length the resource policy caps.
constexpr std::array<std::string_view, 11> kMeasuredStringKinds = {
    "StringLiteral",   "TrimtickLiteral",  "HexLiteral",      "NullLiteral",
    "DateLiteral",     "TimeLiteral",      "DateTimeLiteral", "WTCDateTimeLiteral",
    "SymbolicLiteral", "EncodingLiteral",  "SeparatorLiteral"};
// Kinds whose sign "unsigned" tests the value text.
constexpr std::array<std::string_view, 4> kSignedNumberKinds = {"FloatLiteral", "RadixLiteral",
                                                                "IntegerLiteral", "NumberLiteral"};

// Matched by index with the slots array in policy_slot. A name added or moved here needs the same
// change there, or a limit is written to the wrong field.
constexpr std::array<std::string_view, 9> kPolicyNames = {
    "max_events",          "max_rules",
    "max_any_of_cases",    "max_schema_depth",
    "max_path_length",     "max_reference_resolution_steps",
    "max_selector_expansions", "max_string_length_default",
    "max_container_children_default"};

// Returns a pointer into `policy` so that the caller can store the limit directly, or null when
// the name is not a policy member.
std::uint64_t* policy_slot(ResourcePolicy& policy, std::string_view name) {
  std::uint64_t* slots[] = {&policy.max_events,
                            &policy.max_rules,
                            &policy.max_any_of_cases,
                            &policy.max_schema_depth,
                            &policy.max_path_length,
                            &policy.max_reference_resolution_steps,
                            &policy.max_selector_expansions,
                            &policy.max_string_length_default,
                            &policy.max_container_children_default};
  for (std::size_t i = 0; i < kPolicyNames.size(); ++i) {
    if (kPolicyNames[i] == name) return slots[i];
  }
  return nullptr;
}

// Every key a constraint object may hold; any other key makes the whole object ill-formed. A new
// constraint has to be added here first, and also to the boolean, string or unsigned list below if
// its JSON type is to be checked by those loops.
constexpr std::array<std::string_view, 35> kConstraintKeys = {
    "required",
    "type",
    "any_of",
    "nullable",
    "allow_infinity",
    "allow_nan",
    "null_value",
    "null_values",
    "toggle_pair",
    "reference",
    "reference_kind",
    "reference_target_pattern",
    "resolve_reference_form",
    "type_is",
    "length_exact",
    "min_children",
    "max_children",
    "sign",
    "min_digits",
    "max_digits",
    "radix",
    "allow_unspecified_radix",
    "min_value",
    "max_value",
    "min_length",
    "max_length",
    "temporal_max_second",
    "temporal_max_fraction_digits",
    "temporal_min_year",
    "temporal_max_year",
    "temporal_context_policy",
    "pattern",
    "datatype",
    "attributes",
    "closed_attributes"};

// Members that must be JSON booleans when present. resolve_reference_form is boolean too, but
// check_reference_constraint tests it so that a fault gets the reference code.
constexpr std::array<std::string_view, 6> kBooleanKeys = {
    "required", "nullable", "allow_infinity", "allow_nan", "closed_attributes",
    "allow_unspecified_radix"};
// Members that must be JSON strings when present. The string members about references are tested
// in check_reference_constraint, and pattern has a test of its own because it must also be a
// portable pattern.
constexpr std::array<std::string_view, 5> kStringKeys = {"type", "null_value", "sign", "datatype",
                                                         "temporal_context_policy"};
// Members that must be whole numbers of zero or more, as json_unsigned reads them. The temporal
// second and year members get a range test on top of this one.
constexpr std::array<std::string_view, 12> kUnsignedKeys = {
    "min_children",        "max_children",        "length_exact",
    "radix",               "min_digits",          "max_digits",
    "min_length",          "max_length",          "temporal_max_second",
    "temporal_max_fraction_digits", "temporal_min_year", "temporal_max_year"};

// The one value that temporal_context_policy may have; a constraint object naming another is
// ill-formed.
constexpr std::string_view kTemporalContextPolicy = "ovra.gp.temporal.v1";

// Passes null through, so the result of a find() can be handed in directly: an absent member and a
// member that is not an object both give null.
const JsonObject* as_object(const JsonValue* value) {
  return value == nullptr ? nullptr : value->if_object();
}

// The first own test of check_constraint_object that fails (tests 1 to 12), or true.
bool own_members_well_formed(const SchemaContract& contract, std::string_view label,
                             const JsonObject& object, std::vector<TyrnDiagnostic>& errors) {
  // Every fault reported through this helper has the same code and the object's label, so a
  // finding tells which object is wrong but not which member.
  auto fail = [&] {
    push_diagnostic(errors, code_text(TyrnCode::kUnknownConstraintKey), label);
    return false;
  };
  // Unknown keys are refused before any value is looked at, so a misspelled constraint is reported
  // and not silently ignored.
  for (const auto& [key, value] : object) {
    if (!is_one_of(key, kConstraintKeys)) return fail();
  }
  for (std::string_view key : kBooleanKeys) {
    const JsonValue* value = object.find(key);
    if (value != nullptr && !value->is_bool()) return fail();
  }
  for (std::string_view key : kStringKeys) {
    const JsonValue* value = object.find(key);
    if (value != nullptr && !value->is_string()) return fail();
  }
  // The string loop above has already refused a value of another type, so null here can only mean
  // that the member is absent.
  if (const std::string* policy = constraint_string(object, "temporal_context_policy");
      policy != nullptr && *policy != kTemporalContextPolicy) {
    return fail();
  }
  if (const std::string* sign = constraint_string(object, "sign");
      sign != nullptr && *sign != "signed" && *sign != "unsigned") {
    return fail();
  }
  for (std::string_view key : kUnsignedKeys) {
    const JsonValue* value = object.find(key);
    if (value != nullptr && !json_unsigned(*value)) return fail();
  }
  // 60 itself is accepted; 61 is the first value refused.
  if (auto second = constraint_unsigned(object, "temporal_max_second"); second && *second > 60) {
    return fail();
  }
  const auto min_year = constraint_unsigned(object, "temporal_min_year");
  const auto max_year = constraint_unsigned(object, "temporal_max_year");
  // Each year bound is tested alone first, so the order test below compares two years that are
  // both within 1 to 9999. Equal bounds are allowed and leave a single year.
  for (const auto& year : {min_year, max_year}) {
    if (year && (*year < 1 || *year > 9999)) return fail();
  }
  if (min_year && max_year && *max_year < *min_year) return fail();
  const JsonValue* min_value = object.find("min_value");
  const JsonValue* max_value = object.find("max_value");
  // Bounds are decimal texts, not JSON numbers: "1.5" is accepted and a bare 1.5 is refused.
  // Parsing both here means that the comparison below, and later the one in check_one_attribute,
  // gets texts that are exact decimals.
  for (const JsonValue* bound : {min_value, max_value}) {
    if (bound != nullptr && (!bound->is_string() || !parse_exact_decimal(bound->as_string()))) {
      return fail();
    }
  }
  if (min_value != nullptr && max_value != nullptr &&
      compare_decimal_text(min_value->as_string(), max_value->as_string()) ==
          DecimalOrder::kGreater) {
    return fail();
  }
  // Returns false directly and not through fail(), because check_reference_constraint has already
  // pushed its own finding and a second one would report the same fault twice.
  if (!check_reference_constraint(contract, label, object, errors)) return false;
  if (const JsonValue* pattern = object.find("pattern");
      pattern != nullptr && (!pattern->is_string() || !check_portable_pattern(pattern->as_string()))) {
    return fail();
  }
  // An empty any_of is refused as well as one that is not an array. check_constraint_object relies
  // on this test when it calls as_array() on the member without checking its kind.
  if (const JsonValue* any_of = object.find("any_of");
      any_of != nullptr && (!any_of->is_array() || any_of->as_array().empty())) {
    return fail();
  }
  return true;
}

}  // namespace

// ---- Typed member reads ------------------------------------------------------------------------

std::optional<std::uint64_t> json_unsigned(const JsonValue& value) {
  // A non-negative integer can be held as either kUint or kInt, so both are accepted. A negative
  // integer and every other JSON kind give nullopt.
  if (value.kind() == JsonKind::kUint) return value.as_uint();
  if (value.kind() == JsonKind::kInt && value.as_int() >= 0) {
    return static_cast<std::uint64_t>(value.as_int());
  }
  return std::nullopt;
}

// The pointer refers into `constraints` and lasts only as long as that object does. Null means
// either absent or not a string; a caller that must tell these apart has to look the member up
// itself, as check_reference_constraint does.
const std::string* constraint_string(const JsonObject& constraints, std::string_view key) {
  const JsonValue* value = constraints.find(key);
  return value == nullptr ? nullptr : value->if_string();
}
const std::string* constraint_string(const JsonValue* constraints, std::string_view key) {
  const JsonObject* object = as_object(constraints);
  return object == nullptr ? nullptr : constraint_string(*object, key);
}
// True only for a JSON true. An absent member, false and a value of another kind all give false,
// so each flag read this way is off by default.
bool constraint_true(const JsonObject& constraints, std::string_view key) {
  const JsonValue* value = constraints.find(key);
  return value != nullptr && value->is_bool() && value->as_bool();
}
bool constraint_true(const JsonValue* constraints, std::string_view key) {
  const JsonObject* object = as_object(constraints);
  return object != nullptr && constraint_true(*object, key);
}
// Nullopt stands for an absent member, a negative number and a value of another kind alike, so a
// limit read this way is simply not applied in those cases.
std::optional<std::uint64_t> constraint_unsigned(const JsonObject& constraints,
                                                 std::string_view key) {
  const JsonValue* value = constraints.find(key);
  return value == nullptr ? std::nullopt : json_unsigned(*value);
}
std::optional<std::uint64_t> constraint_unsigned(const JsonValue* constraints,
                                                 std::string_view key) {
  const JsonObject* object = as_object(constraints);
  return object == nullptr ? std::nullopt : constraint_unsigned(*object, key);
}

// ---- Resource policy ---------------------------------------------------------------------------

void parse_resource_policy(ResourcePolicy& policy, const std::optional<JsonValue>& value,
                           std::vector<TyrnDiagnostic>& errors) {
  // Without a policy value the limits already in `policy` stay as the caller set them.
  if (!value) return;
  const JsonObject* object = value->if_object();
  if (object == nullptr) {
    push_policy_diagnostic(errors, "$");
    return;
  }
  // A faulty member does not stop the loop: each unknown name or unusable limit gets its own
  // finding, its slot is left unchanged, and the remaining members are still applied.
  for (const auto& [name, member] : *object) {
    std::uint64_t* slot = policy_slot(policy, name);
    const std::optional<std::uint64_t> limit = json_unsigned(member);
    if (!limit.has_value() || slot == nullptr) {
      push_policy_diagnostic(errors, "$");
      continue;
    }
    *slot = limit.value();
  }
}

void check_constraint_limits(const JsonValue& constraints, std::string_view label,
                             std::uint64_t depth, const ResourcePolicy& policy,
                             std::vector<TyrnDiagnostic>& errors) {
  // Pre-order over the schema tree on an explicit stack; children are pushed in reverse so
  // that findings come in member order.
  struct Frame {
    // Points into the caller's constraint tree, which must stay unchanged during the walk. The
    // label, by contrast, is built per frame and has to be owned.
    const JsonValue* value;
    std::string label;
    std::uint64_t depth;
  };
  std::vector<Frame> stack;
  stack.push_back({&constraints, std::string(label), depth});
  while (!stack.empty()) {
    Frame frame = std::move(stack.back());
    stack.pop_back();
    // A depth equal to the limit passes. With a limit of 2 and a start depth of 1, an any_of case
    // at depth 2 is examined and a case inside it, at depth 3, is reported. The subtree below a
    // reported object is not entered, so it yields one finding and not one per descendant.
    if (frame.depth > policy.max_schema_depth) {
      push_policy_diagnostic(errors, frame.label);
      continue;
    }
    const JsonObject* object = frame.value->if_object();
    // A value that is not an object has nothing to count here; check_constraint_object is the walk
    // that reports it.
    if (object == nullptr) continue;
    std::vector<Frame> children;
    if (const JsonValue* any_of = object->find("any_of"); any_of != nullptr && any_of->is_array()) {
      const JsonArray& cases = any_of->as_array();
      // Too many cases gives one finding on the owning object, and the cases are still walked, so
      // limits broken inside them are reported too.
      if (cases.size() > policy.max_any_of_cases) push_policy_diagnostic(errors, frame.label);
      for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string case_label = frame.label + ".any_of[";
        base::append_decimal(case_label, i);
        case_label.push_back(']');
        children.push_back({&cases[i], std::move(case_label), frame.depth + 1});
      }
    }
    if (const JsonObject* attributes = as_object(object->find("attributes"))) {
      for (const auto& [key, value] : *attributes) {
        children.push_back({&value, format_attribute_path(frame.label, key), frame.depth + 1});
      }
    }
    // The stack hands back the last frame pushed first. Pushing in reverse makes the first any_of
    // case come out next, together with everything below it, before the second case and before the
    // attributes.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }
}

// Reduces the JSON form to its string, if it has one, and hands over to the overload below. The
// view refers into `json`, which outlives the call.
bool string_payload_over_limit(std::string_view kind, const std::optional<JsonValue>& json,
                               std::string_view text, const ResourcePolicy& policy) {
  const std::string* payload = json ? json->if_string() : nullptr;
  return string_payload_over_limit(
      kind, payload != nullptr ? std::optional<std::string_view>(*payload) : std::nullopt, text,
      policy);
}

bool is_measured_string_kind(std::string_view kind) {
  return is_one_of(kind, kMeasuredStringKinds);
}

// The kind is tested first, so the payload of an unmeasured kind, such as a list or a number other
// than hex, is never scanned.
bool string_payload_over_limit(std::string_view kind, std::optional<std::string_view> json_string,
                               std::string_view text, const ResourcePolicy& policy) {
  return is_measured_string_kind(kind) && measured_payload_over_limit(json_string, text, policy);
}

bool measured_payload_over_limit(std::optional<std::string_view> json_string,
                                 std::string_view text, const ResourcePolicy& policy) {
  // An empty JSON string counts as having none: the text as written is measured instead, so a
  // value whose JSON form is empty can still exceed the limit through its text.
  const std::string_view measured = json_string && !json_string->empty() ? *json_string : text;
  return base::utf8_scalars_exceed(measured, policy.max_string_length_default);
}

void check_string_payload_length(const TyrnNode& node, std::string_view path,
                                 const ResourcePolicy& policy,
                                 std::vector<TyrnDiagnostic>& errors) {
  auto measure = [&](std::string_view kind, const std::optional<JsonValue>& json,
                     std::string_view text, std::string_view at, std::optional<TyrnSpan> span) {
    // Attributes are measured without a span, so their findings are located by path alone; only
    // the node's own finding carries a span.
    if (string_payload_over_limit(kind, json, text, policy)) push_policy_diagnostic(errors, at, span);
  };
  measure(node.kind, node.json, node.text.value_or(std::string()), path, node.span);
  // Pre-order in key order: an attribute's own attributes come before its next sibling.
  struct Frame {
    const TyrnAttributeNode* attribute;
    std::string path;
  };
  std::vector<Frame> stack;
  auto push_children = [&](const TyrnAttributeNodes& attributes, std::string_view owner) {
    // Iterates backwards so that the attribute with the first key ends up on top of the stack and
    // is measured first.
    for (auto it = attributes.rbegin(); it != attributes.rend(); ++it) {
      stack.push_back({&it->second, format_attribute_path(owner, it->first)});
    }
  };
  push_children(node.attributes, path);
  while (!stack.empty()) {
    Frame frame = std::move(stack.back());
    stack.pop_back();
    measure(frame.attribute->kind, frame.attribute->json, frame.attribute->text, frame.path,
            std::nullopt);
    // Pushed right after the attribute itself is measured, which puts its nested attributes above
    // its remaining siblings on the stack.
    push_children(frame.attribute->attributes, frame.path);
  }
}

// ---- Well-formedness ---------------------------------------------------------------------------

bool check_constraint_object(const SchemaContract& contract, std::string_view label,
                             const JsonObject& constraints, std::vector<TyrnDiagnostic>& errors) {
  // Pre-order over the nested cases and attribute objects; the first fault ends the check.
  struct Task {
    const JsonValue* value;  // null for the top object
    std::string label;
  };
  std::vector<Task> stack{{nullptr, std::string(label)}};
  while (!stack.empty()) {
    Task task = std::move(stack.back());
    stack.pop_back();
    // The top object arrives as a JsonObject and has no JsonValue to point at, hence the null
    // marker. For the other tasks a null `object` means that a case or an attribute's constraints
    // is not a JSON object, which is a fault.
    const JsonObject* object = task.value == nullptr ? &constraints : task.value->if_object();
    if (object == nullptr) {
      push_diagnostic(errors, code_text(TyrnCode::kUnknownConstraintKey), task.label);
      return false;
    }
    // This has to come before the children are gathered: it is what proves that any_of, when
    // present, is an array.
    if (!own_members_well_formed(contract, task.label, *object, errors)) return false;
    std::vector<Task> children;
    if (const JsonValue* any_of = object->find("any_of")) {
      const JsonArray& cases = any_of->as_array();
      for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string case_label = task.label + ".any_of[";
        base::append_decimal(case_label, i);
        case_label.push_back(']');
        children.push_back({&cases[i], std::move(case_label)});
      }
    }
    // Each declared attribute's value is itself a constraint object and goes through the same
    // tests, labelled with its attribute path.
    if (const JsonObject* attributes = as_object(object->find("attributes"))) {
      for (const auto& [key, value] : *attributes) {
        children.push_back({&value, format_attribute_path(task.label, key)});
      }
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }
  return true;
}

// Tests the reference members by themselves, then against `type`, then against the contract's
// policy. The first fault pushes one finding and ends the check. An object without reference
// members passes unless its type is a reference kind and the contract forbids references.
bool check_reference_constraint(const SchemaContract& contract, std::string_view label,
                                const JsonObject& constraints,
                                std::vector<TyrnDiagnostic>& errors) {
  auto fail = [&] {
    push_diagnostic(errors, code_text(TyrnCode::kInvalidReferenceConstraint), label);
    return false;
  };
  // Looked up twice on purpose: the raw value shows that the member is present, and the string is
  // null when it has another type. Together they separate "absent", which is fine, from "not a
  // string", which is a fault.
  const JsonValue* reference_value = constraints.find("reference");
  const std::string* reference = constraint_string(constraints, "reference");
  if (reference_value != nullptr &&
      (reference == nullptr ||
       (*reference != "require" && *reference != "forbid" && *reference != "allow"))) {
    return fail();
  }
  const bool require = reference != nullptr && *reference == "require";
  const bool forbid = reference != nullptr && *reference == "forbid";
  const JsonValue* kind_value = constraints.find("reference_kind");
  const std::string* kind = constraint_string(constraints, "reference_kind");
  // A reference_kind makes sense only when a reference is required. {"reference_kind": "clone"}
  // alone fails, as it does beside "reference": "allow".
  if (kind_value != nullptr &&
      (kind == nullptr || (*kind != "pointer" && *kind != "either" && *kind != "clone") ||
       !require)) {
    return fail();
  }
  // A target pattern may stand without a `reference` member or beside "allow"; only "forbid"
  // contradicts it, as there would be no target to match.
  if (const JsonValue* pattern = constraints.find("reference_target_pattern");
      pattern != nullptr &&
      (!pattern->is_string() || !check_portable_pattern(pattern->as_string()) || forbid)) {
    return fail();
  }
  if (const JsonValue* resolve = constraints.find("resolve_reference_form");
      resolve != nullptr && !resolve->is_bool()) {
    return fail();
  }
  const std::string* type = constraint_string(constraints, "type");
  const bool reference_type = type != nullptr && is_reference_kind(*type);
  // Refuses combinations that no value could meet: "forbid" with type "CloneReference", or
  // "require" with type "StringLiteral". Without a type neither can conflict.
  if (type != nullptr && ((forbid && reference_type) || (require && !reference_type))) {
    return fail();
  }
  // The kind and the type must name the same form of reference; "either" agrees with both
  // reference types.
  if (kind != nullptr && type != nullptr &&
      ((*kind == "clone" && *type == "PointerReference") ||
       (*kind == "pointer" && *type == "CloneReference"))) {
    return fail();
  }
  // A contract that forbids references outright also refuses a constraint that demands one,
  // whether through "require" or through a reference type.
  if (contract.reference_policy && *contract.reference_policy == "forbid" &&
      (require || reference_type)) {
    return fail();
  }
  return true;
}

// ---- Predicates ----------------------------------------------------------------------------------

bool is_numeric_kind(std::string_view kind) { return is_one_of(kind, kNumericKinds); }
bool is_number_type_name(std::string_view kind) { return is_one_of(kind, kNumberTypeNames); }
bool is_string_like_kind(std::string_view kind) { return is_one_of(kind, kStringLikeKinds); }
bool is_reference_kind(std::string_view kind) {
  return kind == "CloneReference" || kind == "PointerReference";
}
bool is_list_kind(std::string_view kind) { return kind == "ListNode" || kind == "ListLiteral"; }

// `type` is what the schema asks for and `kind` is what the value is, and the order matters. A
// NumberLiteral value satisfies type "IntegerLiteral", but an IntegerLiteral value does not
// satisfy type "NumberLiteral", because that pair reaches the plain comparison at the end. The two
// list names stand for each other in both directions. The nullable test comes first and lets a
// null pass whatever the type is.
bool type_matches(std::string_view type, std::string_view kind, const JsonValue* constraints) {
  if (constraint_true(constraints, "nullable") && kind == "NullLiteral") return true;
  if (constraint_true(constraints, "allow_infinity") && kind == "InfinityLiteral" &&
      is_number_type_name(type)) {
    return true;
  }
  if (constraint_true(constraints, "allow_nan") && kind == "NaNLiteral" &&
      is_number_type_name(type)) {
    return true;
  }
  if (is_list_kind(kind)) return is_list_kind(type);
  if (kind == "NumberLiteral") return is_number_type_name(type);
  return type == kind;
}

// Returns the zone part at the end of a temporal text as a view into it: "Z" for "12:30Z" and
// "+02:00" for "12:30+02:00". Only the shape sign, two digits, colon, two digits is tested, not
// the range of the hours or minutes. A lower-case "z" is not a zone.
std::optional<std::string_view> zone_suffix(std::string_view text) {
  if (text.ends_with('Z')) return text.substr(text.size() - 1);
  if (text.size() < 6) return std::nullopt;
  const std::string_view tail = text.substr(text.size() - 6);
  if (base::is_utf8_continuation(static_cast<unsigned char>(tail[0]))) return std::nullopt;
  if ((tail[0] == '+' || tail[0] == '-') && base::is_ascii_digit(tail[1]) &&
      base::is_ascii_digit(tail[2]) && tail[3] == ':' && base::is_ascii_digit(tail[4]) &&
      base::is_ascii_digit(tail[5])) {
    return tail;
  }
  return std::nullopt;
}

// The sign may stand first or directly after one leading sigil: "-5" and "%-101" are negative.
// Only a single sigil is looked past.
bool has_negative_sign(std::string_view text) {
  if (text.starts_with('-')) return true;
  return text.size() >= 2 && std::string_view("#$%^").find(text[0]) != std::string_view::npos &&
         text[1] == '-';
}

std::uint64_t count_digits(std::string_view kind, std::string_view text) {
  std::size_t i = 0;
  std::uint64_t count = 0;
  if (is_number_type_name(kind)) {
    while (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // For the number kinds the count ends at the decimal point: "-12.50" has 2 digits. Underscores
    // are passed over without being counted, so "1_000" has 4.
    for (; i < text.size() && text[i] != '.'; ++i) count += base::is_ascii_digit(text[i]);
    return count;
  }
  while (i < text.size() && (text[i] == '#' || text[i] == '%' || text[i] == '^')) ++i;
  while (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // For the hex and radix kinds letters count as digits, and so do '&' and '!', which
  // first_invalid_radix_digit gives the values 36 and 37. The count goes on past a point: "%1a.f"
  // has 3 digits and "#ff_00" has 4.
  for (; i < text.size(); ++i) {
    const char c = text[i];
    count += base::is_ascii_alnum(c) || c == '&' || c == '!';
  }
  return count;
}

// The text passes when it equals null_value or one of the strings in null_values. When neither
// member supplies a string, as with an empty list, `any` stays false and every spelling passes.
bool null_value_matches(std::string_view text, const JsonValue* constraints) {
  const JsonObject* object = as_object(constraints);
  if (object == nullptr) return true;
  bool any = false;
  if (const std::string* single = constraint_string(*object, "null_value")) {
    any = true;
    if (*single == text) return true;
  }
  if (const JsonValue* list = object->find("null_values"); list != nullptr && list->is_array()) {
    for (const JsonValue& element : list->as_array()) {
      if (const std::string* spelling = element.if_string()) {
        any = true;
        if (*spelling == text) return true;
      }
    }
  }
  return !any;
}

// Returns the first digit whose value is not below the radix: '2' for "%1012" in radix 2.
// Characters without a digit value, such as '.' or '_', are skipped and not reported. Letters have
// the same value in either case, from 10 for 'a' to 35 for 'z'; '&' is 36, so it fits radix 37,
// while '!' is 37 and needs radix 38.
std::optional<char32_t> first_invalid_radix_digit(std::string_view text, std::uint64_t radix) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '%') ++i;
  while (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size()) {
    const base::Utf8Step step = base::decode_utf8(text, i);
    i += step.size;
    const char32_t c = step.scalar;
    int value = -1;
    if (c >= '0' && c <= '9') value = static_cast<int>(c - '0');
    else if (c >= 'a' && c <= 'z') value = static_cast<int>(c - 'a') + 10;
    else if (c >= 'A' && c <= 'Z') value = static_cast<int>(c - 'A') + 10;
    else if (c == '&') value = 36;
    else if (c == '!') value = 37;
    if (value >= 0 && static_cast<std::uint64_t>(value) >= radix) return c;
  }
  return std::nullopt;
}

// The radix a datatype names, compared without regard to ASCII case or outer white space. Only the
// listed names and the bracket form are known, so "radix16" gives nullopt while "radix[16]" gives
// 16.
std::optional<std::uint64_t> parse_radix_datatype(const std::optional<std::string>& datatype) {
  if (!datatype) return std::nullopt;
  std::string text(base::trim_unicode_white_space(*datatype));
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (text == "decimal") return 10;
  if (text == "radix2") return 2;
  if (text == "radix6") return 6;
  if (text == "radix8") return 8;
  if (text == "radix12") return 12;
  if (!text.starts_with("radix[") || !text.ends_with(']')) return std::nullopt;
  // Both ends were just matched, so the text has at least 7 characters and the length can't wrap.
  // "radix[16]" has 9, which leaves the 2 characters "16"; "radix[]" leaves none and is refused by
  // parse_plus_decimal.
  const auto value = parse_plus_decimal(std::string_view(text).substr(6, text.size() - 7));
  if (!value) return std::nullopt;
  if (*value < 2 || *value > 64) return std::nullopt;
  return value;
}

// The string a value stands for, as a view into `json` that must not outlive it. For a null whose
// JSON form is an object, its "value" member supplies the spelling that null_value_matches
// compares. Without a string the result is empty.
std::string_view payload_string(std::string_view kind, const std::optional<JsonValue>& json) {
  if (!json) return {};
  if (const std::string* text = json->if_string()) return *text;
  if (kind == "NullLiteral") {
    if (const std::string* spelling = constraint_string(&*json, "value")) return *spelling;
  }
  return {};
}

namespace {

// Simple lower-case mapping of the cased blocks schemas and documents name datatypes in: Latin,
// Greek, Cyrillic, Armenian and the full-width forms; other scalars map to themselves.
void append_lower(std::string& out, char32_t c) {
  if (c >= 'A' && c <= 'Z') c += 0x20;
  else if (c < 0x80) {
  } else if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) c += 0x20;
  else if (c == 0x130) {
    // Must be tested before the range starting at 0x100, which contains U+0130 and would turn it
    // into U+0131, the dotless i. It returns early because the result is two scalars.
    out += "i\xCC\x87";  // full mapping: i and a combining dot above
    return;
  } else if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177) ||
             (c >= 0x1DE && c <= 0x1EF) || (c >= 0x1F8 && c <= 0x233) ||
             (c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF) ||
             (c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) ||
             (c >= 0x4D0 && c <= 0x52F) || (c >= 0x3D8 && c <= 0x3EF)) {
    // In these ranges a capital has an even code and its small letter the next odd one, so setting
    // the low bit maps U+0100 to U+0101 and leaves small letters unchanged.
    c |= 1;
  } else if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E) ||
             (c >= 0x4C1 && c <= 0x4CE)) {
    // Here the pairing is the other way round: capitals are odd, so U+0139 becomes U+013A and even
    // codes stay. Setting the low bit as above would turn small letters into other capitals.
    if (c % 2 == 1) c += 1;
  } else if (c == 0x178) c = 0xFF;
  else if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) c += 0x20;
  else if (c == 0x386) c = 0x3AC;
  else if (c >= 0x388 && c <= 0x38A) c += 0x25;
  else if (c == 0x38C) c = 0x3CC;
  else if (c == 0x38E || c == 0x38F) c += 0x3F;
  else if (c >= 0x410 && c <= 0x42F) c += 0x20;
  else if (c >= 0x400 && c <= 0x40F) c += 0x50;
  else if (c >= 0x531 && c <= 0x556) c += 0x30;
  else if (c == 0x1E9E) c = 0xDF;
  else if (c == 0x212A) c = 'k';
  else if (c == 0x212B) c = 0xE5;
  else if (c >= 0xFF21 && c <= 0xFF3A) c += 0x20;
  base::append_utf8(out, c);
}

}  // namespace

// Lower-cases scalar by scalar. Bytes that do not decode are copied unchanged, so two texts that
// differ only in invalid bytes stay different.
std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const base::Utf8Step step = base::decode_utf8(text, i);
    if (!step.valid) {
      out.append(text.substr(i, step.size));
    } else {
      append_lower(out, step.scalar);
    }
    i += step.size;
  }
  return out;
}

bool toggle_pair_accepts(std::string_view pair, std::string_view text) {
  // A pair name other than these two places no restriction on the text.
  if (pair != "yes_no" && pair != "on_off") return true;
  const std::string lowered = unicode_lower(text);
  return pair == "yes_no" ? (lowered == "yes" || lowered == "no")
                          : (lowered == "on" || lowered == "off");
}

// Reads digits with at most one leading '+'. An empty text, a lone "+", any other character and a
// value above UINT64_MAX give nullopt.
std::optional<std::uint64_t> parse_plus_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!base::is_ascii_digit(c)) return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. At 1844674407370955161 a further digit 5 gives
    // exactly UINT64_MAX and passes; for a 6 the bound drops to 1844674407370955160, so the text
    // is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Splits an indexed path into its owner and position: "$.a[3]" gives "$.a" and 3. The last '[' is
// used, so only the final index is removed. Brackets holding anything but a number give nullopt.
// The owner is a view into `path`.
std::optional<std::pair<std::string_view, std::uint64_t>> trailing_position(std::string_view path) {
  if (!path.ends_with(']')) return std::nullopt;
  const std::size_t open = path.rfind('[');
  if (open == std::string_view::npos) return std::nullopt;
  const auto position = parse_plus_decimal(path.substr(open + 1, path.size() - open - 2));
  if (!position) return std::nullopt;
  return std::pair(path.substr(0, open), *position);
}

std::string without_underscores(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '_') out.push_back(c);
  }
  return out;
}

const ConstraintObject* datatype_rule_for(const DatatypeRules& rules, std::string_view datatype) {
  // The document's datatype is lower-cased before the lookup, so a rule is found only if its key
  // in `rules` is lower case. The pointer returned refers into `rules`.
  const auto it = rules.find(unicode_lower(datatype_base(datatype)));
  return it == rules.end() ? nullptr : &it->second;
}

// ---- Attributes ------------------------------------------------------------------------------------

namespace {

// The checks of one present attribute under its effective constraints; false when a value that
// is not an exact decimal ends them before the string checks and the nested attributes.
bool check_one_attribute(const std::string& path, const TyrnAttributeNode& attribute,
                         const JsonValue& effective, PatternCache& patterns,
                         std::vector<TyrnDiagnostic>& errors) {
  const JsonValue* e = &effective;
  const std::string& kind = attribute.kind;
  const std::string& text = attribute.text;
  const std::string_view spelling = payload_string(kind, attribute.json);
  const std::string* json_string = attribute.json ? attribute.json->if_string() : nullptr;
  // `payload` is the JSON string alone, while `spelling` also covers a null held as an object. The
  // length and pattern checks below use `payload`, so for a value whose JSON form is not a string
  // they see an empty text.
  const std::string_view payload = json_string != nullptr ? std::string_view(*json_string) : "";
  auto report = [&](TyrnCode code) { push_diagnostic(errors, code_text(code), path); };

  if (const std::string* type_is = constraint_string(e, "type_is")) {
    if ((*type_is == "tuple" && kind != "TupleLiteral") || (*type_is == "list" && !is_list_kind(kind))) {
      report(TyrnCode::kWrongContainerKind);
    }
  }
  if (const std::string* type = constraint_string(e, "type"); type != nullptr && !type_matches(*type, kind, e)) {
    report(TyrnCode::kTypeMismatch);
  }
  // An attribute without a datatype differs from any required one and is reported. The comparison
  // is exact, unlike the lower-cased lookup that finds datatype rules.
  if (const std::string* datatype = constraint_string(e, "datatype");
      datatype != nullptr && attribute.datatype != *datatype) {
    report(TyrnCode::kTypeMismatch);
  }
  if (kind == "ToggleLiteral") {
    if (const std::string* pair = constraint_string(e, "toggle_pair");
        pair != nullptr && !toggle_pair_accepts(*pair, text)) {
      report(TyrnCode::kTogglePairMismatch);
    }
  } else if (kind == "NullLiteral" && !null_value_matches(spelling, e)) {
    report(TyrnCode::kNullValueMismatch);
  }
  const std::string* reference = constraint_string(e, "reference");
  if (reference != nullptr && *reference == "require" && !is_reference_kind(kind)) {
    report(TyrnCode::kReferenceRequired);
  }
  if (reference != nullptr && *reference == "forbid" && is_reference_kind(kind)) {
    report(TyrnCode::kReferenceForbidden);
  }
  // Runs even when the value is no reference at all: a string under "require" with kind "pointer"
  // gets both kReferenceRequired and kReferenceKindMismatch. "either" adds no test.
  if (reference != nullptr && *reference == "require") {
    if (const std::string* expected = constraint_string(e, "reference_kind")) {
      if ((*expected == "pointer" && kind != "PointerReference") ||
          (*expected == "clone" && kind != "CloneReference")) {
        report(TyrnCode::kReferenceKindMismatch);
      }
    }
  }
  if (is_numeric_kind(kind)) {
    const std::uint64_t digits = count_digits(kind, text);
    const std::string* sign = constraint_string(e, "sign");
    // kSignedNumberKinds leaves out HexLiteral, so "unsigned" places no demand on a hex value.
    if (sign != nullptr && *sign == "unsigned" && is_one_of(kind, kSignedNumberKinds) &&
        has_negative_sign(text)) {
      report(TyrnCode::kNumericFormViolation);
    }
    if (auto min = constraint_unsigned(e, "min_digits"); min && digits < *min) {
      report(TyrnCode::kNumericFormViolation);
    }
    if (auto max = constraint_unsigned(e, "max_digits"); max && digits > *max) {
      report(TyrnCode::kNumericFormViolation);
    }
    if (auto radix = constraint_unsigned(e, "radix"); radix && kind == "RadixLiteral") {
      const auto declared = parse_radix_datatype(attribute.datatype);
      // A radix readable from the datatype must equal the required one. With no datatype, or one
      // that names no radix, the value passes only under allow_unspecified_radix; its digits are
      // tested against the required radix either way.
      const bool datatype_ok =
          declared ? *declared == *radix : constraint_true(e, "allow_unspecified_radix");
      if (!datatype_ok || first_invalid_radix_digit(text, *radix)) {
        report(TyrnCode::kNumericFormViolation);
      }
    }
    const JsonObject* object = e->if_object();
    if (object != nullptr && (object->contains("min_value") || object->contains("max_value"))) {
      // Digit separators are removed before parsing, so "1_500" is compared as 1500.
      const std::string value = without_underscores(text);
      if (!parse_exact_decimal(value)) {
        report(TyrnCode::kNumericFormViolation);
        return false;
      }
      // Both bounds are inclusive: only a minimum greater than the value, or a maximum less than
      // it, is reported.
      if (const std::string* min = constraint_string(e, "min_value");
          min != nullptr && compare_decimal_text(*min, value) == DecimalOrder::kGreater) {
        report(TyrnCode::kNumericFormViolation);
      }
      if (const std::string* max = constraint_string(e, "max_value");
          max != nullptr && compare_decimal_text(*max, value) == DecimalOrder::kLess) {
        report(TyrnCode::kNumericFormViolation);
      }
    }
  }
  if (is_string_like_kind(kind)) {
    const std::uint64_t length = payload.size();
    if (auto min = constraint_unsigned(e, "min_length"); min && length < *min) {
      report(TyrnCode::kStringLengthViolation);
    }
    if (auto max = constraint_unsigned(e, "max_length"); max && length > *max) {
      report(TyrnCode::kStringLengthViolation);
    }
    if (const std::string* pattern = constraint_string(e, "pattern");
        pattern != nullptr && !patterns.matches(*pattern, payload)) {
      report(TyrnCode::kPatternMismatch);
    }
  }
  return true;
}

}  // namespace

// True when there is something to check in an attribute table: declared attributes, or
// closed_attributes alone, under which each attribute present is unexpected. The nested walk uses
// it to decide whether to enter an attribute's own attributes.
bool wants_attribute_check(const JsonValue& constraints) {
  const JsonObject* object = constraints.if_object();
  return object != nullptr &&
         (as_object(object->find("attributes")) != nullptr ||
          constraint_true(*object, "closed_attributes"));
}

void check_attribute_constraints(std::string_view owner_path, const TyrnAttributeNodes& attributes,
                                 const JsonValue& constraints, const DatatypeRules& datatype_rules,
                                 PatternCache& patterns, std::vector<TyrnDiagnostic>& errors) {
  // One frame per attribute table being checked; a nested check runs to its end before the
  // owner's next declared attribute, as a recursive walk would, without using the call stack.
  struct Frame {
    std::string path;
    const TyrnAttributeNodes* attributes;
    // Held by value because a nested frame's constraints may be a merge built during the walk,
    // which nothing else owns.
    JsonValue constraints;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back({std::string(owner_path), &attributes, constraints, 0});
  while (!stack.empty()) {
    // This reference, and `declared` taken from it, last only until the next push_back, which may
    // move the frames. Both are therefore fetched again on each turn and not used after a push.
    Frame& frame = stack.back();
    const JsonObject* declared = frame.constraints.if_object() != nullptr
                   ? as_object(frame.constraints.as_object().find("attributes"))
                   : nullptr;
    if (declared != nullptr && frame.next < declared->size()) {
      // `next` is advanced before the attribute is examined, so every `continue` below, and the
      // return from a nested frame, goes on with the following declared attribute.
      const auto& [name, declared_constraints] = (*declared)[frame.next++];
      std::string path = format_attribute_path(frame.path, name);
      const auto found = frame.attributes->find(name);
      if (found == frame.attributes->end()) {
        // Only the declared constraints count here. A missing attribute has no datatype, so no
        // datatype rule can make it required.
        if (constraint_true(&declared_constraints, "required")) {
          push_diagnostic(errors, code_text(TyrnCode::kMissingRequiredField), path);
        }
        continue;
      }
      const TyrnAttributeNode& attribute = found->second;
      const ConstraintObject* rule =
          attribute.datatype ? datatype_rule_for(datatype_rules, *attribute.datatype) : nullptr;
      JsonValue effective;
      if (rule != nullptr) {
        // The datatype's rule is the base and the attribute's own members are set over it: a rule
        // of min_digits 1 and max_digits 4 with an own max_digits of 2 gives 1 and 2. The merge is
        // one level deep, so an own "attributes" member replaces the rule's as a whole.
        JsonObject merged = *rule;
        if (const JsonObject* own = declared_constraints.if_object()) {
          for (const auto& [key, value] : *own) merged.set(key, value);
        }
        effective = JsonValue(std::move(merged));
      } else {
        effective = declared_constraints;
      }
      // The findings so far are kept, but the attribute's nested attributes are not entered.
      if (!check_one_attribute(path, attribute, effective, patterns, errors)) continue;
      if (wants_attribute_check(effective)) {
        stack.push_back({std::move(path), &attribute.attributes, std::move(effective), 0});
      }
      continue;
    }
    // Reached once all declared attributes are done, so a table's unexpected entries are reported
    // after the findings of its declared ones. Without declared attributes every entry present is
    // unexpected.
    if (constraint_true(&frame.constraints, "closed_attributes")) {
      for (const auto& [name, attribute] : *frame.attributes) {
        if (declared == nullptr || !declared->contains(name)) {
          push_diagnostic(errors, code_text(TyrnCode::kUnexpectedAttributeEntry),
                          format_attribute_path(frame.path, name));
        }
      }
    }
    stack.pop_back();
  }
}

}  // namespace ovra::tyrn
