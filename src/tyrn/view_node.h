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

// The identity and datatype of an event that has either; most have neither.
struct ViewNodeExtras {
  std::optional<std::string> identity;
  std::optional<std::string> datatype;
};

struct ViewNode {
  static constexpr std::uint32_t kNoParent = UINT32_MAX;

  // The path text, as the pass writes it ("$.a[0]"), the parent's text followed by one step.
  std::string_view path;
  // A literal's value; a list's, tuple's or object's is an empty one of its kind (the pass reads
  // a container by its kind, its parts being records of their own). Null for a literal handed as
  // its text (see core::literal_text_value), which `literal` then holds.
  const core::ParsedValue* value = nullptr;
  std::string_view literal;
  const ViewNodeExtras* extras = nullptr;  // null: neither
  TyrnSpan span;
  std::uint32_t parent = kNoParent;  // the record of the enclosing container
  // A list's or tuple's element count (0 for other kinds).
  std::uint32_t elements = 0;
  core::ValueKind kind = core::ValueKind::kNumberLiteral;

  const std::optional<std::string>& identity() const;
  const std::optional<std::string>& datatype() const;
};

}  // namespace ovra::tyrn
