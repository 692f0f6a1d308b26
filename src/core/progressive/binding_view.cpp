#include "core/progressive/binding_view.h"

#include <string>
#include <vector>

namespace ovra::core {
namespace {

// Events of one top-level binding share the step after the root: a body binding's own event has
// exactly that step, the events of its parts extend it; a header binding makes no event of its own.
bool starts_binding(const NativeEvent& event, const NativeEvent& previous) {
  if (event.path.size() <= 2 || previous.path.size() < 2) return true;
  return !(event.path[1] == previous.path[1]) || event.source_plane != previous.source_plane;
}

// The end of the group of events starting at `begin`: the next event of another top-level binding.
std::size_t binding_events_end(std::span<const NativeEvent> events, std::size_t begin) {
  std::size_t end = begin + 1;
  while (end < events.size() && !starts_binding(events[end], events[end - 1])) ++end;
  return end;
}

bool covered(const NativeEvent& event) {
  if (!event.attributes->empty() || !event.attribute_order->empty()) return false;
  switch (event.value->kind()) {
    case ValueKind::kTypedValue:
    case ValueKind::kNodeLiteral:
    case ValueKind::kCloneReference:
    case ValueKind::kPointerReference:
      return false;
    case ValueKind::kListNode:
      for (const ParsedValue& item : event.value->get_if<ListNode>()->items) {
        if (item.kind() == ValueKind::kTypedValue) return false;
      }
      return true;
    case ValueKind::kTupleLiteral:
      for (const ParsedValue& item : event.value->get_if<TupleLiteral>()->items) {
        if (item.kind() == ValueKind::kTypedValue) return false;
      }
      return true;
    case ValueKind::kObjectNode:
      for (const ParsedBinding& member : event.value->get_if<ObjectNode>()->members) {
        if (!member.attributes.empty() || !member.attribute_order.empty()) return false;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace

std::optional<bool> feed_binding_views(const CompileResult& result, BindingViewSink& sink) {
  const std::span<const NativeEvent> events(result.events);
  for (const NativeEvent& event : events) {
    if (!covered(event)) return std::nullopt;
  }
  std::vector<std::string> paths;
  std::vector<ViewEvent> views;
  std::vector<std::uint32_t> open;  // the binding's container events, outermost first
  for (std::size_t begin = 0; begin < events.size();) {
    const std::size_t end = binding_events_end(events, begin);
    paths.clear();
    views.clear();
    open.clear();
    const std::size_t top = events[begin].path.size();
    for (std::size_t i = begin; i < end; ++i) {
      const NativeEvent& event = events[i];
      const std::size_t depth = event.path.size() - top;
      open.resize(depth);
      paths.push_back(i < result.event_lookups.size() ? result.event_lookups[i].path
                                                      : canonical_path_text(event.path));
      ViewEvent& view = views.emplace_back();
      view.key = event.key;
      if (event.datatype) view.datatype = *event.datatype;
      if (event.identity) view.identity = *event.identity;
      view.kind = event.value->kind();
      if (!is_view_container_kind(view.kind)) view.value = &*event.value;
      view.parent = open.empty() ? ViewEvent::kNoParent : open.back();
      view.element = event.path.back().kind == NativePathSegment::Kind::kIndex;
      view.span = event.span;
      view.plane = event.source_plane;
      if (is_view_container_kind(view.kind))
        open.push_back(static_cast<std::uint32_t>(views.size() - 1));
    }
    for (std::size_t k = 0; k < views.size(); ++k) views[k].path = paths[k];
    if (!sink.binding(views)) return false;
    begin = end;
  }
  return sink.finish(result.header_fields);
}

}  // namespace ovra::core
