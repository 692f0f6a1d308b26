// The Zelto parser: a resumable frame-stack engine that turns tokens into parsed bindings without
// native recursion, one-shot (strict or recovering) or fed chunk by chunk.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/diagnostic.h"
#include "core/lexer/token.h"
#include "core/options.h"
#include "core/parser/parsed_model.h"

namespace ovra::core {

// Why zelto_finish refused its final tokens.
enum class StreamTermination : std::uint8_t {
  kFinished = 0,         // the session was already terminated
  kEofBeforeFinish = 1,  // an end-of-input token stands before the last final token
  kMissingFinalEof = 2,  // no final tokens, or the last one is not end-of-input
};
std::string_view stream_termination_name(StreamTermination termination);

struct ZeltoOutcome {
  enum class Kind : std::uint8_t {
    kFatal = 0,
    kStrictDocument = 1,
    kRecoveryDocument = 2,
    kPending = 3,
    kChunkRejected = 4,
  };
  Kind kind = Kind::kPending;
  std::optional<Diagnostic> fatal;               // kFatal
  std::vector<ParsedBinding> bindings;           // the two document kinds
  DiagnosticList diagnostics;                    // kRecoveryDocument, in the order found
  std::optional<StreamTermination> termination;  // kPending from zelto_finish
  bool contains_end = false;                     // kChunkRejected: the chunk held an end-of-input
};

struct ZeltoSessionState;

// One parse in progress. Token texts are views: whatever backs them (the source, the LexOutput
// storage) must outlive the session.
class ZeltoSession {
 public:
  ZeltoSession();
  ZeltoSession(ZeltoSession&&) noexcept;
  ZeltoSession& operator=(ZeltoSession&&) noexcept;
  ~ZeltoSession();

  ZeltoSessionState& state() { return *state_; }
  const ZeltoSessionState& state() const { return *state_; }

 private:
  std::unique_ptr<ZeltoSessionState> state_;
};

ZeltoSession zelto_new_session(const ParserLimits& limits, bool recovery);

// Parses as far as the retained tokens allow: kPending (waiting for more), kFatal (strict
// sessions only) or kChunkRejected (terminated session, or a chunk holding an end-of-input).
ZeltoOutcome zelto_feed(ZeltoSession& session, std::vector<Token> tokens);

// The last tokens, ending with the single end-of-input token; drives to a document or kFatal.
ZeltoOutcome zelto_finish(ZeltoSession& session, std::vector<Token> final_tokens);

// Tells the session that the source holds `count` more container openers right before token
// `position` of the next feed or finish, left out of it. The run they belong to must already
// hold more openers than max_value_nesting_depth, so it fails where it starts whatever its
// length; only the depth it reports counts them. A run of a million openers then costs no
// token for each.
void zelto_elide_openers(ZeltoSession& session, std::uint64_t position, std::uint64_t count);

// One-shot parses of a complete token list (exactly one end-of-input token, at the end). The
// list is read in place, never copied.
ZeltoOutcome zelto_parse_strict(std::span<const Token> tokens, const ParserLimits& limits);
ZeltoOutcome zelto_parse_recovering(std::span<const Token> tokens, const ParserLimits& limits);

// Top-level bindings completed so far, in document order; they never change once listed.
const std::vector<ParsedBinding>& zelto_completed_bindings(const ZeltoSession& session);
// True once a recovering session has recorded a finding (it is handed out at the finish).
bool zelto_has_diagnostics(const ZeltoSession& session);
// Moves the completed bindings out (the list is left empty).
std::vector<ParsedBinding> zelto_take_completed_bindings(ZeltoSession& session);

// The retained token window: absolute index of its first token and its length.
std::uint64_t zelto_base_index(const ZeltoSession& session);
std::uint64_t zelto_retained_count(const ZeltoSession& session);

}  // namespace ovra::core
