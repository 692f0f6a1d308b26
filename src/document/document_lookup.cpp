// Scoped reads of a document graph. Scope membership follows from a node's plane: every path
// under "$.body" is a body node's and every path under "$.header" a header node's, so the plane
// test gives the same answers as comparing path prefixes, without building a path.
#include "document/document_lookup.h"

#include "base/internal_fault.h"

namespace ovra::document {
namespace {

// The plane a scope reads; none for the full scope (and any other value).
std::optional<SourcePlane> scope_plane(DocumentScope scope) {
  switch (scope) {
    case DocumentScope::kPayload: return SourcePlane::kBody;
    case DocumentScope::kHeader: return SourcePlane::kHeader;
    default: return std::nullopt;
  }
}

bool lies_in_scope(const DocumentGraph& graph, DocumentScope scope, NodeIndex index) {
  const std::optional<SourcePlane> plane = scope_plane(scope);
  return !plane || graph.node(index).source_plane() == *plane;
}

// The handle's own node, which must exist.
DocumentNode handle_node(const NodeHandle& handle) {
  if (handle.graph == nullptr || handle.index >= handle.graph->node_count()) {
    base::internal_fault("node handles name nodes of their graph");
  }
  return handle.graph->node(handle.index);
}

std::optional<NodeHandle> handle_of(const NodeHandle& from, std::optional<NodeIndex> index) {
  if (!index) return std::nullopt;
  return document_node_handle(*from.graph, from.scope, *index);
}

}  // namespace

std::optional<NodeIndex> find_node_by_address(const DocumentGraph& graph, DocumentScope scope,
                                              std::string_view address) {
  if (const std::optional<SourcePlane> plane = scope_plane(scope)) {
    // "$" + rest names "$." + plane word + rest, which is the plane path "$" + rest.
    if (address.empty() || address[0] != '$') return std::nullopt;
    return graph.find_plane_path(*plane, address);
  }
  return graph.find_path(address);
}

NodeIndexList find_node_by_identity(const DocumentGraph& graph, std::string_view identity) {
  return graph.find_identity(identity);
}

std::optional<NodeHandle> document_node_handle(const DocumentGraph& graph, DocumentScope scope,
                                               NodeIndex index) {
  if (index >= graph.node_count() || !lies_in_scope(graph, scope, index)) return std::nullopt;
  return NodeHandle{&graph, index, scope};
}

std::optional<std::string> node_scope_relative_path(const DocumentGraph& graph,
                                                    DocumentScope scope, NodeIndex index) {
  if (index >= graph.node_count() || !lies_in_scope(graph, scope, index)) return std::nullopt;
  const DocumentNode node = graph.node(index);
  if (!scope_plane(scope)) return node.path();
  return std::string(node.plane_path());
}

std::optional<std::string> scope_relative_path(std::string_view path,
                                               std::string_view plane_word) {
  if (path.size() < 2 + plane_word.size() || !path.starts_with("$.") ||
      path.substr(2, plane_word.size()) != plane_word) {
    return std::nullopt;
  }
  std::string out = "$";
  out.append(path.substr(2 + plane_word.size()));
  return out;
}

std::optional<NodeHandle> node_attribute_space(const NodeHandle& handle) {
  return handle_of(handle, handle_node(handle).attribute_space());
}

std::optional<NodeHandle> node_member(const NodeHandle& handle, std::string_view name) {
  handle_node(handle);
  return handle_of(handle, handle.graph->find_member(handle.index, name));
}

std::optional<NodeHandle> node_at_position(const NodeHandle& handle, std::uint64_t position) {
  handle_node(handle);
  return handle_of(handle, handle.graph->find_position(handle.index, position));
}

NodeChildren node_children(const NodeHandle& handle) {
  return NodeChildren{handle.graph, handle_node(handle).children(), handle.scope};
}

}  // namespace ovra::document
