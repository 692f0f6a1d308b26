// The incremental front end: bindings while chunks arrive, the replay after a fallback, and what
// it keeps between chunks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/front_end/incremental_front_end.h"

namespace ovra::core {
namespace {

// Drives the incremental front end through its whole life: create it, feed it chunks, then finish
// with the full source or with none. Bindings can come out of a feed or of finish, so the complete
// result is what the feeds returned followed by what finish returns. The tests also read the front
// end's state between steps, to tell a normal run from one that fell back and left the work to a
// replay.
std::vector<std::string> keys_of(const std::vector<ParsedBinding>& bindings) {
  std::vector<std::string> keys;
  for (const ParsedBinding& binding : bindings) keys.push_back(binding.key);
  return keys;
}

TEST(FrontEndTest, BindingsLeaveAsChunksComplete) {
  IncrementalFrontEnd front_end = new_incremental_front_end({});
  const std::string source = "a = 1\nb = \"t\xC3\xA9xt\"\nc = 3\n";
  // Cuts inside a token, inside a two-byte character and right after a line feed.
  std::vector<std::string> seen;
  // Byte 13 falls between \xC3 and \xA9 and byte 16 just before the closing quote, so the string
  // of b is spread over three chunks and has to be joined before b can come out.
  for (auto [from, to] :
       {std::pair{0, 3}, {3, 13}, {13, 16}, {16, static_cast<int>(source.size())}}) {
    for (const std::string& key :
         keys_of(incremental_feed(front_end, std::string_view(source).substr(from, to - from)))) {
      seen.push_back(key);
    }
  }
  IncrementalFinishOutcome outcome = incremental_finish(front_end, source);
  // Finish returns only what no feed has handed out, so a lost or repeated binding would break the
  // exact comparison with a, b, c.
  for (const std::string& key : keys_of(outcome.bindings)) seen.push_back(key);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(outcome.diagnostics.empty());
  EXPECT_FALSE(outcome.whole_source_required);
  EXPECT_FALSE(front_end.lexer.has_value());
  EXPECT_FALSE(front_end.session.has_value());
}

TEST(FrontEndTest, EmptySourceGivesNothing) {
  IncrementalFrontEnd front_end = new_incremental_front_end({});
  EXPECT_TRUE(incremental_feed(front_end, "").empty());
  IncrementalFinishOutcome outcome = incremental_finish(front_end, "");
  EXPECT_TRUE(outcome.bindings.empty());
  EXPECT_TRUE(outcome.diagnostics.empty());
  EXPECT_FALSE(outcome.whole_source_required);
}

TEST(FrontEndTest, RetentionBreachFallsBackToTheReplay) {
  const std::string source = "a = 1\nb = \"" + std::string(4000, 'x') + "\"\n";
  struct Row {
    bool with_source;
    std::vector<std::string> keys;
    std::string code;
  };
  // Both rows breach the limit in the same way and differ only in whether finish is given a source
  // to replay.
  for (const Row& row :
       {Row{true, {"a", "b"}, ""}, Row{false, {}, "ZELTO_INCREMENTAL_REPLAY_REQUIRED"}}) {
    IncrementalFrontEnd front_end = new_incremental_front_end({});
    std::vector<ParsedBinding> first = incremental_feed(front_end, source);
    // Even a, which is complete before the long string starts, is held back here; the replay
    // delivers it together with b.
    EXPECT_TRUE(first.empty());
    EXPECT_TRUE(front_end.fallen_back);
    EXPECT_TRUE(front_end.token_retention_exceeded);
    EXPECT_FALSE(front_end.lexer.has_value());
    // Later chunks are ignored, whatever they hold.
    EXPECT_TRUE(incremental_feed(front_end, "c = 2\n").empty());
    // The replay works from this text and not from the fed chunks, which is why c never shows up
    // among the keys.
    IncrementalFinishOutcome outcome = incremental_finish(
        front_end, row.with_source ? std::optional<std::string_view>(source) : std::nullopt);
    EXPECT_EQ(keys_of(outcome.bindings), row.keys);
    // True in both rows: it records that the run needed the source, even when the replay then
    // succeeded.
    EXPECT_TRUE(outcome.whole_source_required);
    if (row.code.empty()) {
      EXPECT_TRUE(outcome.diagnostics.empty());
    } else {
      ASSERT_EQ(outcome.diagnostics.size(), 1u);
      const Diagnostic& d = outcome.diagnostics[0];
      EXPECT_EQ(d.code, row.code);
      EXPECT_EQ(d.message,
                "Incremental Zelto requires retained source to recover from an internal fallback");
      EXPECT_EQ(d.path, "$");
      EXPECT_FALSE(d.span.has_value());
      EXPECT_FALSE(d.phase.has_value());
    }
  }
}

TEST(FrontEndTest, SyntaxErrorsComeOutAtFinishWithoutFallback) {
  IncrementalFrontEnd front_end = new_incremental_front_end({});
  // A second binding on the same line without a separator is an error in the input, not a reason
  // to fall back.
  incremental_feed(front_end, "a = 1 b = 2\nc = 3\n");
  EXPECT_FALSE(front_end.fallen_back);
  IncrementalFinishOutcome outcome = incremental_finish(front_end, "a = 1 b = 2\nc = 3\n");
  ASSERT_FALSE(outcome.diagnostics.empty());
  EXPECT_EQ(outcome.diagnostics[0].code, "SYNTAX_ERROR");
  EXPECT_FALSE(outcome.whole_source_required);
}

TEST(FrontEndTest, OneCommentLimitDiagnosticWithoutFallback) {
  CompileOptions options;
  options.max_structured_comment_characters = 3;
  IncrementalFrontEnd front_end = new_incremental_front_end(options);
  const std::string source = "a = 1 /#abcd#/\nb = 2 /#abcdefgh#/\n";
  // The first 15 bytes are exactly the first line with its line feed, so each comment arrives in
  // its own chunk.
  incremental_feed(front_end, std::string_view(source).substr(0, 15));
  incremental_feed(front_end, std::string_view(source).substr(15));
  EXPECT_FALSE(front_end.fallen_back);
  IncrementalFinishOutcome outcome = incremental_finish(front_end, source);
  ASSERT_TRUE(outcome.comment_limit_diagnostic.has_value());
  EXPECT_EQ(outcome.comment_limit_diagnostic->code, "MAX_STRUCTURED_COMMENT_CHARACTERS_EXCEEDED");
  // Both comments are over the limit, with 4 and 8 characters between their delimiters; the first
  // one is reported, at byte 6 where its /# opens.
  EXPECT_EQ(outcome.comment_limit_diagnostic->message,
            "max_structured_comment_characters observed value 4 exceeds configured limit 3");
  EXPECT_EQ(outcome.comment_limit_diagnostic->span->start.offset, 6u);
  // Counting goes on past the breach, so the second comment is included.
  EXPECT_EQ(outcome.structured_comment_count, 2u);
  EXPECT_TRUE(outcome.diagnostics.empty());
}

TEST(FrontEndTest, RetainedInputStaysWithinOneLine) {
  IncrementalFrontEnd front_end = new_incremental_front_end({});
  std::string source;
  for (int i = 0; i < 20000; ++i)
    source += "key" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  std::size_t taken = 0;
  for (std::size_t at = 0; at < source.size(); at += 4096) {
    taken += incremental_feed(front_end, std::string_view(source).substr(at, 4096)).size();
  }
  IncrementalFinishOutcome outcome = incremental_finish(front_end, source);
  EXPECT_EQ(taken + outcome.bindings.size(), 20000u);
  // The longest line, key19999 = 19999, takes 17 bytes with its line feed, while a chunk has 4096
  // and the source over 300,000. A bound of 64 therefore fails if whole chunks are retained.
  EXPECT_LE(outcome.peak_retained_input, 64u);
}

}  // namespace
}  // namespace ovra::core
