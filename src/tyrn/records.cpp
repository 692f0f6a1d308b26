// Recording findings and the node form of attribute trees.
#include "tyrn/records.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "tyrn/validation_codes.h"

namespace ovra::tyrn {

// Builds findings, stores guarantees compactly and converts attribute trees to nodes. A guarantee
// is an entry of position, length and fact list id; its path lies in the shared text or, for
// append_kept, in memory that keep_texts holds. Lookup is a binary search, so entries must be
// appended in ascending path order, and nothing here checks that order.
void push_diagnostic(std::vector<TyrnDiagnostic>& list, std::string_view code,
                     std::optional<std::string_view> path, std::optional<TyrnSpan> span) {
  TyrnDiagnostic diagnostic;
  diagnostic.span = span;
  diagnostic.code = std::string(code);
  if (path) diagnostic.path = std::string(*path);
  list.push_back(std::move(diagnostic));
}

void push_policy_diagnostic(std::vector<TyrnDiagnostic>& errors, std::string_view path,
                            std::optional<TyrnSpan> span) {
  push_diagnostic(errors, code_text(TyrnCode::kInvalidSchemaPolicy), path, span);
}

// Sorts pointers because the elements of an initializer list are const and would have to be
// copied; append needs the ascending order.
TyrnGuarantees::TyrnGuarantees(std::initializer_list<std::pair<std::string, Facts>> entries) {
  std::vector<const std::pair<std::string, Facts>*> ordered;
  ordered.reserve(entries.size());
  for (const auto& entry : entries) ordered.push_back(&entry);
  std::sort(ordered.begin(), ordered.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* entry : ordered) append(entry->first, facts_id(entry->second));
}

// The id is an index into the lists of this object. Lists are not removed, so ids stay valid: a
// first list gets 0, an equal one 0 again, a different one 1.
std::uint32_t TyrnGuarantees::facts_id(const Facts& facts) {
  const auto found = std::find(lists_.begin(), lists_.end(), facts);
  if (found != lists_.end()) return static_cast<std::uint32_t>(found - lists_.begin());
  lists_.push_back(facts);
  return static_cast<std::uint32_t>(lists_.size() - 1);
}

void TyrnGuarantees::append(std::string_view path, std::uint32_t facts) {
  // The entry goes in before the text grows, so the old size is the path's start: after "$.a" at
  // 0, "$.b" starts at 3. An offset also survives reallocation of the text, as a pointer would
  // not.
  entries_.push_back({text_.size(), static_cast<std::uint32_t>(path.size()), facts});
  text_.append(path);
}

void TyrnGuarantees::append_kept(std::string_view path, std::uint32_t facts) {
  // The address takes the place of the offset and the top bit of the id says so, which leaves 31
  // bits for the list number.
  entries_.push_back({reinterpret_cast<std::uintptr_t>(path.data()),
                      static_cast<std::uint32_t>(path.size()), facts | kKept});
}

void TyrnGuarantees::keep_texts(std::shared_ptr<const void> keep) {
  if (keep) kept_.push_back(std::move(keep));
}

// Only paths given to append count towards the text bytes; kept paths add none.
void TyrnGuarantees::reserve(std::size_t paths, std::size_t text_bytes) {
  entries_.reserve(paths);
  text_.reserve(text_bytes);
}

// Entries before low are less than the path, those from high on are not. With "$", "$.a", "$.b"
// and a search for "$.a", high drops to 1, low rises to 1, and entry 1 is compared for equality.
std::size_t TyrnGuarantees::find(std::string_view path) const {
  std::size_t low = 0;
  std::size_t high = entries_.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (entry(mid).path < path) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low < entries_.size() && entry(low).path == path ? low : kNone;
}

const TyrnGuarantees::Facts& TyrnGuarantees::at(std::string_view path) const {
  const std::size_t found = find(path);
  if (found == kNone) throw std::out_of_range("no guarantee at the path");
  // The mark must be masked off before the id can index the lists.
  return lists_[entries_[found].facts & ~kKept];
}

// Compares contents, not stored ids, since these depend on the order in which lists were added and
// on whether a path was copied or kept.
bool operator==(const TyrnGuarantees& a, const TyrnGuarantees& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const TyrnGuarantees::Entry x = a.entry(i);
    const TyrnGuarantees::Entry y = b.entry(i);
    if (x.path != y.path || x.facts != y.facts) return false;
  }
  return true;
}

TyrnAttributeNodes attribute_nodes_from_tree(const TyrnAttributeMap& attributes) {
  // Attribute trees are as deep as the document's attribute blocks; an explicit stack of
  // (source map, target map) pairs keeps that depth off the call stack.
  TyrnAttributeNodes out;
  if (attributes.empty()) return out;
  std::vector<std::pair<const TyrnAttributeMap*, TyrnAttributeNodes*>> stack{{&attributes, &out}};
  while (!stack.empty()) {
    // The pair is copied out before the pop that destroys it.
    auto [source, target] = stack.back();
    stack.pop_back();
    for (const auto& [key, attribute] : *source) {
      // Map elements do not move on later insertions, so the stacked pointer to this node's
      // attributes stays valid. The order of visits does not matter, as the maps sort by key.
      TyrnAttributeNode& node = (*target)[key];
      node.kind = attribute.value.kind;
      node.text = attribute.value.text.value_or(std::string());
      node.identity = attribute.identity;
      node.datatype = attribute.datatype;
      node.json = attribute.value.json;
      if (!attribute.attributes.empty())
        stack.emplace_back(&attribute.attributes, &node.attributes);
    }
  }
  return out;
}

}  // namespace ovra::tyrn
