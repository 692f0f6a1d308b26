// The parsers' diagnostic table as an enumeration, and the builder that makes a parser finding
// (path "$", no phase) from it.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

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

// A failure as the parsers' own decisions read it: the finding, and the table row it was made
// from where a decision depends on it (decisions never compare message texts). A finding made
// elsewhere (a literal or datatype helper) converts with no row.
struct ParserFailure {
  ParserFailure(Diagnostic d) : diagnostic(std::move(d)) {}  // NOLINT: implicit by design
  ParserFailure(ParserDiagnosticId row, Diagnostic d) : diagnostic(std::move(d)), id(row) {}

  Diagnostic diagnostic;
  std::optional<ParserDiagnosticId> id;
};

// A failure from the table's row, carrying the row.
inline ParserFailure parser_failure(ParserDiagnosticId id, Span span,
                                    std::initializer_list<MessageArg> args = {}) {
  return ParserFailure(id, parser_diagnostic(id, span, args));
}

}  // namespace ovra::core
