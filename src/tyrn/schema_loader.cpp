// The schema contract loader: picks the form by content, reads the contract's shape and applies
// the one rewrite of its constraint objects. Every failure ends the load with one message.
#include <utility>

#include "base/text.h"
#include "base/utf8.h"
#include "base/white_space.h"
#include "core/compile.h"
#include "core/options.h"
#include "tyrn/schema_contract.h"

namespace ovra::tyrn {
namespace {

// The error converts to any expected type whose error is a string, so readers with different
// results share this helper. The arguments are positional: their order has to fit the message that
// is named.
std::unexpected<std::string> fail(LoadMessage message,
                                  std::initializer_list<std::string_view> args) {
  return std::unexpected(load_message(message, args));
}

// Decides the form from the first character that is not white space, without parsing. Text such as
// "  {}" is taken as JSON, while "[1]" is not and goes to the Ovra reader. Empty or blank text
// also counts as not JSON.
bool is_json_form(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const base::Utf8Step step = base::decode_utf8(text, i);
    // An ill-formed sequence ends the skipping just as a visible character does. Comparing one
    // byte is enough, since "{" takes a single byte in UTF-8.
    if (!(step.valid && base::is_unicode_white_space(step.scalar))) return text[i] == '{';
    // Advances by the whole scalar, so a white space character of several bytes is not split.
    i += step.size;
  }
  return false;
}

// Accepts the null that a failed find gives, so callers can pass a lookup straight in. An absent
// member, one of another type and an empty string all count as missing.
bool is_non_empty_string(const JsonValue* value) {
  return value != nullptr && value->is_string() && !value->as_string().empty();
}

// The first member whose name is not in `allowed`, or null.
const std::string* first_unknown_member(const JsonObject& object,
                                        std::initializer_list<std::string_view> allowed) {
  for (const auto& [name, value] : object) {
    bool known = false;
    for (std::string_view candidate : allowed) known = known || name == candidate;
    // The pointer refers to the name inside the object, so it may be used only while that object
    // lives.
    if (!known) return &name;
  }
  return nullptr;
}

// The path text as a pattern that matches only itself.
std::string literal_pattern(std::string_view path) {
  // The anchors make the pattern cover the whole text. For example, $.a[0] becomes ^\$\.a\[0\]$,
  // where the dot matches only a dot and the brackets form no character class.
  std::string pattern = "^";
  // The upper bound: every character escaped, plus the two anchors.
  pattern.reserve(path.size() * 2 + 2);
  for (char c : path) {
    if (std::string_view("$()*+.?[\\]^{|}").find(c) != std::string_view::npos) {
      pattern.push_back('\\');
    }
    pattern.push_back(c);
  }
  pattern.push_back('$');
  return pattern;
}

// Recognises the binding that marks a schema document. The order of the tests matters: the
// datatype is checked before it is dereferenced, and the path's size before its segments are
// indexed. A size of exactly two limits the match to the top level, so a nested binding of the
// same key does not select the document form.
bool is_schema_document_event(const core::NativeEvent& event) {
  using Kind = core::NativePathSegment::Kind;
  return event.key() == "tyrn" && event.datatype() && *event.datatype() == "schema" &&
         event.path().size() == 2 && event.path()[0].kind == Kind::kRoot &&
         event.path()[1].kind == Kind::kKey && event.path()[1].key.view() == "tyrn";
}

// The readers report plain strings; this turns such a string into the pipeline's schema error, or
// moves the finished contract out.
ContractResult wrap(std::expected<SchemaContract, std::string> read) {
  if (!read) return std::unexpected(LoadPipelineError::schema(std::move(read.error())));
  return std::move(*read);
}

ContractResult load_ovra_form(std::string_view text, std::string_view source_name) {
  core::CompileOptions options;
  options.datatype_policy = core::DatatypePolicy::kAllowCustom;
  auto compiled = core::compile_bytes(text, options);
  // A compile that returns a result but lists errors is refused too. The message carries only the
  // source name, not the compiler's own errors.
  if (!compiled || !compiled->errors.empty()) {
    return std::unexpected(
        LoadPipelineError::schema(load_message(LoadMessage::kOvraParse, {source_name})));
  }
  auto value = finalized_document_to_json(compiled->events);
  // This error is passed on as it is, without the schema wrapping used for the other failures
  // here.
  if (!value) return std::unexpected(std::move(value.error()));
  for (const core::NativeEvent& event : compiled->events) {
    // The first matching event decides the form, since the loop body returns from there on.
    if (!is_schema_document_event(event)) continue;
    const JsonObject* root = value->if_object();
    const JsonValue* tyrn = root != nullptr ? root->find("tyrn") : nullptr;
    // The event proves only the key, datatype and place; the value is read from the JSON
    // conversion, so its shape is checked here before the reader gets it.
    if (tyrn == nullptr || !tyrn->is_object()) {
      return std::unexpected(LoadPipelineError::schema(
          load_message(LoadMessage::kDocumentMissingTyrn, {source_name})));
    }
    return wrap(read_schema_document(*tyrn, source_name));
  }
  // Without a marking event the whole document is read as a contract, under the same member names
  // as the JSON form.
  return wrap(read_schema_contract_json(*value, source_name));
}

}  // namespace

ContractResult load_schema_contract_text(std::string_view text) {
  return load_schema_contract(text, kMemorySourceName);
}

ContractResult load_schema_contract(std::string_view text, std::string_view source_name) {
  if (!is_json_form(text)) return load_ovra_form(text, source_name);
  auto value = parse_json(text);
  if (!value) {
    return std::unexpected(LoadPipelineError::schema(
        load_message(LoadMessage::kJsonParse, {source_name, value.error()})));
  }
  return wrap(read_schema_contract_json(*value, source_name));
}

std::expected<SchemaContract, std::string> read_schema_contract_json(const JsonValue& value,
                                                                     std::string_view source_name) {
  const JsonObject* object = value.if_object();
  if (object == nullptr) return fail(LoadMessage::kContractNotObject, {source_name});
  // Unknown names are tested before required ones, so {"foo": 1} is reported for "foo" and not for
  // its missing schema_id.
  if (const std::string* unknown = first_unknown_member(
          *object, {"schema_id", "schema_version", "rules", "world", "reference_policy",
                    "datatype_rules", "datatype_allowlist"})) {
    return fail(LoadMessage::kContractUnknownKey, {*unknown, source_name});
  }
  if (!is_non_empty_string(object->find("schema_id"))) {
    return fail(LoadMessage::kContractMissingId, {source_name});
  }
  if (!is_non_empty_string(object->find("schema_version"))) {
    return fail(LoadMessage::kContractMissingVersion, {source_name});
  }
  const JsonValue* rules = object->find("rules");
  if (rules == nullptr) return fail(LoadMessage::kContractMissingRules, {source_name});
  // The optional members are passed as pointers, null when absent. The allowlist comes before the
  // datatype rules, and both have the same type, so swapping them would still compile. The final
  // false permits rules only as an array.
  return read_contract_fields(*rules, object->find("world"), object->find("reference_policy"),
                              object->find("datatype_allowlist"), object->find("datatype_rules"),
                              source_name, false);
}

// Reads the document form, which differs from the contract form in its shorter id and version
// names, its wider set of allowed members and its own messages.
std::expected<SchemaContract, std::string> read_schema_document(const JsonValue& value,
                                                                std::string_view source_name) {
  const JsonObject* object = value.if_object();
  if (object == nullptr) return fail(LoadMessage::kDocumentNotObject, {source_name});
  if (const std::string* unknown = first_unknown_member(
          *object, {"id", "version", "rules", "world", "reference_policy", "datatype_rules",
                    "datatype_allowlist", "patterns", "charsets"})) {
    return fail(LoadMessage::kDocumentUnknownKey, {*unknown, source_name});
  }
  if (!is_non_empty_string(object->find("id"))) {
    return fail(LoadMessage::kDocumentMissingId, {source_name});
  }
  if (!is_non_empty_string(object->find("version"))) {
    return fail(LoadMessage::kDocumentMissingVersion, {source_name});
  }
  const JsonValue* rules = object->find("rules");
  if (rules == nullptr) return fail(LoadMessage::kDocumentMissingRules, {source_name});
  // The final true also admits rules written as an object keyed by path.
  return read_contract_fields(*rules, object->find("world"), object->find("reference_policy"),
                              object->find("datatype_allowlist"), object->find("datatype_rules"),
                              source_name, true);
}

// Builds the contract for both forms. A null optional field leaves the contract's default in
// place. The first failure returns at once, so no partly filled contract reaches the caller.
std::expected<SchemaContract, std::string> read_contract_fields(
    const JsonValue& rules, const JsonValue* world, const JsonValue* reference_policy,
    const JsonValue* datatype_allowlist, const JsonValue* datatype_rules,
    std::string_view source_name, bool object_rules) {
  SchemaContract contract;
  if (world != nullptr) {
    const std::string* text = world->if_string();
    // The comparison is exact, so "Open" is refused, and so is a JSON null: only leaving the
    // member out selects the default.
    if (text == nullptr || (*text != "open" && *text != "closed")) {
      return fail(LoadMessage::kBadWorld, {source_name});
    }
    contract.world = *text;
  }
  if (reference_policy != nullptr) {
    const std::string* text = reference_policy->if_string();
    if (text == nullptr || (*text != "allow" && *text != "forbid")) {
      return fail(LoadMessage::kBadReferencePolicy, {source_name});
    }
    contract.reference_policy = *text;
  }
  if (datatype_allowlist != nullptr) {
    const JsonArray* names = datatype_allowlist->if_array();
    if (names == nullptr) return fail(LoadMessage::kBadAllowlist, {source_name});
    contract.datatype_allowlist.reserve(names->size());
    for (const JsonValue& name : *names) {
      // One entry that is not a string refuses the whole list. An empty list is accepted, and
      // repeated names are kept.
      if (!name.is_string()) return fail(LoadMessage::kBadAllowlist, {source_name});
      contract.datatype_allowlist.push_back(name.as_string());
    }
  }
  if (datatype_rules != nullptr) {
    const JsonObject* entries = datatype_rules->if_object();
    if (entries == nullptr) return fail(LoadMessage::kBadDatatypeRules, {source_name});
    for (const auto& [name, value] : *entries) {
      // The prefix makes the label in messages, such as "datatype_rules.x", distinct from a rule's
      // path.
      auto constraints = read_rule_constraints(value, "datatype_rules." + name, source_name);
      if (!constraints) return std::unexpected(std::move(constraints.error()));
      contract.datatype_rules.insert_or_assign(name, std::move(*constraints));
    }
  }
  // The array form is accepted whatever object_rules says, and the rules keep their order.
  if (const JsonArray* list = rules.if_array()) {
    contract.rules.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
      auto rule = read_contract_rule(i, (*list)[i], source_name);
      if (!rule) return std::unexpected(std::move(rule.error()));
      contract.rules.push_back(std::move(*rule));
    }
  } else if (const JsonObject* members = rules.if_object(); members != nullptr && object_rules) {
    contract.rules.reserve(members->size());
    for (const auto& [name, value] : *members) {
      // Each member's name is the path and its value is the constraint object itself, with no
      // "constraints" member between.
      auto rule = read_contract_rule_entry(name, value, source_name);
      if (!rule) return std::unexpected(std::move(rule.error()));
      contract.rules.push_back(std::move(*rule));
    }
  } else if (object_rules && !rules.is_object()) {
    return fail(LoadMessage::kBadRules, {source_name});
  } else {
    // Reached only when object_rules is false: a contract whose rules are present but not an
    // array, even an object, gets the same message as one without rules.
    return fail(LoadMessage::kContractMissingRules, {source_name});
  }
  return contract;
}

std::expected<SchemaRule, std::string> read_contract_rule(std::size_t index, const JsonValue& value,
                                                          std::string_view source_name) {
  // The index counts from zero, so the third rule is named "2" in messages.
  const std::string at = base::decimal_text(index);
  const JsonObject* object = value.if_object();
  if (object == nullptr) return fail(LoadMessage::kRuleNotObject, {at, source_name});
  const JsonValue* path = object->find("path");
  const JsonValue* selector = object->find("selector");
  const bool has_path = is_non_empty_string(path);
  const bool has_selector = is_non_empty_string(selector);
  // An empty string does not count as a target: "$.a" with an empty selector is a path rule, while
  // two empty strings fail the next test.
  if (has_path && has_selector) return fail(LoadMessage::kRulePathAndSelector, {at, source_name});
  if (!has_path && !has_selector) return fail(LoadMessage::kRuleMissingTarget, {at, source_name});
  const JsonValue* constraints = object->find("constraints");
  if (constraints == nullptr) {
    return fail(LoadMessage::kRuleMissingConstraints, {at, source_name});
  }
  // The tests above leave exactly one usable target, so the pointer read here is not null. The
  // text also labels errors in the constraints.
  const std::string& target = has_path ? path->as_string() : selector->as_string();
  auto checked = read_rule_constraints(*constraints, target, source_name);
  if (!checked) return std::unexpected(std::move(checked.error()));
  SchemaRule rule;
  (has_path ? rule.path : rule.selector) = target;
  rule.constraints = std::move(*checked);
  return rule;
}

std::expected<SchemaRule, std::string> read_contract_rule_entry(std::string_view name,
                                                                const JsonValue& value,
                                                                std::string_view source_name) {
  auto checked = read_rule_constraints(value, name, source_name);
  if (!checked) return std::unexpected(std::move(checked.error()));
  SchemaRule rule;
  rule.path = std::string(name);
  rule.constraints = std::move(*checked);
  return rule;
}

// Copies the constraint object and replaces reference_target_path by an equivalent
// reference_target_pattern. Other members are not checked here.
std::expected<ConstraintObject, std::string> read_rule_constraints(const JsonValue& value,
                                                                   std::string_view label,
                                                                   std::string_view source_name) {
  const JsonObject* object = value.if_object();
  if (object == nullptr) return fail(LoadMessage::kConstraintsNotObject, {label, source_name});
  ConstraintObject copy = *object;
  const std::size_t at = copy.index_of("reference_target_path");
  // An index equal to the size means the member is absent, so the copy is returned unchanged.
  if (at == copy.size()) return copy;
  // The removed value is held here because the path pointer below refers into it until the pattern
  // has been built.
  const JsonValue removed = copy.swap_remove(at);
  // Tested before the path's type, so when both members are present the conflict is reported even
  // if the path is not a string.
  if (copy.contains("reference_target_pattern")) {
    return fail(LoadMessage::kTargetPathAndPattern, {label, source_name});
  }
  const std::string* path = removed.if_string();
  if (path == nullptr || path->empty()) {
    return fail(LoadMessage::kTargetPathNotText, {label, source_name});
  }
  // literal_pattern would escape the star and match only a literal one, so a path meant as a
  // wildcard is refused instead.
  if (path->find('*') != std::string::npos) return fail(LoadMessage::kTargetPathWildcard, {*path});
  // For example, a path of $.a is stored as the pattern ^\$\.a$.
  copy.push_back("reference_target_pattern", literal_pattern(*path));
  return copy;
}

}  // namespace ovra::tyrn
