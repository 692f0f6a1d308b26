// Canonical OXT paths: the one text form of an address ("$", members, indexes, attributes), its
// parser and member quoting, and PathView, the read interface over a path's segments.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovra::oxt {

enum class PathSegmentKind : std::uint8_t { Member = 0, Index = 1, Attribute = 2 };

struct PathSegment {
  std::optional<std::uint64_t> name_codepoints;  // members and attributes only
  std::uint64_t end = 0;                         // byte offset just after the segment
  PathSegmentKind kind = PathSegmentKind::Member;

  friend bool operator==(const PathSegment&, const PathSegment&) = default;
};

// One linked segment of a built path with the statistics of the path up to it, so limits can be
// checked from the last node without parsing the text. Immutable once linked; shared.
struct PathNode {
  PathSegment segment;
  std::shared_ptr<const PathNode> parent;
  std::uint64_t max_attribute_run = 0;
  std::uint64_t trailing_attribute_run = 0;
  std::uint64_t max_key_codepoints = 0;

  PathNode() = default;
  PathNode(const PathNode&) = delete;
  PathNode& operator=(const PathNode&) = delete;
  // Unlinks uniquely owned ancestors in a loop: a chain as deep as the input can never unwind
  // through recursive destructors.
  ~PathNode();
};

// Parses a whole canonical path into `segments` (cleared first). On failure the list holds the
// segments before the faulty one and the message names the whole text.
std::expected<void, std::string> parse_canonical_path(std::string_view text,
                                                      std::vector<PathSegment>& segments);

struct PathMember {
  std::uint64_t end = 0;
  std::uint64_t name_codepoints = 0;
};
// Parses one member name starting just after "." (or ".@."): a bare identifier or a quoted
// member in brackets, which must be canonical.
std::expected<PathMember, std::string> parse_path_member(std::string_view text, std::size_t start);

struct QuotedMember {
  std::string text;       // decoded
  std::size_t close = 0;  // offset of the closing quote
};
// Decodes the quoted string whose opening quote stands at `start`; no canonicity check.
std::expected<QuotedMember, std::string> parse_quoted_member(std::string_view text,
                                                             std::size_t start);

// The text escaped and enclosed in double quotes, in the only form canonical paths accept.
std::string escape_quoted_member(std::string_view text);
void append_escaped_quoted_member(std::string& out, std::string_view text);

bool is_ascii_identifier(std::string_view text);

// The path text of one member step: "." and the name when it is an identifier, otherwise ".["
// and escape_quoted_member of the name and "]". The same text the path builder appends, so a
// selector rendered from a name always equals that step of the canonical address.
std::string render_member_selector(std::string_view name);
void append_member_selector(std::string& out, std::string_view name);

// Read interface over one path's segments: an owned list, a borrowed list, or a built chain
// (last node plus segment count). List forms visit first to last, the chain last to first.
class PathView {
 public:
  static PathView owned(std::vector<PathSegment> segments);
  static PathView borrowed(std::span<const PathSegment> segments);
  static PathView chain(const PathNode* last, std::uint64_t segment_count);

  PathView(PathView&&) = default;
  PathView& operator=(PathView&&) = default;

  std::uint64_t segment_count() const;
  std::optional<PathSegment> first_segment() const;
  std::optional<PathSegment> last_segment() const;
  std::optional<std::uint64_t> parent_prefix_len() const;
  std::uint64_t attribute_depth() const;
  std::uint64_t max_key_codepoints() const;

  template <typename Visitor>
  void for_each_segment(Visitor&& visit) const {
    if (is_chain_) {
      for (const PathNode* n = last_; n != nullptr; n = n->parent.get()) visit(n->segment);
    } else {
      for (const PathSegment& s : list()) visit(s);
    }
  }

  template <typename Visitor>
  void for_each_ancestor_len(Visitor&& visit) const {
    if (is_chain_) {
      if (last_ == nullptr) return;
      for (const PathNode* n = last_->parent.get(); n != nullptr; n = n->parent.get()) {
        visit(n->segment.end);
      }
    } else {
      const auto segs = list();
      for (std::size_t i = 0; i + 1 < segs.size(); ++i) visit(segs[i].end);
    }
  }

 private:
  PathView() = default;
  std::span<const PathSegment> list() const {
    return owns_ ? std::span<const PathSegment>(owned_) : borrowed_;
  }

  std::vector<PathSegment> owned_;
  std::span<const PathSegment> borrowed_;
  const PathNode* last_ = nullptr;
  std::uint64_t count_ = 0;
  bool owns_ = false;
  bool is_chain_ = false;
};

}  // namespace ovra::oxt
