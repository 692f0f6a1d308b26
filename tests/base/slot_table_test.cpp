// The slot table: keys compared on equal tags only, so colliding tags never decide; a key's
// earliest value kept in a batch, filed region by region or word by word alike.
#include "base/slot_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovra::base {
namespace {

// Keys as texts, each value the position of its text; `tag_bits` keeps that many low bits of a
// tag, so that few bits make many distinct texts collide.
struct Filed {
  SlotTable table;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> repeats;  // (filed, stored)
};

std::uint32_t tag_of(const std::string& text, unsigned tag_bits) {
  const std::uint32_t full = static_cast<std::uint32_t>(std::hash<std::string>{}(text) >> 7);
  return tag_bits >= 32 ? full : full & ((std::uint32_t{1} << tag_bits) - 1);
}

Filed file(const std::vector<std::string>& keys, unsigned tag_bits, std::size_t region_slots) {
  Filed f;
  f.table.file_all(
      keys.size(),
      [&](std::size_t i) {
        return SlotTable::word(tag_of(keys[i], tag_bits), static_cast<std::uint32_t>(i));
      },
      [&](std::uint32_t stored, std::uint32_t filed) { return keys[stored] == keys[filed]; },
      [&](std::uint32_t filed, std::uint32_t stored) { f.repeats.emplace_back(filed, stored); },
      region_slots);
  return f;
}

std::uint32_t find(const SlotTable& table, const std::vector<std::string>& keys,
                   const std::string& key, unsigned tag_bits) {
  return table.find(tag_of(key, tag_bits),
                    [&](std::uint32_t stored) { return keys[stored] == key; });
}

TEST(SlotTableTest, EarliestValueOfEachKeyUnderAnyCollisionsAndFiling) {
  std::vector<std::string> keys;
  for (int i = 0; i < 40000; ++i) keys.push_back("k" + std::to_string(i % 30000));
  for (const unsigned tag_bits : {32u, 8u, 0u}) {
    // Region by region (the default size, and a small one), and word by word.
    for (const std::size_t region_slots : {SlotTable::kRegionSlots, std::size_t{64}, SIZE_MAX}) {
      SCOPED_TRACE(testing::Message() << tag_bits << " tag bits, regions of " << region_slots);
      // Full collisions make each probe walk the whole run: fewer keys keep the test short.
      const std::vector<std::string> used(keys.begin(),
                                          tag_bits == 0 ? keys.begin() + 1500 : keys.end());
      const Filed f = file(used, tag_bits, region_slots);
      const std::size_t distinct = tag_bits == 0 ? 1500 : 30000;
      EXPECT_EQ(f.table.size(), distinct);
      ASSERT_EQ(f.repeats.size(), used.size() - distinct);
      std::vector<bool> seen(used.size(), false);
      for (const auto& [filed, stored] : f.repeats) {
        EXPECT_EQ(stored, filed % 30000);
        EXPECT_FALSE(seen[filed]);
        seen[filed] = true;
      }
      for (std::size_t i = 0; i < distinct; ++i) {
        EXPECT_EQ(find(f.table, used, used[i], tag_bits), i);
      }
      EXPECT_EQ(find(f.table, used, "absent", tag_bits), SlotTable::kNone);
    }
  }
}

TEST(SlotTableTest, InsertAndGrowth) {
  SlotTable table;
  std::vector<std::string> keys;
  EXPECT_EQ(find(table, keys, "a", 32), SlotTable::kNone);
  for (std::uint32_t i = 0; i < 5000; ++i) {
    keys.push_back("n" + std::to_string(i));
    ASSERT_EQ(find(table, keys, keys.back(), 3), SlotTable::kNone);
    table.insert(SlotTable::word(tag_of(keys.back(), 3), i));
  }
  EXPECT_EQ(table.size(), 5000u);
  EXPECT_GE(table.capacity() - table.capacity() / 4, table.size());
  EXPECT_EQ(table.bytes(), table.capacity() * sizeof(std::uint64_t));
  for (std::uint32_t i = 0; i < 5000; ++i) EXPECT_EQ(find(table, keys, keys[i], 3), i);
  // A batch into a table that already holds values: the stored ones stay.
  std::vector<std::string> more = keys;
  more.push_back("new");
  std::vector<std::pair<std::uint32_t, std::uint32_t>> repeats;
  table.file_all(
      more.size(),
      [&](std::size_t i) {
        return SlotTable::word(tag_of(more[i], 3), static_cast<std::uint32_t>(i));
      },
      [&](std::uint32_t stored, std::uint32_t filed) { return more[stored] == more[filed]; },
      [&](std::uint32_t filed, std::uint32_t stored) { repeats.emplace_back(filed, stored); });
  EXPECT_EQ(repeats.size(), 5000u);
  EXPECT_EQ(table.size(), 5001u);
  EXPECT_EQ(find(table, more, "new", 3), 5000u);
}

}  // namespace
}  // namespace ovra::base
