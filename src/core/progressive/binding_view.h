// The compact view of one top-level binding's events that the one-pass road hands to its
// consumers (events JSON, finalized JSON, Runel text, Python objects): texts view the source or
// the road's scratch, structure is a parent index, and only literals carry a parsed value. It
// covers the shapes the road follows: plain literals, lists, tuples and objects, datatype
// annotations and identities; and, for the sinks that take them (BindingViewSink::shapes),
// attributes, typed items, node literals and references.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
  // A node literal's value is the node (its tag and attribute block; its children follow as
  // element events), a reference's the reference. Null too for a literal handed as its text (a
  // sink taking kViewLiteralTexts): see `literal`.
  const ParsedValue* value = nullptr;
  // With `value` null and a literal kind: the literal's text, which is all its value holds and
  // needs no decoding (a string's is its inside, as written between its double quotes);
  // literal_text_value makes the value.
  std::string_view literal;
  ValueKind kind = ValueKind::kNumberLiteral;  // never kTypedValue
  // The position in the binding's events of the enclosing container's event; kNoParent for the
  // binding's own event (and for a header binding's parts, whose binding makes no event).
  std::uint32_t parent = kNoParent;
  bool element = false;  // an element of a list or tuple (else a binding or member)
  // With `literal` set: true when that text, as the walk that read it found, holds no byte below
  // 0x20, no backslash and no double quote, the bytes JSON must escape; of those Runel escapes
  // only a DEL is left to look for. False says nothing: the writer looks at the text itself.
  bool literal_plain = false;
  Span span;             // the span of the nearest enclosing binding
  SourcePlane plane = SourcePlane::kBody;
  // The event's attributes and their written order, as NativeEvent carries them (a typed item's
  // own; a binding's only with carry_attributes): null when it has none.
  const AttributeMap* attributes = nullptr;
  const std::vector<std::string>* attribute_order = nullptr;
  // On a binding's own view, when the binding holds a shape beyond the plain ones: its value
  // whole, as NativeEvent::value holds it (a container with all its parts), for consumers that
  // read such a binding as one tree (finalization); else null.
  const ParsedValue* tree = nullptr;
};

// The shapes beyond the plain ones (literals, lists, tuples, objects, annotations of bindings and
// members, identities) that a sink takes: a set of these bits.
inline constexpr std::uint8_t kViewPlainShapes = 0;
inline constexpr std::uint8_t kViewAttributes = 1;  // attributes of bindings, members, typed items
inline constexpr std::uint8_t kViewTypedItems = 2;  // typed elements: their datatype and identity
inline constexpr std::uint8_t kViewNodes = 4;       // node literals
inline constexpr std::uint8_t kViewReferences = 8;  // clone and pointer references
// Not a shape but a form: the sink also takes literals as their texts, without a parsed value,
// where the text is all the value holds (ViewEvent::literal). The road then need not make the
// value; it may still hand one.
inline constexpr std::uint8_t kViewLiteralTexts = 16;
// Nor this: the sink reads no view's span, so the road may leave spans blank (and save finding
// the lines and columns of every binding).
inline constexpr std::uint8_t kViewWithoutSpans = 32;

// Lists, tuples and objects: the kinds whose parts follow as views of their own, and whose views
// carry no value.
inline bool is_view_container_kind(ValueKind kind) {
  return kind == ValueKind::kListNode || kind == ValueKind::kTupleLiteral ||
         kind == ValueKind::kObjectNode;
}

// Whether a literal of `kind` may be handed as its text: numbers, strings, booleans, toggles,
// hex, radix, encoding and temporal literals, whose values hold their text alone (a string's
// also as its raw text, double-quoted, without a trimtick form).
bool is_literal_text_kind(ValueKind kind);

// The value of a literal of such a kind handed as `text`, as the parser makes it.
ParsedValue literal_text_value(ValueKind kind, std::string_view text);

// Takes the events of a compile, binding by binding, in compile (pre-)order.
class BindingViewSink {
 public:
  virtual ~BindingViewSink() = default;
  // One top-level binding's events; they and what they view live only during the call. False
  // stops the road: the sink failed on its own account.
  virtual bool binding(std::span<const ViewEvent> events) = 0;
  // After the last binding, once, with the header fields the whole road's result would carry.
  virtual bool finish(const std::optional<HeaderFields>& header_fields) = 0;
  // The kView... bits of the shapes it takes; a compile holding another shape is not handed
  // to it.
  virtual std::uint8_t shapes() const { return kViewPlainShapes; }
};

// Hands a finished compile's events to `sink` as views, binding by binding, then finish: the
// reference the one-pass road's views are compared with. Nothing when the result holds a shape
// the sink does not take (attributes, typed items, nodes, references: see shapes()); else
// whether the sink went through.
std::optional<bool> feed_binding_views(const CompileResult& result, BindingViewSink& sink);

}  // namespace ovra::core
