// One document down both roads: the compiler road (native events finalized) and the Runel road
// (the compile's Runel text read, validated and materialized as portable JSON).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/compile.h"
#include "finalize/finalize.h"
#include "finalize_support.h"
#include "oxt/runel.h"
#include "portable/runel_projection.h"

namespace ovra::finalize {
namespace {

using ::testing::IsEmpty;
using testing::Outcome;

// What compile_runel writes (no header setting, no document projection), then the reader, the
// validator and portable JSON with the stream's profile and projection.
Outcome runel_road(const std::string& source, FinalizeMode mode = FinalizeMode::kStrict) {
  core::CompileResult compiled = core::compile(source, {});
  EXPECT_THAT(compiled.errors, IsEmpty()) << source;
  const auto text = portable::encode_native_events_runel(compiled.events, {});
  EXPECT_TRUE(text.has_value()) << source;
  if (!text) return {};
  const auto stream = oxt::read_runel_stream(*text, oxt::default_oxt_limits());
  EXPECT_TRUE(stream.has_value()) << *text;
  if (!stream) return {};
  PortableJsonOptions options = portable_json_default_options();
  options.mode = mode;
  options.profile = stream->profile;
  options.projection = stream->projection;
  return testing::outcome_of(materialize_portable_json(stream->records, options));
}

Outcome compiler_road(const std::string& source, FinalizeMode mode = FinalizeMode::kStrict) {
  FinalizeOptions options;
  options.mode = mode;
  return testing::finalize_source(source, options);
}

TEST(CrossRoad, CommonValuesGiveTheSameJson) {
  const std::string source =
      "name = \"inventory\"\nport = 8443\nratio = 0.75\nbig = 1_000\nneg = -0\non = true\n"
      "list = [1, [2, 3], {k = \"v\"}]\ntuple = (1, \"x\")\nobj = {a = 1, b = {c = [true]}}\n"
      "node = <t (1, \"x\")>\nnothing = !none\nday = 2024-01-15\ncopy = ~obj.b\n"
      "item = ~list[1]\n";
  const Outcome native = compiler_road(source);
  const Outcome portable = runel_road(source);
  EXPECT_EQ(native.json,
            R"({"name":"inventory","port":8443,"ratio":0.75,"big":1000,"neg":0,"on":true,)"
            R"("list":[1,[2,3],{"k":"v"}],"tuple":[1,"x"],"obj":{"a":1,"b":{"c":[true]}},)"
            R"("node":{"$node":"t","$children":[1,"x"]},"nothing":null,"day":"2024-01-15",)"
            R"("copy":{"c":[true]},"item":[2,3]})");
  EXPECT_EQ(portable.json, native.json);
  EXPECT_THAT(native.errors, IsEmpty());
  EXPECT_THAT(portable.errors, IsEmpty());
}

// Where the roads differ by design: the projection lowers hex digits, and the two roads word
// their findings apart (portable JSON names the radix digits without underscores).
TEST(CrossRoad, PinnedDifferences) {
  const std::string source = "h = #FF_a0\nu = 9007199254740992\nr : radix2 = %1_2\n";
  const Outcome native = compiler_road(source);
  const Outcome portable = runel_road(source);
  EXPECT_EQ(native.json, R"({"h":"FFa0","u":"9007199254740992","r":"12"})");
  EXPECT_EQ(portable.json, R"({"h":"ffa0","u":"9007199254740992","r":"12"})");
  EXPECT_EQ(native.errors, (std::vector<std::string>{
                               "FINALIZE_UNSAFE_NUMBER|Numeric literal exceeds JSON safe range: "
                               "9007199254740992|$.u",
                               "FINALIZE_INVALID_RADIX_BASE|Radix literal exceeds declared radix "
                               "2: %1_2|$.r|3:1-3:18"}));
  EXPECT_EQ(portable.errors,
            (std::vector<std::string>{
                "FINALIZE_UNSAFE_NUMBER|Numeric literal is not safely representable in JSON: "
                "9007199254740992|$.u",
                "FINALIZE_INVALID_RADIX_BASE|Radix literal exceeds declared radix 2: %12|$.r"}));
}

}  // namespace
}  // namespace ovra::finalize
