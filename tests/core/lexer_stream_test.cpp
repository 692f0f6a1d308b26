// The incremental lexer: any cut of the input gives the output of lexing it whole, the finding
// cap and the retention budget hold for every chunking, and token texts outlive their chunks.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/lexer/lexer.h"
#include "lexer_test_support.h"

namespace ovra::core {
namespace {

using lexer_testing::all_tokens_config;
using lexer_testing::full_rendering;
using lexer_testing::lex_in_pieces;
using lexer_testing::position_text;

const char kDocument[] =
    "#!/usr/bin/env ovra\n"
    "ovra:mode = \"strict\"\n"
    "ovra:version = \"1.0\"\n"
    "/# structured #/\n"
    "server \\srv-1\\ @{role = \"edge\", weight = 0.75} <map<string>[utf8]> = {\n"
    "  host = 'example.org'  // where\n"
    "  ports = [80, 443, +8_080, -1e-3, .5]\n"
    "  started = 2024-01-15T10:30:00.25+01:00&Europe/Paris\n"
    "  day = 2024-02-29, at = 10:, until = 23:59:60Z\n"
    "  colour = #ff_00aa; mask = %-1_0; blob = &SGVsbG8=; sep = ^\",\"\n"
    "  flags = (yes, no, on, off, true, false)\n"
    "  link = ~> $.server.\"host name\"[0]; back = ~$; ask = ?.x\n"
    "  note = `multi\r\nline` sym = |a\\|b|\n"
    "  /* block\n   comment */ text = \"caf\xC3\xA9 \xF0\x9F\x98\x80 \\\"q\\\"\"\n"
    "}\r\n";

std::vector<std::string> corpus() {
  return {
      "",
      "a",
      "~>~$ ~ > + 5 +5 // x\n/ /",
      "a\r\nb\rc\n\r",
      "\xEF\xBB\xBF#!shebang\nx",
      "\xEF\xBB\xBFx \xEF\xBB\xBF",
      "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \"\xC3\xA9\xE2\x82\xAC\" x\xC2\xA0y",
      "\xFF\xFE\xE2\x82 \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xE2\x82",
      std::string("a\0b \"\0\"", 8),
      "1.2.3 1. 1e 1e+ 1else 1e5x -2024-01-01 2024-13-01 2024-01-15T10:30&LOCAL 12:30,",
      "12.25_ 3.5e2 7.5.1 9.0x 4.5-6 8.25:9 10.5E 1_0.5 42,7;0x1f 3.",
      "\"open",
      "|sym|| |a\nb |c\r\nd ||",
      "/* open",
      "//[abcd",
      "\\id\\ \\a b\\ \\\\ \\dangling",
      "\\a\nb\\",
      "$.a[ 0 ].b) ?.x $.\"q\\\" x\"(y) $.a<",
      "#ff #f__f %1.5 %1. &ab== &ab=== ^'a\\'b' ^\"\n ^",
      std::string(300, '\x02') + "tail",
      std::string(255, '\x02') + "1e",
      kDocument,
  };
}

std::string render_whole(const std::string& source, bool comments, bool newlines) {
  return full_rendering(tokenize(source, comments, newlines));
}

TEST(LexerStream, EverySingleCutMatchesTheWholeSource) {
  for (const std::string& source : corpus()) {
    const std::string whole = render_whole(source, true, true);
    for (std::size_t cut = 0; cut <= source.size(); ++cut) {
      ASSERT_EQ(full_rendering(lex_in_pieces(source, {cut}, all_tokens_config())), whole)
          << "cut " << cut << " of: " << source;
    }
  }
}

TEST(LexerStream, RandomMultiCutChunkingsMatchTheWholeSource) {
  std::mt19937 random(20241221);
  for (const std::string& source : corpus()) {
    const std::string whole = render_whole(source, true, true);
    std::vector<std::size_t> every_byte;
    for (std::size_t i = 1; i < source.size(); ++i) every_byte.push_back(i);
    ASSERT_EQ(full_rendering(lex_in_pieces(source, every_byte, all_tokens_config())), whole)
        << source;
    for (int round = 0; round < 40 && !source.empty(); ++round) {
      std::vector<std::size_t> cuts;
      std::size_t at = 0;
      while (true) {
        at += 1 + random() % 7;
        if (at >= source.size()) break;
        cuts.push_back(at);
      }
      ASSERT_EQ(full_rendering(lex_in_pieces(source, cuts, all_tokens_config())), whole)
          << "round " << round << " of: " << source;
    }
  }
}

// The whole-source loop takes dates, addresses and plain line comments (when comments are not
// kept) without their scanners; lexed one byte at a time they all go through the scanners, so
// the two must agree, for both emit switches, on every way those texts end.
TEST(LexerStream, FastRunsMatchTheScannersByteByByte) {
  std::vector<std::string> sources = corpus();
  sources.push_back(
      "d = 2024-01-15T10:30:00Z\nt = 10:30:00, u = 2024-01-15/x 2024-02-30 \n v = [2024-01-01]\n"
      " w = 2024-01-01&x y\n z = 12:3\x01 \n q = 2024-\xC3\xA9 \n r = 1-2) s = 2024-01-01}\n"
      " e = 2024-01-15T10:30:00.25+01:00\r\n f = 25:00\t g = 1:\n h = 2024-01-01");
  // Around the edges of the dates and date-times the loop accepts on its own.
  sources.push_back(
      "a = 0000-01-01 b = 0001-01-01 c = 2024-02-29 d = 2023-02-29 e = 2024-04-31 f = 2024-01-28\n"
      "g = 2024-00-10 h = 2024-13-10 i = 2024-01-00 j = 2024-1a-10 k = 2024/01-10 l = 2024-01-15\n"
      "m = 2024-01-15T23:59:59Z n = 2024-01-15T24:00:00Z o = 2024-01-15T10:60:00 "
      "p = 2024-01-15T10:30:60Z q = 2024-01-15T10:30:61 r = 2024-01-15t10:30:00Z\n"
      "s = 2024-01-15T10:30:00z t = 2024-01-15T10:30:0Z u = 2024-01-15T10-30:00 "
      "v = 2024-01-15T10:30:00X w = 0000-01-15T10:30:00 x = 2024-01-15T10:30:00, y = 9999-12-28\n");
  sources.push_back(
      "a = $.b.c\n b = $.x, c = [?.y] d = $.q/e\n ~$ ~>$.a ~ $.b x = $\n y = ? \n"
      " z = $.a\"q\" $.a(b) $.a<c> $.a[0] $\x7F\n w = {k = $.a}\n v = $.caf\xC3\xA9 \n u = ?.x");
  sources.push_back(
      "a = 1 // note\n b = 2 //\n c //#s\n d //caf\xC3\xA9\n e //\r\n f // x\r g = 3 //! x\n"
      " h //(x) \n i //? \n j //@ \n k //[ \n l //{ \n m /* b */ n / o //x");
  for (const std::string& source : sources) {
    for (const bool comments : {false, true}) {
      for (const bool newlines : {false, true}) {
        LexerConfig config;
        config.emit_comments = comments;
        config.emit_newlines = newlines;
        std::vector<std::size_t> every_byte;
        for (std::size_t i = 1; i < source.size(); ++i) every_byte.push_back(i);
        ASSERT_EQ(full_rendering(lex_in_pieces(source, every_byte, config)),
                  render_whole(source, comments, newlines))
            << comments << newlines << " of: " << source;
      }
    }
  }
}

// The whole-source stream hands out the whole tokenize output a window at a time, for every
// window size and both emit switches, with texts that view the source itself.
TEST(LexerStream, SourceTokenStreamJoinsToTheWholeOutput) {
  for (const std::string& source : corpus()) {
    for (const bool comments : {false, true}) {
      const std::string whole = render_whole(source, comments, true);
      for (const std::size_t window : {1u, 2u, 3u, 7u, 64u, 65536u}) {
        SourceTokenStream stream(source, comments, true, window);
        LexOutput all;
        std::size_t outputs = 0;
        while (!stream.done()) {
          LexOutput part = stream.next();
          for (const Token& token : part.tokens) {
            // Line ends are written with one shared text, however the source spells them.
            if (token.text.empty() || token.kind == TokenKind::kNewline) continue;
            ASSERT_GE(token.text.data(), source.data());
            ASSERT_LE(token.text.data() + token.text.size(), source.data() + source.size());
          }
          all.append(std::move(part));
          ++outputs;
        }
        EXPECT_EQ(full_rendering(all), whole) << "window " << window << " of: " << source;
        EXPECT_EQ(outputs, (source.size() + window - 1) / window + 1);
        EXPECT_TRUE(stream.next().tokens.empty());
      }
    }
  }
}

// The progressive lexer (budgeted, newlines only) agrees with whole tokenizing while no token
// outgrows its budget, and keeps only the token in progress between pushes.
TEST(LexerStream, ProgressiveLexerMatchesWholeTokenizing) {
  std::mt19937 random(7);
  for (const std::string& source : corpus()) {
    const std::string whole = render_whole(source, false, true);
    for (int round = 0; round < 20; ++round) {
      Lexer lexer = new_progressive_lexer(CompileOptions{});
      LexOutput all;
      std::size_t from = 0;
      while (from < source.size()) {
        const std::size_t size = 1 + random() % 64;
        all.append(lexer.push(std::string_view(source).substr(from, size)));
        from += size;
        ASSERT_LE(lexer.retained_length(), 1024u);
      }
      all.append(lexer.finish());
      ASSERT_EQ(full_rendering(all), whole) << source;
    }
  }
}

TEST(LexerStream, RetainedInputIsTheTokenInProgress) {
  Lexer lexer = new_progressive_lexer(CompileOptions{});
  (void)lexer.push(std::string_view("alpha = 12\n"));
  EXPECT_EQ(lexer.retained_length(), 0u);
  (void)lexer.push(std::string_view("beta = \"abc"));
  EXPECT_EQ(lexer.retained_length(), 4u);  // the open string
  (void)lexer.push(std::string_view("def\" gam"));
  EXPECT_EQ(lexer.retained_length(), 3u);  // the identifier that may go on
  const LexOutput out = lexer.finish();
  ASSERT_EQ(out.tokens.size(), 2u);
  EXPECT_EQ(out.tokens[0].text, "gam");
}

// Each chunk is a temporary that dies right after its push; the outputs keep the texts alive.
TEST(LexerStream, OwnedChunksOutliveThePush) {
  const std::string source = kDocument;
  for (std::size_t step : {1u, 3u, 17u, 4096u}) {
    Lexer lexer(all_tokens_config());
    LexOutput all;
    for (std::size_t from = 0; from < source.size(); from += step) {
      all.append(lexer.push(source.substr(from, step)));
    }
    all.append(lexer.finish());
    EXPECT_EQ(full_rendering(all), render_whole(source, true, true)) << step;
  }
}

// A string longer than the budget ends the run with one retention finding, however it is cut.
TEST(LexerStream, RetentionBudgetEndsTheRunForEveryChunking) {
  const std::string source = "key = \"" + std::string(2000, 'x') + "\"\nnext = 1\n";
  const std::string expected =
      "Identifier `key` 1:1:0-1:4:3\n"
      "Equals `=` 1:5:4-1:6:5\n"
      "Eof `` 1:1032:1031-1:1032:1031\n"
      "! INCREMENTAL_TOKEN_RETENTION_EXCEEDED Incremental token retained 1025 bytes, exceeding "
      "configured limit of 1024 bytes 1:7:6-1:1032:1031\n";
  std::vector<std::size_t> sizes = {1, 2, 7, 100, 1024, 1025, 1026, 4096, source.size()};
  for (std::size_t size : sizes) {
    Lexer lexer = new_progressive_lexer(CompileOptions{});
    LexOutput all;
    for (std::size_t from = 0; from < source.size(); from += size) {
      all.append(lexer.push(std::string_view(source).substr(from, size)));
    }
    all.append(lexer.finish());
    EXPECT_TRUE(lexer.aborted());
    EXPECT_EQ(lexer.retained_length(), 0u);
    // The tokens lie in the order they were completed; the finding comes after them.
    EXPECT_EQ(full_rendering(all), expected) << "chunk size " << size;
  }
  for (std::size_t cut = 0; cut <= 1040; cut += 13) {
    Lexer lexer = new_progressive_lexer(CompileOptions{});
    LexOutput all = lexer.push(std::string_view(source).substr(0, cut));
    all.append(lexer.push(std::string_view(source).substr(cut)));
    all.append(lexer.finish());
    EXPECT_EQ(full_rendering(all), expected) << "cut " << cut;
  }
}

// A token that may still go on is held whole: 1024 bytes fit the default budget, 1025 do not,
// whatever the chunking.
TEST(LexerStream, RetentionBudgetBoundary) {
  for (const std::size_t length : {1024u, 1025u}) {
    const std::string source = "k = " + std::string(length, 'a') + " = 1\n";
    for (const std::size_t size : {1u, 5u, 1000u, 4096u}) {
      Lexer lexer = new_progressive_lexer(CompileOptions{});
      LexOutput all;
      for (std::size_t from = 0; from < source.size(); from += size) {
        all.append(lexer.push(std::string_view(source).substr(from, size)));
      }
      all.append(lexer.finish());
      if (length == 1024) {
        EXPECT_TRUE(all.diagnostics.empty()) << size;
        EXPECT_EQ(all.tokens.size(), 7u) << size;
        continue;
      }
      ASSERT_EQ(all.diagnostics.size(), 1u) << size;
      EXPECT_EQ(all.diagnostics[0].message,
                "Incremental token retained 1025 bytes, exceeding configured limit of 1024 bytes");
      EXPECT_EQ(position_text(all.diagnostics[0].start), "1:5:4");
      EXPECT_EQ(position_text(all.diagnostics[0].end), "1:1030:1029");
      EXPECT_EQ(all.tokens.size(), 3u) << size;
    }
  }
}

// The 256th finding and the limit finding stand even when they end a chunk; the output does not
// depend on where the chunks end.
TEST(LexerStream, FindingCapIsIndependentOfChunking) {
  const std::string source = std::string(300, '\x01') + "ident";
  const std::string whole = render_whole(source, false, false);
  for (std::size_t cut : {255u, 256u, 257u, 300u}) {
    LexerConfig config;
    const LexOutput out = lex_in_pieces(source, {cut}, config);
    EXPECT_EQ(full_rendering(out), whole) << cut;
    EXPECT_EQ(out.diagnostics.size(), 257u);
  }
  // After the abort, later input moves the offset but not the line and column.
  Lexer lexer{LexerConfig{}};
  (void)lexer.push(source);
  (void)lexer.push(std::string_view("\nmore\n"));
  const LexOutput out = lexer.finish();
  ASSERT_EQ(out.tokens.size(), 1u);
  EXPECT_EQ(position_text(out.tokens[0].start), "1:257:311");
}

// A budgeted lexer stopped by the finding cap still skips to the end of the source, so its Eof
// does not depend on where the pieces of a push fell.
TEST(LexerStream, CapAbortOfABudgetedLexerEndsAtTheSourceEnd) {
  const std::string source = std::string(300, '\x01') + "ident\n";
  for (std::size_t size : {1u, 10u, 256u, 4096u}) {
    Lexer lexer = new_progressive_lexer(CompileOptions{});
    LexOutput all;
    for (std::size_t from = 0; from < source.size(); from += size) {
      all.append(lexer.push(std::string_view(source).substr(from, size)));
    }
    all.append(lexer.finish());
    ASSERT_EQ(all.tokens.size(), 1u);
    EXPECT_EQ(position_text(all.tokens[0].start), "1:257:306") << size;
    EXPECT_EQ(all.diagnostics.size(), 257u);
  }
}

// Large borrowed chunks that are wiped and freed right after their push: the lexer keeps no view
// of a chunk past its push, whether the open token at a cut started in that chunk, in an earlier
// one, or the cut falls inside a line, a multi-line string or a multi-line comment.
TEST(LexerStream, BorrowedChunksMayDieRightAfterThePush) {
  std::string source;
  for (int i = 0; source.size() < 40000; ++i) {
    source += "key_" + std::to_string(i) + " = \"value " + std::to_string(i * 7) + "\"  // n\n";
    if (i % 5 == 0) source += "text = \"line one\nline two " + std::string(i % 300, 'w') + "\"\n";
    if (i % 7 == 0) source += "/* spans\n   lines */ n = " + std::to_string(i) + ".5\n";
  }
  struct Run {
    bool progressive;
    std::size_t chunk;
  };
  for (const Run run : {Run{false, 97}, Run{false, 4096}, Run{true, 700}, Run{true, 1500},
                        Run{true, 2500}, Run{true, 9000}}) {
    const bool comments = !run.progressive;
    Lexer lexer =
        run.progressive ? new_progressive_lexer(CompileOptions{}) : Lexer(all_tokens_config());
    std::string rendered;
    for (std::size_t from = 0; from < source.size(); from += run.chunk) {
      auto buffer = std::make_unique<std::string>(source.substr(from, run.chunk));
      const LexOutput out = lexer.push(std::string_view(*buffer));
      rendered += full_rendering(out);
      buffer->assign(buffer->size(), 'X');
    }
    rendered += full_rendering(lexer.finish());
    EXPECT_EQ(rendered, render_whole(source, comments, true))
        << (run.progressive ? "progressive " : "plain ") << run.chunk;
  }
}

// Empty pushes, a view of nothing among them, leave the open token as it was.
TEST(LexerStream, EmptyPushesLeaveTheOpenTokenAlone) {
  for (const bool progressive : {false, true}) {
    Lexer lexer =
        progressive ? new_progressive_lexer(CompileOptions{}) : Lexer(all_tokens_config());
    LexOutput all = lexer.push(std::string_view("ab"));
    all.append(lexer.push(std::string_view()));
    all.append(lexer.push(std::string()));
    all.append(lexer.push(std::string_view("c\n")));
    all.append(lexer.finish());
    EXPECT_EQ(full_rendering(all),
              "Identifier `abc` 1:1:0-1:4:3\nNewline `\n` 1:4:3-2:1:4\nEof `` 2:1:4-2:1:4\n")
        << progressive;
  }
}

TEST(LexerStream, SplitTokensJoinAcrossChunks) {
  struct Row {
    std::vector<std::string> chunks;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {{"~", ">"}, "TildeArrow `~>` 1:1:0-1:3:2\n"},
      {{"a\r", "\nb"},
       "Identifier `a` 1:1:0-1:2:1\nNewline `\r\n` 1:2:1-2:1:3\nIdentifier `b` 2:1:3-2:2:4\n"},
      {{"+", "5"}, "Number `+5` 1:1:0-1:3:2\n"},
      {{"/", "/x"}, "LineComment `//x` 1:1:0-1:4:3 c=0/3/0\n"},
      {{"\xE2\x82", "\xAC"},
       "! UNEXPECTED_CHARACTER Unexpected character `\xE2\x82\xAC` "
       "1:1:0-1:2:3\n"},
  };
  for (const Row& row : rows) {
    Lexer lexer(all_tokens_config());
    LexOutput all;
    for (const std::string& chunk : row.chunks) all.append(lexer.push(std::string_view(chunk)));
    LexOutput end = lexer.finish();
    end.tokens.pop_back();  // leave Eof out
    all.append(std::move(end));
    EXPECT_EQ(full_rendering(all), row.expected);
  }
}

}  // namespace
}  // namespace ovra::core
