// Huge-page advice: a hint that never fails, never touches memory outside the buffer, and leaves
// the buffer's contents as they were.
#include "base/huge_pages.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ovra::base {
namespace {

TEST(HugePages, AdviceOnAnyBufferKeepsItsContents) {
  constexpr std::size_t kBytes = (std::size_t{9} << 20) + 123;
  const auto buffer = std::make_unique<unsigned char[]>(kBytes + 64);
  for (std::size_t i = 0; i < kBytes + 64; ++i) buffer[i] = static_cast<unsigned char>(i * 31);
  // Unaligned starts and ends, tiny and empty ranges, no buffer at all: all are fine.
  advise_huge_pages(nullptr, kBytes);
  advise_huge_pages(buffer.get(), 0);
  advise_huge_pages(buffer.get() + 1, kHugePageAdviceMinBytes - 1);
  advise_huge_pages(buffer.get() + 7, kBytes);
  advise_huge_pages(buffer.get() + 13, kBytes - 13);
  for (std::size_t i = 0; i < kBytes + 64; ++i) {
    ASSERT_EQ(buffer[i], static_cast<unsigned char>(i * 31)) << i;
  }
}

}  // namespace
}  // namespace ovra::base
