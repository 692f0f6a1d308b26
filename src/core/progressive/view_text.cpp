/*
 * Appends to a string the caller owns, never clearing it, so a sink can gather many batches into
 * one text and compare it as a whole. append_view_text ends each view with a newline and hands a
 * literal to append_literal and an attribute map to append_attributes, which returns to
 * append_literal for an entry's value. Kinds are written as their enum numbers, so renumbering an
 * enum changes the text on both sides of a comparison alike. Nothing is escaped or sorted: strings
 * go out as they stand, and containers in their own iteration order.
 */
#include "core/progressive/view_text.h"

#include <type_traits>

#include "base/text.h"
#include "core/flatten/model_view.h"
#include "core/flatten/native_event.h"

namespace ovra::core {
namespace {

void append_position(std::string& out, const Position& at) {
  base::append_decimal(out, at.line);
  out += ':';
  base::append_decimal(out, at.column);
  out += '@';
  base::append_decimal(out, at.offset);
}

void append_span(std::string& out, const Span& span) {
  append_position(out, span.start);
  out += '-';
  append_position(out, span.end);
}

// The quotes keep an empty text apart from an absent one: the first shows as "" and the second as
// a bare dash.
void append_optional(std::string& out, const std::optional<std::string_view>& text) {
  if (text) {
    out += '"';
    out += *text;
    out += '"';
  } else {
    out += '-';
  }
}

// The literal's payload: each text, quote, flag and span it has.
void append_literal(std::string& out, const ParsedValue& value) {
  // The payload's concrete type is known only inside this lambda, so each requires test is settled
  // at compile time and a branch for a field the type lacks is dropped. A new literal type with
  // text, canonical or span fields is shown without a change here; a field of another name needs
  // its own branch.
  visit_value(value, [&](const auto& payload) {
    using T = std::remove_cvref_t<decltype(payload)>;
    if constexpr (requires { payload.text; }) {
      out += " text=";
      out += payload.text;
    }
    if constexpr (requires { payload.raw; }) {
      // A raw member of any type but std::string is passed over and leaves no mark in the text.
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(payload.raw)>, std::string>) {
        out += " raw=";
        out += payload.raw;
      }
    }
    if constexpr (requires { payload.canonical; }) {
      out += " canonical=";
      out += payload.canonical;
    }
    if constexpr (std::is_same_v<T, StringLiteral>) {
      out += " quote=";
      out += payload.quote;
      out += " trimtick=";
      // trimtick_source() is dereferenced only when trimtick is set; the explicit optional gives
      // both arms a common type.
      append_optional(out, payload.trimtick
                               ? std::optional<std::string_view>(*payload.trimtick_source())
                               : std::nullopt);
    }
    if constexpr (std::is_same_v<T, NullLiteral>) out += payload.quoted ? " quoted" : " bare";
    if constexpr (requires { payload.span; }) {
      out += " at=";
      append_span(out, payload.span);
    }
  });
}

// An attribute map one level deep: each key with its entry's annotations, value and the sizes of
// what nests below (the views of two roads point into trees of one source, so the top level
// shows which map is meant).
void append_attributes(std::string& out, const AttributeMap& map) {
  for (const AttributeMapItem& item : map) {
    out += " @";
    out += item.key;
    out += "{datatype=";
    append_optional(out, item.entry.datatype ? std::optional<std::string_view>(*item.entry.datatype)
                                             : std::nullopt);
    out += " identity=";
    append_optional(out, item.entry.identity ? std::optional<std::string_view>(*item.entry.identity)
                                             : std::nullopt);
    if (item.entry.value) {
      out += " value(";
      base::append_decimal(out, static_cast<unsigned>(item.entry.value->kind()));
      out += ')';
      append_literal(out, *item.entry.value);
    }
    // Nested maps are counted, not entered, so the walk never recurses: an entry with two nested
    // attributes and no object members ends in nested=2 members=0.
    out += " nested=";
    base::append_decimal(out, item.entry.attributes.size());
    out += " members=";
    base::append_decimal(out, item.entry.object_members.size());
    out += '}';
  }
}

}  // namespace

void append_view_text(std::string& out, std::span<const ViewEvent> views) {
  for (const ViewEvent& view : views) {
    out += view.path;
    out += " key=";
    out += view.key;
    out += " datatype=";
    append_optional(out, view.datatype);
    out += " identity=";
    append_optional(out, view.identity);
    out += " kind=";
    base::append_decimal(out, static_cast<unsigned>(view.kind));
    out += " parent=";
    // The sentinel becomes a dash, so a view without a parent can't be read as one with a very
    // large parent index.
    if (view.parent == ViewEvent::kNoParent) {
      out += '-';
    } else {
      base::append_decimal(out, view.parent);
    }
    out += view.element ? " element" : " member";
    out += " span=";
    append_span(out, view.span);
    out += ' ';
    out += source_plane_name(view.plane);
    // A literal handed as its text shows as the value made of it: the two forms of one literal
    // read alike.
    std::optional<ParsedValue> made;
    // A container view without a value skips this, leaves `made` empty and so prints no value
    // part.
    if (view.value == nullptr && !is_view_container_kind(view.kind)) {
      made = literal_text_value(view.kind, view.literal);
    }
    // `value` may point into `made`, which is therefore declared outside the block above and lives
    // until the end of this pass.
    if (const ParsedValue* value = made ? &*made : view.value; value != nullptr) {
      out += " value(";
      base::append_decimal(out, static_cast<unsigned>(value->kind()));
      out += ')';
      append_literal(out, *value);
      // A null path means the value is not a reference, and the target is left out.
      if (const auto* path = flatten_detail::reference_path(*value)) {
        out += " to=";
        out += flatten_detail::reference_path_text(*path);
      }
      if (const NodeLiteral* node = value->get_if<NodeLiteral>()) {
        out += " tag=";
        out += node->tag;
        out += " children=";
        base::append_decimal(out, node->children.size());
        for (const AttributeMap& block : node->attribute_blocks) append_attributes(out, block);
      }
    }
    if (view.tree != nullptr) {
      out += " tree(";
      base::append_decimal(out, static_cast<unsigned>(view.tree->kind()));
      out += ')';
    }
    // A null map prints nothing while an empty one still prints the word, so the two stay
    // distinct; the order list below works the same way.
    if (view.attributes != nullptr) {
      out += " attributes";
      append_attributes(out, *view.attributes);
    }
    if (view.attribute_order != nullptr) {
      out += " order";
      for (const std::string& key : *view.attribute_order) {
        out += ' ';
        out += key;
      }
    }
    out += '\n';
  }
}

// Absent fields get a line of their own, while fields that are present but empty add nothing,
// which keeps the two cases apart.
void append_header_fields_text(std::string& out, const std::optional<HeaderFields>& fields) {
  if (!fields) {
    out += "no header fields\n";
    return;
  }
  for (const std::string& name : fields->field_names) {
    out += "field ";
    out += name;
    out += '\n';
  }
  for (const auto& [name, value] : fields->field_values) {
    out += "value ";
    out += name;
    out += " kind=";
    base::append_decimal(out, static_cast<unsigned>(value->kind()));
    // A container field stops at its kind number; what it holds is not written here.
    if (!is_view_container_kind(value->kind())) append_literal(out, *value);
    out += '\n';
  }
  for (const auto& [name, span] : fields->field_spans) {
    out += "span ";
    out += name;
    out += ' ';
    append_span(out, span);
    out += '\n';
  }
  for (const auto& [name, datatype] : fields->field_datatypes) {
    out += "datatype ";
    out += name;
    out += ' ';
    out += datatype;
    out += '\n';
  }
}

}  // namespace ovra::core
