// The recursive-descent parser engine: a token list (newlines kept, comments dropped) in,
// parsed bindings and diagnostics out. Recursion through nested values, attribute blocks,
// attribute objects and generic arguments is bounded by a fixed ceiling, whatever the limits.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/lexer/lexer.h"
#include "core/lexer/token.h"
#include "core/options.h"
#include "core/parser/parsed_model.h"

namespace ovra::core {

// How deep structures of any kind may nest inside one binding before the parser reports
// NESTING_DEPTH_EXCEEDED on its own account; keeps the call stack bounded for every input.
inline constexpr std::uint64_t kParserNestingCeiling = 512;

// `tokens` must end with one Eof token.
ParseOutput rd_parse_recovering(std::span<const Token> tokens, const ParserLimits& limits);
std::expected<std::vector<ParsedBinding>, Diagnostic> rd_parse_strict(std::span<const Token> tokens,
                                                                      const ParserLimits& limits);

// The same over a source lexed a window at a time: only the tokens of the binding in progress
// are held. The lexer's findings are appended to `findings` as the windows are read; a strict
// parse may stop before the end of the stream.
ParseOutput rd_parse_stream_recovering(SourceTokenStream& stream,
                                       std::vector<LexerDiagnostic>& findings,
                                       const ParserLimits& limits);
std::expected<std::vector<ParsedBinding>, Diagnostic> rd_parse_stream_strict(
    SourceTokenStream& stream, std::vector<LexerDiagnostic>& findings, const ParserLimits& limits);

}  // namespace ovra::core
