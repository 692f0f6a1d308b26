// The progressive compile driver: a large flat document is lexed, parsed, flattened and checked
// window by window; every source that cannot stream that way is compiled whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/pipeline.h"
#include "core/options.h"

namespace ovra::core {

inline constexpr std::size_t kStreamingThreshold = 524288;
inline constexpr std::size_t kWindowBytes = 65536;

// True when `progressive_compile` streams this source rather than compiling it whole.
bool source_streams(std::string_view source, const CompileOptions& options);

// Cuts a source into windows: each runs to just past the first line feed at or after its
// nominal end when one lies within kLineFeedReach more windows, or else to the nominal end moved
// back to a character boundary. A failed search to the end is remembered, so a long last line is
// scanned once.
class WindowCutter {
 public:
  static constexpr std::size_t kLineFeedReach = 16;

  explicit WindowCutter(std::string_view source, std::size_t window_bytes = kWindowBytes)
      : source_(source), window_bytes_(window_bytes) {}

  // The end of the window that starts at `start` (start < size).
  std::size_t window_end(std::size_t start);

 private:
  std::string_view source_;
  std::size_t window_bytes_;
  std::size_t no_line_feed_from_ = std::string_view::npos;  // no line feed at or after this
};

// What the road that hands a source over knows of it already.
enum class SourceForecast : std::uint8_t {
  kNone,
  // Two top-level keys hashed alike: the result almost surely carries a repeated-key error, so
  // no event is worth keeping; a source whose keys only seemed to repeat is compiled in full.
  kRepeatedKey,
};

CompileResult progressive_compile(std::string source, const CompileOptions& options,
                                  SourceForecast forecast = SourceForecast::kNone);

}  // namespace ovra::core
