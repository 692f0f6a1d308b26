// Compact tokens and the line-start table: every token the lexer makes, rebuilt from its compact
// form and the source's line table, equals the lexer's own record (positions, text, quote and
// comment description), in any lookup order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/lexer/compact_token.h"
#include "core/lexer/lexer.h"
#include "lexer_test_support.h"

namespace ovra::core {
namespace {

using lexer_testing::position_text;

std::vector<std::string> sources() {
  return {
      "",
      "a = 1",
      "\n\n\na = 1\n\n",
      "#!/usr/bin/env ovra\nserver \\srv-1\\ @{role = \"edge\"} <map<string>[utf8]> = {\n"
      "  host = 'example.org'  // where\n  /* block\n   comment */ x = `multi\r\nline`\n}\r\n",
      "/# structured #/\n[/? question ?/] ( /@ at @/ ) {/ brace /}\nk = 1 // tail",
      "\xEF\xBB\xBFkey = \"caf\xC3\xA9 \xF0\x9F\x98\x80\" other = 2\n",  // BOM, wide characters
      "a\rb = 1\r\rc = '\xE2\x82\xAC' d = 3",                             // lone carriage returns
      "bad\xFF\xC3 = \xE2\x82 x = 1\n\x80y = 2",                          // invalid sequences
      "s = |a\\|b| t = ~> $.k[0]; u = #ff_00aa; v = ^\",\" w = 2024-01-15T10:30:00Z",
      std::string(5000, 'x') + " = \"\xC3\xA9\" " + std::string(3000, 'y') + " = 1",
  };
}

TEST(CompactTokenTest, RebuildsEveryLexerTokenAndPosition) {
  for (const std::string& source : sources()) {
    SCOPED_TRACE(source.substr(0, 80));
    const LexOutput out = tokenize(source, true, true);
    const LineTable lines = LineTable::of(source);
    for (const Token& t : out.tokens) {
      const CompactToken c = compact_token(t);
      const Token rebuilt = materialize_token(source, lines, c);
      EXPECT_EQ(rebuilt, t) << token_kind_name(t.kind) << " `" << t.text << "` "
                            << position_text(t.start) << " rebuilt "
                            << position_text(rebuilt.start) << "-" << position_text(rebuilt.end);
    }
    for (const LexerDiagnostic& d : out.diagnostics) {
      EXPECT_EQ(lines.position(source, d.start.offset), d.start) << d.message;
      EXPECT_EQ(lines.position(source, d.end.offset), d.end) << d.message;
    }
  }
}

TEST(CompactTokenTest, LookupsInReverseOrderAgreeWithForwardOnes) {
  for (const std::string& source : sources()) {
    SCOPED_TRACE(source.substr(0, 80));
    const LexOutput out = tokenize(source, true, true);
    const LineTable lines = LineTable::of(source);
    for (auto it = out.tokens.rbegin(); it != out.tokens.rend(); ++it) {
      EXPECT_EQ(lines.position(source, it->end.offset), it->end);
      EXPECT_EQ(lines.position(source, it->start.offset), it->start);
    }
  }
}

// The cursor carries its line forward and counts ASCII lines by distance: every token position,
// asked in order and then in reverse (and once more forward after the reverse walk), equals the
// lexer's.
TEST(CompactTokenTest, LineCursorAgreesWithTheLexerInAnyOrder) {
  for (const std::string& source : sources()) {
    SCOPED_TRACE(source.substr(0, 80));
    const LexOutput out = tokenize(source, true, true);
    const LineTable lines = LineTable::of(source);
    LineCursor cursor(source, lines);
    for (int pass = 0; pass < 2; ++pass) {
      for (const Token& t : out.tokens) {
        EXPECT_EQ(cursor.position(t.start.offset), t.start) << position_text(t.start);
        EXPECT_EQ(cursor.position(t.end.offset), t.end) << position_text(t.end);
      }
    }
    for (auto it = out.tokens.rbegin(); it != out.tokens.rend(); ++it) {
      EXPECT_EQ(cursor.position(it->end.offset), it->end);
      EXPECT_EQ(cursor.position(it->start.offset), it->start);
    }
  }
}

// A wide character anywhere in a line of any length up to a few blocks makes the cursor count
// that line's columns by characters: the position past the line's last byte is the table's.
TEST(CompactTokenTest, LineCursorSeesAWideCharacterAnywhereInItsLine) {
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      const std::string source = "k\n" + std::string(at, 'x') + "\xC3\xA9" +
                                 std::string(length - at, 'y') + "\nz";
      const LineTable lines = LineTable::of(source);
      LineCursor cursor(source, lines);
      const std::size_t line_end = source.size() - 2;
      EXPECT_EQ(cursor.position(2), lines.position(source, 2));
      EXPECT_EQ(cursor.position(line_end), lines.position(source, line_end))
          << "length " << length << ", wide at " << at;
    }
  }
}

// Sources of several lexing windows, tokens straddling their edges.
std::vector<std::string> long_sources() {
  std::string mixed;
  for (int i = 0; mixed.size() < 200000; ++i) {
    mixed += "k" + std::to_string(i) + " = \"caf\xC3\xA9 " + std::string(i % 97, 'x') +
             "\" // note\n/* block\n */ \\id" + std::to_string(i) + "\\ v = [1, 2.5e3, 0x1F]\r\n";
  }
  return {mixed, std::string(70000, '\n') + "a = 1", "s = \"" + std::string(100000, 'q') + "\"",
          "bad = \x01" + std::string(40000, ' ') + "\xFF"};
}

// Sources whose token lists take megabytes, so their pages are asked for a stretch at a time;
// the first outgrows its first reservation (a token a byte) and goes on asking after the
// regrowth.
std::vector<std::string> large_sources() {
  std::string dense = "a = [";
  while (dense.size() < 600000) dense += "1,";
  dense += "1]\n";
  std::string typical;
  for (int i = 0; typical.size() < 1500000; ++i) {
    typical += "k" + std::to_string(i) + " = {x = 1, y = \"two\"}\n";
  }
  return {dense, typical};
}

TEST(CompactTokenTest, CompactTokenizeMatchesTokenize) {
  std::vector<std::string> all = sources();
  for (std::string& s : long_sources()) all.push_back(std::move(s));
  for (std::string& s : large_sources()) all.push_back(std::move(s));
  for (const std::string& source : all) {
    SCOPED_TRACE(source.substr(0, 80));
    for (const bool comments : {false, true}) {
      const LexOutput expected = tokenize(source, comments, true);
      auto compact = tokenize_compact(source, comments, true);
      ASSERT_TRUE(compact.has_value());
      ASSERT_EQ(compact->tokens.size(), expected.tokens.size());
      for (std::size_t i = 0; i < expected.tokens.size(); ++i) {
        ASSERT_EQ(materialize_token(source, compact->lines, compact->tokens[i]), expected.tokens[i])
            << i;
      }
      EXPECT_EQ(compact->diagnostics, expected.diagnostics);
    }
  }
}

// The hints of the lexer's common-token run hold of every token that carries one, read byte by
// byte here, in every source; and the usual strings and numbers carry them.
TEST(CompactTokenTest, HintsHoldOfTheTokensThatCarryThem) {
  auto plain_text = [](std::string_view t) {
    if (t.size() < 2 || t.front() != '"' || t.back() != '"') return false;
    return std::all_of(t.begin() + 1, t.end() - 1, [](char c) {
      return c != '\\' && static_cast<unsigned char>(c) >= 0x20 &&
             static_cast<unsigned char>(c) < 0x80;
    });
  };
  auto plain_decimal = [](std::string_view t) {
    const std::size_t point = std::min(t.find('.'), t.size());
    auto digits = [](std::string_view d) {
      return !d.empty() &&
             std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string_view whole = t.substr(0, point);
    return digits(whole) && (whole.size() == 1 || whole[0] != '0') &&
           (point == t.size() || digits(t.substr(point + 1)));
  };
  std::vector<std::string> all = sources();
  for (std::string& s : large_sources()) all.push_back(std::move(s));
  all.push_back(
      "a = [\"plain\", \"tab\there\", \"esc\\\"q\", 'single', \"caf\xC3\xA9\", \"\", 12, 0, 0.25, "
      "007, 00.5, 1e5, 1_000, 2024-01-15, 10:30:00, 1.5.2, 3.]\n");
  for (const std::string& source : all) {
    SCOPED_TRACE(source.substr(0, 80));
    auto compact = tokenize_compact(source, false, true);
    ASSERT_TRUE(compact.has_value());
    for (const CompactToken& t : compact->tokens) {
      const std::string_view text(source.data() + t.offset, t.length);
      if ((t.hints & kCompactPlainText) != 0) {
        EXPECT_EQ(t.kind, TokenKind::kQuotedString) << text;
        EXPECT_TRUE(plain_text(text)) << text;
      }
      if ((t.hints & kCompactPlainDecimal) != 0) {
        EXPECT_EQ(t.kind, TokenKind::kNumber) << text;
        EXPECT_TRUE(plain_decimal(text)) << text;
      }
    }
  }
  const std::string record =
      "k = {s = \"service 7\", n = 8007, r = 0.5, z = 0, t = [\"a\", \"b\"]}\n";
  auto compact = tokenize_compact(record, false, true);
  ASSERT_TRUE(compact.has_value());
  std::vector<std::string> hinted;
  for (const CompactToken& t : compact->tokens) {
    if (t.hints != 0) hinted.emplace_back(record.substr(t.offset, t.length));
  }
  EXPECT_EQ(hinted,
            (std::vector<std::string>{"\"service 7\"", "8007", "0.5", "0", "\"a\"", "\"b\""}));
}

// The compact tokenize fills the line table from the line feeds it reads (and searches only what
// the finding cap makes it skip): the table equals the one read from the source alone.
TEST(CompactTokenTest, CompactTokenizeLineTableEqualsTheSourceScan) {
  std::vector<std::string> all = sources();
  for (std::string& s : long_sources()) all.push_back(std::move(s));
  std::string capped;
  for (int i = 0; i < 300; ++i) capped += "\x01\n";
  all.push_back(capped + "a = 1\nb = 2\n");
  all.insert(all.end(), {
      "s = \"multi\nline\\\n\" t = 'x\ny'\n",       // line feeds in strings, one escaped
      "/* a\nb\n*/ /(\n)/ k = 1\r\n\r\r\n",          // block comments, carriage returns
      "v = \\bad\nname\\ w = 1\n",                    // an identity that spans a line feed
      "r = $.a[\"x\ny\"].b(1\n2)\nq = ?(\n)\n",       // addresses over line feeds
      "p = ^\"a\nb\" |sym\nbol| ~\n",                  // separator and symbolic cut by one
      "#!shebang\n\xEF\xBB\xBF\n\xF0\x9F\x98\x80\n\xC3",  // shebang, wide and split characters
  });
  for (const std::string& source : all) {
    SCOPED_TRACE(source.substr(0, 80));
    for (const bool comments : {false, true}) {
      for (const bool newlines : {false, true}) {
        auto compact = tokenize_compact(source, comments, newlines);
        ASSERT_TRUE(compact.has_value());
        EXPECT_TRUE(compact->lines == LineTable::of(source));
        EXPECT_EQ(compact->lines.line_count(),
                  static_cast<std::size_t>(std::count(source.begin(), source.end(), '\n')) + 1);
      }
    }
  }
}

// One output reused source after source (longer and shorter ones, with and without findings)
// holds what a fresh tokenize makes of each.
TEST(CompactTokenTest, ReusedOutputEqualsAFreshOne) {
  std::vector<std::string> all = long_sources();
  for (std::string& s : sources()) all.push_back(std::move(s));
  CompactLexOutput reused;
  for (const std::string& source : all) {
    SCOPED_TRACE(source.substr(0, 80));
    ASSERT_TRUE(tokenize_compact_into(reused, source, true, true).has_value());
    const auto fresh = tokenize_compact(source, true, true);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(reused.tokens, fresh->tokens);
    EXPECT_TRUE(reused.lines == fresh->lines);
    EXPECT_EQ(reused.diagnostics, fresh->diagnostics);
    // Lookups start afresh too: the last token's end, then the first token's start.
    EXPECT_EQ(reused.lines.position(source, source.size()),
              fresh->lines.position(source, source.size()));
    EXPECT_EQ(reused.lines.position(source, 0), (Position{1, 1, 0}));
  }
}

TEST(CompactTokenTest, LineTableHoldsOneEntryPerLineFeed) {
  const std::string source = "a = 1" + std::string(100000, '\n') + "b = 2";
  const LineTable lines = LineTable::of(source);
  EXPECT_EQ(lines.line_count(), 100001u);
  EXPECT_LE(lines.memory_bytes(), 2 * 4 * lines.line_count());
  EXPECT_EQ(lines.position(source, source.size() - 1), (Position{100001, 5, source.size() - 1}));
}

}  // namespace
}  // namespace ovra::core
