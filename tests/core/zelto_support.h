// Runs both parser engines on one source in every way the frame-stack engine can be driven,
// and renders each result as one canonical text, so that tests and the fuzzer compare texts.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/lexer/lexer.h"
#include "core/options.h"
#include "core/parser/parse_source.h"
#include "core/parser/recursive_descent.h"
#include "core/parser/zelto/zelto.h"
#include "parse_dump.h"

namespace ovra::core::testing {

// All six limits set to one value.
inline ParserLimits uniform_limits(std::uint64_t n) { return ParserLimits{n, n, n, n, n, n}; }

inline std::string render_strict(const std::expected<std::vector<ParsedBinding>, Diagnostic>& r) {
  if (!r) return "FATAL " + dump_diagnostic(r.error());
  return "DOCUMENT\n" + dump_bindings(*r);
}

inline std::string render_outcome(const ZeltoOutcome& o) {
  switch (o.kind) {
    case ZeltoOutcome::Kind::kFatal:
      return "FATAL " + dump_diagnostic(*o.fatal);
    case ZeltoOutcome::Kind::kStrictDocument:
      return "DOCUMENT\n" + dump_bindings(o.bindings);
    case ZeltoOutcome::Kind::kRecoveryDocument:
      return dump_parse_output(ParseOutput{o.bindings, o.diagnostics});
    case ZeltoOutcome::Kind::kPending:
      return "PENDING";
    case ZeltoOutcome::Kind::kChunkRejected:
      return "REJECTED";
  }
  return "?";
}

// Feeds `tokens` (without their final end-of-input) in chunks that end at the given cut points,
// then finishes with the end-of-input token alone.
inline ZeltoOutcome feed_in_chunks(std::span<const Token> tokens, const ParserLimits& limits,
                                   bool recovery, const std::vector<std::size_t>& cuts) {
  ZeltoSession session = zelto_new_session(limits, recovery);
  const std::size_t body = tokens.size() - 1;
  std::size_t from = 0;
  auto feed_to = [&](std::size_t to) -> std::optional<ZeltoOutcome> {
    if (to <= from) return std::nullopt;
    ZeltoOutcome o =
        zelto_feed(session, std::vector<Token>(tokens.begin() + from, tokens.begin() + to));
    from = to;
    if (o.kind != ZeltoOutcome::Kind::kPending) return o;
    return std::nullopt;
  };
  for (std::size_t cut : cuts) {
    if (auto o = feed_to(std::min(cut, body))) return *o;
  }
  if (auto o = feed_to(body)) return *o;
  return zelto_finish(session, std::vector<Token>(tokens.begin() + body, tokens.end()));
}

inline std::vector<std::size_t> every_token(std::size_t n) {
  std::vector<std::size_t> cuts;
  for (std::size_t i = 1; i < n; ++i) cuts.push_back(i);
  return cuts;
}

// Under chunking a nesting finding may be observed at an inner opener with a smaller depth;
// both are blanked before comparing chunked runs.
inline std::string blank_nesting(std::string text) {
  const std::string code = "NESTING_DEPTH_EXCEEDED";
  for (std::size_t at = text.find(code); at != std::string::npos; at = text.find(code, at + 1)) {
    std::size_t line_end = text.find('\n', at);
    if (line_end == std::string::npos) line_end = text.size();
    text.replace(at, line_end - at, code);
  }
  return text;
}

// The first difference between the engines for `source`, or "" when every road agrees.
// `chunked` also feeds the engine one token at a time; `split_all` also tries every two-chunk
// split (for small inputs).
inline std::string engine_difference(std::string_view source, const ParserLimits& limits,
                                     bool split_all, bool chunked = true) {
  const LexOutput lexed = tokenize(source, false, true);
  if (!lexed.diagnostics.empty()) return "";  // both entries report the lexer's findings alike
  const std::span<const Token> tokens(lexed.tokens);
  const std::string rd_recovering = dump_parse_output(rd_parse_recovering(tokens, limits));
  const std::string rd_strict = render_strict(rd_parse_strict(tokens, limits));
  auto differ = [&](std::string_view road, const std::string& want, const std::string& got) {
    return "road: " + std::string(road) + "\nsource: " + std::string(source) + "\n--- rd\n" + want +
           "\n--- zelto\n" + got;
  };
  std::string got = render_outcome(zelto_parse_recovering(tokens, limits));
  if (got != rd_recovering) return differ("one-shot recovering", rd_recovering, got);
  got = render_outcome(zelto_parse_strict(tokens, limits));
  if (got != rd_strict) return differ("one-shot strict", rd_strict, got);
  if (!chunked) return "";
  const auto cuts = every_token(tokens.size());
  const std::string want_r = blank_nesting(rd_recovering);
  const std::string want_s = blank_nesting(rd_strict);
  got = blank_nesting(render_outcome(feed_in_chunks(tokens, limits, true, cuts)));
  if (got != want_r) return differ("token chunks recovering", want_r, got);
  got = blank_nesting(render_outcome(feed_in_chunks(tokens, limits, false, cuts)));
  if (got != want_s) return differ("token chunks strict", want_s, got);
  if (split_all) {
    for (std::size_t cut = 1; cut < tokens.size(); ++cut) {
      got = blank_nesting(render_outcome(feed_in_chunks(tokens, limits, true, {cut})));
      if (got != want_r) return differ("split at " + std::to_string(cut), want_r, got);
    }
  }
  return "";
}

// What the whole-source entries give over one list of all tokens: the lexer's findings, or the
// engine's result.
inline std::string one_list_recovering(std::string_view source, const ParserLimits& limits,
                                       ParserEngine engine) {
  const LexOutput lexed = tokenize(source, false, true);
  ParseOutput out;
  if (!lexed.diagnostics.empty()) {
    for (const LexerDiagnostic& finding : lexed.diagnostics) {
      out.diagnostics.push_back(lexer_diagnostic_to_diagnostic(finding));
    }
    return dump_parse_output(out);
  }
  if (engine == kRecursiveDescentEngine) {
    return dump_parse_output(rd_parse_recovering(lexed.tokens, limits));
  }
  ZeltoOutcome outcome = zelto_parse_recovering(lexed.tokens, limits);
  if (outcome.kind == ZeltoOutcome::Kind::kFatal) {
    out.diagnostics.push_back(std::move(*outcome.fatal));
  } else {
    out.bindings = std::move(outcome.bindings);
    out.diagnostics = std::move(outcome.diagnostics);
  }
  return dump_parse_output(out);
}

inline std::string one_list_rd_strict(std::string_view source, const ParserLimits& limits) {
  const LexOutput lexed = tokenize(source, false, true);
  if (!lexed.diagnostics.empty()) {
    return render_strict(std::unexpected(lexer_diagnostic_to_diagnostic(lexed.diagnostics[0])));
  }
  return render_strict(rd_parse_strict(lexed.tokens, limits));
}

// Windows of any size give exactly the one-list result with either engine, nesting findings
// included, and the recursive-descent strict parse too.
inline constexpr std::size_t kWindowSizes[] = {1, 2, 3, 5, 17, 64, 4096};

// The first difference between windowed parsing in windows of `windows` bytes and one token
// list, for either engine, or "".
inline std::string window_difference(std::string_view source, const ParserLimits& limits,
                                     std::span<const std::size_t> windows = kWindowSizes) {
  for (const ParserEngine engine : {kZeltoEngine, kRecursiveDescentEngine}) {
    const std::string want = one_list_recovering(source, limits, engine);
    const bool zelto = engine == kZeltoEngine;
    const std::string want_strict = zelto ? "" : one_list_rd_strict(source, limits);
    for (const std::size_t window : windows) {
      const std::string label = std::string(zelto ? "zelto" : "rd") + " window " +
                                std::to_string(window) + "\nsource: " + std::string(source);
      const std::string got =
          dump_parse_output(parse_source_recovering_in_windows(source, limits, engine, window));
      if (got != want) return label + "\n--- one list\n" + want + "\n--- windows\n" + got;
      if (zelto) continue;
      const std::string got_strict =
          render_strict(parse_source_strict_in_windows(source, limits, window));
      if (got_strict != want_strict) {
        return label + " strict\n--- one list\n" + want_strict + "\n--- windows\n" + got_strict;
      }
    }
  }
  return "";
}

}  // namespace ovra::core::testing
