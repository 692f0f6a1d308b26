// Portable JSON: Runel streams read, validated and materialized.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "finalize/finalize.h"
#include "finalize_support.h"
#include "oxt/runel.h"

namespace ovra::finalize {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Outcome;

// Reads `records` (the Runel text after the preamble and header) and materializes it as the
// Runel road does: the stream's profile and projection replace the options' own.
Outcome portable(const std::string& header_and_records, FinalizeMode mode = FinalizeMode::kStrict,
                 core::DocumentScope scope = core::DocumentScope::kPayload,
                 PortableJsonOptions options = portable_json_default_options()) {
  // The caller's text follows the preamble directly, so it must open with header lines closed by a
  // blank line, or with the bare blank line that `stream()` puts first when there are none.
  const std::string text = "runel.oxt=1\n" + header_and_records;
  auto stream = oxt::read_runel_stream(text, options.limits);
  EXPECT_TRUE(stream.has_value()) << text << "\n" << (stream ? "" : stream.error().message);
  // The check above is an EXPECT because ASSERT returns void and cannot be used in a function that
  // returns an `Outcome`. This return is what keeps the lines below from dereferencing a stream
  // that was not read.
  if (!stream) return {};
  options.mode = mode;
  options.scope = scope;
  // Whatever the caller set for profile and projection is overwritten here, so a test picks them
  // through the header lines of its text and not through `options`.
  options.profile = stream->profile;
  options.projection = stream->projection;
  // The options are moved last, after the reader has used their limits. The `Outcome` holds each
  // finding as one string, `code|message|path`, with `-` in the path's place when the finding has
  // none.
  return testing::outcome_of(materialize_portable_json(stream->records, std::move(options)));
}

// Builds one record as `key=value` lines closed by a blank line, with `extra` between kind and
// value. `rec("$.r1", "RadixLiteral", "1_0_2", "datatype=radix2")` gives `path=$.r1`,
// `kind=RadixLiteral`, `datatype=radix2`, `value=1_0_2` and the blank line. Texts are pasted
// unescaped, so a line break inside one would begin another line of the stream.
std::string rec(const std::string& path, const std::string& kind, const std::string& value = "",
                const std::string& extra = "") {
  std::string out = "path=" + path + "\nkind=" + kind + "\n";
  if (!extra.empty()) out += extra + "\n";
  // An empty value writes no `value=` line at all. Containers such as `ListNode` rely on this, and
  // it means that a literal with an empty value cannot be built with this helper.
  if (!value.empty()) out += "value=" + value + "\n";
  return out + "\n";
}

// Joins records into a text with an empty header: the leading line break closes the header that
// `portable()` has begun with the preamble. The pieces are joined without separators, so each must
// already end in its own blank line, and one piece may hold several records.
std::string stream(std::initializer_list<std::string> records) {
  std::string out = "\n";
  for (const std::string& r : records) out += r;
  return out;
}

// Pins where a number stops being written as a JSON number. From there on its text is written as a
// JSON string, so no digit is lost, and a finding is reported beside it.
TEST(PortableValues, Numbers) {
  struct Case {
    std::string text;
    std::string json;
    bool unsafe;
  };
  // The integer bound is 2^53 - 1 = 9007199254740991 on both sides of zero: that value stays a
  // number, and the next one out is quoted. `1e300` is quoted although a double can hold that
  // magnitude, so being finite is not enough. The last case is 10^400 * 10^-10 = 10^390, far above
  // the double maximum of about 1.8 * 10^308, so the sign of the exponent alone cannot decide the
  // range.
  const std::vector<Case> cases = {
      {"1_000", "1000", false},
      {"9007199254740991", "9007199254740991", false},
      {"-9007199254740991", "-9007199254740991", false},
      {"9007199254740992", "\"9007199254740992\"", true},
      {"-9007199254740992", "\"-9007199254740992\"", true},
      {"1.5", "1.5", false},
      {"-0", "0", false},
      {"1e400", "\"1e400\"", true},
      {"1e300", "\"1e300\"", true},
      // Beyond the double range although the exponent is negative.
      {"1" + std::string(400, '0') + "e-10", "\"1" + std::string(400, '0') + "e-10\"", true},
  };
  for (const Case& c : cases) {
    const Outcome out = portable(stream({rec("$.a", "NumberLiteral", c.text)}));
    // The JSON is checked for the unsafe cases too: a strict finding does not remove the value
    // from the output.
    EXPECT_EQ(out.json, R"({"a":)" + c.json + "}") << c.text;
    if (c.unsafe) {
      EXPECT_THAT(out.errors, ElementsAre("FINALIZE_UNSAFE_NUMBER|Numeric literal is not safely "
                                          "representable in JSON: " +
                                          c.text + "|$.a"))
          << c.text;
    } else {
      EXPECT_THAT(out.errors, IsEmpty()) << c.text;
    }
  }
  // A mode-governed finding moves to the warnings under loose; the value stays.
  const Outcome loose =
      portable(stream({rec("$.a", "NumberLiteral", "9007199254740992")}), FinalizeMode::kLoose);
  EXPECT_EQ(loose.json, R"({"a":"9007199254740992"})");
  EXPECT_THAT(loose.errors, IsEmpty());
  EXPECT_EQ(loose.warnings.size(), 1u);
}

// Materializes one record of each scalar form together, so the test also fixes the order of keys
// and findings: both follow the records. Underscores are dropped from radix digits (`1_0_2`
// becomes `102`) but kept in strings (`x_1`).
TEST(PortableValues, ScalarKinds) {
  const Outcome out = portable(stream({
      rec("$.s", "StringLiteral", "x_1"),
      rec("$.n1", "NullLiteral", "none"),
      rec("$.n2", "NullLiteral", "tombstone"),
      rec("$.t1", "ToggleLiteral", "off"),
      rec("$.t2", "ToggleLiteral", "yes"),
      rec("$.b", "BooleanLiteral", "false"),
      rec("$.i", "InfinityLiteral", "-Infinity"),
      rec("$.y", "SymbolicLiteral", "sym"),
      rec("$.r1", "RadixLiteral", "1_0_2", "datatype=radix2"),
      rec("$.r2", "RadixLiteral", "FF", "datatype=radix[16]"),
      rec("$.r3", "RadixLiteral", "ff", "datatype=radix[16]"),
      rec("$.r4", "RadixLiteral", "ff", "datatype=radix[65]"),
      // Leading zeros do not change the clarifier's number.
      rec("$.r5", "RadixLiteral", "ff", "datatype=radix[0016]"),
  }));
  // Toggles become booleans, and only the `none` null becomes a JSON null; `tombstone` stays
  // readable as the string `!tombstone`. Radix values are written without the `%` that the
  // findings show, and a value with a finding is still written.
  EXPECT_EQ(out.json, R"({"s":"x_1","n1":null,"n2":"!tombstone","t1":false,"t2":true,"b":false,)"
                      R"("i":"-Infinity","y":"sym","r1":"102","r2":"FF","r3":"ff","r4":"ff","r5":"ff"})");
  // In the radix findings, `1_0_2` fails base 2 because its last digit is 2. The case of a letter
  // counts: `FF` passes base 16 while `ff` does not, and the same `ff` raises nothing under
  // `radix[65]`. `r5` yields the very message of `r3`, since `0016` is read as 16.
  EXPECT_THAT(
      out.errors,
      ElementsAre(
          "FINALIZE_JSON_PROFILE_NULL|Null literal is not losslessly representable in strict "
          "JSON: tombstone|$.n2",
          "FINALIZE_JSON_PROFILE_INFINITY|The InfinityLiteral value '-Infinity' is not "
          "representable in strict JSON|$.i",
          "FINALIZE_JSON_PROFILE_SYMBOL|Symbol literal is not losslessly representable in the "
          "strict JSON profile: sym|$.y",
          "FINALIZE_INVALID_RADIX_BASE|Radix literal exceeds declared radix 2: %102|$.r1",
          "FINALIZE_INVALID_RADIX_BASE|Radix literal exceeds declared radix 16: %ff|$.r3",
          "FINALIZE_INVALID_RADIX_BASE|Radix literal exceeds declared radix 16: %ff|$.r5"));
}

// Covers how flat records are put back into a tree. List items go by index, so `$.a[1]` given
// before `$.a[0]` still yields `[1,2]`, while object and annotation keys keep the order of their
// records, as `b` before `a` under `$.o.m.@` shows.
TEST(PortableValues, ContainersNodesAndAnnotations) {
  const Outcome out = portable(stream({
      rec("$.b", "NumberLiteral", "1"),
      rec("$.a", "ListNode"),
      rec("$.a[1]", "NumberLiteral", "2"),
      rec("$.a[0]", "NumberLiteral", "1"),
      rec("$.o", "ObjectNode"),
      rec("$.o.m", "NumberLiteral", "1"),
      rec("$.o.m.@.b", "NumberLiteral", "2"),
      rec("$.o.m.@.a", "NumberLiteral", "1"),
      rec("$.o.l", "ListNode"),
      rec("$.o.l[0]", "NumberLiteral", "0"),
      rec("$.o.l[1]", "NumberLiteral", "1"),
      rec("$.o.l[1].@.c", "NumberLiteral", "3"),
      rec("$.n", "NodeLiteral"),
      rec("$.n[0]", "NodeHead", "t"),
      rec("$.n[0][0]", "NumberLiteral", "1"),
      rec("$.n[0][1]", "StringLiteral", "x"),
      rec("$.n.@.k", "NumberLiteral", "5"),
  }));
  // Annotations are gathered in an `@` object beside the key they belong to: those of `$.o.m` sit
  // in the `@` of `o`, those of `$.n` in the one at the top. A list item has no key of its own, so
  // `$.o.l[1].@.c` lands under `l`, then `@items`, then the index `1`. A node takes its tag from
  // the value of the `NodeHead` at index 0 and its children from the records below that head.
  EXPECT_EQ(out.json, R"({"b":1,"a":[1,2],"o":{"m":1,"l":[0,1],"@":{"m":{"b":2,"a":1},)"
                      R"("l":{"@items":{"1":{"c":3}}}}},"n":{"$node":"t","$children":[1,"x"]},)"
                      R"("@":{"n":{"k":5}}})");
  EXPECT_THAT(out.errors, IsEmpty());
}

// Shapes that can be read but not written as JSON. Each is refused on its own, so the rest of the
// document is still materialized and all the findings come back together.
TEST(PortableValues, RefusedShapes) {
  const Outcome out = portable(stream({
      rec("$.l", "ListNode"),
      rec("$.l[2]", "NumberLiteral", "1"),
      rec("$.l[10]", "NumberLiteral", "2"),
      rec("$.n", "NodeLiteral"),
      rec("$.constructor", "NumberLiteral", "1"),
      rec("$.o", "ObjectNode"),
      rec("$.o.@.__proto__", "NumberLiteral", "1"),
      rec("$.o.@.z", "NumberLiteral", "2"),
  }));
  // Each refusal leaves a different trace: the list with gaps becomes empty, the node without a
  // head becomes null, and a reserved key is left out while its sibling `z` stays.
  EXPECT_EQ(out.json, R"({"l":[],"n":null,"o":{},"@":{"o":{"z":2}}})");
  // Both stray indexes are reported, 2 before 10, and at the list's path rather than the item's. A
  // reserved key is reported at its own path, inside annotations as well.
  EXPECT_THAT(
      out.errors,
      ElementsAre(
          "FINALIZE_NON_CONTIGUOUS_INDEX|Indexed OXT container cannot materialize "
          "non-contiguous index 2|$.l",
          "FINALIZE_NON_CONTIGUOUS_INDEX|Indexed OXT container cannot materialize "
          "non-contiguous index 10|$.l",
          "FINALIZE_UNREPRESENTABLE_NODE_HEADS|The JSON output profile requires exactly one "
          "NodeHead at index 0|$.n",
          "FINALIZE_RESERVED_KEY|Reserved key: constructor|$.constructor",
          "FINALIZE_RESERVED_KEY|Reserved key: __proto__|$.o.@.__proto__"));
}

// Follows clones under the two bounds, weight and depth. A clone that may not be expanded is
// written as its reference text, such as `~a`, and the finding names the bound with its figures.
TEST(PortableReferences, ClonesPointersAndBounds) {
  struct Case {
    std::optional<std::uint64_t> weight;
    std::optional<std::uint64_t> depth;
    std::string records;
    std::string json;
    std::vector<std::string> errors;
  };
  const std::string string_target = rec("$.a", "StringLiteral", "s");
  // A copied string weighs 1 and an empty list 0, which is why the list passes a budget of 0.
  // Weight adds up over the document: with a limit of 1 the clone at `$.c` uses it up, and `$.d`
  // is refused at 2. Depth counts hops: from `$.c` the clone at `$.b` is hop 1 and its own target
  // hop 2, so with a limit of 1 the finding falls on `$.b`, while `$.b` itself, one hop from
  // `$.a`, expands.
  const std::vector<Case> cases = {
      {std::nullopt,
       std::nullopt,
       string_target + rec("$.c", "CloneReference", "$.a"),
       R"({"a":"s","c":"s"})",
       {}},
      {0,
       std::nullopt,
       string_target + rec("$.c", "CloneReference", "$.a"),
       R"({"a":"s","c":"~a"})",
       {"FINALIZE_REFERENCE_BUDGET_EXCEEDED|Reference materialization budget exceeded for '$.a' "
        "(budget=maxMaterializedWeight, observed=1, limit=0)|$.c"}},
      {1,
       std::nullopt,
       string_target + rec("$.c", "CloneReference", "$.a") + rec("$.d", "CloneReference", "$.a"),
       R"({"a":"s","c":"s","d":"~a"})",
       {"FINALIZE_REFERENCE_BUDGET_EXCEEDED|Reference materialization budget exceeded for '$.a' "
        "(budget=maxMaterializedWeight, observed=2, limit=1)|$.d"}},
      {0,
       std::nullopt,
       rec("$.e", "ListNode") + rec("$.c", "CloneReference", "$.e"),
       R"({"e":[],"c":[]})",
       {}},
      {std::nullopt,
       0,
       string_target + rec("$.c", "CloneReference", "$.a"),
       R"({"a":"s","c":"~a"})",
       {"FINALIZE_REFERENCE_DEPTH_EXCEEDED|Reference materialization depth 1 exceeds "
        "maxReferenceDepth 0|$.c"}},
      {std::nullopt,
       1,
       string_target + rec("$.b", "CloneReference", "$.a") + rec("$.c", "CloneReference", "$.b"),
       R"({"a":"s","b":"s","c":"~a"})",
       {"FINALIZE_REFERENCE_DEPTH_EXCEEDED|Reference materialization depth 2 exceeds "
        "maxReferenceDepth 1|$.b"}},
      // The list materializes, its clone once more, and the clone inside that meets the cycle.
      {std::nullopt,
       std::nullopt,
       rec("$.l", "ListNode") + rec("$.l[0]", "CloneReference", "$.l"),
       R"({"l":[["~l"]]})",
       {"REFERENCE_CYCLE|Reference cycle detected during JSON materialization: '$.l'|$.l[0]"}},
      // A pointer stays symbolic even when its target exists.
      {std::nullopt,
       std::nullopt,
       rec("$.x", "ListNode") + rec("$.x[0]", "NumberLiteral", "1") +
           rec("$.p", "PointerReference", "$.x[0]"),
       R"({"x":[1],"p":"~>x[0]"})",
       {"FINALIZE_UNRESOLVED_REFERENCE|Pointer reference remains symbolic during JSON "
        "materialization: ~>x[0]|$.p"}},
  };
  for (const Case& c : cases) {
    // Starts from fresh defaults for each case and sets both bounds, so neither a default bound
    // nor the one of the case before can affect the result.
    PortableJsonOptions options = portable_json_default_options();
    options.max_materialized_weight = c.weight;
    options.max_reference_depth = c.depth;
    const Outcome out = portable(stream({c.records}), FinalizeMode::kStrict,
                                 core::DocumentScope::kPayload, options);
    EXPECT_EQ(out.json, c.json) << c.records;
    EXPECT_EQ(out.errors, c.errors) << c.records;
  }
}

// Checks what the stream's header lines decide: which planes are read, and whether anything is
// materialized.
TEST(PortableEntry, ProfilesProjectionsAndScopes) {
  // A header record is addressed with `header=` instead of `path=`, so `rec()` cannot build it.
  // The `ovra:` prefix of its key is gone in the output, where the key is plain `mode`.
  const std::string header_records =
      "header=$.[\"ovra:mode\"]\nkind=StringLiteral\nvalue=strict\n\n";
  const std::string body = rec("$.a", "NumberLiteral", "1");
  // Without the document projection the header plane is not read.
  EXPECT_EQ(portable(stream({body}), FinalizeMode::kStrict, core::DocumentScope::kFull).json,
            R"({"header":{},"payload":{"a":1}})");
  // This text brings its own header line and closing blank line, so it goes to `portable()`
  // without `stream()`, whose leading line break would end the header before the projection.
  const std::string projected = "projection=ovra.document.v1\n\n" + header_records + body;
  const Outcome header = portable(projected, FinalizeMode::kStrict, core::DocumentScope::kHeader);
  EXPECT_THAT(header.errors, IsEmpty());
  EXPECT_EQ(header.json, R"({"mode":"strict"})");
  EXPECT_EQ(portable(projected, FinalizeMode::kStrict, core::DocumentScope::kFull).json,
            R"({"header":{"mode":"strict"},"payload":{"a":1}})");

  const Outcome partial = portable("profile=oxt.partial.v1\n\n" + body, FinalizeMode::kStrict,
                                   core::DocumentScope::kFull);
  // A partial stream yields no values, yet the result keeps the shape of the full scope, with both
  // planes present and empty.
  EXPECT_EQ(partial.json, R"({"header":{},"payload":{}})");
  EXPECT_THAT(partial.errors,
              ElementsAre("FINALIZE_PARTIAL_OXT_UNSUPPORTED|Portable JSON materialization "
                          "requires 'oxt.complete.v1', received 'oxt.partial.v1'|-"));

  // A validation finding is the only error: nothing is materialized.
  const Outcome invalid = portable(stream(
      {rec("$.a", "NumberLiteral", "9007199254740992"), rec("$.b.c", "NumberLiteral", "1")}));
  // `$.b.c` has no record for its parent `$.b`. The unsafe number at `$.a` would bring a finding
  // of its own if it were materialized, so a single error shows that validation ends the work
  // first.
  EXPECT_EQ(invalid.json, "{}");
  // An ASSERT, because the next line indexes the first error.
  ASSERT_EQ(invalid.errors.size(), 1u);
  EXPECT_THAT(invalid.errors[0], ::testing::StartsWith("OXT_"));
}

}  // namespace
}  // namespace ovra::finalize
