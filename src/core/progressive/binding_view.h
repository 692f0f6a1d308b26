// The compact view of one top-level binding's events that the one-pass road hands to its
// consumers (events JSON, finalized JSON, Runel text, Python objects): texts view the source or
// the road's scratch, structure is a parent index, and only literals carry a parsed value. It
// covers the shapes the road follows: plain literals, lists, tuples and objects, datatype
// annotations and identities; no attributes, typed items, node literals or references.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/flatten/native_event.h"
#include "core/header.h"
#include "core/parser/parsed_model.h"
#include "core/pipeline.h"

namespace ovra::core {

struct ViewEvent {
  static constexpr std::uint32_t kNoParent = UINT32_MAX;

  std::string_view path;  // native path text
  // The binding or member key, or the decimal position of an element (as NativeEvent::key).
  std::string_view key;
  std::optional<std::string_view> datatype;
  std::optional<std::string_view> identity;
  // A literal's parsed value; null for lists, tuples and objects, whose parts follow as events.
  const ParsedValue* value = nullptr;
  ValueKind kind = ValueKind::kNumberLiteral;  // never kTypedValue
  // The position in the binding's events of the enclosing container's event; kNoParent for the
  // binding's own event (and for a header binding's parts, whose binding makes no event).
  std::uint32_t parent = kNoParent;
  bool element = false;  // an element of a list or tuple (else a binding or member)
  Span span;             // the span of the nearest enclosing binding
  SourcePlane plane = SourcePlane::kBody;
};

// Lists, tuples and objects: the kinds whose parts follow as views of their own, and whose views
// carry no value.
inline bool is_view_container_kind(ValueKind kind) {
  return kind == ValueKind::kListNode || kind == ValueKind::kTupleLiteral ||
         kind == ValueKind::kObjectNode;
}

// Takes the events of a compile, binding by binding, in compile (pre-)order.
class BindingViewSink {
 public:
  virtual ~BindingViewSink() = default;
  // One top-level binding's events; they and what they view live only during the call. False
  // stops the road: the sink failed on its own account.
  virtual bool binding(std::span<const ViewEvent> events) = 0;
  // After the last binding, once, with the header fields the whole road's result would carry.
  virtual bool finish(const std::optional<HeaderFields>& header_fields) = 0;
};

// Hands a finished compile's events to `sink` as views, binding by binding, then finish: the
// reference the one-pass road's views are compared with. Nothing when the result holds a shape
// the view does not cover (attributes, typed items, nodes, references); else whether the sink
// went through.
std::optional<bool> feed_binding_views(const CompileResult& result, BindingViewSink& sink);

}  // namespace ovra::core
