// The compact record the views-fed validation keeps of each binding view: what the pass reads of
// a compiled event (its path text, value, annotations and span) without the event itself. The
// records and what they point at are owned by the sink that made them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/parser/parsed_model.h"
#include "tyrn/records.h"

namespace ovra::tyrn {

// What few records have: a value kept whole (a literal handed with its value), an identity, a
// datatype.
struct ViewNodeSide {
  const core::ParsedValue* value = nullptr;
  std::optional<std::string> identity;
  std::optional<std::string> datatype;
};

struct ViewNode {
  static constexpr std::uint32_t kNoParent = UINT32_MAX;

  // The path text, as the pass writes it ("$.a[0]"), the parent's text followed by one step.
  std::string_view path;
  const ViewNodeSide* side = nullptr;  // null: none of its parts
  TyrnSpan span;
  std::uint32_t parent = kNoParent;  // the record of the enclosing container
  // A literal handed as its text keeps the text right after the path's.
  std::uint32_t literal_size = 0;
  core::ValueKind kind = core::ValueKind::kNumberLiteral;

  // A literal's value; a list's, tuple's or object's is an empty one of its kind (the pass reads
  // a container by its kind, its parts being records of their own). Null for a literal held as
  // its text (see core::literal_text_value).
  const core::ParsedValue* value() const;
  std::string_view literal() const { return {path.data() + path.size(), literal_size}; }
  const std::optional<std::string>& identity() const;
  const std::optional<std::string>& datatype() const;
};

}  // namespace ovra::tyrn
