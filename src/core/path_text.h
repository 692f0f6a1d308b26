// Native paths (the steps from the document root to an addressed value) and their one text
// form, "$.a[0].b". Texts are compared and used as map keys everywhere, so every caller builds
// them through these operations; a child's text extends its parent's instead of re-rendering.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/parser/parsed_text.h"

namespace ovra::core {

// The key of a path step: a key text in 16 bytes, as the parse tree holds its texts. Keys are
// short and every event holds several, so this halves a step.
using PathKey = ParsedText;

// One step of a native path. A compiled path starts with one root step followed by key and
// index steps; the text operations accept any sequence and skip every root step.
struct NativePathSegment {
  enum class Kind : std::uint8_t { kRoot, kKey, kIndex };

  // kKey: the member key, verbatim. kIndex: the position's decimal digits, which an element's
  // event reads as its key, so that an event holds no key of its own; a step's key and index
  // are one value there, and steps compare by the index alone.
  PathKey key;
  std::uint64_t index = 0;  // kIndex: the position, from 0
  // Last, so that a path node keeps its own fields in the padding after it.
  Kind kind = Kind::kRoot;

  static NativePathSegment root() { return {}; }
  static NativePathSegment member(PathKey key) { return {std::move(key), 0, Kind::kKey}; }
  static NativePathSegment position(std::uint64_t index) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, index).ptr;
    return {PathKey(std::string_view(digits, static_cast<std::size_t>(end - digits))), index,
            Kind::kIndex};
  }

  friend bool operator==(const NativePathSegment& a, const NativePathSegment& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Kind::kIndex) return a.index == b.index;
    return a.key == b.key && a.index == b.index;
  }
};

// The steps of one native path. Nearly every path of a document is a few steps long, so up to
// kInlineSteps of them live inside the object and only deeper paths take heap storage: an event
// then carries its path without an allocation of its own. Contiguous, like a vector.
class NativePath {
 public:
  static constexpr std::size_t kInlineSteps = 4;

  using value_type = NativePathSegment;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = NativePathSegment&;
  using const_reference = const NativePathSegment&;
  using pointer = NativePathSegment*;
  using const_pointer = const NativePathSegment*;
  using iterator = NativePathSegment*;
  using const_iterator = const NativePathSegment*;

  NativePath() noexcept = default;
  NativePath(std::initializer_list<NativePathSegment> steps) { append(steps.begin(), steps.end()); }
  explicit NativePath(std::span<const NativePathSegment> steps) {
    append(steps.data(), steps.data() + steps.size());
  }
  NativePath(const NativePath& other) { append(other.begin(), other.end()); }
  NativePath(NativePath&& other) noexcept { take(std::move(other)); }
  NativePath& operator=(const NativePath& other) {
    if (this != &other) {
      clear();
      append(other.begin(), other.end());
    }
    return *this;
  }
  NativePath& operator=(NativePath&& other) noexcept {
    if (this != &other) {
      release();
      take(std::move(other));
    }
    return *this;
  }
  ~NativePath() { release(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }
  NativePathSegment* data() { return data_; }
  const NativePathSegment* data() const { return data_; }
  iterator begin() { return data_; }
  iterator end() { return data_ + size_; }
  const_iterator begin() const { return data_; }
  const_iterator end() const { return data_ + size_; }
  NativePathSegment& operator[](std::size_t i) { return data_[i]; }
  const NativePathSegment& operator[](std::size_t i) const { return data_[i]; }
  NativePathSegment& front() { return data_[0]; }
  const NativePathSegment& front() const { return data_[0]; }
  NativePathSegment& back() { return data_[size_ - 1]; }
  const NativePathSegment& back() const { return data_[size_ - 1]; }

  void reserve(std::size_t wanted) {
    if (wanted > capacity_) grow_to(wanted);
  }
  // Storage for exactly `wanted` steps (at least the current size), like a vector reserved at
  // its final size: heap storage unless `wanted` is the inline size.
  void reserve_exact(std::size_t wanted) {
    wanted = std::max<std::size_t>(wanted, size_);
    if (wanted != capacity_) grow_to(wanted);
  }
  void push_back(const NativePathSegment& step) { emplace_back(step); }
  void push_back(NativePathSegment&& step) { emplace_back(std::move(step)); }
  template <typename... Args>
  NativePathSegment& emplace_back(Args&&... args) {
    if (size_ == capacity_) grow_to(std::max<std::size_t>(capacity_ * 2, kInlineSteps));
    NativePathSegment* slot = std::construct_at(data_ + size_, std::forward<Args>(args)...);
    ++size_;
    return *slot;
  }
  void pop_back() { std::destroy_at(data_ + --size_); }
  void clear() {
    std::destroy(data_, data_ + size_);
    size_ = 0;
  }

  friend bool operator==(const NativePath& a, const NativePath& b) {
    return std::ranges::equal(a, b);
  }

 private:
  bool is_inline() const { return data_ == inline_data(); }
  NativePathSegment* inline_data() { return reinterpret_cast<NativePathSegment*>(inline_); }
  const NativePathSegment* inline_data() const {
    return reinterpret_cast<const NativePathSegment*>(inline_);
  }

  void append(const NativePathSegment* from, const NativePathSegment* to) {
    reserve(size_ + static_cast<std::size_t>(to - from));
    for (; from != to; ++from) {
      std::construct_at(data_ + size_, *from);
      ++size_;
    }
  }

  void grow_to(std::size_t wanted) {
    std::allocator<NativePathSegment> allocator;
    if (wanted == kInlineSteps && !is_inline()) {
      // Back into the inline storage.
      NativePathSegment* old = data_;
      std::uninitialized_move(old, old + size_, inline_data());
      std::destroy(old, old + size_);
      allocator.deallocate(old, capacity_);
      data_ = inline_data();
      capacity_ = kInlineSteps;
      return;
    }
    NativePathSegment* fresh = allocator.allocate(wanted);
    std::uninitialized_move(data_, data_ + size_, fresh);
    std::destroy(data_, data_ + size_);
    if (!is_inline()) allocator.deallocate(data_, capacity_);
    data_ = fresh;
    capacity_ = wanted;
  }

  // Leaves `other` empty and inline.
  void take(NativePath&& other) noexcept {
    if (other.is_inline()) {
      data_ = inline_data();
      capacity_ = kInlineSteps;
      std::uninitialized_move(other.data_, other.data_ + other.size_, data_);
      size_ = other.size_;
      other.clear();
      return;
    }
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = other.inline_data();
    other.size_ = 0;
    other.capacity_ = kInlineSteps;
  }

  // Destroys the steps and gives back heap storage, leaving this empty and inline.
  void release() noexcept {
    clear();
    if (!is_inline()) std::allocator<NativePathSegment>().deallocate(data_, capacity_);
    data_ = inline_data();
    capacity_ = kInlineSteps;
  }

  alignas(NativePathSegment) std::byte inline_[kInlineSteps * sizeof(NativePathSegment)];
  NativePathSegment* data_ = inline_data();
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = kInlineSteps;
};

// One entry of a path table: a step and the entry of the path it extends, so that a path is
// one pointer and a child's path costs one entry whatever its depth. The entries of a compile
// live in one store that the events' handles keep alive.
struct NativePathNode : NativePathSegment {
  std::uint32_t depth = 1;                 // the steps of the path ending here, this one included
  const NativePathNode* parent = nullptr;  // null at the path's first step
};
static_assert(sizeof(NativePathNode) == 40, "the node's fields sit in the step's tail padding");

// The steps of one path, root to leaf, as pointers: what a reader of every step (or of steps
// by position) takes once, walking up the table a single time. Also made over a contiguous
// path, which must then outlive it. Up to kInlineSteps pointers live inside the object; the
// pointers of a longer path are shared by its copies and prefixes, so that taking either costs
// the same at any depth.
class NativePathSteps {
 public:
  static constexpr std::size_t kInlineSteps = 8;

  class iterator {
   public:
    using value_type = NativePathSegment;
    using difference_type = std::ptrdiff_t;
    using reference = const NativePathSegment&;
    using pointer = const NativePathSegment*;
    using iterator_category = std::random_access_iterator_tag;

    iterator() = default;
    explicit iterator(const NativePathSegment* const* at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return *at_; }
    reference operator[](difference_type n) const { return *at_[n]; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) { return iterator(at_++); }
    iterator& operator--() {
      --at_;
      return *this;
    }
    iterator operator--(int) { return iterator(at_--); }
    iterator& operator+=(difference_type n) {
      at_ += n;
      return *this;
    }
    iterator& operator-=(difference_type n) {
      at_ -= n;
      return *this;
    }
    friend iterator operator+(iterator it, difference_type n) { return it += n; }
    friend iterator operator+(difference_type n, iterator it) { return it += n; }
    friend iterator operator-(iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(iterator a, iterator b) { return a.at_ - b.at_; }
    friend bool operator==(iterator a, iterator b) { return a.at_ == b.at_; }
    friend auto operator<=>(iterator a, iterator b) { return a.at_ <=> b.at_; }

   private:
    const NativePathSegment* const* at_ = nullptr;
  };
  using const_iterator = iterator;
  using value_type = NativePathSegment;

  NativePathSteps() noexcept = default;
  // The steps of a contiguous path (implicit: readers that took a span of one take this).
  NativePathSteps(const NativePath& path)  // NOLINT
      : NativePathSteps(std::span<const NativePathSegment>(path.data(), path.size())) {}
  NativePathSteps(std::span<const NativePathSegment> path) {  // NOLINT
    NativePathSegment const** to = make_room(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) to[i] = &path[i];
  }
  // The path ending at `leaf` (null: the empty path).
  explicit NativePathSteps(const NativePathNode* leaf) {
    NativePathSegment const** to = make_room(leaf == nullptr ? 0 : leaf->depth);
    for (std::size_t i = size_; i-- > 0; leaf = leaf->parent) to[i] = leaf;
  }
  NativePathSteps(const NativePathSteps& other) { assign(other, other.size_); }
  NativePathSteps(NativePathSteps&& other) noexcept { take(other); }
  NativePathSteps& operator=(const NativePathSteps& other) {
    if (this != &other) assign(other, other.size_);
    return *this;
  }
  NativePathSteps& operator=(NativePathSteps&& other) noexcept {
    if (this != &other) take(other);
    return *this;
  }
  ~NativePathSteps() = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const NativePathSegment& operator[](std::size_t i) const { return *data_[i]; }
  const NativePathSegment& front() const { return *data_[0]; }
  const NativePathSegment& back() const { return *data_[size_ - 1]; }
  iterator begin() const { return iterator(data_); }
  iterator end() const { return iterator(data_ + size_); }
  // The first `count` steps.
  NativePathSteps first(std::size_t count) const {
    NativePathSteps prefix;
    prefix.assign(*this, std::min(count, size_));
    return prefix;
  }

  friend bool operator==(const NativePathSteps& a, const NativePathSteps& b) {
    if (a.size_ != b.size_) return false;
    for (std::size_t i = 0; i < a.size_; ++i) {
      if (a.data_[i] != b.data_[i] && !(*a.data_[i] == *b.data_[i])) return false;
    }
    return true;
  }

 private:
  using Pointers = std::shared_ptr<const NativePathSegment*[]>;

  // Room for `size` pointers, to be written.
  NativePathSegment const** make_room(std::size_t size) {
    NativePathSegment const** room = inline_;
    if (size > kInlineSteps) {
      heap_ = Pointers(new const NativePathSegment*[size]);
      room = heap_.get();
    }
    data_ = room;
    size_ = size;
    return room;
  }
  // The first `size` steps of `other`, another object.
  void assign(const NativePathSteps& other, std::size_t size) {
    if (other.heap_ != nullptr) {
      heap_ = other.heap_;
      data_ = other.data_;
    } else {
      heap_.reset();
      std::copy_n(other.data_, size, inline_);
      data_ = inline_;
    }
    size_ = size;
  }
  void take(NativePathSteps& other) noexcept {
    if (other.heap_ != nullptr) {
      heap_ = std::move(other.heap_);
      data_ = other.data_;
    } else {
      heap_.reset();
      std::copy_n(other.inline_, other.size_, inline_);
      data_ = inline_;
    }
    size_ = other.size_;
    other.data_ = other.inline_;
    other.size_ = 0;
  }

  const NativePathSegment* inline_[kInlineSteps];
  Pointers heap_;
  const NativePathSegment* const* data_ = inline_;
  std::size_t size_ = 0;
};

// A path read through its table entry: one pointer, handed out by events. The last step is at
// hand; a step by position walks up from the leaf (cheap near it), so a reader of every step
// takes steps() once instead, and never indexes in a loop.
class NativePathView {
 public:
  NativePathView() noexcept = default;
  explicit NativePathView(const NativePathNode* leaf) noexcept : leaf_(leaf) {}

  std::size_t size() const { return leaf_ == nullptr ? 0 : leaf_->depth; }
  bool empty() const { return leaf_ == nullptr; }
  const NativePathSegment& back() const { return *leaf_; }
  const NativePathSegment& front() const { return *node_at(0); }
  const NativePathSegment& operator[](std::size_t i) const { return *node_at(i); }
  // The path of the first `count` steps (at most size()).
  NativePathView prefix(std::size_t count) const {
    return count == 0 ? NativePathView() : NativePathView(node_at(std::min(count, size()) - 1));
  }
  // The table entry of the last step (null for the empty path).
  const NativePathNode* leaf() const { return leaf_; }

  // Every step, root to leaf.
  NativePathSteps steps() const { return NativePathSteps(leaf_); }
  // The owned form, for a reader that keeps the path beyond the events.
  NativePath to_path() const {
    NativePath path;
    path.reserve_exact(size());
    for (const NativePathSegment& step : steps()) path.push_back(step);
    return path;
  }
  operator NativePath() const { return to_path(); }  // NOLINT: readers of the owned form

  // Walks both paths up once; entries shared by both end the walk.
  friend bool operator==(NativePathView a, NativePathView b) {
    if (a.size() != b.size()) return false;
    for (const NativePathNode *x = a.leaf_, *y = b.leaf_; x != y; x = x->parent, y = y->parent) {
      if (!(static_cast<const NativePathSegment&>(*x) == *y)) return false;
    }
    return true;
  }
  friend bool operator==(NativePathView a, const NativePath& b) {
    if (a.size() != b.size()) return false;
    std::size_t i = b.size();
    for (const NativePathNode* x = a.leaf_; x != nullptr; x = x->parent) {
      if (!(static_cast<const NativePathSegment&>(*x) == b[--i])) return false;
    }
    return true;
  }

 private:
  const NativePathNode* node_at(std::size_t i) const {
    const NativePathNode* node = leaf_;
    for (std::size_t up = size() - 1 - i; up > 0; --up) node = node->parent;
    return node;
  }

  const NativePathNode* leaf_ = nullptr;
};

namespace path_text_detail {
// Per byte: 1 when it may start a plain key, 2 when it may follow the first byte.
inline constexpr auto kPlainKeyBytes = [] {
  std::array<std::uint8_t, 256> bytes{};
  for (int c = 0; c < 256; ++c) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bytes[c] = static_cast<std::uint8_t>((alpha ? 3 : 0) | (c >= '0' && c <= '9' ? 2 : 0));
  }
  return bytes;
}();
}  // namespace path_text_detail

// True when `key` is written in plain form: an ASCII letter or "_" first, then ASCII letters,
// digits and "_" only. Inline and by table: the path writers ask it of every member key.
inline bool is_plain_path_key(std::string_view key) {
  using path_text_detail::kPlainKeyBytes;
  if (key.empty() || (kPlainKeyBytes[static_cast<unsigned char>(key[0])] & 1) == 0) return false;
  std::uint8_t all = 2;
  // By index: the view's range-checked substr stayed out of line, a call per key.
  for (std::size_t k = 1; k < key.size(); ++k) {
    all &= kPlainKeyBytes[static_cast<unsigned char>(key[k])];
  }
  return all != 0;
}

// Appends the member form of `key`: "." and the key when plain, otherwise ".[\"" the key with
// only '"' and '\' escaped by a backslash "\"]" (control and non-ASCII bytes are copied).
void push_member_segment(std::string& text, std::string_view key);

// Appends the decimal digits of `value` (1 to 20 digits, no sign, no leading zeros).
void push_decimal(std::string& text, std::uint64_t value);

// Appends "[", the digits of `index`, "]".
void push_index_segment(std::string& text, std::uint64_t index);

// "$" followed by every key and index step of `path`.
std::string canonical_path_text(std::span<const NativePathSegment> path);
std::string canonical_path_text(const NativePath& path);
std::string canonical_path_text(const NativePathSteps& path);
std::string canonical_path_text(NativePathView path);

// The parent's text extended by one step, allocated once at (or near) its final size.
std::string path_text_with_index(std::string_view parent_text, std::uint64_t index);
std::string path_text_with_member(std::string_view parent_text, std::string_view key);

// `path` with `segment` appended, leaving `path` unchanged; its storage is exactly its length.
NativePath path_with_segment(std::span<const NativePathSegment> path, NativePathSegment segment);

// One step of a reference path as written in the source: member, index or attribute, viewing
// the step's key. Any step type joins in by providing `reference_step_of` for it (found by
// argument-dependent lookup), so the two functions below take such paths directly.
struct ReferenceStep {
  enum class Kind : std::uint8_t { kMember, kIndex, kAttribute };

  Kind kind = Kind::kMember;
  std::string_view key;     // kMember and kAttribute
  std::uint64_t index = 0;  // kIndex
};

inline ReferenceStep reference_step_of(const ReferenceStep& step) { return step; }

template <typename Step>
concept ReferenceStepSource = requires(const Step& step) {
  { reference_step_of(step) } -> std::convertible_to<ReferenceStep>;
};

// Appends one reference step: the member form, the index in brackets, or ".@" and the member
// form for an attribute step.
void push_reference_step(std::string& text, const ReferenceStep& step);

// "$" then every step of a reference path; attribute a of binding b reads $.b.@.a.
template <std::ranges::input_range Steps>
requires ReferenceStepSource<std::ranges::range_value_t<Steps>> std::string
path_text_with_attributes(const Steps& steps) {
  std::string text(1, '$');
  for (const auto& step : steps) push_reference_step(text, reference_step_of(step));
  return text;
}

// "$" then the steps before the first attribute step: the owner that carries the first
// attribute, or the whole path when it has no attribute step.
template <std::ranges::input_range Steps>
requires ReferenceStepSource<std::ranges::range_value_t<Steps>> std::string
path_text_before_attributes(const Steps& steps) {
  std::string text(1, '$');
  for (const auto& step : steps) {
    const ReferenceStep view = reference_step_of(step);
    if (view.kind == ReferenceStep::Kind::kAttribute) break;
    push_reference_step(text, view);
  }
  return text;
}

}  // namespace ovra::core
