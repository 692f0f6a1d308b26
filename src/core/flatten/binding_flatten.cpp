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
  // An entry outlives the walk step that makes it, so it cannot hold a bare reference to the
  // value. A node is held as an emptied copy, without its children. Any other value is not copied:
  // the handle points at it inside the tree and shares `owner_`, which keeps the tree alive.
  void value(const ParsedValue& value, const std::string& source, std::string_view owner) override {
    SharedValue held = as_node(value) != nullptr ? SharedValue(emptied_container(value))
                                                 : SharedValue(owner_, &value);
    entries_.emplace_back(ValueOccurrence{source, std::string(owner), std::move(held)});
  }

 private:
  // Both are references, so a sink must not outlive the handle and the entry list it was given.
  const std::shared_ptr<const void>& owner_;
  std::vector<ProgressiveEntry>& entries_;
};

}  // namespace

BindingFlattenCursor::BindingFlattenCursor(std::shared_ptr<const ParsedBinding> binding,
                                           bool shallow_container_values, bool carry_attributes) {
  maker_.binding = std::move(binding);
  maker_.shallow = shallow_container_values;
  maker_.carry_attributes = carry_attributes;
  // With a null binding the store stays empty and the walk is never started.
  if (maker_.binding == nullptr) return;
  maker_.store.emplace(maker_.binding);
  // The walk receives a bare pointer to a list of one; `maker_.binding` owns the tree behind it.
  // The store must exist by now, because the root frame is made from it.
  walk_.start_bindings(maker_.binding.get(), 1,
                       root_flatten_frame(*maker_.store, root_native_path()), maker_);
}

std::optional<ProgressiveFlattenItem> BindingFlattenCursor::next() {
  // A step can end without an item, as a header binding does, so stepping goes on until one
  // appears or the walk ends. Taking the item also empties the slot, or the next such step would
  // return the old one again.
  while (walk_.step(maker_)) {
    if (maker_.item.has_value()) return std::exchange(maker_.item, std::nullopt);
  }
  return std::nullopt;
}

bool BindingFlattenCursor::ItemMaker::enter_binding(const ParsedBinding& member,
                                                    const ParsedValue& value, State& parent,
                                                    State& child) {
  // This must be a named handle: the sink keeps a reference to it, and converting `binding` in the
  // sink's constructor call would leave that reference to a destroyed temporary.
  std::shared_ptr<const void> owner = binding;
  binding_frame(parent, member, *store, child);
  const std::string& text = child.text;

  ProgressiveFlattenItem made;
  made.path_set.insert(text);
  add_attribute_paths(member.attributes(), text, made.path_set);
  // The binding's path is defined first, then its value is noted with that same path as source and
  // owner, and the attribute entries follow.
  made.entries.emplace_back(ReferenceDefinition{text});
  made.entries.emplace_back(
      ValueOccurrence{text, text, shape_value_copy(owner, member.value, shallow)});
  EntrySink sink(owner, made.entries);
  walk_attribute_references(member.attributes(), member.attribute_order(), text, shallow, sink);

  if (member.is_header) return true;
  made.event = NativeEvent(std::in_place, [&](NativeEvent::Parts& event) {
    fill_binding_event(event, child.path, *store, member, value, child.plane, carry_attributes,
                       shallow);
  });
  item = std::move(made);
  return true;
}

bool BindingFlattenCursor::ItemMaker::enter_element(std::size_t position,
                                                    const ParsedValue& element,
                                                    const ParsedValue& value, State& parent,
                                                    State& child) {
  std::shared_ptr<const void> owner = binding;
  element_frame(parent, position, *store, child);
  const std::string& text = child.text;

  ProgressiveFlattenItem made;
  // Here the value comes before the definition, and its owner is the parent's path. For a binding
  // B with one element E, the entries run: define B, value (B, B), B's attributes, value (E, B),
  // define E.
  made.entries.emplace_back(
      ValueOccurrence{text, parent.text, shape_value_copy(owner, value, shallow)});
  made.path_set.insert(text);
  made.entries.emplace_back(ReferenceDefinition{text});

  made.event = NativeEvent(std::in_place, [&](NativeEvent::Parts& event) {
    fill_element_event(event, child.path, *store, as_typed(element), value, child.span, child.plane,
                       shallow);
  });
  item = std::move(made);
  return true;
}

BindingFlattenCursor new_binding_flatten_state(std::shared_ptr<const ParsedBinding> binding,
                                               bool shallow_container_values,
                                               bool carry_attributes) {
  return BindingFlattenCursor(std::move(binding), shallow_container_values, carry_attributes);
}

// Each call advances the cursor, so call it until it returns nothing.
std::optional<ProgressiveFlattenItem> flatten_binding(BindingFlattenCursor& cursor) {
  return cursor.next();
}

ReferenceList collect_reference_targets(const std::vector<ProgressiveEntry>& entries) {
  ReferenceList list;
  for (const ProgressiveEntry& entry : entries) {
    if (const auto* defined = std::get_if<ReferenceDefinition>(&entry)) {
      list.emplace_back(*defined);
    } else {
      // An entry that is not a definition is an occurrence, and its value must be set, since it is
      // dereferenced here.
      const auto& found = std::get<ValueOccurrence>(entry);
      collect_reference_occurrences(*found.value, found.source, found.owner, list);
    }
  }
  return list;
}

}  // namespace ovra::core
