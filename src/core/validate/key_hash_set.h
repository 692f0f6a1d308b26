// A set of 64-bit key hashes for finding a repeated key among very many, cheaply: the filter
// both compile roads put in front of their exact duplicate-key checks.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <string_view>

namespace ovra::core {

// Hashes of keys seen so far, in one open-addressed table of 64-bit words where zero marks a
// free slot. Equal hashes count as a repetition, so it can only serve as a filter in front of
// an exact check: a collision costs that check, never a wrong result. The table outgrows the
// caches on large documents, so a batch's keys go in one tight pass with the slots of later
// keys prefetched: their misses overlap instead of stalling one by one.
class KeyHashSet {
 public:
  void reserve(std::size_t count) {
    if (capacity_for(count) > capacity_) rehash(capacity_for(count));
  }

  // Inserts every hash in order; false as soon as one is already present.
  bool insert_all(std::span<const std::uint64_t> hashes) {
    reserve(size_ + hashes.size());
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < hashes.size() && i < kAhead; ++i) prefetch(hashes[i]);
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      if (i + kAhead < hashes.size()) prefetch(hashes[i + kAhead]);
      if (!insert(hashes[i])) return false;
    }
    return true;
  }

  // Readies the table for one more hash and starts the load of its slot, for a caller that
  // inserts it after other work: the miss overlaps that work.
  void prepare(std::uint64_t hash) {
    reserve(size_ + 1);
    prefetch(hash);
  }

  // The hash a key is stored under (never zero, the free-slot mark); the plane flag keeps a
  // header key apart from a body key of the same text.
  static std::uint64_t stored_hash(std::string_view key, bool is_header = false);

 private:
  struct FreeSlots {
    void operator()(std::uint64_t* slots) const { std::free(slots); }
  };

  // A load of at most one half keeps the probe runs short.
  static std::size_t capacity_for(std::size_t count) {
    std::size_t capacity = 64;
    while (capacity / 2 < count) capacity *= 2;
    return capacity;
  }

  std::size_t slot_of(std::uint64_t hash) const {
    return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ULL) >> shift_);
  }

  void prefetch(std::uint64_t hash) const { __builtin_prefetch(&slots_[slot_of(hash)], 1); }

  bool insert(std::uint64_t hash) {
    const std::size_t mask = capacity_ - 1;
    for (std::size_t slot = slot_of(hash);; slot = (slot + 1) & mask) {
      if (slots_[slot] == hash) return false;
      if (slots_[slot] == 0) {
        slots_[slot] = hash;
        ++size_;
        return true;
      }
    }
  }

  void rehash(std::size_t capacity) {
    // calloc hands out fresh zero pages without writing them, so untouched slots cost nothing.
    std::unique_ptr<std::uint64_t[], FreeSlots> old(std::move(slots_));
    const std::size_t old_capacity = capacity_;
    slots_.reset(static_cast<std::uint64_t*>(std::calloc(capacity, sizeof(std::uint64_t))));
    if (slots_ == nullptr) throw std::bad_alloc();
    capacity_ = capacity;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
    size_ = 0;
    for (std::size_t i = 0; i < old_capacity; ++i) {
      if (old[i] != 0) insert(old[i]);
    }
  }

  std::unique_ptr<std::uint64_t[], FreeSlots> slots_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  unsigned shift_ = 64;
};

}  // namespace ovra::core
