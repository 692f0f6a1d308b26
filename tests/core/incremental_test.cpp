// The UTF-8 chunk decoder and the incremental compiler's state machine.
#include <gtest/gtest.h>

#include <vector>

#include "core/incremental/incremental_compiler.h"

namespace ovra::core {
namespace {

// The decoder tests feed byte chunks straight to the UTF-8 decoder, while the compiler tests go
// through push and finish and read the state left behind. This result type replaces a real
// compile: finish hands the joined buffer to a callback, text shows what arrived, and a non-empty
// errors list makes the compiler end as failed.
struct FakeResult {
  std::string text;
  std::vector<int> errors;
};

FakeResult echo(std::string&& text, const CompileOptions&) { return {std::move(text), {}}; }
FakeResult with_error(std::string&& text, const CompileOptions&) { return {std::move(text), {1}}; }

// Stops at the first error, so later chunks never reach the decoder.
std::optional<InvalidUtf8> push_all(const std::vector<std::string>& chunks,
                                    Utf8ChunkDecoder& decoder) {
  for (const auto& c : chunks)
    if (auto e = utf8_decoder_push(decoder, c)) return e;
  return std::nullopt;
}

TEST(Utf8ChunkDecoder, Chunkings) {
  struct Case {
    std::vector<std::string> chunks;
    std::optional<InvalidUtf8> error;
    // Compared only when no error is expected; the 0 in the error rows is filler.
    std::uint64_t pending;
  };
  // Error offsets count from the start of the whole input, not of the chunk. In "ab\xE2" then
  // "\x28" the lead byte waits at offset 2, and the next chunk's bad byte puts the error back
  // there. In the row ending in \xC0, one byte, a three-byte character and "z" give offset 5.
  const Case cases[] = {
      {{"\xF0", "\x9F", "\x98", "\x80"}, std::nullopt, 0},
      {{"ab\xE2\x82"}, std::nullopt, 2},
      {{"0123456789\x80"}, InvalidUtf8{10, 1}, 0},
      {{"01234", "56789", "\x80z"}, InvalidUtf8{10, 1}, 0},
      {{"ab\xE2", "\x28"}, InvalidUtf8{2, 1}, 0},
      {{"a\xE2\x82", "\xACz\xC0"}, InvalidUtf8{5, 1}, 0},
      {{"\xED\xA0\x80"}, InvalidUtf8{0, 1}, 0},
      {{"\xF0\x9F", "", "\x98"}, std::nullopt, 3},
      {{"\xE2\x82\xAC\xF4\x90"}, InvalidUtf8{3, 1}, 0},
  };
  for (const auto& c : cases) {
    Utf8ChunkDecoder d;
    EXPECT_EQ(push_all(c.chunks, d), c.error) << c.chunks.front();
    if (!c.error) {
      EXPECT_EQ(d.pending_length, c.pending) << c.chunks.front();
    }
  }
}

TEST(IncrementalCompiler, SplitCharacterThenFinishIsIncomplete) {
  auto compiler = new_incremental_compiler(CompileOptions{});
  // Seven bytes, so the cut character pushed next starts at offset 7.
  EXPECT_EQ(compiler.push("x = \"ab"), std::nullopt);
  EXPECT_EQ(compiler.push("\xE2\x82"), std::nullopt);
  auto out = compiler.finish(echo);
  ASSERT_TRUE(std::holds_alternative<CompilerError>(out));
  // No error length, because the input ran out inside a character that could still have been
  // completed.
  EXPECT_EQ(std::get<InvalidUtf8>(std::get<CompilerError>(out)), (InvalidUtf8{7, std::nullopt}));
  EXPECT_EQ(compiler.state(), CompilerState::kFailed);
  EXPECT_TRUE(compiler.buffer().empty());
}

TEST(IncrementalCompiler, InvalidPushFailsAndDropsBuffer) {
  CompileOptions options;
  // Set away from its default, so the comparison with CompileOptions{} below shows that failing
  // also resets the options.
  options.max_list_items = 3;
  auto compiler = new_incremental_compiler(options);
  EXPECT_EQ(compiler.push("0123456789"), std::nullopt);
  auto error = compiler.push("\x80");
  ASSERT_TRUE(error);
  EXPECT_EQ(std::get<InvalidUtf8>(*error), (InvalidUtf8{10, 1}));
  EXPECT_EQ(compiler.state(), CompilerState::kFailed);
  EXPECT_TRUE(compiler.buffer().empty());
  EXPECT_EQ(compiler.options(), CompileOptions{});
  // The byte is valid UTF-8, so the refusal comes from the state alone.
  auto again = compiler.push("a");
  ASSERT_TRUE(again);
  EXPECT_EQ(debug_text(*again), "InvalidState { operation: Push, state: Failed }");
}

TEST(IncrementalCompiler, FinishStatesAndSecondFinish) {
  // Both runs get their FakeResult back; the errors decide only the final state.
  for (bool errors : {false, true}) {
    auto compiler = new_incremental_compiler(CompileOptions{});
    // The four-byte character is split two and two, so the text must be joined across pushes.
    EXPECT_EQ(compiler.push("a = 1\n\xF0\x9F"), std::nullopt);
    EXPECT_EQ(compiler.push("\x98\x80"), std::nullopt);
    auto out = errors ? compiler.finish(with_error) : compiler.finish(echo);
    ASSERT_TRUE(std::holds_alternative<FakeResult>(out));
    EXPECT_EQ(std::get<FakeResult>(out).text, "a = 1\n\xF0\x9F\x98\x80");
    EXPECT_EQ(compiler.state(), errors ? CompilerState::kFailed : CompilerState::kComplete);
    auto second = compiler.finish(echo);
    ASSERT_TRUE(std::holds_alternative<CompilerError>(second));
    EXPECT_EQ(debug_text(std::get<CompilerError>(second)),
              errors ? "InvalidState { operation: Finish, state: Failed }"
                     : "InvalidState { operation: Finish, state: Complete }");
  }
}

// Finishing without a push is allowed and still calls the callback.
TEST(IncrementalCompiler, EmptyInputCompilesEmptyText) {
  auto compiler = new_incremental_compiler(CompileOptions{});
  auto out = compiler.finish(echo);
  ASSERT_TRUE(std::holds_alternative<FakeResult>(out));
  EXPECT_EQ(std::get<FakeResult>(out).text, "");
  EXPECT_EQ(compiler.state(), CompilerState::kComplete);
}

TEST(InvalidUtf8, DebugText) {
  EXPECT_EQ(debug_text(CompilerError{InvalidUtf8{10, 1}}),
            "InvalidUtf8 { valid_up_to: 10, error_len: Some(1) }");
  EXPECT_EQ(debug_text(CompilerError{InvalidUtf8{3, std::nullopt}}),
            "InvalidUtf8 { valid_up_to: 3, error_len: None }");
}

}  // namespace
}  // namespace ovra::core
