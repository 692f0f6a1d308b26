// The validation pass and its rule steps: references, the any_of choice and the node checks.
#include "tyrn/validate.h"

#include <algorithm>
#include <deque>
#include <map>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"
#include "tyrn/constraints.h"
#include "tyrn/exact_decimal.h"
#include "tyrn/guarantees.h"
#include "tyrn/node_map.h"
#include "tyrn/node_table.h"
#include "tyrn/resource_policy.h"
#include "tyrn/schema_path.h"
#include "tyrn/validation_codes.h"

namespace ovra::tyrn {
namespace {

// A rule path with its constraints and, once looked up, its node in the table.
struct PathRule {
  static constexpr std::uint32_t kUnlooked = NodeTable::kAbsent - 1;
  std::string_view path;
  const JsonValue* constraints;
  std::uint32_t node = kUnlooked;  // kAbsent where no node holds the path
};

// Rule paths to constraints, each path once, in ascending byte order of the path. The paths a
// selector or a datatype rule reaches share one constraint object: the pass holds each object
// once, in a RuleValues store, and the entries point at it. The paths are views of texts that
// outlive the list: the contract's rules, the node table's paths and the selector matches the
// store keeps.
using RuleMap = std::vector<PathRule>;

// Looks up the nodes of the entries not looked up yet, the lookups overlapped.
void look_up_rule_nodes(RuleMap& rules, const NodeTable& nodes) {
  std::vector<std::string_view> paths;
  std::vector<std::size_t> places;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (rules[i].node != PathRule::kUnlooked) continue;
    paths.push_back(rules[i].path);
    places.push_back(i);
  }
  const std::vector<std::uint32_t> ids = nodes.find_all(paths);
  for (std::size_t i = 0; i < places.size(); ++i) rules[places[i]].node = ids[i];
}

const TyrnNode* rule_node(const NodeTable& nodes, std::uint32_t id) {
  return id == NodeTable::kAbsent ? nullptr : nodes.cached_node(id);
}

class RuleValues {
 public:
  const JsonValue* keep(JsonValue value) { return &values_.emplace_back(std::move(value)); }
  const PathSet& keep_paths(PathSet paths) { return paths_.emplace_back(std::move(paths)); }
  // What a constraint object becomes: its merge with a datatype rule, or its any_of case chosen.
  enum class Step : std::uint8_t { kDatatypeMerge, kCaseChoice };
  // The object a step makes once from its two sources (the constraints of a path and what is
  // merged into them): paths with the same sources get the same object.
  template <typename Make>
  const JsonValue* derived(Step step, const void* first, const void* second, Make&& make) {
    const auto [at, added] = derived_.try_emplace({step, first, second}, nullptr);
    if (added) at->second = keep(make());
    return at->second;
  }

 private:
  std::deque<JsonValue> values_;
  std::deque<PathSet> paths_;
  std::map<std::tuple<Step, const void*, const void*>, const JsonValue*> derived_;
};

using Errors = std::vector<TyrnDiagnostic>;

void report(Errors& errors, TyrnCode code, std::optional<std::string_view> path,
            std::optional<TyrnSpan> span = std::nullopt) {
  push_diagnostic(errors, code_text(code), path, span);
}

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

bool contains_wildcard(std::string_view text) { return text.find("[*]") != std::string_view::npos; }

std::string_view text_or_empty(const std::optional<std::string>& text) {
  return text ? std::string_view(*text) : std::string_view();
}

std::string_view json_string_or_empty(const std::optional<JsonValue>& json) {
  const std::string* text = json ? json->if_string() : nullptr;
  return text != nullptr ? std::string_view(*text) : std::string_view();
}

bool has_member(const JsonValue& constraints, std::string_view key) {
  const JsonObject* object = constraints.if_object();
  return object != nullptr && object->contains(key);
}

// The fields of a node the kind, count and numeric checks read.
struct NodeHead {
  std::string_view kind;
  const std::optional<std::string>* datatype;
  std::optional<TyrnSpan> span;
  std::optional<std::string_view> text;  // nothing where the node's text is none
};

NodeHead head_of(const TyrnNode& node) {
  return NodeHead{node.kind, &node.datatype, node.span,
                  node.text ? std::optional<std::string_view>(*node.text) : std::nullopt};
}

// The node map as the rule steps after resolution see it: the indexed nodes, with the nodes a
// resolved reference replaced and the paths of unresolved ones removed. Only those paths are
// held apart, so resolving costs nothing per node of the document.
class ResolvedNodes {
 public:
  explicit ResolvedNodes(const NodeTable& base) : base_(base) {}

  const TyrnNode* find(std::string_view path) const { return find(path, base_.find(path)); }
  // The same for a path whose node id in the base table is known.
  const TyrnNode* find(std::string_view path, std::uint32_t id) const {
    if (!replaced_.empty()) {
      if (const auto replaced = replaced_.find(path); replaced != replaced_.end()) {
        return replaced->second ? &*replaced->second : nullptr;
      }
    }
    return id == NodeTable::kAbsent ? nullptr : base_.cached_node(id);
  }
  // The kind, datatype and span of what find gives, read from the table's entry unless the node
  // was replaced; nothing where find gives null.
  std::optional<NodeHead> head(std::string_view path) const { return head(path, base_.find(path)); }
  std::optional<NodeHead> head(std::string_view path, std::uint32_t id) const {
    if (!replaced_.empty()) {
      if (const auto replaced = replaced_.find(path); replaced != replaced_.end()) {
        if (!replaced->second) return std::nullopt;
        return head_of(*replaced->second);
      }
    }
    if (id == NodeTable::kAbsent) return std::nullopt;
    const NodeEntry& entry = base_.entry(id);
    return NodeHead{entry.kind(), &entry.datatype(), entry.span(), entry.text()};
  }
  void replace(std::string_view path, TyrnNode node) {
    replaced_.insert_or_assign(std::string(path), std::move(node));
  }
  void remove(std::string_view path) { replaced_.insert_or_assign(std::string(path), std::nullopt); }

 private:
  const NodeTable& base_;
  std::map<std::string, std::optional<TyrnNode>, std::less<>> replaced_;
};

// ---- References ---------------------------------------------------------------------------------

void check_reference_rules(const SchemaContract& contract, const RuleMap& rules,
                           const NodeTable& nodes, PatternCache& patterns, Errors& errors) {
  if (contract.reference_policy && *contract.reference_policy == "forbid") {
    for (const std::uint32_t id : nodes.sorted()) {
      const NodeEntry& entry = nodes.entry(id);
      if (is_reference_kind(entry.kind())) {
        report(errors, TyrnCode::kReferenceForbidden, nodes.path(id), entry.span());
      }
    }
  }
  for (const auto& [path, constraints, id] : rules) {
    // Only these two members lead to a finding here: a rule without them needs no node.
    const std::string* reference = constraint_string(constraints, "reference");
    const std::string* target_pattern = constraint_string(constraints, "reference_target_pattern");
    if (reference == nullptr && target_pattern == nullptr) continue;
    const TyrnNode* found = rule_node(nodes, id);
    if (found == nullptr) continue;
    const TyrnNode& node = *found;
    const bool is_reference = is_reference_kind(node.kind);
    if (reference != nullptr && *reference == "forbid" && is_reference) {
      report(errors, TyrnCode::kReferenceForbidden, path, node.span);
    }
    if (reference != nullptr && *reference == "require") {
      if (!is_reference) {
        report(errors, TyrnCode::kReferenceRequired, path, node.span);
        continue;
      }
      if (const std::string* kind = constraint_string(constraints, "reference_kind")) {
        if ((*kind == "pointer" && node.kind != "PointerReference") ||
            (*kind == "clone" && node.kind != "CloneReference")) {
          report(errors, TyrnCode::kReferenceKindMismatch, path, node.span);
        }
      }
    }
    if (target_pattern != nullptr && is_reference && node.reference &&
        !patterns.matches(*target_pattern, reference_target_text(*node.reference))) {
      report(errors, TyrnCode::kReferenceTargetMismatch, path, node.span);
    }
  }
}

ResolvedNodes resolve_reference_rules(const RuleMap& rules, const NodeTable& nodes,
                                      const ResourcePolicy& limits, Errors& errors) {
  ResolvedNodes resolved(nodes);
  const NodeLookup lookup = [&nodes](std::string_view path) { return nodes.find_node(path); };
  for (const auto& [path, constraints, id] : rules) {
    if (!constraint_true(constraints, "resolve_reference_form")) continue;
    const TyrnNode* found = rule_node(nodes, id);
    if (found == nullptr || !is_reference_kind(found->kind)) continue;
    PathSet visited;
    bool exhausted = false;
    std::optional<TyrnNode> target = resolve_reference(
        *found, lookup, visited, limits.max_reference_resolution_steps, exhausted);
    if (target) {
      target->span = found->span;
      resolved.replace(path, std::move(*target));
      continue;
    }
    if (exhausted) push_policy_diagnostic(errors, path, found->span);
    resolved.remove(path);
  }
  return resolved;
}

// ---- any_of --------------------------------------------------------------------------------------

std::uint64_t utf16_length(std::string_view text) {
  std::uint64_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const base::Utf8Step step = base::decode_utf8(text, i);
    units += step.scalar >= 0x10000 ? 2 : 1;
    i += step.size;
  }
  return units;
}

// The min_value and max_value members of a constraint object, each read as an exact decimal
// once (none where a member is absent or not a decimal text, which no value is compared with).
struct DecimalBounds {
  bool any = false;  // either member is present
  std::optional<ExactDecimal> min;
  std::optional<ExactDecimal> max;
  // Whether a value text (with any "_") reads as an exact decimal within the bounds. Values
  // repeat: the last text's answer is kept.
  bool within(std::string_view text) const;
  mutable std::string last_text;
  mutable std::optional<bool> last_within;
};

bool DecimalBounds::within(std::string_view text) const {
  if (last_within && last_text == text) return *last_within;
  const std::optional<ExactDecimal> value = parse_exact_decimal(without_underscores(text));
  const bool holds =
      value && !(min && compare_decimals(*min, *value) == DecimalOrder::kGreater) &&
      !(max && compare_decimals(*max, *value) == DecimalOrder::kLess);
  last_text.assign(text);
  last_within = holds;
  return holds;
}

DecimalBounds decimal_bounds(const JsonValue& constraints) {
  DecimalBounds bounds;
  bounds.any = has_member(constraints, "min_value") || has_member(constraints, "max_value");
  if (const std::string* min = constraint_string(&constraints, "min_value")) {
    bounds.min = parse_exact_decimal(*min);
  }
  if (const std::string* max = constraint_string(&constraints, "max_value")) {
    bounds.max = parse_exact_decimal(*max);
  }
  return bounds;
}

// The numeric form tests shared by a case choice and a rule check, in their order; `sign_on_hex`
// tells whether the "unsigned" test applies to hex literals. `bounds` are those of
// `constraints`, read beforehand or (when null) here.
bool numeric_form_holds(const JsonValue& constraints, const NodeHead& node, bool sign_on_hex,
                        const DecimalBounds* bounds = nullptr) {
  const std::string_view kind = node.kind;
  const std::string_view text = node.text.value_or(std::string_view());
  const std::string* sign = constraint_string(&constraints, "sign");
  if (sign != nullptr && *sign == "unsigned" && (sign_on_hex || kind != "HexLiteral") &&
      has_negative_sign(text)) {
    return false;
  }
  const auto min_digits = constraint_unsigned(&constraints, "min_digits");
  const auto max_digits = constraint_unsigned(&constraints, "max_digits");
  if (min_digits || max_digits) {
    const std::uint64_t digits = count_digits(kind, text);
    if (min_digits && digits < *min_digits) return false;
    if (max_digits && digits > *max_digits) return false;
  }
  if (auto radix = constraint_unsigned(&constraints, "radix"); radix && kind == "RadixLiteral") {
    const auto declared = parse_radix_datatype(*node.datatype);
    if (declared ? *declared != *radix : !constraint_true(&constraints, "allow_unspecified_radix")) {
      return false;
    }
    if (first_invalid_radix_digit(text, *radix)) return false;
  }
  std::optional<DecimalBounds> read_here;
  if (bounds == nullptr) bounds = &read_here.emplace(decimal_bounds(constraints));
  return !bounds->any || bounds->within(text);
}

bool container_kind_holds(const JsonValue& constraints, std::string_view kind) {
  const std::string* type_is = constraint_string(&constraints, "type_is");
  if (type_is == nullptr) return true;
  if (*type_is == "tuple") return kind == "TupleLiteral";
  if (*type_is == "list") return is_list_kind(kind);
  return true;
}

bool any_of_case_matches(const TyrnNode& node, const JsonValue& a_case, PatternCache& patterns) {
  const std::string& kind = node.kind;
  const std::string_view text = text_or_empty(node.text);
  const std::string_view payload = json_string_or_empty(node.json);
  if (!container_kind_holds(a_case, kind)) return false;
  if (const std::string* type = constraint_string(&a_case, "type");
      type != nullptr && !type_matches(*type, kind, &a_case)) {
    return false;
  }
  if (const std::string* datatype = constraint_string(&a_case, "datatype");
      datatype != nullptr && node.datatype != *datatype) {
    return false;
  }
  if (kind == "ToggleLiteral") {
    if (const std::string* pair = constraint_string(&a_case, "toggle_pair");
        pair != nullptr && !toggle_pair_accepts(*pair, text)) {
      return false;
    }
  } else if (kind == "NullLiteral" &&
             !null_value_matches(payload_string(kind, node.json), &a_case)) {
    return false;
  }
  if (is_string_like_kind(kind)) {
    const std::uint64_t length = utf16_length(payload);
    if (auto min = constraint_unsigned(&a_case, "min_length"); min && length < *min) return false;
    if (auto max = constraint_unsigned(&a_case, "max_length"); max && length > *max) return false;
    if (const std::string* pattern = constraint_string(&a_case, "pattern");
        pattern != nullptr && !patterns.matches(*pattern, payload)) {
      return false;
    }
  }
  if (is_numeric_kind(kind)) {
    static constexpr std::string_view kNumericKeys[] = {"sign",  "min_digits", "max_digits",
                                                        "radix", "min_value",  "max_value"};
    bool any = false;
    for (std::string_view key : kNumericKeys) any = any || has_member(a_case, key);
    if (any && !numeric_form_holds(a_case, head_of(node), true)) return false;
  }
  return true;
}

// Rewrites the rule map in place: an entry's new constraints replace it after its own reading.
RuleMap select_any_of_cases(RuleMap rules, const ResolvedNodes& nodes, PatternCache& patterns,
                            RuleValues& values, Errors& errors) {
  for (auto& [path, constraints, id] : rules) {
    const JsonObject* object = constraints->if_object();
    const JsonValue* any_of = object != nullptr ? object->find("any_of") : nullptr;
    if (any_of == nullptr || !any_of->is_array()) continue;
    const TyrnNode* node = nodes.find(path, id);
    if (node == nullptr) continue;
    const JsonValue* chosen = nullptr;
    for (const JsonValue& a_case : any_of->as_array()) {
      if (any_of_case_matches(*node, a_case, patterns)) {
        chosen = &a_case;
        break;
      }
    }
    if (chosen == nullptr) report(errors, TyrnCode::kTypeMismatch, path, node->span);
    constraints = values.derived(RuleValues::Step::kCaseChoice, constraints, chosen, [&] {
      JsonObject base;
      for (const auto& [key, value] : *object) {
        if (key != "any_of") base.push_back(key, value);
      }
      if (const JsonObject* members = chosen != nullptr ? chosen->if_object() : nullptr) {
        for (const auto& [key, value] : *members) base.set(key, value);
      }
      return JsonValue(std::move(base));
    });
  }
  return rules;
}

// ---- Rule node checks ----------------------------------------------------------------------------

bool has_time_part(std::string_view kind) {
  return kind == "TimeLiteral" || kind == "DateTimeLiteral" || kind == "WTCDateTimeLiteral";
}
bool has_date_part(std::string_view kind) {
  return kind == "DateLiteral" || kind == "DateTimeLiteral" || kind == "WTCDateTimeLiteral";
}

std::string_view without_at_sign(std::string_view text) {
  if (text.starts_with('@')) text.remove_prefix(1);
  return text;
}

void check_temporal_fields(std::string_view path, const JsonValue& rule, const TyrnNode& node,
                           Errors& errors) {
  const auto max_second = constraint_unsigned(&rule, "temporal_max_second");
  const auto max_fraction = constraint_unsigned(&rule, "temporal_max_fraction_digits");
  const auto min_year = constraint_unsigned(&rule, "temporal_min_year");
  const auto max_year = constraint_unsigned(&rule, "temporal_max_year");
  const std::string& kind = node.kind;
  if (!max_second && !max_fraction && !min_year && !max_year) return;
  if (kind == "NullLiteral" && constraint_true(&rule, "nullable")) return;
  if (((max_second || max_fraction) && !has_time_part(kind)) ||
      ((min_year || max_year) && !has_date_part(kind))) {
    report(errors, TyrnCode::kConstraintInapplicable, path, node.span);
    return;
  }
  const std::string_view t = without_at_sign(text_or_empty(node.text));
  if (max_second || max_fraction) {
    std::optional<std::string_view> time;
    if (kind == "TimeLiteral") {
      time = t;
    } else if (const std::size_t at = t.find('T'); at != std::string_view::npos) {
      time = t.substr(at + 1);
    }
    if (time) {
      const std::string_view s = *time;
      if (max_second && s.size() >= 8 && s[2] == ':' && s[5] == ':' &&
          base::is_ascii_digit(s[6]) && base::is_ascii_digit(s[7])) {
        const std::uint64_t seconds = static_cast<std::uint64_t>((s[6] - '0') * 10 + (s[7] - '0'));
        if (seconds > *max_second) {
          report(errors, TyrnCode::kTemporalFieldConstraintMismatch, path, node.span);
        }
      }
      if (max_fraction && s.size() > 9 && s[8] == '.') {
        std::uint64_t digits = 0;
        for (std::size_t i = 9; i < s.size() && base::is_ascii_digit(s[i]); ++i) ++digits;
        if (digits > *max_fraction) {
          report(errors, TyrnCode::kTemporalFieldConstraintMismatch, path, node.span);
        }
      }
    }
  }
  if (t.size() >= 5 && t[4] == '-' && base::is_ascii_digit(t[0]) && base::is_ascii_digit(t[1]) &&
      base::is_ascii_digit(t[2]) && base::is_ascii_digit(t[3])) {
    const std::uint64_t year = static_cast<std::uint64_t>(
        (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0'));
    if ((min_year && year < *min_year) || (max_year && year > *max_year)) {
      report(errors, TyrnCode::kTemporalFieldConstraintMismatch, path, node.span);
    }
  }
}

void check_temporal_context(std::string_view path, const JsonValue& rule, const TyrnNode& node,
                            Errors& errors) {
  if (!has_member(rule, "temporal_context_policy")) return;
  const std::string& kind = node.kind;
  if (kind == "WTCDateTimeLiteral") {
    const std::string_view t = without_at_sign(text_or_empty(node.text));
    const std::size_t amp = t.rfind('&');
    if (amp == std::string_view::npos) return;
    const std::string_view scale = t.substr(amp + 1);
    if (scale != "TT" && scale != "TAI" && scale != "UT1" && scale != "GPS") return;
    const auto suffix = zone_suffix(t.substr(0, amp));
    if (suffix && *suffix != "-00:00") {
      report(errors, TyrnCode::kTemporalContextConflict, path, node.span);
    }
    return;
  }
  if (kind == "NullLiteral" && constraint_true(&rule, "nullable")) return;
  report(errors, TyrnCode::kConstraintInapplicable, path, node.span);
}

// The stages of the node checks, in their order, as bits of a mask.
enum RuleStage : std::uint8_t {
  kKindStage = 1,
  kCountStage = 2,
  kLiteralStage = 4,
  kNumericStage = 8,
  kLengthStage = 16,
  kPatternStage = 32,
  kAttributeStage = 64,
};

// The stages that can report on a rule: a stage none of whose members the rule holds passes
// every node, so it is not run.
std::uint8_t rule_stages(const JsonValue& rule) {
  const auto any = [&rule](std::initializer_list<std::string_view> keys) {
    return std::any_of(keys.begin(), keys.end(),
                       [&rule](std::string_view key) { return has_member(rule, key); });
  };
  std::uint8_t stages = 0;
  if (any({"type_is", "datatype", "type"})) stages |= kKindStage;
  if (any({"length_exact", "min_children", "max_children"})) stages |= kCountStage;
  if (any({"null_value", "null_values", "toggle_pair", "temporal_max_second",
           "temporal_max_fraction_digits", "temporal_min_year", "temporal_max_year",
           "temporal_context_policy"})) {
    stages |= kLiteralStage;
  }
  if (any({"sign", "min_digits", "max_digits", "radix", "min_value", "max_value"})) {
    stages |= kNumericStage;
  }
  if (any({"min_length", "max_length"})) stages |= kLengthStage;
  if (any({"pattern"})) stages |= kPatternStage;
  if (wants_attribute_check(rule)) stages |= kAttributeStage;
  return stages;
}

// The places of `listed` in the order of their node ids, which is the order the nodes' entries,
// events and values lie in memory; the entries without a node last.
template <typename Listed>
std::vector<std::uint32_t> in_node_order(const std::vector<Listed>& listed, std::size_t nodes) {
  auto key = [nodes](std::uint32_t id) { return id == NodeTable::kAbsent ? nodes : id; };
  std::vector<std::uint32_t> start(nodes + 2, 0);
  for (const Listed& entry : listed) ++start[key(entry.id) + 1];
  for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
  std::vector<std::uint32_t> order(listed.size());
  for (std::uint32_t at = 0; at < listed.size(); ++at) order[start[key(listed[at].id)]++] = at;
  return order;
}

void check_rule_nodes(const SchemaContract& contract, const RuleMap& rules, const ResolvedNodes& nodes,
                      const NodeTable& table, PatternCache& patterns, Errors& errors) {
  // Each stage walks every rule before the next starts, so findings come grouped by stage, and
  // within a stage in the order of the rules' paths. The rules that some stage can report on
  // are listed once, with their stages and their node id.
  struct Listed {
    std::string_view path;
    const JsonValue* rule;
    std::uint32_t id;
    std::uint8_t stages;
  };
  std::vector<Listed> listed;
  listed.reserve(rules.size());
  // Paths share constraint objects, so each object's stages are read once.
  std::unordered_map<const JsonValue*, std::uint8_t> stages_of;
  for (const auto& [path, rule, id] : rules) {
    const auto [at, added] = stages_of.try_emplace(rule, 0);
    if (added) at->second = rule_stages(*rule);
    if (at->second != 0) listed.push_back({path, rule, id, at->second});
  }
  // A stage reads the rules' nodes in the order they lie in memory rather than in path order,
  // which would read them scattered; each rule's findings are noted with its place, and put in
  // place order when the stage ends.
  const std::vector<std::uint32_t> by_node = in_node_order(listed, table.size());
  struct Found {
    std::uint32_t place;
    std::size_t first;
    std::size_t end;
  };
  Errors stage_errors;
  std::vector<Found> found;
  auto run_stage = [&](RuleStage stage, auto&& check) {
    for (const std::uint32_t place : by_node) {
      const Listed& entry = listed[place];
      if ((entry.stages & stage) == 0) continue;
      const std::size_t before = stage_errors.size();
      check(entry, stage_errors);
      if (stage_errors.size() != before) found.push_back({place, before, stage_errors.size()});
    }
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.place < b.place; });
    for (const Found& f : found) {
      for (std::size_t k = f.first; k < f.end; ++k) errors.push_back(std::move(stage_errors[k]));
    }
    stage_errors.clear();
    found.clear();
  };
  // The kind, count and numeric stages read only a node's kind, datatype, span and text, which
  // its entry gives without the node record being built; the other stages read the record.
  auto each_rule = [&](RuleStage stage, auto&& check) {
    run_stage(stage, [&](const Listed& entry, Errors& out) {
      if (const TyrnNode* node = nodes.find(entry.path, entry.id)) {
        check(entry.path, *entry.rule, *node, out);
      }
    });
  };
  run_stage(kKindStage, [&](const Listed& entry, Errors& out) {
    const std::optional<NodeHead> head = nodes.head(entry.path, entry.id);
    if (!head) return;
    const std::string_view path = entry.path;
    const JsonValue& rule = *entry.rule;
    const NodeHead& node = *head;
    if (!container_kind_holds(rule, node.kind)) {
      report(out, TyrnCode::kWrongContainerKind, path, node.span);
    }
    if (const std::string* datatype = constraint_string(&rule, "datatype");
        datatype != nullptr && *node.datatype != *datatype) {
      report(out, TyrnCode::kTypeMismatch, path, node.span);
    }
    if (const std::string* type = constraint_string(&rule, "type");
        type != nullptr && !type_matches(*type, node.kind, &rule)) {
      bool tuple_element = false;
      if (const auto owner = trailing_position(path)) {
        const std::optional<NodeHead> owner_node = nodes.head(owner->first);
        tuple_element = owner_node && owner_node->kind == "TupleLiteral";
      }
      report(out, tuple_element ? TyrnCode::kTupleElementTypeMismatch : TyrnCode::kTypeMismatch,
             path, node.span);
    }
  });
  run_stage(kCountStage, [&](const Listed& entry, Errors& out) {
    const std::string_view path = entry.path;
    const JsonValue& rule = *entry.rule;
    const std::optional<std::uint64_t> count = table.child_count_at(entry.id);
    if (!count) return;
    const std::optional<NodeHead> head = nodes.head(entry.path, entry.id);
    const std::optional<TyrnSpan> span = head ? head->span : std::optional<TyrnSpan>();
    const std::uint64_t c = *count;
    if (auto exact = constraint_unsigned(&rule, "length_exact"); exact && *exact != c) {
      report(out, TyrnCode::kTupleArityMismatch, path, span);
    }
    if (auto min = constraint_unsigned(&rule, "min_children"); min && *min > c) {
      report(out, TyrnCode::kContainerCardinalityMismatch, path, span);
    }
    if (auto max = constraint_unsigned(&rule, "max_children"); max && *max < c) {
      report(out, TyrnCode::kContainerCardinalityMismatch, path, span);
    }
  });
  each_rule(kLiteralStage, [&](std::string_view path, const JsonValue& rule, const TyrnNode& node,
                               Errors& out) {
    if (node.kind == "NullLiteral" &&
        !null_value_matches(payload_string(node.kind, node.json), &rule)) {
      report(out, TyrnCode::kNullValueMismatch, path, node.span);
    }
    if (node.kind == "ToggleLiteral") {
      if (const std::string* pair = constraint_string(&rule, "toggle_pair");
          pair != nullptr && !toggle_pair_accepts(*pair, text_or_empty(node.text))) {
        report(out, TyrnCode::kTogglePairMismatch, path, node.span);
      }
    }
    check_temporal_fields(path, rule, node, out);
    check_temporal_context(path, rule, node, out);
  });
  // Paths share constraint objects, mostly in runs: the bounds of the last one are kept.
  const JsonValue* bounds_of = nullptr;
  DecimalBounds bounds;
  run_stage(kNumericStage, [&](const Listed& entry, Errors& out) {
    const std::optional<NodeHead> head = nodes.head(entry.path, entry.id);
    if (!head || !is_numeric_kind(head->kind)) return;
    if (entry.rule != bounds_of) {
      bounds_of = entry.rule;
      bounds = decimal_bounds(*entry.rule);
    }
    if (!numeric_form_holds(*entry.rule, *head, false, &bounds)) {
      report(out, TyrnCode::kNumericFormViolation, entry.path, head->span);
    }
  });
  each_rule(kLengthStage, [&](std::string_view path, const JsonValue& rule, const TyrnNode& node,
                              Errors& out) {
    if (!is_string_like_kind(node.kind) || !node.json || !node.json->is_string()) return;
    const std::uint64_t n = base::count_utf8_scalars(node.json->as_string());
    const auto min = constraint_unsigned(&rule, "min_length");
    const auto max = constraint_unsigned(&rule, "max_length");
    if ((min && *min > n) || (max && *max < n)) {
      report(out, TyrnCode::kStringLengthViolation, path, node.span);
    }
  });
  each_rule(kPatternStage, [&](std::string_view path, const JsonValue& rule, const TyrnNode& node,
                               Errors& out) {
    if (!is_string_like_kind(node.kind) || !node.json || !node.json->is_string()) return;
    if (const std::string* pattern = constraint_string(&rule, "pattern");
        pattern != nullptr && !patterns.matches(*pattern, node.json->as_string())) {
      report(out, TyrnCode::kPatternMismatch, path, node.span);
    }
  });
  each_rule(kAttributeStage, [&](std::string_view path, const JsonValue& rule, const TyrnNode& node,
                                 Errors& out) {
    if (wants_attribute_check(rule)) {
      check_attribute_constraints(path, node.attributes, rule, contract.datatype_rules, patterns,
                                  out);
    }
  });
}

// ---- The pass --------------------------------------------------------------------------------------

// Steps 1 to 3: false when the pass must stop before the events are indexed (a policy-object
// error; with a contract also any limit breach, the event count's included).
bool check_limits(std::size_t event_count, const TyrnValidationOptions& options,
                  const std::optional<SchemaContract>& contract, ResourcePolicy& limits,
                  Errors& errors) {
  if (contract) parse_resource_policy(limits, contract->resource_policy, errors);
  parse_resource_policy(limits, options.resource_policy, errors);
  if (!errors.empty()) return false;
  if (event_count > limits.max_events) push_policy_diagnostic(errors, "$");
  if (!contract) return true;
  if (contract->rules.size() > limits.max_rules) push_policy_diagnostic(errors, "$");
  for (const SchemaRule& rule : contract->rules) {
    const std::string_view label = present(rule.path)       ? std::string_view(*rule.path)
                                   : present(rule.selector) ? std::string_view(*rule.selector)
                                                            : std::string_view("$");
    if (label.size() > limits.max_path_length) push_policy_diagnostic(errors, label);
    check_constraint_limits(JsonValue(rule.constraints), label, 1, limits, errors);
  }
  for (const auto& [name, constraints] : contract->datatype_rules) {
    check_constraint_limits(JsonValue(constraints), "datatype_rules." + name, 1, limits, errors);
  }
  return errors.empty();
}

// Step 8: the rule map of the well-formed path rules.
RuleMap check_schema_rules(const SchemaContract& contract, RuleValues& values, Errors& errors) {
  std::map<std::string_view, const JsonValue*> rules;
  if (contract.reference_policy && *contract.reference_policy != "allow" &&
      *contract.reference_policy != "forbid") {
    report(errors, TyrnCode::kInvalidReferenceConstraint, "$");
  }
  for (const auto& [name, constraints] : contract.datatype_rules) {
    check_constraint_object(contract, "datatype_rules." + name, constraints, errors);
  }
  for (const SchemaRule& rule : contract.rules) {
    const bool has_path = present(rule.path);
    const bool has_selector = present(rule.selector);
    if (has_path == has_selector) {
      report(errors, TyrnCode::kRuleMissingPath, std::nullopt);
      continue;
    }
    const std::string& label = has_path ? *rule.path : *rule.selector;
    if (contains_wildcard(label)) {
      push_policy_diagnostic(errors, label);
      continue;
    }
    if (!has_path) {
      check_constraint_object(contract, label, rule.constraints, errors);
      continue;
    }
    if (rules.contains(label)) {
      report(errors, TyrnCode::kDuplicateRulePath, label);
      continue;
    }
    if (!check_constraint_object(contract, label, rule.constraints, errors)) continue;
    if (const std::string* datatype = constraint_string(rule.constraints, "datatype");
        datatype != nullptr && !contract.datatype_allowlist.empty() &&
        std::find(contract.datatype_allowlist.begin(), contract.datatype_allowlist.end(),
                  *datatype) == contract.datatype_allowlist.end()) {
      report(errors, TyrnCode::kDatatypeAllowlistReject, label);
    }
    rules.emplace(label, values.keep(JsonValue(rule.constraints)));
  }
  RuleMap list;
  list.reserve(rules.size());
  for (const auto& [path, constraints] : rules) list.push_back({path, constraints});
  return list;
}

// The entries of ordered lists, each path once, in order: of the lists holding a path, the
// first one's entry is kept. The lists' heads are kept in a heap, so the merge costs
// log(lists) per entry.
RuleMap merge_rule_lists(std::vector<RuleMap> lists) {
  if (lists.size() == 1) return std::move(lists.front());
  struct Head {
    std::size_t list;
    std::size_t at;
  };
  // The heap's top is the smallest path, of the first list among equal ones.
  auto after = [&lists](const Head& a, const Head& b) {
    const std::string_view x = lists[a.list][a.at].path;
    const std::string_view y = lists[b.list][b.at].path;
    return x != y ? x > y : a.list > b.list;
  };
  std::vector<Head> heap;
  std::size_t total = 0;
  for (std::size_t l = 0; l < lists.size(); ++l) {
    total += lists[l].size();
    if (!lists[l].empty()) heap.push_back({l, 0});
  }
  std::make_heap(heap.begin(), heap.end(), after);
  RuleMap merged;
  merged.reserve(total);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), after);
    Head& head = heap.back();
    const PathRule& entry = lists[head.list][head.at];
    if (merged.empty() || merged.back().path != entry.path) merged.push_back(entry);
    if (++head.at < lists[head.list].size()) {
      std::push_heap(heap.begin(), heap.end(), after);
    } else {
      heap.pop_back();
    }
  }
  return merged;
}

// Step 9: each selector's matches join the list after the entries before them, which win.
void expand_selector_rules(const SchemaContract& contract, const SelectorIndex& selectors,
                           const ResourcePolicy& limits, RuleMap& rules, RuleValues& values,
                           Errors& errors) {
  // The list and each selector's matches are ordered lists of their own, merged in one pass at
  // the end.
  std::vector<RuleMap> lists;
  lists.push_back(std::move(rules));
  std::uint64_t expansions = 0;
  for (const SchemaRule& rule : contract.rules) {
    if (!present(rule.selector) || present(rule.path)) continue;
    std::optional<SelectorIndex::Matches> expanded = selectors.expand_matches(*rule.selector, errors);
    if (!expanded) continue;
    values.keep_paths(std::move(expanded->texts));  // the matches' texts, where no node holds them
    const std::vector<SelectorIndex::Match>& matches = expanded->matches;
    RuleMap& list = lists.emplace_back();
    list.reserve(matches.size());
    const JsonValue* constraints = nullptr;
    bool stopped = false;
    for (const SelectorIndex::Match& match : matches) {
      if (++expansions > limits.max_selector_expansions) {
        push_policy_diagnostic(errors, *rule.selector);
        stopped = true;
        break;
      }
      if (constraints == nullptr) constraints = values.keep(JsonValue(rule.constraints));
      list.push_back({match.path, constraints,
                      match.id == NodeTable::kAbsent ? PathRule::kUnlooked : match.id});
    }
    if (stopped) break;
    if (matches.empty() && constraint_true(rule.constraints, "required")) {
      report(errors, TyrnCode::kMissingRequiredField, *rule.selector);
    }
  }
  rules = merge_rule_lists(std::move(lists));
}

// Step 10: the explicit rule of a path wins over its datatype rule member by member.
void merge_datatype_rules(const SchemaContract& contract, const NodeTable& nodes, RuleMap& rules,
                          RuleValues& values) {
  if (contract.datatype_rules.empty()) return;
  // The nodes come in ascending path order: the list is copied beside them, the entries of
  // datatyped nodes merged or added where they belong.
  RuleMap merged;
  merged.reserve(rules.size());
  std::size_t cursor = 0;
  // Nodes mostly share a few datatype texts: the rule of the last one read is kept.
  std::optional<std::string_view> last_datatype;
  const ConstraintObject* last_rule = nullptr;
  for (const std::uint32_t id : nodes.sorted()) {
    if (!nodes.has_datatype(id)) continue;
    const std::optional<std::string>& datatype = nodes.entry(id).datatype();
    if (last_datatype != *datatype) {
      last_datatype = *datatype;
      last_rule = datatype_rule_for(contract.datatype_rules, *datatype);
    }
    const ConstraintObject* rule = last_rule;
    if (rule == nullptr) continue;
    const std::string_view path = nodes.path(id);
    while (cursor < rules.size() && rules[cursor].path < path) merged.push_back(rules[cursor++]);
    const bool has_entry = cursor < rules.size() && rules[cursor].path == path;
    const JsonValue* explicit_rule = has_entry ? rules[cursor].constraints : nullptr;
    const JsonValue* combined = values.derived(RuleValues::Step::kDatatypeMerge, explicit_rule, rule, [&] {
      JsonObject members;
      if (explicit_rule != nullptr && explicit_rule->is_object()) members = explicit_rule->as_object();
      for (const auto& [key, value] : *rule) {
        if (!members.contains(key)) members.push_back(key, value);
      }
      return JsonValue(std::move(members));
    });
    if (has_entry) ++cursor;
    merged.push_back({path, combined, id});
  }
  merged.insert(merged.end(), rules.begin() + static_cast<std::ptrdiff_t>(cursor), rules.end());
  rules = std::move(merged);
}

bool in_header(const TyrnEvent& event) { return event.plane == kHeaderPlane; }
bool in_header(const core::NativeEvent& event) {
  return event.source_plane() == core::SourcePlane::kHeader;
}
bool in_header(const ViewNode&) { return false; }  // header bindings make no records
std::optional<TyrnSpan> span_of(const TyrnEvent& event) { return event.span; }
std::optional<TyrnSpan> span_of(const ViewNode& node) { return node.span; }
std::optional<TyrnSpan> span_of(const core::NativeEvent& event) {
  return TyrnSpan{event.span().start.offset, event.span().end.offset};
}

void check_trailing_separators(const std::vector<TyrnEvent>& events, const NodeTable&,
                               std::string_view severity, Errors& errors, Errors& warnings) {
  check_trailing_separators(events, severity, errors, warnings);
}
void check_trailing_separators(std::span<const core::NativeEvent> events, const NodeTable& nodes,
                               std::string_view severity, Errors& errors, Errors& warnings) {
  check_compiled_trailing_separators(events, nodes, severity, errors, warnings);
}
void check_trailing_separators(std::span<const ViewNode> events, const NodeTable& nodes,
                               std::string_view severity, Errors& errors, Errors& warnings) {
  check_compiled_trailing_separators(events, nodes, severity, errors, warnings);
}

// Step 15: coverage through one set of covered paths, so each event costs one lookup.
template <typename Events>
void check_closed_world(const SchemaContract& contract, const Events& events,
                        const NodeTable& nodes, const std::optional<SelectorIndex>& selectors,
                        Errors& errors) {
  PathSet covered;
  PathSet expanded_selectors;
  for (const SchemaRule& rule : contract.rules) {
    if (present(rule.path)) {
      covered.insert(*rule.path);
    } else if (present(rule.selector) && expanded_selectors.insert(*rule.selector).second) {
      if (auto matches = selectors->expand(*rule.selector, errors)) covered.merge(*matches);
    }
  }
  for (std::size_t e = 0; e < events.size(); ++e) {
    if (in_header(events[e])) continue;
    const std::string_view path = nodes.event_path(e);
    if (!covered.contains(path)) report(errors, TyrnCode::kUnexpectedBinding, path, span_of(events[e]));
  }
}

// Whether an attribute anywhere in the tree has a payload over the string limit, measured as
// check_string_payload_length measures the attribute nodes.
bool attribute_payload_over_limit(const TyrnAttributeMap& attributes, const ResourcePolicy& limits) {
  std::vector<const TyrnAttributeMap*> stack{&attributes};
  while (!stack.empty()) {
    const TyrnAttributeMap* map = stack.back();
    stack.pop_back();
    for (const auto& [key, attribute] : *map) {
      const TyrnValue& value = attribute.value;
      if (string_payload_over_limit(value.kind, value.json, value.text.value_or(std::string()),
                                    limits)) {
        return true;
      }
      if (!attribute.attributes.empty()) stack.push_back(&attribute.attributes);
    }
  }
  return false;
}

// Step 5's string limit over every node, findings in path order. The values are read in node
// order, which keeps to the document's; only the nodes that may have a finding (a long string,
// an attribute tree) are visited again in path order.
void check_string_payloads(const NodeTable& nodes, const ResourcePolicy& limits, Errors& errors) {
  std::vector<std::uint32_t> marked;
  for (std::uint32_t id = 0; id < nodes.size(); ++id) {
    const NodeTraits& traits = nodes.traits(id);
    if (traits.has_attributes || traits.long_string) marked.push_back(id);
  }
  if (marked.empty()) return;
  // The marked nodes are put in path order by their own texts, not found in a walk of all.
  std::vector<std::string_view> texts;
  texts.reserve(marked.size());
  for (const std::uint32_t id : marked) texts.push_back(nodes.path(id));
  std::vector<std::uint32_t> order(marked.size());
  for (std::uint32_t at = 0; at < order.size(); ++at) order[at] = at;
  sort_by_path_text(order, texts);
  for (const std::uint32_t at : order) {
    const std::uint32_t id = marked[at];
    if (!nodes.traits(id).has_attributes) {
      push_policy_diagnostic(errors, nodes.path(id), nodes.entry(id).span());
      continue;
    }
    // The node's own payload was measured when it was filed: its record (with the attribute
    // tree in node form) is built only where it or an attribute has a finding.
    if (!nodes.traits(id).long_string &&
        !attribute_payload_over_limit(*nodes.entry(id).attributes(), limits)) {
      continue;
    }
    check_string_payload_length(nodes.node(id), nodes.path(id), limits, errors);
  }
}

// Steps 4 to 16, under the limits of steps 1 to 3, over validator events or compiled events read
// in place.
template <typename Events>
NodeTable table_of(const Events& events, const ResourcePolicy& limits, Errors& errors,
                   const std::shared_ptr<const void>& texts, std::vector<std::string_view> paths) {
  if constexpr (std::is_same_v<Events, std::span<const ViewNode>>) {
    return NodeTable(events, limits, errors, texts, std::move(paths));
  } else {
    return NodeTable(events, limits, errors);
  }
}

template <typename Events>
TyrnValidationResult validate_within_limits(const Events& events,
                                            const TyrnValidationOptions& options,
                                            const std::optional<SchemaContract>& contract,
                                            const ResourcePolicy& limits, Errors errors,
                                            const std::shared_ptr<const void>& texts = {},
                                            std::vector<std::string_view> paths = {}) {
  Errors warnings;

  const NodeTable nodes = table_of(events, limits, errors, texts, std::move(paths));
  check_string_payloads(nodes, limits, errors);
  check_trailing_separators(events, nodes, options.trailing_separator_severity, errors, warnings);
  if (!contract) return collect_value_facts(std::move(errors), std::move(warnings), nodes);
  const std::size_t before = errors.size();
  RuleValues values;
  RuleMap rules = check_schema_rules(*contract, values, errors);
  if (errors.size() != before) {
    return collect_value_facts(std::move(errors), std::move(warnings), nodes);
  }
  // The selector namespace is built only for a contract that has selectors.
  const bool has_selectors = std::any_of(contract->rules.begin(), contract->rules.end(),
                                         [](const SchemaRule& rule) { return present(rule.selector); });
  std::optional<SelectorIndex> selectors;
  if (has_selectors) selectors.emplace(nodes);
  if (selectors) expand_selector_rules(*contract, *selectors, limits, rules, values, errors);
  merge_datatype_rules(*contract, nodes, rules, values);
  look_up_rule_nodes(rules, nodes);
  for (const auto& [path, constraints, id] : rules) {
    if (constraint_true(constraints, "required") && id == NodeTable::kAbsent) {
      report(errors, TyrnCode::kMissingRequiredField, path);
    }
  }
  PatternCache patterns;
  check_reference_rules(*contract, rules, nodes, patterns, errors);
  const ResolvedNodes resolved = resolve_reference_rules(rules, nodes, limits, errors);
  const RuleMap effective =
      select_any_of_cases(std::move(rules), resolved, patterns, values, errors);
  check_rule_nodes(*contract, effective, resolved, nodes, patterns, errors);
  if (contract->world == "closed") check_closed_world(*contract, events, nodes, selectors, errors);
  return collect_value_facts(std::move(errors), std::move(warnings), nodes);
}

// A pass that stops at its limits.
TyrnValidationResult stopped_at_limits(Errors errors) {
  return collect_value_facts(std::move(errors), {}, {}, {});
}

// The pass over compiled events or their records, read in place.
template <typename Event>
TyrnValidationResult validate_in_place(std::span<const Event> events,
                                       const std::optional<SchemaContract>& contract,
                                       const TyrnValidationOptions& options,
                                       const std::shared_ptr<const void>& texts = {},
                                       std::vector<std::string_view> paths = {}) {
  Errors errors;
  ResourcePolicy limits;
  if (!check_limits(events.size(), options, contract, limits, errors)) {
    return stopped_at_limits(std::move(errors));
  }
  return validate_within_limits(events, options, contract, limits, std::move(errors), texts,
                                std::move(paths));
}

}  // namespace

TyrnValidationResult validate_with_contract(const std::vector<TyrnEvent>& events,
                                            const TyrnValidationOptions& options,
                                            const std::optional<SchemaContract>& contract) {
  Errors errors;
  ResourcePolicy limits;
  if (!check_limits(events.size(), options, contract, limits, errors)) {
    return stopped_at_limits(std::move(errors));
  }
  return validate_within_limits(events, options, contract, limits, std::move(errors));
}

std::uint64_t validation_event_limit(const std::optional<SchemaContract>& contract,
                                     const TyrnValidationOptions& options) {
  Errors errors;
  ResourcePolicy limits;
  if (contract) parse_resource_policy(limits, contract->resource_policy, errors);
  parse_resource_policy(limits, options.resource_policy, errors);
  return errors.empty() ? limits.max_events : 0;
}

std::optional<TyrnValidationResult> validation_stopped_at_limits(
    std::size_t event_count, const std::optional<SchemaContract>& contract,
    const TyrnValidationOptions& options) {
  Errors errors;
  ResourcePolicy limits;
  if (check_limits(event_count, options, contract, limits, errors)) return std::nullopt;
  return stopped_at_limits(std::move(errors));
}

TyrnValidationResult validate_events_entry(TyrnValidationInput input) {
  return validate_with_contract(input.events, input.options, input.contract);
}

TyrnValidationResult validate_compiled_events(std::span<const core::NativeEvent> events,
                                              const std::optional<SchemaContract>& contract,
                                              const TyrnValidationOptions& options) {
  return validate_in_place(events, contract, options);
}

TyrnValidationResult validate_view_nodes(std::span<const ViewNode> nodes,
                                         const std::optional<SchemaContract>& contract,
                                         const TyrnValidationOptions& options,
                                         std::shared_ptr<const void> texts,
                                         std::vector<std::string_view> paths) {
  return validate_in_place(nodes, contract, options, texts, std::move(paths));
}

}  // namespace ovra::tyrn
