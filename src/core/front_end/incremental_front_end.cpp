// Chunks through the incremental lexer into a recovering Zelto session; any lexer finding or
// session refusal while streaming turns the front end into a whole-source replay at finish.
#include "core/front_end/incremental_front_end.h"

#include <utility>

#include "base/internal_fault.h"
#include "core/lexer/lexer_messages.h"
#include "core/parser/parse_source.h"

namespace ovra::core {

namespace {

// Turns source chunks into completed bindings while input is still arriving, with a whole-source
// parse to go back to. Each feed lexes one chunk, notes the lexer's counters, keeps the text
// buffers, hands the tokens to the session and returns the bindings it has completed. The first
// lexer finding or session outcome other than pending drops both engines, and later feeds return
// nothing. Finish then either ends the live session or replays the caller's copy of the source.
// Engines, limits, counters and buffers all live in the IncrementalFrontEnd that the calls share.
enum class FrontEndId : std::uint8_t {
#define OVRA_FRONT_END_DIAGNOSTIC(id, code, message) k##id,
#include "core/front_end/front_end_codes.def"
#undef OVRA_FRONT_END_DIAGNOSTIC
};

struct FrontEndCode {
  std::string_view code;
  std::string_view message;
};

// Expanded from the same .def list as FrontEndId, so an id's numeric value is the index of its row
// here.
constexpr FrontEndCode kFrontEndCodes[] = {
#define OVRA_FRONT_END_DIAGNOSTIC(id, code, message) {code, message},
#include "core/front_end/front_end_codes.def"
#undef OVRA_FRONT_END_DIAGNOSTIC
};

Diagnostic front_end_diagnostic(FrontEndId id) {
  const FrontEndCode& entry = kFrontEndCodes[static_cast<std::size_t>(id)];
  return diagnostic_at_path(diagnostic_new(entry.code, entry.message), "$");
}

// Copies the lexer's counters and keeps the first structured-comment breach as a diagnostic.
void note_lexer_state(IncrementalFrontEnd& front_end) {
  // Needs a live lexer, so it has to run before drop_engines; after a fall back, finish can report
  // only what was copied here.
  const Lexer& lexer = *front_end.lexer;
  if (lexer.retained_length() > front_end.peak_retained_input) {
    front_end.peak_retained_input = lexer.retained_length();
  }
  front_end.structured_comment_count = lexer.structured_comment_count();
  if (!front_end.comment_limit_diagnostic.has_value() && lexer.breach().has_value()) {
    const StructuredCommentBreach& breach = *lexer.breach();
    front_end.comment_limit_diagnostic =
        limit_exceeded_diagnostic("max_structured_comment_characters", breach.observed,
                                  breach.limit, Span{breach.start, breach.end});
  }
}

// The session goes before text_storage because its retained tokens view those buffers. Limits,
// counters and flags stay, since finish still reads them.
void drop_engines(IncrementalFrontEnd& front_end) {
  front_end.lexer.reset();
  front_end.session.reset();
  front_end.text_storage.clear();
}

void fall_back(IncrementalFrontEnd& front_end) {
  front_end.fallen_back = true;
  drop_engines(front_end);
}

// Moves only the shared pointers, so the strings keep their addresses and token texts that view
// them stay valid.
void keep_storage(IncrementalFrontEnd& front_end, LexOutput& output) {
  for (auto& buffer : output.text_storage) front_end.text_storage.push_back(std::move(buffer));
}

// A finish that did not fall back drops the engines but leaves fallen_back false, so a later feed
// or finish on the same front end stops here.
void require_active(const IncrementalFrontEnd& front_end) {
  if (!front_end.lexer.has_value() || !front_end.session.has_value()) {
    base::internal_fault("incremental front end lacks its engines");
  }
}

}  // namespace

IncrementalFrontEnd new_incremental_front_end(const CompileOptions& options) {
  IncrementalFrontEnd front_end;
  front_end.lexer.emplace(new_progressive_lexer(options));
  // Kept outside the session because a replay runs after the session is gone and has to parse
  // under the same limits.
  front_end.limits = parser_limits_of(options);
  front_end.session.emplace(zelto_new_session(front_end.limits, /*recovery=*/true));
  return front_end;
}

std::vector<ParsedBinding> incremental_feed(IncrementalFrontEnd& front_end,
                                            std::string_view chunk) {
  // Chunks that arrive after a fall back are not stored, which is why finish needs the source from
  // its caller.
  if (front_end.fallen_back) return {};
  require_active(front_end);
  LexOutput lexed = lexer_push(*front_end.lexer, chunk);
  note_lexer_state(front_end);
  if (!lexed.diagnostics.empty()) {
    for (const LexerDiagnostic& finding : lexed.diagnostics) {
      if (finding.code == lexer_detail::lex_code(lexer_detail::LexId::kRetentionExceeded)) {
        // Outlives the fall back and makes finish set whole_source_required even when the replay
        // yields bindings.
        front_end.token_retention_exceeded = true;
      }
    }
    // The replay at finish reports these findings; streaming cannot go on.
    fall_back(front_end);
    return {};
  }
  keep_storage(front_end, lexed);
  ZeltoOutcome outcome = zelto_feed(*front_end.session, std::move(lexed.tokens));
  // The refusal's own details are dropped with the outcome, since the replay parses from the
  // start.
  if (outcome.kind != ZeltoOutcome::Kind::kPending) {
    fall_back(front_end);
    return {};
  }
  std::vector<ParsedBinding> completed = zelto_take_completed_bindings(*front_end.session);
  front_end.bindings_handed_out = 0;  // taken out of the session's list, so nothing is pending
  return completed;
}

IncrementalFinishOutcome incremental_finish(IncrementalFrontEnd& front_end,
                                            std::optional<std::string_view> source) {
  IncrementalFinishOutcome outcome;
  if (front_end.fallen_back) {
    if (source.has_value()) {
      // The replay begins at the first byte, so its bindings can repeat ones that earlier feeds
      // already returned.
      ParseOutput replay = parse_source_recovering(*source, front_end.limits, kZeltoEngine);
      outcome.bindings = std::move(replay.bindings);
      outcome.diagnostics = std::move(replay.diagnostics);
      outcome.whole_source_required = front_end.token_retention_exceeded;
    } else {
      outcome.diagnostics.push_back(front_end_diagnostic(FrontEndId::kReplayRequired));
      outcome.whole_source_required = true;
    }
    // The lexer is gone by now, so these values reach only as far as the feed that fell back.
    outcome.comment_limit_diagnostic = front_end.comment_limit_diagnostic;
    outcome.peak_retained_input = front_end.peak_retained_input;
    outcome.structured_comment_count = front_end.structured_comment_count;
    return outcome;
  }
  require_active(front_end);
  LexOutput lexed = lexer_finish(*front_end.lexer);
  note_lexer_state(front_end);
  outcome.comment_limit_diagnostic = front_end.comment_limit_diagnostic;
  outcome.peak_retained_input = front_end.peak_retained_input;
  outcome.structured_comment_count = front_end.structured_comment_count;
  // A finding in the last tokens ends the run with diagnostics and no bindings; source is not
  // replayed on this path.
  if (!lexed.diagnostics.empty()) {
    for (const LexerDiagnostic& finding : lexed.diagnostics) {
      outcome.diagnostics.push_back(lexer_diagnostic_to_diagnostic(finding));
    }
    drop_engines(front_end);
    return outcome;
  }
  keep_storage(front_end, lexed);
  ZeltoOutcome finished = zelto_finish(*front_end.session, std::move(lexed.tokens));
  switch (finished.kind) {
    case ZeltoOutcome::Kind::kRecoveryDocument:
      outcome.bindings = std::move(finished.bindings);
      outcome.diagnostics = std::move(finished.diagnostics);
      break;
    case ZeltoOutcome::Kind::kFatal:
      // A fatal end leaves outcome.bindings empty, so the diagnostic is all the caller gets.
      if (finished.fatal.has_value()) outcome.diagnostics.push_back(std::move(*finished.fatal));
      break;
    default:
      base::internal_fault("incremental front end session did not end with its final tokens");
  }
  drop_engines(front_end);
  return outcome;
}

}  // namespace ovra::core
