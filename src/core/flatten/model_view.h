// Small readings of the parsed model shared by the flattening walks, so that the walks read as
// their rules and the model's representation is touched in one place.
#pragma once

#include <variant>
#include <vector>

#include "core/flatten/tree_walk.h"
#include "core/parser/parsed_model.h"
#include "core/path_text.h"

namespace ovra::core::flatten_detail {

template <typename T>
const T* value_as(const ParsedValue& value) {
  return value.get_if<T>();
}

inline const TypedValue* as_typed(const ParsedValue& value) { return value_as<TypedValue>(value); }

// A typed element stands for the value it wraps.
inline const ParsedValue& unwrap_typed(const ParsedValue& value) {
  return tree_walk::unwrap(value);
}

// The elements of a list or tuple, or the children of a node; null for every other kind.
inline const std::vector<ParsedValue>* value_elements(const ParsedValue& value) {
  if (const auto* list = value_as<ListNode>(value)) return &list->items;
  if (const auto* tuple = value_as<TupleLiteral>(value)) return &tuple->items;
  if (const auto* node = value_as<NodeLiteral>(value)) return &node->children;
  return nullptr;
}

inline const ObjectNode* as_object(const ParsedValue& value) { return value_as<ObjectNode>(value); }
inline const NodeLiteral* as_node(const ParsedValue& value) { return value_as<NodeLiteral>(value); }

// Lists, tuples, objects and nodes.
inline bool is_container(const ParsedValue& value) {
  return value_elements(value) != nullptr || as_object(value) != nullptr;
}

// The path of a clone or pointer reference; null for every other kind.
inline const std::vector<ReferenceSegment>* reference_path(const ParsedValue& value,
                                                           Span* span = nullptr) {
  if (const auto* clone = value_as<CloneReference>(value)) {
    if (span) *span = clone->span;
    return &clone->path;
  }
  if (const auto* pointer = value_as<PointerReference>(value)) {
    if (span) *span = pointer->span;
    return &pointer->path;
  }
  return nullptr;
}

inline const ParsedValue* entry_value(const AttributeEntry& entry) {
  return entry.value ? &*entry.value : nullptr;
}

inline bool is_attribute_step(const ReferenceSegment& segment) {
  return segment.kind == ReferenceSegmentKind::kAttribute;
}

// The steps of a reference path as the path-text operations read them.
inline std::vector<ReferenceStep> reference_steps(const std::vector<ReferenceSegment>& path) {
  std::vector<ReferenceStep> steps;
  steps.reserve(path.size());
  for (const ReferenceSegment& segment : path) {
    steps.push_back({static_cast<ReferenceStep::Kind>(segment.kind), segment.key, segment.index});
  }
  return steps;
}

// "$" then every step, attribute steps as ".@" and the member form.
inline std::string reference_path_text(const std::vector<ReferenceSegment>& path) {
  return path_text_with_attributes(reference_steps(path));
}

}  // namespace ovra::core::flatten_detail
