/*
 * Pins the exact bytes of JSON output at three levels: functions that append to a std::string,
 * raw-memory writers that fill a caller's buffer, and JsonWriter, which builds a whole value from
 * a sequence of calls. Tables hold literal expected text, while sweeps and random inputs compare
 * one form with another or read the text back. Invalid UTF-8 is treated differently by level: the
 * string functions write U+FFFD and report it, whereas JsonWriter yields an error instead of text
 * from finish(). JsonWriter calls made in an order that cannot form one complete value must throw
 * InternalFault.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/internal_fault.h"

namespace {

using ovra::base::append_json_double;
using ovra::base::append_json_string;
using ovra::base::JsonWriteError;
using ovra::base::JsonWriter;

std::string double_text(double value) {
  std::string out;
  append_json_double(out, value);
  return out;
}

TEST(JsonString, EscapeTable) {
  using namespace std::string_literals;
  struct Case {
    // A std::string keeps its length, which the cases with a NUL byte need: "x\0y"s holds three
    // bytes, while a plain literal would be cut to "x".
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\tb\nc\x1f", R"("a\tb\nc\u001f")"},
      {"\b\f\r", R"("\b\f\r")"},
      {"\x01\x0b\x0e\x1a", R"("\u0001\u000b\u000e\u001a")"},
      {"\0"s, R"("\u0000")"},
      {"x\0y"s, R"("x\u0000y")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"a/b", R"("a/b")"},                             // "/" is not escaped
      {"\x7f", "\"\x7f\""},                            // DEL is copied
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},              // é as UTF-8 bytes
      {"\xF0\x9F\x98\x80!", "\"\xF0\x9F\x98\x80!\""},  // four-byte scalar
      {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},            // U+2028 copied
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_TRUE(append_json_string(out, c.text)) << c.json;
    EXPECT_EQ(out, c.json);
  }
}

TEST(JsonString, InvalidUtf8IsReplacedAndReported) {
  struct Case {
    std::string text;
    std::string json;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // One U+FFFD stands for the longest prefix that could still have begun a scalar. E2 82 is such a
  // prefix, so it gives one; ED cannot be followed by A0, so ED A0 80 gives three, one per byte.
  const Case cases[] = {
      {"\x80", "\"" + fffd + "\""},  // stray continuation
      {"a\xFF"
       "b",
       "\"a" + fffd + "b\""},                              // never a lead byte
      {"\xC3", "\"" + fffd + "\""},                        // truncated at the end
      {"\xE2\x82(", "\"" + fffd + "(\""},                  // maximal subpart replaced once
      {"\xED\xA0\x80", "\"" + fffd + fffd + fffd + "\""},  // surrogate
      {"\xC0\xAF\"", "\"" + fffd + fffd + "\\\"\""},       // overlong, then an escape
  };
  for (const Case& c : cases) {
    // The leading bracket shows that text already in the string survives even when the input is
    // invalid.
    std::string out = "[";
    EXPECT_FALSE(append_json_string(out, c.text)) << c.json;
    EXPECT_EQ(out, "[" + c.json);
  }
}

// Long texts are scanned word by word and escaped in chunks: every special byte must be found at
// every offset, and scalars and invalid sequences that straddle a chunk edge must stay whole.
TEST(JsonString, PositionSweepOverWordsAndChunks) {
  struct Piece {
    std::string text;
    std::string json;
    bool valid;
  };
  const Piece pieces[] = {
      {std::string(1, '\0'), "\\u0000", true},
      {"\x1f", "\\u001f", true},
      {"\"", "\\\"", true},
      {"\\", "\\\\", true},
      {"\n", "\\n", true},
      {"\x7f", "\x7f", true},
      {" ", " ", true},
      {"\xC3\xA9", "\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
      {"\xFF", "\xEF\xBF\xBD", false},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD", false},
  };
  // Short texts are copied a word at a time before they are checked, longer ones scanned first:
  // the piece at every place of a word, on both sides of the length where the two part, through
  // each writer.
  for (const Piece& piece : pieces) {
    // The offsets crowd around word and block edges such as 8, 64 and 256, so that multi-byte
    // pieces straddle them: the four-byte scalar at offset 254 covers bytes 254 to 257.
    for (std::size_t offset : {0, 1, 2, 3, 5, 6, 7, 8, 9, 15, 16, 40, 55, 56, 57, 62, 63, 64, 65,
                               250, 253, 254, 255, 256, 257, 600}) {
      // With tail 0 a truncated sequence meets the end of the text; otherwise it meets a 'z',
      // which is no continuation byte. Both must give a single U+FFFD.
      for (std::size_t tail : {0, 1, 5, 20}) {
        const std::string text = std::string(offset, 'a') + piece.text + std::string(tail, 'z');
        const std::string json =
            "\"" + std::string(offset, 'a') + piece.json + std::string(tail, 'z') + "\"";
        const std::string where = "offset " + std::to_string(offset) + " tail " +
                                  std::to_string(tail) + " piece " + piece.json;
        std::string out;
        EXPECT_EQ(append_json_string(out, text), piece.valid);
        EXPECT_EQ(out, json) << where;
        std::vector<char> buffer(ovra::base::json_string_room(text.size()));
        bool valid = true;
        // The writer returns the position after its last byte, so the result is read as a range
        // and needs no terminator.
        char* end = ovra::base::write_json_string(buffer.data(), text, valid);
        EXPECT_EQ(std::string(buffer.data(), end), json) << where;
        EXPECT_EQ(valid, piece.valid);
        JsonWriter writer;
        writer.write_string(text);
        auto written = std::move(writer).finish();
        if (piece.valid) {
          // An error becomes an empty string here, which cannot equal the expected text because
          // that holds at least its two quotes.
          EXPECT_EQ(written.value_or(""), json) << where;
        } else {
          EXPECT_FALSE(written.has_value()) << where;
        }
      }
    }
  }
  // Many escapes in a row fill a chunk's room to its worst case.
  const std::string controls(1000, '\x01');
  // Each 0x01 grows from one byte to six, so 1000 bytes of input become 6002 with the quotes.
  std::string expected = "\"";
  for (std::size_t i = 0; i < controls.size(); ++i) expected += "\\u0001";
  expected += "\"";
  EXPECT_EQ(ovra::base::json_string_literal(controls), expected);
}

TEST(JsonString, AppendsAfterExistingText) {
  std::string out = "prefix:";
  append_json_string(out, "v");
  EXPECT_EQ(out, "prefix:\"v\"");
  EXPECT_EQ(ovra::base::json_string_literal("a\"b"), R"("a\"b")");
}

TEST(JsonDouble, LayoutTable) {
  struct Case {
    double value;
    const char* json;
  };
  // Magnitudes from 1e-5 up to but not including 1e16 are written plainly with a decimal point,
  // others with an exponent, and zero keeps its sign. Digits are the fewest that read back to the
  // same double. 9007199254740993 is 2^53 + 1, which a double cannot hold, so its literal is
  // already ...992 before it is written. JSON has no infinity or NaN, hence null.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-1.0, "-1.0"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},  // largest double below 1e16
      {1e16, "1e16"},
      {-1e16, "-1e16"},
      {1.5e16, "1.5e16"},
      {123456789012345680000.0, "1.2345678901234568e20"},
      {1e-5, "0.00001"},
      {1.2345e-5, "0.000012345"},
      {1e-6, "1e-6"},
      {0.000001, "1e-6"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-1.5e-7, "-1.5e-7"},
      {5e-324, "5e-324"},
      {DBL_MIN, "2.2250738585072014e-308"},
      {DBL_MAX, "1.7976931348623157e308"},
      {-DBL_MAX, "-1.7976931348623157e308"},
      {9007199254740993.0, "9007199254740992.0"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(double_text(c.value), c.json) << c.json;
}

// Every finite double must read back to itself, in both layouts and at their borders.
TEST(JsonDouble, RoundTripsRandomBitPatterns) {
  // The fixed seed gives the same sequence on every run, so a failure can be repeated.
  std::mt19937_64 rng(20261221);
  int checked = 0;
  // Only finite values count towards the total; infinities and NaNs are drawn again, since null
  // cannot be read back.
  while (checked < 200000) {
    const std::uint64_t bits = rng();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    ++checked;
    const std::string text = double_text(value);
    double back = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(ec, std::errc()) << text;
    // from_chars stops quietly at the first character it cannot use, so success alone would let
    // trailing junk pass.
    ASSERT_EQ(end, text.data() + text.size()) << text;
    // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
    ASSERT_EQ(text.find('+'), std::string::npos) << text;
    const bool plain = text.find('e') == std::string::npos;
    const double magnitude = std::fabs(value);
    ASSERT_EQ(plain, magnitude >= 1e-5 && magnitude < 1e16) << text;
    if (plain) {
      // Without the point, a whole number such as 1.0 would look like an integer to a reader.
      ASSERT_NE(text.find('.'), std::string::npos) << text;
    }
  }
}

TEST(JsonInteger, Extremes) {
  std::string out;
  // The minimum's magnitude, 2^63, does not fit in int64_t, so a writer that simply negated the
  // signed value would overflow.
  ovra::base::append_json_int(out, std::numeric_limits<std::int64_t>::min());
  out.push_back(' ');
  ovra::base::append_json_int(out, std::numeric_limits<std::int64_t>::max());
  out.push_back(' ');
  ovra::base::append_json_uint(out, std::numeric_limits<std::uint64_t>::max());
  out.push_back(' ');
  ovra::base::append_json_uint(out, 0);
  out.push_back(' ');
  ovra::base::append_json_int(out, -7);
  EXPECT_EQ(out, "-9223372036854775808 9223372036854775807 18446744073709551615 0 -7");
}

// The raw-memory writers serve callers that size their buffer once; each must stay within its
// stated room and write what the appending forms write.
TEST(JsonRawWriters, MatchTheAppendingFormsWithinTheirRoom) {
  std::vector<std::uint64_t> values = {0, std::numeric_limits<std::uint64_t>::max()};
  for (std::uint64_t p = 1; p <= 1000000000000000000ULL; p *= 10) {
    // These sit on both sides of each change in digit count: p = 1000 gives 999, 1000, 1001 and
    // 9009. The largest, 9 * 10^18 + 9, still fits in 64 bits.
    for (std::uint64_t v : {p - 1, p, p + 1, p * 9 + 9}) values.push_back(v);
  }
  // Every width the short forms take apart (below 10^4, below 10^8), densely.
  for (std::uint64_t v = 0; v < 120000; v += 7) values.push_back(v);
  for (std::uint64_t v = 99990000; v < 100010000; v += 13) values.push_back(v);
  for (std::uint64_t v : values) {
    char buffer[ovra::base::kJsonUintRoom];
    char* end = ovra::base::write_json_uint(buffer, v);
    char expected[32];
    char* expected_end = std::to_chars(expected, expected + sizeof expected, v).ptr;
    EXPECT_EQ(std::string(buffer, end), std::string(expected, expected_end)) << v;
  }
  // The last entry is used again below as texts[5], so the order matters. Its literal is split
  // after \xFF because b, a and d are hex digits and would otherwise extend the escape.
  const std::string texts[] = {"", "plain", std::string(40, '\x01'), "a\"b\\c\n",
                               "\xC3\xA9\xF0\x9F\x98\x80", "ok\xFF" "bad\xF0\x9F"};
  for (const std::string& text : texts) {
    std::string appended;
    const bool append_valid = append_json_string(appended, text);
    std::vector<char> buffer(ovra::base::json_string_room(text.size()));
    bool valid = true;
    char* end = ovra::base::write_json_string(buffer.data(), text, valid);
    // The tightest entry is the run of 40 control bytes, which needs 40 * 6 + 2 = 242 bytes.
    ASSERT_LE(static_cast<std::size_t>(end - buffer.data()), buffer.size());
    EXPECT_EQ(std::string(buffer.data(), end), appended);
    EXPECT_EQ(valid, append_valid);
  }
  // A stray 0xFF between ASCII letters is one replacement character; the letters after it stay.
  std::string appended;
  EXPECT_FALSE(append_json_string(appended, texts[5]));
  EXPECT_EQ(appended, "\"ok\xEF\xBF\xBD" "bad\xEF\xBF\xBD\"");
}

TEST(JsonWriter, WritesRecordsCompactlyInKeyOrder) {
  // The calls pass no commas or colons; the writer places them from what is open and what came
  // before, including around the empty array and object inside the list.
  JsonWriter w;
  w.begin_object();
  w.write_key("code");
  w.write_string("SYNTAX_ERROR");
  w.write_key("path");
  w.write_string_or_null(std::nullopt);
  w.write_key("span");
  w.begin_object();
  w.write_key("start");
  w.begin_object();
  w.write_key("line");
  w.write_uint(1);
  w.write_key("column");
  w.write_uint_or_null(2);
  w.end_object();
  w.end_object();
  w.write_key("phase");
  w.write_null();
  w.write_key("message");
  w.write_string("a\tb");
  w.write_key("list");
  w.begin_array();
  w.write_bool(true);
  w.write_bool(false);
  w.write_int(-3);
  w.write_double(1e16);
  w.begin_array();
  w.end_array();
  w.begin_object();
  w.end_object();
  w.write_string_or_null("x");
  w.end_array();
  w.end_object();
  const auto text = std::move(w).finish();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, R"({"code":"SYNTAX_ERROR","path":null,"span":{"start":{"line":1,"column":2}},)"
                   R"("phase":null,"message":"a\tb","list":[true,false,-3,1e16,[],{},"x"]})");
}

TEST(JsonWriter, ScalarTopLevelValue) {
  JsonWriter w;
  w.write_double(0.5);
  EXPECT_EQ(std::move(w).finish().value(), "0.5");
}

TEST(JsonWriter, DeepNestingNeedsNoRecursion) {
  constexpr int kDepth = 1000000;
  JsonWriter w;
  for (int i = 0; i < kDepth; ++i) {
    w.begin_array();
    w.begin_object();
    w.write_key("k");
  }
  w.write_null();
  for (int i = 0; i < kDepth; ++i) {
    w.end_object();
    w.end_array();
  }
  const std::string text = std::move(w).finish().value();
  // Each round adds six characters on the way in, [{"k": and two on the way out, }] which makes 8;
  // the innermost null adds the last 4.
  EXPECT_EQ(text.size(), static_cast<std::size_t>(kDepth) * 8 + 4);
  EXPECT_EQ(text.substr(0, 8), R"([{"k":[{)");
}

TEST(JsonWriter, InvalidUtf8FailsTheWholeValue) {
  for (bool in_key : {false, true}) {
    JsonWriter w;
    w.begin_object();
    // The bad bytes sit in either the key or the value. The calls after them still go through, and
    // a later valid string must not clear the error, which is seen at finish().
    w.write_key(in_key ? "\xFF" : "k");
    w.write_string(in_key ? "v" : "\xC3");
    w.end_object();
    const auto text = std::move(w).finish();
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), JsonWriteError::kInvalidUtf8);
  }
  EXPECT_STREQ(ovra::base::json_write_error_text(JsonWriteError::kInvalidUtf8),
               "string is not valid UTF-8");
}

TEST(JsonWriter, MisuseIsAnInternalFault) {
  using Step = void (*)(JsonWriter&);
  // Lambdas without captures convert to plain function pointers, so they fit in one array.
  const Step misuses[] = {
      [](JsonWriter& w) { w.write_key("top"); },
      [](JsonWriter& w) { w.end_object(); },
      [](JsonWriter& w) { w.end_array(); },
      [](JsonWriter& w) {
        // The top level takes exactly one value.
        w.write_null();
        w.write_null();
      },
      [](JsonWriter& w) {
        // Inside an object a value needs a key before it.
        w.begin_object();
        w.write_null();
      },
      [](JsonWriter& w) {
        // A key must get its value before the next key.
        w.begin_object();
        w.write_key("a");
        w.write_key("b");
      },
      [](JsonWriter& w) {
        // An object cannot close while a key still waits for its value.
        w.begin_object();
        w.write_key("a");
        w.end_object();
      },
      [](JsonWriter& w) {
        w.begin_array();
        w.write_key("a");
      },
      [](JsonWriter& w) {
        // The closing call must match the innermost open container.
        w.begin_array();
        w.end_object();
      },
      [](JsonWriter& w) {
        // An open container makes finish() a fault, as does having written nothing, which the next
        // entry tries.
        w.begin_array();
        (void)std::move(w).finish();
      },
      [](JsonWriter& w) { (void)std::move(w).finish(); },
  };
  for (std::size_t i = 0; i < std::size(misuses); ++i) {
    // A fresh writer per step keeps the state left by one fault from causing the next.
    JsonWriter w;
    EXPECT_THROW(misuses[i](w), ovra::base::InternalFault) << "misuse " << i;
  }
}

}  // namespace
