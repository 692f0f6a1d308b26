// Constraint objects on their own: the resource policy and its limits, well-formedness, the
// shared predicates, and the attribute checker.
#include "tyrn/constraints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "validate_support.h"

namespace ovra::tyrn {
namespace {

using testing::findings;

// Uses `EXPECT_TRUE` because a fatal assertion cannot stand in a function that returns a value.
// Text that does not parse records a failure and yields a default value, so the calling test runs
// on.
JsonValue json(std::string_view text) {
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : JsonValue();
}

TEST(ResourcePolicy, PolicyObjects) {
  struct Case {
    std::string object;
    std::uint64_t max_events;
    std::uint64_t max_rules;
    std::string errors;
  };
  // A faulty member leaves its limit at the default (100000 events, 10000 rules) and adds one
  // finding, while valid members beside it still apply: `max_rules` becomes 10 although
  // `max_bogus` is unknown. 18446744073709551615 is the largest 64-bit unsigned value and must be
  // taken without loss. A value that is no object gives a single finding.
  const std::vector<Case> cases = {
      {R"({"max_events":5})", 5, 10000, ""},
      {R"({"max_events":-1})", 100000, 10000, "invalid_schema_policy@$"},
      {R"({"max_events":1.5})", 100000, 10000, "invalid_schema_policy@$"},
      {R"({"max_events":"5"})", 100000, 10000, "invalid_schema_policy@$"},
      {R"({"max_rules":10,"max_bogus":1})", 100000, 10, "invalid_schema_policy@$"},
      {R"({"max_events":18446744073709551615})", 18446744073709551615u, 10000, ""},
      {R"([1])", 100000, 10000, "invalid_schema_policy@$"},
      {R"("max_events")", 100000, 10000, "invalid_schema_policy@$"},
  };
  for (const Case& c : cases) {
    // Policy and errors are made anew for each case, so a limit set by one object cannot hide a
    // default expected by the next.
    ResourcePolicy policy;
    std::vector<TyrnDiagnostic> errors;
    parse_resource_policy(policy, json(c.object), errors);
    EXPECT_EQ(policy.max_events, c.max_events) << c.object;
    EXPECT_EQ(policy.max_rules, c.max_rules) << c.object;
    EXPECT_EQ(findings(errors), c.errors) << c.object;
  }
  // The option object wins over the schema object.
  ResourcePolicy policy;
  std::vector<TyrnDiagnostic> errors;
  // Each parse writes over the limits already in the policy, so precedence is purely a matter of
  // call order: 7 is set first, 5 replaces it.
  parse_resource_policy(policy, json(R"({"max_events":7})"), errors);
  parse_resource_policy(policy, json(R"({"max_events":5})"), errors);
  EXPECT_EQ(policy.max_events, 5u);
  // An absent object is no fault. The error list is shared by all three calls, so the check below
  // covers each of them.
  parse_resource_policy(policy, std::nullopt, errors);
  EXPECT_TRUE(errors.empty());
}

// `levels` objects nested through `attributes` (or any_of), the outermost at depth 1; built in
// code, since the JSON reader stops at 127 levels.
JsonValue nested(std::size_t levels, bool through_any_of) {
  // Builds from the inside out: the innermost empty object is level one of the count, and each
  // turn of the loop wraps what exists so far. `nested(3, true)` is
  // `{"any_of":[{"any_of":[{}]}]}`, and `nested(1, ...)` is just `{}`.
  JsonValue value = JsonObject();
  for (std::size_t i = 1; i < levels; ++i) {
    JsonObject outer;
    if (through_any_of) {
      outer.push_back("any_of", JsonValue(JsonArray{std::move(value)}));
    } else {
      JsonObject attributes;
      attributes.push_back("k", std::move(value));
      outer.push_back("attributes", JsonValue(std::move(attributes)));
    }
    // `value` was moved from inside the branch and is given its new content here, ready to be
    // wrapped by the next turn.
    value = JsonValue(std::move(outer));
  }
  return value;
}

TEST(ResourcePolicy, SchemaDepthAndCaseCount) {
  const ResourcePolicy policy;
  std::vector<TyrnDiagnostic> errors;
  // The argument 1 is the depth of the outermost object. 64 levels therefore end at depth 64,
  // which the default limit still admits through either kind of nesting; the 65 levels further
  // down do not pass.
  check_constraint_limits(nested(64, false), "$.a", 1, policy, errors);
  check_constraint_limits(nested(64, true), "$.a", 1, policy, errors);
  EXPECT_TRUE(errors.empty());
  check_constraint_limits(nested(65, false), "$.a", 1, policy, errors);
  std::string deepest = "$.a";
  // The outermost object sits at `$.a`, so the 65th level is 64 steps further down, each adding
  // `.@.k`. The single finding names that innermost object, not the holder.
  for (int i = 1; i < 65; ++i) deepest += ".@.k";
  EXPECT_EQ(findings(errors), "invalid_schema_policy@" + deepest);
  errors.clear();
  // With a limit of 2, the holder is at depth 1, its case at depth 2, and the case inside that at
  // depth 3, where the finding is placed.
  check_constraint_limits(nested(3, true), "$.a", 1, ResourcePolicy{.max_schema_depth = 2}, errors);
  EXPECT_EQ(findings(errors), "invalid_schema_policy@$.a.any_of[0].any_of[0]");

  // 65 cases: one finding at the holder, and the cases are still descended into.
  std::string cases = R"({"any_of":[{"attributes":{"x y":{}}})";
  // One case is already in the text, so 64 more bring the total to 65.
  for (int i = 1; i < 65; ++i) cases += ",{}";
  cases += "]}";
  errors.clear();
  // The depth limit of 2 proves the descent: the holder is at depth 1, the first case at 2 and its
  // attribute `x y` at 3, which gives the second finding. A key with a space is written in
  // brackets and quotes in the path.
  check_constraint_limits(json(cases), "$.a", 1, ResourcePolicy{.max_schema_depth = 2}, errors);
  EXPECT_EQ(findings(errors),
            "invalid_schema_policy@$.a invalid_schema_policy@$.a.any_of[0].@.[\"x y\"]");
  // The depth test comes first, so it fires for a value of any type.
  errors.clear();
  check_constraint_limits(JsonValue(3), "$", 2, ResourcePolicy{.max_schema_depth = 1}, errors);
  EXPECT_EQ(findings(errors), "invalid_schema_policy@$");
}

TEST(ResourcePolicy, StringPayloads) {
  ResourcePolicy policy;
  policy.max_string_length_default = 3;
  TyrnNode node;
  node.kind = "StringLiteral";
  // The start of the span, 4, is what appears after the colon in the finding expected for this
  // node. The attributes added later get no span, and their findings carry no offset.
  node.span = TyrnSpan{4, 9};
  std::vector<TyrnDiagnostic> errors;
  // Length is counted in Unicode scalars here, so this string just meets the limit of 3; a count
  // of bytes would give 6 and a finding. Attribute lengths under constraints are counted
  // differently, in bytes.
  node.json = JsonValue("\xC3\xA9\xC3\xA9\xC3\xA9");  // three scalars, six bytes
  check_string_payload_length(node, "$.s", policy, errors);
  EXPECT_TRUE(errors.empty());
  // An empty JSON string is measured by the text.
  node.json = JsonValue("");
  // Four characters against a limit of 3. The finding can come only from this text, because the
  // JSON string is empty.
  node.text = "abcd";
  check_string_payload_length(node, "$.s", policy, errors);
  EXPECT_EQ(findings(errors), "invalid_schema_policy@$.s:4");
  errors.clear();
  // A number is not measured itself, although its text is still `abcd`, but its attributes are
  // still visited; hence no finding for `$.s` in the list below.
  node.kind = "NumberLiteral";
  node.attributes["k"].kind = "HexLiteral";
  node.attributes["k"].text = "#abcd";
  node.attributes["k"].attributes["n"].kind = "DateLiteral";
  node.attributes["k"].attributes["n"].text = "2024-01-01";
  node.attributes["m"].kind = "StringLiteral";
  node.attributes["m"].text = "wxyz";
  check_string_payload_length(node, "$.s", policy, errors);
  // Pre-order: an attribute's own attributes come before its next sibling.
  EXPECT_EQ(findings(errors),
            "invalid_schema_policy@$.s.@.k invalid_schema_policy@$.s.@.k.@.n "
            "invalid_schema_policy@$.s.@.m");
}

// Every case expects at most one finding, since the check stops at the first fault. The label
// leads to the innermost constraint object at fault: nested cases add `.any_of[i]` and attributes
// add `.@.name`.
TEST(WellFormedness, FirstFaultAtTheInnermostLabel) {
  struct Case {
    std::string constraints;
    std::string finding;  // empty: well formed
    std::string members = "";
  };
  // Bounds are compared as decimals, not as text: "10" sorts before "9.5" as text, yet as a
  // minimum it exceeds that maximum, and "1e1" equals "10", so that pair is accepted. Counts must
  // be JSON integers, which rules out 1.0 as well as "1". Some odd values, such as a radix of 100
  // or `attributes` that is no object, are let through as well formed here.
  const std::vector<Case> cases = {
      {R"({"required":"yes"})", "unknown_constraint_key@$.r"},
      {R"({"requird":true})", "unknown_constraint_key@$.r"},
      {R"({"min_length":-1})", "unknown_constraint_key@$.r"},
      {R"({"min_length":1.0})", "unknown_constraint_key@$.r"},
      {R"({"min_length":"1"})", "unknown_constraint_key@$.r"},
      {R"({"sign":"positive"})", "unknown_constraint_key@$.r"},
      {R"({"temporal_context_policy":"v2"})", "unknown_constraint_key@$.r"},
      {R"({"temporal_context_policy":"ovra.gp.temporal.v1"})", ""},
      {R"({"temporal_max_second":60})", ""},
      {R"({"temporal_max_second":61})", "unknown_constraint_key@$.r"},
      {R"({"temporal_min_year":0})", "unknown_constraint_key@$.r"},
      {R"({"temporal_min_year":2000,"temporal_max_year":1999})", "unknown_constraint_key@$.r"},
      {R"({"temporal_min_year":1999,"temporal_max_year":2000})", ""},
      {R"({"min_value":"10","max_value":"9.5"})", "unknown_constraint_key@$.r"},
      {R"({"min_value":"1e1","max_value":"10"})", ""},
      {R"({"min_value":"abc"})", "unknown_constraint_key@$.r"},
      {R"({"max_value":3})", "unknown_constraint_key@$.r"},
      {R"j({"pattern":"(?=a)"})j", "unknown_constraint_key@$.r"},
      {R"({"any_of":[]})", "unknown_constraint_key@$.r"},
      {R"({"any_of":[{},3]})", "unknown_constraint_key@$.r.any_of[1]"},
      {R"({"any_of":[{"typo":1}]})", "unknown_constraint_key@$.r.any_of[0]"},
      {R"({"any_of":[{"any_of":[{"reference":"x"}]}]})",
       "invalid_reference_constraint@$.r.any_of[0].any_of[0]"},
      {R"({"attributes":{"lang":5}})", "unknown_constraint_key@$.r.@.lang"},
      {R"({"attributes":{"a b":{"min_digits":-2}}})", "unknown_constraint_key@$.r.@.[\"a b\"]"},
      {R"({"attributes":"x"})", ""},
      {R"({"radix":100,"null_values":3,"toggle_pair":1,"type_is":{}})", ""},
      // Reference constraints.
      {R"({"reference_kind":"clone"})", "invalid_reference_constraint@$.r"},
      {R"({"reference":"require","reference_kind":"clone"})", ""},
      {R"({"reference":"require","reference_kind":"clone","type":"PointerReference"})",
       "invalid_reference_constraint@$.r"},
      {R"({"reference":"require","type":"StringLiteral"})", "invalid_reference_constraint@$.r"},
      {R"({"reference":"forbid","type":"CloneReference"})", "invalid_reference_constraint@$.r"},
      {R"({"reference":"forbid","reference_target_pattern":"^a$"})",
       "invalid_reference_constraint@$.r"},
      {R"j({"reference":"allow","reference_target_pattern":"(?=a)"})j",
       "invalid_reference_constraint@$.r"},
      {R"({"resolve_reference_form":1})", "invalid_reference_constraint@$.r"},
      {R"({"reference":"require"})", "invalid_reference_constraint@$.r",
       R"("reference_policy":"forbid")"},
      {R"({"type":"CloneReference"})", "invalid_reference_constraint@$.r",
       R"("reference_policy":"forbid")"},
      {R"({"reference":"allow"})", "", R"("reference_policy":"forbid")"},
      // Order: the boolean test comes before the reference test.
      {R"({"reference":"x","nullable":1})", "unknown_constraint_key@$.r"},
  };
  for (const Case& c : cases) {
    // The constraints go through a whole contract because some verdicts depend on its other
    // members: `reference` set to `require` is faulty only when combined with a contract whose
    // `reference_policy` is `forbid`.
    const SchemaContract contract =
        testing::contract(R"([{"path":"$.r","constraints":)" + c.constraints + "}]", c.members);
    std::vector<TyrnDiagnostic> errors;
    // `front()` needs the rule to be present, so loading must keep a rule even when its
    // constraints are ill formed; the fault is found by this call.
    const bool ok =
        check_constraint_object(contract, "$.r", contract.rules.front().constraints, errors);
    // The returned flag and the finding must agree: true goes with an empty list, false with a
    // fault.
    EXPECT_EQ(ok, c.finding.empty()) << c.constraints;
    EXPECT_EQ(findings(errors), c.finding) << c.constraints;
  }
}

TEST(Predicates, KindsDigitsSignsRadixesAndZones) {
  // `allow_nan` is left out on purpose: the flags admit an infinity where a float is expected, but
  // neither a NaN there nor an infinity where a string is expected. The expected type is the first
  // argument, the actual kind the second.
  const JsonValue flags = json(R"({"nullable":true,"allow_infinity":true})");
  EXPECT_TRUE(type_matches("StringLiteral", "NullLiteral", &flags));
  EXPECT_TRUE(type_matches("FloatLiteral", "InfinityLiteral", &flags));
  EXPECT_FALSE(type_matches("StringLiteral", "InfinityLiteral", &flags));
  EXPECT_FALSE(type_matches("FloatLiteral", "NaNLiteral", &flags));
  EXPECT_TRUE(type_matches("NaNLiteral", "NaNLiteral", nullptr));
  EXPECT_TRUE(type_matches("IntegerLiteral", "NumberLiteral", nullptr));
  EXPECT_FALSE(type_matches("StringLiteral", "NumberLiteral", nullptr));
  EXPECT_TRUE(type_matches("ListNode", "ListLiteral", nullptr));
  EXPECT_FALSE(type_matches("TupleLiteral", "ListNode", nullptr));

  // Only digits before the point count for a number, with signs and underscores skipped: here 1, 2
  // and 3. `-.5` has none there and gives 0. In the radix text below, `&` and `!` are digits too,
  // so `1`, `&`, `!` and `z` make 4.
  EXPECT_EQ(count_digits("NumberLiteral", "+-12_3.45e6"), 3u);
  EXPECT_EQ(count_digits("NumberLiteral", "-.5"), 0u);
  EXPECT_EQ(count_digits("HexLiteral", "#-ff_0"), 3u);
  EXPECT_EQ(count_digits("RadixLiteral", "%1&!_z"), 4u);
  // A leading `#` is skipped before the sign is looked for, but only the first sign counts, so
  // `+-1` is not negative.
  EXPECT_TRUE(has_negative_sign("-1"));
  EXPECT_TRUE(has_negative_sign("#-1"));
  EXPECT_FALSE(has_negative_sign("+-1"));

  // Case and surrounding spaces do not matter, and a plus sign is allowed. `radix12` is a name of
  // its own, not a general pattern, as `radix16` is refused below.
  EXPECT_EQ(parse_radix_datatype(" Radix[16] "), 16u);
  EXPECT_EQ(parse_radix_datatype("radix[+2]"), 2u);
  EXPECT_EQ(parse_radix_datatype("DECIMAL"), 10u);
  EXPECT_EQ(parse_radix_datatype("radix12"), 12u);
  // 1 and 65 lie just outside the accepted range. The twenty nines do not fit in 64 bits and must
  // be refused rather than wrapped into some small radix.
  for (const char* none : {"radix[1]", "radix[65]", "radix[-2]", "radix[]", "radix[99999999999999999999]",
                           "radix16", "hex"}) {
    EXPECT_FALSE(parse_radix_datatype(std::string(none))) << none;
  }
  EXPECT_FALSE(parse_radix_datatype(std::nullopt));
  // `A` has the value 10 and is valid in base 11; the marker, the sign and the underscore are
  // passed over. In the next line `G` is 16, one too many for base 16, and is returned as the
  // offending character.
  EXPECT_EQ(first_invalid_radix_digit("%-1_0A", 11), std::nullopt);
  EXPECT_EQ(first_invalid_radix_digit("%1G2", 16), U'G');
  EXPECT_EQ(first_invalid_radix_digit("!", 37), U'!');

  EXPECT_EQ(zone_suffix("2024-01-01T00:00:00Z"), "Z");
  EXPECT_EQ(zone_suffix("2024-01-01T00:00:00-00:00"), "-00:00");
  // The hour of an offset needs two digits, so `+1:00` is not taken as a zone, and neither is a
  // zone's name.
  EXPECT_EQ(zone_suffix("12:00+1:00"), std::nullopt);
  EXPECT_EQ(zone_suffix("Europe/Paris"), std::nullopt);

  // Either member can admit a spelling: `missing` matches through the list although `null_value`
  // says `none`. The number 3 in the list does no harm, and without constraints any spelling
  // matches.
  const JsonValue spellings = json(R"({"null_value":"none","null_values":["missing",3]})");
  EXPECT_TRUE(null_value_matches("missing", &spellings));
  EXPECT_FALSE(null_value_matches("notSet", &spellings));
  EXPECT_TRUE(null_value_matches("anything", nullptr));
  // The last two letters lie outside ASCII, so lowering bytes one at a time would leave them
  // unchanged.
  EXPECT_EQ(unicode_lower("Int32\xC3\x84\xCE\xA3"), "int32\xC3\xA4\xCF\x83");
}

// Leaving out the payload makes an attribute without a JSON value, which is different from one
// that holds an empty string.
TyrnAttributeNode attribute(std::string kind, std::string text, std::optional<std::string> datatype = {},
                            std::optional<JsonValue> payload = {}) {
  TyrnAttributeNode node;
  node.kind = std::move(kind);
  node.text = std::move(text);
  node.datatype = std::move(datatype);
  node.json = std::move(payload);
  return node;
}

// The pattern cache lives for one call only, so no case can depend on a pattern compiled by an
// earlier one. The result is a single string in the order the findings were made, which makes that
// order part of what the tests check.
std::string attribute_errors(const TyrnAttributeNodes& attributes, std::string_view constraints,
                             const DatatypeRules& rules = {}) {
  std::vector<TyrnDiagnostic> errors;
  PatternCache patterns;
  check_attribute_constraints("$.a", attributes, json(constraints), rules, patterns, errors);
  return findings(errors);
}

TEST(AttributeConstraints, DeclaredAttributes) {
  TyrnAttributeNodes attributes;
  attributes["n"] = attribute("IntegerLiteral", "-5");
  attributes["s"] = attribute("StringLiteral", "\xC3\xA9", std::nullopt, JsonValue("\xC3\xA9"));
  attributes["z"] = attribute("NullLiteral", "missing", std::nullopt,
                              json(R"({"mode":"reason","value":"missing"})"));
  // `G` has the value 16, so this text is wrong for its own declared radix. Both the bound and the
  // radix cases below rely on that.
  attributes["r"] = attribute("RadixLiteral", "%1G", "Radix[16]");
  attributes["t"] = attribute("ToggleLiteral", "On");
  struct Case {
    std::string constraints;
    std::string errors;
  };
  // For `n`, -5 lies below -4 and above -6, so both bounds report, and its single digit misses
  // `min_digits` 2. Members of the wrong type, such as `required` set to 1 or `min_digits` set to
  // 2.0, have no effect. `G` is a valid digit in base 17, so the finding there stems from the
  // declared `Radix[16]`. A toggle pair is ignored on a number. Undeclared attributes are reported
  // in key order, not in the order they were added.
  const std::vector<Case> cases = {
      {R"({"attributes":{"gone":{"required":true},"other":{"required":1}}})",
       "missing_required_field@$.a.@.gone"},
      {R"({"attributes":{"n":{"sign":"unsigned","min_digits":2}}})",
       "numeric_form_violation@$.a.@.n numeric_form_violation@$.a.@.n"},
      {R"({"attributes":{"n":{"min_digits":2.0,"max_digits":-1}}})", ""},
      // A bound of another type does not bound, but the value must still be a decimal.
      {R"({"attributes":{"n":{"min_value":0},"r":{"max_value":"1"}}})",
       "numeric_form_violation@$.a.@.r"},
      {R"({"attributes":{"n":{"min_value":"-4","max_value":"-6"}}})",
       "numeric_form_violation@$.a.@.n numeric_form_violation@$.a.@.n"},
      {R"({"attributes":{"r":{"radix":16}}})", "numeric_form_violation@$.a.@.r"},
      {R"({"attributes":{"r":{"radix":17}}})", "numeric_form_violation@$.a.@.r"},
      // Two bytes count 2 toward attribute lengths.
      {R"({"attributes":{"s":{"max_length":1}}})", "string_length_violation@$.a.@.s"},
      {R"({"attributes":{"s":{"min_length":2,"max_length":2,"pattern":"."}}})", ""},
      {R"({"attributes":{"s":{"type":"NumberLiteral","datatype":"x","type_is":"tuple"}}})",
       "WRONG_CONTAINER_KIND@$.a.@.s type_mismatch@$.a.@.s type_mismatch@$.a.@.s"},
      {R"({"attributes":{"z":{"type":"StringLiteral","nullable":true,"null_values":["missing"]}}})", ""},
      // A null's payload is no JSON string: it measures as the empty text.
      {R"({"attributes":{"z":{"null_value":"notSet","min_length":1}}})",
       "null_value_mismatch@$.a.@.z string_length_violation@$.a.@.z"},
      {R"({"attributes":{"t":{"toggle_pair":"on_off"},"n":{"toggle_pair":"yes_no"}}})", ""},
      {R"({"attributes":{"t":{"toggle_pair":"yes_no"}}})", "toggle_pair_mismatch@$.a.@.t"},
      {R"({"attributes":{"s":{"reference":"require","reference_kind":"pointer"}}})",
       "reference_required@$.a.@.s reference_kind_mismatch@$.a.@.s"},
      {R"({"closed_attributes":true})",
       "unexpected_attribute_entry@$.a.@.n unexpected_attribute_entry@$.a.@.r "
       "unexpected_attribute_entry@$.a.@.s unexpected_attribute_entry@$.a.@.t "
       "unexpected_attribute_entry@$.a.@.z"},
      {R"({"closed_attributes":true,"attributes":{"n":{},"r":{},"s":{},"t":{}}})",
       "unexpected_attribute_entry@$.a.@.z"},
  };
  // The attributes are shared by all cases, as the checker only reads them.
  for (const Case& c : cases) EXPECT_EQ(attribute_errors(attributes, c.constraints), c.errors) << c.constraints;
}

TEST(AttributeConstraints, DatatypeRulesAndNesting) {
  TyrnAttributeNodes attributes;
  // The datatype carries a bracketed part and a capital letter, both of which must be dropped to
  // find the rule stored under `date`.
  attributes["d"] = attribute("DateLiteral", "2024-01-01", "Date[utc]", JsonValue("2024-01-01"));
  attributes["d"].attributes["inner"] = attribute("StringLiteral", "x", std::nullopt, JsonValue("x"));
  // This third level is a number where the nested constraints ask for a string, so its finding
  // shows how deep the check goes and, by its place before `e`, when it runs.
  attributes["d"].attributes["inner"].attributes["deep"] = attribute("NumberLiteral", "1");
  DatatypeRules rules;
  // The date has 10 characters and would break this maximum of 3, but the attribute's own 20
  // replaces it. The pattern is still inherited, and it must cover the whole text: `\d+` finds
  // 2024 inside the date, yet a mismatch is expected.
  rules["date"] = json(R"({"max_length":3,"pattern":"\\d+"})").as_object();
  // The rule applies under the lower-cased base name; the attribute's own members win.
  EXPECT_EQ(attribute_errors(attributes, R"({"attributes":{"d":{"max_length":20}}})", rules),
            "pattern_mismatch@$.a.@.d");
  // Nested checks run before the owner's next declared attribute.
  EXPECT_EQ(attribute_errors(attributes,
                             R"({"attributes":{"d":{"attributes":{"inner":{"closed_attributes":true,
                                 "attributes":{"deep":{"type":"StringLiteral"}}}},
                                 "closed_attributes":true},
                                 "e":{"required":true}}})"),
            "type_mismatch@$.a.@.d.@.inner.@.deep missing_required_field@$.a.@.e");
  // A value that is not a decimal ends the attribute's checks, nested ones included.
  attributes["d"].kind = "NumberLiteral";
  // The text is still `2024-01-01`, which is no decimal. Had the checks gone on,
  // `closed_attributes` would also have reported the undeclared `inner`.
  EXPECT_EQ(attribute_errors(attributes,
                             R"({"attributes":{"d":{"max_value":"1","closed_attributes":true}}})"),
            "numeric_form_violation@$.a.@.d");
}

}  // namespace
}  // namespace ovra::tyrn
