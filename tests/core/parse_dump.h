// A canonical text dump of a parse result, every field included, so that two parser engines
// (or two runs) can be compared byte for byte.
#pragma once

#include <string>

#include "core/parser/parsed_model.h"

namespace ovra::core::testing {

std::string dump_parse_output(const ParseOutput& output);
std::string dump_bindings(const std::vector<ParsedBinding>& bindings);
std::string dump_value(const ParsedValue& value);
std::string dump_diagnostic(const Diagnostic& diagnostic);
std::string dump_span(const Span& span);

}  // namespace ovra::core::testing
