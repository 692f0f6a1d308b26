// The validation-only road reports what the full road reports, and never returns events.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/compile.h"
#include "core/compile_dump.h"

namespace ovra::core {
namespace {

// Takes the options by value and changes only what is returned as events or kept in them; mode,
// policy and limits stay as the caller set them, so both roads judge by the same rules.
CompileOptions validation_only(CompileOptions options) {
  options.keep_events_on_error = false;
  options.shallow_container_values = true;
  options.build_event_lookup = false;
  options.build_header_fields = false;
  options.carry_attributes = false;
  return options;
}

// Copies the errors into an otherwise default result before dumping it. Events and other output
// differ between the roads by design and must not enter the comparison.
std::string errors_of(const CompileResult& result) {
  CompileResult errors_only;
  errors_only.errors = result.errors;
  return testing::dump_compile_result(errors_only);
}

struct RoadCase {
  const char* source;
  CompileMode mode;
};

// Each source has to fail on the full road, since the test expects errors there; a source that
// compiled would compare nothing.
const RoadCase kRoadCases[] = {
    {"a = 1\na = 2\no = {x = 1, x = 2, x = 3}\nl = [1, {k = 1, k = 2}]\n", CompileMode::kTransport},
    {"i : int = \"s\"\nm : Money<x> = 5\nt : switch = on\nb : base64 = &A\n",
     CompileMode::kTransport},
    {"a = 5\nb : int = ~a\nc : int = ~nope\nd : string = ~>a\ne : int = ~f\nf : int = ~e\n",
     CompileMode::kTransport},
    {"a @{x = 1} = 1\nb = ~a.@.x.@.y\nc = ~c\nd = ~e\ne = 1\nl = [1, ~l]\n",
     CompileMode::kTransport},
    {"a @{t = on, v : int = \"s\", m : Money = 1} = 1\nt = on\nf = [on, off]\no = {x = 1}\n"
     "n : node = <item : label (1)>\n",
     CompileMode::kStrict},
    {"ovra:mode = \"custom\"\nt = on\nl = [\\id\\ : int = \"s\", 2]\n", CompileMode::kFromHeader},
    {"ovra:profile = \"ovra.gp.profile.v1\"\nb : sep[1] = ^-\nr : radix[65] = %ff\n",
     CompileMode::kTransport},
};

TEST(ValidateRoadsTest, ValidationOnlyRoadReportsWhatTheFullRoadReports) {
  for (const RoadCase& c : kRoadCases) {
    SCOPED_TRACE(c.source);
    CompileOptions options;
    options.mode = c.mode;
    const CompileResult full = compile_with_front_end(c.source, options, false);
    const CompileResult light = compile_with_front_end(c.source, validation_only(options), false);
    EXPECT_FALSE(full.errors.empty());
    EXPECT_EQ(errors_of(light), errors_of(full));
    // Together with the non-empty errors above, this covers a failed compile.
    // `keep_events_on_error` is off on this road.
    EXPECT_TRUE(light.events.empty());
  }
}

// Every source of the validation goldens that fails the full road (keeping no events) fails
// the validation-only road with the same findings.
TEST(ValidateRoadsTest, GoldenSourcesReportAlikeOnBothRoads) {
  const std::filesystem::path dir = std::filesystem::path(OVRA_TEST_DATA) / "validate";
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".ovra") continue;
    std::filesystem::path options_path = entry.path();
    // `replace_extension` changes `options_path` itself and returns it. Sources with an options
    // file are skipped because both runs below use default options.
    if (std::filesystem::exists(options_path.replace_extension(".options"))) continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream source;
    source << in.rdbuf();
    const CompileResult full = compile_with_front_end(source.str(), {}, false);
    // A source that compiles has no findings to compare, so the light road isn't run for it.
    if (full.errors.empty()) continue;
    EXPECT_EQ(errors_of(compile_with_front_end(source.str(), validation_only({}), false)),
              errors_of(full));
    ++compared;
  }
  // At least eleven failing sources must be compared, so the test can't turn hollow if the skips
  // above begin to take nearly everything.
  EXPECT_GT(compared, 10);
}

// The light value copies of the validation-only road keep the payloads the datatype checks
// read: a valid base64, hex or radix value passes on both roads and an invalid one fails on both.
TEST(ValidateRoadsTest, ValidationOnlyRoadKeepsSigilPayloads) {
  for (const char* source : {"v : base64 = &QQ==\n", "v : base64 = &QR==\n", "v : hex = #ff\n",
                             "v : hex = #ff_\n", "v : radix2 = %101\n"}) {
    const auto full = compile_with_front_end(source, {}, false).errors;
    const auto light = compile_with_front_end(source, validation_only({}), false).errors;
    EXPECT_EQ(full, light) << source;
  }
  // Equal errors alone would also hold if both roads judged every payload alike, so one valid and
  // one invalid value are pinned. In "QR==" the R is 17, binary 010001, and its last four bits,
  // which fill no byte, are not zero; Q is 16, and there they are.
  EXPECT_TRUE(compile_with_front_end("v : base64 = &QQ==\n", validation_only({}), false)
                  .errors.empty());
  EXPECT_FALSE(compile_with_front_end("v : base64 = &QR==\n", validation_only({}), false)
                   .errors.empty());
}

}  // namespace
}  // namespace ovra::core
