// The validation-only flattening walk, on an explicit stack like the full one, and the light
// shape copies of values.
#include "core/flatten/validation_flatten.h"

#include "core/flatten/flatten_walks.h"
#include "core/flatten/model_view.h"

namespace ovra::core {

using namespace flatten_detail;

namespace {

ParsedValue light_copy(const ParsedValue& value) {
  if (const NodeLiteral* node = as_node(value)) {
    NodeLiteral copy;
    copy.head_span = node->head_span;
    return ParsedValue{std::move(copy)};
  }
  return std::visit(
      [&value]<typename T>(const T& kind) -> ParsedValue {
        if constexpr (std::is_same_v<T, StringLiteral>) {
          StringLiteral copy;
          copy.trimtick_source = kind.trimtick_source;
          copy.quote = kind.quote;
          return ParsedValue{std::move(copy)};
        } else if constexpr (std::is_same_v<T, ToggleLiteral> ||
                             std::is_same_v<T, BooleanLiteral> ||
                             std::is_same_v<T, SeparatorLiteral> ||
                             std::is_same_v<T, DateLiteral> || std::is_same_v<T, TimeLiteral>) {
          return ParsedValue{T{}};
        } else if constexpr (std::is_same_v<T, SymbolicLiteral>) {
          SymbolicLiteral copy;
          copy.raw = "|x|";
          return ParsedValue{std::move(copy)};
        } else if constexpr (std::is_same_v<T, DateTimeLiteral>) {
          // The zone marker decides the value-kind name, so it survives.
          return ParsedValue{DateTimeLiteral{kind.text.find('&') != std::string::npos ? "&" : ""}};
        } else if constexpr (std::is_same_v<T, ListNode> || std::is_same_v<T, TupleLiteral> ||
                             std::is_same_v<T, ObjectNode>) {
          return ParsedValue{T{}};
        } else {
          // Numbers, infinities, NaN, nulls, addresses, references, and the hex, radix and
          // encoding literals: the datatype checks read their payloads (a base64 value is
          // checked digit by digit), so a fixed stand-in would report valid values and miss
          // invalid ones.
          return value;
        }
      },
      value.node);
}

struct WalkFrame {
  const ParsedBinding* bindings = nullptr;
  const ParsedValue* elements = nullptr;
  std::size_t next = 0;
  std::size_t count = 0;
  std::string text;   // of the list's owner or the container
  bool node = false;  // elements are a node's children
  Span span;
};

class ValidationFlattener {
 public:
  ValidationFlattener(const SharedBindings& bindings, bool shallow, ValidationFlattenOutput& out)
      : owner_(bindings), shallow_(shallow), out_(out) {}

  void run(const std::vector<ParsedBinding>& bindings, const NativePath& root_path) {
    references_ = bindings_have_references(bindings);
    push_bindings(bindings, canonical_path_text(root_path));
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
  void push_bindings(const std::vector<ParsedBinding>& bindings, std::string text) {
    std::size_t body = 0;
    for (const ParsedBinding& binding : bindings) body += binding.is_header ? 0 : 1;
    reserve_more(out_.validation_events, body);
    WalkFrame frame;
    frame.bindings = bindings.data();
    frame.count = bindings.size();
    frame.text = std::move(text);
    stack_.push_back(std::move(frame));
  }

  void take_binding(WalkFrame& frame) {
    const ParsedBinding& binding = frame.bindings[frame.next++];
    std::string text = path_text_with_member(frame.text, binding.key);
    if (references_) {
      binding_reference_bookkeeping(binding, text, shallow_, out_.reference_list, out_.path_set);
    }
    const ParsedValue& value = unwrap_typed(binding.value);
    if (!binding.is_header) {
      ValidationEvent event;
      event.path = text;
      event.datatype = binding.datatype;
      event.value = shape_value_copy(owner_, value, shallow_);
      if (!binding.attributes.empty()) {
        event.attributes = SharedPart<AttributeMap>(owner_, &binding.attributes);
      }
      event.span = binding.span;
      out_.validation_events.push_back(std::move(event));
    }
    descend(value, std::move(text), binding.span);
  }

  void take_element(WalkFrame& frame) {
    std::size_t position = frame.next++;
    const ParsedValue& element = frame.elements[position];
    const TypedValue* typed = as_typed(element);
    const ParsedValue& value = unwrap_typed(element);
    std::string text = path_text_with_index(frame.text, position);
    Span span = frame.span;
    if (references_) {
      element_reference_bookkeeping(value, text, frame.text, shallow_, out_.reference_list,
                                    out_.path_set);
    }
    // Lists, tuples and objects inside a list or tuple get no record of their own.
    bool nested = as_object(value) != nullptr ||
                  (value_elements(value) != nullptr && as_node(value) == nullptr);
    if (frame.node || !nested) {
      ValidationEvent event;
      event.path = text;
      if (typed != nullptr) event.datatype = typed->datatype;
      event.value = shape_value_copy(owner_, value, shallow_);
      event.span = span;
      out_.validation_events.push_back(std::move(event));
    }
    descend(value, std::move(text), span);
  }

  void descend(const ParsedValue& value, std::string text, Span span) {
    if (const ObjectNode* object = as_object(value)) {
      if (!object->members.empty()) push_bindings(object->members, std::move(text));
      return;
    }
    const std::vector<ParsedValue>* elements = value_elements(value);
    if (elements == nullptr || elements->empty()) return;
    bool node = as_node(value) != nullptr;
    std::size_t records = 0;
    for (const ParsedValue& element : *elements) {
      const ParsedValue& part = unwrap_typed(element);
      bool nested = as_object(part) != nullptr ||
                    (value_elements(part) != nullptr && as_node(part) == nullptr);
      records += node || !nested ? 1 : 0;
    }
    reserve_more(out_.validation_events, records);
    WalkFrame frame;
    frame.elements = elements->data();
    frame.count = elements->size();
    frame.text = std::move(text);
    frame.node = node;
    frame.span = span;
    stack_.push_back(std::move(frame));
  }

  std::shared_ptr<const void> owner_;
  bool shallow_;
  ValidationFlattenOutput& out_;
  bool references_ = false;
  std::vector<WalkFrame> stack_;
};

}  // namespace

SharedValue shape_value_copy(const std::shared_ptr<const void>& owner, const ParsedValue& value,
                             bool light) {
  const ParsedValue& unwrapped = unwrap_typed(value);
  if (!light) return SharedValue(owner, &unwrapped);
  return SharedValue(std::make_shared<const ParsedValue>(light_copy(unwrapped)));
}

ValidationFlattenOutput flatten_for_validation(const SharedBindings& bindings,
                                               const NativePath& root_path,
                                               bool shallow_container_values) {
  ValidationFlattenOutput out;
  if (bindings == nullptr) return out;
  ValidationFlattener(bindings, shallow_container_values, out).run(*bindings, root_path);
  return out;
}

}  // namespace ovra::core
