// The parsers' diagnostic table, expanded once.
#include "core/parser/parser_diagnostics.h"

namespace ovra::core {
namespace {

// Turns a parser finding's id into its code, its message template or a filled Diagnostic, all read
// from one constant table.
struct Row {
  std::string_view code;
  std::string_view message_template;
};

// The enumeration expands the same list in the same order, so an id's value is its row index: the
// third entry has value 2 and sits in kRows[2].
constexpr Row kRows[] = {
#define OVRA_PARSER_DIAGNOSTIC(id, code, message_template) {code, message_template},
#include "core/parser/parser_diagnostics.def"
#undef OVRA_PARSER_DIAGNOSTIC
};

}  // namespace

std::string_view parser_diagnostic_code(ParserDiagnosticId id) {
  // The id must be a declared enumerator, since it indexes the table directly.
  return kRows[static_cast<std::size_t>(id)].code;
}

std::string_view parser_diagnostic_template(ParserDiagnosticId id) {
  return kRows[static_cast<std::size_t>(id)].message_template;
}

Diagnostic parser_diagnostic(ParserDiagnosticId id, Span span,
                             std::initializer_list<MessageArg> args) {
  const Row& row = kRows[static_cast<std::size_t>(id)];
  Diagnostic d;
  d.span = span;
  d.code = std::string(row.code);
  d.message = fill_message(row.message_template, args);
  d.path = std::string("$");
  return d;
}

}  // namespace ovra::core
