// Parser entries for a whole source: lex (newlines on, comments off) and parse with the chosen
// engine, stopping at the first error or collecting them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "core/diagnostic.h"
#include "core/lexer/token.h"
#include "core/options.h"
#include "core/parser/parsed_model.h"

namespace ovra::core {

// Which parser reads the tokens: the recursive-descent parser or the Zelto frame-stack engine.
enum class ParserEngine : std::uint8_t { kRecursiveDescent, kZelto };
inline constexpr ParserEngine kRecursiveDescentEngine = ParserEngine::kRecursiveDescent;
inline constexpr ParserEngine kZeltoEngine = ParserEngine::kZelto;

// Both parse the source a window of kParseWindowBytes at a time: the same result as over one
// list of all tokens, without that list (the strict Zelto road alone still makes it).
std::expected<std::vector<ParsedBinding>, Diagnostic> parse_source_strict(
    std::string_view source, const ParserLimits& limits, ParserEngine engine);

ParseOutput parse_source_recovering(std::string_view source, const ParserLimits& limits,
                                    ParserEngine engine);

// The same with the long texts of the tree in one arena that the output's `texts` holds: for a
// road that keeps the bindings and `texts` together to the end (the compile pipeline). Saves an
// allocation and a release per long text.
ParseOutput parse_source_recovering_into_arena(std::string_view source,
                                              const ParserLimits& limits, ParserEngine engine);

inline constexpr std::size_t kParseWindowBytes = 65536;

// The same with windows of `window_bytes` (the strict one with the recursive-descent engine).
ParseOutput parse_source_recovering_in_windows(std::string_view source, const ParserLimits& limits,
                                               ParserEngine engine, std::size_t window_bytes);
std::expected<std::vector<ParsedBinding>, Diagnostic> parse_source_strict_in_windows(
    std::string_view source, const ParserLimits& limits, std::size_t window_bytes);

// A lexer finding as a parser diagnostic: code, message, span start to end, path "$".
Diagnostic lexer_diagnostic_to_diagnostic(const LexerDiagnostic& finding);

}  // namespace ovra::core
