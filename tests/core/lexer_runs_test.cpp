// The lexer's byte-run scanners, which classify sixteen bytes at a time, against their rule read
// one byte at a time: every byte value as the run's end, at every place in and past a block,
// with runs shorter and longer than one block.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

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

}  // namespace
}  // namespace ovra::core::lexer_detail
