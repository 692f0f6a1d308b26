// The incremental compiler's transitions.
#include "core/incremental/incremental_compiler.h"

namespace ovra::core {

// Collects source chunks into one buffer, checking UTF-8 as they arrive, and hands over the text
// with its options when input ends. Push and take_input work only while the state is kAccepting;
// in other states they return InvalidState and change nothing. Encoding errors go through fail,
// which empties the compiler and leaves it in kFailed.
std::string_view compiler_state_name(CompilerState state) {
  switch (state) {
    case CompilerState::kAccepting:
      return "Accepting";
    case CompilerState::kComplete:
      return "Complete";
    case CompilerState::kFailed:
      return "Failed";
    case CompilerState::kCancelled:
      return "Cancelled";
  }
  return "Accepting";
}

std::string_view compiler_operation_name(CompilerOperation operation) {
  switch (operation) {
    case CompilerOperation::kPush:
      return "Push";
    case CompilerOperation::kFinish:
      return "Finish";
    case CompilerOperation::kCancel:
      return "Cancel";
  }
  return "Push";
}

// A push after a failure reads "InvalidState { operation: Push, state: Failed }".
std::string debug_text(const CompilerError& error) {
  if (const auto* s = std::get_if<InvalidState>(&error)) {
    std::string out = "InvalidState { operation: ";
    out += compiler_operation_name(s->operation);
    out += ", state: ";
    out += compiler_state_name(s->state);
    out += " }";
    return out;
  }
  return debug_text(std::get<InvalidUtf8>(error));
}

IncrementalCompiler::IncrementalCompiler(CompileOptions options) : options_(std::move(options)) {}

IncrementalCompiler new_incremental_compiler(CompileOptions options) {
  return IncrementalCompiler(std::move(options));
}

// Does not look at the current state, so compiler_fail can also turn a finished or cancelled
// compiler into a failed one.
CompilerError IncrementalCompiler::fail(CompilerError error) {
  buffer_ = std::string();
  options_ = CompileOptions{};
  state_ = CompilerState::kFailed;
  return error;
}

std::optional<CompilerError> IncrementalCompiler::push(std::string_view chunk) {
  if (state_ != CompilerState::kAccepting) return InvalidState{CompilerOperation::kPush, state_};
  // Checked before the append, so a rejected chunk never reaches the buffer.
  if (auto invalid = utf8_decoder_push(decoder_, chunk)) return fail(*invalid);
  buffer_.append(chunk);
  return std::nullopt;
}

std::optional<CompilerError> compiler_push(IncrementalCompiler& compiler, std::string_view chunk) {
  return compiler.push(chunk);
}

CompilerError compiler_fail(IncrementalCompiler& compiler, CompilerError error) {
  return compiler.fail(std::move(error));
}

std::optional<CompilerError> IncrementalCompiler::take_input(std::string& text,
                                                             CompileOptions& options) {
  if (state_ != CompilerState::kAccepting) return InvalidState{CompilerOperation::kFinish, state_};
  // Bytes still pending mean the input stopped inside a multi-byte character, which no single push
  // could report.
  if (decoder_.pending_length > 0) return fail(InvalidUtf8{decoder_.pending_offset, std::nullopt});
  text = std::exchange(buffer_, std::string());
  options = std::exchange(options_, CompileOptions{});
  // By now text and options are already overwritten, so the caller must not use them when an error
  // comes back.
  if (auto invalid = check_utf8(text)) return fail(*invalid);
  return std::nullopt;
}

}  // namespace ovra::core
