// Runs the frame-stack engine and the recursive-descent parser on the same bytes, one-shot and
// fed in chunks, and the whole-source entry in windows against one token list; aborts with both
// results when they differ in any way.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

// The canonical parse dump the engine tests compare with; one translation unit here.
#include "../tests/core/parse_dump.cpp"
#include "../tests/core/zelto_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 8192) return 0;
  using ovra::core::ParserLimits;
  namespace testing = ovra::core::testing;
  // The first byte picks the limits (the defaults, or every limit at 0, 1 or 2) and which of the
  // costlier roads this input also takes: token-by-token feeding on even picks, and one window
  // size. Taking one road per input rather than all of them keeps executions cheap enough for
  // inputs of several kilobytes, where the window and chunk boundaries fall in more places.
  const std::uint8_t limits_pick = data[0] % 4;
  const std::uint8_t road = data[0] / 4;
  const ParserLimits limits =
      limits_pick == 3 ? ParserLimits{} : testing::uniform_limits(limits_pick);
  const std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool chunked = road % 2 == 0;
  std::string diff = testing::engine_difference(source, limits, chunked && size <= 48, chunked);
  if (diff.empty()) {
    const std::size_t window[] = {
        testing::kWindowSizes[road % std::size(testing::kWindowSizes)]};
    diff = testing::window_difference(source, limits, window);
  }
  if (!diff.empty()) {
    std::fprintf(stderr, "engines differ\n%s\n", diff.c_str());
    std::abort();
  }
  return 0;
}
