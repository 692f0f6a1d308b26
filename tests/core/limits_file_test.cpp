// Limits files: the document shape, value forms, resolution against defaults and ceilings, and
// the one issue (or the compile's errors) a bad file gives.
#include "core/limits_file.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace ovra::core {
namespace {

// Section names paired with their limit keys, which limits_doc walks to write each section body.
// Formats appears as two dotted entries because max_input_bytes exists under both, so only the
// section prefix tells them apart. The order matters to the expected issues: max_path_depth must
// be written before max_list_items for the byte_order case to prove anything. Missing keys are
// expected in this order rather than sorted: an empty transport reports max_frame_bytes, though
// max_buffer_bytes sorts earlier.
const std::vector<std::pair<std::string, std::vector<std::string>>> kSections = {
    {"structure",
     {"max_attribute_depth", "max_generic_depth", "max_generic_arguments", "max_clarifier_values",
      "max_datatype_components", "max_value_nesting_depth", "max_path_depth",
      "max_string_codepoints", "max_key_segment_codepoints", "max_list_items", "max_tuple_items",
      "max_path_characters"}},
    {"processing", {"max_events", "max_reference_depth", "max_materialized_weight"}},
    {"formats.ovra",
     {"max_input_bytes", "max_numeric_literal_characters", "max_structured_comment_characters"}},
    {"formats.runel",
     {"max_input_bytes", "max_line_bytes", "max_fields_per_event", "max_decoded_payload_bytes"}},
    {"transport", {"max_frame_bytes", "max_buffer_bytes", "max_header_bytes"}},
};

// Pasted into the document verbatim, so the exclamation mark and inner quotes are part of the
// value's syntax. The spelling is case-sensitive: the other_reason case expects !"unbound" to be
// refused where !"unBound" is accepted.
constexpr const char* kUse = "!\"useImplementation\"";
constexpr const char* kUnBound = "!\"unBound\"";

// The full document, every limit `fill` unless `values` ("section.key") says otherwise; `top`
// replaces or adds top-level bindings (an empty text drops one).
std::string limits_doc(const std::string& fill = kUse,
                       const std::map<std::string, std::string>& values = {},
                       const std::map<std::string, std::string>& top = {}) {
  // Renders one section as an inline object. Overrides are looked up only for keys listed in
  // kSections, so a misspelt "section.key" in `values` is silently ignored and that limit keeps
  // `fill`.
  auto body = [&](const std::string& section) {
    std::string out = "{";
    for (const auto& [name, keys] : kSections) {
      if (name != section) continue;
      for (const std::string& k : keys) {
        // `out` already holds the opening brace, so a size above 1 means a key has been written
        // and a comma is due.
        if (out.size() > 1) out += ", ";
        auto it = values.find(section + "." + k);
        out += k + " = " + (it == values.end() ? fill : it->second);
      }
    }
    return out + "}";
  };
  // A vector keeps the written order fixed, with profile_claims and the sections following the two
  // identifying strings. A section replaced through `top` loses whatever `fill` and `values` put
  // in its body.
  std::vector<std::pair<std::string, std::string>> bindings = {
      {"limits_id", "\"quorvestin.ovraic-limits.v1\""},
      {"limits_version", "\"1.0.0\""},
      {"profile_claims", "[]"},
      {"structure", body("structure")},
      {"processing", body("processing")},
      {"formats", "{ovra = " + body("formats.ovra") + ", runel = " + body("formats.runel") + "}"},
      {"transport", body("transport")},
  };
  // A matching name is overwritten in place and anything else goes to the end. Names are compared
  // as raw text, so "limits_version : string" does not match "limits_version"; the datatype case
  // therefore drops the plain binding with an empty text and adds the decorated one.
  for (const auto& [k, v] : top) {
    bool found = false;
    for (auto& b : bindings) {
      if (b.first == k) {
        b.second = v;
        found = true;
      }
    }
    if (!found) bindings.emplace_back(k, v);
  }
  std::string out;
  for (const auto& [k, v] : bindings) {
    // Values are written unquoted and unescaped, which lets a case supply malformed or differently
    // typed text. Skipping empty ones is how a binding is removed.
    if (!v.empty()) out += k + " = " + v + "\n";
  }
  return out;
}

// Runs both stages and folds their failures into one issue type, so a table case need not say
// which stage rejects it. Loading can fail with several issues; the size check makes a second,
// unexpected one fail the test rather than vanish when only the front is returned.
std::expected<EffectiveLimits, LimitsIssue> load_and_resolve(const std::string& text) {
  auto file = load_limits_file(text);
  if (!file) {
    EXPECT_EQ(file.error().size(), 1u);
    return std::unexpected(file.error().front());
  }
  return resolve_effective_limits(*file);
}

TEST(LimitsFile, UseImplementationGivesTheDefaultsAndUnBoundTheCeilings) {
  auto defaults = load_and_resolve(limits_doc());
  ASSERT_TRUE(defaults.has_value());
  // The initializer is positional, so reordering the members of EffectiveLimits changes what these
  // numbers mean without a compile error between integer fields.
  EffectiveLimits expected{16777216, 100000,  1,    1,     1,     32,   64,   256,
                           1024,     1048576, 1024, 65536, 65536, 8192, 1024, 1048576};
  EXPECT_EQ(*defaults, expected);

  auto ceilings = load_and_resolve(limits_doc(kUnBound));
  ASSERT_TRUE(ceilings.has_value());
  // The two nullopt entries have no ceiling, so asking for unBound leaves them unlimited.
  // Everywhere else unBound resolves to the finite ceiling, for example 512 in the eighth
  // position, where the default is 256.
  EffectiveLimits top{std::nullopt, std::nullopt, 64,    4096,    64,      4096,  4096,  512,
                      4096,         16777216,     65536, 1000000, 1000000, 65536, 65536, 16777216};
  EXPECT_EQ(*ceilings, top);
}

TEST(LimitsFile, NumbersAreReadWithUnderscoresAndPlusAndHeldAgainstTheCeilings) {
  // Limits not listed here are all 3, which fits under every ceiling. 512 sits exactly on the
  // nesting ceiling and must pass, while the table expects 513 to fail. 18446744073709551615 is
  // the largest unsigned 64-bit value; one more is the too_big case.
  auto file =
      load_limits_file(limits_doc("3", {{"structure.max_path_depth", "1_000"},
                                        {"structure.max_list_items", "+7"},
                                        {"structure.max_value_nesting_depth", "512"},
                                        {"formats.ovra.max_input_bytes", "99999999999"},
                                        {"processing.max_events", "18446744073709551615"},
                                        {"transport.max_header_bytes", "18446744073709551615"}}));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->max_path_depth, (LimitValue{LimitValue::Kind::kNumber, 1000}));
  // Checked on the loaded file, before resolution, to show that the full 64-bit value is parsed
  // without wrapping or clamping.
  EXPECT_EQ(file->max_header_bytes.number, 18446744073709551615u);
  auto limits = resolve_effective_limits(*file);
  ASSERT_TRUE(limits.has_value());
  EXPECT_EQ(limits->max_path_depth, 1000u);
  EXPECT_EQ(limits->max_list_items, 7u);
  EXPECT_EQ(limits->max_value_nesting_depth, 512u);
  // Only formats.ovra was given this number and formats.runel.max_input_bytes is 3, so this also
  // pins which of the two keys feeds the effective limit.
  EXPECT_EQ(limits->max_input_bytes, 99999999999u);
  EXPECT_EQ(limits->max_events, 18446744073709551615u);
  EXPECT_EQ(limits->max_attribute_depth, 3u);
  EXPECT_EQ(file->limits_id, "quorvestin.ovraic-limits.v1");
}

// `name` becomes the suffix of the generated test name, so it must be unique in the table and use
// only letters, digits and underscores.
struct IssueCase {
  const char* name;
  std::string text;
  LimitsIssue issue;
};

// Expected for numbers that are negative, fractional or beyond 64 bits; kNotLimit is expected for
// values that are not numbers at all, such as "5" in quotes, true or an unrecognised reason.
const std::string kNotInteger = "Limit values must be non-negative integers";
const std::string kNotLimit =
    "Expected a non-negative integer, !\"unBound\", or !\"useImplementation\"";
const std::string kDecoration =
    "Limits bindings may not use datatypes, attributes, or structural identities";

// Test names show the expected issue, not the bytes of the case.
void PrintTo(const IssueCase& c, std::ostream* os) { *os << c.issue.code << " at " << c.issue.path; }

class LimitsFileIssues : public testing::TestWithParam<IssueCase> {};

// The success check must be fatal, because reading error() from a result that holds a value is
// undefined. The comparison then covers code, path and message together.
TEST_P(LimitsFileIssues, GiveExactlyOneIssue) {
  auto result = load_and_resolve(GetParam().text);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), GetParam().issue);
}

// Several rows hold more than one fault and so fix which is reported. In unknown_nested, ovra is
// empty and runel is absent, yet the unknown `extra` is reported; in identity, the decoration is
// reported ahead of the empty object's missing keys. Ceiling issues carry the path "$" and name
// the limit in the message. A header with fields is refused as a header, but an empty one is
// reported as an unknown field. The id row shows that quotes inside a rejected string are escaped
// again in the message.
INSTANTIATE_TEST_SUITE_P(
    Table, LimitsFileIssues,
    testing::Values(
        IssueCase{"ceiling",
                  limits_doc(kUse, {{"structure.max_path_depth", "5000"}}),
                  {"LIMIT_EXCEEDS_SAFETY_CEILING", "$",
                   "max_path_depth 5000 exceeds implementation safety ceiling 4096"}},
        IssueCase{"nesting_ceiling",
                  limits_doc(kUse, {{"structure.max_value_nesting_depth", "513"}}),
                  {"LIMIT_EXCEEDS_SAFETY_CEILING", "$",
                   "max_value_nesting_depth 513 exceeds implementation safety ceiling 512"}},
        IssueCase{"negative",
                  limits_doc(kUse, {{"processing.max_events", "-1"}}),
                  {"INVALID_LIMIT_VALUE", "$.processing.max_events", kNotInteger}},
        IssueCase{"fraction",
                  limits_doc(kUse, {{"transport.max_frame_bytes", "1.5"}}),
                  {"INVALID_LIMIT_VALUE", "$.transport.max_frame_bytes", kNotInteger}},
        IssueCase{"too_big",
                  limits_doc(kUse, {{"formats.runel.max_line_bytes", "18446744073709551616"}}),
                  {"INVALID_LIMIT_VALUE", "$.formats.runel.max_line_bytes", kNotInteger}},
        IssueCase{"quoted_digit",
                  limits_doc(kUse, {{"structure.max_list_items", "\"5\""}}),
                  {"INVALID_LIMIT_VALUE", "$.structure.max_list_items", kNotLimit}},
        IssueCase{"other_reason",
                  limits_doc(kUse, {{"structure.max_list_items", "!\"unbound\""}}),
                  {"INVALID_LIMIT_VALUE", "$.structure.max_list_items", kNotLimit}},
        IssueCase{"boolean",
                  limits_doc(kUse, {{"formats.ovra.max_input_bytes", "true"}}),
                  {"INVALID_LIMIT_VALUE", "$.formats.ovra.max_input_bytes", kNotLimit}},
        // Two bad values: the key that sorts first byte-wise is reported, not the first written.
        IssueCase{"byte_order",
                  limits_doc(kUse, {{"structure.max_path_depth", "-1"},
                                    {"structure.max_list_items", "\"5\""}}),
                  {"INVALID_LIMIT_VALUE", "$.structure.max_list_items", kNotLimit}},
        IssueCase{"missing_section",
                  limits_doc(kUse, {}, {{"transport", ""}}),
                  {"INVALID_LIMITS_FILE", "$", "Missing field $.transport"}},
        IssueCase{"missing_key",
                  limits_doc(kUse, {}, {{"processing", "{max_events = 1}"}}),
                  {"INVALID_LIMITS_FILE", "$.processing",
                   "Missing field $.processing.max_reference_depth"}},
        IssueCase{
            "empty_object",
            limits_doc(kUse, {}, {{"transport", "{}"}}),
            {"INVALID_LIMITS_FILE", "$.transport", "Missing field $.transport.max_frame_bytes"}},
        IssueCase{"unknown_top",
                  limits_doc(kUse, {}, {{"comment", "1"}}),
                  {"INVALID_LIMITS_FILE", "$.comment", "Unknown limits field"}},
        IssueCase{"unknown_nested",
                  limits_doc(kUse, {}, {{"formats", "{ovra = {}, extra = 1}"}}),
                  {"INVALID_LIMITS_FILE", "$.formats.extra", "Unknown limits field"}},
        IssueCase{"datatype",
                  limits_doc(kUse, {},
                             {{"limits_version", ""}, {"limits_version : string", "\"1.0.0\""}}),
                  {"LIMITS_DECORATION_NOT_ALLOWED", "$.limits_version", kDecoration}},
        IssueCase{"identity",
                  limits_doc(kUse, {}, {{"transport", ""}, {"transport \\t\\", "{}"}}),
                  {"LIMITS_DECORATION_NOT_ALLOWED", "$.transport", kDecoration}},
        IssueCase{"id",
                  limits_doc(kUse, {}, {{"limits_id", "\"other\\\"id\""}}),
                  {"INVALID_LIMITS_FILE", "$.limits_id", "Unsupported limits_id \"other\\\"id\""}},
        IssueCase{
            "version",
            limits_doc(kUse, {}, {{"limits_version", "\"1.0\""}}),
            {"INVALID_LIMITS_FILE", "$.limits_version", "Unsupported limits_version \"1.0\""}},
        IssueCase{"id_not_string",
                  limits_doc(kUse, {}, {{"limits_id", "5"}}),
                  {"INVALID_LIMITS_FILE", "$.limits_id", "Expected string"}},
        IssueCase{"claims_not_list",
                  limits_doc(kUse, {}, {{"profile_claims", "\"a\""}}),
                  {"INVALID_LIMITS_FILE", "$.profile_claims", "Expected list of strings"}},
        IssueCase{"claim_not_string",
                  limits_doc(kUse, {}, {{"profile_claims", "[\"a\", 1]"}}),
                  {"INVALID_LIMITS_FILE", "$.profile_claims[1]", "Expected string"}},
        IssueCase{"section_not_object",
                  limits_doc(kUse, {}, {{"processing", "[]"}}),
                  {"INVALID_LIMITS_FILE", "$.processing", "Expected object"}},
        IssueCase{"format_not_object",
                  limits_doc(kUse, {}, {{"formats", "{ovra = 1, runel = 2}"}}),
                  {"INVALID_LIMITS_FILE", "$.formats.ovra", "Expected object"}},
        IssueCase{
            "shorthand_header",
            "ovra:mode = \"transport\"\n" + limits_doc(),
            {"LIMITS_HEADER_NOT_ALLOWED", "$", "Limits files must not contain an OVRA header"}},
        IssueCase{
            "structured_header_with_fields",
            "ovra:header = {mode = \"transport\"}\n" + limits_doc(),
            {"LIMITS_HEADER_NOT_ALLOWED", "$", "Limits files must not contain an OVRA header"}},
        IssueCase{"sentinel_null",
                  limits_doc(kUse, {{"structure.max_tuple_items", "!none"}}),
                  {"INVALID_LIMIT_VALUE", "$.structure.max_tuple_items", kNotLimit}},
        IssueCase{"trimtick_id",
                  limits_doc(kUse, {}, {{"limits_id", ">`other`"}}),
                  {"INVALID_LIMITS_FILE", "$.limits_id", "Unsupported limits_id \"other\""}},
        IssueCase{"empty_structured_header",
                  "ovra:header = {}\n" + limits_doc(),
                  {"INVALID_LIMITS_FILE", "$.ovra:header", "Unknown limits field"}}),
    [](const testing::TestParamInfo<IssueCase>& info) { return std::string(info.param.name); });

// Unlike the table cases, this calls load_limits_file directly, since load_and_resolve insists on
// a single issue.
TEST(LimitsFile, CompileErrorsAreAllReturnedInOrder) {
  auto file = load_limits_file("a = (1\nb = ]\n");
  ASSERT_FALSE(file.has_value());
  ASSERT_FALSE(file.error().empty());
  // Compile errors are tied to the whole document, so their path is "$" rather than a binding's
  // path.
  for (const LimitsIssue& issue : file.error()) {
    EXPECT_FALSE(issue.code.empty());
    EXPECT_EQ(issue.path, "$");
  }
  // The tight options bound the file itself.
  auto big = load_limits_file(limits_doc() + "# " + std::string(70000, 'x') + "\n");
  // The padding brings the text to a little over 70,000 bytes, far below the 16777216 default for
  // max_input_bytes, so the rejection shows that a smaller bound applies when reading limits
  // files.
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().front().code, "INPUT_SIZE_EXCEEDED");
  auto generic = load_limits_file("a : list<int> = [1]\n");
  ASSERT_FALSE(generic.has_value());
}

TEST(LimitsFile, DeepInputIsADiagnosticNotACrash) {
  // One million brackets each way, about 2 MB. Unbounded recursion over this nesting could exhaust
  // the stack and end the whole test process.
  std::string deep = "a = " + std::string(1000000, '[') + std::string(1000000, ']') + "\n";
  auto file = load_limits_file(deep);
  // Only failure is required, not a particular code, so the test holds whether size or nesting
  // depth causes the rejection.
  ASSERT_FALSE(file.has_value());
}

}  // namespace
}  // namespace ovra::core
