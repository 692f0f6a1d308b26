// Flattening for the validation-only road: light records that carry only what the datatype,
// duplicate-key and reference checks read, and never become events.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/flatten/flatten.h"

namespace ovra::core {

struct ValidationEvent {
  std::string path;  // native path text
  std::optional<std::string> datatype;
  SharedValue value;                    // shape copy; never a TypedValue
  SharedPart<AttributeMap> attributes;  // a binding's or member's block; empty for elements
  Span span;                            // of the nearest enclosing binding
};

// What the checks that take either record read of it.
inline const std::optional<std::string>& event_datatype(const NativeEvent& event) {
  return event.datatype();
}
inline const std::optional<std::string>& event_datatype(const ValidationEvent& event) {
  return event.datatype;
}
inline const Span& event_span(const NativeEvent& event) { return event.span(); }
inline const Span& event_span(const ValidationEvent& event) { return event.span; }
inline const ParsedValue& event_value(const NativeEvent& event) { return event.value(); }
inline const ParsedValue& event_value(const ValidationEvent& event) { return *event.value; }
inline const AttributeMap& event_attributes(const NativeEvent& event) { return event.attributes(); }
inline const AttributeMap& event_attributes(const ValidationEvent& event) {
  return *event.attributes;
}

struct ValidationFlattenOutput {
  std::vector<ValidationEvent> validation_events;
  ReferenceList reference_list;
  PathSet path_set;
};

ValidationFlattenOutput flatten_for_validation(const SharedBindings& bindings,
                                               const NativePath& root_path,
                                               bool shallow_container_values);

// The value a validation record holds (`value` found inside `owner`'s tree, typed values
// unwrapped): with `light`, a value of the same kind keeping only what the literal and datatype
// checks need; otherwise the value itself, shared.
SharedValue shape_value_copy(const std::shared_ptr<const void>& owner, const ParsedValue& value,
                             bool light);

}  // namespace ovra::core
