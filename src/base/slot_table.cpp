#include "base/slot_table.h"

#include <sys/mman.h>

#include <cstring>
#include <new>

namespace ovra::base {

void* allocate_random_access(std::size_t bytes, bool zeroed) {
  void* memory = nullptr;
  if (bytes >= kHugeBytes) {
    bytes = (bytes + kHugeBytes - 1) / kHugeBytes * kHugeBytes;
    memory = std::aligned_alloc(kHugeBytes, bytes);
    // Only a hint: where the kernel has no huge pages to give, the memory is used as it is.
    if (memory != nullptr) madvise(memory, bytes, MADV_HUGEPAGE);
    if (memory != nullptr && zeroed) std::memset(memory, 0, bytes);
  } else {
    // calloc hands out fresh zero pages without writing them.
    memory = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
  }
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace ovra::base
