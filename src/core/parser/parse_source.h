// One-shot parser entries for a whole source: lex (newlines on, comments off), then parse with
// the chosen engine, stopping at the first error or collecting them all.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "core/diagnostic.h"
#include "core/lexer/token.h"
#include "core/options.h"
#include "core/parser/parsed_model.h"

namespace ovra::core {

// The engine flag: false selects the recursive-descent parser, true the Zelto engine.
inline constexpr bool kRecursiveDescentEngine = false;
inline constexpr bool kZeltoEngine = true;

std::expected<std::vector<ParsedBinding>, Diagnostic> parse_source_strict(
    std::string_view source, const ParserLimits& limits, bool engine);

ParseOutput parse_source_recovering(std::string_view source, const ParserLimits& limits,
                                    bool engine);

// A lexer finding as a parser diagnostic: code, message, span start to end, path "$".
Diagnostic lexer_diagnostic_to_diagnostic(const LexerDiagnostic& finding);

}  // namespace ovra::core
