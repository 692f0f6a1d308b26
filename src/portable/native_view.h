// The projection's only reads of the compiler's event and parsed-value records. Every field of a
// native event the projection uses is read here, so a change of how events are stored touches
// this file alone.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/compile.h"

namespace ovra::portable::detail {

// A path's steps, root to leaf, each read in place: the projection reads them by position and
// keeps them (and their prefixes) while the events live.
using NativeSteps = core::NativePathSteps;

inline NativeSteps event_path(const core::NativeEvent& e) { return e.path().steps(); }
inline const core::ParsedValue& event_value(const core::NativeEvent& e) { return e.value(); }
inline const core::AttributeMap& event_attributes(const core::NativeEvent& e) {
  return e.attributes();
}
inline const std::vector<std::string>& event_attribute_order(const core::NativeEvent& e) {
  return e.attribute_order();
}
inline const std::optional<std::string>& event_identity(const core::NativeEvent& e) {
  return e.identity();
}
inline const std::optional<std::string>& event_datatype(const core::NativeEvent& e) {
  return e.datatype();
}
// The texts of an event the caller has given up.
inline std::optional<std::string> take_event_identity(core::NativeEvent& e) { return e.identity(); }
inline std::optional<std::string> take_event_datatype(core::NativeEvent& e) { return e.datatype(); }
inline const core::Span& event_span(const core::NativeEvent& e) { return e.span(); }
inline bool event_in_header(const core::NativeEvent& e) {
  return e.source_plane() == core::SourcePlane::kHeader;
}

// A value with every annotation wrapper removed.
inline const core::ParsedValue& unwrap_typed(const core::ParsedValue& value) {
  const core::ParsedValue* current = &value;
  while (const auto* typed = current->get_if<core::TypedValue>()) current = &*typed->value;
  return *current;
}

inline const core::NodeLiteral* as_node(const core::ParsedValue& value) {
  return unwrap_typed(value).get_if<core::NodeLiteral>();
}

// Lists, tuples, objects and nodes: the values whose children are events of their own.
inline bool is_container(const core::ParsedValue& v) {
  switch (unwrap_typed(v).kind()) {
    case core::ValueKind::kListNode:
    case core::ValueKind::kTupleLiteral:
    case core::ValueKind::kObjectNode:
    case core::ValueKind::kNodeLiteral:
      return true;
    default:
      return false;
  }
}

// The target steps of a clone or pointer reference (wrappers removed); null for other values.
inline const std::vector<core::ReferenceSegment>* reference_target(const core::ParsedValue& v) {
  const core::ParsedValue& value = unwrap_typed(v);
  if (const auto* clone = value.get_if<core::CloneReference>()) return &clone->path;
  if (const auto* pointer = value.get_if<core::PointerReference>()) return &pointer->path;
  return nullptr;
}

}  // namespace ovra::portable::detail
