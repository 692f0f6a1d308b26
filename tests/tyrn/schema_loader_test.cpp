// The schema contract loader: the choice of form, every load message, the contract fields, both
// rules forms, the reference_target_path rewrite, and hostile texts that must fail cleanly.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tyrn/schema_contract.h"

namespace ovra::tyrn {
namespace {

// Loads schema texts from memory and compares the resulting fields, or the exact failure message,
// with what is expected. A text whose first character after blanks is "{" goes to the JSON reader
// and any other text is compiled as OVRA, after which both meet the same contract checks.
// contract() and rule_text() wrap a fragment in an otherwise valid JSON contract, so a failure
// comes from the fragment under test. load_failure() reduces the outcome to one string, and
// "(loaded)" stands for success, so an unexpected success shows up as a mismatch.
std::string load_failure(std::string_view text) {
  auto loaded = load_schema_contract_text(text);
  if (loaded) return "(loaded)";
  return load_error_text(loaded.error());
}

// A JSON contract around the given members (added after the required ones).
std::string contract(std::string_view members, std::string_view rules = "[]") {
  // The rules text is pasted in raw, which lets callers pass "5" or "{}" to give the field a wrong
  // type. The members bring no leading comma; it is added here when there are any.
  std::string text = R"({"schema_id":"s","schema_version":"1","rules":)";
  text.append(rules);
  if (!members.empty()) text.append(",").append(members);
  return text.append("}");
}

// Adds the array brackets around the text, so two rules joined by a comma become a two-element
// array. The case for index 1 relies on that.
std::string rule_text(std::string_view rule) { return contract("", "[" + std::string(rule) + "]"); }

TEST(SchemaLoader, EveryContractMessage) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The first failing check decides the message, so some cases also fix the order: the contract
  // with both "extra" and a numeric schema_id is reported for the unknown key. An empty string
  // counts as missing, while a null `world` counts as a wrong value and not as an absent one.
  // Rules are named by index until their path or selector is known, and by that text afterwards.
  const std::vector<Case> cases = {
      {" \n [1]", "Schema contract OVRA file failed to parse: <memory>"},
      {R"({"rules":[],"extra":1,"schema_id":5})",
       "Unknown schema contract key 'extra' in <memory>"},
      {R"({"rules":[]})", "Schema contract missing required string field 'schema_id': <memory>"},
      {R"({"schema_id":"","schema_version":"1","rules":[]})",
       "Schema contract missing required string field 'schema_id': <memory>"},
      {R"({"schema_id":"s","schema_version":2,"rules":[]})",
       "Schema contract missing required string field 'schema_version': <memory>"},
      {R"({"schema_id":"s","schema_version":"1"})",
       "Schema contract missing required array field 'rules': <memory>"},
      {contract("", "{}"), "Schema contract missing required array field 'rules': <memory>"},
      {contract("", "5"), "Schema contract missing required array field 'rules': <memory>"},
      {contract(R"("world":null)"),
       "Schema contract field 'world' must be \"open\" or \"closed\": <memory>"},
      {contract(R"("world":"Closed")"),
       "Schema contract field 'world' must be \"open\" or \"closed\": <memory>"},
      {contract(R"("reference_policy":"deny")"),
       "Schema contract field 'reference_policy' must be \"allow\" or \"forbid\": <memory>"},
      {contract(R"("datatype_allowlist":["a",1])"),
       "Schema contract field 'datatype_allowlist' must be array<string>: <memory>"},
      {contract(R"("datatype_allowlist":"a")"),
       "Schema contract field 'datatype_allowlist' must be array<string>: <memory>"},
      {contract(R"("datatype_rules":[])"),
       "Schema contract field 'datatype_rules' must be object: <memory>"},
      {contract(R"("datatype_rules":{"int":3})"),
       "Schema rule 'datatype_rules.int' must define constraints as an object: <memory>"},
      {rule_text("3"), "Schema contract rule at index 0 is not an object: <memory>"},
      {rule_text(R"({"path":"$.a","selector":"$.b","constraints":{}})"),
       "Schema contract rule at index 0 must use either 'path' or 'selector': <memory>"},
      {rule_text(R"({"path":5,"constraints":{}})"),
       "Schema contract rule at index 0 missing string 'path' or 'selector': <memory>"},
      {rule_text(R"({"path":"$.a","constraints":{}},{"selector":"$.b"})"),
       "Schema contract rule at index 1 missing object 'constraints': <memory>"},
      {rule_text(R"({"path":"$.a","constraints":[]})"),
       "Schema rule '$.a' must define constraints as an object: <memory>"},
      {rule_text(R"({"selector":"$.*","constraints":{"reference_target_path":"$.x",
                   "reference_target_pattern":"^a$"}})"),
       "Schema rule '$.*' cannot declare both 'reference_target_path' and "
       "'reference_target_pattern': <memory>"},
      {rule_text(R"({"path":"$.a","constraints":{"reference_target_path":""}})"),
       "Schema rule '$.a' field 'reference_target_path' must be a non-empty string: <memory>"},
      {rule_text(R"({"path":"$.a","constraints":{"reference_target_path":7}})"),
       "Schema rule '$.a' field 'reference_target_path' must be a non-empty string: <memory>"},
      {rule_text(R"({"path":"$.a","constraints":{"reference_target_path":"$.list[*]"}})"),
       "Unsupported reference_target_path selector: $.list[*]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load_failure(c.text), c.message) << c.text;
  }
  // Failures of the reader carry its own text after the fixed start.
  for (std::string_view text : {std::string_view("{"), std::string_view("\xC2\xA0{}"),
                                std::string_view(" \n {\"a\":1} x")}) {
    // A no-break space is blank for the form test but not for the JSON reader.
    auto loaded = load_schema_contract_text(text);
    ASSERT_FALSE(loaded) << text;
    // The stage tells a JSON reader failure apart from a compile or finalize failure without
    // relying on the wording.
    EXPECT_EQ(loaded.error().stage, LoadPipelineStage::kSchema);
    const std::string message = load_error_text(loaded.error());
    EXPECT_TRUE(message.starts_with("failed to parse schema <memory>: ")) << message;
    // Something must follow the fixed start, but the wording belongs to the reader and is left
    // open.
    EXPECT_GT(message.size(), std::string("failed to parse schema <memory>: ").size());
  }
}

TEST(SchemaLoader, JsonReaderRules) {
  // 127 nested levels load; a 128th fails in the reader.
  auto nested = [](int levels) {
    // Contract, rules array, rule and constraints already make four levels, so 127 levels need 123
    // nested arrays. The argument must be at least 4, or the repeat count would turn negative.
    return rule_text(R"({"path":"$.a","constraints":{"x":)" + std::string(levels - 4, '[') +
                     std::string(levels - 4, ']') + "}}");
  };
  auto deepest = load_schema_contract_text(nested(127));
  // The message may call error() on a loaded result because gtest evaluates the streamed part only
  // when the expectation fails.
  EXPECT_TRUE(deepest) << load_error_text(deepest.error());
  EXPECT_TRUE(load_failure(nested(128)).starts_with("failed to parse schema <memory>: "));
  // A repeated member keeps its first place and takes its last value; JSON white space may
  // follow the value.
  auto repeated = load_schema_contract_text(
      rule_text(R"({"path":"$.a","constraints":{"type":"a","min_value":"1","type":"b"}})") +
      " \n\t\r");
  ASSERT_TRUE(repeated) << load_error_text(repeated.error());
  // "type" was written first as "a" and last as "b": it holds "b" yet still stands before
  // "min_value".
  EXPECT_EQ(json_text(JsonValue(repeated->rules[0].constraints)),
            R"({"type":"b","min_value":"1"})");
  // The fields are judged before the type of `rules`.
  EXPECT_EQ(load_failure(contract(R"("world":"x")", "5")),
            "Schema contract field 'world' must be \"open\" or \"closed\": <memory>");
}

TEST(SchemaLoader, ContractFields) {
  // Blank lines before the brace must not send the text to the OVRA compiler. The contents also
  // show where the loader is lenient: an unknown constraint ("bogus") is kept, and an unknown rule
  // member ("note") is dropped, whereas an unknown key of the contract itself is an error.
  auto loaded = load_schema_contract_text(
      "\n  " + contract(R"("world":"closed","reference_policy":"forbid",
        "datatype_allowlist":["b","a","b",""],
        "datatype_rules":{"b":{"min_value":"1"},"a":{}})",
                        R"([{"path":"$.a","constraints":{"bogus":1},"note":"ignored"},
                            {"path":"","selector":"$.b[*]","constraints":{}}])"));
  ASSERT_TRUE(loaded) << load_error_text(loaded.error());
  const SchemaContract& c = *loaded;
  EXPECT_EQ(c.world, "closed");
  EXPECT_EQ(c.reference_policy, "forbid");
  // The allowlist is kept as written, with its order, the repeated "b" and the empty string, so
  // code that reads it must cope with these.
  EXPECT_EQ(c.datatype_allowlist, (std::vector<std::string>{"b", "a", "b", ""}));
  EXPECT_FALSE(c.resource_policy);
  ASSERT_EQ(c.datatype_rules.size(), 2u);
  // Datatype rules are held in key order, not text order: "b" is written first, but "a" comes out
  // first.
  EXPECT_EQ(c.datatype_rules.begin()->first, "a");
  ASSERT_EQ(c.rules.size(), 2u);
  EXPECT_EQ(c.rules[0].path, "$.a");
  EXPECT_FALSE(c.rules[0].selector);
  EXPECT_EQ(json_text(JsonValue(c.rules[0].constraints)), R"({"bogus":1})");
  // An empty path beside a selector counts as not given. The rule loads as a selector rule and its
  // path stays unset, instead of failing for having both.
  EXPECT_FALSE(c.rules[1].path);
  EXPECT_EQ(c.rules[1].selector, "$.b[*]");

  auto defaults = load_schema_contract_text(contract(""));
  ASSERT_TRUE(defaults);
  // A missing `world` is filled in as "open", but a missing reference policy stays unset, so
  // readers can tell "not stated" from "allow".
  EXPECT_EQ(defaults->world, "open");
  EXPECT_FALSE(defaults->reference_policy);
  EXPECT_TRUE(defaults->rules.empty() && defaults->datatype_allowlist.empty());
}

TEST(SchemaLoader, ReferenceTargetPathRewrite) {
  struct Case {
    std::string constraints;
    std::string rewritten;
  };
  // The pattern is the path with its special characters escaped, between ^ and $, so it matches
  // that one path literally; "-" needs no escape. In the second case the removed first member is
  // replaced by the last one: path, x, y becomes y, x, and the pattern is then added at the end.
  // Member order after a rewrite therefore differs from the source.
  const std::vector<Case> cases = {
      {R"({"reference_target_path":"$.a.b","type":"string"})",
       R"({"type":"string","reference_target_pattern":"^\\$\\.a\\.b$"})"},
      {R"({"reference_target_path":"$.a","x":1,"y":2})",
       R"({"y":2,"x":1,"reference_target_pattern":"^\\$\\.a$"})"},
      {R"({"reference_target_path":"$()+.?[\\]^{|}-x"})",
       R"({"reference_target_pattern":"^\\$\\(\\)\\+\\.\\?\\[\\\\\\]\\^\\{\\|\\}-x$"})"},
  };
  for (const Case& c : cases) {
    auto loaded = load_schema_contract_text(
        rule_text(R"({"path":"$.a","constraints":)" + c.constraints + "}"));
    ASSERT_TRUE(loaded) << load_error_text(loaded.error());
    EXPECT_EQ(json_text(JsonValue(loaded->rules[0].constraints)), c.rewritten) << c.constraints;
  }
  // Datatype rules get the same rewrite.
  auto loaded = load_schema_contract_text(
      contract(R"("datatype_rules":{"r":{"reference_target_path":"$"}})"));
  ASSERT_TRUE(loaded);
  // The path "$" becomes an escaped dollar followed by the end anchor. The backslash appears twice
  // because JSON text escapes it.
  EXPECT_EQ(json_text(JsonValue(loaded->datatype_rules.at("r"))),
            R"({"reference_target_pattern":"^\\$$"})");
}

TEST(SchemaLoader, SchemaDocumentObject) {
  // Parses the JSON and hands the value straight to the schema document reader, bypassing the
  // choice of form. On success it reports the number of rules and the first path, so a case that
  // loads needs at least one rule.
  auto read = [](std::string_view json) -> std::string {
    auto value = parse_json(json);
    EXPECT_TRUE(value);
    auto contract = read_schema_document(*value, kMemorySourceName);
    // At this level an error is already a plain string, not the staged error that the text loader
    // returns.
    if (!contract) return contract.error();
    return "rules=" + std::to_string(contract->rules.size()) +
           " first=" + contract->rules.front().path.value_or("-");
  };
  // With `rules` as an object, the member names serve as paths and keep their order. An empty name
  // is accepted and still counts as a rule.
  EXPECT_EQ(read(R"({"id":"x","version":"1","patterns":{},"charsets":[],
                     "rules":{"$.b":{"required":true},"":{}}})"),
            "rules=2 first=$.b");
  EXPECT_EQ(read("[]"), "Schema document root must be an object: <memory>");
  // The contract reader words its root error differently from the document reader, so the two
  // messages must not be merged.
  EXPECT_EQ(read_schema_contract_json(JsonValue(JsonArray{}), kMemorySourceName).error(),
            "Schema file must be a JSON object: <memory>");
  // A schema document uses "id" and "version", so the contract's "schema_id" is an unknown key
  // here. That is reported before the missing version.
  EXPECT_EQ(read(R"({"id":"x","schema_id":"y"})"),
            "Unknown schema document key 'schema_id' in <memory>");
  EXPECT_EQ(read(R"({"version":"1","rules":[]})"),
            "Schema document missing required string field 'id': <memory>");
  EXPECT_EQ(read(R"({"id":"x","version":"","rules":[]})"),
            "Schema document missing required string field 'version': <memory>");
  EXPECT_EQ(read(R"({"id":"x","version":"1"})"),
            "Schema document missing required field 'rules': <memory>");
  EXPECT_EQ(read(R"({"id":"x","version":"1","rules":"r"})"),
            "Schema contract field 'rules' must be object or array: <memory>");
  EXPECT_EQ(read(R"({"id":"x","version":"1","rules":{"$.a":1}})"),
            "Schema rule '$.a' must define constraints as an object: <memory>");
  // The array form of `rules` works in a document too, with the rule shape known from contracts.
  EXPECT_EQ(read(R"({"id":"x","version":"1","rules":[{"path":"$.a","constraints":{}}]})"),
            "rules=1 first=$.a");
}

TEST(SchemaLoader, OvraTextRoad) {
  // A TYRN schema document: the binding `tyrn` typed exactly `schema`, rules by member.
  auto document = load_schema_contract_text(
      "tyrn : schema = {\n"
      "  id = \"inventory\"\n  version = \"1\"\n  world = \"closed\"\n"
      "  rules = { \"$.port\" = { required = true, min_value = \"1\" } }\n"
      "}\n");
  ASSERT_TRUE(document) << load_error_text(document.error());
  EXPECT_EQ(document->world, "closed");
  ASSERT_EQ(document->rules.size(), 1u);
  EXPECT_EQ(document->rules[0].path, "$.port");
  // Values cross from OVRA to JSON with their types: true becomes a boolean and the quoted "1"
  // stays a string.
  EXPECT_EQ(json_text(JsonValue(document->rules[0].constraints)),
            R"({"required":true,"min_value":"1"})");

  // A contract written as OVRA bindings.
  auto bindings = load_schema_contract_text(
      "schema_id = \"s\"\nschema_version = \"1\"\n"
      "rules = [{ selector = \"$.*\", constraints = { type = \"StringLiteral\" } }]\n");
  ASSERT_TRUE(bindings) << load_error_text(bindings.error());
  EXPECT_EQ(bindings->rules[0].selector, "$.*");

  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold exactly, so
  // finalization refuses it before any contract check runs. For `tyrn` the datatype is looked at
  // before the value: with "schema" the 5 is judged as a broken document, while with "schemas" the
  // name is just an unknown key.
  const std::vector<std::pair<std::string, std::string>> failures = {
      // Compile errors are reported by the fixed message alone.
      {"a = [1, 2\n", "Schema contract OVRA file failed to parse: <memory>"},
      // Without the exact datatype the binding is a contract member like any other.
      {"tyrn = { id = \"x\" }\n", "Unknown schema contract key 'tyrn' in <memory>"},
      {"tyrn : schemas = { id = \"x\" }\n", "Unknown schema contract key 'tyrn' in <memory>"},
      // Values that strict finalization refuses make the schema text fail.
      {"schema_id = 9007199254740993\n", "OVRA finalize failed with 1 error(s)"},
      {"tyrn : schema = 5\n", "Schema document missing required '$.tyrn' object: <memory>"},
      {"tyrn : schema = { id = \"x\", version = \"1\" }\n",
       "Schema document missing required field 'rules': <memory>"},
      {"schema_id = \"s\"\n",
       "Schema contract missing required string field "
       "'schema_version': <memory>"},
  };
  for (const auto& [text, message] : failures) EXPECT_EQ(load_failure(text), message) << text;
}

TEST(SchemaLoader, PipelineErrorDisplay) {
  // Three empty diagnostics are enough, as the text uses only their number.
  EXPECT_EQ(load_error_text(LoadPipelineError::finalize(std::vector<core::Diagnostic>(3))),
            "OVRA finalize failed with 3 error(s)");
  EXPECT_EQ(load_error_text(LoadPipelineError::deserialize("bad")),
            "failed to deserialize finalized OVRA document: bad");
  // A schema message is shown without a prefix, and its braces must survive, so it must not be
  // used as a format string.
  EXPECT_EQ(load_error_text(LoadPipelineError::schema("as is {}")), "as is {}");
  LoadPipelineError compile;
  compile.stage = LoadPipelineStage::kCompile;
  // The same error object is resized to show that the count is read when the text is made, and
  // that "error(s)" does not change for a single error.
  compile.diagnostics.resize(1);
  EXPECT_EQ(load_error_text(compile), "OVRA compile failed with 1 error(s)");
  compile.diagnostics.resize(3);
  EXPECT_EQ(load_error_text(compile), "OVRA compile failed with 3 error(s)");

  // The variants the load roads never reach from here still keep their own texts.
  const auto with_text = [](LoadPipelineStage stage, std::string text) {
    LoadPipelineError error;
    error.stage = stage;
    error.text = std::move(text);
    return error;
  };
  EXPECT_EQ(load_error_text(with_text(LoadPipelineStage::kReadFile, "No such file")),
            "failed to read OVRA file: No such file");
  EXPECT_EQ(load_error_text(with_text(LoadPipelineStage::kRunelDecode, "Line 2: bad")),
            "Runel decode failed: Line 2: bad");
  EXPECT_EQ(load_error_text(with_text(LoadPipelineStage::kLimitsSelection, "x")),
            "limits selection failed: x");
  LoadPipelineError oxt;
  oxt.stage = LoadPipelineStage::kOxtValidation;
  // This stage carries a plain number, whereas the TYRN stage below counts the findings it holds.
  // Setting the wrong one of the two would leave the message at a wrong count.
  oxt.finding_count = 2;
  EXPECT_EQ(load_error_text(oxt), "OXT validation failed with 2 error(s)");
  LoadPipelineError tyrn;
  tyrn.stage = LoadPipelineStage::kTyrnValidation;
  tyrn.findings.resize(2);
  EXPECT_EQ(load_error_text(tyrn), "TYRN validation failed with 2 error(s)");
}

TEST(SchemaLoader, HostileContractsFailCleanly) {
  // Nesting a million levels deep: a reader error, not a crash.
  const std::string deep =
      "{\"schema_id\":" + std::string(1000000, '[') + std::string(1000000, ']') + "}";
  // The reader has to stop at its nesting limit, far above the millionth bracket, before recursion
  // could exhaust the stack.
  EXPECT_TRUE(load_failure(deep).starts_with("failed to parse schema <memory>: "));
  const std::string deep_ovra = "a = " + std::string(1000000, '[') + std::string(1000000, ']');
  EXPECT_EQ(load_failure(deep_ovra), "Schema contract OVRA file failed to parse: <memory>");
  // A hundred thousand rules load; one bad rule at the end is found by its index.
  std::string rules = "[";
  for (int i = 0; i < 100000; ++i) {
    // Every rule ends in a comma, the last one included, and the two uses below treat that final
    // comma differently.
    rules += R"({"path":"$.a)" + std::to_string(i) + R"(","constraints":{"type":"x"}},)";
  }
  // The final comma is cut off here, since JSON allows none before the closing bracket.
  auto many = load_schema_contract_text(contract("", rules.substr(0, rules.size() - 1) + "]"));
  ASSERT_TRUE(many);
  EXPECT_EQ(many->rules.size(), 100000u);
  // The final comma is kept, so the 7 becomes one more element. Counting from zero, the rules
  // before it fill 0 to 99999, which makes the bad one index 100000.
  EXPECT_EQ(load_failure(contract("", rules + "7]")),
            "Schema contract rule at index 100000 is not an object: <memory>");
}

}  // namespace
}  // namespace ovra::tyrn
