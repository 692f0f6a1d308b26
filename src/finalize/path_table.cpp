// The per-call path table of finalization.
#include "finalize/path_table.h"

#include <algorithm>

#include "core/path_text.h"
#include "finalize/finalize.h"

namespace ovra::finalize::detail {

// Stores each path as a parent id and one step, where an id is the entry's index in the node list.
// The root is entered first so that it gets id 0, and it is its own parent. Interning gives equal
// paths one id through the hash map, while appending adds an entry that lookups do not find. Text
// is built on request by following parents up to the root.
PathTable::PathTable() { nodes_.push_back({kRootPath, Step{}}); }

PathTable::Key PathTable::key_of(PathId parent, const Step& step) {
  // A raw member whose key is an identifier is written exactly as a member, so it is one path.
  StepKind kind = step.kind;
  if (kind == StepKind::kRawMember && is_identifier_key(step.key)) kind = StepKind::kMember;
  const bool keyed =
      kind == StepKind::kMember || kind == StepKind::kRawMember || kind == StepKind::kAttribute;
  const bool indexed = kind == StepKind::kIndex || kind == StepKind::kChild;
  // Fields the kind does not use are blanked, so a leftover index on a member step cannot make two
  // ids of one path.
  return {parent, kind, indexed ? step.index : 0, keyed ? step.key : std::string_view()};
}

PathId PathTable::intern(PathId parent, const Step& step) {
  if (const auto it = ids_.find(key_of(parent, step)); it != ids_.end()) return it->second;
  Step kept = step;
  // A deque does not move its strings as it grows, so views of earlier keys stay valid; in a
  // vector, short strings would move with their characters.
  if (!step.key.empty()) kept.key = kept_keys_.emplace_back(step.key);
  const auto id = static_cast<PathId>(nodes_.size());
  nodes_.push_back({parent, kept});
  // The key is made again from the kept step, so the map views the table's own copy and not the
  // caller's text.
  ids_.emplace(key_of(parent, kept), id);
  return id;
}

// The step's key is not copied here, so its text must outlive the table. Appending the same step
// twice gives two ids.
PathId PathTable::append(const Where& where) {
  if (!where.last) return where.base;
  nodes_.push_back({where.base, *where.last});
  return static_cast<PathId>(nodes_.size() - 1);
}

std::optional<PathId> PathTable::find(PathId parent, const Step& step) const {
  const auto it = ids_.find(key_of(parent, step));
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

void PathTable::append_step(std::string& text, const Step& step) const {
  switch (step.kind) {
    case StepKind::kMember:
      core::push_member_segment(text, step.key);
      break;
    case StepKind::kRawMember:
      text.push_back('.');
      text.append(step.key);
      break;
    case StepKind::kIndex:
      core::push_index_segment(text, step.index);
      break;
    case StepKind::kAttribute:
      text.append(".@.");
      text.append(key_path_segment(step.key));
      break;
    case StepKind::kAt:
      text.append(".@");
      break;
    case StepKind::kChild:
      text.push_back('<');
      core::push_decimal(text, step.index);
      text.push_back('>');
      break;
    case StepKind::kBareAt:
      text.push_back('@');
      break;
  }
}

std::string PathTable::text(PathId id) const {
  std::vector<PathId> chain;
  // Collects ids from the leaf upward, hence the reversed walk below: member a, then index 2 under
  // it, reads $.a[2].
  for (PathId at = id; at != kRootPath; at = nodes_[at].parent) chain.push_back(at);
  std::string out(1, '$');
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) append_step(out, nodes_[*it].step);
  return out;
}

std::string PathTable::text(const Where& where) const {
  std::string out = text(where.base);
  // The last step is written directly and gets no entry, so asking for text leaves the table
  // unchanged.
  if (where.last) append_step(out, *where.last);
  return out;
}

}  // namespace ovra::finalize::detail
