// Resolution of address literals against a tree the caller builds: an ordered working set of
// nodes, replaced segment by segment, with refusals for capabilities the tree does not expose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/address/address_literal.h"

namespace ovra::core {

// One node of a caller's tree. The links point into the same tree; the caller keeps the tree
// alive and unmoved while it resolves against it.
struct LocalSpaceEntry;

struct NamespaceNode {
  std::optional<std::uint64_t> position;  // explicit position among the parent's children
  std::vector<NamespaceNode> children;    // in document order
  std::vector<LocalSpaceEntry> local_space_entries;  // named local spaces, in order
  std::optional<std::string> address;     // the builder's own; not read by resolution
  std::optional<std::string> extra_text;  // the builder's own; not read by resolution
  std::optional<std::string> name;
  std::optional<std::string> name_fallback;
  std::optional<std::string> datatype;
  std::optional<std::string> datatype_fallback;
  std::optional<std::string> kind;
  std::optional<std::string> kind_fallback;
  std::optional<std::string> kind_last_fallback;
  const NamespaceNode* parent = nullptr;
  const NamespaceNode* attribute_space = nullptr;
  const NamespaceNode* attribute_space_fallback = nullptr;
};

struct LocalSpaceEntry {
  std::string name;
  NamespaceNode node;
};

struct AddressNamespace {
  NamespaceNode root;                            // where "$" addresses start
  std::optional<NamespaceNode> contextual_root;  // where "?" addresses start by default
  bool attribute_spaces = false;                 // ".@" is supported
  bool parent_traversal = false;                 // ".^" is supported
  bool local_spaces = false;                     // local-space steps are supported
};

struct ResolveDiagnostic {
  std::optional<std::uint64_t> offset;         // parse errors only
  std::optional<std::uint64_t> segment_index;  // capability errors only
  std::string code;
  std::string message;
  friend bool operator==(const ResolveDiagnostic&, const ResolveDiagnostic&) = default;
};

struct ResolveOutcome {
  std::vector<const NamespaceNode*> bindings;  // in order, a node once per route to it
  std::vector<ResolveDiagnostic> errors;       // empty, or exactly one
  std::vector<ResolveDiagnostic> warnings;     // always empty
  bool ok = true;
};

// Bounds the working set: duplicates are kept, so repeated expansions multiply it.
inline constexpr std::size_t kMaxResolvedBindings = 1000000;

// Parses `text` and resolves it; a parse error becomes the single error with its offset.
ResolveOutcome resolve_address_text(std::string_view text, const AddressNamespace& space,
                                    const NamespaceNode* contextual_root = nullptr);

ResolveOutcome resolve_parsed_address(const AddressLiteral& literal, const AddressNamespace& space,
                                      const NamespaceNode* contextual_root = nullptr);

// Whole-name glob over scalar values: "*" any run, "?" one character, "\" escapes "*", "?", "\".
bool match_name_pattern(std::string_view name, std::string_view pattern);

// The first child with this explicit position, else the child at this ordinal, else none.
const NamespaceNode* child_at_position(const NamespaceNode& node, std::uint64_t position);

// Appends every node below `node` in depth-first pre-order, stopping (false) once `out` would
// hold more than `limit` entries.
bool collect_descendants(const NamespaceNode& node, std::vector<const NamespaceNode*>& out,
                         std::size_t limit = kMaxResolvedBindings);
// Every node below `node` in depth-first pre-order: a child, its descendants, the next child.
std::vector<const NamespaceNode*> collect_descendants(const NamespaceNode& node);

bool matches_semantic_type(const NamespaceNode& node, std::string_view type);
bool matches_representation_kind(const NamespaceNode& node, std::string_view kind);

// The node's member name, datatype text and representation kind after their fallbacks.
const std::string* namespace_node_name(const NamespaceNode& node);
const std::string* namespace_node_datatype(const NamespaceNode& node);
const std::string* namespace_node_kind(const NamespaceNode& node);

}  // namespace ovra::core
