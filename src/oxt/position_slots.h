// Open-addressed slots of positions keyed by the hash of a text that the caller keeps (the
// validator's path index and its identity check), so that a slot is one 64-bit word.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ovra::oxt {

// Each slot holds a 32-bit tag drawn from the hash and the stored position plus one; zero marks
// a free slot. `find` hands each stored position with an equal tag to the caller's predicate,
// which compares the real texts, so colliding hashes never decide. Linear
// probing over a power-of-two table kept at most three-quarters full.
class PositionSlots {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  // Batches at least this large, in a table at least this large, are filed a region of this
  // many slots at a time.
  static constexpr std::size_t kRegionSlots = std::size_t{1} << 14;

  // The word a position is filed as; `position` is below kNone.
  static std::uint64_t word(std::uint64_t hash, std::uint32_t position) {
    return (tag_of(hash) << 32) | (std::uint64_t{position} + 1);
  }
  static std::uint32_t position_of(std::uint64_t word) {
    return static_cast<std::uint32_t>(word) - 1;
  }

  std::size_t size() const { return size_; }

  // Room for `count` entries in all.
  void reserve(std::size_t count) {
    std::size_t wanted = 16;
    while (wanted - wanted / 4 < count) wanted *= 2;
    if (wanted <= slots_.size()) return;
    std::vector<std::uint64_t> old(wanted, 0);
    old.swap(slots_);
    bits_ = static_cast<unsigned>(std::countr_zero(wanted));
    for (std::uint64_t w : old) {
      if (w == 0) continue;
      std::size_t slot = home(w);
      while (slots_[slot] != 0) slot = next(slot);
      slots_[slot] = w;
    }
  }

  // The first position filed under this hash that `same(position)` accepts, else kNone.
  template <typename Same>
  std::uint32_t find(std::uint64_t hash, Same&& same) const {
    if (size_ == 0) return kNone;
    const std::uint64_t tag = tag_of(hash);
    for (std::size_t slot = home(tag << 32);; slot = next(slot)) {
      const std::uint64_t w = slots_[slot];
      if (w == 0) return kNone;
      if ((w >> 32) == tag && same(position_of(w))) return position_of(w);
    }
  }

  // Files every word of `words` (each made by `word`), their positions increasing and below
  // `positions`. Where `same(stored, filed)` finds a position's text already stored, the stored
  // one stays and `first_of[filed]` is set to it; `first_of` is made at the first such repeat,
  // `positions` long and kNone elsewhere, so that it stays empty when nothing repeats. Words of
  // one text keep their order, so the one stored is the earliest. A large batch goes in in
  // home-slot order, a region of `region_slots` slots at a time, so that its writes stay in the
  // cache instead of each missing it.
  template <typename Same>
  void file_all(std::span<const std::uint64_t> words, Same&& same,
                std::vector<std::uint32_t>& first_of, std::size_t positions,
                std::size_t region_slots = kRegionSlots) {
    reserve(size_ + words.size());
    const auto file = [&](std::uint64_t w) {
      const std::uint64_t tag = w >> 32;
      const std::uint32_t filed = position_of(w);
      std::size_t slot = home(w);
      for (; slots_[slot] != 0; slot = next(slot)) {
        if ((slots_[slot] >> 32) == tag && same(position_of(slots_[slot]), filed)) {
          if (first_of.empty()) first_of.assign(positions, kNone);
          first_of[filed] = position_of(slots_[slot]);
          return;
        }
      }
      slots_[slot] = w;
      ++size_;
    };
    if (words.size() < region_slots || slots_.size() <= region_slots) {
      for (std::uint64_t w : words) file(w);
      return;
    }
    region_slots = std::bit_ceil(std::max<std::size_t>(region_slots, 1));
    // A stable counting sort by region keeps each text's words in their order.
    const unsigned shift = static_cast<unsigned>(std::countr_zero(region_slots));
    std::vector<std::size_t> starts((slots_.size() >> shift) + 1, 0);
    for (std::uint64_t w : words) ++starts[(home(w) >> shift) + 1];
    for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
    std::vector<std::uint64_t> sorted(words.size());
    for (std::uint64_t w : words) sorted[starts[home(w) >> shift]++] = w;
    for (std::uint64_t w : sorted) file(w);
  }

 private:
  // The high half of the hash mixed: every bit of the hash moves it.
  static std::uint64_t tag_of(std::uint64_t hash) {
    return ((hash ^ (hash >> 29)) * 0xBF58476D1CE4E5B9ULL) >> 32;
  }
  // The home slot, from the tag mixed again, so that the tags of one probe run still differ.
  std::size_t home(std::uint64_t w) const {
    return static_cast<std::size_t>(((w >> 32) * 0x9E3779B97F4A7C15ULL) >> (64 - bits_));
  }
  std::size_t next(std::size_t slot) const { return (slot + 1) & (slots_.size() - 1); }

  std::vector<std::uint64_t> slots_;
  std::size_t size_ = 0;
  unsigned bits_ = 0;
};

}  // namespace ovra::oxt
