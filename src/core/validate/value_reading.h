// Small readings of parsed values shared by the checks of this folder.
#pragma once

#include <string>
#include <vector>

#include "core/flatten/tree_walk.h"
#include "core/parser/parsed_model.h"
#include "core/path_text.h"

namespace ovra::core::validate_detail {

// A typed element stands for the value it wraps.
inline const ParsedValue& unwrap_typed(const ParsedValue& value) {
  return tree_walk::unwrap(value);
}

// The items of a list or tuple, or the children of a node; null for every other kind.
inline const std::vector<ParsedValue>* elements_of(const ParsedValue& value) {
  if (const auto* list = value.get_if<ListNode>()) return &list->items;
  if (const auto* tuple = value.get_if<TupleLiteral>()) return &tuple->items;
  if (const auto* node = value.get_if<NodeLiteral>()) return &node->children;
  return nullptr;
}

// Lists, tuples, nodes and objects.
inline bool is_container(const ParsedValue& value) {
  return elements_of(value) != nullptr || value.get_if<ObjectNode>() != nullptr;
}

// The steps of a clone or pointer reference; null for every other kind.
inline const std::vector<ReferenceSegment>* reference_segments(const ParsedValue& value) {
  if (const auto* clone = value.get_if<CloneReference>()) return &clone->path;
  if (const auto* pointer = value.get_if<PointerReference>()) return &pointer->path;
  return nullptr;
}

inline ReferenceStep reference_step(const ReferenceSegment& segment) {
  return {static_cast<ReferenceStep::Kind>(segment.kind), segment.key, segment.index};
}

// "$" then every step, attribute steps as ".@" and the member form of the key.
inline std::string reference_target_text(const std::vector<ReferenceSegment>& segments) {
  std::string text(1, '$');
  for (const ReferenceSegment& segment : segments)
    push_reference_step(text, reference_step(segment));
  return text;
}

}  // namespace ovra::core::validate_detail
