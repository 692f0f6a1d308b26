// The frame-stack engine's own behaviour: finishing and feeding outcomes, completed bindings
// while streaming, recovery across chunks, the strict stray-token rule, the retained window,
// undo of starved steps, and input nested far beyond every limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/internal_fault.h"
#include "core/parser/zelto/zelto_frames.h"
#include "parser_support.h"
#include "zelto_support.h"

namespace ovra::core::testing {
namespace {

using Kind = ZeltoOutcome::Kind;

struct Lexed {
  LexOutput out;
  std::vector<Token> body() const {  // without the end-of-input token
    return std::vector<Token>(out.tokens.begin(), out.tokens.end() - 1);
  }
  std::vector<Token> eof() const { return {out.tokens.back()}; }
};

Lexed lex(std::string_view source) {
  Lexed l{tokenize(source, false, true)};
  EXPECT_TRUE(l.out.diagnostics.empty()) << source;
  return l;
}

std::vector<std::string> keys(const std::vector<ParsedBinding>& bindings) {
  std::vector<std::string> out;
  for (const auto& b : bindings) out.push_back(b.key);
  return out;
}

TEST(ZeltoFinish, RefusalsLeaveTheSessionOpen) {
  const Lexed l = lex("a = 1\n");
  ZeltoSession session = zelto_new_session({}, true);

  ZeltoOutcome o = zelto_finish(session, {});
  EXPECT_EQ(o.kind, Kind::kPending);
  EXPECT_EQ(o.termination, StreamTermination::kMissingFinalEof);

  o = zelto_finish(session, l.body());  // ends with a newline, not end-of-input
  EXPECT_EQ(o.termination, StreamTermination::kMissingFinalEof);

  std::vector<Token> two_ends = l.eof();
  two_ends.push_back(l.out.tokens.back());
  o = zelto_finish(session, two_ends);
  EXPECT_EQ(o.termination, StreamTermination::kEofBeforeFinish);
  EXPECT_EQ(stream_termination_name(*o.termination), "EofBeforeFinish");

  o = zelto_finish(session, l.out.tokens);
  ASSERT_EQ(o.kind, Kind::kRecoveryDocument);
  EXPECT_EQ(keys(o.bindings), std::vector<std::string>{"a"});

  o = zelto_finish(session, l.out.tokens);
  EXPECT_EQ(o.kind, Kind::kPending);
  EXPECT_EQ(o.termination, StreamTermination::kFinished);
  EXPECT_EQ(zelto_feed(session, l.body()).kind, Kind::kChunkRejected);
  EXPECT_FALSE(zelto_feed(session, l.body()).contains_end);
}

TEST(ZeltoFinish, OneShotOutcomes) {
  const Lexed ok = lex("a = 1");
  ZeltoOutcome o = zelto_parse_strict(ok.out.tokens, {});
  ASSERT_EQ(o.kind, Kind::kStrictDocument);
  EXPECT_EQ(o.bindings.size(), 1u);

  const Lexed missing = lex("a =");
  o = zelto_parse_strict(missing.out.tokens, {});
  ASSERT_EQ(o.kind, Kind::kFatal);
  EXPECT_EQ(o.fatal->message, "Unexpected token ''");

  const Lexed two_bad = lex("a = ]\nb = 2\nc = }\n");
  o = zelto_parse_recovering(two_bad.out.tokens, {});
  ASSERT_EQ(o.kind, Kind::kRecoveryDocument);
  EXPECT_EQ(keys(o.bindings), std::vector<std::string>{"b"});
  ASSERT_EQ(o.diagnostics.size(), 2u);
  EXPECT_EQ(o.diagnostics[0].message, "Unexpected token ']'");
  EXPECT_EQ(o.diagnostics[1].message, "Unexpected token '}'");
}

TEST(ZeltoFeed, BindingsAreListedOnceTheirDelimiterArrives) {
  const Lexed l = lex("a = 1\nb = 2\n");
  ZeltoSession session = zelto_new_session({}, true);
  EXPECT_TRUE(zelto_completed_bindings(session).empty());

  // a = 1 with nothing after it: complete, but the document waits for its delimiter.
  std::vector<Token> first(l.out.tokens.begin(), l.out.tokens.begin() + 3);
  EXPECT_EQ(zelto_feed(session, first).kind, Kind::kPending);
  EXPECT_TRUE(zelto_completed_bindings(session).empty());

  std::vector<Token> rest(l.out.tokens.begin() + 3, l.out.tokens.end() - 1);
  EXPECT_EQ(zelto_feed(session, rest).kind, Kind::kPending);
  EXPECT_EQ(keys(zelto_completed_bindings(session)), (std::vector<std::string>{"a", "b"}));

  EXPECT_EQ(keys(zelto_take_completed_bindings(session)), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(zelto_completed_bindings(session).empty());
  ZeltoOutcome o = zelto_finish(session, l.eof());
  ASSERT_EQ(o.kind, Kind::kRecoveryDocument);
  EXPECT_TRUE(o.bindings.empty());
}

TEST(ZeltoFeed, ChunkWithEndOfInputIsRejectedAndChangesNothing) {
  const Lexed l = lex("a = 1\n");
  ZeltoSession session = zelto_new_session({}, true);
  ZeltoOutcome o = zelto_feed(session, l.out.tokens);
  EXPECT_EQ(o.kind, Kind::kChunkRejected);
  EXPECT_TRUE(o.contains_end);
  EXPECT_EQ(zelto_retained_count(session), 0u);
  o = zelto_finish(session, l.out.tokens);
  ASSERT_EQ(o.kind, Kind::kRecoveryDocument);
  EXPECT_EQ(keys(o.bindings), std::vector<std::string>{"a"});
}

TEST(ZeltoFeed, BadBindingSplitAcrossChunksIsReportedOnce) {
  const Lexed l = lex("a = [1 2]\n\nx y z\nc = 3\n");
  for (const std::vector<std::size_t>& cuts :
       {every_token(l.out.tokens.size()), std::vector<std::size_t>{4},
        std::vector<std::size_t>{6, 9}}) {
    ZeltoOutcome o = feed_in_chunks(l.out.tokens, {}, true, cuts);
    ASSERT_EQ(o.kind, Kind::kRecoveryDocument);
    EXPECT_EQ(keys(o.bindings), std::vector<std::string>{"c"});
    ASSERT_EQ(o.diagnostics.size(), 1u);
    EXPECT_EQ(brief(o.diagnostics[0]), "SYNTAX_ERROR|Expected list delimiter|1:8-1:9");
  }
}

TEST(ZeltoFeed, StrictFatalEndsTheSession) {
  const Lexed l = lex("a = 1\nb = ]\nc = 2\n");
  ZeltoSession session = zelto_new_session({}, false);
  ZeltoOutcome o = zelto_feed(session, l.body());
  ASSERT_EQ(o.kind, Kind::kFatal);
  EXPECT_EQ(o.fatal->message, "Unexpected token ']'");
  EXPECT_EQ(zelto_feed(session, l.body()).kind, Kind::kChunkRejected);
  EXPECT_EQ(zelto_finish(session, l.eof()).termination, StreamTermination::kFinished);
}

// A stray token is dropped only where a top-level binding starts; "Expected key" anywhere
// else is the strict outcome.
TEST(ZeltoStrict, ExpectedKeyIsDroppedOnlyAtABindingStart) {
  struct Case {
    const char* source;
    const char* want;
  };
  const Case cases[] = {
      {"7\na = 1", "a"},
      {"7 8 9", "FATAL SYNTAX_ERROR|Expected key|1:1-1:2"},
      {": a = 1", "FATAL SYNTAX_ERROR|Expected key|1:1-1:2"},
      {"a = {1 = 2}\nb = 3", "FATAL SYNTAX_ERROR|Expected key|1:6-1:7"},
      {"a = {b = 1\n", "FATAL SYNTAX_ERROR|Expected key|2:1-2:1"},
      {"a @{1 = 2} = 3\nb = 3", "FATAL SYNTAX_ERROR|Expected key|1:5-1:6"},
  };
  for (const Case& c : cases) {
    const Lexed l = lex(c.source);
    for (bool chunked : {false, true}) {
      ZeltoOutcome o =
          chunked ? feed_in_chunks(l.out.tokens, {}, false, every_token(l.out.tokens.size()))
                  : zelto_parse_strict(l.out.tokens, {});
      std::string got;
      if (o.kind == Kind::kFatal) {
        got = "FATAL " + brief(*o.fatal);
      } else {
        for (const auto& k : keys(o.bindings)) got += k;
      }
      EXPECT_EQ(got, c.want) << c.source << (chunked ? " (chunked)" : "");
    }
  }
}

TEST(ZeltoWindow, PendingKeepsWhatOpenFramesNeed) {
  struct Case {
    const char* source;
    std::uint64_t want_base;  // absolute index of the first retained token after feeding it all
  };
  const Case cases[] = {
      {"a = 1\nb = 2\nc", 7},        // the token before the cursor (the newline before c)
      {"a = 1\nb = <t (1\n2\n", 6},  // the `<` of the open node literal
      {"a = 1\nb: list<\nx,\n", 6},  // the name of the open datatype annotation
  };
  for (const Case& c : cases) {
    const Lexed l = lex(c.source);
    ZeltoSession session = zelto_new_session({}, true);
    for (const Token& t : l.body()) ASSERT_EQ(zelto_feed(session, {t}).kind, Kind::kPending);
    EXPECT_EQ(zelto_base_index(session), c.want_base) << c.source;
    EXPECT_EQ(zelto_base_index(session) + zelto_retained_count(session), l.body().size());
  }
}

// Runs that cannot end a step until later tokens arrive (blank lines between bindings, the
// tokens a recovering session skips after a failure) are released as they are passed, with the
// same outcome as one pass over all tokens.
TEST(ZeltoWindow, SkippedRunsAreReleasedAsTheyPass) {
  const std::string blanks = "a = 1" + std::string(300, '\n') + "b = 2\n";
  std::string garbage = "a = ]\n";
  for (int i = 0; i < 100; ++i) garbage += "x y\n";
  garbage += "c = 3\n";
  for (const std::string& source : {blanks, garbage}) {
    const Lexed l = lex(source);
    ZeltoSession session = zelto_new_session({}, true);
    std::uint64_t most_retained = 0;
    for (const Token& t : l.body()) {
      ASSERT_EQ(zelto_feed(session, {t}).kind, Kind::kPending);
      most_retained = std::max<std::uint64_t>(most_retained, zelto_retained_count(session));
    }
    EXPECT_LE(most_retained, 8u) << source;
    const ZeltoOutcome fed = zelto_finish(session, l.eof());
    EXPECT_EQ(render_outcome(fed), render_outcome(zelto_parse_recovering(l.out.tokens, {})));
  }
}

// A step that runs out of tokens after accepting an identity is undone with the identity, so
// the repeated step does not find it taken; a genuine repeat is still caught.
TEST(ZeltoFeed, UndoneStepGivesItsIdentityBack) {
  const Lexed l = lex("a \\i\\ = [\\j\\ = 1, 2]\nb \\j\\ = 3\n");
  for (std::size_t cut = 1; cut + 1 < l.out.tokens.size(); ++cut) {
    ZeltoOutcome o = feed_in_chunks(l.out.tokens, {}, true, {cut});
    ASSERT_EQ(o.kind, Kind::kRecoveryDocument);
    EXPECT_EQ(keys(o.bindings), std::vector<std::string>{"a"}) << cut;
    ASSERT_EQ(o.diagnostics.size(), 1u) << cut;
    EXPECT_EQ(o.diagnostics[0].message, "Duplicate structural identity: 'j'");
  }
}

// A datatype frame that finds a product it never waits for is a broken invariant, named by the
// state it was in.
TEST(ZeltoInvariants, DatatypeFrameWithAStrayProduct) {
  struct Row {
    zelto::DatatypeState state;
    const char* fault;
  };
  const Row rows[] = {
      {zelto::DatatypeState::kName, "Zelto datatype frame received an early product"},
      {zelto::DatatypeState::kClarifierDelimiter, "Zelto clarifier delimiter received a product"},
      {zelto::DatatypeState::kComplete, "Zelto completed datatype received a product"},
  };
  const Lexed l = lex("");
  for (const Row& row : rows) {
    ZeltoSession session = zelto_new_session({}, true);
    zelto::DatatypeFrame frame;
    frame.state = row.state;
    session.state().frames.push_back(frame);
    session.state().product = zelto::DatatypeProduct{"x", Span{}};
    try {
      zelto_finish(session, l.out.tokens);
      ADD_FAILURE() << row.fault;
    } catch (const base::InternalFault& fault) {
      EXPECT_STREQ(fault.what(), row.fault);
    }
  }
}

TEST(ZeltoDepth, MillionOpenersGiveOneFinding) {
  for (const char* opener : {"[", "{", "(", "<"}) {
    std::string source = "a = ";
    for (int i = 0; i < 1000000; ++i) source += opener;
    source += "\nb = 1\n";
    const Lexed l = lex(source);
    ZeltoOutcome o = zelto_parse_recovering(l.out.tokens, {});
    ASSERT_EQ(o.kind, Kind::kRecoveryDocument);
    EXPECT_EQ(keys(o.bindings), std::vector<std::string>{"b"});
    ASSERT_EQ(o.diagnostics.size(), 1u);
    EXPECT_EQ(o.diagnostics[0].message,
              "Value nesting depth 1000000 exceeds max_value_nesting_depth 256");
  }
}

// Limits far above the input: nesting stops at the fixed ceiling both engines share, in every
// construct that nests, without native recursion.
TEST(ZeltoDepth, FixedCeilingWhateverTheLimits) {
  const ParserLimits huge{1u << 30, 1u << 30, 1u << 30, 1u << 30, 1u << 30, 1u << 30};
  const std::string deep_list = std::string(5000, '[') + std::string(5000, ']');
  std::string deep_object = "a @{k = ";
  for (int i = 0; i < 5000; ++i) deep_object += "{k = ";
  deep_object += "1";
  for (int i = 0; i < 5000; ++i) deep_object += "}";
  deep_object += "} = 1";
  for (const std::string& source : {"a = " + deep_list, deep_object}) {
    const Lexed l = lex(source);
    ZeltoOutcome o = zelto_parse_recovering(l.out.tokens, huge);
    // Recovery resumes at each inner `k =` head, which fails at the ceiling again.
    ASSERT_FALSE(o.diagnostics.empty());
    EXPECT_EQ(o.diagnostics[0].code, "NESTING_DEPTH_EXCEEDED");
    EXPECT_EQ(o.diagnostics[0].message,
              "Nesting depth " + std::to_string(kParserNestingCeiling + 1) +
                  " exceeds the parser's fixed ceiling " + std::to_string(kParserNestingCeiling));
    EXPECT_EQ(engine_difference(source, huge, false), "");
  }
}

}  // namespace
}  // namespace ovra::core::testing
