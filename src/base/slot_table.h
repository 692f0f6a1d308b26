// An open-addressed table of 32-bit values keyed by a text that the caller keeps and recovers
// from the value itself, so that a slot is one 64-bit word and the table stays small beside
// what it indexes. The document graph's indexes and the OXT validator's path and identity
// indexes are such tables.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

namespace ovra::base {

// Memory for large arrays read at random: from `kHugeBytes` on it is placed on huge-page
// boundaries and marked for huge pages, so that a random read costs one cache miss instead of a
// TLB miss as well. Smaller sizes come from malloc. Released with free; throws std::bad_alloc.
inline constexpr std::size_t kHugeBytes = std::size_t{2} << 20;
void* allocate_random_access(std::size_t bytes, bool zeroed);
struct FreeMemory {
  void operator()(void* memory) const { std::free(memory); }
};

// Each slot holds a 32-bit tag that the caller draws from the key's hash, well mixed, and the
// stored value plus one; zero marks a free slot. Keys are not stored: `find` hands each stored
// value with an equal tag to the caller's predicate, which compares the real keys, so colliding
// tags never decide. Linear probing over a power-of-two table kept at most three-quarters full.
class SlotTable {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  // Batches at least this large, in a table at least this large, are filed a region of this
  // many slots at a time.
  static constexpr std::size_t kRegionSlots = std::size_t{1} << 14;

  SlotTable() = default;
  SlotTable(SlotTable&&) noexcept = default;
  SlotTable& operator=(SlotTable&&) noexcept = default;

  // The word a value is filed as; `value` is below kNone.
  static std::uint64_t word(std::uint32_t tag, std::uint32_t value) {
    return (std::uint64_t{tag} << 32) | (std::uint64_t{value} + 1);
  }
  static std::uint32_t value_of(std::uint64_t word) {
    return static_cast<std::uint32_t>(word) - 1;
  }

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  // What the table itself occupies.
  std::size_t bytes() const { return capacity_ * sizeof(std::uint64_t); }

  // Room for `count` values in all.
  void reserve(std::size_t count) {
    std::size_t wanted = 16;
    while (wanted - wanted / 4 < count) wanted *= 2;
    if (wanted > capacity_) rehash(wanted);
  }

  // The first value filed under this tag that `same(value)` accepts, else kNone.
  template <typename Same>
  std::uint32_t find(std::uint32_t tag, Same&& same) const {
    if (size_ == 0) return kNone;
    for (std::size_t slot = home(tag);; slot = next(slot)) {
      const std::uint64_t w = slots_[slot];
      if (w == 0) return kNone;
      if ((w >> 32) == tag && same(value_of(w))) return value_of(w);
    }
  }

  // Files a word whose key the caller has found absent.
  void insert(std::uint64_t word) {
    if (size_ + 1 > capacity_ - capacity_ / 4) reserve(size_ + 1);
    place(word);
    ++size_;
  }

  // Files `word_of(i)` for each i below `count` (words made by `word`). Where `same(stored,
  // filed)` finds a value's key already stored, the stored one stays and `repeated(filed,
  // stored)` is called. Words of one key go in in their order, so the one stored is the
  // earliest. A batch of at least `region_slots` words goes in in home-slot order, a region of
  // that many slots at a time, so that its writes stay in the cache instead of each missing it.
  template <typename WordOf, typename Same, typename Repeated>
  void file_all(std::size_t count, WordOf&& word_of, Same&& same, Repeated&& repeated,
                std::size_t region_slots = kRegionSlots) {
    reserve(size_ + count);
    const auto file = [&](std::uint64_t w) {
      const std::uint64_t tag = w >> 32;
      const std::uint32_t filed = value_of(w);
      std::size_t slot = home(static_cast<std::uint32_t>(tag));
      for (; slots_[slot] != 0; slot = next(slot)) {
        if ((slots_[slot] >> 32) == tag && same(value_of(slots_[slot]), filed)) {
          repeated(filed, value_of(slots_[slot]));
          return;
        }
      }
      slots_[slot] = w;
      ++size_;
    };
    if (count < region_slots || capacity_ <= region_slots) {
      for (std::size_t i = 0; i < count; ++i) file(word_of(i));
      return;
    }
    region_slots = std::bit_ceil(std::max<std::size_t>(region_slots, 1));
    // A stable counting sort by region keeps each key's words in their order.
    const unsigned shift = static_cast<unsigned>(std::countr_zero(region_slots));
    const auto region = [&](std::uint64_t w) {
      return home(static_cast<std::uint32_t>(w >> 32)) >> shift;
    };
    std::vector<std::size_t> starts((capacity_ >> shift) + 1, 0);
    for (std::size_t i = 0; i < count; ++i) ++starts[region(word_of(i)) + 1];
    for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
    std::vector<std::uint64_t> sorted(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t w = word_of(i);
      sorted[starts[region(w)]++] = w;
    }
    for (std::uint64_t w : sorted) file(w);
  }

 private:
  // The home slot: the tag's bits spread over the table's size.
  std::size_t home(std::uint32_t tag) const {
    return static_cast<std::size_t>((std::uint64_t{tag} * 0x9E3779B97F4A7C15ULL) >> shift_);
  }
  std::size_t next(std::size_t slot) const { return (slot + 1) & (capacity_ - 1); }

  void place(std::uint64_t w) {
    std::size_t slot = home(static_cast<std::uint32_t>(w >> 32));
    while (slots_[slot] != 0) slot = next(slot);
    slots_[slot] = w;
  }

  void rehash(std::size_t capacity) {
    std::unique_ptr<std::uint64_t[], FreeMemory> old(std::move(slots_));
    const std::size_t old_capacity = capacity_;
    slots_.reset(static_cast<std::uint64_t*>(
        allocate_random_access(capacity * sizeof(std::uint64_t), true)));
    capacity_ = capacity;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
    for (std::size_t i = 0; i < old_capacity; ++i) {
      if (old[i] != 0) place(old[i]);
    }
  }

  std::unique_ptr<std::uint64_t[], FreeMemory> slots_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  unsigned shift_ = 64;
};

}  // namespace ovra::base
