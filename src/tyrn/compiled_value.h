// A compiled value read in place, as the validator sees it: its kind name, its text as written
// and the text of its JSON form when that form is a string. The conversion into validator
// values and the validation of compiled events without conversion both read values through
// these, so the two agree.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/parser/parsed_model.h"
#include "tyrn/records.h"

namespace ovra::tyrn {

// The value below any type annotations.
const core::ParsedValue& without_type(const core::ParsedValue& value);
// The kind name of an unannotated value ("NumberLiteral", "ListNode", ...).
const std::string& compiled_kind_name(const core::ParsedValue& value);
const std::string& compiled_kind_name(core::ValueKind kind);
// Whether values of this kind have no text as written: containers, references and annotations.
bool compiled_kind_without_text(core::ValueKind kind);
// The text as written of an unannotated value; null for containers and references.
std::optional<std::string_view> compiled_text(const core::ParsedValue& value);
// The JSON string of an unannotated value whose JSON form is a string: a number's canonical
// text (written into `scratch`), the text after a literal's sigils, a symbol's decoded text.
// Nothing for booleans, nulls, containers and references.
std::optional<std::string_view> compiled_json_string(const core::ParsedValue& value,
                                                     std::string& scratch);
// compiled_json_string of the value a literal handed as its text holds (see
// core::literal_text_value), read from the text; a view of `text` or of `scratch`.
std::optional<std::string_view> literal_json_string(core::ValueKind kind, std::string_view text,
                                                    std::string& scratch);

// The validator value of a compiled value without its items: its kind, text, JSON form and
// reference target.
TyrnValue tyrn_value_fields_from_compiled(const core::ParsedValue& value);
// The validator form of a compiled attribute tree.
TyrnAttributeMap tyrn_attributes_from_compiled(const core::AttributeMap& attributes);

}  // namespace ovra::tyrn
