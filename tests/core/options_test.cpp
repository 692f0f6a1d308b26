// Compile options: defaults, the parser-limit view, the portable-floor warnings and the
// input-size check.
#include "core/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ovra::core {
namespace {

// Each test builds its own CompileOptions, changes a few fields and compares what the option
// functions return, so the tests share no state and can run in any order. Two rules recur: an
// override, when present, replaces the plain field of the same limit, and an absent optional
// differs from one that holds zero. The functions report findings as diagnostics or yes/no
// answers, and the tests compare codes and messages literally, so rewording a message means
// changing the expected text here too.
TEST(CompileOptions, Defaults) {
  const CompileOptions o = default_compile_options();
  // Each operand counts as true when the optional is present, whatever it holds, so even an
  // override of 0 would fail this line.
  EXPECT_FALSE(o.max_input_bytes || o.max_events || o.max_clarifier_values_override ||
               o.max_value_nesting_depth_override || o.profile_id);
  EXPECT_EQ(o.max_attribute_depth, 1u);
  EXPECT_EQ(o.max_clarifier_values, 1u);
  EXPECT_EQ(o.max_generic_depth, 1u);
  EXPECT_EQ(o.max_generic_arguments, 32u);
  EXPECT_EQ(o.max_datatype_components, 64u);
  EXPECT_EQ(o.max_value_nesting_depth, 256u);
  EXPECT_EQ(o.max_path_depth, 1024u);
  EXPECT_EQ(o.max_string_codepoints, 1048576u);
  EXPECT_EQ(o.max_key_segment_codepoints, 1024u);
  EXPECT_EQ(o.max_list_items, 65536u);
  EXPECT_EQ(o.max_tuple_items, 65536u);
  EXPECT_EQ(o.max_path_characters, 8192u);
  EXPECT_EQ(o.max_numeric_literal_characters, 1024u);
  EXPECT_EQ(o.max_structured_comment_characters, 1048576u);
  EXPECT_FALSE(o.keep_events_on_error);
  EXPECT_FALSE(o.shallow_container_values);
  EXPECT_TRUE(o.build_event_lookup);
  EXPECT_TRUE(o.build_header_fields);
  EXPECT_TRUE(o.carry_attributes);
  EXPECT_EQ(o.datatype_policy, DatatypePolicy::kDefault);
  EXPECT_EQ(o.mode, CompileMode::kFromHeader);
  // The numbers of these enumerators are pinned as well as their names: inserting or reordering
  // enumerators ahead of them fails here.
  EXPECT_EQ(static_cast<int>(DatatypePolicy::kReservedOnly), 0);
  EXPECT_EQ(static_cast<int>(CompileMode::kFromHeader), 3);

  // The default nesting depth of 256 is above the floor of 64 and still gives no warning, because
  // exactly that value is exempt.
  EXPECT_TRUE(portable_floor_warnings(o).empty());
  // With no max_input_bytes set there is no limit to compare with, so even 1 << 30 bytes pass.
  EXPECT_FALSE(check_input_size(1u << 30, o).has_value());
  EXPECT_FALSE(is_validation_only(o));
}

TEST(CompileOptions, ParserLimitsTakeOverridesWhenPresent) {
  CompileOptions o;
  o.max_attribute_depth = 2;
  o.max_generic_depth = 3;
  o.max_generic_arguments = 4;
  o.max_datatype_components = 5;
  // The initializer is positional: nesting depth, attribute depth, clarifier values, generic
  // depth, generic arguments, datatype components. The 256 and the 1 are the untouched defaults.
  EXPECT_EQ(parser_limits_of(o), (ParserLimits{256, 2, 1, 3, 4, 5}));
  // Only the first and third numbers change, from 256 to 10 and from 1 to 11. The plain fields
  // keep their old values, so the result shows that the overrides win.
  o.max_value_nesting_depth_override = 10;
  o.max_clarifier_values_override = 11;
  EXPECT_EQ(parser_limits_of(o), (ParserLimits{10, 2, 11, 3, 4, 5}));
}

TEST(CompileOptions, ValidationOnlyIsOneExactCombination) {
  CompileOptions o;
  o.keep_events_on_error = false;
  o.shallow_container_values = true;
  // Together with the two lines above, this fixes all five switches the test treats as the
  // combination. Three of them default to true, so a fresh CompileOptions does not qualify.
  o.build_event_lookup = o.build_header_fields = o.carry_attributes = false;
  EXPECT_TRUE(is_validation_only(o));
  // One switch is flipped at a time and put back before the next, so each failure has a single
  // cause.
  o.carry_attributes = true;
  EXPECT_FALSE(is_validation_only(o));
  o.carry_attributes = false;
  o.shallow_container_values = false;
  EXPECT_FALSE(is_validation_only(o));
}

// One row of the floor table. `set` is a std::function so that lambdas of different types fit in
// one array, and it receives fresh options for each row.
struct FloorCase {
  std::string_view label;
  std::function<void(CompileOptions&)> set;
  std::string_view code;  // empty: no warning expected
  std::string_view message;
};

TEST(PortableFloorWarnings, EachLimitAgainstItsFloor) {
  constexpr std::string_view kPolicy = "OVRA_NON_PORTABLE_POLICY_DEPTH";
  constexpr std::string_view kNesting = "OVRA_NON_PORTABLE_CONTAINER_NESTING_DEPTH";
  constexpr std::string_view kBudget = "OVRA_NON_PORTABLE_EVENT_BUDGET";
  // Pairs such as 8 and 9, 64 and 65, or 100000 and 100001 show that a limit equal to its floor is
  // accepted and that one more warns. An event limit of zero gives no warning either.
  const FloorCase cases[] = {
      {"attribute depth at floor", [](auto& o) { o.max_attribute_depth = 8; }, "", ""},
      {"attribute depth above", [](auto& o) { o.max_attribute_depth = 9; }, kPolicy,
       "max_attribute_depth 9 exceeds the OVRA v1 portable floor 8"},
      {"attribute depth 16", [](auto& o) { o.max_attribute_depth = 16; }, kPolicy,
       "max_attribute_depth 16 exceeds the OVRA v1 portable floor 8"},
      {"clarifier values", [](auto& o) { o.max_clarifier_values = 9; }, kPolicy,
       "max_clarifier_values 9 exceeds the OVRA v1 portable floor 8"},
      {"clarifier override wins",
       [](auto& o) {
         // The plain value is also above the floor, so only the 12 in the message tells which of
         // the two was judged.
         o.max_clarifier_values = 100;
         o.max_clarifier_values_override = 12;
       },
       kPolicy, "max_clarifier_values 12 exceeds the OVRA v1 portable floor 8"},
      {"clarifier override under floor",
       [](auto& o) {
         // The plain 100 would warn by itself. The override of 3 is the effective value, so
         // nothing is reported.
         o.max_clarifier_values = 100;
         o.max_clarifier_values_override = 3;
       },
       "", ""},
      {"generic depth", [](auto& o) { o.max_generic_depth = 4096; }, kPolicy,
       "max_generic_depth 4096 exceeds the OVRA v1 portable floor 8"},
      {"nesting default", [](auto& o) { o.max_value_nesting_depth = 256; }, "", ""},
      {"nesting at floor", [](auto& o) { o.max_value_nesting_depth = 64; }, "", ""},
      {"nesting 65", [](auto& o) { o.max_value_nesting_depth = 65; }, kNesting,
       "max_value_nesting_depth 65 exceeds the OVRA v1 portable floor 64"},
      {"nesting 128", [](auto& o) { o.max_value_nesting_depth = 128; }, kNesting,
       "max_value_nesting_depth 128 exceeds the OVRA v1 portable floor 64"},
      {"nesting 300", [](auto& o) { o.max_value_nesting_depth = 300; }, kNesting,
       "max_value_nesting_depth 300 exceeds the OVRA v1 portable floor 64"},
      {"nesting override wins", [](auto& o) { o.max_value_nesting_depth_override = 70; }, kNesting,
       "max_value_nesting_depth 70 exceeds the OVRA v1 portable floor 64"},
      {"nesting override at default",
       [](auto& o) {
         // The exemption for 256 applies to the effective depth: here it comes from the override
         // while the plain field holds 10.
         o.max_value_nesting_depth = 10;
         o.max_value_nesting_depth_override = 256;
       },
       "", ""},
      {"events at floor", [](auto& o) { o.max_events = 100000; }, "", ""},
      {"events above", [](auto& o) { o.max_events = 100001; }, kBudget,
       "max_events 100001 exceeds the OVRA v1 portable floor 100000"},
      {"events zero", [](auto& o) { o.max_events = 0; }, "", ""},
  };
  for (const FloorCase& c : cases) {
    SCOPED_TRACE(c.label);
    CompileOptions o;
    c.set(o);
    const DiagnosticList w = portable_floor_warnings(o);
    if (c.code.empty()) {
      EXPECT_TRUE(w.empty());
      continue;
    }
    // An assertion that stops the test, since reading w[0] from an empty list would be out of
    // range.
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].code, c.code);
    EXPECT_EQ(w[0].message, c.message);
    // The finding concerns the options and not a place in the source, so it has the root path and
    // neither span nor phase.
    EXPECT_EQ(w[0].path, "$");
    EXPECT_FALSE(w[0].span.has_value());
    EXPECT_FALSE(w[0].phase.has_value());
  }
}

TEST(PortableFloorWarnings, AllFiveInFixedOrder) {
  CompileOptions o;
  o.max_events = 200000;
  // Any depth above 64 other than 256 warns, and 1000 is such a value.
  o.max_value_nesting_depth = 1000;
  o.max_generic_depth = 9;
  o.max_clarifier_values = 9;
  o.max_attribute_depth = 9;
  std::vector<std::string> names;
  // The three policy limits share one code, so the codes could not show their order. The text
  // before the first space of each message is the option's name, which can.
  for (const Diagnostic& d : portable_floor_warnings(o))
    names.push_back(d.message.substr(0, d.message.find(' ')));
  EXPECT_EQ(names, (std::vector<std::string>{"max_attribute_depth", "max_clarifier_values",
                                             "max_generic_depth", "max_value_nesting_depth",
                                             "max_events"}));
}

// The limit is inclusive: 10 bytes pass a limit of 10, and 11 do not.
TEST(CheckInputSize, ExactLimitPassesOneMoreFails) {
  CompileOptions o;
  o.max_input_bytes = 10;
  EXPECT_FALSE(check_input_size(10, o).has_value());
  EXPECT_FALSE(check_input_size(0, o).has_value());
  const std::optional<Diagnostic> d = check_input_size(11, o);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->code, "INPUT_SIZE_EXCEEDED");
  EXPECT_EQ(d->message, "Input size 11 bytes exceeds configured limit of 10 bytes");
  EXPECT_EQ(d->path, "$");
  EXPECT_EQ(d->phase, Phase::kInputValidation);
  ASSERT_TRUE(d->span.has_value());
  EXPECT_EQ(d->span->start, (Position{1, 1, 0}));
  EXPECT_EQ(d->span->end, (Position{1, 1, 0}));

  // Zero is a real limit and does not mean unlimited: a single byte already exceeds it.
  o.max_input_bytes = 0;
  EXPECT_EQ(check_input_size(1, o)->message,
            "Input size 1 bytes exceeds configured limit of 0 bytes");
}

}  // namespace
}  // namespace ovra::core
