// Walks shared by the flattening roads: reference bookkeeping of bindings and elements (with the
// attribute path and attribute reference walks it runs) and the emptied container copies.
#pragma once

#include <algorithm>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/flatten/native_event.h"
#include "core/flatten/reference_list.h"
#include "core/parser/parsed_model.h"
#include "core/path_text.h"

namespace ovra::core::flatten_detail {

// Grows a vector for `more` elements without giving up amortised growth.
template <typename T>
void reserve_more(std::vector<T>& items, std::size_t more) {
  std::size_t wanted = items.size() + more;
  if (wanted > items.capacity()) items.reserve(std::max(wanted, items.capacity() * 2));
}

// Items whose addresses stay put, made one after another and released together: blocks that
// grow by doubling (up to a bound), or one block of a size known in advance.
template <typename T>
class ChunkedStore {
 public:
  ChunkedStore() = default;
  ChunkedStore(const ChunkedStore&) = delete;
  ChunkedStore& operator=(const ChunkedStore&) = delete;
  ~ChunkedStore() {
    for (Block& block : blocks_) {
      std::destroy_n(block.items, block.used);
      std::allocator<T>().deallocate(block.items, block.capacity);
    }
  }

  // Room for `count` more items in one block, made now when the current one lacks it.
  void reserve(std::size_t count) {
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < count) add_block(count);
  }
  // The bytes of the block written last, and how many of them are written (none: all zero).
  struct Extent {
    char* data = nullptr;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };
  Extent last_extent() const {
    if (blocks_.empty()) return {};
    const Block& block = blocks_.back();
    return {reinterpret_cast<char*>(block.items), block.capacity * sizeof(T),
            block.used * sizeof(T)};
  }
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
      add_block(blocks_.empty() ? kFirst : std::min(blocks_.back().capacity * 2, kLargest));
    }
    Block& block = blocks_.back();
    T* item = std::construct_at(block.items + block.used, std::forward<Args>(args)...);
    ++block.used;
    return *item;
  }

 private:
  static constexpr std::size_t kFirst = 16;
  static constexpr std::size_t kLargest = 8192;
  struct Block {
    T* items;
    std::size_t used;
    std::size_t capacity;
  };
  void add_block(std::size_t capacity) {
    blocks_.push_back({std::allocator<T>().allocate(capacity), 0, capacity});
  }
  std::vector<Block> blocks_;
};

// Where a flattening walk stands: the path entry and path text of a list's owner, its plane,
// and the span of the nearest enclosing binding (in the tree; null above every binding). A walk
// that keeps no text notes only the text's length in bytes.
struct FlattenFrame {
  const NativePathNode* path = nullptr;
  std::string text;
  std::size_t text_size = 0;
  SourcePlane plane = SourcePlane::kBody;
  const Span* span = nullptr;
};

// The binding's path text, its attribute paths and its definition; the occurrences in its value
// (unless `shallow` and the value is a container) and in its attribute block, in document order.
void binding_reference_bookkeeping(const ParsedBinding& binding, const std::string& text,
                                   bool shallow, ReferenceList& list, PathSet& path_set);

// The occurrences in an element (unless `shallow` and it is a container; `value` already
// unwrapped), then its path text and definition.
void element_reference_bookkeeping(const ParsedValue& value, const std::string& text,
                                   std::string_view owner_text, bool shallow, ReferenceList& list,
                                   PathSet& path_set);

// Receives the steps of the attribute reference walk: definitions, and the values in which the
// full roads search for references (a node stands for its head without its children).
class ReferenceSink {
 public:
  virtual ~ReferenceSink() = default;
  virtual void definition(std::string path) = 0;
  virtual void value(const ParsedValue& value, const std::string& source,
                     std::string_view owner) = 0;
};

// The attribute reference entries of a binding's (or member's) block, walked in `order`, with
// `carrier` the path text of its owner; `shallow` skips container values at the first level.
void walk_attribute_references(const AttributeMap& attributes,
                               const std::vector<std::string>& order, const std::string& carrier,
                               bool shallow, ReferenceSink& sink);

// The paths below a binding's (or member's) attribute block that a reference may name.
void add_attribute_paths(const AttributeMap& attributes, const std::string& carrier,
                         PathSet& path_set);

// A deep copy of any value, made without recursion.
ParsedValue deep_copy_value(const ParsedValue& value);

// An empty list, tuple or object of the value's kind, or a node without its children. Only for
// containers.
std::shared_ptr<const ParsedValue> emptied_container(const ParsedValue& value);

// What a walk's events share: the tree they come from (whose bindings hold their spans and
// values) and one growing block of their extras and emptied node heads. Every event's value handle
// shares this store, so the event points at its extras and span without a handle of its own,
// and an event with extras costs no allocation of its own.
class EventStore {
 public:
  explicit EventStore(std::shared_ptr<const void> owner)
      : block_(std::make_shared<Block>(std::move(owner))) {}

  // Room for the path entries of `count` events, in one block.
  void reserve_paths(std::size_t count) { block_->nodes.reserve(count); }
  // Where path entries are being written, for a walk that asks for their pages ahead.
  ChunkedStore<NativePathNode>::Extent path_extent() const { return block_->nodes.last_extent(); }
  // The entries of `steps` from the top, each extending the one before; the last (null: none).
  const NativePathNode* path_of(std::span<const NativePathSegment> steps) {
    const NativePathNode* leaf = nullptr;
    for (const NativePathSegment& step : steps) {
      NativePathNode& node = extend(leaf, step.kind, step.index);
      node.key = step.key.view();
      leaf = &node;
    }
    return leaf;
  }
  // The entry of the member `key` below `parent`. A key the tree holds in its arena is shared,
  // not copied: the store keeps the tree.
  const NativePathNode* member(const NativePathNode* parent, const ParsedText& key) {
    NativePathNode& node = extend(parent, NativePathSegment::Kind::kKey, 0);
    node.key.assign_sibling(key);
    return &node;
  }
  const NativePathNode* position(const NativePathNode* parent, std::uint64_t index) {
    NativePathNode& node = extend(parent, NativePathSegment::Kind::kIndex, index);
    node.key = NativePathSegment::position(index).key;
    return &node;
  }

  // The extras of an event, null when it has none. `attributes` and `order` (both or neither)
  // live in the owner's tree.
  const NativeEvent::Extras* keep(const OptionalParsedText& identity,
                                  const OptionalParsedText& datatype,
                                  const AttributeMap* attributes,
                                  const std::vector<std::string>* order) {
    if (!identity.has_value() && !datatype.has_value() && attributes == nullptr) return nullptr;
    return &block_->extras.emplace_back(NativeEvent::Extras{identity, datatype, attributes, order});
  }

  // The value an event holds for `value` (never a TypedValue), which lives in the owner's tree:
  // the value itself; or with `shallow` an emptied container of its kind (a node keeps its
  // head, copied into the store).
  SharedValue value(const ParsedValue& value, bool shallow);

 private:
  struct Block {
    explicit Block(std::shared_ptr<const void> tree) : owner(std::move(tree)) {}
    std::shared_ptr<const void> owner;       // first: the entries may share its texts
    ChunkedStore<NativeEvent::Extras> extras;
    std::deque<ParsedValue> heads;
    ChunkedStore<NativePathNode> nodes;
  };
  static std::uint32_t depth_below(const NativePathNode* parent) {
    return parent == nullptr ? 1 : parent->depth + 1;
  }
  // A new entry below `parent`, its key still empty.
  NativePathNode& extend(const NativePathNode* parent, NativePathSegment::Kind kind,
                         std::uint64_t index) {
    NativePathNode& node = block_->nodes.emplace_back();
    node.index = index;
    node.kind = kind;
    node.depth = depth_below(parent);
    node.parent = parent;
    return node;
  }
  std::shared_ptr<Block> block_;
};

inline FlattenFrame root_flatten_frame(EventStore& store, const NativePath& root_path) {
  std::string text = canonical_path_text(root_path);
  const std::size_t size = text.size();
  return {store.path_of(root_path), std::move(text), size, SourcePlane::kBody, nullptr};
}

// The text lengths of steps, for a walk that keeps no path text: each step is written into one
// buffer reused from step to step, so that its length is the text's own.
class StepTextSizes {
 public:
  std::size_t member(std::string_view key) {
    step_.clear();
    push_member_segment(step_, key);
    return step_.size();
  }
  std::size_t position(std::uint64_t index) {
    step_.clear();
    push_index_segment(step_, index);
    return step_.size();
  }

 private:
  std::string step_;
};

// The frame of a binding's parts (`child` fresh): below a header binding everything is in the
// header plane. With `sizes`, the text is only measured.
inline void binding_frame(const FlattenFrame& parent, const ParsedBinding& binding,
                          EventStore& store, FlattenFrame& child, StepTextSizes* sizes = nullptr) {
  child.path = store.member(parent.path, binding.key);
  if (sizes != nullptr) {
    child.text_size = parent.text_size + sizes->member(binding.key);
  } else {
    child.text = path_text_with_member(parent.text, binding.key);
    child.text_size = child.text.size();
  }
  child.plane = binding.is_header ? SourcePlane::kHeader : parent.plane;
  child.span = &binding.span;
}

// The frame of the parts of the element at `position` (`child` fresh).
inline void element_frame(const FlattenFrame& parent, std::size_t position, EventStore& store,
                          FlattenFrame& child, StepTextSizes* sizes = nullptr) {
  child.path = store.position(parent.path, position);
  if (sizes != nullptr) {
    child.text_size = parent.text_size + sizes->position(position);
  } else {
    child.text = path_text_with_index(parent.text, position);
    child.text_size = child.text.size();
  }
  child.plane = parent.plane;
  child.span = parent.span;
}

// Writes into fresh `event` the fields of a body binding's or member's event at `path` (`value` is
// the binding's value unwrapped); its attribute block goes along only with `carry_attributes`.
void fill_binding_event(NativeEvent::Parts& event, const NativePathNode* path, EventStore& store,
                        const ParsedBinding& binding, const ParsedValue& value, SourcePlane plane,
                        bool carry_attributes, bool shallow);

// The fields of the event of an element at `path`, whose last step is its position (`typed` is
// the element's head when it has one, `value` the element unwrapped, `span` its binding's). A
// typed element carries its own head whatever carry_attributes says.
void fill_element_event(NativeEvent::Parts& event, const NativePathNode* path, EventStore& store,
                        const TypedValue* typed, const ParsedValue& value, const Span* span,
                        SourcePlane plane, bool shallow);

}  // namespace ovra::core::flatten_detail
