// The single-binding flattening iterator: the same pre-order and events as the whole-document
// walk, with per-event reference entries that the progressive driver resolves later.
#include "core/flatten/binding_flatten.h"

#include "core/flatten/flatten_walks.h"
#include "core/flatten/model_view.h"
#include "core/flatten/validation_flatten.h"

namespace ovra::core {

using namespace flatten_detail;

namespace {

// Records the attribute walk's steps as entries: where the full road would search a value, the
// value is kept (a node as its head only) for the driver to search.
class EntrySink : public ReferenceSink {
 public:
  EntrySink(const std::shared_ptr<const void>& owner, std::vector<ProgressiveEntry>& entries)
      : owner_(owner), entries_(entries) {}
  void definition(std::string path) override {
    entries_.emplace_back(ReferenceDefinition{std::move(path)});
  }
  void value(const ParsedValue& value, const std::string& source, std::string_view owner) override {
    SharedValue held = as_node(value) != nullptr ? SharedValue(emptied_container(value))
                                                 : SharedValue(owner_, &value);
    entries_.emplace_back(ValueOccurrence{source, std::string(owner), std::move(held)});
  }

 private:
  const std::shared_ptr<const void>& owner_;
  std::vector<ProgressiveEntry>& entries_;
};

}  // namespace

BindingFlattenCursor::BindingFlattenCursor(std::shared_ptr<const ParsedBinding> binding,
                                           bool shallow_container_values, bool carry_attributes)
    : binding_(std::move(binding)),
      shallow_(shallow_container_values),
      carry_attributes_(carry_attributes) {
  if (binding_ == nullptr) return;
  Frame root;
  root.bindings = binding_.get();
  root.count = 1;
  root.path = root_native_path();
  root.text = canonical_path_text(root.path);
  stack_.push_back(std::move(root));
}

std::optional<ProgressiveFlattenItem> BindingFlattenCursor::next() {
  while (!stack_.empty()) {
    Frame& frame = stack_.back();
    if (frame.next == frame.count) {
      stack_.pop_back();
    } else if (frame.bindings != nullptr) {
      if (auto item = take_binding(frame)) return item;
    } else {
      return take_element(frame);
    }
  }
  return std::nullopt;
}

std::optional<ProgressiveFlattenItem> BindingFlattenCursor::take_binding(Frame& frame) {
  const ParsedBinding& binding = frame.bindings[frame.next++];
  std::shared_ptr<const void> owner = binding_;
  SourcePlane plane = binding.is_header ? SourcePlane::kHeader : frame.plane;
  NativePath path = path_plus(frame.path, NativePathSegment::member(binding.key));
  std::string text = path_text_with_member(frame.text, binding.key);

  ProgressiveFlattenItem item;
  item.path_set.insert(text);
  add_attribute_paths(binding.attributes, text, item.path_set);
  item.entries.emplace_back(ReferenceDefinition{text});
  item.entries.emplace_back(
      ValueOccurrence{text, text, shape_value_copy(owner, binding.value, shallow_)});
  EntrySink sink(owner, item.entries);
  walk_attribute_references(binding.attributes, binding.attribute_order, text, shallow_, sink);

  const ParsedValue& value = unwrap_typed(binding.value);
  if (binding.is_header) {
    push_value_frame(value, std::move(path), std::move(text), plane, binding.span);
    return std::nullopt;
  }
  item.event = binding_event(owner, binding, value, plane, carry_attributes_, shallow_);
  item.event.path = path;
  push_value_frame(value, std::move(path), std::move(text), plane, binding.span);
  return item;
}

ProgressiveFlattenItem BindingFlattenCursor::take_element(Frame& frame) {
  std::size_t position = frame.next++;
  const ParsedValue& element = frame.elements[position];
  std::shared_ptr<const void> owner = binding_;
  const TypedValue* typed = as_typed(element);
  const ParsedValue& value = unwrap_typed(element);
  NativePath path = path_plus(frame.path, NativePathSegment::position(position));
  std::string text = path_text_with_index(frame.text, position);
  SourcePlane plane = frame.plane;
  Span span = frame.span;

  ProgressiveFlattenItem item;
  item.entries.emplace_back(
      ValueOccurrence{text, frame.text, shape_value_copy(owner, value, shallow_)});
  item.path_set.insert(text);
  item.entries.emplace_back(ReferenceDefinition{text});

  item.event = element_event(owner, position, typed, value, span, plane, shallow_);
  item.event.path = path;
  push_value_frame(value, std::move(path), std::move(text), plane, span);
  return item;
}

void BindingFlattenCursor::push_value_frame(const ParsedValue& value, NativePath path,
                                            std::string text, SourcePlane plane, Span span) {
  Frame frame;
  if (const ObjectNode* object = as_object(value)) {
    frame.bindings = object->members.data();
    frame.count = object->members.size();
  } else if (const std::vector<ParsedValue>* elements = value_elements(value)) {
    frame.elements = elements->data();
    frame.count = elements->size();
  }
  if (frame.count == 0) return;  // nothing below: the path is dropped
  frame.path = std::move(path);
  frame.text = std::move(text);
  frame.plane = plane;
  frame.span = span;
  stack_.push_back(std::move(frame));
}

BindingFlattenCursor new_binding_flatten_state(std::shared_ptr<const ParsedBinding> binding,
                                               bool shallow_container_values,
                                               bool carry_attributes) {
  return BindingFlattenCursor(std::move(binding), shallow_container_values, carry_attributes);
}

std::optional<ProgressiveFlattenItem> flatten_binding(BindingFlattenCursor& cursor) {
  return cursor.next();
}

void binding_lookup_records(const std::vector<NativeEvent>& events,
                            std::vector<EventLookupRecord>& records) {
  reserve_more(records, events.size());
  for (const NativeEvent& event : events) {
    records.push_back(
        EventLookupRecord{canonical_path_text(event.path), event.datatype, kBindingOrigin});
  }
}

ReferenceList collect_reference_targets(const std::vector<ProgressiveEntry>& entries) {
  ReferenceList list;
  for (const ProgressiveEntry& entry : entries) {
    if (const auto* defined = std::get_if<ReferenceDefinition>(&entry)) {
      list.emplace_back(*defined);
    } else {
      const auto& found = std::get<ValueOccurrence>(entry);
      collect_reference_occurrences(*found.value, found.source, found.owner, list);
    }
  }
  return list;
}

}  // namespace ovra::core
