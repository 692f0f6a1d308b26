// Test helpers for the lexer: compact, comparable renderings of lexer output and chunked runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "core/lexer/lexer.h"

namespace ovra::core::lexer_testing {

inline std::string position_text(const Position& p) {
  return base::decimal_text(p.line) + ":" + base::decimal_text(p.column) + ":" +
         base::decimal_text(p.offset);
}

// "Kind`text`" for each token but Eof.
inline std::vector<std::string> kinds_and_texts(const LexOutput& out) {
  std::vector<std::string> r;
  for (const Token& t : out.tokens) {
    if (t.kind == TokenKind::kEof) continue;
    r.push_back(std::string(token_kind_name(t.kind)) + "`" + std::string(t.text) + "`");
  }
  return r;
}

// "CODE|message" for each finding.
inline std::vector<std::string> findings(const LexOutput& out) {
  std::vector<std::string> r;
  for (const LexerDiagnostic& d : out.diagnostics) r.push_back(d.code + "|" + d.message);
  return r;
}

// Everything a token or finding carries, one line each; equal renderings mean equal output.
inline std::string full_rendering(const LexOutput& out) {
  std::string s;
  for (const Token& t : out.tokens) {
    s += token_kind_name(t.kind);
    s += " `";
    s += t.text;
    s += "` ";
    s += position_text(t.start) + "-" + position_text(t.end);
    if (t.quote) s += std::string(" q=") + *t.quote;
    if (t.comment) {
      s += " c=" + base::decimal_text(t.comment->block) + "/" +
           base::decimal_text(static_cast<int>(t.comment->bracket)) + "/" +
           base::decimal_text(static_cast<int>(t.comment->marker));
    }
    s += "\n";
  }
  for (const LexerDiagnostic& d : out.diagnostics) {
    s += "! " + d.code + " " + d.message + " " + position_text(d.start) + "-" +
         position_text(d.end) + "\n";
  }
  return s;
}

inline LexerConfig all_tokens_config() {
  LexerConfig c;
  c.emit_comments = true;
  c.emit_newlines = true;
  return c;
}

// Lexes `source` pushed in pieces ending at the given byte offsets (ascending), then finishes.
inline LexOutput lex_in_pieces(std::string_view source, const std::vector<std::size_t>& cuts,
                               const LexerConfig& config) {
  Lexer lexer(config);
  LexOutput all;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    all.append(lexer.push(source.substr(from, cut - from)));
    from = cut;
  }
  all.append(lexer.push(source.substr(from)));
  all.append(lexer.finish());
  return all;
}

}  // namespace ovra::core::lexer_testing
