// The lexer's byte-run scanners, which classify sixteen bytes at a time, against their rule read
// one byte at a time: every byte value as the run's end, at every place in and past a block,
// with runs shorter and longer than one block.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/lexer/compact_token.h"
#include "core/lexer/lexer.h"
#include "core/lexer/lexer_chars.h"

namespace ovra::core::lexer_detail {
namespace {

struct RunCase {
  const char* name;
  std::function<std::size_t(const char*, std::size_t, std::size_t)> scan;
  std::function<bool(unsigned char)> plain;  // a byte the run takes
  char filler;                               // a byte every run takes
};

std::size_t reference(const RunCase& run, const std::string& text, std::size_t from) {
  std::size_t j = from;
  while (j < text.size() && run.plain(static_cast<unsigned char>(text[j]))) ++j;
  return j;
}

TEST(LexerRunsTest, EachRunEndsWhereItsByteRuleEndsIt) {
  const RunCase cases[] = {
      {"identifier", skip_identifier_bytes,
       [](unsigned char c) {
         return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '_';
       },
       'q'},
      {"digits", skip_digits, [](unsigned char c) { return c >= '0' && c <= '9'; }, '7'},
      {"comment line", find_line_break_or_wide,
       [](unsigned char c) { return c != '\n' && c != '\r' && c < 0x80; }, 'x'},
      {"double-quoted", [](const char* d, std::size_t f, std::size_t e) {
         return find_plain_string_end(d, f, e, '"');
       },
       [](unsigned char c) { return c != '"' && c != '\\' && c != '\n' && c != '\r' && c < 0x80; },
       '\''},
      {"printable double-quoted", [](const char* d, std::size_t f, std::size_t e) {
         return find_printable_string_end(d, f, e, '"');
       },
       [](unsigned char c) { return c != '"' && c != '\\' && c >= 0x20 && c < 0x80; },
       '\''},
      {"temporal", skip_temporal_bytes,
       [](unsigned char c) {
         return c > ' ' && c < 0x80 && c != ')' && c != ',' && c != ']' && c != '}' && c != '/' &&
                c != '&';
       },
       '9'},
      {"address", skip_address_bytes,
       [](unsigned char c) {
         return c > ' ' && c < 0x80 && c != ')' && c != ',' && c != '/' && c != ']' && c != '}' &&
                c != '"' && c != '(' && c != '<' && c != '[' && c != 0x7F;
       },
       'k'},
      {"backquoted", [](const char* d, std::size_t f, std::size_t e) {
         return find_plain_string_end(d, f, e, '`');
       },
       [](unsigned char c) { return c != '`' && c != '\\' && c != '\n' && c != '\r' && c < 0x80; },
       '"'},
  };
  for (const RunCase& run : cases) {
    SCOPED_TRACE(run.name);
    for (const std::size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 40u}) {
      for (int b = 0; b < 256; ++b) {
        std::string text(length, run.filler);
        text.push_back(static_cast<char>(b));
        text.append(20, run.filler);
        for (const std::size_t from : {std::size_t{0}, std::size_t{1}, length}) {
          if (from > text.size()) continue;
          // Bounded before, at and after the byte, so the blocks meet the end at every place.
          for (const std::size_t end : {text.size(), length + 1, length, from}) {
            if (end < from) continue;
            const std::string bounded = text.substr(0, end);
            ASSERT_EQ(run.scan(text.data(), from, end), reference(run, bounded, from))
                << "byte " << b << " length " << length << " from " << from << " end " << end;
          }
        }
      }
    }
  }
}

// Every prefix of a source, in a buffer of exactly its size (no terminator behind it, so the
// sanitizers see any read past the end), ends in each kind of token at some cut: the runs and the
// plain run read nothing past the input, in whole-source, compact and chunked lexing.
TEST(LexerRunsTest, NoRunReadsPastTheInput) {
  const std::string source =
      "k = \"value\" , 'q' `b` |s|\n  n = 12, f = 1.5e3 , t = true\tabc_9 [1, 2] {a = b}\n"
      "d = 2024-01-15T10:30:00Z r = $.a.b[0] c = // note\n/* x */ #ff %xz &ab= ^\",\" \\id\\ "
      "\"caf\xC3\xA9\" \xE2\x82\xAC x\r\n ~> ?q  \t ";
  for (std::size_t n = 0; n <= source.size(); ++n) {
    const auto buffer = std::make_unique<char[]>(n == 0 ? 1 : n);
    std::memcpy(buffer.get(), source.data(), n);
    const std::string_view exact(buffer.get(), n);
    const LexOutput whole = tokenize(exact, true, true);
    const auto compact = tokenize_compact(exact, true, true);
    ASSERT_TRUE(compact.has_value());
    ASSERT_EQ(compact->tokens.size(), whole.tokens.size()) << n;
    LexerConfig config;
    config.emit_comments = true;
    config.emit_newlines = true;
    Lexer lexer(config);
    LexOutput chunked;
    for (std::size_t at = 0; at < n; at += 7) chunked.append(lexer.push(exact.substr(at, 7)));
    chunked.append(lexer.finish());
    ASSERT_EQ(chunked.tokens.size(), whole.tokens.size()) << n;
  }
}

}  // namespace
}  // namespace ovra::core::lexer_detail
