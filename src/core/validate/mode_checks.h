// The mode phase: in the typed modes every binding needs a datatype, and in strict mode a toggle
// needs the toggle datatype and a node head may only use the node datatype.
#pragma once

#include <string>
#include <vector>

#include "core/diagnostic.h"
#include "core/options.h"
#include "core/parser/parsed_model.h"

namespace ovra::core {

// Works out the mode in effect from `mode` and the bindings and enforces it; nothing in
// transport mode.
void resolve_validation_mode(const std::vector<ParsedBinding>& bindings, CompileMode mode,
                             DiagnosticList& errors);

// The untyped-binding walk of `bindings` owned by `owner_path_text` ("$" for the top level)
// under a mode in effect.
void check_untyped_values(const std::vector<ParsedBinding>& bindings, std::string owner_path_text,
                          CompileMode mode_in_effect, DiagnosticList& errors);

// Untyped toggles in `value` and the items of its lists and tuples.
void check_untyped_toggles(const ParsedValue& value, std::string path_text, Span span, bool typed,
                           CompileMode mode_in_effect, DiagnosticList& errors);

// Node heads in `value`, through lists, tuples, node children and object members.
void check_node_head_datatype(const ParsedValue& value, std::string path_text, Span span,
                              CompileMode mode_in_effect, DiagnosticList& errors);

}  // namespace ovra::core
