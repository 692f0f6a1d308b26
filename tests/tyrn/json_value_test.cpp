// The schema JSON reader and value: member order and repeated keys, the depth bound, number
// kinds, trailing text, and deep values that must not reach the call stack.
#include "tyrn/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace ovra::tyrn {
namespace {

// Checks how schema JSON is read into JsonValue and written back, and where the reader refuses
// text. Objects keep their members in order, so most checks compare the written text, which shows
// order and values at once. Deep nesting is bounded in the reader but not in values built by code,
// which must still be written and destroyed.
TEST(JsonValue, RepeatedKeyKeepsFirstPositionAndLastValue) {
  auto value = parse_json(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(value);
  EXPECT_EQ(json_text(*value), R"({"b":3,"a":2})");
  // Large objects collapse through the index; same outcome.
  std::string text = "{";
  // The loop adds 40 distinct keys and the last member repeats "k0", so 40 remain, with the late
  // value in the first slot.
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k0\":\"last\"}";
  auto large = parse_json(text);
  ASSERT_TRUE(large);
  ASSERT_EQ(large->as_object().size(), 40u);
  EXPECT_EQ(large->as_object()[0].first, "k0");
  EXPECT_EQ(large->as_object()[0].second, JsonValue("last"));
}

TEST(JsonValue, NumberKinds) {
  // Whole numbers stay integers up to the largest 64-bit unsigned value; one more becomes a
  // double. A point or an exponent gives a double even for 1.0 and 1e2. Overflow reads as infinity
  // and underflow as 0, not as an error.
  auto value = parse_json(R"([0, 7, -3, -0, 18446744073709551615, 18446744073709551616, 1.0, 1e2,
                               0.1, 1e400, -1e400, 1e-400])");
  ASSERT_TRUE(value);
  const JsonArray& a = value->as_array();
  EXPECT_EQ(a[0].kind(), JsonKind::kUint);
  EXPECT_EQ(a[1], JsonValue(std::uint64_t{7}));
  EXPECT_EQ(a[2], JsonValue(std::int64_t{-3}));
  EXPECT_EQ(a[3], JsonValue(std::uint64_t{0}));  // one form per number: -0 is 0
  EXPECT_EQ(a[4].as_uint(), 18446744073709551615u);
  EXPECT_EQ(a[5].kind(), JsonKind::kDouble);
  EXPECT_EQ(a[6].kind(), JsonKind::kDouble);
  EXPECT_EQ(a[7].kind(), JsonKind::kDouble);
  EXPECT_EQ(a[8].as_double(), 0.1);  // read by from_chars: correctly rounded
  EXPECT_TRUE(std::isinf(a[9].as_double()) && a[9].as_double() > 0);
  EXPECT_TRUE(std::isinf(a[10].as_double()) && a[10].as_double() < 0);
  EXPECT_EQ(a[11].as_double(), 0.0);
}

TEST(JsonValue, DepthBoundAndTrailingText) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json(nested(127)));
  EXPECT_FALSE(parse_json(nested(128)));
  EXPECT_FALSE(parse_json(nested(1000000)));
  EXPECT_TRUE(parse_json(" {} \n\t"));
  // The third text starts with a no-break space, which JSON does not count as whitespace.
  for (const char* bad : {"{} x", "{}{}", "\xC2\xA0{}", "", "{", "[1,]", "{\"a\" 1}"}) {
    EXPECT_FALSE(parse_json(bad)) << bad;
  }
}

TEST(JsonValue, DeepValuesAreTakenApartWithoutRecursion) {
  JsonValue value = JsonArray{};
  for (int i = 0; i < 1000000; ++i) {
    JsonObject object;
    object.push_back("x", std::move(value));
    JsonArray array;
    array.push_back(JsonValue(std::move(object)));
    value = std::move(array);
  }
  const std::string text = json_text(value);
  // Each round adds eight characters, the six of [{"x": and the two of }], around the innermost
  // [].
  EXPECT_EQ(text.size(), 1000000u * 8 + 2);
}  // destroyed here

TEST(JsonObject, SwapRemoveMovesLastIntoSlot) {
  JsonObject object;
  object.push_back("a", 1);
  object.push_back("b", 2);
  object.push_back("c", 3);
  // The last member "c" moves into the freed slot, so removal changes the order. The set calls
  // below replace "b" in place and append "d".
  EXPECT_EQ(object.swap_remove(0), JsonValue(1));
  EXPECT_EQ(json_text(JsonValue(object)), R"({"c":3,"b":2})");
  object.set("b", 5);
  object.set("d", 6);
  EXPECT_EQ(json_text(JsonValue(object)), R"({"c":3,"b":5,"d":6})");
}

}  // namespace
}  // namespace ovra::tyrn
