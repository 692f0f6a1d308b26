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

// Asks the kernel to back the whole huge pages (2 MiB) inside the `size` bytes at `data` with
// huge pages where it can, before they are first written: a large output then takes a fault
// or a page request for every 2 MiB instead of every 4 KiB. Only a hint.
void advise_huge_pages(char* data, std::size_t size);

}  // namespace ovra::base
