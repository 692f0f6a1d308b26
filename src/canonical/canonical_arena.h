// The bump allocator that holds the records of one top-level binding: records are trivially
// destructible, so rewinding releases all of them at once, and its blocks serve the next
// binding, which keeps the parse tree in cache and off the heap.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

namespace ovra::canonical {

class CanonicalArena {
 public:
  template <typename T>
  T* make() {
    static_assert(std::is_trivially_destructible_v<T>);
    return ::new (allocate(sizeof(T), alignof(T))) T();
  }

  // A copy of `items` that lives until the next rewind.
  template <typename T>
  std::span<T> copy_of(std::span<const T> items) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    if (items.empty()) return {};
    T* to = static_cast<T*>(allocate(items.size_bytes(), alignof(T)));
    std::memcpy(static_cast<void*>(to), items.data(), items.size_bytes());
    return {to, items.size()};
  }

  // Every record made so far is gone; the blocks stay for what comes next.
  void rewind() {
    current_ = 0;
    used_ = 0;
  }

 private:
  struct Block {
    std::unique_ptr<std::byte[]> bytes;
    std::size_t size;
  };
  static constexpr std::size_t kFirstBlock = std::size_t{64} << 10;

  void* allocate(std::size_t bytes, std::size_t align) {
    const std::size_t at = (used_ + align - 1) & ~(align - 1);
    if (current_ < blocks_.size() && at + bytes <= blocks_[current_].size) {
      used_ = at + bytes;
      return blocks_[current_].bytes.get() + at;
    }
    return allocate_in_next_block(bytes);
  }

  // Block starts are aligned for every record type.
  void* allocate_in_next_block(std::size_t bytes) {
    std::size_t next = current_ < blocks_.size() && used_ > 0 ? current_ + 1 : current_;
    while (next < blocks_.size() && blocks_[next].size < bytes) ++next;
    if (next >= blocks_.size()) {
      std::size_t size = blocks_.empty() ? kFirstBlock : blocks_.back().size * 2;
      if (size < bytes) size = bytes;
      blocks_.push_back(Block{std::make_unique_for_overwrite<std::byte[]>(size), size});
      next = blocks_.size() - 1;
    }
    current_ = next;
    used_ = bytes;
    return blocks_[current_].bytes.get();
  }

  std::vector<Block> blocks_;
  std::size_t current_ = 0;
  std::size_t used_ = 0;
};

}  // namespace ovra::canonical
