// Fresh output buffers on these machines pay a page fault for every page first written; asking
// the kernel for a stretch of pages in one call costs much less than the faults one by one.
#pragma once

#include <cstddef>

namespace ovra::base {

// How far ahead of the write position the writers ask for pages.
inline constexpr std::size_t kPopulateStretch = std::size_t{2} << 20;

// Asks the kernel for the pages of `data` between offsets `from` and `to` (rounded to whole
// pages inside that range) in one call; a kernel without the request faults them in as they are
// written, as before. Answers `to` rounded down to a page: the offset asked for up to.
std::size_t populate_pages(char* data, std::size_t from, std::size_t to);

}  // namespace ovra::base
