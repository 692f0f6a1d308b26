// The incremental compiler's state machine: it takes a source as byte chunks, checks that they
// form UTF-8 text, and hands the whole text to a compile when told the input is complete.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/incremental/utf8_chunk_decoder.h"
#include "core/options.h"

namespace ovra::core {

enum class CompilerState : std::uint8_t { kAccepting, kComplete, kFailed, kCancelled };
enum class CompilerOperation : std::uint8_t { kPush, kFinish, kCancel };

std::string_view compiler_state_name(CompilerState state);
std::string_view compiler_operation_name(CompilerOperation operation);

struct InvalidState {
  CompilerOperation operation = CompilerOperation::kPush;
  CompilerState state = CompilerState::kAccepting;

  friend bool operator==(const InvalidState&, const InvalidState&) = default;
};

using CompilerError = std::variant<InvalidState, InvalidUtf8>;

// "InvalidState { operation: Finish, state: Complete }" and the like.
std::string debug_text(const CompilerError& error);

class IncrementalCompiler {
 public:
  explicit IncrementalCompiler(CompileOptions options);

  CompilerState state() const { return state_; }
  const std::string& buffer() const { return buffer_; }
  const CompileOptions& options() const { return options_; }

  // Checks and buffers one chunk; on invalid UTF-8 the compiler fails and drops its buffer.
  std::optional<CompilerError> push(std::string_view chunk);

  // Ends the input. `compile(text, options)` receives the whole text and returns a result whose
  // `errors` list decides between Complete and Failed.
  template <typename Compile>
  auto finish(Compile&& compile)
      -> std::variant<std::invoke_result_t<Compile, std::string&&, const CompileOptions&>,
                      CompilerError>;

 private:
  // Steps of finish before the compile: the state and the last pending character checked, the
  // text and options taken out.
  std::optional<CompilerError> take_input(std::string& text, CompileOptions& options);
  CompilerError fail(CompilerError error);
  friend CompilerError compiler_fail(IncrementalCompiler& compiler, CompilerError error);

  CompileOptions options_;
  std::string buffer_;
  Utf8ChunkDecoder decoder_;
  CompilerState state_ = CompilerState::kAccepting;
};

IncrementalCompiler new_incremental_compiler(CompileOptions options);

// The compiler's steps as free functions; the finish that compiles is compiler_finish, beside
// the compile entries.
std::optional<CompilerError> compiler_push(IncrementalCompiler& compiler, std::string_view chunk);
// Drops the buffer and the options and ends in Failed; returns the error.
CompilerError compiler_fail(IncrementalCompiler& compiler, CompilerError error);

template <typename Compile>
auto IncrementalCompiler::finish(Compile&& compile)
    -> std::variant<std::invoke_result_t<Compile, std::string&&, const CompileOptions&>,
                    CompilerError> {
  std::string text;
  CompileOptions options;
  if (auto error = take_input(text, options)) return std::move(*error);
  auto result = std::forward<Compile>(compile)(std::move(text), std::as_const(options));
  state_ = result.errors.empty() ? CompilerState::kComplete : CompilerState::kFailed;
  return result;
}

}  // namespace ovra::core
