// Paths of finalization as (parent, step) entries of one table per call. A value nested d levels
// deep has a path of O(d) characters, so keeping every open path as text would cost O(d^2) on a
// deep descent; entries cost O(1) each, compare by number, and become text only for a finding
// or the include filter.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovra::finalize::detail {

using PathId = std::uint32_t;
inline constexpr PathId kRootPath = 0;

// How a step is written after its parent's text.
enum class StepKind : std::uint8_t {
  kMember,     // "." and key_path_segment of the key
  kRawMember,  // "." and the key verbatim (header fields)
  kIndex,      // "[" index "]"
  kAttribute,  // ".@." and key_path_segment of the key
  kAt,         // ".@" (the base of a node's attributes)
  kChild,      // "<" index ">" (node children, as weights name them)
  kBareAt,     // "@" (the base of a node's attributes, as weights name them)
};

struct Step {
  StepKind kind = StepKind::kMember;
  std::string_view key;  // must outlive the table, or be interned (the table keeps a copy)
  std::uint64_t index = 0;
};

// A path given as its parent and, optionally, one more step not yet entered in the table.
struct Where {
  PathId base = kRootPath;
  std::optional<Step> last;
};

class PathTable {
 public:
  PathTable();

  PathId intern(PathId parent, const Step& step);
  // A fresh entry without looking for an equal one: for callers that only need texts.
  PathId append(const Where& where);
  std::optional<PathId> find(PathId parent, const Step& step) const;
  PathId intern(const Where& where) {
    return where.last ? intern(where.base, *where.last) : where.base;
  }
  std::optional<PathId> find(const Where& where) const {
    return where.last ? find(where.base, *where.last) : std::optional<PathId>(where.base);
  }
  std::size_t size() const { return nodes_.size(); }

  std::string text(PathId id) const;
  std::string text(const Where& where) const;

 private:
  struct Node {
    PathId parent;
    Step step;
  };
  struct Key {
    PathId parent;
    StepKind kind;
    std::uint64_t index;
    std::string_view key;
    friend bool operator==(const Key& a, const Key& b) {
      return a.parent == b.parent && a.kind == b.kind && a.index == b.index && a.key == b.key;
    }
    template <typename H>
    friend H AbslHashValue(H h, const Key& k) {
      return H::combine(std::move(h), k.parent, k.kind, k.index,
                        absl::string_view(k.key.data(), k.key.size()));
    }
  };
  static Key key_of(PathId parent, const Step& step);
  void append_step(std::string& text, const Step& step) const;

  std::vector<Node> nodes_;
  absl::flat_hash_map<Key, PathId> ids_;
  // The keys of interned steps: callers' keys may view texts that live only while they call
  // (a binding's views).
  std::deque<std::string> kept_keys_;
};

}  // namespace ovra::finalize::detail
