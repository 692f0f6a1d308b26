// Path builder, node linking and the fingerprint basis.
#include "oxt/path_builder.h"

#include <algorithm>
#include <random>

#include "base/siphash.h"
#include "base/text.h"
#include "base/utf8.h"
#include "oxt/messages.h"

namespace ovra::oxt {
namespace {

// Grows a path's text together with its running fingerprint and a chain of segment nodes. Each
// push appends to the text, extends the fingerprint over just the new bytes, then links a node
// holding the text size reached, so that order matters. The fingerprint step works byte by byte,
// so extending piecewise gives the same value as hashing the whole text at once. Values from
// different processes don't compare, because the basis is random.
constexpr std::string_view kFingerprintDomain = "oxt.canonical-path-fingerprint.v1";

std::uint64_t compute_basis() {
  std::random_device device;
  auto draw = [&device] {
    return (static_cast<std::uint64_t>(device()) << 32) ^ static_cast<std::uint64_t>(device());
  };
  const std::uint64_t k0 = draw();
  const std::uint64_t k1 = draw();
  std::string message;
  std::uint64_t len = kFingerprintDomain.size();
  // Prefixes the domain's length as eight bytes, lowest first: 33 characters give 0x21, then seven
  // zero bytes.
  for (int i = 0; i < 8; ++i) message.push_back(static_cast<char>((len >> (8 * i)) & 0xFF));
  message.append(kFingerprintDomain);
  return base::siphash13(k0, k1, message);
}

std::uint64_t saturating_inc(std::uint64_t v) { return v == UINT64_MAX ? v : v + 1; }

// Derives the new node's totals from its parent alone, so no push walks the chain. Pushing
// attribute, attribute, member gives trailing runs 1, 2, 0 and maximum runs 1, 2, 2.
void link_node(PathBuilder& b, PathSegment segment) {
  auto node = std::make_shared<PathNode>();
  const PathNode* p = b.chain.get();
  if (segment.kind == PathSegmentKind::Attribute) {
    node->trailing_attribute_run = p ? saturating_inc(p->trailing_attribute_run) : 1;
    node->max_attribute_run = p ? std::max(p->max_attribute_run, node->trailing_attribute_run) : 1;
  } else {
    node->trailing_attribute_run = 0;
    node->max_attribute_run = p ? p->max_attribute_run : 0;
  }
  const std::uint64_t own = segment.name_codepoints.value_or(0);
  node->max_key_codepoints = p ? std::max(p->max_key_codepoints, own) : own;
  node->segment = segment;
  // Moving empties b.chain, so the totals above must be read first. Existing nodes are not
  // changed, so builders copied earlier keep their own chain.
  node->parent = std::move(b.chain);
  b.chain = std::move(node);
  b.segment_count = saturating_inc(b.segment_count);
}

void append_piece(PathBuilder& b, std::string_view piece) {
  b.text.append(piece);
  b.fingerprint = fingerprint_extend(b.fingerprint, piece);
}

std::expected<void, std::string> push_named(PathBuilder& b, std::string_view name,
                                            PathSegmentKind kind) {
  // Refused before anything is appended, so a failed push leaves the builder as it was.
  if (name.empty()) return std::unexpected(std::string(msg::kEmptyMember));
  const std::size_t start = b.text.size();
  // ".@" then the member selector gives ".@." and the name in its one canonical form.
  if (kind == PathSegmentKind::Attribute) b.text.append(".@");
  append_member_selector(b.text, name);
  b.fingerprint = fingerprint_extend(b.fingerprint, std::string_view(b.text).substr(start));
  link_node(b, {base::count_utf8_scalars(name), b.text.size(), kind});
  return {};
}

}  // namespace

std::uint64_t path_fingerprint_basis() {
  static const std::uint64_t basis = compute_basis();
  return basis;
}

std::uint64_t path_fingerprint(std::string_view text) {
  return fingerprint_extend(path_fingerprint_basis(), text);
}

PathBuilder path_builder_root_with_capacity(std::size_t capacity) {
  PathBuilder b;
  b.text.reserve(capacity < 1 ? 1 : capacity);
  // Must come before the "$" is appended, since that extends the fingerprint from this value.
  b.fingerprint = path_fingerprint_basis();
  append_piece(b, "$");
  return b;
}

PathBuilder path_builder_root() { return path_builder_root_with_capacity(1); }

// Pushing 12 onto "$" gives "$[12]" with end offset 5. The segment has no name length, which
// counts as 0 towards the longest key, and it ends a trailing attribute run.
void path_builder_push_index(PathBuilder& builder, std::uint64_t index) {
  const std::size_t start = builder.text.size();
  builder.text.push_back('[');
  base::append_decimal(builder.text, index);
  builder.text.push_back(']');
  builder.fingerprint =
      fingerprint_extend(builder.fingerprint, std::string_view(builder.text).substr(start));
  link_node(builder, {std::nullopt, builder.text.size(), PathSegmentKind::Index});
}

std::expected<void, std::string> path_builder_push_member(PathBuilder& builder,
                                                          std::string_view name) {
  return push_named(builder, name, PathSegmentKind::Member);
}

std::expected<void, std::string> path_builder_push_attribute(PathBuilder& builder,
                                                             std::string_view name) {
  return push_named(builder, name, PathSegmentKind::Attribute);
}

std::expected<PathBuilder, std::string> path_builder_from_text(std::string text) {
  std::vector<PathSegment> segments;
  if (auto parsed = parse_canonical_path(text, segments); !parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  PathBuilder b;
  // Taken before the text is moved away on the next line.
  b.fingerprint = path_fingerprint(text);
  b.text = std::move(text);
  for (const PathSegment& s : segments) link_node(b, s);
  return b;
}

// Gives the value the parent's own builder would hold, as both start from the basis and cover the
// same bytes. A prefix length beyond the text also gives none.
std::optional<std::uint64_t> parent_prefix_fingerprint(const PathView& view,
                                                       std::string_view text) {
  const auto len = view.parent_prefix_len();
  if (!len || *len > text.size()) return std::nullopt;
  return path_fingerprint(text.substr(0, *len));
}

}  // namespace ovra::oxt
