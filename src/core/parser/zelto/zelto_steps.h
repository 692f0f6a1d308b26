// The cursor a frame step reads tokens through, the step's context and result, and the step
// dispatcher over the frame kinds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/parser/parser_diagnostics.h"
#include "core/parser/zelto/zelto_frames.h"

namespace ovra::core::zelto {

enum class ZeltoDiagnosticId : std::uint8_t {
#define OVRA_ZELTO_DIAGNOSTIC(id, code, message) k##id,
#include "core/parser/zelto/zelto_diagnostics.def"
#undef OVRA_ZELTO_DIAGNOSTIC
};
Diagnostic zelto_diagnostic(ZeltoDiagnosticId id, Span span);

// What reading past the retained tokens yields: an end-of-input token at line 1, column 1.
inline constexpr Token kStarvedToken{};

// A step's view of the session. Reading a token that is not retained yields an end-of-input
// placeholder and marks the step as starved; a starved step is undone and repeated later.
class Cursor {
 public:
  Cursor(ZeltoSessionState& session, bool final) : s_(session), final_(final) {}

  bool retained(std::uint64_t index) const {
    return index >= s_.base_index && index - s_.base_index < s_.window.size();
  }
  const Token& at(std::uint64_t index) {
    if (retained(index)) return s_.window[index - s_.base_index];
    starved_ = true;
    return kStarvedToken;
  }
  // As `at`, but past the window of a final stream the end-of-input token stands in.
  const Token& peek(std::uint64_t index);
  const Token& current() { return at(s_.state.cursor); }
  const Token& previous();
  // The last token before the cursor that is not a newline.
  const Token& previous_significant();
  void consume() {
    if (retained(s_.state.cursor)) {
      ++s_.state.cursor;
    } else {
      starved_ = true;
    }
  }
  bool skip_newlines() {
    bool any = false;
    while (!starved_ && current().kind == TokenKind::kNewline) {
      consume();
      any = true;
    }
    return any;
  }
  // The first index at or after `index` that does not hold a newline (reads only).
  std::uint64_t skip_newlines_from(std::uint64_t index, bool* any) {
    while (!starved_ && at(index).kind == TokenKind::kNewline) {
      ++index;
      if (any != nullptr) *any = true;
    }
    return index;
  }

  std::uint64_t cursor() const { return s_.state.cursor; }
  void set_cursor(std::uint64_t index) { s_.state.cursor = index; }
  ParseState& state() { return s_.state; }
  bool add_identity(std::string_view text);
  // Texts of the retained tokens [from, to) joined with nothing between them.
  std::string join_texts(std::uint64_t from, std::uint64_t to, const char* start_fault,
                         const char* end_fault) const;
  // The retained tokens [from, to).
  std::span<const Token> tokens(std::uint64_t from, std::uint64_t to, const char* start_fault,
                                const char* end_fault) const;

  bool starved() const { return starved_; }
  void clear_starved() { starved_ = false; }
  bool final() const { return final_; }

 private:
  ZeltoSessionState& s_;
  bool final_ = false;
  bool starved_ = false;
};

// Where recovery resumes: the end of input, or a key-start token followed by `=`, `:` or `@`.
// Reads only; the cursor reports when the answer needs tokens not retained yet, and the index
// returned then is where a later scan may resume.
std::uint64_t recovery_stop(Cursor& c, std::uint64_t from);

enum class Step : std::uint8_t { kFail, kContinue, kPush, kComplete };

struct StepContext {
  Cursor& cursor;
  Product& slot;
  std::optional<Diagnostic>& diagnostic;  // kFail (the session's, so no step record is zeroed)
  // kPush puts the child straight on top of this stack. The stepped frame may move when the
  // stack grows, so a step pushes only as its last act.
  std::vector<Frame>& frames;
  bool document_failure = false;        // a failure the document frame handles itself
  std::vector<ParsedValue>& values;     // the session's open list elements
  std::vector<ParsedBinding>& members;  // the session's open object members
  // kFail: the table row of the failure, where the session's decision needs it.
  std::optional<ParserDiagnosticId> failure_id = std::nullopt;
};

// One step of `frame`, which may be changed in place (or replaced by a frame of another kind).
Step zelto_step(Frame& frame, StepContext& x);

}  // namespace ovra::core::zelto
