// The validation pass's document index: one entry per path text that refers into the events
// instead of copying their values, a hash index on the path texts, and the paths' byte order
// computed once. The node records of the rule steps are built only for the nodes a rule reads.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tyrn/records.h"
#include "tyrn/resource_policy.h"

namespace ovra::tyrn {

// Where a node's fields live.
struct NodeEntry {
  enum class Origin : std::uint8_t { kEvent, kItem, kAttribute };
  Origin origin = Origin::kEvent;
  const TyrnEvent* event = nullptr;          // the event; for an item, its owner (the span)
  const TyrnValue* value = nullptr;          // event and item nodes
  const TyrnAttribute* attribute = nullptr;  // attribute nodes

  const std::string& kind() const;
  const std::optional<JsonValue>& json() const;
  // Null only for an event value written without text; items and attributes give "" then.
  const std::string* text() const;
  const std::optional<std::string>& datatype() const;
  std::optional<TyrnSpan> span() const;
  // The attributes below the node (none for items).
  const TyrnAttributeMap* attributes() const;
};

class NodeTable {
 public:
  // Indexes the events in their order: each path's length limit, malformed indexes, duplicate
  // bindings, the event, attribute and item nodes (an attribute node replaces what its path
  // held, an item node fills only a free path), container child counts and their limit.
  NodeTable(const std::vector<TyrnEvent>& events, const ResourcePolicy& limits,
            std::vector<TyrnDiagnostic>& errors);
  ~NodeTable();
  NodeTable(const NodeTable&) = delete;
  NodeTable& operator=(const NodeTable&) = delete;

  static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;

  std::size_t size() const { return entries_.size(); }
  std::string_view path(std::uint32_t id) const { return paths_[id]; }
  const NodeEntry& entry(std::uint32_t id) const { return entries_[id]; }
  std::uint32_t find(std::string_view path) const;
  bool contains(std::string_view path) const { return find(path) != kAbsent; }
  // Node ids in ascending byte order of their paths.
  const std::vector<std::uint32_t>& sorted() const { return sorted_; }
  // The path text of every event, in event order.
  std::string_view event_path(std::size_t event) const { return event_paths_[event]; }
  // The child count of a container event's path.
  std::optional<std::uint64_t> child_count(std::string_view path) const;

  // The node record of an entry: an event's or attribute's fields with the attribute tree in
  // node form; an item's kind, text, json and reference with its owner's span.
  TyrnNode node(std::uint32_t id) const;
  // The same record built once and kept for the table's lifetime.
  const TyrnNode* cached_node(std::uint32_t id) const;
  const TyrnNode* find_node(std::string_view path) const {
    const std::uint32_t id = find(path);
    return id == kAbsent ? nullptr : cached_node(id);
  }

 private:
  struct Index;
  static constexpr std::uint64_t kNoCount = ~std::uint64_t{0};
  std::string_view keep(std::string_view text);
  // The id of a path, added (its text kept) when new; true when it was added.
  std::pair<std::uint32_t, bool> intern(std::string_view path);
  void assign(std::uint32_t id, const NodeEntry& entry);

  std::vector<NodeEntry> entries_;
  std::vector<std::string_view> paths_;
  std::vector<bool> assigned_;
  std::vector<std::uint64_t> child_counts_;  // kNoCount for paths of no container event
  std::vector<std::string_view> event_paths_;
  std::vector<std::uint32_t> sorted_;
  mutable std::vector<std::unique_ptr<TyrnNode>> built_;
  std::deque<std::string> texts_;  // the path texts, in chunks that never move
  std::unique_ptr<Index> index_;
};

// Orders `ids` by the byte order of `text(id)` (distinct texts), in time linear in the bytes
// that tell them apart.
void sort_by_path_text(std::vector<std::uint32_t>& ids, const std::vector<std::string_view>& texts);

}  // namespace ovra::tyrn
