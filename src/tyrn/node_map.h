// The document index of a validation: one node per path text, built once from the events, with
// the event-side findings (path length, malformed indexes, duplicates, container sizes), and the
// trailing-separator check over the events.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/flatten/native_event.h"
#include "tyrn/records.h"
#include "tyrn/resource_policy.h"
#include "tyrn/view_node.h"

namespace ovra::tyrn {

class NodeTable;

struct NodeIndex {
  NodeMap nodes;
  PathSet all_paths;           // every path of `nodes`
  ChildCountMap child_counts;  // one entry per indexed container event
};

NodeIndex index_events(const std::vector<TyrnEvent>& events, const ResourcePolicy& limits,
                       std::vector<TyrnDiagnostic>& errors);

// The node of a list, tuple or node item: its kind, reference, json and text (empty when
// absent), the owner event's span; no identity, datatype or attributes.
TyrnNode node_from_item(const TyrnValue& item, const std::optional<TyrnSpan>& owner_span);

// The datatype's name: the text before the first "<" or "[", or the whole text.
std::string_view datatype_base(std::string_view datatype);

// "trailing_separator_delimiter" for every separator value ending in one of the separators its
// sep[...] datatype lists; severity "error" or "warn" picks the list, anything else is off.
void check_trailing_separators(const std::vector<TyrnEvent>& events, std::string_view severity,
                               std::vector<TyrnDiagnostic>& errors,
                               std::vector<TyrnDiagnostic>& warnings);
// The same over compiled events, whose path texts the table gives.
void check_compiled_trailing_separators(std::span<const core::NativeEvent> events,
                                        const NodeTable& nodes, std::string_view severity,
                                        std::vector<TyrnDiagnostic>& errors,
                                        std::vector<TyrnDiagnostic>& warnings);
void check_compiled_trailing_separators(std::span<const ViewNode> events, const NodeTable& nodes,
                                        std::string_view severity,
                                        std::vector<TyrnDiagnostic>& errors,
                                        std::vector<TyrnDiagnostic>& warnings);

}  // namespace ovra::tyrn
