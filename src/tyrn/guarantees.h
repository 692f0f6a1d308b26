// The guarantees of a validation without errors: per path, the facts a caller may rely on.
#pragma once

#include <cstdint>
#include <vector>

#include "tyrn/records.h"

namespace ovra::tyrn {

class NodeTable;
struct NodeValueFields;

inline constexpr std::string_view kFactPresent = "present";
inline constexpr std::string_view kFactInteger = "integer-representable";
inline constexpr std::string_view kFactFloat = "float-representable";
inline constexpr std::string_view kFactNonEmptyString = "non-empty-string";

// The result of a pass: with errors, no guarantees and ok false; otherwise ok and the facts of
// every node of `all_paths`.
TyrnValidationResult collect_value_facts(std::vector<TyrnDiagnostic> errors,
                                         std::vector<TyrnDiagnostic> warnings,
                                         const PathSet& all_paths, const NodeMap& nodes);
// The same over the pass's node table, in the byte order of its paths.
TyrnValidationResult collect_value_facts(std::vector<TyrnDiagnostic> errors,
                                         std::vector<TyrnDiagnostic> warnings,
                                         const NodeTable& table);

// The facts a node can have, as one code: the fact lists come from this small fixed set.
enum class FactSet : std::uint8_t { kNone, kFloat, kIntegerAndFloat, kNonEmptyString };
// Whether nodes of this kind can have facts.
bool has_value_facts(std::string_view kind);
// The kinds that can have facts, told apart once from the kind's name.
enum class FactKind : std::uint8_t { kNone, kInteger, kNumber, kFloat, kString };
FactKind fact_kind_of(std::string_view kind);
// The facts of a node of that kind: `json_string` is its JSON form's text when that is a
// string, `json` its JSON form when held as a record. A number reads `text` only without either.
FactSet fact_set_of(FactKind kind, const JsonValue* json,
                    std::optional<std::string_view> json_string,
                    std::optional<std::string_view> text);
// The facts of a node's value; none for the kinds that have none.
FactSet fact_set_of(const NodeValueFields& fields);

// Whether a number node holds an integer value: its JSON number, else its text (without "_")
// read as an exact decimal.
bool holds_integer_value(const TyrnNode& node);

}  // namespace ovra::tyrn
