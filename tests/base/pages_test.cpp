// Pages asked for ahead of a writer, on its thread or on a populating thread: whatever the
// kernel is asked, what the writer wrote is what it reads back, in buffers that move as they
// grow and in ranges that are released while still queued.
#include "base/pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace ovra::base {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Fills `size` bytes of `data` front to back with a pattern, following with `pages`.
void fill(PagesAhead& pages, char* data, std::size_t size, std::size_t step) {
  for (std::size_t at = 0; at < size; at += step) {
    pages.follow(data, size, at);
    const std::size_t n = std::min(step, size - at);
    for (std::size_t k = 0; k < n; ++k) data[at + k] = static_cast<char>((at + k) * 7 % 251);
  }
}

bool holds_pattern(const char* data, std::size_t size) {
  for (std::size_t k = 0; k < size; ++k) {
    if (data[k] != static_cast<char>(k * 7 % 251)) return false;
  }
  return true;
}

TEST(PagesAhead, BuffersOfEverySizeKeepWhatIsWritten) {
  // Under a mebibyte (no requests), on the writer's thread, and on a populating thread; buffers
  // that start off a page boundary and end inside a page.
  for (const std::size_t size : {kMiB / 2, 3 * kMiB + 123, 24 * kMiB + 4095}) {
    SCOPED_TRACE(size);
    auto storage = std::make_unique<char[]>(size + 64);
    char* data = storage.get() + 24;
    PagesAhead pages;
    fill(pages, data, size, 4000);
    pages.stop();
    EXPECT_TRUE(holds_pattern(data, size));
  }
}

TEST(PagesAhead, ListsThatMoveAsTheyGrow) {
  std::vector<std::uint64_t> items;
  PagesAhead pages;
  for (std::uint64_t i = 0; i < 6'000'000; ++i) {  // 48 MB at the end, moved many times
    items.push_back(i * 31);
    pages.follow_list(items);
  }
  pages.stop();
  for (std::uint64_t i = 0; i < items.size(); ++i) ASSERT_EQ(items[i], i * 31);
}

TEST(PagePopulator, RangesReleasedOrWrittenMeanwhileComeToNoHarm) {
  PagePopulator populator;
  if (!populator.start()) GTEST_SKIP() << "no populating thread on this kernel";
  constexpr std::size_t kSize = 16 * kMiB;
  for (int round = 0; round < 8; ++round) {
    void* map = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char* data = static_cast<char*>(map);
    for (std::size_t at = 0; at < kSize; at += 2 * kMiB) populator.hand_over(data + at, 2 * kMiB);
    std::memset(data, 'x', kSize / 2);  // written while its pages are asked for
    EXPECT_EQ(data[kSize / 2 - 1], 'x');
    EXPECT_EQ(data[kSize / 2], 0);
    munmap(map, kSize);  // released with ranges still queued
  }
  populator.stop();
  EXPECT_FALSE(populator.running());
  EXPECT_TRUE(populator.start());  // and runs again
  populator.stop();
}

}  // namespace
}  // namespace ovra::base
