// The one walk over parse trees: bindings, the parts of their values and their attribute blocks,
// kept on an explicit stack. Flattening and the checks over the trees are visitors of it, so the
// descent and the stack exist once and no input depth becomes C++ recursion.
//
// A visitor names a per-frame `State` (default-initialized: its members carry their own
// initializers) and a `kPolicy`, and pre-visits places:
//   bool enter_binding(const ParsedBinding&, const ParsedValue& value, State& parent, State& child)
//   bool enter_element(std::size_t position, const ParsedValue& element, const ParsedValue& value,
//                      State& parent, State& child)
//   bool enter_entry(const std::string& key, const AttributeEntry&, State& parent, State& child)
//        (with kPolicy.attributes)
//   bool enter_value(const ParsedValue& value, State& parent, State& child)   (with Typed::kParts)
// `value` is the place's value as the policy sees it (unwrapped with Typed::kUnwrap). A pre-visit
// returns whether to descend, filling `child`, the state of the frames of the place's parts;
// `parent` is the state of the frame the place belongs to. Optionally:
//   void leave(State& child)   the post-visit, once every part of a place that descended is done
//   bool stopped() const       checked after each pre-visit; true ends the walk
//
// The parts of a place, in the order they are walked (blocks only with kPolicy.attributes):
//   binding         its attribute block, then its value's parts (its value, with Typed::kParts)
//   typed value     (Typed::kParts) its block, then what it wraps
//   node            its block, then its children;  list, tuple: items;  object: members
//   entry           its value's parts, its nested block, its members (entry_value_last: the
//                   value's parts last)
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/parser/parsed_model.h"

namespace ovra::core::tree_walk {

// How a walk reads a TypedValue.
enum class Typed : std::uint8_t {
  kUnwrap,  // it stands for the value it wraps; its own attribute block is not walked
  kLeaf,    // it has no parts
  kParts,   // its parts are its attribute block, then the value it wraps; a binding's and an
            // entry's value, and what a typed value wraps, are then places of their own
};

struct Policy {
  Typed typed = Typed::kUnwrap;
  // Walk attribute blocks: a binding's, a typed value's (kParts), a node's, and inside an entry
  // its nested block and its attribute-object members.
  bool attributes = false;
  // Entries in the order list kept beside their map; key order otherwise, and always for a
  // node's block.
  bool source_order = false;
  // An entry's nested block and members before the parts of its value, not after them.
  bool entry_value_last = false;
};

// The value a typed value stands for.
inline const ParsedValue& unwrap(const ParsedValue& value) {
  const ParsedValue* current = &value;
  while (const TypedValue* typed = current->get_if<TypedValue>()) {
    if (!typed->value) break;
    current = typed->value.get();
  }
  return *current;
}

// True for an object with members and a list, tuple or node with elements: the parts a walk
// without attribute blocks descends into.
inline bool has_parts(const ParsedValue& value) {
  switch (value.kind()) {
    case ValueKind::kListNode:
      return !value.get_if<ListNode>()->items.empty();
    case ValueKind::kTupleLiteral:
      return !value.get_if<TupleLiteral>()->items.empty();
    case ValueKind::kNodeLiteral:
      return !value.get_if<NodeLiteral>()->children.empty();
    case ValueKind::kObjectNode:
      return !value.get_if<ObjectNode>()->members.empty();
    default:
      return false;
  }
}

template <typename Visitor>
class TreeWalk {
 public:
  using State = typename Visitor::State;
  static constexpr Policy kPolicy = Visitor::kPolicy;

  // The value a place of this walk sees for `value`.
  static const ParsedValue& seen(const ParsedValue& value) {
    if constexpr (kPolicy.typed == Typed::kUnwrap) {
      return unwrap(value);
    } else {
      return value;
    }
  }

  // Queues a binding list, or the parts of `value` (as a place of it would descend), with the
  // state of their frame; `leave` follows them.
  void start_bindings(const ParsedBinding* bindings, std::size_t count, State state,
                      Visitor& visitor) {
    const std::size_t mark = stack_.size();
    add(Frame::kBindings, bindings, count);
    settle(mark, std::move(state), visitor);
  }
  void start_bindings(const std::vector<ParsedBinding>& bindings, State state, Visitor& visitor) {
    start_bindings(bindings.data(), bindings.size(), std::move(state), visitor);
  }
  void start_parts(const ParsedValue& value, State state, Visitor& visitor) {
    descend(seen(value), std::move(state), visitor);
  }

  // Walks what is queued, to the end or until the visitor stops.
  void run(Visitor& visitor) {
    while (step(visitor)) {
    }
  }

  // One place (or one finished frame); false once nothing is queued.
  bool step(Visitor& visitor) {
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.next == frame.count) {
        pop(visitor);
        continue;
      }
      take(frame, visitor);
      if (stopped(visitor)) clear();
      return true;
    }
    return false;
  }

  bool done() const { return stack_.empty(); }
  void clear() { stack_.clear(); }

 private:
  struct Frame {
    enum Kind : std::uint8_t { kBindings, kElements, kEntries, kValue };
    // Not value-initialized: a state holding a path would have its inline storage zeroed first.
    Frame() {}  // NOLINT(modernize-use-equals-default)

    Kind kind = kBindings;
    bool closes = false;  // the last of its place's frames to run: the post-visit follows it
    const void* parts = nullptr;
    const std::vector<std::string>* order = nullptr;  // kEntries in source order
    std::size_t next = 0;
    std::size_t count = 0;
    State state;
  };

  static constexpr bool kHasLeave = requires(Visitor & v, State& s) { v.leave(s); };

  static bool stopped(const Visitor& visitor) {
    if constexpr (requires { visitor.stopped(); }) {
      return visitor.stopped();
    } else {
      return false;
    }
  }

  void pop(Visitor& visitor) {
    if constexpr (kHasLeave) {
      if (stack_.back().closes) {
        State state = std::move(stack_.back().state);
        stack_.pop_back();
        visitor.leave(state);
        return;
      }
    }
    stack_.pop_back();
  }

  [[gnu::always_inline]] void take(Frame& frame, Visitor& visitor) {
    const std::size_t position = frame.next++;
    const typename Frame::Kind kind = frame.kind;
    const void* parts = frame.parts;
    const std::vector<std::string>* order = frame.order;
    if constexpr (std::is_trivially_copyable_v<State>) {
      // The last part of a frame that owes no post-visit: the frame goes first, so that a frame
      // of one part (a value place) costs no second turn and finished frames do not pile up.
      if (frame.next == frame.count && !(kHasLeave && frame.closes)) {
        State parent = frame.state;
        stack_.pop_back();
        return visit(kind, parts, order, position, parent, visitor);
      }
    }
    visit(kind, parts, order, position, frame.state, visitor);
  }

  // `parent` may live in the top frame: nothing reads it once the place's parts are pushed.
  [[gnu::always_inline]] void visit(typename Frame::Kind kind, const void* parts,
                                    const std::vector<std::string>* order, std::size_t position,
                                    State& parent, Visitor& visitor) {
    State child;
    switch (kind) {
      case Frame::kBindings: {
        const ParsedBinding& binding = static_cast<const ParsedBinding*>(parts)[position];
        const ParsedValue& value = seen(binding.value);
        if (!visitor.enter_binding(binding, value, parent, child)) return;
        const std::size_t mark = stack_.size();
        add_entries(binding.attributes(), &binding.attribute_order());
        if constexpr (kPolicy.typed == Typed::kParts) {
          if (kInlineValues && stack_.size() == mark) {
            return value_place(&binding.value, std::move(child), visitor);
          }
          add(Frame::kValue, &binding.value, 1);
        } else {
          add_parts(value);
        }
        return settle(mark, std::move(child), visitor);
      }
      case Frame::kElements: {
        const ParsedValue& element = static_cast<const ParsedValue*>(parts)[position];
        const ParsedValue& value = seen(element);
        if (!visitor.enter_element(position, element, value, parent, child)) return;
        if constexpr (kInlineValues) {
          if (const ParsedValue* wrapped = lone_wrapped(value)) {
            return value_place(wrapped, std::move(child), visitor);
          }
        }
        return descend(value, std::move(child), visitor);
      }
      case Frame::kEntries:
        if constexpr (kPolicy.attributes) {
          take_entry(*static_cast<const AttributeMap*>(parts), order, position, parent, child,
                     visitor);
        }
        return;
      case Frame::kValue:
        if constexpr (kPolicy.typed == Typed::kParts) {
          value_place(static_cast<const ParsedValue*>(parts), State(parent), visitor);
        }
        return;
    }
  }

  // Without post-visits, a value place that is the only part left to its owner is visited at
  // once rather than through a frame of its own; a chain of typed values is followed in a loop.
  static constexpr bool kInlineValues = kPolicy.typed == Typed::kParts && !kHasLeave;

  // What `value` wraps, when it is a typed value whose only part that is: no block to walk.
  static const ParsedValue* lone_wrapped(const ParsedValue& value) {
    const TypedValue* typed = value.get_if<TypedValue>();
    if (typed == nullptr || !typed->value) return nullptr;
    if (kPolicy.attributes && !typed->attributes.empty()) return nullptr;
    return typed->value.get();
  }

  void value_place(const ParsedValue* value, State parent, Visitor& visitor) {
    while (true) {
      State child;
      if (!visitor.enter_value(*value, parent, child)) return;
      const ParsedValue* wrapped = kInlineValues ? lone_wrapped(*value) : nullptr;
      if (wrapped == nullptr || stopped(visitor)) return descend(*value, std::move(child), visitor);
      parent = std::move(child);
      value = wrapped;
    }
  }

  void take_entry(const AttributeMap& map, const std::vector<std::string>* order,
                  std::size_t position, State& parent, State& child, Visitor& visitor) {
    const std::string* key = nullptr;
    const AttributeEntry* entry = nullptr;
    if (order == nullptr) {
      const AttributeMapItem& item = map.items()[position];
      key = &item.key;
      entry = &item.entry;
    } else {
      key = &(*order)[position];
      entry = map.find(*key);
      if (entry == nullptr) return;  // a key the map does not hold
    }
    if (!visitor.enter_entry(*key, *entry, parent, child)) return;
    const std::size_t mark = stack_.size();
    auto add_value = [&] {
      if (!entry->value) return;  // an attribute object
      if constexpr (kPolicy.typed == Typed::kParts) {
        add(Frame::kValue, entry->value.get(), 1);
      } else {
        add_parts(seen(*entry->value));
      }
    };
    if constexpr (!kPolicy.entry_value_last) add_value();
    add_entries(entry->attributes, &entry->attribute_order);
    add_entries(entry->object_members, &entry->object_member_order);
    if constexpr (kPolicy.entry_value_last) add_value();
    settle(mark, std::move(child), visitor);
  }

  [[gnu::always_inline]] void descend(const ParsedValue& value, State&& child, Visitor& visitor) {
    const std::size_t mark = stack_.size();
    add_parts(value);
    settle(mark, std::move(child), visitor);
  }

  // The frames of a value's parts, in the order they run.
  [[gnu::always_inline]] void add_parts(const ParsedValue& value) {
    switch (value.kind()) {
      case ValueKind::kTypedValue:
        if constexpr (kPolicy.typed == Typed::kParts) {
          const TypedValue& typed = *value.get_if<TypedValue>();
          add_entries(typed.attributes, &typed.attribute_order);
          if (typed.value) add(Frame::kValue, typed.value.get(), 1);
        }
        return;
      case ValueKind::kListNode: {
        const auto& items = value.get_if<ListNode>()->items;
        return add(Frame::kElements, items.data(), items.size());
      }
      case ValueKind::kTupleLiteral: {
        const auto& items = value.get_if<TupleLiteral>()->items;
        return add(Frame::kElements, items.data(), items.size());
      }
      case ValueKind::kNodeLiteral: {
        const NodeLiteral& node = *value.get_if<NodeLiteral>();
        for (const AttributeMap& block : node.attribute_blocks) add_entries(block, nullptr);
        return add(Frame::kElements, node.children.data(), node.children.size());
      }
      case ValueKind::kObjectNode: {
        const auto& members = value.get_if<ObjectNode>()->members;
        return add(Frame::kBindings, members.data(), members.size());
      }
      default:
        return;
    }
  }

  void add_entries(const AttributeMap& map, const std::vector<std::string>* order) {
    if constexpr (kPolicy.attributes) {
      if (kPolicy.source_order && order != nullptr) {
        if (!map.empty()) add(Frame::kEntries, &map, order->size(), order);
      } else {
        add(Frame::kEntries, &map, map.size());
      }
    }
  }

  // Frames are added in the order they run and turned round once the place's are all there.
  void add(typename Frame::Kind kind, const void* parts, std::size_t count,
           const std::vector<std::string>* order = nullptr) {
    if (count == 0) return;
    Frame& frame = stack_.emplace_back();
    frame.kind = kind;
    frame.parts = parts;
    frame.order = order;
    frame.count = count;
  }

  // Gives the frames added since `mark` their state and their running order; a place with no
  // parts is left at once.
  [[gnu::always_inline]] void settle(std::size_t mark, State&& state, Visitor& visitor) {
    const std::size_t end = stack_.size();
    if (end == mark) {
      if constexpr (kHasLeave) visitor.leave(state);
      return;
    }
    if (end - mark > 1) {
      std::reverse(stack_.begin() + static_cast<std::ptrdiff_t>(mark), stack_.end());
      for (std::size_t i = mark + 1; i < end; ++i) stack_[i].state = state;
    }
    stack_[mark].state = std::move(state);
    stack_[mark].closes = true;
  }

  std::vector<Frame> stack_;
};

// One walk of a binding list with `visitor`, from the state of the list's frame.
template <typename Visitor>
void walk_bindings(const std::vector<ParsedBinding>& bindings, typename Visitor::State state,
                   Visitor& visitor) {
  TreeWalk<Visitor> walk;
  walk.start_bindings(bindings, std::move(state), visitor);
  walk.run(visitor);
}

}  // namespace ovra::core::tree_walk
