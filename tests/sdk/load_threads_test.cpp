// The one-pass load with its finalization walking the source on a thread of its own against the
// load with one walk for both: the same status, events, finalization, validation and schema
// error for every document, whether the load goes through or must fall back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sdk/load.h"

namespace ovra::sdk {
namespace {

using core::OnePassStatus;

struct Road {
  OnePassDocumentLoad load;
  std::string events;  // the written events, when written
};

Road load_on(LoadThreads threads, const std::string& source, finalize::FinalizeMode mode,
             core::DocumentScope scope, const std::optional<std::string>& schema) {
  Road road;
  core::StringJsonBuffer events;
  road.load = load_document_one_pass(source, mode, scope, schema, events, 0, threads);
  if (road.load.compile.status == OnePassStatus::kWritten) {
    road.events = events.text.substr(0, road.load.compile.end);
  }
  return road;
}

std::string records(int count, std::string_view last = "") {
  std::string out;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    out += "service_" + n + " = {name = \"service " + n + "\", port = " + n +
           ", tags = [\"a\", \"b\"], limits = {rps = 1.5, on = true}}\n";
  }
  return out.append(last);
}

// Bindings whose finalized text is longer than their source (a toggle is written as true): a
// mebibyte of them outgrows the finalization's reserved room, which is moved while its pages are
// being asked for ahead of the writing.
std::string toggles(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "t" + std::to_string(i) + " = on\n";
  return out;
}

constexpr char kRules[] = R"({"schema_id":"t","schema_version":"1","rules":[
  {"path":"$.service_1.port","constraints":{"min_value":"5"}},
  {"path":"$.service_2.name","constraints":{"pattern":"[a-z]+"}},
  {"path":"$.missing","constraints":{"required":true}}]})";

TEST(LoadThreads, BothRoadsGiveTheSameLoad) {
  struct Case {
    const char* name;
    std::string source;
    std::optional<std::string> schema;
    OnePassStatus status;  // what both roads end with
    finalize::FinalizeMode mode = finalize::FinalizeMode::kStrict;
    core::DocumentScope scope = core::DocumentScope::kPayload;
    bool outgrows_room = false;  // the finalization is longer than the room reserved for it
  };
  const std::string many = records(400);
  const std::vector<Case> cases = {
      {"clean", many, std::nullopt, OnePassStatus::kWritten},
      {"empty", "", std::nullopt, OnePassStatus::kWritten},
      {"schema with findings", many, kRules, OnePassStatus::kWritten},
      {"schema that fails to load", many, "{", OnePassStatus::kWritten},
      {"loose finding", records(3, "big = 99999999999999999999\n"), std::nullopt,
       OnePassStatus::kWholeRoad, finalize::FinalizeMode::kLoose},
      // The finalization declines at the last binding, long after the events' walk started.
      {"finding at the end", records(400, "big = 99999999999999999999\n"), std::nullopt,
       OnePassStatus::kWholeRoad},
      {"finding at the start", "big = 99999999999999999999\n" + many, std::nullopt,
       OnePassStatus::kWholeRoad},
      {"reserved key", records(3, "\"@\" = 1\n"), std::nullopt, OnePassStatus::kWholeRoad},
      {"reference", records(3, "b = ~service_1\n"), std::nullopt, OnePassStatus::kWholeRoad},
      {"attributes", records(3, "a @{k = 1} = 3\n"), std::nullopt, OnePassStatus::kWritten},
      // The validation takes no attributes: the events' walk must decline them too.
      {"attributes with a schema", records(3, "a @{k = 1} = 3\n"), kRules,
       OnePassStatus::kWholeRoad},
      {"typed element", records(3, "l = [\\id\\ : int = 7, 8]\n"), std::nullopt,
       OnePassStatus::kWritten},
      {"compile error", records(3, "a = \n"), std::nullopt, OnePassStatus::kWholeRoad},
      {"repeated key", records(3, "service_1 = 2\n"), std::nullopt, OnePassStatus::kWholeRoad},
      {"header, full scope", "ovra:header = {\n  title = \"T\"\n}\n" + records(3), std::nullopt,
       OnePassStatus::kWritten, finalize::FinalizeMode::kStrict, core::DocumentScope::kFull},
      {"header scope", records(3), kRules, OnePassStatus::kWritten, finalize::FinalizeMode::kStrict,
       core::DocumentScope::kHeader},
      {"finalization longer than its room", toggles(90000), std::nullopt,
       OnePassStatus::kWritten, finalize::FinalizeMode::kStrict, core::DocumentScope::kPayload,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Road one = load_on(LoadThreads::kOne, c.source, c.mode, c.scope, c.schema);
    const Road two = load_on(LoadThreads::kTwo, c.source, c.mode, c.scope, c.schema);
    EXPECT_EQ(one.load.compile.status, c.status);
    ASSERT_EQ(two.load.compile.status, one.load.compile.status);
    if (one.load.compile.status != OnePassStatus::kWritten) continue;
    EXPECT_EQ(two.load.compile.end, one.load.compile.end);
    EXPECT_EQ(two.load.compile.by_token_walk, one.load.compile.by_token_walk);
    EXPECT_EQ(two.events, one.events);
    ASSERT_TRUE(one.load.finalization && two.load.finalization);
    EXPECT_EQ(two.load.finalization->json, one.load.finalization->json);
    if (c.outgrows_room) {
      EXPECT_GE(c.source.size() + c.source.size() / 8, std::size_t{1} << 20);
      EXPECT_GT(two.load.finalization->json.size(), c.source.size() + c.source.size() / 8);
    }
    EXPECT_EQ(two.load.finalization->errors, one.load.finalization->errors);
    EXPECT_EQ(two.load.finalization->warnings, one.load.finalization->warnings);
    EXPECT_EQ(two.load.validation, one.load.validation);
    EXPECT_EQ(two.load.schema_error, one.load.schema_error);
    EXPECT_EQ(two.load.schema_error.has_value(), c.schema == "{");
  }
}

// The road is picked by the source's size unless asked for: a large load on two threads (no
// contract, one that fails to load, or one whose validation rides on the events' walk) still
// gives the one-thread answer (the whole road is its reference elsewhere).
TEST(LoadThreads, TheSizedRoadAgreesWithOneThread) {
  const std::string source = records(3000);
  ASSERT_GE(source.size(), kLoadThreadBytes);
  for (const std::optional<std::string>& schema :
       {std::optional<std::string>(), std::optional<std::string>("{"),
        std::optional<std::string>(kRules)}) {
    const Road sized = load_on(LoadThreads::kBySize, source, finalize::FinalizeMode::kStrict,
                               core::DocumentScope::kPayload, schema);
    const Road one = load_on(LoadThreads::kOne, source, finalize::FinalizeMode::kStrict,
                             core::DocumentScope::kPayload, schema);
    ASSERT_EQ(sized.load.compile.status, OnePassStatus::kWritten);
    EXPECT_EQ(sized.events, one.events);
    EXPECT_EQ(sized.load.finalization->json, one.load.finalization->json);
    EXPECT_EQ(sized.load.validation, one.load.validation);
    EXPECT_EQ(sized.load.schema_error, one.load.schema_error);
  }
}

}  // namespace
}  // namespace ovra::sdk
