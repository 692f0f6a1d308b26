// The validation pass's document index: one entry per path text that refers into the events
// instead of copying their values, a hash index on the path texts, and the paths' byte order
// computed once. The node records of the rule steps are built only for the nodes a rule reads.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/flatten/native_event.h"
#include "tyrn/guarantees.h"
#include "tyrn/records.h"
#include "tyrn/resource_policy.h"
#include "tyrn/view_node.h"

namespace ovra::tyrn {

// A node's value fields as the per-node steps read them, wherever the value lives.
struct NodeValueFields {
  std::string_view kind;
  const JsonValue* json = nullptr;  // the JSON form, when the value holds one as a record
  std::optional<std::string_view> json_string;  // the JSON form's text when it is a string
  std::optional<std::string_view> text;  // as NodeEntry::text
};

// Where a node's fields live: in validator events, or in place in compiled events (whose
// attribute trees alone are converted, once, when they are not empty).
struct NodeEntry {
  enum class Origin : std::uint8_t { kEvent, kItem, kAttribute };
  Origin origin = Origin::kEvent;
  bool compiled = false;  // event and item nodes of compiled events
  bool viewed = false;    // compiled event nodes held as view records
  core::ValueKind parsed_kind{};  // the kind of `parsed`, kept beside it
  union {
    const TyrnEvent* event = nullptr;  // the event; for an item, its owner (the span)
    const core::NativeEvent* native;   // the same for compiled events
    const ViewNode* view;              // the same for view records
  };
  union {
    const TyrnValue* value = nullptr;  // event and item nodes
    // The same for compiled events, below any type annotation; null for a view record's literal
    // held as its text.
    const core::ParsedValue* parsed;
  };
  union {
    const TyrnAttribute* attribute = nullptr;   // attribute nodes
    const TyrnAttributeMap* native_attributes;  // compiled event nodes; null when none
  };
  // The event's span (for an item, its owner's; none for an attribute), kept beside the rest
  // so that the steps reading spans by node id read no event.
  std::optional<TyrnSpan> event_span;

  const std::string& kind() const;
  // Null only for an event value written without text; items and attributes give "" then.
  std::optional<std::string_view> text() const;
  // `scratch` holds a text the value computes (a number's canonical form).
  NodeValueFields fields(std::string& scratch) const;
  const std::optional<std::string>& datatype() const;
  std::optional<TyrnSpan> span() const { return event_span; }
  // The attributes below the node (none for items).
  const TyrnAttributeMap* attributes() const;

  // Of a compiled node: the value's text as written, the JSON form's text (see
  // compiled_json_string) and the validator value without items, wherever the value lives.
  std::optional<std::string_view> compiled_value_text() const;
  std::optional<std::string_view> compiled_value_json(std::string& scratch) const;
  TyrnValue compiled_value_fields() const;
};

// What the pass's node-wide steps read of a node's own value, read once when the node is filed:
// its facts, whether its string payload is over the string length limit, and whether attributes
// sit below it.
struct NodeTraits {
  FactSet facts = FactSet::kNone;
  bool long_string = false;
  bool has_attributes = false;
};

class NodeTable {
 public:
  // Indexes the events in their order: each path's length limit, malformed indexes, duplicate
  // bindings, the event, attribute and item nodes (an attribute node replaces what its path
  // held, an item node fills only a free path), container child counts and their limit.
  NodeTable(const std::vector<TyrnEvent>& events, const ResourcePolicy& limits,
            std::vector<TyrnDiagnostic>& errors);
  // The same over compiled events read in place.
  NodeTable(std::span<const core::NativeEvent> events, const ResourcePolicy& limits,
            std::vector<TyrnDiagnostic>& errors);
  // The same over the records of compiled events (whose path texts they hold); `texts`, when
  // given, keeps those texts alive beyond the table (see kept_texts). `paths`, when it holds one
  // text for each record, is the list of their path texts, taken instead of gathered.
  NodeTable(std::span<const ViewNode> events, const ResourcePolicy& limits,
            std::vector<TyrnDiagnostic>& errors, std::shared_ptr<const void> texts = {},
            std::vector<std::string_view> paths = {});
  ~NodeTable();
  NodeTable(const NodeTable&) = delete;
  NodeTable& operator=(const NodeTable&) = delete;

  static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;

  std::size_t size() const { return paths_.size(); }
  std::string_view path(std::uint32_t id) const { return paths_[id]; }
  // Made when asked for on a table of view records; what its fields refer to outlives it.
  NodeEntry entry(std::uint32_t id) const;
  std::uint32_t find(std::string_view path) const;
  // find for each path, the lookups overlapped.
  std::vector<std::uint32_t> find_all(std::span<const std::string_view> paths) const;
  bool contains(std::string_view path) const { return find(path) != kAbsent; }
  // Whether entry(id).datatype() holds one, read without the entry's value.
  bool has_datatype(std::uint32_t id) const { return datatyped_[id]; }
  const NodeTraits& traits(std::uint32_t id) const { return traits_[id]; }
  // Node ids in ascending byte order of their paths.
  const std::vector<std::uint32_t>& sorted() const { return sorted_; }
  // What keeps every path text alive for as long as it is held (null: the table's lifetime).
  const std::shared_ptr<const void>& kept_texts() const { return kept_texts_; }
  // The path text of every event, in event order.
  std::string_view event_path(std::size_t event) const {
    return event_paths_.empty() ? paths_[event] : event_paths_[event];
  }
  // The child count of a container event's path.
  std::optional<std::uint64_t> child_count(std::string_view path) const;
  // The same by node id (none for kAbsent).
  std::optional<std::uint64_t> child_count_at(std::uint32_t id) const;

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
  template <typename Source>
  void build(const Source& source, const ResourcePolicy& limits,
             std::vector<TyrnDiagnostic>& errors);
  static constexpr std::uint64_t kNoCount = ~std::uint64_t{0};
  std::string_view keep(std::string_view text);
  // The id of a path, added (its text kept) when new; true when it was added.
  std::pair<std::uint32_t, bool> intern(std::string_view path);
  // The same with the path's index hash computed beforehand.
  std::pair<std::uint32_t, bool> intern(std::string_view path, std::uint64_t hash);
  // A new node for a path text already kept.
  std::uint32_t add_node(std::string_view kept_path);
  // `count` new nodes without paths yet; the first one's id.
  std::uint32_t add_nodes(std::size_t count);
  void assign(std::uint32_t id, const NodeEntry& entry);
  // The same for a view record, read from the record itself: most records are literals held as
  // their texts, whose entries need not be made.
  void assign_view(std::uint32_t id, const ViewNode& node);

  std::vector<NodeEntry> entries_;  // none on a table of view records
  // A table of view records: the records, and each node's record where repeated paths make the
  // two differ (else empty).
  std::span<const ViewNode> views_;
  std::vector<std::uint32_t> view_at_;
  std::vector<std::string_view> paths_;
  std::vector<bool> assigned_;
  std::vector<bool> datatyped_;
  std::vector<NodeTraits> traits_;
  const ResourcePolicy* limits_ = nullptr;  // the build's, while it runs
  std::string scratch_;  // a text a value computes while its traits are read
  std::vector<std::uint64_t> child_counts_;  // kNoCount for paths of no container event
  std::vector<std::string_view> event_paths_;  // empty where they are the nodes' paths
  std::vector<std::uint32_t> sorted_;
  // Each node's parent in the tree of paths (kAbsent for none), a node whose path is a proper
  // prefix of its own; kept while the table is built, for the byte order of the paths.
  std::vector<std::uint32_t> parents_;
  // The records built so far, in the order they were asked for, and the place of each node's
  // among them (only the few nodes the rule steps read have one).
  mutable std::deque<TyrnNode> built_;
  mutable std::unordered_map<std::uint32_t, std::uint32_t> built_at_;
  std::deque<std::string> texts_;  // the path texts, in chunks that never move
  std::deque<TyrnAttributeMap> converted_attributes_;  // of compiled events
  std::unique_ptr<Index> index_;
  std::shared_ptr<const void> kept_texts_;
};

// Orders `ids` by the byte order of `text(id)` (distinct texts), in time linear in the bytes
// that tell them apart.
void sort_by_path_text(std::vector<std::uint32_t>& ids, const std::vector<std::string_view>& texts);

// Every id of `texts` in the byte order of its text (distinct texts), read from a forest:
// `parents[id]` is kAbsent or an id whose text is a proper prefix of texts[id]. Siblings are
// ordered among themselves and the tree walked in pre-order, except below a sibling whose
// text a later sibling extends and whose descendants may sort past it. Linear in the bytes
// that tell siblings apart when the parents are the nearest enclosing paths.
std::vector<std::uint32_t> path_tree_order(const std::vector<std::string_view>& texts,
                                           const std::vector<std::uint32_t>& parents);

}  // namespace ovra::tyrn
