/*
 * Checks UTF-8 in both directions: a table of byte strings is decoded one step at a time, and
 * scalars are encoded and then decoded again. A decoding step reports a scalar, the bytes it used
 * and a validity flag, and malformed input gives U+FFFD with a size of at least one, so a caller
 * can keep moving forward.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

using ovra::base::decode_utf8;

TEST(Utf8, DecodesAndRejects) {
  struct Case {
    std::string bytes;
    char32_t scalar;
    std::size_t size;
    bool valid;
  };
  // The size of a failed step decides where decoding resumes. A sequence cut off by the end of the
  // text is taken whole, here two bytes, while a bad continuation takes just the lead byte, so the
  // 0x28 after 0xE2 can still be read as "(".
  const Case cases[] = {
      {"a", U'a', 1, true},
      {"\xC3\xA9", 0xE9, 2, true},
      {"\xE2\x82\xAC", 0x20AC, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xC0\xAF", 0xFFFD, 1, false},           // overlong lead
      {"\xED\xA0\x80", 0xFFFD, 1, false},       // surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},   // above U+10FFFF
      {"\xE2\x82", 0xFFFD, 2, false},           // truncated at the end
      {"\xE2\x28\xA1", 0xFFFD, 1, false},       // bad continuation
      {"\x80", 0xFFFD, 1, false},               // stray continuation
  };
  for (const Case& c : cases) {
    const auto step = decode_utf8(c.bytes, 0);
    EXPECT_EQ(step.scalar, c.scalar) << c.bytes;
    EXPECT_EQ(step.size, c.size) << c.bytes;
    EXPECT_EQ(step.valid, c.valid) << c.bytes;
  }
}

TEST(Utf8, EncodesEveryLength) {
  // One scalar for each encoded length from one to four bytes.
  for (char32_t cp : {U'A', char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F600}}) {
    std::string out;
    ovra::base::append_utf8(out, cp);
    const auto step = decode_utf8(out, 0);
    EXPECT_TRUE(step.valid);
    EXPECT_EQ(step.scalar, cp);
    EXPECT_EQ(step.size, out.size());
  }
  EXPECT_EQ(ovra::base::count_utf8_scalars("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
}
