// Reading a built graph within a scope: nodes by address and by identity, handles that view a
// node through a scope, scope-relative paths, and steps to attribute spaces, members, positions
// and children. Not finding something is never an error: the results are empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/document_scope.h"
#include "document/document_graph.h"

namespace ovra::document {

using core::DocumentScope;

// One node seen through a scope. It borrows the graph: whoever holds a handle keeps the graph
// alive by its own counted reference. Handles come only from document_node_handle, so a handle
// always names a node of its graph that lies in its scope.
struct NodeHandle {
  const DocumentGraph* graph = nullptr;
  NodeIndex index = 0;
  DocumentScope scope = DocumentScope::kPayload;

  friend bool operator==(const NodeHandle&, const NodeHandle&) = default;
};

// A node's children in attach order, with the graph and scope of the handle they came from.
struct NodeChildren {
  const DocumentGraph* graph = nullptr;
  NodeIndexList indexes;
  DocumentScope scope = DocumentScope::kPayload;
};

// In the payload and header scopes the text is read relative to the scope root ("$" is the
// root, "$.a" is $.body.a in the payload); in the full scope it is a full path.
std::optional<NodeIndex> find_node_by_address(const DocumentGraph& graph, DocumentScope scope,
                                              std::string_view address);

// Every node carrying the identity, in creation order, whatever its plane.
NodeIndexList find_node_by_identity(const DocumentGraph& graph, std::string_view identity);

// The handle of a node, or none when the index is out of range or the node lies outside the
// scope.
std::optional<NodeHandle> document_node_handle(const DocumentGraph& graph, DocumentScope scope,
                                               NodeIndex index);

// The node's path relative to the scope ("$" for the scope root); none outside the scope or for
// an index out of range. In the full scope, the node's path.
std::optional<std::string> node_scope_relative_path(const DocumentGraph& graph,
                                                    DocumentScope scope, NodeIndex index);

// "$" followed by what follows "$." + `plane_word` in `path`; none when the path is not that
// root or below it.
std::optional<std::string> scope_relative_path(std::string_view path, std::string_view plane_word);

std::optional<NodeHandle> node_attribute_space(const NodeHandle& handle);
// The first child (attach order) keyed `name`; attributes are members of the attribute space.
std::optional<NodeHandle> node_member(const NodeHandle& handle, std::string_view name);
// The first child (attach order) at `position`.
std::optional<NodeHandle> node_at_position(const NodeHandle& handle, std::uint64_t position);
NodeChildren node_children(const NodeHandle& handle);

}  // namespace ovra::document
