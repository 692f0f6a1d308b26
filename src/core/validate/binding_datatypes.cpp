// Datatype validation over events and attribute blocks, with the resolution of typed references.
// The attribute walk is a visitor of the tree walk and chains are followed in a loop, so neither
// a deep value nor a long reference chain uses the C++ stack.
#include "core/validate/binding_datatypes.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <utility>

#include "base/internal_fault.h"
#include "core/flatten/tree_walk.h"
#include "core/parser/datatype_text.h"
#include "core/validate/validate_diagnostics.h"
#include "core/validate/value_reading.h"

namespace ovra::core {

namespace {

using validate_detail::reference_segments;
using validate_detail::reference_step;

absl::string_view as_absl(std::string_view text) { return {text.data(), text.size()}; }

// Where a descent through reference steps stands: a value with the attribute block that goes
// with it, or an attribute entry.
struct Cursor {
  const ParsedValue* value = nullptr;
  const AttributeMap* attributes = nullptr;
  const AttributeEntry* entry = nullptr;
};

bool leave_entry(Cursor& at) {
  if (at.entry == nullptr) return true;
  if (!at.entry->value) return false;
  at = {at.entry->value.get(), nullptr, nullptr};
  return true;
}

bool descend_step(Cursor& at, const ReferenceSegment& segment) {
  switch (segment.kind) {
    case ReferenceSegmentKind::kIndex: {
      if (!leave_entry(at)) return false;
      const ParsedValue& value = *at.value;
      const std::vector<ParsedValue>* elements = nullptr;
      if (const auto* list = value.get_if<ListNode>()) elements = &list->items;
      if (const auto* tuple = value.get_if<TupleLiteral>()) elements = &tuple->items;
      if (const auto* node = value.get_if<NodeLiteral>()) elements = &node->children;
      if (elements == nullptr || segment.index >= elements->size()) return false;
      at = {&(*elements)[segment.index], nullptr, nullptr};
      return true;
    }
    case ReferenceSegmentKind::kMember: {
      if (at.entry != nullptr && !at.entry->object_members.empty()) {
        if (const AttributeEntry* member = at.entry->object_members.find(segment.key)) {
          at.entry = member;
          return true;
        }
      }
      if (!leave_entry(at)) return false;
      const ObjectNode* object = at.value->get_if<ObjectNode>();
      if (object == nullptr) return false;
      for (const ParsedBinding& member : object->members) {
        if (member.key == segment.key) {
          at = {&member.value, &member.attributes(), nullptr};
          return true;
        }
      }
      return false;
    }
    case ReferenceSegmentKind::kAttribute: {
      const AttributeMap* map = at.entry != nullptr ? &at.entry->attributes : at.attributes;
      if (map == nullptr) return false;
      const AttributeEntry* entry = map->find(segment.key);
      if (entry == nullptr) return false;
      at = {nullptr, nullptr, entry};
      return true;
    }
  }
  return false;
}

const ParsedValue* descend(const ParsedValue& value, const AttributeMap& attributes,
                           std::span<const ReferenceSegment> rest) {
  Cursor at{&value, &attributes, nullptr};
  for (const ReferenceSegment& segment : rest) {
    if (!descend_step(at, segment)) return nullptr;
  }
  if (at.entry != nullptr) return at.entry->value ? at.entry->value.get() : nullptr;
  return at.value;
}

// The target text of a reference's segments, with the byte length after each step so that
// every prefix is a view of it.
void form_target(const std::vector<ReferenceSegment>& segments, std::string& target,
                 std::vector<std::size_t>& ends) {
  target.assign(1, '$');
  ends.assign(1, target.size());
  for (const ReferenceSegment& segment : segments) {
    push_reference_step(target, reference_step(segment));
    ends.push_back(target.size());
  }
}

// The value one reference names, or null: longest prefix first, each prefix looked up once.
template <typename Events>
const ParsedValue* reference_candidate(const std::vector<ReferenceSegment>& segments,
                                       std::string_view target,
                                       const std::vector<std::size_t>& ends, const Events& events,
                                       const PathPositionMap& targets) {
  if (segments.empty() || targets.empty()) return nullptr;
  const std::size_t n = segments.size();
  // A prefix holding an attribute step is never looked up: only those before the first one.
  const std::size_t first_attribute =
      static_cast<std::size_t>(std::find_if(segments.begin(), segments.end(),
                                            [](const ReferenceSegment& s) {
                                              return s.kind == ReferenceSegmentKind::kAttribute;
                                            }) -
                               segments.begin());
  for (std::size_t k = std::min(n, first_attribute); k >= 1; --k) {
    const std::optional<std::size_t> found = targets.find(target.substr(0, ends[k]));
    if (!found || *found >= events.size()) return nullptr;
    const auto& event = events[*found];
    if (k == n) return &event_value(event);
    const ParsedValue* candidate = descend(event_value(event), event_attributes(event),
                                           std::span<const ReferenceSegment>(segments).subspan(k));
    if (candidate != nullptr) return candidate;
    if (k == 1) return nullptr;
  }
  return nullptr;
}

template <typename Events>
const ParsedValue* resolve(const ParsedValue& value, const Events& events,
                           const PathPositionMap& targets, ReferenceVisitedSet& visited) {
  const ParsedValue* current = &value;
  std::string target;
  std::vector<std::size_t> ends;
  while (const std::vector<ReferenceSegment>* segments = reference_segments(*current)) {
    form_target(*segments, target, ends);
    if (!visited.insert(target).second) return current;  // the cycle closes here
    current = reference_candidate(*segments, target, ends, events, targets);
    if (current == nullptr) return nullptr;
  }
  return current;
}

// Resolves the typed references of one road with the outcome of every target text kept, so
// that a chain is followed once however many of its links are typed.
//
// The outcome of a reference depends only on its target text: the value that text names is
// fixed, and so is every later step. Following from a target text t, the chain either ends
// (every text met shares that end), or meets a text again; then each text on the cycle resolves
// to the cycle's value whose own target is that text, and each text before the cycle to what
// the cycle's first text resolves to. This is what a fresh walk with its own visited set gives.
template <typename Events>
class MemoResolver {
 public:
  MemoResolver(const Events& events, const PathPositionMap& targets)
      : events_(events), targets_(targets) {}

  const ParsedValue* resolve(const ParsedValue& value) {
    const std::vector<ReferenceSegment>* segments = reference_segments(value);
    if (segments == nullptr) return &value;
    form_target(*segments, target_, ends_);
    if (auto known = outcome_.find(as_absl(target_)); known != outcome_.end()) {
      return known->second;
    }
    const ParsedValue* candidate =
        reference_candidate(*segments, target_, ends_, events_, targets_);
    // One step to a value (or to nothing): nothing worth keeping.
    if (candidate == nullptr || !is_reference(*candidate)) return candidate;

    on_chain_.clear();
    chain_.clear();
    on_chain_.emplace(target_, 0);
    chain_.push_back(&value);
    const ParsedValue* current = candidate;
    while (true) {
      // `current` is a reference; find its target text's outcome.
      segments = reference_segments(*current);
      form_target(*segments, target_, ends_);
      if (auto known = outcome_.find(as_absl(target_)); known != outcome_.end()) {
        return settle(known->second, chain_.size());
      }
      if (auto seen = on_chain_.find(as_absl(target_)); seen != on_chain_.end()) {
        return settle(current, seen->second);
      }
      on_chain_.emplace(target_, chain_.size());
      chain_.push_back(current);
      candidate = reference_candidate(*segments, target_, ends_, events_, targets_);
      if (candidate == nullptr || !is_reference(*candidate)) {
        return settle(candidate, chain_.size());
      }
      current = candidate;
    }
  }

 private:
  // Keeps the outcome of every text of the chain: texts on a cycle entered at `cycle_entry`
  // resolve to the reference that follows them, every other text to `outcome`. Returns the
  // chain's first text's outcome, which is `outcome` (the first text is never past the entry).
  const ParsedValue* settle(const ParsedValue* outcome, std::size_t cycle_entry) {
    for (const auto& [text, position] : on_chain_) {
      outcome_.emplace(text, position > cycle_entry ? chain_[position] : outcome);
    }
    return outcome;
  }

  static bool is_reference(const ParsedValue& value) { return reference_segments(value); }

  const Events& events_;
  const PathPositionMap& targets_;
  absl::flat_hash_map<std::string, const ParsedValue*> outcome_;
  absl::flat_hash_map<std::string, std::size_t> on_chain_;  // text -> position in `chain_`
  std::vector<const ParsedValue*> chain_;  // the reference whose target each text is
  std::string target_;
  std::vector<std::size_t> ends_;
};

void give_place(Diagnostic& diagnostic, std::string_view path_text, std::optional<Span> span) {
  diagnostic.span = span;
  diagnostic.path = std::string(
      is_document_wide_datatype_code(diagnostic.code) ? std::string_view("$") : path_text);
}

bool is_reference(const ParsedValue& value) { return reference_segments(value) != nullptr; }

// The attribute walk. One shared path text grows and shrinks with the walk; each frame knows
// the length of its own path within it. A place's attribute block comes before its value's
// parts; an entry is checked at its owner's path, then its nested block and members, then the
// parts of its value. Typed values are leaves.
class AttributeWalk {
 public:
  struct State {
    std::size_t path_length = 0;
  };
  static constexpr tree_walk::Policy kPolicy{.typed = tree_walk::Typed::kLeaf,
                                             .attributes = true,
                                             .source_order = true,
                                             .entry_value_last = true};

  AttributeWalk(CompileMode mode, bool custom_allowed, DatatypeLimits limits,
                DiagnosticList& errors)
      : typed_mode_(mode == CompileMode::kStrict || mode == CompileMode::kCustom),
        strict_(mode == CompileMode::kStrict),
        custom_allowed_(custom_allowed),
        limits_(limits),
        errors_(errors) {}

  void run(const std::vector<ParsedBinding>& bindings, std::string path_text) {
    path_ = std::move(path_text);
    tree_walk::walk_bindings(bindings, {path_.size()}, *this);
  }

  bool enter_binding(const ParsedBinding& binding, const ParsedValue&, State& parent,
                     State& child) {
    path_.resize(parent.path_length);
    push_member_segment(path_, binding.key);
    child.path_length = path_.size();
    return true;
  }
  bool enter_element(std::size_t position, const ParsedValue&, const ParsedValue&, State& parent,
                     State& child) {
    path_.resize(parent.path_length);
    push_index_segment(path_, position);
    child.path_length = path_.size();
    return true;
  }
  bool enter_entry(const std::string& key, const AttributeEntry& entry, State& parent,
                   State& child) {
    path_.resize(parent.path_length);
    check_entry(key, entry);
    child = parent;
    return true;
  }

 private:
  void check_entry(std::string_view key, const AttributeEntry& entry) {
    if (!entry.value) return;  // an attribute object
    attribute_path_.assign(path_);
    attribute_path_ += ".@.";
    attribute_path_ += key;
    const ParsedValue& value = *entry.value;
    if (!entry.datatype) {
      if (!typed_mode_) return;
      const bool toggle = strict_ && value.kind() == ValueKind::kToggleLiteral;
      Diagnostic diagnostic = validate_diagnostic(
          toggle ? ValidateId::kUntypedToggleLiteral : ValidateId::kUntypedValueInStrictMode,
          {attribute_path_});
      diagnostic.path = attribute_path_;
      errors_.push_back(std::move(diagnostic));
      return;
    }
    const std::string& datatype = *entry.datatype;
    if (std::optional<Diagnostic> finding = check_number_literal(
            datatype, value, limits_.max_clarifier_values, limits_.max_generic_depth)) {
      give_place(*finding, attribute_path_, std::nullopt);
      errors_.push_back(std::move(*finding));
      return;
    }
    if (is_builtin_datatype(base_datatype_name(datatype))) {
      if (literal_matches_datatype(datatype, classify_literal(value))) return;
      Diagnostic diagnostic = diagnostic_with_message(
          validate_code(ValidateId::kDatatypeLiteralMismatch),
          check_datatype_literal(attribute_path_, datatype, value_kind_name(value)));
      diagnostic.path = attribute_path_;
      errors_.push_back(std::move(diagnostic));
    } else if (!custom_allowed_) {
      Diagnostic diagnostic =
          validate_diagnostic(ValidateId::kCustomDatatypeNotAllowed, {attribute_path_, datatype});
      diagnostic.path = attribute_path_;
      errors_.push_back(std::move(diagnostic));
    }
  }

  bool typed_mode_;
  bool strict_;
  bool custom_allowed_;
  DatatypeLimits limits_;
  DiagnosticList& errors_;
  std::string path_;
  std::string attribute_path_;
};

// The event steps shared by both whole-source roads. `named` prints the value-kind name of the
// resolved value in a mismatch instead of the classified kind's name.
// Only the events naming a datatype are checked: `typed`, when given, lists their positions in
// order, and the others are not read at all.
template <typename Events, typename PathOf>
void validate_events(const Events& events, std::size_t count,
                     const std::vector<std::size_t>* typed, PathOf path_of,
                     const PathPositionMap& targets, CompileMode mode, bool custom_allowed,
                     DatatypeLimits limits, bool named, DiagnosticList& errors) {
  MemoResolver<Events> resolver(events, targets);
  const auto check = [&](std::size_t i) {
    const auto& event = events[i];
    const std::optional<std::string>& datatype = event_datatype(event);
    if (!datatype) return;
    const ParsedValue& value = event_value(event);
    const std::string_view path_text = path_of(i);
    if (std::optional<Diagnostic> finding = check_number_literal(
            *datatype, value, limits.max_clarifier_values, limits.max_generic_depth)) {
      give_place(*finding, path_text, event_span(event));
      errors.push_back(std::move(*finding));
      return;
    }
    const ParsedValue* resolved = resolver.resolve(value);
    if (resolved == nullptr) resolved = &value;
    const ClassifiedLiteral literal = classify_literal(*resolved);
    const std::string_view kind_name =
        named ? value_kind_name(*resolved) : literal_kind_name(literal.kind);
    if (std::optional<Diagnostic> finding = check_datatype_policy_named(
            *datatype, literal, kind_name, path_text, event_span(event), mode, custom_allowed)) {
      errors.push_back(std::move(*finding));
    }
  };
  if (typed == nullptr) {
    for (std::size_t i = 0; i < count; ++i) check(i);
    return;
  }
  for (const std::size_t i : *typed) {
    if (i >= count) break;
    check(i);
  }
}

}  // namespace

const ParsedValue* resolve_reference_value(const ParsedValue& value,
                                           const std::vector<NativeEvent>& events,
                                           const PathPositionMap& targets,
                                           ReferenceVisitedSet& visited) {
  return resolve(value, events, targets, visited);
}

const ParsedValue* resolve_reference_value(const ParsedValue& value,
                                           const std::vector<ValidationEvent>& events,
                                           const PathPositionMap& targets,
                                           ReferenceVisitedSet& visited) {
  return resolve(value, events, targets, visited);
}

PathPositionMap build_reference_target_map(EventPathTexts path_texts) {
  if (!path_texts.held()) base::internal_fault("a map of path texts over texts made one by one");
  PathPositionMap map;
  map.reserve(path_texts.size());
  for (std::size_t i = 0; i < path_texts.size(); ++i) map.assign(path_texts[i], i);
  return map;
}

DatatypeLimits datatype_limits_of(const CompileOptions& options) {
  return {options.max_clarifier_values_override.value_or(options.max_clarifier_values),
          options.max_generic_depth};
}

void validate_bindings(const std::vector<NativeEvent>& events, EventPathTexts path_texts,
                       const PathPositionMap& reference_targets,
                       const std::vector<ParsedBinding>& bindings, CompileMode mode,
                       DatatypePolicy policy, DatatypeLimits limits, DiagnosticList& errors,
                       AttributeValuesSeen seen, const std::vector<std::size_t>* typed_events) {
  const CompileMode effective = mode_in_effect(mode, bindings);
  const bool allowed = custom_datatypes_allowed(policy, effective);
  validate_events(
      events, std::min(events.size(), path_texts.size()), typed_events,
      [&](std::size_t i) { return path_texts[i]; }, reference_targets, effective, allowed, limits,
      /*named=*/false, errors);
  // Entries without a value are never checked, and untyped ones only in the typed modes.
  const bool typed_mode = effective == CompileMode::kStrict || effective == CompileMode::kCustom;
  if (!seen.any || (!seen.typed && !typed_mode)) return;
  walk_binding_attributes(bindings, "$", effective, allowed, limits, errors);
}

void validate_typed_bindings(const std::vector<ValidationEvent>& events,
                             const PathPositionMap& path_index,
                             const std::vector<ParsedBinding>& bindings, CompileMode mode,
                             DatatypePolicy policy, DatatypeLimits limits, DiagnosticList& errors) {
  const CompileMode effective = mode_in_effect(mode, bindings);
  const bool allowed = custom_datatypes_allowed(policy, effective);
  validate_events(
      events, events.size(), /*typed=*/nullptr,
      [&](std::size_t i) -> std::string_view { return events[i].path; },
      path_index, effective, allowed, limits, /*named=*/true, errors);
  walk_binding_attributes(bindings, "$", effective, allowed, limits, errors);
}

void validate_binding_list(const std::vector<ParsedBinding>& bindings, CompileMode pass_mode,
                           DatatypePolicy policy, DatatypeLimits limits, DiagnosticList& errors) {
  walk_binding_attributes(bindings, "$", pass_mode, custom_datatypes_allowed(policy, pass_mode),
                          limits, errors);
}

std::optional<Diagnostic> validate_binding_datatype(const NativeEvent& event,
                                                    std::string_view path_text,
                                                    CompileMode pass_mode, DatatypePolicy policy,
                                                    DatatypeLimits limits) {
  if (!event.datatype() || is_reference(event.value())) return std::nullopt;
  if (std::optional<Diagnostic> finding =
          check_number_literal(*event.datatype(), event.value(), limits.max_clarifier_values,
                               limits.max_generic_depth)) {
    give_place(*finding, path_text, event.span());
    return finding;
  }
  return check_datatype_policy(*event.datatype(), classify_literal(event.value()), path_text,
                               event.span(), pass_mode,
                               custom_datatypes_allowed(policy, pass_mode));
}

std::optional<Diagnostic> check_binding_datatype_text(std::string_view datatype_text,
                                                      const ClassifiedLiteral& literal,
                                                      std::string_view path_text, Span span,
                                                      CompileMode pass_mode, DatatypePolicy policy,
                                                      DatatypeLimits limits) {
  if (std::optional<Diagnostic> breach = check_datatype_text_limits(
          datatype_text, limits.max_clarifier_values, limits.max_generic_depth)) {
    give_place(*breach, path_text, span);
    return breach;
  }
  return check_datatype_policy(datatype_text, literal, path_text, span, pass_mode,
                               custom_datatypes_allowed(policy, pass_mode));
}

void walk_binding_attributes(const std::vector<ParsedBinding>& bindings, std::string path_text,
                             CompileMode mode_in_effect, bool custom_allowed, DatatypeLimits limits,
                             DiagnosticList& errors) {
  AttributeWalk(mode_in_effect, custom_allowed, limits, errors).run(bindings, std::move(path_text));
}

}  // namespace ovra::core
