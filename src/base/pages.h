// Fresh output buffers on these machines pay a page fault for every page first written; asking
// the kernel for a stretch of pages in one call costs much less than the faults one by one, and
// asking from a thread of its own takes that cost off the writer altogether.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace ovra::base {

// How far ahead of the write position the writers ask for pages.
inline constexpr std::size_t kPopulateStretch = std::size_t{2} << 20;

// Asks the kernel for the pages of `data` between offsets `from` and `to` (rounded to whole
// pages inside that range) in one call; a kernel without the request faults them in as they are
// written, as before. Answers `to` rounded down to a page: the offset asked for up to.
std::size_t populate_pages(char* data, std::size_t from, std::size_t to);

// A thread that asks the kernel for the pages of the ranges handed to it (MADV_POPULATE_WRITE:
// pages already present are left alone and contents never change, so a range that is written,
// moved or released meanwhile comes to no harm). Handing over never waits: a range that finds
// the queue full, or another thread handing one over, is dropped, and its pages fault in where
// they are first written, as without this.
class PagePopulator {
 public:
  PagePopulator() = default;
  ~PagePopulator() { stop(); }
  PagePopulator(const PagePopulator&) = delete;
  PagePopulator& operator=(const PagePopulator&) = delete;

  // Starts the thread unless it runs; false when no thread can be had or the kernel does not
  // know the request (before Linux 5.14), which the first refusal teaches the whole process.
  bool start();
  bool running() const { return running_.load(std::memory_order_acquire); }
  // Hands [address, address + size) over; ranges handed over before a call to forget() with a
  // newer generation are skipped rather than populated.
  void hand_over(void* address, std::size_t size, std::uint32_t generation = 0);
  // Ranges of generations below `generation` are no longer worth populating (their memory moved).
  void forget(std::uint32_t generation) { current_.store(generation, std::memory_order_release); }
  // Ends the thread; ranges not yet taken are dropped. The caller's memory may then go.
  void stop();

 private:
  struct Range {
    void* address;
    std::size_t size;
    std::uint32_t generation;
  };
  static constexpr std::uint32_t kRing = 64;

  void run();
  void signal();

  std::thread thread_;
  std::mutex ring_mutex_;
  std::array<Range, kRing> ring_{};
  std::uint32_t head_ = 0;                   // ranges handed over (under ring_mutex_)
  std::atomic<std::uint32_t> published_{0};  // head_, for the thread
  std::atomic<std::uint32_t> taken_{0};      // ranges the thread has taken
  std::atomic<std::uint32_t> signals_{0};    // bumped whenever the thread has news
  std::atomic<std::uint32_t> current_{0};    // ranges of older generations are skipped
  std::atomic<bool> stopping_{false};
  std::atomic<bool> running_{false};  // the thread is there (read by hand_over on any thread)
};

// Keeps a growing buffer's pages asked for ahead of its write position, one call a stretch. A
// buffer under a mebibyte is left to fault in its few pages, which costs less than the calls; a
// buffer of many mebibytes has its pages asked for by a PagePopulator of its own, several
// stretches ahead, so that the writer no longer waits for them. The buffer may move as it
// grows: its pages are then asked for again from the write position.
class PagesAhead {
 public:
  PagesAhead() = default;
  PagesAhead(PagesAhead&&) noexcept = default;
  PagesAhead& operator=(PagesAhead&&) noexcept = default;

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
  // Stops asking (and ends the populating thread, if any): before the buffer is released or cut.
  void stop() {
    if (populator_) populator_->stop();
    next_ = SIZE_MAX;
  }

 private:
  void ask(char* data, std::size_t capacity, std::size_t written);
  // The buffer's own populating thread, started if need be; false when none can run.
  bool start_populator();

  const char* data_ = nullptr;  // the storage the pages were asked for in
  std::size_t populated_ = 0;   // its pages below this offset have been asked for
  // Where follow asks again; never beyond the capacity, so a buffer that grows (and may move)
  // is always followed into its new storage.
  std::size_t next_ = 0;
  std::uint32_t generation_ = 0;  // bumped whenever the storage moves
  std::unique_ptr<PagePopulator> populator_;
};

}  // namespace ovra::base
