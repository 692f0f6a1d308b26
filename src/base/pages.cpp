#include "base/pages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace ovra::base {

std::size_t populate_pages(char* data, std::size_t from, std::size_t to) {
  constexpr std::uintptr_t kPage = 4096;
  const auto base = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (base + from) & ~(kPage - 1);
  const std::uintptr_t last = (base + to) & ~(kPage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
  return static_cast<std::size_t>(last - base);
}

void PagesAhead::ask(char* data, std::size_t capacity, std::size_t written) {
  constexpr std::size_t kSmallestPopulated = std::size_t{1} << 20;
  if (capacity < kSmallestPopulated) {
    next_ = capacity;
    return;
  }
  if (data != data_) {  // new storage: nothing of it asked for yet
    data_ = data;
    populated_ = written;
  }
  const std::size_t to = std::min(capacity, written + kPopulateStretch);
  const std::size_t from = std::max(populated_, written);
  if (to > from) populated_ = std::max(populate_pages(data, from, to), written);
  if (populated_ >= capacity) {
    next_ = capacity;
    return;
  }
  next_ = std::max(written + 1, populated_ - std::min(populated_, kPopulateStretch / 2));
}

}  // namespace ovra::base
