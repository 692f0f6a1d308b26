// The immutable node graph of a compiled document: one node per portable event under the roots
// "$", "$.header" and "$.body", with its path and identity indexes and capability levels. Nodes
// are compact records; their texts live in the graph's own storage and are handed out as views
// that live as long as the graph.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/node_table.h"
#include "document/record_array.h"
#include "oxt/datatype.h"

namespace ovra::document {

// A node's number: its place in creation order, dense from 0.
using NodeIndex = std::uint64_t;

inline constexpr NodeIndex kRootNode = 0;
inline constexpr NodeIndex kHeaderRootNode = 1;
inline constexpr NodeIndex kBodyRootNode = 2;

enum class SourcePlane : std::uint8_t { kBody = 0, kHeader = 1, kNone = 2 };

// "body", "header" or "none".
std::string_view source_plane_name(SourcePlane plane);

enum class CapabilityLevel : std::uint8_t {
  kComplete = 0,
  kPartial = 1,
  kNotSupplied = 2,
  kNotCollected = 3,
  kNotApplicable = 4,
};

// "complete", "partial", "not_supplied", "not_collected" or "not_applicable".
std::string_view capability_level_name(CapabilityLevel level);

struct DocumentCapabilities {
  CapabilityLevel source_bytes = CapabilityLevel::kComplete;
  CapabilityLevel authored_lexemes = CapabilityLevel::kNotCollected;
  CapabilityLevel origin = CapabilityLevel::kNotSupplied;
  CapabilityLevel span = CapabilityLevel::kNotSupplied;
  CapabilityLevel portable_extensions = CapabilityLevel::kNotCollected;
  CapabilityLevel unknown_runel_fields = CapabilityLevel::kNotApplicable;
  CapabilityLevel event_order = CapabilityLevel::kComplete;
  CapabilityLevel lineage = CapabilityLevel::kComplete;

  friend bool operator==(const DocumentCapabilities&, const DocumentCapabilities&) = default;
};

// Which event a node was made from: its address as the event gave it and its place in the
// projected event list.
struct NodeLineage {
  std::string_view event_address;
  std::uint64_t event_ordinal = 0;

  friend bool operator==(const NodeLineage&, const NodeLineage&) = default;
};

class DocumentGraph;

// The child indexes of one node, in attach order.
using NodeIndexList = std::span<const std::uint32_t>;

// A read view of one node of a graph; valid as long as the graph. Optional texts are absent
// where the node has no such field.
class DocumentNode {
 public:
  DocumentNode(const DocumentGraph& graph, NodeIndex index);

  NodeIndex index() const { return index_; }
  std::optional<NodeIndex> parent() const;
  std::optional<NodeIndex> attribute_space() const;
  std::optional<std::uint64_t> position() const;
  // The full path in the graph ("$", "$.body", "$.body.a.@", "$.header.x[0]"), built on call.
  std::string path() const;
  // The path within the node's own plane: "$" for a plane root, "$.a" for $.body.a; for `root`
  // "$". It is the event address of every node made from an event.
  std::string_view plane_path() const;
  NodeIndexList children() const;
  std::string_view kind() const;
  std::span<const oxt::OxtGenericArgument> generics() const;
  std::span<const oxt::OxtClarifier> clarifiers() const;
  std::optional<std::string_view> event_address() const;
  std::optional<std::string_view> key() const;
  std::optional<std::string_view> identity() const;
  std::optional<std::string_view> datatype() const;
  std::optional<std::string_view> value() const;
  std::optional<std::string_view> origin() const;
  std::optional<std::string_view> span() const;
  std::optional<NodeLineage> lineage() const;
  SourcePlane source_plane() const;

 private:
  const DocumentGraph* graph_;
  NodeIndex index_;
};

class DocumentGraph {
 public:
  DocumentGraph(const DocumentGraph&) = delete;
  DocumentGraph& operator=(const DocumentGraph&) = delete;
  DocumentGraph(DocumentGraph&&) noexcept;
  DocumentGraph& operator=(DocumentGraph&&) noexcept;
  ~DocumentGraph();

  std::size_t node_count() const { return nodes_.size(); }
  // The node at `index`; the index must be below node_count().
  DocumentNode node(NodeIndex index) const;
  const DocumentCapabilities& capabilities() const { return capabilities_; }
  std::string_view source() const { return source_; }
  NodeIndex root() const { return kRootNode; }
  NodeIndex header_root() const { return kHeaderRootNode; }
  NodeIndex body_root() const { return kBodyRootNode; }

  // The node whose full path is `path`: one lookup in the path index.
  std::optional<NodeIndex> find_path(std::string_view path) const;
  // The node at `plane_path` within a plane ("$" is the plane root); `kNone` plane: only "$".
  std::optional<NodeIndex> find_plane_path(SourcePlane plane, std::string_view plane_path) const;
  // Every node carrying `identity`, in creation order; empty when none does.
  NodeIndexList find_identity(std::string_view identity) const;
  // The first child of `parent` (attach order) whose key is `name`; none when no child has it.
  std::optional<NodeIndex> find_member(NodeIndex parent, std::string_view name) const;
  // The first child of `parent` (attach order) at `position`; none when no child has it.
  std::optional<NodeIndex> find_position(NodeIndex parent, std::uint64_t position) const;

  // Storage figures: the bytes of the node texts, and every other byte the graph holds for its
  // nodes and indexes.
  std::size_t text_bytes() const;
  std::size_t structure_bytes() const;

 private:
  friend class DocumentNode;
  friend class GraphBuilder;

  // One node. Its texts sit in one record of the text storage at `texts`, each field present
  // by its flag and written as a length and the bytes, in the order of TextField.
  struct NodeRecord {
    const char* texts = nullptr;
    std::uint32_t parent = kNoNode;
    std::uint32_t attribute_space = kNoNode;
    std::uint32_t position = kNoNode;
    std::uint32_t event_ordinal = kNoNode;
    std::uint32_t first_child = 0;  // children are children_[first_child, next's first_child)
    std::uint8_t kind = 0;
    SourcePlane plane = SourcePlane::kNone;
    std::uint16_t flags = 0;
  };
  static constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;

  // Datatype arguments are rare, so they stay beside the nodes that have them.
  struct TypeArguments {
    std::vector<oxt::OxtGenericArgument> generics;
    std::vector<oxt::OxtClarifier> clarifiers;
  };

  DocumentGraph();

  const NodeRecord& record(NodeIndex index) const;
  std::optional<NodeIndex> find_plane_path(SourcePlane plane, std::string_view plane_path,
                                           std::uint64_t hash) const;

  // The text record that a path index slot names (storage::TextRef): the node's number, then
  // its texts.
  const char* text_record(std::uint32_t ref) const;

  RecordArray<NodeRecord> nodes_;
  std::vector<std::uint32_t> children_;
  std::vector<std::unique_ptr<char[], FreeMemory>> text_blocks_;
  // The start of each page of the text space; a block longer than a page takes as many pages,
  // so that a reference is a page number and a place within it.
  std::vector<const char*> text_pages_;
  std::size_t text_bytes_ = 0;
  std::size_t text_space_used_ = 0;  // the texts with the node numbers and alignment beside them
  std::vector<std::string> origins_;  // each distinct origin text once
  std::vector<TypeArguments> type_arguments_;
  DocumentCapabilities capabilities_;
  std::string source_;
  NodeTable path_index_;       // (plane, plane path) -> the node's text record
  NodeTable member_index_;     // (parent, key) -> first such child, for wide objects only
  NodeTable identity_index_;   // identity -> identity list number
  std::vector<std::uint32_t> identity_lists_;    // list n is [offsets[n], offsets[n + 1])
  std::vector<std::uint32_t> identity_offsets_;
};

}  // namespace ovra::document
