// Asks the kernel to back a large buffer with huge pages: fewer page faults on memory that is
// about to be written from start to end (big token and event lists).
#pragma once

#include <cstddef>

namespace ovra::base {

// Buffers smaller than this are left alone: they rarely span a whole huge page and usually come
// from memory the allocator reuses.
inline constexpr std::size_t kHugePageAdviceMinBytes = std::size_t{4} << 20;

// Advises huge pages for the huge-page-aligned interior of [data, data + bytes); the partial
// pages at either end keep ordinary pages, so memory outside the buffer is never affected.
// Only a hint: where the system has no such advice, or refuses it, nothing changes.
void advise_huge_pages(void* data, std::size_t bytes) noexcept;

}  // namespace ovra::base
