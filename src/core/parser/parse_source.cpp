// The parser entries over a whole source.
#include "core/parser/parse_source.h"

#include "core/lexer/lexer.h"
#include "core/parser/recursive_descent.h"
#include "core/parser/zelto/zelto.h"
#include "base/internal_fault.h"

namespace ovra::core {

Diagnostic lexer_diagnostic_to_diagnostic(const LexerDiagnostic& finding) {
  Diagnostic d = diagnostic_new(finding.code, finding.message);
  d.span = Span{finding.start, finding.end};
  d.path = std::string("$");
  return d;
}

std::expected<std::vector<ParsedBinding>, Diagnostic> parse_source_strict(
    std::string_view source, const ParserLimits& limits, bool engine) {
  const LexOutput lexed =
      engine ? tokenize_with_growth_step(source, /*emit_comments=*/false, /*emit_newlines=*/true)
             : tokenize(source, /*emit_comments=*/false, /*emit_newlines=*/true);
  if (!lexed.diagnostics.empty())
    return std::unexpected(lexer_diagnostic_to_diagnostic(lexed.diagnostics.front()));
  if (!engine) return rd_parse_strict(lexed.tokens, limits);
  ZeltoOutcome outcome = zelto_parse_strict(lexed.tokens, limits);
  if (outcome.kind == ZeltoOutcome::Kind::kFatal)
    return std::unexpected(std::move(*outcome.fatal));
  if (outcome.kind != ZeltoOutcome::Kind::kStrictDocument)
    base::internal_fault("strict Zelto parse returned a recovery document");
  return std::move(outcome.bindings);
}

ParseOutput parse_source_recovering(std::string_view source, const ParserLimits& limits,
                                    bool engine) {
  LexOutput lexed =
      engine ? tokenize_with_growth_step(source, /*emit_comments=*/false, /*emit_newlines=*/true)
             : tokenize(source, /*emit_comments=*/false, /*emit_newlines=*/true);
  if (!lexed.diagnostics.empty()) {
    ParseOutput out;
    out.diagnostics.reserve(lexed.diagnostics.size());
    for (const auto& finding : lexed.diagnostics)
      out.diagnostics.push_back(lexer_diagnostic_to_diagnostic(finding));
    return out;
  }
  if (!engine) return rd_parse_recovering(lexed.tokens, limits);
  // Spare room over a fifth of the list is released before the parse.
  if (lexed.tokens.capacity() - lexed.tokens.size() > lexed.tokens.size() / 5)
    lexed.tokens.shrink_to_fit();
  ZeltoOutcome outcome = zelto_parse_recovering(lexed.tokens, limits);
  ParseOutput out;
  if (outcome.kind == ZeltoOutcome::Kind::kFatal) {
    out.diagnostics.push_back(std::move(*outcome.fatal));
    return out;
  }
  if (outcome.kind != ZeltoOutcome::Kind::kRecoveryDocument)
    base::internal_fault("recovering Zelto parse returned a strict document");
  out.bindings = std::move(outcome.bindings);
  out.diagnostics = std::move(outcome.diagnostics);
  return out;
}

}  // namespace ovra::core
