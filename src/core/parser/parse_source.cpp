// The parser entries over a whole source.
#include "core/parser/parse_source.h"

#include <limits>
#include <optional>

#include "base/internal_fault.h"
#include "core/lexer/lexer.h"
#include "core/parser/recursive_descent.h"
#include "core/parser/token_rules.h"
#include "core/parser/zelto/zelto.h"

namespace ovra::core {

Diagnostic lexer_diagnostic_to_diagnostic(const LexerDiagnostic& finding) {
  Diagnostic d = diagnostic_new(finding.code, finding.message);
  d.span = Span{finding.start, finding.end};
  d.path = std::string("$");
  return d;
}

std::expected<std::vector<ParsedBinding>, Diagnostic> parse_source_strict(
    std::string_view source, const ParserLimits& limits, ParserEngine engine) {
  if (engine == ParserEngine::kRecursiveDescent) {
    return parse_source_strict_in_windows(source, limits, kParseWindowBytes);
  }
  const LexOutput lexed =
      tokenize_with_growth_step(source, /*emit_comments=*/false, /*emit_newlines=*/true);
  if (!lexed.diagnostics.empty())
    return std::unexpected(lexer_diagnostic_to_diagnostic(lexed.diagnostics.front()));
  ZeltoOutcome outcome = zelto_parse_strict(lexed.tokens, limits);
  if (outcome.kind == ZeltoOutcome::Kind::kFatal) return std::unexpected(std::move(*outcome.fatal));
  if (outcome.kind != ZeltoOutcome::Kind::kStrictDocument)
    base::internal_fault("strict Zelto parse returned a recovery document");
  return std::move(outcome.bindings);
}

namespace {

ParseOutput lexer_findings_output(const std::vector<LexerDiagnostic>& findings) {
  ParseOutput out;
  out.diagnostics.reserve(findings.size());
  for (const auto& finding : findings) {
    out.diagnostics.push_back(lexer_diagnostic_to_diagnostic(finding));
  }
  return out;
}

void keep_findings(std::vector<LexerDiagnostic>&& found, std::vector<LexerDiagnostic>& findings) {
  for (LexerDiagnostic& finding : found) findings.push_back(std::move(finding));
}

// Lexes what a parse left unread: a lexer finding anywhere decides the result. A strict parse
// needs only the first.
void lex_rest(SourceTokenStream& stream, std::vector<LexerDiagnostic>& findings, bool first_only) {
  while (!stream.done() && !(first_only && !findings.empty())) {
    keep_findings(stream.next().diagnostics, findings);
  }
}

// Keeps the first `cap` openers of a carried run and counts the rest into `elided`; the kept ones
// move to a list of their own size, so the room of a long run is given back at once.
void cap_carried(std::vector<Token>& carried, std::size_t cap, std::uint64_t& elided) {
  if (carried.size() <= cap) return;
  elided += carried.size() - cap;
  carried = std::vector<Token>(carried.begin(), carried.begin() + static_cast<std::ptrdiff_t>(cap));
}

ParseOutput zelto_output(ZeltoOutcome&& outcome, std::vector<ParsedBinding>&& taken) {
  ParseOutput out;
  if (outcome.kind == ZeltoOutcome::Kind::kFatal) {
    out.diagnostics.push_back(std::move(*outcome.fatal));
    return out;
  }
  if (outcome.kind != ZeltoOutcome::Kind::kRecoveryDocument)
    base::internal_fault("recovering Zelto parse returned a strict document");
  out.bindings = std::move(taken);
  for (ParsedBinding& binding : outcome.bindings) out.bindings.push_back(std::move(binding));
  out.diagnostics = std::move(outcome.diagnostics);
  return out;
}

}  // namespace

ParseOutput parse_source_recovering(std::string_view source, const ParserLimits& limits,
                                    ParserEngine engine) {
  return parse_source_recovering_in_windows(source, limits, engine, kParseWindowBytes);
}

ParseOutput parse_source_recovering_into_arena(std::string_view source,
                                              const ParserLimits& limits, ParserEngine engine) {
  TextArena arena;
  ParseOutput out;
  {
    TextArenaScope scope(arena);
    out = parse_source_recovering(source, limits, engine);
  }
  // A tree without long texts (small documents, most of them) takes no arena at all.
  if (!arena.empty()) out.texts = std::make_shared<const TextArena>(std::move(arena));
  return out;
}

std::expected<std::vector<ParsedBinding>, Diagnostic> parse_source_strict_in_windows(
    std::string_view source, const ParserLimits& limits, std::size_t window_bytes) {
  SourceTokenStream stream(source, /*emit_comments=*/false, /*emit_newlines=*/true, window_bytes);
  std::vector<LexerDiagnostic> findings;
  auto parsed = rd_parse_stream_strict(stream, findings, limits);
  lex_rest(stream, findings, /*first_only=*/true);
  if (!findings.empty()) return std::unexpected(lexer_diagnostic_to_diagnostic(findings.front()));
  return parsed;
}

ParseOutput parse_source_recovering_in_windows(std::string_view source, const ParserLimits& limits,
                                               ParserEngine engine, std::size_t window_bytes) {
  SourceTokenStream stream(source, /*emit_comments=*/false, /*emit_newlines=*/true, window_bytes);
  if (engine == ParserEngine::kRecursiveDescent) {
    std::vector<LexerDiagnostic> findings;
    ParseOutput parsed = rd_parse_stream_recovering(stream, findings, limits);
    lex_rest(stream, findings, /*first_only=*/false);
    if (!findings.empty()) return lexer_findings_output(findings);
    return parsed;
  }
  ZeltoSession session = zelto_new_session(limits, /*recovery=*/true);
  std::vector<LexerDiagnostic> findings;
  std::optional<ZeltoOutcome> ended;
  std::vector<ParsedBinding> taken;
  taken.reserve(source_binding_estimate(source));
  // The nesting check measures the whole run of openers at its first one, so a run is never
  // split between two feeds: the openers that end a window wait for the next one. A run longer
  // than the depth limit fails at its first opener however long it is, so once a window holds
  // nothing but the run, its openers past that length are only counted (the session adds them to
  // the depth it reports): a deep run costs a token per opener only up to the limit, and the
  // openers of a window are never copied behind the ones carried.
  std::vector<Token> carried;
  const std::size_t run_cap =
      limits.max_value_nesting_depth < std::numeric_limits<std::size_t>::max()
          ? static_cast<std::size_t>(limits.max_value_nesting_depth) + 1
          : std::numeric_limits<std::size_t>::max();
  std::uint64_t elided = 0;  // openers counted past the carried ones
  while (!stream.done()) {
    LexOutput part = stream.next();
    keep_findings(std::move(part.diagnostics), findings);
    // Lexer findings decide the result alone, so once there is one only lexing goes on.
    if (!findings.empty() || ended.has_value()) continue;
    std::vector<Token> tokens;
    std::size_t run_end = 0;  // in `tokens`, where the elided openers belong
    if (carried.empty()) {
      tokens = std::move(part.tokens);
    } else {
      std::size_t leading = 0;
      while (leading < part.tokens.size() && is_container_opener(part.tokens[leading].kind)) {
        ++leading;
      }
      if (leading == part.tokens.size() && !stream.done()) {
        // The window only lengthens the carried run: what fits under the cap joins it, the rest
        // is counted (as is all of it once the run has been capped).
        const std::size_t room =
            elided > 0 || carried.size() >= run_cap ? 0 : run_cap - carried.size();
        const std::size_t joined = std::min(room, leading);
        carried.insert(carried.end(), part.tokens.begin(),
                       part.tokens.begin() + static_cast<std::ptrdiff_t>(joined));
        elided += leading - joined;
        cap_carried(carried, run_cap, elided);
        continue;
      }
      tokens = std::move(carried);
      run_end = tokens.size();
      const std::size_t counted = elided > 0 ? leading : 0;
      elided += counted;
      tokens.insert(tokens.end(), part.tokens.begin() + static_cast<std::ptrdiff_t>(counted),
                    part.tokens.end());
    }
    carried = std::vector<Token>();
    std::size_t keep = tokens.size();
    while (keep > 0 && is_container_opener(tokens[keep - 1].kind)) --keep;
    if (keep == 0 && !stream.done()) {
      carried = std::move(tokens);  // a window of openers only: nothing to feed yet
      cap_carried(carried, run_cap, elided);
      continue;
    }
    if (elided > 0) {
      zelto_elide_openers(session, run_end, elided);
      elided = 0;
    }
    if (stream.done()) {
      ended = zelto_finish(session, std::move(tokens));
      break;
    }
    carried.assign(tokens.begin() + static_cast<std::ptrdiff_t>(keep), tokens.end());
    tokens.resize(keep);
    ZeltoOutcome outcome = zelto_feed(session, std::move(tokens));
    if (outcome.kind != ZeltoOutcome::Kind::kPending) {
      ended = std::move(outcome);
      continue;
    }
    // Completed bindings leave the session, so its list never grows past one window's.
    for (ParsedBinding& binding : zelto_take_completed_bindings(session)) {
      taken.push_back(std::move(binding));
    }
  }
  if (!findings.empty()) return lexer_findings_output(findings);
  if (!ended.has_value()) base::internal_fault("windowed Zelto parse ended without an outcome");
  return zelto_output(std::move(*ended), std::move(taken));
}

}  // namespace ovra::core
