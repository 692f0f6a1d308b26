#include "base/pages.h"

#include <sys/mman.h>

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

}  // namespace ovra::base
