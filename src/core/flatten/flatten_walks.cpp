// Reference bookkeeping walks and emptied container copies, each on an explicit stack because
// attribute objects nest as deep as the parser accepts them.
#include "core/flatten/flatten_walks.h"

#include "core/flatten/flatten.h"
#include "core/flatten/model_view.h"
#include "core/flatten/tree_walk.h"
#include "core/path_text.h"

namespace ovra::core {

using namespace flatten_detail;

namespace {

// Stops at the first clone or pointer reference in any value: a binding's or an entry's, what a
// typed value wraps, an element.
struct ReferenceFinder {
  // Nothing is handed from one level of the walk to the next, so the per-level state is empty; the
  // only result is `found`.
  struct State {};
  static constexpr tree_walk::Policy kPolicy{.typed = tree_walk::Typed::kParts, .attributes = true};

  // Bindings and entries are not tested themselves; both hooks answer true and leave the decision
  // to the value checks below.
  bool enter_binding(const ParsedBinding&, const ParsedValue&, State&, State&) { return true; }
  bool enter_entry(const std::string&, const AttributeEntry&, State&, State&) { return true; }
  bool enter_element(std::size_t, const ParsedValue& element, const ParsedValue&, State&, State&) {
    // The comparison binds tighter than the assignment, so `found` receives "is a reference" and
    // the hook returns its opposite. Each call overwrites `found`, so a hit lasts only because the
    // walk ends through stopped() before another value is looked at.
    return !(found = reference_path(element) != nullptr);
  }
  bool enter_value(const ParsedValue& value, State&, State&) {
    return !(found = reference_path(value) != nullptr);
  }
  bool stopped() const { return found; }

  bool found = false;
};

}  // namespace

// An empty list has no value to test and gives false.
bool bindings_have_references(const std::vector<ParsedBinding>& bindings) {
  ReferenceFinder finder;
  tree_walk::walk_bindings(bindings, {}, finder);
  return finder.found;
}

namespace flatten_detail {

namespace {

// The key's step below a carrier: ".@" and the member form for an attribute, the member form
// alone for a member of an attribute object.
std::string relative_step(std::string_view prefix, std::string_view key, bool member) {
  std::string text;
  // The reservation is only an estimate. A key whose member form comes out longer still fits,
  // because the string grows as usual.
  text.reserve(prefix.size() + key.size() + 7);
  text.append(prefix);
  if (!member) text.append(".@");
  push_member_segment(text, key);
  return text;
}

// The paths inside a value at `path`: element positions and object members, all the way down.
void add_value_paths(const ParsedValue& start, const std::string& start_path, PathSet& path_set) {
  // Each item owns its path text but only borrows its value, so the tree under `start` must stay
  // unchanged during the loop. The starting path itself is not inserted here; the caller adds it.
  struct Item {
    const ParsedValue* value;
    std::string path;
  };
  std::vector<Item> work;
  work.push_back({&start, start_path});
  while (!work.empty()) {
    // The item is moved out before the pop because the pushes below can reallocate `work`, which
    // would invalidate a reference to its last item.
    Item item = std::move(work.back());
    work.pop_back();
    // A typed wrapper adds no step of its own: the elements or members inside it get paths
    // directly below the wrapper's path.
    const ParsedValue& value = unwrap_typed(*item.value);
    if (const std::vector<ParsedValue>* elements = value_elements(value)) {
      for (std::size_t i = 0; i < elements->size(); ++i) {
        std::string child = path_text_with_index(item.path, i);
        // The set takes a copy first; only then may the text be moved into the work item on the
        // next line.
        path_set.insert(child);
        work.push_back({&(*elements)[i], std::move(child)});
      }
    } else if (const ObjectNode* object = as_object(value)) {
      for (const ParsedBinding& member : object->members) {
        std::string child = path_text_with_member(item.path, member.key);
        path_set.insert(child);
        work.push_back({&member.value, std::move(child)});
      }
    }
  }
}

// The attribute reference entries, in document order. Each task is one step of the walk; the
// steps of an entry are pushed in reverse so they run as: its value's entries, its object
// members, its nested attributes, then its definition.
class AttributeReferenceWalk {
 public:
  explicit AttributeReferenceWalk(ReferenceSink& sink) : sink_(sink) {}

  void run(const AttributeMap& map, const std::vector<std::string>& order,
           const std::string& carrier, bool shallow) {
    // The root map starts with an empty prefix, so the first level's paths are the carrier
    // followed directly by an attribute step.
    push_map(map, order, carrier, std::string(), false, shallow);
    while (!tasks_.empty()) {
      // Moved out before the pop, since the expand functions push onto the same stack while they
      // still read this task.
      Task task = std::move(tasks_.back());
      tasks_.pop_back();
      switch (task.kind) {
        case Kind::kDefinition:
          sink_.definition(std::move(task.text));
          break;
        case Kind::kMap:
          expand_map(task);
          break;
        case Kind::kValue:
          expand_value(task);
          break;
      }
    }
  }

 private:
  enum class Kind { kMap, kValue, kDefinition };
  // One record serves all three kinds, so the two strings change meaning with `kind`. The pointers
  // borrow from the model, which has to outlive run(); the texts are owned because they are built
  // during the walk.
  struct Task {
    Kind kind;
    const AttributeMap* map = nullptr;
    const std::vector<std::string>* order = nullptr;
    const ParsedValue* value = nullptr;
    std::string carrier{};  // kMap: carrier text; kValue: owner text
    std::string text{};     // kMap: relative prefix; kValue, kDefinition: path text
    bool members = false;
    bool shallow = false;
  };

  void push_map(const AttributeMap& map, const std::vector<std::string>& order, std::string carrier,
                std::string prefix, bool members, bool shallow) {
    // Dropping empty maps here lets callers queue nested attributes and members without checking
    // them first.
    if (map.empty()) return;
    tasks_.push_back(Task{.kind = Kind::kMap,
                          .map = &map,
                          .order = &order,
                          .carrier = std::move(carrier),
                          .text = std::move(prefix),
                          .members = members,
                          .shallow = shallow});
  }
  void push_value(const ParsedValue& value, std::string path, std::string owner, bool shallow) {
    tasks_.push_back(Task{.kind = Kind::kValue,
                          .value = &value,
                          .carrier = std::move(owner),
                          .text = std::move(path),
                          .shallow = shallow});
  }
  void push_definition(std::string path) {
    tasks_.push_back(Task{.kind = Kind::kDefinition, .text = std::move(path)});
  }

  void expand_map(const Task& task) {
    // The stack runs last in, first out, so keys are queued from last to first. With the order a,
    // b, the steps of b are pushed before those of a; a's value then runs first, and everything
    // nested under a finishes before b begins.
    for (auto key = task.order->rbegin(); key != task.order->rend(); ++key) {
      const AttributeEntry* entry = task.map->find(*key);
      // `order` decides what is visited: a key listed there without an entry is passed over, and
      // an entry whose key is not listed is not reached.
      if (entry == nullptr) continue;
      std::string relative = relative_step(task.text, *key, task.members);
      std::string full = task.carrier + relative;
      push_definition(full);
      // The carrier stays the same on the way down while the relative prefix grows by one step for
      // each level. `shallow` is passed on, so it also governs the values of nested attributes and
      // object members.
      push_map(entry->attributes, entry->attribute_order, task.carrier, relative, false,
               task.shallow);
      push_map(entry->object_members, entry->object_member_order, task.carrier, relative, true,
               task.shallow);
      if (const ParsedValue* value = entry_value(*entry)) {
        // An attribute's value is its own owner: the same full path serves as source and as owner
        // text.
        push_value(*value, full, full, task.shallow);
      }
    }
  }

  void expand_value(const Task& task) {
    const ParsedValue& value = unwrap_typed(*task.value);
    const std::string& path = task.text;
    // Only the contents are skipped. The definition of the attribute holding this container was
    // queued by expand_map and still runs.
    if (task.shallow && is_container(value)) return;
    // A node's own head comes before its children.
    if (as_node(value) != nullptr) sink_.value(value, path, task.carrier);
    if (const std::vector<ParsedValue>* elements = value_elements(value)) {
      // The test happens before the decrement takes effect, so the unsigned index counts down
      // without underflowing into the body: three elements give 2, 1, 0, and an empty list gives
      // no pass.
      for (std::size_t i = elements->size(); i-- > 0;) {
        std::string child = path_text_with_index(path, i);
        // Pushed before the element's value, so it runs after it. For two elements the order is
        // value 0, definition 0, value 1, definition 1, with everything nested in an element
        // coming before its definition. The element's owner is the container's path, not its own.
        push_definition(child);
        push_value((*elements)[i], std::move(child), path, false);
      }
    } else if (const ObjectNode* object = as_object(value)) {
      for (auto member = object->members.rbegin(); member != object->members.rend(); ++member) {
        std::string child = path_text_with_member(path, member->key);
        // Members run in a different order from elements: definition first, then value, then
        // attributes, hence these pushes in reverse. A member is its own owner and the carrier of
        // its attributes, whose prefix starts empty again. `shallow` is false because a shallow
        // task has already returned above for any container.
        push_map(member->attributes(), member->attribute_order(), child, std::string(), false,
                 false);
        push_value(member->value, child, child, false);
        push_definition(std::move(child));
      }
    } else {
      // Nodes, lists, tuples and objects are handled above, so this passes on leaf values only,
      // and a node is not reported twice.
      sink_.value(value, path, task.carrier);
    }
  }

  ReferenceSink& sink_;
  std::vector<Task> tasks_;
};

// The full roads record occurrences straight into the reference list.
class ListSink : public ReferenceSink {
 public:
  explicit ListSink(ReferenceList& list) : list_(list) {}
  void definition(std::string path) override {
    list_.emplace_back(ReferenceDefinition{std::move(path)});
  }
  void value(const ParsedValue& value, const std::string& source, std::string_view owner) override {
    // The walk reports a node before its children and queues those children itself, so only the
    // head is searched here; searching the children as well would record their references twice.
    if (const NodeLiteral* node = as_node(value)) {
      // The node without its children: its attribute blocks, in byte-wise key order.
      for (const AttributeMap& block : node->attribute_blocks) {
        // A block is searched in the order the map iterates, not in the node's own
        // `attribute_order`. The keys are copied into a temporary list because the collecting call
        // takes an explicit order.
        std::vector<std::string> order;
        order.reserve(block.size());
        for (const auto& [key, entry] : block) order.push_back(key);
        collect_attribute_references(block, order, source, list_);
      }
      return;
    }
    // What remains is a leaf value, recorded with its own path as the source and the owner text
    // received from the walk.
    collect_reference_occurrences(value, source, owner, list_);
  }

 private:
  ReferenceList& list_;
};

}  // namespace

void walk_attribute_references(const AttributeMap& attributes,
                               const std::vector<std::string>& order, const std::string& carrier,
                               bool shallow, ReferenceSink& sink) {
  // Most useful for callers without attributes: they leave before a walk and its stack are set up.
  if (attributes.empty()) return;
  AttributeReferenceWalk(sink).run(attributes, order, carrier, shallow);
}

void add_attribute_paths(const AttributeMap& attributes, const std::string& carrier,
                         PathSet& path_set) {
  if (attributes.empty()) return;
  // This walk fills a set, so visiting order does not matter and the maps are iterated directly,
  // without the order lists that the reference walk needs.
  struct Item {
    const AttributeMap* map;
    std::string prefix;
    bool members;
  };
  std::vector<Item> work;
  work.push_back({&attributes, std::string(), false});
  while (!work.empty()) {
    // The item has to be a local: the loop below pushes onto `work` while still reading
    // `item.prefix` and `item.map`.
    Item item = std::move(work.back());
    work.pop_back();
    for (const auto& [key, entry] : *item.map) {
      std::string relative = relative_step(item.prefix, key, item.members);
      std::string full = carrier + relative;
      // The value's inner paths are built from `full`, so this comes before the insertion that
      // moves the text away.
      if (const ParsedValue* value = entry_value(entry)) add_value_paths(*value, full, path_set);
      path_set.insert(std::move(full));
      // This push copies `relative` because the object members below may need it too; the last use
      // moves it. An entry can have both, and their paths then differ only in the step that
      // follows: an attribute step here, a plain member step there.
      if (!entry.attributes.empty()) work.push_back({&entry.attributes, relative, false});
      if (!entry.object_members.empty()) {
        work.push_back({&entry.object_members, std::move(relative), true});
      }
    }
  }
}

void binding_reference_bookkeeping(const ParsedBinding& binding, const std::string& text,
                                   bool shallow, ReferenceList& list, PathSet& path_set) {
  path_set.insert(text);
  add_attribute_paths(binding.attributes(), text, path_set);
  // A binding's definition is listed before the references in its value and attributes.
  // element_reference_bookkeeping does the reverse, so the two must not be merged without keeping
  // that difference.
  list.emplace_back(ReferenceDefinition{text});
  const ParsedValue& value = unwrap_typed(binding.value);
  // The binding itself is defined either way; `shallow` only leaves out the search inside a list,
  // tuple, object or node. The binding is its own source and owner here.
  if (!(shallow && is_container(value))) {
    collect_reference_occurrences(value, text, text, list);
  }
  if (!binding.attributes().empty()) {
    ListSink sink(list);
    // `shallow` applies to the attribute values as well: containers among them are passed over,
    // while their attributes' definitions are still recorded.
    walk_attribute_references(binding.attributes(), binding.attribute_order(), text, shallow, sink);
  }
}

void element_reference_bookkeeping(const ParsedValue& value, const std::string& text,
                                   std::string_view owner_text, bool shallow, ReferenceList& list,
                                   PathSet& path_set) {
  // `value` is tested as it is given. A typed wrapper still in place would not count as a
  // container, and its contents would be searched in spite of `shallow`.
  if (!(shallow && is_container(value))) {
    collect_reference_occurrences(value, text, owner_text, list);
  }
  path_set.insert(text);
  list.emplace_back(ReferenceDefinition{text});
}

namespace {

// A deep copy kept on an explicit stack: attribute objects nest as deep as the input does, and
// the model's own copy constructors recurse. Destination lists are sized before their elements
// are queued, so the queued pointers stay valid.
class DeepCopy {
 public:
  void value(const ParsedValue& from, ParsedValue& to) {
    tasks_.push_back({.value_from = &from, .value_to = &to});
    // Draining before the return means no queued pointer outlives the call, so the caller may move
    // `to` afterwards but not during it.
    drain();
  }
  // The node without its children.
  void node_head(const NodeLiteral& from, NodeLiteral& to) {
    queue_node_head(from, to);
    drain();
  }

 private:
  // Exactly one from/to pair is set in a task. drain() tests the map pair, then the binding pair,
  // and takes anything else to be a value, so a task with no pair set would dereference null.
  struct Task {
    const ParsedValue* value_from = nullptr;
    ParsedValue* value_to = nullptr;
    const AttributeMap* map_from = nullptr;
    AttributeMap* map_to = nullptr;
    const ParsedBinding* binding_from = nullptr;
    ParsedBinding* binding_to = nullptr;
  };

  void drain() {
    while (!tasks_.empty()) {
      Task task = tasks_.back();
      tasks_.pop_back();
      if (task.map_from != nullptr) {
        copy_map(*task.map_from, *task.map_to);
      } else if (task.binding_from != nullptr) {
        copy_binding(*task.binding_from, *task.binding_to);
      } else {
        copy_value(*task.value_from, *task.value_to);
      }
    }
  }

  void queue_value(const ParsedValue& from, ParsedValue& to) {
    tasks_.push_back({.value_from = &from, .value_to = &to});
  }
  void queue_map(const AttributeMap& from, AttributeMap& to) {
    // An empty source map is not queued, which leaves `to` as it was; this gives a true copy
    // because the destinations are freshly made and empty.
    if (!from.empty()) tasks_.push_back({.map_from = &from, .map_to = &to});
  }
  void queue_values(const std::vector<ParsedValue>& from, std::vector<ParsedValue>& to) {
    // Sized once before the addresses of its elements are taken; a later resize of this list would
    // leave the queued tasks pointing at freed storage.
    to.resize(from.size());
    for (std::size_t i = 0; i < from.size(); ++i) queue_value(from[i], to[i]);
  }

  void copy_map(const AttributeMap& from, AttributeMap& to) {
    AttributeMap::Items& items = to.items();
    // The items are written directly in the source's iteration order, so the copy keeps that order
    // without inserting keys one at a time.
    items.resize(from.size());
    std::size_t i = 0;
    for (const AttributeMapItem& item : from) {
      AttributeMapItem& copy = items[i++];
      copy.key = item.key;
      const AttributeEntry& entry = item.entry;
      copy.entry.span = entry.span;
      copy.entry.identity = entry.identity;
      copy.entry.datatype = entry.datatype;
      copy.entry.attribute_order = entry.attribute_order;
      copy.entry.object_member_order = entry.object_member_order;
      if (entry.value) {
        // An empty value is boxed first to give the queued task an address to fill. Entries
        // without a value keep an empty box, so the difference between "no value" and a value
        // survives the copy.
        copy.entry.value = Box<ParsedValue>(ParsedValue());
        queue_value(*entry.value, *copy.entry.value);
      }
      queue_map(entry.attributes, copy.entry.attributes);
      queue_map(entry.object_members, copy.entry.object_members);
    }
  }

  void copy_binding(const ParsedBinding& from, ParsedBinding& to) {
    to.key = from.key;
    to.span = from.span;
    to.is_header = from.is_header;
    queue_value(from.value, to.value);
    // extras() is asked for on the copy only when the source has extras, so a plain binding stays
    // plain.
    if (const BindingExtras* extras = from.extras_if_any()) {
      BindingExtras& copy = to.extras();
      copy.attribute_order = extras->attribute_order;
      copy.identity = extras->identity;
      copy.datatype = extras->datatype;
      queue_map(extras->attributes, copy.attributes);
    }
  }

  void copy_value(const ParsedValue& from, ParsedValue& to) {
    if (const TypedValue* typed = as_typed(from)) {
      // Each container kind follows the same steps: put an empty value of the kind into `to`,
      // fetch the address of what `to` now holds, then queue the parts. The address must be taken
      // after the assignment, and `to` must not be assigned again while those parts are queued.
      to = ParsedValue(TypedValue{});
      TypedValue& copy = *to.get_if<TypedValue>();
      copy.attribute_order = typed->attribute_order;
      copy.identity = typed->identity;
      copy.datatype = typed->datatype;
      copy.value = Box<ParsedValue>(ParsedValue());
      // The wrapped value is dereferenced without a check, so a TypedValue must hold one.
      queue_value(*typed->value, *copy.value);
      queue_map(typed->attributes, copy.attributes);
    } else if (const NodeLiteral* node = as_node(from)) {
      to = ParsedValue(NodeLiteral{});
      NodeLiteral& copy = *to.get_if<NodeLiteral>();
      // Head and children are queued separately so that node_head() can use the first half alone.
      queue_node_head(*node, copy);
      queue_values(node->children, copy.children);
    } else if (const auto* list = value_as<ListNode>(from)) {
      to = ParsedValue(ListNode{});
      queue_values(list->items, to.get_if<ListNode>()->items);
    } else if (const auto* tuple = value_as<TupleLiteral>(from)) {
      to = ParsedValue(TupleLiteral{});
      queue_values(tuple->items, to.get_if<TupleLiteral>()->items);
    } else if (const ObjectNode* object = as_object(from)) {
      to = ParsedValue(ObjectNode{});
      std::vector<ParsedBinding>& members = to.get_if<ObjectNode>()->members;
      // All members are created before the first address is taken, for the same reason as in
      // queue_values().
      members.resize(object->members.size());
      for (std::size_t i = 0; i < members.size(); ++i) {
        tasks_.push_back({.binding_from = &object->members[i], .binding_to = &members[i]});
      }
    } else {
      to = from;  // the remaining kinds hold no nested values
    }
  }

  // Copies the plain fields at once but only queues the attribute blocks, so the head is complete
  // only after drain(). The children of `to` are not touched.
  void queue_node_head(const NodeLiteral& from, NodeLiteral& to) {
    to.raw = from.raw;
    to.tag = from.tag;
    to.attribute_blocks.resize(from.attribute_blocks.size());
    for (std::size_t i = 0; i < from.attribute_blocks.size(); ++i) {
      queue_map(from.attribute_blocks[i], to.attribute_blocks[i]);
    }
    to.attribute_order = from.attribute_order;
    to.identity = from.identity;
    to.datatype = from.datatype;
    to.head_span = from.head_span;
  }

  std::vector<Task> tasks_;
};

}  // namespace

ParsedValue deep_copy_value(const ParsedValue& value) {
  ParsedValue copy;
  DeepCopy().value(value, copy);
  return copy;
}

namespace {

ParsedValue node_head_copy(const NodeLiteral& node) {
  NodeLiteral head;
  DeepCopy().node_head(node, head);
  // The head can be moved here because node_head() has drained its tasks; nothing still points
  // into the local object.
  return ParsedValue{std::move(head)};
}

// The empty list, tuple or object of a container's kind other than a node: immutable and shared
// by every value that needs one.
const std::shared_ptr<const ParsedValue>& shared_empty_container(const ParsedValue& value) {
  // Function-local statics are initialised once, even with concurrent first calls, and hold their
  // values until the program ends, so a raw pointer to one stays usable without a share of its
  // ownership.
  static const auto kEmptyList = std::make_shared<const ParsedValue>(ParsedValue{ListNode{}});
  static const auto kEmptyTuple = std::make_shared<const ParsedValue>(ParsedValue{TupleLiteral{}});
  static const auto kEmptyObject = std::make_shared<const ParsedValue>(ParsedValue{ObjectNode{}});
  if (as_object(value) != nullptr) return kEmptyObject;
  if (value_as<TupleLiteral>(value) != nullptr) return kEmptyTuple;
  // The list is the fallback, not a tested case: a node or a scalar would also end up here.
  // Callers therefore handle nodes first and pass containers only.
  return kEmptyList;
}

}  // namespace

std::shared_ptr<const ParsedValue> emptied_container(const ParsedValue& value) {
  // A node cannot use a shared empty value, since its tag, attributes and other head fields are
  // its own; each call makes a new copy.
  if (const NodeLiteral* node = as_node(value)) {
    return std::make_shared<const ParsedValue>(node_head_copy(*node));
  }
  return shared_empty_container(value);
}

SharedValue EventStore::value(const ParsedValue& value, bool shallow) {
  // The value is not copied: the handle points into the tree and shares the block, which owns that
  // tree.
  if (!shallow || !is_container(value)) return SharedValue(block_, &value);
  if (const NodeLiteral* node = as_node(value)) {
    // The heads sit in a deque, where adding at the end leaves existing elements in place, so
    // handles given out earlier remain valid as the store grows.
    return SharedValue(block_, &block_->heads.emplace_back(node_head_copy(*node)));
  }
  // The block does not own this value; the pointer stays good because the static in
  // shared_empty_container() keeps it.
  return SharedValue(block_, shared_empty_container(value).get());
}

void fill_binding_event(NativeEvent::Parts& event, const NativePathNode* path, EventStore& store,
                        const ParsedBinding& binding, const ParsedValue& value, SourcePlane plane,
                        bool carry_attributes, bool shallow) {
  event.path = path;
  // Only the attribute block depends on `carry_attributes`; identity and datatype are passed on
  // regardless. Map and order are both given or both null, as keep() requires, and an empty block
  // counts as none, so a binding with nothing to carry gets null extras.
  const bool carried = carry_attributes && !binding.attributes().empty();
  event.extras =
      store.keep(binding.identity(), binding.datatype(), carried ? &binding.attributes() : nullptr,
                 carried ? &binding.attribute_order() : nullptr);
  event.value = store.value(value, shallow);
  // The event borrows the span, so the binding must belong to the tree the store owns rather than
  // be a temporary.
  event.span = &binding.span;
  event.source_plane = plane;
}

void fill_element_event(NativeEvent::Parts& event, const NativePathNode* path, EventStore& store,
                        const TypedValue* typed, const ParsedValue& value, const Span* span,
                        SourcePlane plane, bool shallow) {
  event.path = path;
  // Without a typed head `extras` is not assigned, which is why the event must be fresh: a reused
  // one would keep the extras of the element before it.
  if (typed != nullptr) {
    const bool carried = !typed->attributes.empty();
    event.extras =
        store.keep(typed->identity, typed->datatype, carried ? &typed->attributes : nullptr,
                   carried ? &typed->attribute_order : nullptr);
  }
  event.value = store.value(value, shallow);
  event.span = span;
  event.source_plane = plane;
}

}  // namespace flatten_detail
}  // namespace ovra::core
