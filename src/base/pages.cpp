#include "base/pages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace ovra::base {

namespace {

#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // its value in every Linux that has it
#endif

// Cleared by the first refusal of a kernel that does not know the request.
std::atomic<bool> g_kernel_populates{true};

// Buffers from this size have a populating thread: they take milliseconds to fill, against some
// tens of microseconds to start and end a thread.
constexpr std::size_t kThreadedBytes = std::size_t{8} << 20;
// How far ahead of the write position that thread is kept asking.
constexpr std::size_t kThreadedAhead = 4 * kPopulateStretch;

}  // namespace

std::size_t populate_pages(char* data, std::size_t from, std::size_t to) {
  constexpr std::uintptr_t kPage = 4096;
  const auto base = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (base + from) & ~(kPage - 1);
  const std::uintptr_t last = (base + to) & ~(kPage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, kPopulateWrite);
  return static_cast<std::size_t>(last - base);
}

bool PagePopulator::start() {
  if (running_.load(std::memory_order_relaxed)) return true;
  if (!g_kernel_populates.load(std::memory_order_relaxed)) return false;
  stopping_.store(false, std::memory_order_relaxed);
  try {
    thread_ = std::thread([this] { run(); });
    running_.store(true, std::memory_order_release);
  } catch (const std::system_error&) {
    return false;  // no thread to be had: the pages are faulted where they are written
  }
  return true;
}

void PagePopulator::hand_over(void* address, std::size_t size, std::uint32_t generation) {
  if (!running_.load(std::memory_order_acquire) || stopping_.load(std::memory_order_acquire)) {
    return;
  }
  std::unique_lock lock(ring_mutex_, std::try_to_lock);
  if (!lock.owns_lock() || head_ - taken_.load(std::memory_order_acquire) >= kRing) return;
  ring_[head_ % kRing] = {address, size, generation};
  published_.store(++head_, std::memory_order_release);
  lock.unlock();
  signal();
}

void PagePopulator::stop() {
  if (!running_.load(std::memory_order_relaxed)) return;
  stopping_.store(true, std::memory_order_release);
  signal();
  thread_.join();
  running_.store(false, std::memory_order_release);
  std::lock_guard lock(ring_mutex_);
  taken_.store(head_, std::memory_order_release);
}

void PagePopulator::signal() {
  signals_.fetch_add(1, std::memory_order_release);
  signals_.notify_one();
}

void PagePopulator::run() {
  std::uint32_t taken = taken_.load(std::memory_order_acquire);
  for (;;) {
    const std::uint32_t seen = signals_.load(std::memory_order_acquire);
    if (stopping_.load(std::memory_order_acquire)) return;
    if (taken == published_.load(std::memory_order_acquire)) {
      signals_.wait(seen, std::memory_order_acquire);
      continue;
    }
    const Range range = ring_[taken % kRing];
    taken_.store(++taken, std::memory_order_release);
    if (range.generation < current_.load(std::memory_order_acquire)) continue;
    if (madvise(range.address, range.size, kPopulateWrite) != 0 && errno == EINVAL) {
      g_kernel_populates.store(false, std::memory_order_relaxed);
    }
  }
}

void PagesAhead::ask(char* data, std::size_t capacity, std::size_t written) {
  constexpr std::size_t kSmallestPopulated = std::size_t{1} << 20;
  constexpr std::uintptr_t kPage = 4096;
  if (capacity < kSmallestPopulated) {
    next_ = capacity;
    return;
  }
  if (data != data_) {  // new storage: nothing of it asked for yet
    data_ = data;
    populated_ = written;
    if (populator_) populator_->forget(++generation_);
  }
  const bool threaded = capacity >= kThreadedBytes && start_populator();
  const std::size_t ahead = threaded ? kThreadedAhead : kPopulateStretch;
  if (threaded) {
    // Whole pages from the first one past what was asked for, a stretch per range.
    const auto base = reinterpret_cast<std::uintptr_t>(data);
    std::uintptr_t from = (base + std::max(populated_, written) + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t to = (base + std::min(capacity, written + ahead)) & ~(kPage - 1);
    for (; from < to; from += kPopulateStretch) {
      const std::size_t size = std::min<std::uintptr_t>(to - from, kPopulateStretch);
      populator_->hand_over(reinterpret_cast<void*>(from), size, generation_);
    }
    populated_ = std::max({populated_, written, static_cast<std::size_t>(to - base)});
  } else {
    const std::size_t to = std::min(capacity, written + ahead);
    const std::size_t from = std::max(populated_, written);
    if (to > from) populated_ = std::max(populate_pages(data, from, to), written);
  }
  // Asked again once the writing is half the distance from the end of what was asked for.
  next_ = populated_ >= capacity
              ? capacity
              : std::max(written + 1, populated_ - std::min(populated_, ahead / 2));
}

bool PagesAhead::start_populator() {
  if (!populator_) populator_ = std::make_unique<PagePopulator>();
  return populator_->start();
}

}  // namespace ovra::base
