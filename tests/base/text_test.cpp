// Hexadecimal digit reading and "{}" template filling shared by the layers' parsers and tables.
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/message_template.h"

namespace ovra::base {
namespace {

// Compares both functions with a plain range calculation over the full byte range, so a lookup
// that goes wrong outside ASCII is caught too.
TEST(HexDigits, ValueOfEveryByte) {
  // The counter is an int because a char could not reach 256 and the loop would not end. Where
  // char is signed, bytes from 128 up arrive as negative values and must still give -1.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    int expected = -1;
    // The three ranges do not overlap, so at most one assignment replaces the -1. For 'f' the
    // second gives 5 + 10 = 15.
    if (b >= '0' && b <= '9') expected = b - '0';
    if (b >= 'a' && b <= 'f') expected = b - 'a' + 10;
    if (b >= 'A' && b <= 'F') expected = b - 'A' + 10;
    EXPECT_EQ(hex_digit_value(c), expected) << b;
    EXPECT_EQ(is_ascii_hex_digit(c), expected >= 0) << b;
  }
}

TEST(HexDigits, ReadHex4) {
  struct Case {
    std::string_view text;
    std::size_t pos;
    // Four digits reach at most 0xFFFF, so -1 is free to mean failure.
    long expected;
  };
  // Failure covers too few digits left, a position at or past the end, and a sign, which a general
  // number parser would take.
  const Case cases[] = {
      {"00e9", 0, 0xE9}, {"xFfFf", 1, 0xFFFF}, {"\\uD83D", 2, 0xD83D}, {"12345", 1, 0x2345},
      {"123", 0, -1},    {"12g4", 0, -1},      {"1234", 1, -1},        {"1234", 4, -1},
      {"1234", 9, -1},   {"", 0, -1},          {"-123", 0, -1},        {"+123", 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_hex4(c.text, c.pos), c.expected) << c.text << " at " << c.pos;
  }
}

// A hole is the exact pair "{}", and doubled braces are no escape: in "{{}}" the inner pair is
// filled and the outer braces stay. Holes without an argument stay as text, and surplus arguments
// are dropped.
TEST(MessageTemplate, FillsHolesInOrder) {
  EXPECT_EQ(fill_message_template("{} and {}", {"a", "b"}), "a and b");
  EXPECT_EQ(fill_message_template("{{}}", {"x"}), "{x}");
  EXPECT_EQ(fill_message_template("{} {}", {"only"}), "only {}");
  EXPECT_EQ(fill_message_template("none", {"unused"}), "none");
  EXPECT_EQ(fill_message_template("end {", {"x"}), "end {");
  EXPECT_EQ(fill_message_template("{}"), "{}");
}

// The writer receives the output string and one argument, so 22 becomes 44 through its doubling.
// The prefix shows that existing text is kept.
TEST(MessageTemplate, AppendsThroughTheGivenWriter) {
  std::string out = "> ";
  append_filled_template(out, "{} is {}", {1, 22},
                         [](std::string& text, int n) { append_decimal(text, n * 2); });
  EXPECT_EQ(out, "> 2 is 44");
}

}  // namespace
}  // namespace ovra::base
