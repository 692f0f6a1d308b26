// compile_document: any text builds a graph or fails with an error value, and in a built graph
// every node is found again by its path, by its scope-relative address, and as the first member
// or position of its parent that a plain scan of the children finds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/options.h"
#include "document/document_build.h"
#include "document/document_lookup.h"

namespace {

using ovra::document::DocumentGraph;
using ovra::document::DocumentScope;
using ovra::document::NodeIndex;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_node(const DocumentGraph& graph, NodeIndex index) {
  const auto node = graph.node(index);
  check(graph.find_path(node.path()) == index);
  const DocumentScope scope = node.source_plane() == ovra::document::SourcePlane::kHeader
                                  ? DocumentScope::kHeader
                                  : DocumentScope::kPayload;
  if (index != graph.root()) {
    check(ovra::document::find_node_by_address(graph, scope, node.plane_path()) == index);
  }
  const auto parent = node.parent();
  if (!parent) return;
  const auto handle = ovra::document::document_node_handle(graph, DocumentScope::kFull, *parent);
  check(handle.has_value());
  for (std::uint32_t child : graph.node(*parent).children()) {
    const auto sibling = graph.node(child);
    check(sibling.parent() == parent);
    if (node.key() && sibling.key() == node.key()) {
      check(ovra::document::node_member(*handle, *node.key())->index == child);
      break;
    }
    if (node.position() && sibling.position() == node.position()) {
      check(ovra::document::node_at_position(*handle, *node.position())->index == child);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ovra::core::CompileOptions options = ovra::core::default_compile_options();
  auto built = ovra::document::compile_document(text, options);
  if (!built) {
    check(!ovra::document::format_document_error(built.error()).empty());
    return 0;
  }
  const DocumentGraph& graph = **built;
  for (NodeIndex i = 0; i < graph.node_count(); ++i) check_node(graph, i);
  return 0;
}
