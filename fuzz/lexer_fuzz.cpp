// Fuzzes the lexer: any bytes lex without a crash, lexing them cut into chunks (cuts chosen by
// the input, inside UTF-8 characters too) gives exactly the output of lexing them whole, and
// their compact tokens, rebuilt through the line table, are the whole-source tokens.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/lexer/compact_token.h"
#include "core/lexer/lexer.h"
#include "core/temporal.h"

namespace {

using ovra::core::LexerConfig;
using ovra::core::LexOutput;

bool same(const LexOutput& a, const LexOutput& b) {
  return a.tokens == b.tokens && a.diagnostics == b.diagnostics;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes pick the chunk sizes and the emit flags; the rest is the source.
  const std::uint8_t seed = data[0];
  const bool comments = (data[1] & 1) != 0;
  const bool newlines = (data[1] & 2) != 0;
  const std::string_view source(reinterpret_cast<const char*>(data) + 2, size - 2);

  const LexOutput whole = ovra::core::tokenize(source, comments, newlines);

  const auto compact = ovra::core::tokenize_compact(source, comments, newlines);
  if (!compact || compact->tokens.size() != whole.tokens.size() ||
      compact->diagnostics != whole.diagnostics ||
      !(compact->lines == ovra::core::LineTable::of(source)))
    std::abort();
  for (std::size_t i = 0; i < whole.tokens.size(); ++i) {
    if (ovra::core::materialize_token(source, compact->lines, compact->tokens[i]) !=
        whole.tokens[i])
      std::abort();
  }

  LexerConfig config;
  config.emit_comments = comments;
  config.emit_newlines = newlines;
  ovra::core::Lexer lexer(config);
  LexOutput chunked;
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t from = 0; from < source.size();) {
    state = state * 1103515245u + 12345u;
    const std::size_t piece = 1 + (state >> 16) % 9;
    // Owned pieces die with their push: the outputs must keep their texts alive.
    chunked.append(lexer.push(std::string(source.substr(from, piece))));
    from += piece;
  }
  chunked.append(lexer.finish());
  if (!same(whole, chunked)) std::abort();

  // The progressive lexer (budgeted) must not crash and must end with one Eof.
  ovra::core::Lexer progressive = ovra::core::new_progressive_lexer(ovra::core::CompileOptions{});
  LexOutput streamed;
  for (std::size_t from = 0; from < source.size(); from += 7) {
    streamed.append(progressive.push(source.substr(from, 7)));
  }
  streamed.append(progressive.finish());
  if (streamed.tokens.empty() || streamed.tokens.back().kind != ovra::core::TokenKind::kEof)
    std::abort();

  (void)ovra::core::validate_temporal_literal(source);
  return 0;
}
