// Native finalization: values, annotations, scopes, modes, the include filter and references.
#include "finalize/finalize.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "finalize_support.h"

namespace ovra::finalize {
namespace {

using ::testing::ElementsAre;
using testing::finalize_source;
using ::testing::IsEmpty;
using testing::Outcome;

FinalizeOptions loose() {
  FinalizeOptions options;
  options.mode = FinalizeMode::kLoose;
  return options;
}

FinalizeOptions scoped(core::DocumentScope scope) {
  FinalizeOptions options;
  options.scope = scope;
  return options;
}

// One source with the exact JSON and the exact error list, in order, that it must give; an empty
// list means that no error may appear.
struct ValueCase {
  std::string source;
  std::string json;
  std::vector<std::string> errors;
  bool lenient = false;  // the compiler refuses the source but keeps its events
};

// Runs with default options apart from `lenient`, and demands empty warnings, so a finding that
// moves from the errors to the warnings fails here even if the JSON is unchanged. The expectations
// do not stop the loop; the printed source tells which case failed.
void check_cases(const std::vector<ValueCase>& cases) {
  for (const ValueCase& c : cases) {
    const Outcome out = finalize_source(c.source, {}, c.lenient);
    EXPECT_EQ(out.json, c.json) << c.source;
    EXPECT_EQ(out.errors, c.errors) << c.source;
    EXPECT_THAT(out.warnings, IsEmpty()) << c.source;
  }
}

// Integers stay JSON numbers up to 9007199254740991 (2^53 - 1) on both sides of zero. One step
// further the literal is written as a string with an error, so no digit is lost. The same fallback
// serves 1e20, which a double can hold but which lies outside the safe range, and 1e400, which no
// double can hold and which has its own code. Too small a value is no finding: 1e-400 becomes 0.0.
TEST(FinalizeValues, Numbers) {
  check_cases({
      {"a = 1_000", R"({"a":1000})", {}},
      {"a = 9007199254740991", R"({"a":9007199254740991})", {}},
      {"a = -9007199254740991", R"({"a":-9007199254740991})", {}},
      {"a = 9007199254740992",
       R"({"a":"9007199254740992"})",
       {"FINALIZE_UNSAFE_NUMBER|Numeric literal exceeds JSON safe range: 9007199254740992|$.a"}},
      {"a = -9007199254740992",
       R"({"a":"-9007199254740992"})",
       {"FINALIZE_UNSAFE_NUMBER|Numeric literal exceeds JSON safe range: -9007199254740992|$.a"}},
      {"a = 9223372036854775808",
       R"({"a":"9223372036854775808"})",
       {"FINALIZE_UNSAFE_NUMBER|Numeric literal exceeds JSON safe range: 9223372036854775808|$.a"}},
      {"a = 1_0.5", R"({"a":10.5})", {}},
      {"a = 1.0", R"({"a":1.0})", {}},
      {"a = -0", R"({"a":0})", {}},
      {"a = 1e400",
       R"({"a":"1e400"})",
       {"FINALIZE_INVALID_NUMBER|Numeric literal `1e400` cannot be represented in JSON|$.a"}},
      {"a = 1e-400", R"({"a":0.0})", {}},
      {"a = 1e20",
       R"({"a":"1e20"})",
       {"FINALIZE_UNSAFE_NUMBER|Numeric literal exceeds JSON safe range: 1e20|$.a"}},
  });
  // Beyond the double range although the exponent is negative; below it although the mantissa
  // is long.
  const std::string huge = "1" + std::string(400, '0') + "e-10";
  // The 1 stands 401 places after the point, so with e10 the value is 10^-391, far below the
  // smallest double, about 4.9e-324.
  const std::string tiny = "0." + std::string(400, '0') + "1e10";
  // `huge` is 10^400 times 10^-10, that is 10^390, above the double limit of about 1.8e308. A
  // check that looked at the exponent's sign or the literal's length alone would get one of these
  // two wrong.
  check_cases({
      {"a = " + huge,
       R"({"a":")" + huge + R"("})",
       {"FINALIZE_INVALID_NUMBER|Numeric literal `" + huge + "` cannot be represented in JSON|$.a"}},
      {"a = " + tiny, R"({"a":0.0})", {}},
  });
}

// Of the null forms here only !none gives a JSON null; the others keep their source text as a
// string and add an error. Hex digits lose their underscore but keep their case. The spans differ
// by kind: null and symbol findings cover the whole binding (1:1-1:15 for !tombstone), while
// Infinity and NaN cover just the value (1:5-1:13).
TEST(FinalizeValues, ScalarForms) {
  check_cases({
      {"a = on\nb = yes\nc = true\nd = off\ne = no\nf = false",
       R"({"a":true,"b":true,"c":true,"d":false,"e":false,"f":false})",
       {}},
      {"a = #FF_FF", R"({"a":"FFFF"})", {}},
      {"a = ^;_;\nb = &SGV_s", R"({"a":";_;","b":"SGV_s"})", {}},
      {"a = \"text\"\nb = 2024-01-15\nc = 12:30",
       R"({"a":"text","b":"2024-01-15","c":"12:30"})",
       {}},
      {"a = !none", R"({"a":null})", {}},
      {"a = !tombstone",
       R"({"a":"!tombstone"})",
       {"FINALIZE_JSON_PROFILE_NULL|Null literal is not losslessly representable in the strict "
        "JSON profile: !tombstone|$.a|1:1-1:15"}},
      {"a = !\"why\"",
       R"({"a":"!\"why\""})",
       {"FINALIZE_JSON_PROFILE_NULL|Null literal is not losslessly representable in the strict "
        "JSON profile: !\"why\"|$.a|1:1-1:11"}},
      {"a = Infinity\nb = NaN",
       R"({"a":"Infinity","b":"NaN"})",
       {"FINALIZE_JSON_PROFILE_INFINITY|Infinity literal is not representable in the strict JSON "
        "profile: Infinity|$.a|1:5-1:13",
        "FINALIZE_JSON_PROFILE_NAN|NaN literal is not representable in the strict JSON profile: "
        "NaN|$.b|2:5-2:8"}},
      {"a = |sym|",
       R"({"a":"sym"})",
       {"FINALIZE_JSON_PROFILE_SYMBOL|Symbol literal is not losslessly representable in the strict "
        "JSON profile: sym|$.a|1:1-1:10"}},
  });
}

// The JSON text is the digits without % and underscores, whether or not the check passes. Digit
// case counts: under radix[16] FF passes and ff is refused. %zz passes both with no datatype and
// with radix16, so that spelling sets no bound here although radix2 does.
TEST(FinalizeValues, RadixAgainstDeclaredRadix) {
  check_cases({
      {"a : radix2 = %1_01", R"({"a":"101"})", {}},
      {"a : radix2 = %102",
       R"({"a":"102"})",
       {"FINALIZE_INVALID_RADIX_BASE|Radix literal exceeds declared radix 2: %102|$.a|1:1-1:18"}},
      {"a : radix[16] = %FF", R"({"a":"FF"})", {}},
      {"a : radix[16] = %ff",
       R"({"a":"ff"})",
       {"FINALIZE_INVALID_RADIX_BASE|Radix literal exceeds declared radix 16: %ff|$.a|1:1-1:20"}},
      {"a : radix16 = %zz", R"({"a":"zz"})", {}},
      {"a = %zz", R"({"a":"zz"})", {}},
  });
}

// Each of the nine bindings causes one finding. Eight go to the warnings, while the JSON still
// gets the fallback text. Lenient compiling is needed because the compiler refuses the source with
// ~missing in it.
TEST(FinalizeValues, LooseModeSendsGovernedFindingsToWarnings) {
  const Outcome out = finalize_source(
      "a = 9007199254740992\nb = Infinity\nc = NaN\nd = |s|\ne = !notSet\nf : radix2 = %2\n"
      "g = ~missing\nh = ~>a\ni = 1e400",
      loose(), /*lenient=*/true);
  EXPECT_EQ(out.json,
            R"({"a":"9007199254740992","b":"Infinity","c":"NaN","d":"s","e":"!notSet","f":"2",)"
            R"("g":"~missing","h":"~>a","i":"1e400"})");
  // A number with no JSON form at all stays an error even in loose mode.
  EXPECT_THAT(out.errors, ElementsAre("FINALIZE_INVALID_NUMBER|Numeric literal `1e400` cannot be "
                                      "represented in JSON|$.i"));
  // An assertion rather than an expectation, because the lines below index the list. Warnings
  // follow the order of the bindings, so g and h, the seventh and eighth, are at 6 and 7.
  ASSERT_EQ(out.warnings.size(), 8u);
  EXPECT_EQ(out.warnings[6],
            "FINALIZE_UNRESOLVED_REFERENCE|Reference left unresolved during JSON finalization: "
            "~missing|$.g|7:5-7:13");
  EXPECT_EQ(out.warnings[7],
            "FINALIZE_UNRESOLVED_REFERENCE|Reference left unresolved during JSON finalization: "
            "~>a|$.h|8:5-8:8");
}

// A reserved member is dropped with an error and its neighbours stay, in order. $children is a key
// that node output writes itself, as the second case shows. In finding paths a key such as
// $children is quoted in brackets, while constructor is written plainly. For a list item the path
// names the item, $.l[0], but the span covers the whole binding.
TEST(FinalizeValues, ContainersAndReservedMembers) {
  check_cases({
      {"a = [1, [2, 3]]\nt = (1, \"x\")\no = {p = 1, q = {r = true}}",
       R"({"a":[1,[2,3]],"t":[1,"x"],"o":{"p":1,"q":{"r":true}}})",
       {}},
      {"n = <t (1, \"x\")>", R"({"n":{"$node":"t","$children":[1,"x"]}})", {}},
      {"o = {x = 1, \"$children\" = 2, y = 3}\nconstructor = 1\nb = 2",
       R"({"o":{"x":1,"y":3},"b":2})",
       {"FINALIZE_RESERVED_KEY|Reserved key: $children|$.o.[\"$children\"]",
        "FINALIZE_RESERVED_KEY|Reserved key: constructor|$.constructor"}},
      {"l = [: radix2 = %3]",
       R"({"l":["3"]})",
       {"FINALIZE_INVALID_RADIX_BASE|Radix literal exceeds declared radix 2: %3|$.l[0]|1:1-1:20"}},
  });
}

// Annotations go into the "@" of the object that holds the annotated member, keyed by the member's
// name, so those inside `o` land in o's own "@" and not in the root's. List items are keyed by
// index under "@items": in the second case only the item at 1 has attributes, so only "1" is
// listed. A node carries its attributes in its own "@", before the children.
TEST(FinalizeAnnotations, AttributesGatherUnderAt) {
  check_cases({
      // Sorted by key, only annotated bindings, "@" last.
      {"a @{z = 1, b = 2} = 1\nb = 2", R"({"a":1,"b":2,"@":{"a":{"b":2,"z":1}}})", {}},
      {"a @{x = 1} = [1, \\i\\ @{k = 2} : int = 3]",
       R"({"a":[1,3],"@":{"a":{"x":1,"@items":{"1":{"k":2}}}}})",
       {}},
      {"o = {m @{a = 1} = 1, l = [0, @{c = 3} : int = 1]}",
       R"({"o":{"m":1,"l":[0,1],"@":{"m":{"a":1},"l":{"@items":{"1":{"c":3}}}}}})",
       {}},
      {"n = <t @{x = 2} (1)>", R"({"n":{"$node":"t","@":{"x":2},"$children":[1]}})", {}},
  });
}

// The parsers refuse reserved attribute keys, so the event is given one by hand: a refused only
// attribute still lists an empty annotation.
TEST(FinalizeAnnotations, ReservedAttributeLeavesEmptyAnnotation) {
  // Compiling an ordinary attribute first gives an event with a real path, value and span, so only
  // the attribute map has to be made by hand.
  core::CompileResult compiled = core::compile("a @{x = 1} = 1", {});
  ASSERT_EQ(compiled.events.size(), 1u);
  core::AttributeMap map;
  core::AttributeEntry entry;
  entry.value = core::Box<core::ParsedValue>(core::ParsedValue(core::NumberLiteral{"1"}));
  map.insert("__proto__", std::move(entry));
  const core::NativeEvent& given = compiled.events[0];
  // The event is built anew from its fields instead of being edited. Each field set here is taken
  // from the compiled event except the attributes, so the refused key is the one thing that can
  // change the outcome.
  core::NativeEvent::Fields fields{
      .path = given.path(),
      .key = std::string(given.key()),
      .attribute_order = core::SharedPart<std::vector<std::string>>(
          std::make_shared<const std::vector<std::string>>(given.attribute_order())),
      .identity = given.identity(),
      .datatype = given.datatype(),
      .value = given.shared_value(),
      .attributes = core::SharedPart<core::AttributeMap>(
          std::make_shared<const core::AttributeMap>(std::move(map))),
      .span = given.span(),
      .source_plane = given.source_plane()};
  // This overwrites the element that `given` refers to, so whatever is needed from it must be in
  // `fields` by now.
  compiled.events[0] = core::NativeEvent(std::move(fields));
  const Outcome out = testing::outcome_of(finalize_json(compiled.events, {}));
  EXPECT_EQ(out.json, R"({"a":1,"@":{"a":{}}})");
  EXPECT_THAT(out.errors,
              ElementsAre("FINALIZE_RESERVED_KEY|Reserved key: __proto__|$.a.@.__proto__"));
}

// Attribute findings come in key order, not source order: "k y" is reported before x. A binding's
// attribute has the path $.a.@.x, and a node's own attribute sits one "@" deeper, at $.n.@.@.x.
// Inside attributes a symbol finding has no span, while NaN keeps that of its value, 1:9-1:12.
TEST(FinalizeAnnotations, AttributePathsInFindings) {
  const Outcome out = finalize_source("a @{x = NaN, \"k y\" = |s|} = 1\nn = <t @{x = |s|}>");
  EXPECT_THAT(out.errors,
              ElementsAre("FINALIZE_JSON_PROFILE_SYMBOL|Symbol literal is not losslessly "
                          "representable in the strict JSON profile: s|$.a.@.[\"k y\"]",
                          "FINALIZE_JSON_PROFILE_NAN|NaN literal is not representable in the "
                          "strict JSON profile: NaN|$.a.@.x|1:9-1:12",
                          "FINALIZE_JSON_PROFILE_SYMBOL|Symbol literal is not losslessly "
                          "representable in the strict JSON profile: s|$.n.@.@.x"));
}

// A single scope writes its object bare; the full scope wraps both and keeps the two keys even for
// an empty source. The header key appears without its "ovra:" prefix.
TEST(FinalizeScopes, PayloadHeaderAndFull) {
  const std::string source = "ovra:mode = \"transport\"\na = 1";
  EXPECT_EQ(finalize_source(source).json, R"({"a":1})");
  EXPECT_EQ(finalize_source(source, scoped(core::DocumentScope::kHeader)).json,
            R"({"mode":"transport"})");
  EXPECT_EQ(finalize_source(source, scoped(core::DocumentScope::kFull)).json,
            R"({"header":{"mode":"transport"},"payload":{"a":1}})");
  EXPECT_EQ(finalize_source("", scoped(core::DocumentScope::kFull)).json,
            R"({"header":{},"payload":{}})");
  // The header scope finalizes no event value.
  const Outcome header_only =
      finalize_source("a = 9007199254740992", scoped(core::DocumentScope::kHeader));
  EXPECT_EQ(header_only.json, "{}");
  // The integer is one past the safe range, so finalizing the event would have left an error here.
  EXPECT_THAT(header_only.errors, IsEmpty());
}

// The header is made by hand and there are no events, so each finding must come from the header
// fields.
TEST(FinalizeScopes, HeaderPathsAndOrder) {
  core::HeaderFields header;
  // The names set the order: b, then a. The second b is not written again, and "gone" is skipped
  // because it has no value. Values that no name lists, c and $, come afterwards.
  header.field_names = {"b", "a", "b", "gone"};
  auto value = [](std::string text) {
    return core::SharedValue(std::make_shared<const core::ParsedValue>(core::NumberLiteral{text}));
  };
  header.field_values.emplace("a", value("1e400"));
  header.field_values.emplace("b", value("2"));
  header.field_values.emplace("c", value("3"));
  header.field_values.emplace("$", value("4"));
  // Both scopes must give the same header object and the same findings; only the wrapping and the
  // path prefix differ.
  for (const auto& [scope, path] : {std::pair{core::DocumentScope::kHeader, "$.a"},
                                    std::pair{core::DocumentScope::kFull, "$.header.a"}}) {
    FinalizeOptions options = scoped(scope);
    options.header_fields = header;
    const Outcome out = testing::outcome_of(finalize_json({}, options));
    const std::string object = R"({"b":2,"a":"1e400","c":3})";
    EXPECT_EQ(out.json, scope == core::DocumentScope::kFull
                            ? R"({"header":)" + object + R"(,"payload":{}})"
                            : object);
    // Cutting the last character off the path and adding "$" turns $.header.a into $.header.$, the
    // path of the refused key.
    EXPECT_THAT(out.errors,
                ElementsAre("FINALIZE_INVALID_NUMBER|Numeric literal `1e400` cannot be "
                            "represented in JSON|" +
                                std::string(path),
                            "FINALIZE_RESERVED_KEY|Reserved key: $|" +
                                std::string(path).substr(0, std::string(path).size() - 1) + "$"));
  }
}

// Both spellings of the include path must match alike. Whatever continues $.a at a segment
// boundary is included, but $.ab, which merely shares its first characters, is not. The root
// passes as an ancestor: without it a walk from the top could not reach $.a.
TEST(FinalizeFilter, PathIncluded) {
  for (const std::string include : {"$.a", "$[\"a\"]"}) {
    const IncludeFilter filter{{include}, true};
    for (const char* path : {"$.a", "$.a.b", "$.a[0]", "$.a@x", "$"}) {
      EXPECT_TRUE(path_included(filter, path)) << include << " " << path;
    }
    for (const char* path : {"$.ab", "$.b"}) {
      EXPECT_FALSE(path_included(filter, path)) << include << " " << path;
    }
  }
  // With the flag off, the listed paths exclude nothing.
  EXPECT_TRUE(path_included({{"$.a"}, false}, "$.b"));
  // Quotes are dropped where the key does not need them, so @["z"] becomes @z; the key with a
  // space keeps its brackets.
  EXPECT_EQ(normalize_filter_path(R"($.x["k y"].@["z"])"), R"($.x["k y"].@z)");
}

// Items that remain close up: dropping index 1 of [1, 2, 3] gives [1,3], with no gap or null.
// Listing $.o.x is enough for `o` itself to be written, with x alone.
TEST(FinalizeFilter, FiltersMembersAndItemsButNotNodeChildren) {
  FinalizeOptions options;
  options.include_filter = true;
  options.include_paths = {"$.l[0]", "$.l[2]", "$.n", "$.o.x"};
  EXPECT_EQ(
      finalize_source("l = [1, 2, 3]\nn = <t (1, 2)>\no = {x = 1, y = 2}\nz = 1", options).json,
      R"({"l":[1,3],"n":{"$node":"t","$children":[1,2]},"o":{"x":1}})");
  // An empty list under an active filter lets no binding through, which is not the same as having
  // no filter.
  options.include_paths.clear();
  EXPECT_EQ(finalize_source("a = 1", options).json, "{}");
}

// A clone is replaced by its target's value, through further clones if need be. A pointer (~>)
// keeps its text and leaves a finding even though its target exists. A reference that cannot be
// resolved is written as its own source text.
TEST(FinalizeReferences, ClonesAndPointers) {
  // A cycle is found when a reference leads back to a path still being resolved. For a = ~b, b =
  // ~a, finalizing a enters b, whose ~a leads back to $.a; the text written is that of the
  // reference that closed the loop, hence "a":"~a". In a = [1, ~a] the enclosing binding itself is
  // still open, so the item fails and the 1 stays.
  check_cases({
      {"b = 1\na = ~b", R"({"b":1,"a":1})", {}},
      {"b = {c = [1, {d = 2}]}\na = ~b.c[1]", R"({"b":{"c":[1,{"d":2}]},"a":{"d":2}})", {}},
      {"c = [1]\nb = ~c\na = ~b", R"({"c":[1],"b":[1],"a":[1]})", {}},
      {"b = [1]\na @{x = ~b} = [~b]", R"({"b":[1],"a":[[1]],"@":{"a":{"x":[1]}}})", {}},
      {"b = [1]\na @{x = ~b} = 2", R"({"b":[1],"a":2,"@":{"a":{"x":[1]}}})", {}},
      {"a = ~missing",
       R"({"a":"~missing"})",
       {"FINALIZE_UNRESOLVED_REFERENCE|Reference left unresolved during JSON finalization: "
        "~missing|$.a|1:5-1:13"},
       true},
      // A target inside attributes is never indexed.
      {"b @{x = 1} = 2\na = ~b.@.x",
       R"({"b":2,"a":"~b.@x","@":{"b":{"x":1}}})",
       {"FINALIZE_UNRESOLVED_REFERENCE|Reference left unresolved during JSON finalization: "
        "~b.@x|$.a|2:5-2:11"},
       true},
      {"b = {c = 1}\na = ~>b.c",
       R"({"b":{"c":1},"a":"~>b.c"})",
       {"FINALIZE_UNRESOLVED_REFERENCE|Reference left unresolved during JSON finalization: "
        "~>b.c|$.a|2:5-2:10"}},
      {"a = ~b\nb = ~a",
       R"({"a":"~a","b":"~b"})",
       {"FINALIZE_REFERENCE_CYCLE|Reference cycle during finalization: '$.a' resolves through "
        "'$.a'|$.a",
        "FINALIZE_REFERENCE_CYCLE|Reference cycle during finalization: '$.b' resolves through "
        "'$.b'|$.b"},
       true},
      {"a = [1, ~a]",
       R"({"a":[1,"~a"]})",
       {"FINALIZE_REFERENCE_CYCLE|Reference cycle during finalization: '$.a[1]' resolves through "
        "'$.a'|$.a[1]"},
       true},
      // The reference's binding decides the datatype: no radix check for the clone.
      {"b : radix2 = %12\na = ~b",
       R"({"b":"12","a":"12"})",
       {"FINALIZE_INVALID_RADIX_BASE|Radix literal exceeds declared radix 2: %12|$.b|1:1-1:17"}},
      // A target's findings carry the clone's paths.
      {"b = [9007199254740992]\na = ~b",
       R"({"b":["9007199254740992"],"a":["9007199254740992"]})",
       {"FINALIZE_UNSAFE_NUMBER|Numeric literal exceeds JSON safe range: 9007199254740992|$.b[0]",
        "FINALIZE_UNSAFE_NUMBER|Numeric literal exceeds JSON safe range: 9007199254740992|$.a[0]"}},
  });
}

// Depth counts nested clones: with limit 1, a = ~b is depth 1 and the ~c found inside b is depth
// 2, so a ends up as the text "~c", while b, which reaches c at depth 1, resolves. Both limits are
// inclusive.
TEST(FinalizeReferences, DepthAndBudgetBounds) {
  // Each case sets one of the two bounds and leaves the other unset, so an error can be traced to
  // a single limit.
  struct BoundCase {
    std::optional<std::uint64_t> weight;
    std::optional<std::uint64_t> depth;
    std::string source;
    std::string json;
    std::vector<std::string> errors;
  };
  // Weight counts scalars, and the containers around them add nothing; that is why ~d, an empty
  // list, still resolves under a limit of 0. The charge runs on over the whole document: in the
  // last case a, b and c use 3 + 3 + 3 = 9, exactly the limit, and the fourth clone would bring it
  // to 12.
  const std::vector<BoundCase> cases = {
      {std::nullopt,
       0,
       "b = 1\na = ~b",
       R"({"b":1,"a":"~b"})",
       {"FINALIZE_REFERENCE_DEPTH_EXCEEDED|Reference materialization depth 1 exceeds "
        "max_reference_depth 0|$.a"}},
      {std::nullopt,
       1,
       "c = 1\nb = ~c\na = ~b",
       R"({"c":1,"b":1,"a":"~c"})",
       {"FINALIZE_REFERENCE_DEPTH_EXCEEDED|Reference materialization depth 2 exceeds "
        "max_reference_depth 1|$.a"}},
      {0,
       std::nullopt,
       "b = 1\na = ~b\nd = []\nc = ~d",
       R"({"b":1,"a":"~b","d":[],"c":[]})",
       {"FINALIZE_REFERENCE_BUDGET_EXCEEDED|Reference materialization budget exceeded for '$.b' "
        "(budget=maxMaterializedWeight, observed=1, limit=0)|$.a"}},
      // Weights: [1, 2, 3] is 3, {x: 1, y: [1, 2]} 3, a node with two scalar children 3; each
      // clone charges its target again.
      {9,
       std::nullopt,
       "l = [1, 2, 3]\no = {x = 1, y = [1, 2]}\nn = <t (1, 2)>\n"
       "a = ~l\nb = ~o\nc = ~n\nd = ~l",
       R"({"l":[1,2,3],"o":{"x":1,"y":[1,2]},"n":{"$node":"t","$children":[1,2]},)"
       R"("a":[1,2,3],"b":{"x":1,"y":[1,2]},"c":{"$node":"t","$children":[1,2]},"d":"~l"})",
       {"FINALIZE_REFERENCE_BUDGET_EXCEEDED|Reference materialization budget exceeded for '$.l' "
        "(budget=maxMaterializedWeight, observed=12, limit=9)|$.d"}},
  };
  for (const BoundCase& c : cases) {
    FinalizeOptions options;
    options.max_materialized_weight = c.weight;
    options.max_reference_depth = c.depth;
    const Outcome out = finalize_source(c.source, options);
    EXPECT_EQ(out.json, c.json) << c.source;
    EXPECT_EQ(out.errors, c.errors) << c.source;
  }
}

}  // namespace
}  // namespace ovra::finalize
