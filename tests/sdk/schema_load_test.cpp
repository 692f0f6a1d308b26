// The schema road of a load on the one-pass walk against the whole road: the same validation,
// schema error and finalization for every document and contract, and the walk taken where the
// document's shapes allow it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/load.h"

namespace ovra::sdk {
namespace {

// Each case sends one source and one contract down both roads. When `one_pass` is false the test
// checks only that the walk declines; nothing else is compared for that case.
struct Case {
  const char* name;
  std::string source;
  std::string schema;
  bool one_pass;  // the walk answers (else the whole road must)
};

// Both arguments are spliced in as raw JSON, so `rules` must be a whole array and `members` a list
// of `"key":value` pairs with no leading comma. `contract("[]", R"("world":"closed")")` ends in
// `"rules":[],"world":"closed"}`.
std::string contract(std::string_view rules, std::string_view members = "") {
  std::string out = R"({"schema_id":"t","schema_version":"1","rules":)";
  out.append(rules);
  if (!members.empty()) out.append(",").append(members);
  return out + "}";
}

// The index in the key keeps the keys distinct, so the count of bindings is the only thing that
// grows: index 5 gives `k5 = [5, 2]`.
std::string many_bindings(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "k" + std::to_string(i) + " = [" + std::to_string(i) + ", 2]\n";
  return out;
}

TEST(SchemaLoad, OnePassRoadGivesTheWholeRoadsResult) {
  const std::string plain =
      "name = \"inventory\"\nport : int = 8443\nneg = -4\nlist = [1, [2, 3], {a = \"x\"}]\n"
      "tuple = (1, \"x\")\nobj = {a = 1, b = {c = [true]}}\nnothing = !none\nday = 2024-01-15\n"
      "flag = yes\nsvc \\s1\\ = {name = \"a\", port : int = 70000}\n";
  // Nearly every rule is broken by `plain` on purpose, so that the roads have findings to agree
  // on: `inventory` has 9 characters against a maximum of 5, 8443 exceeds 1024, -4 is signed,
  // `list` has 3 children where 4 are asked for, 2024 lies before 2025, and 70000 exceeds 65535.
  // `$.obj.b` holds exactly one child and keeps its rule.
  const std::string rules = R"([
    {"path":"$.name","constraints":{"type":"StringLiteral","min_length":3,"max_length":5,
                                    "pattern":"[a-z]+"}},
    {"path":"$.port","constraints":{"required":true,"min_value":"1","max_value":"1024"}},
    {"path":"$.neg","constraints":{"sign":"unsigned"}},
    {"path":"$.list","constraints":{"type_is":"tuple","min_children":4}},
    {"path":"$.list[1][0]","constraints":{"type":"StringLiteral"}},
    {"path":"$.tuple","constraints":{"length_exact":3}},
    {"path":"$.obj.b","constraints":{"min_children":1,"max_children":1}},
    {"path":"$.day","constraints":{"temporal_min_year":2025}},
    {"selector":"$.obj.*","constraints":{"type":"NumberLiteral"}},
    {"path":"$.svc.port","constraints":{"max_value":"65535"}},
    {"path":"$.missing","constraints":{"required":true}}])";
  // A contract that cannot be loaded still expects the walk to answer, because the schema error is
  // part of the result; only the document's own shapes or errors send it to the whole road. For
  // the event limit, 33333 bindings make 99999 events and 33334 make 100002, and passing the limit
  // must show in the validation rather than in a fallback.
  const std::vector<Case> cases = {
      {"findings", plain, contract(rules), true},
      {"closed world", plain, contract(rules, R"("world":"closed")"), true},
      {"clean", "a = 1\nb = \"x\"\n", contract(R"([{"path":"$.a","constraints":{"max_value":"2"}}])"),
       true},
      {"no rules", plain, contract("[]"), true},
      // Literals the walk hands as their texts, the validation making their values.
      {"literal texts",
       "hex = #7F\nradix = %-1_0.5\nenc = &aGk=\nat = 2024-01-02T10:30:00Z\nclock = 12:30:00\n"
       "ratio = 1.5e3\nword = \"quote\\\"d\"\nempty = \"\"\nl = [#10, 2024-01-15, \"ab\", -0.5]\n",
       contract(R"([
         {"path":"$.hex","constraints":{"type":"NumberLiteral"}},
         {"path":"$.radix","constraints":{"sign":"unsigned","min_length":9}},
         {"path":"$.enc","constraints":{"max_length":2}},
         {"path":"$.at","constraints":{"temporal_min_year":2025}},
         {"path":"$.clock","constraints":{"type":"TimeLiteral","pattern":"1[0-2]:.*"}},
         {"path":"$.ratio","constraints":{"max_value":"100"}},
         {"path":"$.word","constraints":{"min_length":10,"pattern":"q.*"}},
         {"path":"$.empty","constraints":{"min_length":1}},
         {"path":"$.l[2]","constraints":{"max_length":1}},
         {"path":"$.l[3]","constraints":{"sign":"unsigned"}},
         {"path":"$.l[1]","constraints":{"type":"StringLiteral"}}])"),
       true},
      // Three events a binding, under the default limit of 100000 events.
      {"event limit just held", many_bindings(33333),
       contract(R"([{"path":"$.k1","constraints":{"required":true}}])"), true},
      {"event limit just passed", many_bindings(33334),
       contract(R"([{"path":"$.k1","constraints":{"required":true}}])"), true},
      {"unknown contract member", plain, contract("[]", R"("resource_policy":{"max_events":1})"),
       true},
      {"bad rules", plain, contract(R"([{"path":"$.a","constraints":{"bogus":1}}])"), true},
      {"schema fails to load", plain, "{", true},
      {"schema not an object", plain, "[]", true},
      {"attributes", "a @{k = 1} = 3\n",
       contract(R"([{"path":"$.a","constraints":{"max_value":"2"}}])"), false},
      {"reference", "a = 1\nb = ~a\n", contract(R"([{"path":"$.b","constraints":{}}])"), false},
      {"typed element", "l = [\\id\\ : int = 7, 8]\n",
       contract(R"([{"path":"$.l[0]","constraints":{"max_value":"2"}}])"), false},
      {"compile error", "a = \n", contract("[]"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole road is the reference. It runs for every case, though its result is read only when
    // the walk has answered.
    const DocumentLoad whole =
        load_document(c.source, finalize::FinalizeMode::kStrict, core::DocumentScope::kPayload, c.schema);
    core::StringJsonBuffer events;
    const OnePassDocumentLoad walk = load_document_one_pass(
        c.source, finalize::FinalizeMode::kStrict, core::DocumentScope::kPayload, c.schema, events, 0);
    EXPECT_EQ(walk.compile.status == core::OnePassStatus::kWritten, c.one_pass);
    // After a fallback the walk's other results are not compared, since they belong to a load that
    // was not completed.
    if (walk.compile.status != core::OnePassStatus::kWritten) continue;
    // Reached only when the walk answered a case it should have declined; the expectation above
    // has already recorded that failure.
    if (!c.one_pass) continue;
    EXPECT_EQ(walk.validation, whole.validation);
    // Exactly one of the two is present: a contract that loads yields a validation, even one
    // without findings, and a contract that does not load yields a schema error.
    EXPECT_EQ(walk.validation.has_value(), !walk.schema_error.has_value());
    EXPECT_EQ(walk.schema_error, whole.schema_error);
    core::StringJsonBuffer plain_events;
    // The same document is loaded again without a contract. Validation rides along with the walk
    // and must not change what the walk writes, so the finalization and the events have to be
    // equal with and without it.
    const OnePassDocumentLoad no_schema =
        load_document_one_pass(c.source, finalize::FinalizeMode::kStrict,
                               core::DocumentScope::kPayload, std::nullopt, plain_events, 0);
    // This must be an assertion that stops the test, since both optionals are dereferenced right
    // below.
    ASSERT_TRUE(no_schema.finalization && walk.finalization);
    EXPECT_EQ(walk.finalization->json, no_schema.finalization->json);
    EXPECT_EQ(walk.finalization->errors, no_schema.finalization->errors);
    EXPECT_EQ(walk.compile.end, no_schema.compile.end);
    // Only the first `end` characters of a buffer are the events, so each text is cut there before
    // the comparison.
    EXPECT_EQ(events.text.substr(0, walk.compile.end), plain_events.text.substr(0, no_schema.compile.end));
  }
}

}  // namespace
}  // namespace ovra::sdk
