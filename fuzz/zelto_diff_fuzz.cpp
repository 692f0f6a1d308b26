// Runs the frame-stack engine and the recursive-descent parser on the same bytes, one-shot and
// fed in chunks, and the whole-source entry in windows against one token list; aborts with both
// results when they differ in any way.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// The canonical parse dump the engine tests compare with; one translation unit here.
#include "../tests/core/parse_dump.cpp"
#include "../tests/core/zelto_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 8192) return 0;
  using ovra::core::ParserLimits;
  // The first byte picks the limits: the defaults, or every limit at 0, 1 or 2.
  const std::uint8_t pick = data[0] % 4;
  const ParserLimits limits =
      pick == 3 ? ParserLimits{} : ovra::core::testing::uniform_limits(pick);
  const std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string diff = ovra::core::testing::engine_difference(source, limits, size <= 48);
  if (diff.empty()) diff = ovra::core::testing::window_difference(source, limits);
  if (!diff.empty()) {
    std::fprintf(stderr, "engines differ\n%s\n", diff.c_str());
    std::abort();
  }
  return 0;
}
