// Event indexing and the trailing-separator check.
#include "tyrn/node_map.h"

#include <algorithm>
#include <set>
#include <string>

#include "base/text.h"
#include "base/utf8.h"
#include "base/white_space.h"
#include "tyrn/schema_path.h"
#include "tyrn/validation_codes.h"

namespace ovra::tyrn {
namespace {

bool is_valid_index(const std::optional<JsonValue>& index) {
  return index && index->kind() == JsonKind::kUint;
}

bool is_item_container(std::string_view kind) {
  return kind == "ListNode" || kind == "ListLiteral" || kind == "TupleLiteral" ||
         kind == "NodeLiteral";
}

TyrnNode node_from_event(const TyrnEvent& event) {
  TyrnNode node;
  node.span = event.span;
  node.kind = event.value.kind;
  node.text = event.value.text;
  node.identity = event.identity;
  node.datatype = event.datatype;
  node.reference = event.value.reference;
  node.json = event.value.json;
  node.attributes = attribute_nodes_from_tree(event.attributes);
  return node;
}

// The last scalar of a non-empty text.
char32_t last_scalar(std::string_view text) {
  std::size_t start = text.size() - 1;
  while (start > 0 && base::is_utf8_continuation(static_cast<unsigned char>(text[start]))) --start;
  return base::decode_utf8(text, start).scalar;
}

bool is_single_scalar(std::string_view text) {
  return !text.empty() && base::decode_utf8(text, 0).size == text.size();
}

bool ends_in_declared_separator(const TyrnEvent& event) {
  const JsonValue* json = event.value.json ? &*event.value.json : nullptr;
  if (event.value.kind != "SeparatorLiteral" || json == nullptr || !json->is_string() ||
      json->as_string().empty()) {
    return false;
  }
  if (!event.datatype || datatype_base(*event.datatype) != "sep") return false;
  const std::string_view trimmed = base::trim_unicode_white_space(*event.datatype);
  if (trimmed.size() <= 4 || !trimmed.starts_with("sep[") || !trimmed.ends_with("]")) return false;
  const std::string wrapped = "[" + std::string(trimmed.substr(4, trimmed.size() - 5)) + "]";
  auto list = parse_json(wrapped);
  if (!list || !list->is_array()) return false;
  const char32_t last = last_scalar(json->as_string());
  bool any = false;
  bool found = false;
  for (const JsonValue& element : list->as_array()) {
    const std::string* text = element.if_string();
    if (text == nullptr || !is_single_scalar(*text)) continue;
    any = true;
    found = found || base::decode_utf8(*text, 0).scalar == last;
  }
  return any && found;
}

}  // namespace

TyrnNode node_from_item(const TyrnValue& item, const std::optional<TyrnSpan>& owner_span) {
  TyrnNode node;
  node.span = owner_span;
  node.kind = item.kind;
  node.text = item.text.value_or(std::string());
  node.reference = item.reference;
  node.json = item.json;
  return node;
}

std::string_view datatype_base(std::string_view datatype) {
  return datatype.substr(0, std::min(datatype.find_first_of("<["), datatype.size()));
}

NodeIndex index_events(const std::vector<TyrnEvent>& events, const ResourcePolicy& limits,
                       std::vector<TyrnDiagnostic>& errors) {
  NodeIndex index;
  PathSet event_paths;
  std::vector<std::string> paths;
  paths.reserve(events.size());
  for (const TyrnEvent& event : events) paths.push_back(path_text_from_segments(event.segments));
  // A compiled object carries no child list (its members are events of their own): it counts
  // the distinct member events below it, as the same object read from a stream does.
  ChildCountMap member_counts;
  const bool needs_member_counts = std::any_of(events.begin(), events.end(), [](const TyrnEvent& e) {
    return e.value.kind == "ObjectNode" && e.value.entries.empty();
  });
  if (needs_member_counts) {
    const std::set<std::string_view> distinct(paths.begin(), paths.end());
    for (std::string_view path : distinct) {
      if (path == "$") continue;
      if (auto parent = parent_path_text(path)) ++member_counts[*parent];
    }
  }
  for (std::size_t e = 0; e < events.size(); ++e) {
    const TyrnEvent& event = events[e];
    const std::string& path = paths[e];
    if (path.size() > limits.max_path_length) push_policy_diagnostic(errors, path, event.span);
    for (const TyrnPathSegment& segment : event.segments) {
      if (segment.kind == "index" && !is_valid_index(segment.index)) {
        push_diagnostic(errors, code_text(TyrnCode::kInvalidIndexFormat), path, event.span);
        break;
      }
    }
    if (!event_paths.insert(path).second) {
      push_diagnostic(errors, code_text(TyrnCode::kDuplicateBinding), path, event.span);
      continue;
    }
    // Map nodes never move, so the stored node's attributes can feed the attribute paths.
    const TyrnNode& node = index.nodes.insert_or_assign(path, node_from_event(event)).first->second;
    add_attribute_nodes(path, node.attributes, index.nodes);
    const std::string& kind = event.value.kind;
    if (is_item_container(kind) || kind == "ObjectNode") {
      std::uint64_t count = event.value.items.size();
      if (kind == "ObjectNode") {
        const auto members = member_counts.find(path);
        count = !event.value.entries.empty() ? event.value.entries.size()
                : members != member_counts.end() ? members->second
                                                 : 0;
      }
      index.child_counts.insert_or_assign(path, count);
      if (count > limits.max_container_children_default) {
        push_policy_diagnostic(errors, path, event.span);
      }
    }
    if (is_item_container(kind)) {
      std::string item_path = path;
      for (std::size_t i = 0; i < event.value.items.size(); ++i) {
        item_path.resize(path.size());
        item_path.push_back('[');
        base::append_decimal(item_path, i);
        item_path.push_back(']');
        if (!index.nodes.contains(item_path)) {
          index.nodes.emplace(item_path, node_from_item(event.value.items[i], event.span));
        }
      }
    }
  }
  for (const auto& entry : index.nodes) index.all_paths.insert(index.all_paths.end(), entry.first);
  return index;
}

void check_trailing_separators(const std::vector<TyrnEvent>& events, std::string_view severity,
                               std::vector<TyrnDiagnostic>& errors,
                               std::vector<TyrnDiagnostic>& warnings) {
  if ((severity != "error" && severity != "warn") || events.empty()) return;
  std::vector<TyrnDiagnostic>& out = severity == "error" ? errors : warnings;
  for (const TyrnEvent& event : events) {
    if (ends_in_declared_separator(event)) {
      push_diagnostic(out, code_text(TyrnCode::kTrailingSeparatorDelimiter),
                      path_text_from_segments(event.segments), event.span);
    }
  }
}

}  // namespace ovra::tyrn
