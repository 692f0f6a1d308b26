// The validation-only flattening, a visitor of the tree walk like the full one, and the light
// shape copies of values.
#include "core/flatten/validation_flatten.h"

#include "core/flatten/flatten_walks.h"
#include "core/flatten/model_view.h"
#include "core/flatten/tree_walk.h"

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
          // A trimtick string's source is its raw text.
          if (kind.trimtick) copy.raw = kind.raw;
          copy.trimtick = kind.trimtick;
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

// Lists, tuples and objects inside a list or tuple get no record of their own.
bool nested_in_list(const ParsedValue& value) {
  return as_object(value) != nullptr ||
         (value_elements(value) != nullptr && as_node(value) == nullptr);
}

class ValidationFlattener {
 public:
  struct State {
    std::string text;   // of the list's owner or the container
    bool node = false;  // elements are a node's children
    Span span;
  };
  static constexpr tree_walk::Policy kPolicy{};

  ValidationFlattener(const SharedBindings& bindings, bool shallow, ValidationFlattenOutput& out)
      : owner_(bindings), shallow_(shallow), out_(out) {}

  void run(const std::vector<ParsedBinding>& bindings, const NativePath& root_path) {
    references_ = bindings_have_references(bindings);
    reserve_bindings(bindings);
    State root;
    root.text = canonical_path_text(root_path);
    tree_walk::walk_bindings(bindings, std::move(root), *this);
  }

  bool enter_binding(const ParsedBinding& binding, const ParsedValue& value, State& parent,
                     State& child) {
    std::string text = path_text_with_member(parent.text, binding.key);
    if (references_) {
      binding_reference_bookkeeping(binding, text, shallow_, out_.reference_list, out_.path_set);
    }
    if (!binding.is_header) {
      ValidationEvent event;
      event.path = text;
      event.datatype = binding.datatype();
      event.value = shape_value_copy(owner_, value, shallow_);
      if (!binding.attributes().empty()) {
        event.attributes = SharedPart<AttributeMap>(owner_, &binding.attributes());
      }
      event.span = binding.span;
      out_.validation_events.push_back(std::move(event));
    }
    return descend(value, std::move(text), binding.span, child);
  }

  bool enter_element(std::size_t position, const ParsedValue& element, const ParsedValue& value,
                     State& parent, State& child) {
    const TypedValue* typed = as_typed(element);
    std::string text = path_text_with_index(parent.text, position);
    if (references_) {
      element_reference_bookkeeping(value, text, parent.text, shallow_, out_.reference_list,
                                    out_.path_set);
    }
    if (parent.node || !nested_in_list(value)) {
      ValidationEvent event;
      event.path = text;
      if (typed != nullptr) event.datatype = typed->datatype;
      event.value = shape_value_copy(owner_, value, shallow_);
      event.span = parent.span;
      out_.validation_events.push_back(std::move(event));
    }
    return descend(value, std::move(text), parent.span, child);
  }

 private:
  void reserve_bindings(const std::vector<ParsedBinding>& bindings) {
    std::size_t body = 0;
    for (const ParsedBinding& binding : bindings) body += binding.is_header ? 0 : 1;
    reserve_more(out_.validation_events, body);
  }

  // The frame of a value's parts, with room for the records they will make.
  bool descend(const ParsedValue& value, std::string text, Span span, State& child) {
    if (const ObjectNode* object = as_object(value)) {
      reserve_bindings(object->members);
    } else if (const std::vector<ParsedValue>* elements = value_elements(value)) {
      const bool node = as_node(value) != nullptr;
      std::size_t records = 0;
      for (const ParsedValue& element : *elements) {
        records += node || !nested_in_list(unwrap_typed(element)) ? 1 : 0;
      }
      reserve_more(out_.validation_events, records);
      child.node = node;
    } else {
      return false;
    }
    child.text = std::move(text);
    child.span = span;
    return true;
  }

  std::shared_ptr<const void> owner_;
  bool shallow_;
  ValidationFlattenOutput& out_;
  bool references_ = false;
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
