/*
 * Turns a finished compile's flat event list into per-binding batches of views and passes them to
 * a sink. A first pass compares the shape bits of each event with what the sink takes, so a
 * compile that does not fit is refused before the sink has seen anything. A second pass cuts the
 * list into groups, rebuilds parent indexes from path lengths and calls the sink once per group,
 * then finish. The scratch vectors are cleared for each group, which is why a sink must not keep
 * what it was handed. Two public helpers decide which literals can travel as bare text and rebuild
 * their values.
 */
#include "core/progressive/binding_view.h"

#include "base/internal_fault.h"

#include <string>
#include <vector>

namespace ovra::core {
namespace {

// Events of one top-level binding share the step after the root: a body binding's own event has
// exactly that step, the events of its parts extend it; a header binding makes no event of its own.
bool starts_binding(const NativeEvent& event, const NativeEvent& previous) {
  // A path of root plus one step is a binding's own event, so it opens a group even when the
  // previous event has an equal key. The size tests also guard the reads of step 1 below.
  if (event.path().size() <= 2 || previous.path().size() < 2) return true;
  // Reached by nested events only. Parts of a header binding have no own event ahead of them, so a
  // changed step or plane is the only sign that a new group begins.
  return !(event.path()[1] == previous.path()[1]) ||
         event.source_plane() != previous.source_plane();
}

// The end of the group of events starting at `begin`: the next event of another top-level binding.
std::size_t binding_events_end(std::span<const NativeEvent> events, std::size_t begin) {
  // `begin` must index an existing event, and a group holds at least that one. For $.a, $.a.b,
  // $.a.b[0], $.c and begin 0 the result is 3.
  std::size_t end = begin + 1;
  while (end < events.size() && !starts_binding(events[end], events[end - 1])) ++end;
  return end;
}

// Whether an attribute map holds a reference anywhere in its values; one explicit stack.
bool attributes_hold_references(const AttributeMap& map) {
  // Both worklists hold pointers into the map's own tree, which is not changed here, so they stay
  // valid while the vectors grow. Visiting order does not affect the answer.
  std::vector<const AttributeMap*> maps{&map};
  std::vector<const ParsedValue*> values;
  while (!maps.empty() || !values.empty()) {
    if (!values.empty()) {
      const ParsedValue& value = *values.back();
      values.pop_back();
      switch (value.kind()) {
        case ValueKind::kCloneReference:
        case ValueKind::kPointerReference:
          return true;
        case ValueKind::kTypedValue: {
          const TypedValue& typed = *value.get_if<TypedValue>();
          // A typed value can hide a reference in the value it wraps or in its own attributes, so
          // both are queued.
          values.push_back(typed.value.get());
          maps.push_back(&typed.attributes);
          break;
        }
        case ValueKind::kListNode:
          for (const ParsedValue& item : value.get_if<ListNode>()->items) values.push_back(&item);
          break;
        case ValueKind::kTupleLiteral:
          for (const ParsedValue& item : value.get_if<TupleLiteral>()->items)
            values.push_back(&item);
          break;
        case ValueKind::kObjectNode:
          for (const ParsedBinding& member : value.get_if<ObjectNode>()->members) {
            values.push_back(&member.value);
            maps.push_back(&member.attributes());
          }
          break;
        case ValueKind::kNodeLiteral: {
          const NodeLiteral& node = *value.get_if<NodeLiteral>();
          for (const ParsedValue& child : node.children) values.push_back(&child);
          for (const AttributeMap& block : node.attribute_blocks) maps.push_back(&block);
          break;
        }
        default:
          break;
      }
      continue;
    }
    const AttributeMap* at = maps.back();
    maps.pop_back();
    for (const AttributeMapItem& item : *at) {
      // An entry may have no value of its own and still hold nested attributes or object members.
      if (item.entry.value) values.push_back(item.entry.value.get());
      maps.push_back(&item.entry.attributes);
      maps.push_back(&item.entry.object_members);
    }
  }
  return false;
}

// Looks at direct items only. Deeper containers have events of their own, and each of those is
// examined in turn.
bool items_typed(const std::vector<ParsedValue>& items) {
  for (const ParsedValue& item : items) {
    if (item.kind() == ValueKind::kTypedValue) return true;
  }
  return false;
}

// The ViewShape bits an event needs beyond the plain shapes.
std::uint8_t event_shapes(const NativeEvent& event) {
  std::uint8_t shapes = kViewPlainShapes;
  // A written order without any attributes still counts as the attribute shape.
  if (!event.attributes().empty() || !event.attribute_order().empty()) {
    shapes |= kViewAttributes;
    if (attributes_hold_references(event.attributes())) shapes |= kViewReferences;
  }
  switch (event.value().kind()) {
    case ValueKind::kTypedValue:
      // Typed items are unwrapped before they become events, their annotations moving to the
      // event, so this kind here means a broken invariant.
      base::internal_fault("an event's value is a typed value");
    case ValueKind::kNodeLiteral: {
      const NodeLiteral& node = *event.value().get_if<NodeLiteral>();
      shapes |= kViewNodes;
      if (items_typed(node.children)) shapes |= kViewTypedItems;
      for (const AttributeMap& block : node.attribute_blocks) {
        shapes |= kViewAttributes;
        if (attributes_hold_references(block)) shapes |= kViewReferences;
      }
      break;
    }
    case ValueKind::kCloneReference:
    case ValueKind::kPointerReference:
      shapes |= kViewReferences;
      break;
    case ValueKind::kListNode:
      if (items_typed(event.value().get_if<ListNode>()->items)) shapes |= kViewTypedItems;
      break;
    case ValueKind::kTupleLiteral:
      if (items_typed(event.value().get_if<TupleLiteral>()->items)) shapes |= kViewTypedItems;
      break;
    case ValueKind::kObjectNode:
      // The members' own attributes count against the object too, because its value is handed
      // whole as `tree` and a sink reading it would meet them.
      for (const ParsedBinding& member : event.value().get_if<ObjectNode>()->members) {
        if (!member.attributes().empty() || !member.attribute_order().empty()) {
          shapes |= kViewAttributes;
        }
      }
      break;
    default:
      break;
  }
  return shapes;
}

template <typename Literal>
ParsedValue text_value(std::string_view text) {
  return ParsedValue(Literal{std::string(text)});
}

}  // namespace

// Must list the same kinds as literal_text_value: a kind accepted here without a case there would
// end in its internal fault.
bool is_literal_text_kind(ValueKind kind) {
  switch (kind) {
    case ValueKind::kNumberLiteral:
    case ValueKind::kStringLiteral:
    case ValueKind::kBooleanLiteral:
    case ValueKind::kToggleLiteral:
    case ValueKind::kHexLiteral:
    case ValueKind::kRadixLiteral:
    case ValueKind::kEncodingLiteral:
    case ValueKind::kDateLiteral:
    case ValueKind::kDateTimeLiteral:
    case ValueKind::kTimeLiteral:
      return true;
    default:
      return false;
  }
}

ParsedValue literal_text_value(ValueKind kind, std::string_view text) {
  switch (kind) {
    case ValueKind::kNumberLiteral: return text_value<NumberLiteral>(text);
    case ValueKind::kStringLiteral:
      // Text and raw text are the same bytes, since a string handed this way has no escapes to
      // decode.
      return ParsedValue(StringLiteral{std::string(text), std::string(text), '"'});
    case ValueKind::kBooleanLiteral: return text_value<BooleanLiteral>(text);
    case ValueKind::kToggleLiteral: return text_value<ToggleLiteral>(text);
    case ValueKind::kHexLiteral: return text_value<HexLiteral>(text);
    case ValueKind::kRadixLiteral: return text_value<RadixLiteral>(text);
    case ValueKind::kEncodingLiteral: return text_value<EncodingLiteral>(text);
    case ValueKind::kDateLiteral: return text_value<DateLiteral>(text);
    case ValueKind::kDateTimeLiteral: return text_value<DateTimeLiteral>(text);
    case ValueKind::kTimeLiteral: return text_value<TimeLiteral>(text);
    default:
      base::internal_fault("a literal handed as its text is of a kind that holds more");
  }
}

// The three results differ: nothing means the sink was never called for a binding, false that it
// stopped midway or in finish, true that it took everything.
std::optional<bool> feed_binding_views(const CompileResult& result, BindingViewSink& sink) {
  const std::span<const NativeEvent> events(result.events);
  const std::uint8_t taken = sink.shapes();
  for (const NativeEvent& event : events) {
    // Any bit outside the taken set refuses the compile. Attributes with a reference give 1 | 8 =
    // 9; a sink taking 3 leaves 9 & ~3 = 8, so nothing is handed over.
    if ((event_shapes(event) & ~taken) != 0) return std::nullopt;
  }
  std::vector<std::string> paths;
  std::vector<ViewEvent> views;
  std::vector<std::uint32_t> open;  // the binding's container events, outermost first
  for (std::size_t begin = 0; begin < events.size();) {
    const std::size_t end = binding_events_end(events, begin);
    paths.clear();
    views.clear();
    open.clear();
    // Depth is measured from the group's first event, which must be its shallowest: the
    // subtraction below is unsigned. Header parts therefore start at depth 0 and get no parent.
    const std::size_t top = events[begin].path().size();
    bool beyond_plain = false;
    for (std::size_t i = begin; i < end; ++i) {
      const NativeEvent& event = events[i];
      const std::size_t depth = event.path().size() - top;
      // Drops containers that have ended. In pre-order, $.a, $.a.b, $.a.b[0], $.a.c have depths 0,
      // 1, 2, 1; at the last one `open` shrinks from {0, 1} to {0}, so its parent is $.a and not
      // $.a.b.
      open.resize(depth);
      paths.push_back(canonical_path_text(event.path()));
      ViewEvent& view = views.emplace_back();
      view.key = event.key();
      if (event.datatype()) view.datatype = *event.datatype();
      if (event.identity()) view.identity = *event.identity();
      view.kind = event.value().kind();
      if (!is_view_container_kind(view.kind)) view.value = &event.value();
      view.parent = open.empty() ? ViewEvent::kNoParent : open.back();
      view.element = event.path().back().kind == NativePathSegment::Kind::kIndex;
      view.span = event.span();
      view.plane = event.source_plane();
      if (!event.attributes().empty()) {
        view.attributes = &event.attributes();
        view.attribute_order = &event.attribute_order();
      }
      beyond_plain = beyond_plain || event_shapes(event) != kViewPlainShapes;
      // A node's children follow it as its elements.
      if (is_view_container_kind(view.kind) || view.kind == ValueKind::kNodeLiteral)
        open.push_back(static_cast<std::uint32_t>(views.size() - 1));
    }
    // Set only after the loop, because any event of the group, however deep, can make the whole
    // binding need its tree.
    if (beyond_plain) views.front().tree = &events[begin].value();
    // Paths are attached once `paths` has stopped growing. A reallocation moves the strings, and a
    // short one keeps its bytes inside the string object, so an earlier view would dangle.
    for (std::size_t k = 0; k < views.size(); ++k) views[k].path = paths[k];
    // A sink that stops gets no further binding and no finish call.
    if (!sink.binding(views)) return false;
    begin = end;
  }
  return sink.finish(result.header_fields);
}

}  // namespace ovra::core
