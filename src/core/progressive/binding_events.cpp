#include "core/progressive/binding_events.h"

namespace ovra::core {
namespace {

// Events of one top-level binding share the step after the root: a body binding's own event has
// exactly that step, the events of its parts extend it; a header binding makes no event of its own.
bool starts_binding(const NativeEvent& event, const NativeEvent& previous) {
  if (event.path.size() <= 2 || previous.path.size() < 2) return true;
  return !(event.path[1] == previous.path[1]) || event.source_plane != previous.source_plane;
}

}  // namespace

std::size_t binding_events_end(std::span<const NativeEvent> events, std::size_t begin) {
  std::size_t end = begin + 1;
  while (end < events.size() && !starts_binding(events[end], events[end - 1])) ++end;
  return end;
}

bool feed_binding_events(const CompileResult& result, BindingEventsSink& sink) {
  const std::span<const NativeEvent> events(result.events);
  for (std::size_t begin = 0; begin < events.size();) {
    const std::size_t end = binding_events_end(events, begin);
    if (!sink.binding(events.subspan(begin, end - begin))) return false;
    begin = end;
  }
  return sink.finish(result.header_fields);
}

}  // namespace ovra::core
