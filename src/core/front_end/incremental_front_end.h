// The incremental front end: source chunks go through the incremental lexer into a recovering
// Zelto session, so completed top-level bindings come out while the input is still arriving.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/diagnostic.h"
#include "core/lexer/lexer.h"
#include "core/options.h"
#include "core/parser/parsed_model.h"
#include "core/parser/zelto/zelto.h"

namespace ovra::core {

struct IncrementalFrontEnd {
  std::optional<Lexer> lexer;  // none once dropped
  std::optional<Diagnostic> comment_limit_diagnostic;
  std::optional<ZeltoSession> session;  // none once dropped
  ParserLimits limits;
  std::uint64_t peak_retained_input = 0;
  std::uint64_t bindings_handed_out = 0;
  std::uint64_t bindings_taken = 0;  // kept by the caller
  std::uint64_t structured_comment_count = 0;
  bool fallen_back = false;
  bool token_retention_exceeded = false;
  // Buffers behind token texts that cross a chunk edge; the session's retained tokens view them.
  std::vector<std::shared_ptr<const std::string>> text_storage;
};

struct IncrementalFinishOutcome {
  std::optional<Diagnostic> comment_limit_diagnostic;
  std::vector<ParsedBinding> bindings;
  DiagnosticList diagnostics;
  std::uint64_t peak_retained_input = 0;
  std::uint64_t structured_comment_count = 0;
  // The caller must compile the whole source again instead of using these bindings.
  bool whole_source_required = false;
};

IncrementalFrontEnd new_incremental_front_end(const CompileOptions& options);

// The bindings completed since the previous feed (none once fallen back). Token texts view the
// chunk, so the chunk's bytes must stay alive until the front end is finished.
std::vector<ParsedBinding> incremental_feed(IncrementalFrontEnd& front_end, std::string_view chunk);

// Ends the front end. `source`, when given, is the whole input fed so far; a fallen-back front
// end replays it in one recovering parse.
IncrementalFinishOutcome incremental_finish(IncrementalFrontEnd& front_end,
                                            std::optional<std::string_view> source);

}  // namespace ovra::core
