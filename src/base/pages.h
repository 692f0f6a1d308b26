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

// Keeps a growing buffer's pages asked for a stretch ahead of its write position, one call a
// stretch, asking for the next once the writing is half a stretch from the end of the last. The
// buffer may move as it grows: its pages are then asked for again from the write position. A
// buffer under a mebibyte is left to fault in its few pages, which costs less than the calls.
class PagesAhead {
 public:
  // After writing up to `written` into `data` of `capacity` bytes; cheap unless a stretch is due.
  void follow(char* data, std::size_t capacity, std::size_t written) {
    if (written >= next_) ask(data, capacity, written);
  }
  // The same for a list filled front to back (a std::vector), after an item was added.
  template <typename List>
  void follow_list(List& items) {
    using Item = typename List::value_type;
    follow(reinterpret_cast<char*>(items.data()), items.capacity() * sizeof(Item),
           items.size() * sizeof(Item));
  }
  // The write position from which follow asks again: a writer that checks its position less
  // often than every write can compare against this itself and call follow only when due.
  std::size_t next() const { return next_; }

 private:
  void ask(char* data, std::size_t capacity, std::size_t written);

  const char* data_ = nullptr;  // the storage the pages were asked for in
  std::size_t populated_ = 0;   // its pages below this offset have been asked for
  // Where follow asks again; never beyond the capacity, so a buffer that grows (and may move)
  // is always followed into its new storage.
  std::size_t next_ = 0;
};

}  // namespace ovra::base
