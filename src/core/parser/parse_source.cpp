// The parser entries over a whole source.
#include "core/parser/parse_source.h"

#include "core/lexer/lexer.h"
#include "core/parser/recursive_descent.h"

namespace ovra::core {

Diagnostic lexer_diagnostic_to_diagnostic(const LexerDiagnostic& finding) {
  Diagnostic d = diagnostic_new(finding.code, finding.message);
  d.span = Span{finding.start, finding.end};
  d.path = std::string("$");
  return d;
}

std::expected<std::vector<ParsedBinding>, Diagnostic> parse_source_strict(
    std::string_view source, const ParserLimits& limits, bool /*engine*/) {
  const LexOutput lexed = tokenize(source, /*emit_comments=*/false, /*emit_newlines=*/true);
  if (!lexed.diagnostics.empty())
    return std::unexpected(lexer_diagnostic_to_diagnostic(lexed.diagnostics.front()));
  return rd_parse_strict(lexed.tokens, limits);
}

ParseOutput parse_source_recovering(std::string_view source, const ParserLimits& limits,
                                    bool /*engine*/) {
  const LexOutput lexed = tokenize(source, /*emit_comments=*/false, /*emit_newlines=*/true);
  if (!lexed.diagnostics.empty()) {
    ParseOutput out;
    out.diagnostics.reserve(lexed.diagnostics.size());
    for (const auto& finding : lexed.diagnostics)
      out.diagnostics.push_back(lexer_diagnostic_to_diagnostic(finding));
    return out;
  }
  return rd_parse_recovering(lexed.tokens, limits);
}

}  // namespace ovra::core
