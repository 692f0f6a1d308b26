// A look ahead for a repeated top-level key, on a thread of its own, for the compile roads that
// would otherwise keep every event (or all the output) of a large document until they meet the
// repeat at its end: the streamed road and the one-pass roads.
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>
#include <thread>

namespace ovra::core {

// Reads the top-level binding keys of `source` (those written `key =` or `key :` at bracket depth
// zero) while a road compiles it, and says once two look alike. It reads bytes, not tokens, many
// times faster than a road compiles, so it is done early and costs a road little beside it. Its word is a hint, never a
// finding: a road that takes it must still give the whole road's result (an early decline, or
// the events built again where the compile turns out clean). It reads only sources of at least
// kScoutedBytes, where holding the output costs more than a thread; the source must outlive it.
class RepeatScout {
 public:
  static constexpr std::size_t kScoutedBytes = std::size_t{512} << 10;

  explicit RepeatScout(std::string_view source);
  ~RepeatScout();  // stops the reading and waits for it
  RepeatScout(const RepeatScout&) = delete;
  RepeatScout& operator=(const RepeatScout&) = delete;

  // True once two top-level keys have looked alike (their hashes are equal).
  bool repeat_seen() const { return repeat_seen_.load(std::memory_order_relaxed); }
  // Waits until the whole source is read (or the reading gave up); then repeat_seen().
  bool read_through();

 private:
  void read(std::string_view source);

  std::atomic<bool> repeat_seen_{false};
  std::atomic<bool> stopping_{false};
  std::thread reader_;
};

}  // namespace ovra::core
