// The five parse limits of a query or standalone expression, the running counts checked against
// them, and the raw-text prescan that bounds input size and bracket nesting before any parsing.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "kivro/parse_error.h"

namespace ovra::kivro {

struct QueryLimits {
  std::uint64_t max_input_bytes = 1048576;
  std::uint64_t max_tokens = 65536;
  std::uint64_t max_ast_nodes = 32768;
  std::uint64_t max_nesting_depth = 128;
  std::uint64_t max_literal_bytes = 65536;
};

// Each nesting level costs the expression parser a chain of native frames (a few KiB; several
// times that under sanitizers), so however high a caller sets max_nesting_depth, no more levels
// than this are entered; deeper text gets the nesting-depth limit error naming this ceiling.
inline constexpr std::uint64_t kNestingDepthCeiling = 256;

// The nesting limit actually enforced for `limits`.
inline std::uint64_t effective_nesting_depth(const QueryLimits& limits) {
  return limits.max_nesting_depth < kNestingDepthCeiling ? limits.max_nesting_depth
                                                         : kNestingDepthCeiling;
}

// Tokens and AST nodes counted so far in one parse; shared by every clause of a query.
struct QueryParseCounters {
  std::uint64_t tokens = 0;
  std::uint64_t ast_nodes = 0;
};

// Bounds the raw text (comments included): its size, then its bracket nesting.
std::optional<KivroParseError> prescan_query_limits(std::string_view text,
                                                    std::uint64_t max_input_bytes,
                                                    std::uint64_t max_nesting_depth);

}  // namespace ovra::kivro
