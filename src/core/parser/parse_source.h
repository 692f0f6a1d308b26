// Parser entries for a whole source: lex (newlines on, comments off) and parse with the chosen
// engine, stopping at the first error or collecting them all.
#pragma once

#include <cstddef>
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

// Both parse the source a window of kParseWindowBytes at a time: the same result as over one
// list of all tokens, without that list (the strict Zelto road alone still makes it).
std::expected<std::vector<ParsedBinding>, Diagnostic> parse_source_strict(
    std::string_view source, const ParserLimits& limits, bool engine);

ParseOutput parse_source_recovering(std::string_view source, const ParserLimits& limits,
                                    bool engine);

inline constexpr std::size_t kParseWindowBytes = 65536;

// The same with windows of `window_bytes` (the strict one with the recursive-descent engine).
ParseOutput parse_source_recovering_in_windows(std::string_view source, const ParserLimits& limits,
                                               bool engine, std::size_t window_bytes);
std::expected<std::vector<ParsedBinding>, Diagnostic> parse_source_strict_in_windows(
    std::string_view source, const ParserLimits& limits, std::size_t window_bytes);

// A lexer finding as a parser diagnostic: code, message, span start to end, path "$".
Diagnostic lexer_diagnostic_to_diagnostic(const LexerDiagnostic& finding);

}  // namespace ovra::core
