// The open-addressed index of the document graph: node numbers keyed by a text the caller
// recovers from the node itself, so a slot is one 64-bit word and the table stays small beside
// the nodes it indexes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace ovra::document {

// Each slot holds the upper half of the key's hash and the stored value plus one; zero marks a
// free slot. Keys are not stored: `find` hands each candidate value with an equal hash half to
// the caller's predicate, which compares the real key. Linear probing over a power-of-two table
// kept at most three-quarters full.
class NodeTable {
 public:
  NodeTable() = default;
  NodeTable(NodeTable&&) noexcept = default;
  NodeTable& operator=(NodeTable&&) noexcept = default;

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

  void reserve(std::size_t count) {
    std::size_t wanted = 16;
    while (wanted - wanted / 4 < count) wanted *= 2;
    if (wanted > capacity_) rehash(wanted);
  }

  // The first stored value with this hash that `matches`, else kNone.
  template <typename Matches>
  std::uint32_t find(std::uint64_t hash, Matches&& matches) const {
    if (capacity_ == 0) return kNone;
    const std::uint64_t tag = tag_of(hash);
    const std::size_t mask = capacity_ - 1;
    for (std::size_t slot = slot_of(tag);; slot = (slot + 1) & mask) {
      const std::uint64_t word = slots_[slot];
      if (word == 0) return kNone;
      if ((word >> 32) == tag) {
        const auto value = static_cast<std::uint32_t>(word) - 1;
        if (matches(value)) return value;
      }
    }
  }

  // Starts loading the home slot of `hash`, for a find or insert a little later.
  void prefetch(std::uint64_t hash) const {
    if (capacity_ != 0) __builtin_prefetch(&slots_[slot_of(tag_of(hash))]);
  }

  // Adds a value under `hash`; the caller has checked that its key is absent.
  void insert(std::uint64_t hash, std::uint32_t value) {
    if (size_ + 1 > capacity_ - capacity_ / 4) reserve(size_ + 1);
    place((tag_of(hash) << 32) | (static_cast<std::uint64_t>(value) + 1));
    ++size_;
  }

  // What the table itself occupies.
  std::size_t bytes() const { return capacity_ * sizeof(std::uint64_t); }

  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

 private:
  struct FreeSlots {
    void operator()(std::uint64_t* slots) const { std::free(slots); }
  };

  static std::uint64_t tag_of(std::uint64_t hash) { return hash >> 32; }
  std::size_t slot_of(std::uint64_t tag) const {
    // The tag is already mixed; its high bits pick the home slot.
    return static_cast<std::size_t>((tag * 0x9E3779B9u) & 0xFFFFFFFFu) >> shift_;
  }

  void place(std::uint64_t word) {
    const std::size_t mask = capacity_ - 1;
    std::size_t slot = slot_of(word >> 32);
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = word;
  }

  void rehash(std::size_t capacity) {
    std::unique_ptr<std::uint64_t[], FreeSlots> old(std::move(slots_));
    const std::size_t old_capacity = capacity_;
    // calloc hands out fresh zero pages without writing them.
    slots_.reset(static_cast<std::uint64_t*>(std::calloc(capacity, sizeof(std::uint64_t))));
    if (slots_ == nullptr) throw std::bad_alloc();
    capacity_ = capacity;
    shift_ = 32 - static_cast<unsigned>(std::countr_zero(capacity));
    for (std::size_t i = 0; i < old_capacity; ++i) {
      if (old[i] != 0) place(old[i]);
    }
  }

  std::unique_ptr<std::uint64_t[], FreeSlots> slots_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  unsigned shift_ = 32;
};

}  // namespace ovra::document
