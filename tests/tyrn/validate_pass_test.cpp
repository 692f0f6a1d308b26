// The validation pass over hand-built events: its early stops, the contract's well-formedness,
// rule growth (selectors, datatype rules), required fields, references, the any_of choice, the
// node checks by stage and closed-world coverage.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tyrn/validate.h"
#include "validate_support.h"

namespace ovra::tyrn {
namespace {

using testing::errors_of;
using testing::event;
using testing::findings;
using testing::run;
using testing::scalar;
using testing::value;

TyrnValidationOptions policy(std::string_view object) {
  TyrnValidationOptions options;
  options.resource_policy = *parse_json(object);
  return options;
}

// A small document: a string, a number, a list of two and an object with one member.
std::vector<TyrnEvent> document() {
  TyrnValue list = value("ListNode");
  list.items = {scalar("NumberLiteral", "1"), scalar("StringLiteral", "x")};
  return {event("s", scalar("StringLiteral", "hello"), 10), event("n", scalar("NumberLiteral", "-3"), 20),
          event("l", list, 30), event("o", value("ObjectNode"), 40),
          event("o.m", scalar("StringLiteral", "v"), 50)};
}

TEST(ValidationPass, WithoutAContract) {
  std::vector<TyrnEvent> events = document();
  TyrnValidationResult result = validate_with_contract(events, {}, std::nullopt);
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(result.guarantees.at("$.s"), (std::vector<std::string>{"present", "non-empty-string"}));
  // Without a contract an event-count breach does not end the pass.
  events.push_back(event("s", scalar("StringLiteral", "again"), 60));
  result = validate_with_contract(events, policy(R"({"max_events":5})"), std::nullopt);
  EXPECT_EQ(findings(result.errors), "invalid_schema_policy@$ duplicate_binding@$.s:60");
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.guarantees.empty());
}

// An item path an event binds holds the event, whether the event comes before or after its
// list; the list's other items fill their paths.
TEST(ValidationPass, EventsWinOverTheItemsAtTheirPaths) {
  TyrnValue list = value("ListNode");
  list.items = {scalar("NumberLiteral", "1"), scalar("StringLiteral", "x")};
  const TyrnEvent bound = event("l.0", scalar("StringLiteral", "bound"), 20);
  const std::vector<std::vector<TyrnEvent>> orders = {{event("l", list, 10), bound},
                                                      {bound, event("l", list, 10)}};
  for (const std::vector<TyrnEvent>& events : orders) {
    EXPECT_EQ(errors_of(events, R"({"$.l[0]":{"type":"NumberLiteral"},"$.l[1]":{"type":"NumberLiteral"}})"),
              "type_mismatch@$.l[0]:20 type_mismatch@$.l[1]:10");
    const TyrnValidationResult result = validate_with_contract(events, {}, std::nullopt);
    EXPECT_EQ(result.guarantees.at("$.l[0]"), result.guarantees.at("$.l[1]"));
    EXPECT_EQ(result.guarantees.size(), 2u);
  }
}

TEST(ValidationPass, EarlyStops) {
  const std::vector<TyrnEvent> events = document();
  const std::string failing = R"([{"path":"$.s","constraints":{"type":"NumberLiteral"}}])";
  // With a contract, more events than max_events: the breach is the only finding.
  EXPECT_EQ(findings(run(events, failing, "", policy(R"({"max_events":4})")).errors),
            "invalid_schema_policy@$");
  // A policy-object error ends the pass before anything else.
  EXPECT_EQ(findings(run(events, failing, "", policy(R"({"max_events":"4","max_rules":0})")).errors),
            "invalid_schema_policy@$");
  // Schema-side limits: the rule count, every long label, then the depth of each rule.
  EXPECT_EQ(findings(run(events,
                         R"([{"path":"$.abcdef","constraints":{}},
                             {"selector":"$.*","constraints":{"attributes":{"k":{"any_of":[{}]}}}}])",
                         R"("datatype_rules":{"d":{"any_of":[{"any_of":[{}]}]}})",
                         policy(R"({"max_rules":1,"max_path_length":5,"max_schema_depth":2})"))
                         .errors),
            "invalid_schema_policy@$ invalid_schema_policy@$.abcdef "
            "invalid_schema_policy@$.*.@.k.any_of[0] "
            "invalid_schema_policy@datatype_rules.d.any_of[0].any_of[0]");
}

TEST(ValidationPass, WellFormednessStopsBeforeAnyRuleApplies) {
  const std::vector<TyrnEvent> events = document();
  // Each contract has a rule that would fail on $.s if rules were applied.
  const std::string bad_type = R"({"path":"$.s","constraints":{"type":"NumberLiteral"}})";
  struct Case {
    std::string rules;
    std::string members;
    std::string errors;
  };
  const std::vector<Case> cases = {
      {"[" + bad_type + R"(,{"path":"$.s","constraints":{"bogus":1}}])", "",
       "duplicate_rule_path@$.s"},
      {"[" + bad_type + R"(,{"path":"$.items[*]","constraints":{}}])", "",
       "invalid_schema_policy@$.items[*]"},
      {"[" + bad_type + R"(,{"selector":"$.l[*]","constraints":{}}])", "",
       "invalid_schema_policy@$.l[*]"},
      {"[" + bad_type + R"(,{"path":"$.n","constraints":{"datatype":"x"}}])",
       R"("datatype_allowlist":["y"])", "datatype_allowlist_reject@$.n"},
      {"[" + bad_type + R"(,{"selector":"$.*","constraints":{"typo":1}}])",
       R"("datatype_rules":{"b":{"min_length":-1},"a":{"sign":"x"}})",
       "unknown_constraint_key@datatype_rules.a unknown_constraint_key@datatype_rules.b "
       "unknown_constraint_key@$.*"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errors_of(events, c.rules, c.members), c.errors) << c.rules;
  }
  // An empty allowlist rejects nothing; the rule then applies.
  EXPECT_EQ(errors_of(events, "[" + bad_type + "]", R"("datatype_allowlist":[])"),
            "type_mismatch@$.s:10");
  // A reference policy the loader would refuse, a rule with both a path and a selector, and an
  // empty path (an object-form rule under the key "").
  SchemaContract contract = testing::contract("[" + bad_type + "]");
  contract.reference_policy = "deny";
  contract.rules.push_back(SchemaRule{"$.n", "$.*", {}});
  contract.rules.push_back(SchemaRule{"", std::nullopt, {}});
  EXPECT_EQ(findings(validate_with_contract(events, {}, contract).errors),
            "invalid_reference_constraint@$ rule_missing_path@- rule_missing_path@-");
}

TEST(ValidationPass, SelectorsDatatypeRulesAndRequiredFields) {
  std::vector<TyrnEvent> events = document();
  events[1].datatype = "Int32<8>";
  // A path rule and a selector on the same path: the path rule's constraints stay whole.
  EXPECT_EQ(errors_of(events, R"([{"path":"$.s","constraints":{"max_length":2}},
                                  {"selector":"$.*%StringLiteral","constraints":{"min_length":9}}])"),
            "string_length_violation@$.s:10");
  // Four matches under a budget of two: the first two get the constraints, later rules none.
  EXPECT_EQ(findings(run(events, R"([{"selector":"$.*","constraints":{"type":"BooleanLiteral"}},
                                     {"selector":"$.o.*","constraints":{"type":"BooleanLiteral"}}])",
                         "", policy(R"({"max_selector_expansions":2})"))
                         .errors),
            "invalid_schema_policy@$.* type_mismatch@$.l:30 type_mismatch@$.n:20");
  // Of the rules reaching one path, a path rule wins over every selector and an earlier selector
  // over a later one; a datatype rule then adds its members to whichever won.
  events[1].datatype = "Int32";
  EXPECT_EQ(errors_of(events, R"([{"selector":"$.*%StringLiteral","constraints":{"max_length":1}},
                                  {"selector":"$.*","constraints":{"type":"NumberLiteral"}},
                                  {"path":"$.n","constraints":{"type":"StringLiteral"}}])",
                      R"("datatype_rules":{"int32":{"max_value":"-5"}})"),
            "type_mismatch@$.l:30 type_mismatch@$.n:20 type_mismatch@$.o:40 "
            "numeric_form_violation@$.n:20 string_length_violation@$.s:10");
  events[1].datatype = "Int32<8>";
  // A selector matching nothing is an error only when required.
  EXPECT_EQ(errors_of(events, R"([{"selector":"$.none","constraints":{"required":true}},
                                  {"selector":"$.other","constraints":{}},
                                  {"path":"$.gone","constraints":{"required":true}},
                                  {"path":"$.s","constraints":{"required":true}}])"),
            "missing_required_field@$.none missing_required_field@$.gone");
  // Datatype rules: the base lower-cased; explicit members win member by member; a rule whose
  // name has capitals never applies.
  EXPECT_EQ(errors_of(events, R"([{"path":"$.n","constraints":{"max_value":"5"}}])",
                      R"("datatype_rules":{"int32":{"min_value":"0","max_value":"9"},
                                           "Int32":{"type":"StringLiteral"}})"),
            "numeric_form_violation@$.n:20");
  events[1].value = scalar("NumberLiteral", "7");
  EXPECT_EQ(errors_of(events, R"([{"path":"$.n","constraints":{"max_value":"5"}}])",
                      R"("datatype_rules":{"int32":{"min_value":"0","max_value":"9"}})"),
            "numeric_form_violation@$.n:20");
}

// Repeated and changing values under one bound: each node gets its own answer.
TEST(ValidationPass, RepeatedValuesUnderOneBound) {
  std::vector<TyrnEvent> events;
  const char* texts[] = {"5", "5", "1_0", "5", "x", "x", "9"};
  for (int i = 0; i < 7; ++i) {
    events.push_back(event("k" + std::to_string(i), scalar("NumberLiteral", texts[i]), i));
    events.back().datatype = "Int32";
  }
  EXPECT_EQ(errors_of(events, "[]", R"("datatype_rules":{"int32":{"max_value":"9"}})"),
            "numeric_form_violation@$.k2:2 numeric_form_violation@$.k4:4 "
            "numeric_form_violation@$.k5:5");
}

// Many distinct datatype rules, one per node: each node is merged with its own.
TEST(ValidationPass, ManyDatatypeRules) {
  std::vector<TyrnEvent> events;
  std::string rules;
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "d" + std::to_string(i);
    events.push_back(event("k" + std::to_string(i), scalar("NumberLiteral", std::to_string(i + 1)), i));
    events.back().datatype = name;
    rules += (i == 0 ? "" : ",") + ("\"" + name + "\":{\"max_value\":\"" + std::to_string(i) + "\"}");
  }
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) paths.push_back("$.k" + std::to_string(i));
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    expected += "numeric_form_violation@" + path + ":" + path.substr(3) + " ";
  }
  expected.pop_back();
  EXPECT_EQ(errors_of(events, "[]", "\"datatype_rules\":{" + rules + "}"), expected);
}

// The string limit over nodes with attribute trees: a long payload is found at the owner or at
// the attribute (nested ones too), short ones nowhere. A nested attribute's finding comes once
// for each node whose tree holds it (the owner, the attribute above it) and once for its own
// node.
TEST(ValidationPass, StringLimitUnderAttributes) {
  std::vector<TyrnEvent> events = document();
  events[0].attributes["a"].value = scalar("StringLiteral", "short");
  events[0].attributes["a"].attributes["b"].value = scalar("StringLiteral", "far too long");
  events[1].attributes["c"].value = scalar("StringLiteral", "tiny");
  events[4].value = scalar("StringLiteral", "long enough to count");
  events[4].attributes["d"].value = scalar("StringLiteral", "ok");
  EXPECT_EQ(findings(validate_with_contract(events, policy(R"({"max_string_length_default":8})"),
                                            std::nullopt)
                         .errors),
            "invalid_schema_policy@$.o.m:50 invalid_schema_policy@$.s.@.a.@.b "
            "invalid_schema_policy@$.s.@.a.@.b invalid_schema_policy@$.s.@.a.@.b");
}

TEST(ValidationPass, ClosedWorld) {
  std::vector<TyrnEvent> events = document();
  events.push_back(event("h", scalar("StringLiteral", "x"), 70));
  events.back().plane = kHeaderPlane;
  events.push_back(event("o.m", scalar("StringLiteral", "again"), 80));  // duplicates walk too
  const std::string rules = R"([{"path":"$.o","constraints":{}},
                                {"selector":"$.*%StringLiteral","constraints":{}},
                                {"selector":"$.l","constraints":{}},
                                {"selector":"$.*%StringLiteral","constraints":{}},
                                {"selector":"?","constraints":{}}])";
  EXPECT_EQ(errors_of(events, rules, R"("world":"closed")"),
            "duplicate_binding@$.o.m:80 invalid_schema_policy@? invalid_schema_policy@? "
            "unexpected_binding@$.n:20 unexpected_binding@$.o.m:50 unexpected_binding@$.o.m:80");
  EXPECT_EQ(errors_of(events, rules), "duplicate_binding@$.o.m:80 invalid_schema_policy@?");
}

TyrnValue reference(std::string kind, std::vector<TyrnReferenceSegment> target) {
  TyrnValue v = value(std::move(kind));
  v.reference = std::move(target);
  return v;
}

TEST(ValidationPass, References) {
  TyrnValue list = value("ListNode");
  list.items = {scalar("NumberLiteral", "1"), reference("CloneReference", {TyrnReferenceMember{"n"}})};
  const std::vector<TyrnEvent> events = {
      event("n", scalar("NumberLiteral", "4"), 1),
      event("p", reference("PointerReference", {TyrnReferenceMember{"n"}}), 2),
      event("c", reference("CloneReference", {TyrnReferenceMember{"p"}}), 3),
      event("s", scalar("StringLiteral", "x"), 4),
      event("l", list, 5),
      event("x", reference("PointerReference", {TyrnReferenceMember{"missing"}}), 6),
      event("y1", reference("PointerReference", {TyrnReferenceMember{"y2"}}), 7),
      event("y2", reference("PointerReference", {TyrnReferenceMember{"y1"}}), 8),
      event("z", value("PointerReference"), 9),  // no target
  };
  // The sweep comes first, items are swept, then the rules in path order.
  EXPECT_EQ(errors_of(events, R"([{"path":"$.p","constraints":{"reference":"forbid"}}])",
                      R"("reference_policy":"forbid")"),
            "reference_forbidden@$.c:3 reference_forbidden@$.l[1]:5 reference_forbidden@$.p:2 "
            "reference_forbidden@$.x:6 reference_forbidden@$.y1:7 reference_forbidden@$.y2:8 "
            "reference_forbidden@$.z:9 reference_forbidden@$.p:2");
  EXPECT_EQ(
      errors_of(events, R"([{"path":"$.p","constraints":{"reference":"require","reference_kind":"clone",
                                                         "reference_target_pattern":"\\$\\.n"}},
                            {"path":"$.c","constraints":{"reference_target_pattern":"\\$\\.n"}},
                            {"path":"$.s","constraints":{"reference":"require","reference_kind":"clone"}},
                            {"path":"$.z","constraints":{"reference_target_pattern":"x"}}])"),
      "reference_target_mismatch@$.c:3 reference_kind_mismatch@$.p:2 reference_required@$.s:4");
  // Resolution: the node checks see the target with the reference's span; a missing target and
  // a cycle leave the rule unchecked; the reference checks still see the reference.
  EXPECT_EQ(errors_of(events, R"([{"path":"$.c","constraints":{"resolve_reference_form":true,
                                       "type":"StringLiteral","reference_target_pattern":"\\$\\.p"}},
                                  {"path":"$.x","constraints":{"resolve_reference_form":true,"type":"StringLiteral"}},
                                  {"path":"$.y1","constraints":{"resolve_reference_form":true,"type":"StringLiteral"}}])"),
            "type_mismatch@$.c:3");
  EXPECT_EQ(findings(run(events, R"([{"path":"$.c","constraints":{"resolve_reference_form":true}}])",
                         "", policy(R"({"max_reference_resolution_steps":1})"))
                         .errors),
            "invalid_schema_policy@$.c:3");
}

TEST(ValidationPass, AnyOf) {
  const std::vector<TyrnEvent> events = {
      event("n", scalar("NumberLiteral", "-3"), 1),
      event("s", scalar("StringLiteral", "\xF0\x9F\x98\x80"), 2),  // one scalar, two UTF-16 units
      event("h", scalar("HexLiteral", "#-1f"), 3),
  };
  const std::string cases =
      R"({"any_of":[{"type":"StringLiteral"},{"type":"NumberLiteral","min_value":"0"}]})";
  EXPECT_EQ(errors_of(events, R"({"$.n":)" + cases + R"(,"$.s":)" + cases + "}"),
            "type_mismatch@$.n:1");
  // The chosen case folds into the rule in place: required false replaces required true, and the
  // choice counts UTF-16 units where the rule check counts scalars.
  EXPECT_EQ(errors_of(events, R"({"$.s":{"required":true,"any_of":[{"min_length":2,"required":false}]},
                                  "$.gone":{"any_of":[{"type":"x"}]}})"),
            "string_length_violation@$.s:2");
  EXPECT_EQ(errors_of(events, R"({"$.h":{"any_of":[{"sign":"unsigned"}]}})"), "type_mismatch@$.h:3");
  EXPECT_EQ(errors_of(events, R"({"$.h":{"sign":"unsigned"}})"), "");
  // A rule without a node keeps its any_of and is not reported.
  EXPECT_EQ(errors_of(events, R"({"$.gone":{"any_of":[{"type":"x"}]}})"), "");
}

TEST(ValidationPass, NodeChecksByStage) {
  TyrnValue tuple = value("TupleLiteral");
  tuple.items = {scalar("NumberLiteral", "1"), scalar("NumberLiteral", "2"), scalar("NumberLiteral", "3")};
  TyrnValue list = tuple;
  list.kind = "ListNode";
  const std::vector<TyrnEvent> events = {
      event("t", tuple, 1),
      event("l", list, 2),
      event("time", scalar("TimeLiteral", "12:00:45.12345"), 3),
      event("dt", scalar("DateTimeLiteral", "@1999-05-01T10:00:59.12345Z"), 4),
      event("date", scalar("DateLiteral", "2024-01-15"), 5),
      event("null", value("NullLiteral", "none", *parse_json(R"({"mode":"reserved","value":"none"})")), 6),
      event("w1", scalar("WTCDateTimeLiteral", "2024-01-01T00:00:00Z&TAI"), 7),
      event("w2", scalar("WTCDateTimeLiteral", "2024-01-01T00:00:00-00:00&TAI"), 8),
      event("w3", scalar("WTCDateTimeLiteral", "2024-01-01T00:00:00+01:00&Europe/Paris"), 9),
      event("num", scalar("NumberLiteral", "1_5"), 10),
      event("neg", scalar("NumberLiteral", "-5"), 11),
      event("str", scalar("StringLiteral", "\xF0\x9F\x98\x80"), 12),
      event("tog", scalar("ToggleLiteral", "YES"), 13),
  };
  const std::string rules = R"({
    "$.t[1]":{"type":"StringLiteral"},
    "$.l[1]":{"type":"StringLiteral"},
    "$.t":{"length_exact":2,"type_is":"list","min_children":4,"max_children":2},
    "$.l":{"type_is":"tuple","min_children":3,"max_children":3},
    "$.time":{"temporal_max_second":30,"temporal_max_fraction_digits":3},
    "$.dt":{"temporal_max_fraction_digits":4,"temporal_min_year":2000,"temporal_context_policy":"ovra.gp.temporal.v1"},
    "$.date":{"temporal_max_second":30,"pattern":"\\d{4}-\\d\\d-\\d\\d"},
    "$.null":{"temporal_max_second":1,"nullable":true,"temporal_context_policy":"ovra.gp.temporal.v1",
              "null_values":["none","notSet"]},
    "$.w1":{"temporal_context_policy":"ovra.gp.temporal.v1"},
    "$.w2":{"temporal_context_policy":"ovra.gp.temporal.v1"},
    "$.w3":{"temporal_context_policy":"ovra.gp.temporal.v1"},
    "$.num":{"min_value":"10","max_value":"20"},
    "$.neg":{"sign":"unsigned","min_digits":3},
    "$.str":{"min_length":2,"pattern":"x"},
    "$.tog":{"toggle_pair":"yes_no","type_is":"object"}})";
  EXPECT_EQ(errors_of(events, rules),
            // stage 1
            "WRONG_CONTAINER_KIND@$.l:2 type_mismatch@$.l[1]:2 WRONG_CONTAINER_KIND@$.t:1 "
            "TUPLE_ELEMENT_TYPE_MISMATCH@$.t[1]:1 "
            // stage 2
            "TUPLE_ARITY_MISMATCH@$.t:1 container_cardinality_mismatch@$.t:1 "
            "container_cardinality_mismatch@$.t:1 "
            // stage 3
            "constraint_inapplicable@$.date:5 temporal_field_constraint_mismatch@$.dt:4 "
            "temporal_field_constraint_mismatch@$.dt:4 constraint_inapplicable@$.dt:4 "
            "temporal_field_constraint_mismatch@$.time:3 temporal_field_constraint_mismatch@$.time:3 "
            "temporal_context_conflict@$.w1:7 "
            // stage 4
            "numeric_form_violation@$.neg:11 "
            // stage 5 and 6
            "string_length_violation@$.str:12 pattern_mismatch@$.str:12");
}

TEST(ValidationPass, NullSpellingsAndObjectChildren) {
  const std::vector<TyrnEvent> events = {
      event("a", value("NullLiteral", "missing", *parse_json(R"({"mode":"reason","value":"missing"})")), 1),
      event("b", value("NullLiteral", "none", *parse_json(R"({"mode":"reserved","value":"none"})")), 2),
      event("o", value("ObjectNode"), 3),
      event("o.x", scalar("NumberLiteral", "1"), 4),
      event("o.y", value("ObjectNode"), 5),
      event("o.y.z", scalar("NumberLiteral", "1"), 6),
  };
  // An allowed spelling matches; the others do not.
  EXPECT_EQ(errors_of(events, R"({"$.a":{"null_value":"missing"},"$.b":{"null_values":["notSet"]}})"),
            "null_value_mismatch@$.b:2");
  // An object without a child list counts its member events.
  EXPECT_EQ(errors_of(events, R"({"$.o":{"min_children":2,"max_children":2},"$.o.y":{"min_children":2}})"),
            "container_cardinality_mismatch@$.o.y:5");
}

}  // namespace
}  // namespace ovra::tyrn
