// Fuzzes the canonical path parser: no crash on any bytes, and every accepted path rebuilt from
// its segments (members re-escaped) gives the same text, segments and fingerprint.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "oxt/canonical_path.h"
#include "oxt/path_builder.h"

// Slices the text at each parsed segment's end offset, decodes the piece and pushes it on a
// builder. The finished builder is then held against the input text, a second builder made
// straight from that text, and the parsed segment list. Rejected input returns early, while a
// broken property aborts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ovra::oxt;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<PathSegment> segments;
  if (!parse_canonical_path(text, segments)) return 0;

  // Rebuild the path through the builder from the decoded names.
  PathBuilder builder = path_builder_root();
  // Skips the one-character root: in $.a[0] the first piece is .a (1 to 3) and the next [0] (3 to
  // 6).
  std::size_t start = 1;
  for (const PathSegment& s : segments) {
    const std::string_view piece = text.substr(start, s.end - start);
    if (s.kind == PathSegmentKind::Index) {
      const std::string_view digits = piece.substr(1, piece.size() - 2);
      std::uint64_t v = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (ec != std::errc() || end != digits.data() + digits.size()) return 0;  // beyond 64 bits
      path_builder_push_index(builder, v);
    } else {
      // A member's name follows one character, as in .x, and an attribute's follows three, as in
      // .@.x.
      const std::size_t lead = s.kind == PathSegmentKind::Attribute ? 3 : 1;
      std::string name;
      if (piece[lead] == '[') {
        auto q = parse_quoted_member(piece, lead + 1);
        if (!q) std::abort();
        // The compared range runs from the opening quote through q->close, so an escape spelled
        // differently from the builder's own form aborts.
        if (escape_quoted_member(q->text) != piece.substr(lead + 1, q->close - lead)) std::abort();
        name = std::move(q->text);
      } else {
        name = std::string(piece.substr(lead));
      }
      auto pushed = s.kind == PathSegmentKind::Attribute
                        ? path_builder_push_attribute(builder, name)
                        : path_builder_push_member(builder, name);
      if (!pushed) std::abort();
    }
    start = s.end;
  }
  if (builder.text != text) std::abort();
  if (builder.fingerprint != path_fingerprint(text)) std::abort();
  if (builder.segment_count != segments.size()) std::abort();
  auto again = path_builder_from_text(std::string(text));
  if (!again || again->fingerprint != builder.fingerprint) std::abort();
  const PathView list = PathView::borrowed(segments);
  const PathView chain = builder.view();
  // Both views must give the same measures, whether read from the segment list or the builder.
  if (list.attribute_depth() != chain.attribute_depth() ||
      list.max_key_codepoints() != chain.max_key_codepoints() ||
      list.parent_prefix_len() != chain.parent_prefix_len()) {
    std::abort();
  }
  return 0;
}
