// The two entries: compiled documents turned into events, OXT records turned into events (spans,
// attribute records, child lists), and one document validated down both roads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/compile.h"
#include "core/number_text.h"
#include "oxt/datatype.h"
#include "oxt/runel.h"
#include "portable/runel_projection.h"
#include "tyrn/schema_path.h"
#include "tyrn/validate.h"
#include "validate_support.h"

namespace ovra::tyrn {
namespace {

using testing::findings;

// Feeds events into the validator along two roads and checks that both give the same outcome.
// Hand-built records go straight to tyrn_events_from_records, so a test controls their order,
// repeats and malformed paths, while source text goes through compile_ok and
// tyrn_events_from_bindings. The later tests compare whole validation results: compiled events
// against the same events written as Runel text and read back, and validate_compiled_events
// against converting first. A mismatch there means that one road changed without the other. The
// builder leaves out a field that was not given, which differs from passing it as empty text.
oxt::OxtRecord record(std::string path, std::string kind = "StringLiteral",
                      std::optional<std::string> value = std::nullopt,
                      std::optional<std::string> span = std::nullopt) {
  std::vector<oxt::OxtField> fields;
  fields.push_back({"path", path});
  // An empty kind drops the field altogether, which is how the "$.e" record below comes to have
  // neither kind nor value.
  if (!kind.empty()) fields.push_back({"kind", kind});
  if (value) fields.push_back({"value", *value});
  if (span) fields.push_back({"span", *span});
  return oxt::record_from_fields(fields);
}

// Spells the segments back as path text, so lookups and comparisons use the written form that
// path_text_from_segments gives, not the spelling of the source.
std::string path_of(const TyrnEvent& event) { return path_text_from_segments(event.segments); }

TEST(StreamEvents, PathsSpansAndValues) {
  // Both numbers must be there and may carry a "+", but not a "-". The order of the two is not
  // checked, so "9:2" stays a span from 9 to 2. The largest 64-bit value is accepted and one more
  // is refused instead of wrapping to 0.
  const std::vector<std::pair<std::string, std::optional<TyrnSpan>>> spans = {
      {"+3:+7", TyrnSpan{3, 7}}, {"3:7", TyrnSpan{3, 7}},  {"9:2", TyrnSpan{9, 2}},
      {"3:", std::nullopt},      {":7", std::nullopt},      {"3", std::nullopt},
      {"-3:7", std::nullopt},    {"3:7:9", std::nullopt},   {"18446744073709551616:1", std::nullopt},
      {"18446744073709551615:0", TyrnSpan{18446744073709551615u, 0}}};
  std::vector<oxt::OxtRecord> records;
  // The records share one path on purpose: repeated paths are not merged, and a record whose span
  // cannot be read still yields its event, just without a span.
  for (const auto& [text, span] : spans) records.push_back(record("$.s", "NumberLiteral", "1", text));
  std::vector<TyrnEvent> events = tyrn_events_from_records(records);
  ASSERT_EQ(events.size(), spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) EXPECT_EQ(events[i].span, spans[i].second) << spans[i].first;

  // Nine records go in and two are skipped, so the indexes below shift: events[0] is "$",
  // events[1] is "$.t", and events[6] is "$.e".
  records = {record("$", "ObjectNode"),
             oxt::record_from_fields({{"kind", "StringLiteral"}}),  // no path: skipped
             record("$.bad[", "StringLiteral", "x"),                 // does not split: skipped
             record("$.t", "BooleanLiteral", "True"),
             record("$.n1", "NullLiteral", "notSet"),
             record("$.n2", "NullLiteral", "missing"),
             record("$.r", "PointerReference", "$.a[2].@.k"),
             record("$.q", "CloneReference", "not a path"),
             record("$.e", "")};
  events = tyrn_events_from_records(records);
  ASSERT_EQ(events.size(), 7u);
  EXPECT_TRUE(events[0].segments.empty());
  EXPECT_EQ(events[0].key, "");
  EXPECT_EQ(events[0].plane, kBodyPlane);
  // The word is compared with its case: "True" reads as false, and the JSON value is still set
  // instead of being left out.
  EXPECT_EQ(events[1].value.json, JsonValue(false));
  // A null word decides its own mode: "notSet" is one of the reserved words, while "missing" is
  // not and so counts as a free reason.
  EXPECT_EQ(json_text(*events[2].value.json), R"({"mode":"reserved","value":"notSet"})");
  EXPECT_EQ(json_text(*events[3].value.json), R"({"mode":"reason","value":"missing"})");
  // The reference text is split like a path: "a" is a member, "[2]" an index, and ".@.k" an
  // attribute step tagged "attr".
  EXPECT_EQ(events[4].value.reference,
            (std::vector<TyrnReferenceSegment>{TyrnReferenceMember{"a"}, TyrnReferenceIndex{2},
                                               TyrnReferenceAttribute{"attr", "k"}}));
  // On this road the JSON value keeps the reference as path text. A compiled reference gives an
  // array of steps instead, as "$.c" does in ValuesAttributesAndPlanes, so the two forms must not
  // be compared directly.
  EXPECT_EQ(events[4].value.json, JsonValue("$.a[2].@.k"));
  // Reference text that does not split costs the event only its reference; the event itself is
  // kept.
  EXPECT_FALSE(events[5].value.reference);
  EXPECT_EQ(events[6].value.kind, "");
  // A record without a value leaves text and json unset, which is not the same as an empty string.
  EXPECT_FALSE(events[6].value.text);
  EXPECT_FALSE(events[6].value.json);
}

TEST(StreamEvents, AttributeRecords) {
  // The record() helper has no identity parameter, so these records are built by hand. The
  // identities later show which record an attribute entry took its data from.
  auto with_identity = [](std::string path, std::string value, std::string identity) {
    return oxt::record_from_fields(
        {{"path", path}, {"kind", "StringLiteral"}, {"value", value}, {"identity", identity}});
  };
  // The datatype is parsed before the table because the "k1" record dereferences it; the assertion
  // stops the test if the parse fails.
  const auto datatype = oxt::parse_oxt_datatype_text("date", oxt::default_oxt_limits());
  ASSERT_TRUE(datatype);
  const std::vector<oxt::OxtRecord> records = {
      record("$.a.@.k", "StringLiteral", "early"),  // its owner comes later
      with_identity("$.a.@.k1.@.k2", "deep", "i2"),  // before its own owner "k1"
      record("$.a", "StringLiteral", "first"),
      record("$.a", "StringLiteral", "second"),      // attributes go to the first
      oxt::record_from_fields_and_datatype(
          {{"path", "$.a.@.k1"}, {"kind", "DateLiteral"}, {"value", "2024-01-01"}}, *datatype),
      with_identity("$.b.@.x.@.y", "lonely", "iy"),  // "$.b.@.x" never comes
      record("$.b", "StringLiteral", "b"),
      record("$.a.@.k[0]", "NumberLiteral", "1"),    // an element of an attribute's list
      record("$.zz.@.k", "StringLiteral", "orphan"),
      record("$.a.@.[\"p.@.q\"]", "StringLiteral", "quoted"),
  };
  const std::vector<TyrnEvent> events = tyrn_events_from_records(records);
  // Ten records give five events: both "$.a" records, "$.b", "$.a.@.k[0]" and the quoted key.
  // Three attribute records fold into "$.a" and one into "$.b", and the one for "$.zz" is dropped
  // because its owner never comes.
  ASSERT_EQ(events.size(), 5u);
  const TyrnAttributeMap& a = events[0].attributes;
  EXPECT_EQ(events[0].value.text, "first");
  EXPECT_TRUE(events[1].attributes.empty());
  // The two are "k" and "k1". "k2" sits one level down inside "k1", and the list element and the
  // quoted key became events of their own.
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a.at("k").value.text, "early");
  const TyrnAttribute& k1 = a.at("k1");
  EXPECT_EQ(k1.value.text, "2024-01-01");
  EXPECT_EQ(k1.datatype, "date");
  // The deeper "k2" record, with identity "i2", comes before the record of "k1". Once "k1" has its
  // own record, nothing of "k2" may remain on it, so its identity is empty, while "k2" itself is
  // still attached below.
  EXPECT_EQ(k1.identity, std::nullopt);
  EXPECT_EQ(k1.attributes.at("k2").value.text, "deep");
  EXPECT_EQ(k1.attributes.at("k2").identity, "i2");
  // An intermediate entry created by a deeper record keeps that record's data.
  const TyrnAttribute& x = events[2].attributes.at("x");
  EXPECT_EQ(x.value.text, "lonely");
  EXPECT_EQ(x.identity, "iy");
  EXPECT_EQ(x.attributes.at("y").value.text, "lonely");
  // A position after the attribute step makes this an ordinary event, although its path runs
  // through an attribute of "$.a".
  EXPECT_EQ(path_of(events[3]), "$.a.@.k[0]");
  EXPECT_EQ(events[3].segments,
            (std::vector<TyrnPathSegment>{TyrnPathSegment::member("a"), TyrnPathSegment::attribute("k"),
                                          TyrnPathSegment::position(0)}));
  // A quoted key holding ".@." is an ordinary event whose last step is that attribute.
  EXPECT_EQ(events[4].segments.back(), TyrnPathSegment::attribute("p.@.q"));
}

TEST(StreamEvents, ChildLists) {
  // All fifteen records become events in record order, so the indexes can be read off this table:
  // 0 is "$.l", 3 is "$.l[0]", 6 is "$.n", 10 is "$.o" and 12 is "$.o.a".
  const std::vector<oxt::OxtRecord> records = {
      record("$.l", "ListNode"),
      record("$.l[01]", "NumberLiteral", "b"),
      record("$.l[+1]", "NumberLiteral", "a"),
      record("$.l[0]", "ListNode"),
      record("$.l[0][0]", "NumberLiteral", "inner"),
      record("$.l.x", "NumberLiteral", "not indexed"),
      record("$.n", "NodeLiteral", "t"),
      record("$.n[0]", "StringLiteral", "t"),
      record("$.n[0][1]", "NumberLiteral", "second"),
      record("$.n[0][0]", "NumberLiteral", "first"),
      record("$.o", "ObjectNode"),
      record("$.o.b", "NumberLiteral", "1"),
      record("$.o.a", "ObjectNode"),
      record("$.o.a.z", "NumberLiteral", "2"),
      record("$.o.b", "NumberLiteral", "last"),
  };
  const std::vector<TyrnEvent> events = tyrn_events_from_records(records);
  // Writes kind=text for each item, with "-" where there is no text. That keeps a nested list,
  // shown as "ListNode=-", apart from an item whose text is empty.
  auto texts = [](const std::vector<TyrnValue>& items) {
    std::string out;
    for (const TyrnValue& item : items) out += item.kind + "=" + item.text.value_or("-") + " ";
    return out;
  };
  // Same position: path-text order ("[+1]" before "[01]"); an item carries no items of its own.
  EXPECT_EQ(texts(events[0].value.items), "ListNode=- NumberLiteral=a NumberLiteral=b ");
  EXPECT_TRUE(events[0].value.items[0].items.empty());
  // The nested list holds its own items on its own event. On the record road a reader must go to
  // that event, since the copy in the outer list has none.
  EXPECT_EQ(texts(events[3].value.items), "NumberLiteral=inner ");
  // The children of a node are found one level deeper than those of a list, at "$.n[0][0]" and
  // "$.n[0][1]", and they come out by position although the records arrive in reverse.
  EXPECT_EQ(texts(events[6].value.items), "NumberLiteral=first NumberLiteral=second ");
  // An object lists the paths of its direct members, not their values. "$.o.b" occurs twice but is
  // listed once, the order is that of the path text and not of arrival, and "$.o.a.z" belongs to
  // "$.o.a".
  EXPECT_EQ(json_text(JsonValue(events[10].value.entries)), R"([{"path":"$.o.a"},{"path":"$.o.b"}])");
  EXPECT_EQ(json_text(JsonValue(events[12].value.entries)), R"([{"path":"$.o.a.z"}])");
}

// Compile errors are recorded as test failures, but the result is still returned. The caller goes
// on with whatever events there are, so later checks may fail as a consequence of the first error.
core::CompileResult compile_ok(const std::string& source) {
  core::CompileResult compiled = core::compile(source, {});
  for (const core::Diagnostic& error : compiled.errors) {
    ADD_FAILURE() << source << ": " << error.code << " " << error.message;
  }
  return compiled;
}

TEST(CompiledEvents, ValuesAttributesAndPlanes) {
  const core::CompileResult compiled = compile_ok(
      "n = 1_000.50\nh = #FF\nnil = !none\nwhy = !\"gone away\"\n"
      "l = [[1, [2]], \"x\"]\nc = ~l[1]\nt = (1,)\na @{k : str = \"v\", j = 2} = 3\n");
  const std::vector<TyrnEvent> events = tyrn_events_from_bindings(compiled.events);
  // The conversion gives one event for each compiled event, with no skipping as on the record
  // road.
  ASSERT_EQ(events.size(), compiled.events.size());
  // The map holds pointers into events, so that vector must not be changed while the map is in
  // use. emplace keeps the first event of a repeated path, and at() throws if an expected path is
  // absent, which fails the test.
  std::map<std::string, const TyrnEvent*> by_path;
  for (const TyrnEvent& event : events) by_path.emplace(path_of(event), &event);
  const TyrnValue& n = by_path.at("$.n")->value;
  EXPECT_EQ(n.kind, "NumberLiteral");
  EXPECT_EQ(n.text, "1_000.50");
  // The text keeps the number as it was written, underscore and trailing zero included, while the
  // JSON value carries the canonical form.
  EXPECT_EQ(n.json, JsonValue(core::canonical_number_text("1_000.50")));
  EXPECT_EQ(by_path.at("$.h")->value.json, JsonValue("FF"));
  EXPECT_EQ(json_text(*by_path.at("$.nil")->value.json), R"({"mode":"reserved","value":"none"})");
  EXPECT_EQ(json_text(*by_path.at("$.why")->value.json), R"({"mode":"reason","value":"gone away"})");
  const TyrnValue& c = by_path.at("$.c")->value;
  EXPECT_EQ(c.kind, "CloneReference");
  // "~l[1]" becomes the steps "l" and 1, so a member is a JSON string and an index a JSON number.
  EXPECT_EQ(json_text(*c.json), R"(["l",1])");
  // A compiled list of lists carries its items to any depth.
  const TyrnValue& l = by_path.at("$.l")->value;
  ASSERT_EQ(l.items.size(), 2u);
  // In [[1, [2]], "x"], items[0] is [1, [2]], its item 1 is [2], and item 0 of that is 2. Record
  // events stop after one level, so this depth holds for compiled events only.
  EXPECT_EQ(l.items[0].items.at(1).items.at(0).text, "2");
  EXPECT_FALSE(l.json);
  EXPECT_EQ(by_path.at("$.t")->value.items.size(), 1u);
  const TyrnEvent& a = *by_path.at("$.a");
  // The span starts at the name of the binding, before its attributes, not at the value 3. The
  // offset is looked up in compiled.source because that is the text the spans refer to.
  EXPECT_EQ(a.span->start, compiled.source.find("a @{"));
  EXPECT_EQ(a.attributes.at("k").value.json, JsonValue("v"));
  EXPECT_EQ(a.attributes.at("k").datatype, "str");
  EXPECT_EQ(a.attributes.at("j").value.kind, "NumberLiteral");
  for (const TyrnEvent& event : events) EXPECT_EQ(event.plane, kBodyPlane) << path_of(event);
}

// Both roads for one document against one contract.
struct Roads {
  TyrnValidationResult compiled;
  TyrnValidationResult runel;
};

// Compiles once and validates twice. The first result comes from the converted events; for the
// second, the same compiled events are encoded as Runel text, read back as records and validated
// against an equal contract. If encoding or reading fails, the runel result stays as
// default-constructed and the failure is already reported.
Roads both_roads(const std::string& source, std::string_view rules, std::string_view members = "") {
  core::CompileResult compiled = compile_ok(source);
  TyrnValidationInput input;
  input.events = tyrn_events_from_bindings(compiled.events);
  input.contract = testing::contract(rules, members);
  Roads roads;
  roads.compiled = validate_events_entry(std::move(input));
  portable::RunelProjectionOptions options;
  options.source = compiled.source;  // the records then carry the binding spans
  const auto text = portable::encode_native_events_runel(compiled.events, options);
  // This function returns a value, so the fatal ASSERT macros cannot be used here; the check is
  // followed by an explicit return before the text is dereferenced.
  EXPECT_TRUE(text.has_value()) << source;
  if (!text) return roads;
  const auto stream = oxt::read_runel_stream(*text, oxt::default_oxt_limits());
  EXPECT_TRUE(stream.has_value()) << *text;
  if (!stream) return roads;
  roads.runel = validate_event_stream(stream->records, testing::contract(rules, members), {});
  return roads;
}

TEST(CrossRoad, SameFindingsOnBothRoads) {
  // The number after each path in the expected findings is an offset into this text. The first
  // three lines take 19, 12 and 9 characters, so "list" starts at 40. Changing one line moves the
  // offsets of all that follow.
  const std::string source =
      "name = \"inventory\"\nport = 8443\nneg = -4\nlist = [1, 2, 3]\ntuple = (1, \"x\")\n"
      "obj = {a = 1, b = {c = [true]}}\nnothing = !none\nday = 2024-01-15\nflag = yes\n";
  // Not all of these rules are broken. "$.obj.b" has exactly one member and passes, and "none" is
  // an allowed null for "$.nothing", whose year bound is what cannot apply. "$.port" breaks both
  // its value and its digit bound, yet yields a single finding.
  const std::string rules = R"({
    "$.name":{"type":"StringLiteral","min_length":3,"max_length":5,"pattern":"[a-z]+"},
    "$.port":{"type":"NumberLiteral","max_value":"1024","max_digits":3},
    "$.neg":{"sign":"unsigned"},
    "$.list":{"type_is":"tuple","min_children":4},
    "$.tuple":{"length_exact":3},
    "$.tuple[1]":{"type":"NumberLiteral"},
    "$.obj":{"min_children":2,"max_children":1},
    "$.obj.b":{"min_children":1,"max_children":1},
    "$.nothing":{"null_values":["none"],"temporal_min_year":2000},
    "$.day":{"temporal_min_year":2025},
    "$.flag":{"toggle_pair":"on_off"},
    "$.missing":{"required":true}})";
  const Roads roads = both_roads(source, rules, R"("world":"closed")");
  // The findings are compared as ordered text, so the order is part of what is checked.
  // "$.missing" has no offset because nothing is bound there, and the elements of a list or tuple
  // show the offset of the binding that holds them. In the closed world "$.tuple[1]" is not
  // unexpected, because a rule names it.
  EXPECT_EQ(findings(roads.compiled.errors),
            "missing_required_field@$.missing WRONG_CONTAINER_KIND@$.list:40 "
            "TUPLE_ELEMENT_TYPE_MISMATCH@$.tuple[1]:57 container_cardinality_mismatch@$.list:40 "
            "container_cardinality_mismatch@$.obj:74 TUPLE_ARITY_MISMATCH@$.tuple:57 "
            "temporal_field_constraint_mismatch@$.day:122 toggle_pair_mismatch@$.flag:139 "
            "constraint_inapplicable@$.nothing:106 numeric_form_violation@$.neg:31 "
            "numeric_form_violation@$.port:19 string_length_violation@$.name:0 "
            "unexpected_binding@$.list[0]:40 unexpected_binding@$.list[1]:40 "
            "unexpected_binding@$.list[2]:40 unexpected_binding@$.tuple[0]:57 "
            "unexpected_binding@$.obj.a:81 unexpected_binding@$.obj.b.c:93 "
            "unexpected_binding@$.obj.b.c[0]:93");
  // The one difference: Runel records of container elements carry no span, so findings at an
  // element have none on that road. Everything else, object child counts included, agrees.
  std::vector<TyrnDiagnostic> expected = roads.compiled.errors;
  for (TyrnDiagnostic& d : expected) {
    // The test by last character works because no key in this document is quoted: a path ending in
    // a quoted key also ends in "]" and would lose its span here by mistake.
    if (d.path && d.path->ends_with(']')) d.span.reset();
  }
  EXPECT_EQ(findings(roads.runel.errors), findings(expected));
}

TEST(CrossRoad, GuaranteesAgreeWithoutErrors) {
  // The rule asks for IntegerLiteral and a plain 1 satisfies it, which leaves both results without
  // errors so that the guarantees can be compared.
  const Roads roads = both_roads("a = 1\nb = \"x\"\nl = [1.5, 2]\n", R"({"$.a":{"type":"IntegerLiteral"}})");
  EXPECT_TRUE(roads.compiled.ok);
  // The whole maps are compared, so a difference at "$.b" or "$.l", which have no rule, would show
  // up as well.
  EXPECT_EQ(roads.compiled.guarantees, roads.runel.guarantees);
  EXPECT_EQ(roads.compiled.guarantees.at("$.a"),
            (std::vector<std::string>{"present", "integer-representable", "float-representable"}));
}

// The compiled events given as they are: the same result as the converted events, whether the
// pass stops at its limits (where nothing is converted) or runs to the end.
TEST(CompiledEvents, DirectEntryAgreesWithConvertedEvents) {
  struct Case {
    std::string source;
    std::string rules;
    std::string policy;  // the options' resource policy, JSON
  };
  // In order: a type error, a passing document, three bindings against a limit of two events, a
  // limit that is not a number, and a limit of zero rules.
  const std::vector<Case> cases = {
      {"a = 1\nb = \"x\"\n", R"({"$.a":{"type":"StringLiteral"}})", ""},
      {"a = 1\nb = \"x\"\n", R"({"$.a":{"type":"NumberLiteral"}})", ""},
      {"a = 1\nb = [1, 2]\nc = 3\n", R"({"$.a":{}})", R"({"max_events":2})"},
      {"a = 1\n", R"({"$.a":{}})", R"({"max_events":"x"})"},
      {"a = {b = 1}\n", R"({"$.a":{"min_children":2}})", R"({"max_rules":0})"},
  };
  for (const Case& c : cases) {
    const core::CompileResult compiled = compile_ok(c.source);
    TyrnValidationOptions options;
    // The policy must be valid JSON, since the result is dereferenced unchecked. The limit "x" is
    // valid JSON of the wrong type, so it gets past the reader and is left to the validator.
    if (!c.policy.empty()) options.resource_policy = *parse_json(c.policy);
    TyrnValidationInput input;
    input.events = tyrn_events_from_bindings(compiled.events);
    input.contract = testing::contract(c.rules);
    input.options = options;
    const TyrnValidationResult converted = validate_events_entry(std::move(input));
    // The contract is built anew because the first one was moved away together with the input.
    EXPECT_EQ(validate_compiled_events(compiled.events, testing::contract(c.rules), options),
              converted)
        << c.source << " " << c.policy;
  }
}

// A compiled object counts its member events, found by its path text: under quoted keys, after
// positions and beside keys that extend its own, both roads count the same members.
TEST(CompiledEvents, MemberCountsUnderQuotedKeysAndPositions) {
  // The objects miss their bounds by exactly one member: "a.b" has 2 against a minimum of 3, "n m"
  // 1 against 2, "ab" 1 against 2, and "$.l[0]" has 3 against a maximum of 2. A count that is off
  // by one in the right direction would make a finding vanish.
  const core::CompileResult compiled = compile_ok(
      "\"a.b\" = {x = 1\ny = 2}\nq = {\"n m\" = {k = 1}}\nl = [{u = 1\nv = 2\nw = 3}]\n"
      "ab = {z = 1}\n");
  const std::string rules =
      R"({"$.[\"a.b\"]":{"min_children":3},"$.q.[\"n m\"]":{"min_children":2},)"
      R"("$.l[0]":{"max_children":2},"$.ab":{"min_children":2},"$.q":{"max_children":1}})";
  TyrnValidationInput input;
  input.events = tyrn_events_from_bindings(compiled.events);
  input.contract = testing::contract(rules);
  const TyrnValidationResult converted = validate_events_entry(std::move(input));
  const TyrnValidationResult in_place =
      validate_compiled_events(compiled.events, testing::contract(rules));
  // With the two results equal, it is enough to look at the errors of one of them below.
  EXPECT_EQ(in_place, converted);
  std::vector<std::string> paths;
  for (const TyrnDiagnostic& d : in_place.errors) {
    EXPECT_EQ(d.code, "container_cardinality_mismatch");
    paths.push_back(d.path.value_or("-"));
  }
  EXPECT_EQ(paths, (std::vector<std::string>{R"($.["a.b"])", "$.ab", "$.l[0]",
                                             R"($.q.["n m"])"}));
}

// The compiled events read in place against the same events converted first, on a table of
// documents (every value kind, attributes, header bindings, duplicates of items) and contracts
// (every constraint kind, selectors, datatype rules, closed worlds, references, limits): the
// whole result, findings in their order and guarantees, is the same.
TEST(CompiledEvents, InPlaceReadingAgreesWithConversion) {
  const std::vector<std::string> documents = {
      "n = 1_000.50\nh = #FF\nnil = !none\nwhy = !\"gone away\"\n"
      "l = [[1, [2]], \"x\"]\nc = ~l[1]\nt = (1,)\na @{k : str = \"v\", j = 2} = 3\n",
      "name = \"inventory\"\nport = 8443\nneg = -4\nlist = [1, 2, 3]\ntuple = (1, \"x\")\n"
      "obj = {a = 1, b = {c = [true]}}\nnothing = !none\nday = 2024-01-15\nflag = yes\n",
      "ovra:mode = \"transport\"\nrecord_1 @{source = \"import\"} = {\n  name = \"Record one\"\n"
      "  count = 7\n  price : float64 = 12.50\n  active = true\n  tags = [\"a\", \"b\", \"c\"]\n}\n",
      "s : sep[\";\"] = ^;\nsym = |abcd|\nat = 12:30\nobj = {k = \"v\"}\n"
      "r = ~obj.k\np = ~>obj\nneg = -0\ninf = -Infinity\nnan = NaN\naddr = $.obj.k\n"
      "e = &aGk=\nrad = %ff\n",
      "a @{k = 2, z = yes} = [1, (2, \"x\"), [!none, #0A]]\nb = <t (1, 2)>\nlong = \"" + std::string(40, 'w') + "\"\nempty = \"\"\n",
  };
  // The rules are either an object keyed by path or an array of entries with a path or selector.
  // The members are further contract members as JSON text without outer braces.
  struct Contract {
    std::string rules;
    std::string members;
  };
  // Contracts are not paired with documents. Many rules therefore name paths that a document
  // lacks, or are malformed like "bogus_key", and the two ways must still agree on the outcome.
  const std::vector<Contract> contracts = {
      {R"({"$.n":{"type":"NumberLiteral","min_value":"0","max_digits":3,"sign":"unsigned"},)"
       R"("$.h":{"type":"HexLiteral","max_length":1},"$.nil":{"null_value":"notSet"},)"
       R"("$.why":{"null_values":["gone away"]},"$.missing":{"required":true}})",
       ""},
      {R"({"$.name":{"pattern":"[a-z]+","min_length":3,"max_length":5},)"
       R"("$.port":{"any_of":[{"type":"StringLiteral"},{"type":"NumberLiteral","max_value":"9000"}]},)"
       R"("$.neg":{"sign":"unsigned","min_digits":2},"$.list":{"type_is":"list","max_children":2},)"
       R"("$.tuple":{"length_exact":3},"$.tuple[1]":{"type":"NumberLiteral"},)"
       R"("$.obj":{"min_children":3,"type":"ObjectNode"},"$.flag":{"toggle_pair":"on/off"},)"
       R"("$.day":{"temporal_min_year":2030},"$.at":{"temporal_max_second":10}})",
       ""},
      {R"([{"selector":"$.*","constraints":{"type":"ObjectNode","min_children":1}},)"
       R"({"selector":"$.record_1.*%StringLiteral","constraints":{"max_length":5}},)"
       R"({"selector":"$.nowhere.*","constraints":{"required":true}},)"
       R"({"path":"$.record_1.tags","constraints":{"type_is":"tuple"}},)"
       R"({"path":"$.record_1.@.source","constraints":{"type":"StringLiteral","pattern":"x+"}},)"
       R"({"path":"$.record_1","constraints":{"attributes":{"source":{"type":"NumberLiteral"}},)"
       R"("closed_attributes":true}}])",
       R"("datatype_rules":{"float64":{"min_value":"100"}})"},
      {R"({"$.c":{"reference":"require","reference_kind":"pointer","reference_target_pattern":"x"},)"
       R"("$.r":{"resolve_reference_form":true,"type":"NumberLiteral"},)"
       R"("$.p":{"reference":"forbid"},"$.s":{"datatype":"sep"},"$.sym":{"max_length":2},)"
       R"("$.inf":{"allow_infinity":false},"$.a":{"datatype":"str"}})",
       R"("reference_policy":"forbid")"},
      {R"({"$.a":{"attributes":{"k":{"type":"NumberLiteral","max_value":"0"}},"closed_attributes":true,)"
       R"("type_is":"list"},"$.a[1]":{"type":"StringLiteral"},"$.b":{"type":"NodeLiteral"},)"
       R"("$.empty":{"min_length":1},"$.long":{"max_length":4}})",
       R"("world":"closed")"},
      {R"({"$.name":{},"$.port":{}})", R"("world":"closed")"},
      {R"({"$.a":{"bogus_key":1},"$.b":{"min_length":"x"}})", ""},
      {R"({})", R"("datatype_allowlist":["int"],"datatype_rules":{"str":{"pattern":"q"}})"},
  };
  // The first text is the severity for trailing separators and the second the resource policy; an
  // empty policy leaves the default in place. The small limits are there to stop or alter the pass
  // partway.
  const std::vector<std::pair<std::string, std::string>> options_list = {
      {"", ""},
      {"error", R"({"max_string_length_default":10})"},
      {"warn", R"({"max_container_children_default":1,"max_path_length":6})"},
      {"", R"({"max_selector_expansions":1})"},
      {"", R"({"max_events":3})"},
  };
  // Five documents, eight contracts and five option sets give 200 comparisons, plus one for each
  // document without a contract. The failure message prints the whole combination, since the line
  // number alone would not tell which one differed.
  for (const std::string& document : documents) {
    const core::CompileResult compiled = compile_ok(document);
    for (const Contract& c : contracts) {
      for (const auto& [severity, policy] : options_list) {
        TyrnValidationOptions options;
        options.trailing_separator_severity = severity;
        if (!policy.empty()) options.resource_policy = *parse_json(policy);
        const SchemaContract contract = testing::contract(c.rules, c.members);
        const TyrnValidationResult converted =
            validate_with_contract(tyrn_events_from_bindings(compiled.events), options, contract);
        EXPECT_EQ(validate_compiled_events(compiled.events, contract, options), converted)
            << document << "\n" << c.rules << " " << c.members << " " << severity << policy;
      }
    }
    // Without a contract the pass still indexes the events and collects the guarantees.
    EXPECT_EQ(validate_compiled_events(compiled.events, std::nullopt),
              validate_with_contract(tyrn_events_from_bindings(compiled.events), {}, std::nullopt))
        << document;
  }
}

}  // namespace
}  // namespace ovra::tyrn
