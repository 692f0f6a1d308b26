// The depth and length limits on the paths of flattened events, taken by value so flattening
// needs nothing else of the compile's options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "core/diagnostic.h"
#include "core/flatten/native_event.h"
#include "core/options.h"

namespace ovra::core {

struct PathLimits {
  std::uint64_t max_path_depth = 0;
  std::uint64_t max_path_characters = 0;
};

inline PathLimits path_limits_of(const CompileOptions& options) {
  return PathLimits{options.max_path_depth, options.max_path_characters};
}

// True when a path `depth` steps deep with path text `text` is within the limits.
inline bool path_within_limits(const PathLimits& limits, std::uint64_t depth,
                               std::string_view text) {
  return depth <= limits.max_path_depth &&
         !base::utf8_scalars_exceed(text, limits.max_path_characters);
}

// The depth or length breach of one event's path (`text` is its path text), if any.
std::optional<Diagnostic> event_path_breach(const NativeEvent& event, std::string_view text,
                                            const PathLimits& limits);

// The same, for a walk that knows the byte length of the path text without having written it:
// the text is written only when that length leaves the limit in doubt.
std::optional<Diagnostic> event_path_breach_of_size(const NativeEvent& event,
                                                    std::size_t text_bytes,
                                                    const PathLimits& limits);

// Depth and length of each event's path; events and texts are paired by position.
std::optional<Diagnostic> check_event_path_limits(const std::vector<NativeEvent>& events,
                                                  const std::vector<std::string>& path_texts,
                                                  const PathLimits& limits);

}  // namespace ovra::core
