// Flattening of the whole binding list: a pre-order walk kept on an explicit stack, so that the
// depth of the document never becomes depth of the C++ call stack.
#include "core/flatten/flatten.h"

#include "core/flatten/flatten_walks.h"
#include "core/flatten/model_view.h"

namespace ovra::core {

using namespace flatten_detail;

std::string_view source_plane_name(SourcePlane plane) {
  return plane == SourcePlane::kHeader ? "header" : "body";
}

NativePath root_native_path() { return {NativePathSegment::root()}; }

namespace {

// Pending work of the event walk: the rest of a binding list or of a container's elements.
struct WalkFrame {
  const ParsedBinding* bindings = nullptr;  // set for a binding list
  const ParsedValue* elements = nullptr;    // set for a container's elements
  std::size_t next = 0;
  std::size_t count = 0;
  NativePath path;   // of the list's owner (or the container)
  std::string text;  // its native path text
  SourcePlane plane = SourcePlane::kBody;
  Span span;  // of the nearest enclosing binding (element frames)
};

class DocumentFlattener {
 public:
  DocumentFlattener(const SharedBindings& bindings, FlattenSwitches switches, FlattenOutput& out)
      : owner_(bindings), switches_(switches), out_(out) {}

  void run(const std::vector<ParsedBinding>& bindings, const NativePath& root_path) {
    references_ = switches_.references_possible && bindings_have_references(bindings);
    // One exact reservation: growing lists of events by doubling moves every event again and
    // touches fresh memory at each step.
    reserve_for(switches_.expected_events.has_value() ? *switches_.expected_events
                                                      : count_events(bindings));
    WalkFrame root;
    root.bindings = bindings.data();
    root.count = bindings.size();
    root.path = root_path;
    root.text = canonical_path_text(root_path);
    stack_.push_back(std::move(root));
    while (!stack_.empty()) {
      WalkFrame& frame = stack_.back();
      if (frame.next == frame.count) {
        stack_.pop_back();
      } else if (frame.bindings != nullptr) {
        take_binding(frame);
      } else {
        take_element(frame);
      }
    }
  }

 private:
  void reserve_for(std::size_t more) {
    reserve_more(out_.events, more);
    if (!switches_.build_event_lookup || !switches_.texts_in_lookups) {
      reserve_more(out_.path_texts, more);
    }
    if (switches_.build_event_lookup) reserve_more(out_.lookup_records, more);
    if (references_) {
      reserve_more(out_.reference_list, more);
      out_.path_set.reserve(out_.path_set.size() + more);
    }
  }

  // The number of events the walk will emit: every body binding and member, every element.
  static std::size_t count_events(const std::vector<ParsedBinding>& bindings) {
    std::size_t count = 0;
    std::vector<const ParsedValue*> work;
    for (const ParsedBinding& binding : bindings) {
      count += binding.is_header ? 0 : 1;
      work.push_back(&binding.value);
    }
    while (!work.empty()) {
      const ParsedValue& value = unwrap_typed(*work.back());
      work.pop_back();
      if (const ObjectNode* object = as_object(value)) {
        for (const ParsedBinding& member : object->members) {
          count += member.is_header ? 0 : 1;
          work.push_back(&member.value);
        }
      } else if (const std::vector<ParsedValue>* elements = value_elements(value)) {
        count += elements->size();
        for (const ParsedValue& element : *elements) work.push_back(&element);
      }
    }
    return count;
  }

  // `frame` is the top of the stack; it is not touched after a push.
  void take_binding(WalkFrame& frame) {
    const ParsedBinding& binding = frame.bindings[frame.next++];
    NativePath path = path_plus(frame.path, NativePathSegment::member(binding.key));
    std::string text = path_text_with_member(frame.text, binding.key);
    SourcePlane plane = frame.plane == SourcePlane::kBody && !binding.is_header
                            ? SourcePlane::kBody
                            : SourcePlane::kHeader;
    if (references_) {
      binding_reference_bookkeeping(binding, text, switches_.shallow_container_values,
                                    out_.reference_list, out_.path_set);
    }
    const ParsedValue& value = unwrap_typed(binding.value);
    bool descend = has_parts(value);
    if (!binding.is_header) {
      NativeEvent& event = out_.events.emplace_back();
      fill_binding_event(event, owner_, binding, value, plane, switches_.carry_attributes,
                         switches_.shallow_container_values);
      event.path = descend ? path : std::move(path);
      record(event, descend ? text : std::move(text), binding.datatype);
    }
    if (descend) push_parts(value, std::move(path), std::move(text), plane, binding.span);
  }

  void take_element(WalkFrame& frame) {
    std::size_t position = frame.next++;
    const ParsedValue& element = frame.elements[position];
    const TypedValue* typed = as_typed(element);
    const ParsedValue& value = unwrap_typed(element);
    NativePath path = path_plus(frame.path, NativePathSegment::position(position));
    std::string text = path_text_with_index(frame.text, position);
    SourcePlane plane = frame.plane;
    Span span = frame.span;
    if (references_) {
      element_reference_bookkeeping(value, text, frame.text, switches_.shallow_container_values,
                                    out_.reference_list, out_.path_set);
    }
    bool descend = has_parts(value);
    NativeEvent& event = out_.events.emplace_back();
    fill_element_event(event, owner_, position, typed, value, span, plane,
                       switches_.shallow_container_values);
    event.path = descend ? path : std::move(path);
    record(event, descend ? text : std::move(text), event.datatype);
    if (descend) push_parts(value, std::move(path), std::move(text), plane, span);
  }

  // The text and lookup record of `event`, the last event made (made in place, so that its
  // few hundred bytes are written once).
  void record(const NativeEvent& event, std::string text,
              const std::optional<std::string>& datatype) {
    if (switches_.path_limits.has_value() && !out_.path_breach.has_value()) {
      out_.path_breach = event_path_breach(event, text, *switches_.path_limits);
    }
    if (!switches_.build_event_lookup) {
      out_.path_texts.push_back(std::move(text));
    } else if (switches_.texts_in_lookups) {
      out_.lookup_records.push_back(EventLookupRecord{std::move(text), datatype, kBindingOrigin});
    } else {
      out_.path_texts.push_back(std::move(text));
      out_.lookup_records.push_back(EventLookupRecord{{}, datatype, kBindingOrigin});
    }
  }

  // True for an object with members and a list, tuple or node with elements.
  static bool has_parts(const ParsedValue& value) {
    if (const ObjectNode* object = as_object(value)) return !object->members.empty();
    const std::vector<ParsedValue>* elements = value_elements(value);
    return elements != nullptr && !elements->empty();
  }

  void push_parts(const ParsedValue& value, NativePath path, std::string text, SourcePlane plane,
                  Span span) {
    WalkFrame frame;
    if (const ObjectNode* object = as_object(value)) {
      frame.bindings = object->members.data();
      frame.count = object->members.size();
    } else {
      const std::vector<ParsedValue>& elements = *value_elements(value);
      frame.elements = elements.data();
      frame.count = elements.size();
    }
    frame.path = std::move(path);
    frame.text = std::move(text);
    frame.plane = plane;
    frame.span = span;
    stack_.push_back(std::move(frame));
  }

  std::shared_ptr<const void> owner_;
  FlattenSwitches switches_;
  FlattenOutput& out_;
  bool references_ = false;
  std::vector<WalkFrame> stack_;
};

}  // namespace

FlattenOutput flatten_document(const SharedBindings& bindings, const NativePath& root_path,
                               FlattenSwitches switches) {
  FlattenOutput out;
  if (bindings == nullptr) return out;
  DocumentFlattener(bindings, switches, out).run(*bindings, root_path);
  return out;
}

SharedValue event_value_copy(const std::shared_ptr<const void>& owner, const ParsedValue& value,
                             bool shallow) {
  if (!shallow || !is_container(value)) return SharedValue(owner, &value);
  return SharedValue(emptied_container(value));
}

ParsedValue clone_parsed_value(const ParsedValue& value) { return deep_copy_value(value); }

std::vector<std::pair<std::string, std::size_t>> event_path_positions(const FlattenOutput& output,
                                                                      std::size_t from,
                                                                      std::size_t to) {
  bool from_records =
      !output.lookup_records.empty() && output.lookup_records.size() == output.events.size();
  std::size_t available = from_records ? output.lookup_records.size() : output.path_texts.size();
  to = std::min(to, available);
  std::vector<std::pair<std::string, std::size_t>> pairs;
  if (from >= to) return pairs;
  pairs.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) {
    pairs.emplace_back(from_records ? output.lookup_records[i].path : output.path_texts[i], i);
  }
  return pairs;
}

}  // namespace ovra::core
