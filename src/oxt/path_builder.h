// PathBuilder grows a canonical path one segment at a time, keeping its fingerprint and a shared
// chain of PathNodes; the path fingerprint is FNV-1a 64 from a per-process random basis.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "oxt/canonical_path.h"

namespace ovra::oxt {

inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// The process-wide basis; drawn once, on first use, thread-safely.
std::uint64_t path_fingerprint_basis();

// Runs the FNV-1a 64 step over `bytes` starting from `state`.
inline std::uint64_t fingerprint_extend(std::uint64_t state, std::string_view bytes) {
  for (unsigned char b : bytes) state = (state ^ b) * kFnvPrime;
  return state;
}

std::uint64_t path_fingerprint(std::string_view text);

struct PathBuilder {
  std::string text;
  std::shared_ptr<const PathNode> chain;
  std::uint64_t segment_count = 0;
  std::uint64_t fingerprint = 0;

  // The builder form of PathView over this builder's chain.
  PathView view() const { return PathView::chain(chain.get(), segment_count); }
};

PathBuilder path_builder_root_with_capacity(std::size_t capacity);
PathBuilder path_builder_root();

void path_builder_push_index(PathBuilder& builder, std::uint64_t index);
std::expected<void, std::string> path_builder_push_member(PathBuilder& builder,
                                                          std::string_view name);
std::expected<void, std::string> path_builder_push_attribute(PathBuilder& builder,
                                                             std::string_view name);
std::expected<PathBuilder, std::string> path_builder_from_text(std::string text);

// Fingerprint of the parent path of `text` (as described by `view`), without building the
// parent's text; none when the path has fewer than two segments.
std::optional<std::uint64_t> parent_prefix_fingerprint(const PathView& view, std::string_view text);

}  // namespace ovra::oxt
