// The path limits of flattened events.
#include "core/flatten/path_limits.h"

#include <algorithm>

#include "base/utf8.h"
#include "core/path_text.h"

namespace ovra::core {

namespace {

// One walk up the path's entries.
std::uint64_t path_depth(NativePathView path) {
  std::uint64_t depth = 0;
  for (const NativePathNode* node = path.leaf(); node != nullptr; node = node->parent) {
    // A root entry adds no step, so a root with two entries below it has depth 2, and an empty
    // path has depth 0.
    if (node->kind != NativePathSegment::Kind::kRoot) ++depth;
  }
  return depth;
}

}  // namespace

std::optional<Diagnostic> event_path_breach(const NativeEvent& event, std::string_view text,
                                            const PathLimits& limits) {
  // Depth is tested first, so a path that breaks both limits is reported for its depth alone.
  const std::uint64_t depth = path_depth(event.path());
  if (depth > limits.max_path_depth) {
    return limit_exceeded_diagnostic("max_path_depth", depth, limits.max_path_depth, event.span());
  }
  if (text.size() <= limits.max_path_characters) return std::nullopt;  // chars <= bytes
  // Reached only when the bytes exceed the limit, which multi-byte characters can do without a
  // breach: with a limit of 10, six two-byte characters take 12 bytes but count as 6.
  const std::uint64_t length = base::count_utf8_scalars(text);
  if (length > limits.max_path_characters) {
    return limit_exceeded_diagnostic("max_path_characters", length, limits.max_path_characters,
                                     event.span());
  }
  return std::nullopt;
}

// `text_bytes` must not be below the real byte length, or a path that is too long passes
// unmeasured.
std::optional<Diagnostic> event_path_breach_of_size(const NativeEvent& event,
                                                    std::size_t text_bytes,
                                                    const PathLimits& limits) {
  if (text_bytes <= limits.max_path_characters) {
    // The text cannot be too long: only the depth is read, which needs no text.
    return event_path_breach(event, std::string_view(), limits);
  }
  return event_path_breach(event, canonical_path_text(event.path()), limits);
}

std::optional<Diagnostic> check_event_path_limits(const std::vector<NativeEvent>& events,
                                                  const std::vector<std::string>& path_texts,
                                                  const PathLimits& limits) {
  // With lists of unequal length, the surplus events or texts go unchecked.
  const std::size_t count = std::min(events.size(), path_texts.size());
  for (std::size_t i = 0; i < count; ++i) {
    // The first breach in list order ends the loop, so later ones are not reported.
    if (auto breach = event_path_breach(events[i], path_texts[i], limits)) return breach;
  }
  return std::nullopt;
}

}  // namespace ovra::core
