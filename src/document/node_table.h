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
#include <span>
#include <vector>

namespace ovra::document {

// Memory for the graph's large arrays that lookups read at random: from `kHugeBytes` on it is
// placed on huge-page boundaries and marked for huge pages, so that a random read costs one
// cache miss instead of a TLB miss as well. Smaller sizes come from malloc. Released with free.
inline constexpr std::size_t kHugeBytes = std::size_t{2} << 20;
void* allocate_random_access(std::size_t bytes, bool zeroed);
struct FreeMemory {
  void operator()(void* memory) const { std::free(memory); }
};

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

  // Adds `value_of(i)` under `hashes[i]` for each i, except where `matches(stored, added)`
  // finds the key already stored: then the stored one stays and `repeated(added)` is called.
  // Large batches go in home-slot order, a region of the table at a time, so the writes stay
  // within the cache instead of each missing it; the values of one key still go in in their own
  // order, so the first one is the one kept.
  template <typename ValueOf, typename Matches, typename Repeated>
  void insert_all(std::span<const std::uint64_t> hashes, ValueOf&& value_of, Matches&& matches,
                  Repeated&& repeated) {
    reserve(size_ + hashes.size());
    auto add = [&](std::uint64_t word) {
      if (!place_new(word, matches)) repeated(static_cast<std::uint32_t>(word) - 1);
    };
    constexpr std::size_t kRegionSlots = std::size_t{1} << 14;
    if (hashes.size() < kRegionSlots || capacity_ <= kRegionSlots) {
      for (std::size_t i = 0; i < hashes.size(); ++i) add(word_of(hashes[i], value_of(i)));
      return;
    }
    const unsigned region_shift = static_cast<unsigned>(std::countr_zero(kRegionSlots));
    std::vector<std::size_t> starts((capacity_ >> region_shift) + 1, 0);
    for (std::uint64_t hash : hashes) ++starts[(slot_of(tag_of(hash)) >> region_shift) + 1];
    for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
    std::vector<std::uint64_t> sorted(hashes.size());
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      sorted[starts[slot_of(tag_of(hashes[i])) >> region_shift]++] =
          word_of(hashes[i], value_of(i));
    }
    for (std::uint64_t word : sorted) add(word);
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
  static std::uint64_t tag_of(std::uint64_t hash) { return hash >> 32; }
  std::size_t slot_of(std::uint64_t tag) const {
    // The tag is already mixed; its high bits pick the home slot.
    return static_cast<std::size_t>((tag * 0x9E3779B9u) & 0xFFFFFFFFu) >> shift_;
  }

  static std::uint64_t word_of(std::uint64_t hash, std::size_t value) {
    return (tag_of(hash) << 32) | (static_cast<std::uint64_t>(value) + 1);
  }

  // Stores the word unless a stored value of its tag matches its value; false then.
  template <typename Matches>
  bool place_new(std::uint64_t word, Matches& matches) {
    const std::size_t mask = capacity_ - 1;
    const std::uint64_t tag = word >> 32;
    const auto value = static_cast<std::uint32_t>(word) - 1;
    std::size_t slot = slot_of(tag);
    for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
      if ((slots_[slot] >> 32) == tag &&
          matches(static_cast<std::uint32_t>(slots_[slot]) - 1, value)) {
        return false;
      }
    }
    slots_[slot] = word;
    ++size_;
    return true;
  }

  void place(std::uint64_t word) {
    const std::size_t mask = capacity_ - 1;
    std::size_t slot = slot_of(word >> 32);
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = word;
  }

  void rehash(std::size_t capacity) {
    std::unique_ptr<std::uint64_t[], FreeMemory> old(std::move(slots_));
    const std::size_t old_capacity = capacity_;
    slots_.reset(static_cast<std::uint64_t*>(
        allocate_random_access(capacity * sizeof(std::uint64_t), true)));
    capacity_ = capacity;
    shift_ = 32 - static_cast<unsigned>(std::countr_zero(capacity));
    for (std::size_t i = 0; i < old_capacity; ++i) {
      if (old[i] != 0) place(old[i]);
    }
  }

  std::unique_ptr<std::uint64_t[], FreeMemory> slots_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  unsigned shift_ = 32;
};

}  // namespace ovra::document
