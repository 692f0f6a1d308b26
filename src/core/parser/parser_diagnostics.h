// The parsers' diagnostic table as an enumeration, and the builder that makes a parser finding
// (path "$", no phase) from it.
#pragma once

#include <initializer_list>
#include <string_view>

#include "core/diagnostic.h"

namespace ovra::core {

enum class ParserDiagnosticId : std::uint16_t {
#define OVRA_PARSER_DIAGNOSTIC(id, code, message_template) k##id,
#include "core/parser/parser_diagnostics.def"
#undef OVRA_PARSER_DIAGNOSTIC
};

std::string_view parser_diagnostic_code(ParserDiagnosticId id);
std::string_view parser_diagnostic_template(ParserDiagnosticId id);

// A finding with the table's code and filled template, path "$", the given span, no phase.
Diagnostic parser_diagnostic(ParserDiagnosticId id, Span span,
                             std::initializer_list<MessageArg> args = {});

}  // namespace ovra::core
