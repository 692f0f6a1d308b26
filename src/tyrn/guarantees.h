// The guarantees of a validation without errors: per path, the facts a caller may rely on.
#pragma once

#include <vector>

#include "tyrn/records.h"

namespace ovra::tyrn {

class NodeTable;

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

// Whether a number node holds an integer value: its JSON number, else its text (without "_")
// read as an exact decimal.
bool holds_integer_value(const TyrnNode& node);

}  // namespace ovra::tyrn
