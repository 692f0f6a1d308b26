// Collecting the references of a value into the document's reference list.
#include "core/flatten/reference_list.h"

#include <algorithm>

#include "core/flatten/model_view.h"
#include "core/path_text.h"

namespace ovra::core {

using namespace flatten_detail;

bool path_set_contains(const PathSet& set, std::string_view path) {
  return set.contains(absl::string_view(path.data(), path.size()));
}

namespace {

// Pending work of one collection: a value (with the call's owner, or the source as owner for
// attribute values) or an attribute block to walk in a given key order.
struct CollectTask {
  const ParsedValue* value = nullptr;
  bool source_is_owner = false;
  const AttributeMap* map = nullptr;
  const std::vector<std::string>* order = nullptr;  // null: the map's own (byte-wise) order
};

void append_occurrence(const std::vector<ReferenceSegment>& path, Span span,
                       std::string_view source, std::string_view owner, ReferenceList& list) {
  ReferenceOccurrence occurrence;
  occurrence.source = std::string(source);
  occurrence.owner = std::string(owner);
  std::vector<ReferenceStep> steps = reference_steps(path);
  occurrence.target = path_text_with_attributes(steps);
  occurrence.target_base = path_text_before_attributes(steps);
  occurrence.attribute_steps =
      static_cast<std::uint64_t>(std::count_if(path.begin(), path.end(), is_attribute_step));
  occurrence.span = span;
  list.emplace_back(std::move(occurrence));
}

// Pushes the entries of a block so that they are taken in order: for each entry, its object
// members, then its nested attributes, then its value.
void push_map_entries(const AttributeMap& map, const std::vector<std::string>* order,
                      std::vector<CollectTask>& stack) {
  auto push_entry = [&stack](const AttributeEntry& entry) {
    if (const ParsedValue* value = entry_value(entry)) {
      stack.push_back({.value = value, .source_is_owner = true});
    }
    stack.push_back({.map = &entry.attributes, .order = &entry.attribute_order});
    stack.push_back({.map = &entry.object_members, .order = &entry.object_member_order});
  };
  if (order == nullptr) {
    for (auto it = map.items().rbegin(); it != map.items().rend(); ++it) push_entry(it->entry);
    return;
  }
  for (auto it = order->rbegin(); it != order->rend(); ++it) {
    if (const AttributeEntry* entry = map.find(*it)) push_entry(*entry);
  }
}

void run_collect(std::vector<CollectTask>& stack, std::string_view source, std::string_view owner,
                 ReferenceList& list) {
  while (!stack.empty()) {
    CollectTask task = stack.back();
    stack.pop_back();
    if (task.map != nullptr) {
      push_map_entries(*task.map, task.order, stack);
      continue;
    }
    const ParsedValue& value = *task.value;
    std::string_view value_owner = task.source_is_owner ? source : owner;
    Span span;
    if (const auto* path = reference_path(value, &span)) {
      append_occurrence(*path, span, source, value_owner, list);
    } else if (const NodeLiteral* node = as_node(value)) {
      // Taken in order: the attribute blocks, then the children.
      for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
        stack.push_back({.value = &*it, .source_is_owner = task.source_is_owner});
      }
      for (auto it = node->attribute_blocks.rbegin(); it != node->attribute_blocks.rend(); ++it) {
        stack.push_back({.map = &*it});
      }
    } else if (const ObjectNode* object = as_object(value)) {
      for (auto it = object->members.rbegin(); it != object->members.rend(); ++it) {
        stack.push_back({.map = &it->attributes(), .order = &it->attribute_order()});
      }
    }
  }
}

}  // namespace

void collect_reference_occurrences(const ParsedValue& value, std::string_view source,
                                   std::string_view owner, ReferenceList& list) {
  // Only references, nodes and objects can yield anything; most values end here.
  if (reference_path(value) == nullptr && as_node(value) == nullptr &&
      as_object(value) == nullptr) {
    return;
  }
  std::vector<CollectTask> stack{{.value = &value}};
  run_collect(stack, source, owner, list);
}

void collect_attribute_references(const AttributeMap& map, const std::vector<std::string>& order,
                                  std::string_view source, ReferenceList& list) {
  if (map.empty()) return;
  std::vector<CollectTask> stack{{.map = &map, .order = &order}};
  run_collect(stack, source, source, list);
}

}  // namespace ovra::core
