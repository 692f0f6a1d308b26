// The compact list of findings: what it hands out is exactly what went in, whichever way a
// finding was added (as a record, or as a table code with its arguments), and it stays small.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/diagnostic.h"
#include "core/validate/validate_diagnostics.h"

namespace ovra::core {
namespace {

Diagnostic placed(Diagnostic d, const DiagnosticPlace& place) {
  d.span = place.span;
  if (place.path.has_value()) d.path.emplace(*place.path);
  d.phase = place.phase;
  return d;
}

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Places covering every combination of absent parts, spans at the extremes of their numbers
// (an end before its start included) and paths of every kind of byte.
const DiagnosticPlace kPlaces[] = {
    {},
    {.span = kOriginSpan},
    {.path = "$"},
    {.phase = Phase::kInputValidation},
    {.span = Span{{1, 1, 0}, {1, 2, 1}}, .path = "", .phase = Phase::kFinalization},
    {.span = Span{{kMax, kMax, kMax}, {kMax, kMax, kMax}}, .path = "a.b[3]"},
    {.span = Span{{9, 40, 300}, {2, 1, 5}}, .phase = Phase::kCoreValidation},
    {.span = Span{{0, 0, 0}, {kMax, kMax, kMax}}, .path = "$.\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
    {.path = std::string_view("nul\0byte", 8), .phase = static_cast<Phase>(2)},
    {.span = Span{{128, 16384, 2097152}, {129, 16383, 2097280}},
     .path = "$",
     .phase = Phase::kSchemaValidation},
};

TEST(DiagnosticList, CompactAndMaterializedFormsAgree) {
  DiagnosticList list;
  std::vector<Diagnostic> expected;
  const std::string long_text(300, 'x');
  for (const DiagnosticPlace& place : kPlaces) {
    // Templated findings: every argument kind, unicode, empty texts, the extreme numbers.
    list.add(DiagnosticId::kLimitExceeded, {"max_depth", kMax, 0}, place);
    expected.push_back(placed(
        diagnostic_with_message(diagnostic_code(DiagnosticId::kLimitExceeded),
                                fill_message(diagnostic_template(DiagnosticId::kLimitExceeded),
                                             {"max_depth", kMax, 0})),
        place));
    list.add(DiagnosticId::kLimitExceeded,
             {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", std::numeric_limits<std::int64_t>::min(), -1},
             place);
    expected.push_back(placed(make_diagnostic(DiagnosticId::kLimitExceeded,
                                              {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
                                               std::numeric_limits<std::int64_t>::min(), -1}),
                              place));
    // Fewer arguments than holes keep the rest as written; surplus ones are dropped.
    list.add(validate_code(ValidateId::kDuplicateKey), validate_template(ValidateId::kDuplicateKey),
             {}, place);
    expected.push_back(placed(validate_diagnostic(ValidateId::kDuplicateKey, {}), place));
    list.add(validate_code(ValidateId::kDuplicateKey), validate_template(ValidateId::kDuplicateKey),
             {long_text, "surplus", 7}, place);
    expected.push_back(
        placed(validate_diagnostic(ValidateId::kDuplicateKey, {long_text, "surplus", 7}), place));
    list.add(validate_code(ValidateId::kDuplicateKey), validate_template(ValidateId::kDuplicateKey),
             {std::string_view("", 0)}, place);
    expected.push_back(placed(validate_diagnostic(ValidateId::kDuplicateKey, {""}), place));
    // Findings that come as records: a composed code, a code of a table beside its own message,
    // empty code and message.
    Diagnostic composed = limit_exceeded_diagnostic("max_x", 3, 2, kOriginSpan);
    list.push_back(placed(composed, place));
    expected.push_back(placed(composed, place));
    Diagnostic own = diagnostic_new("DUPLICATE_KEY", "Duplicate key: '\xe2\x82\xac' {}");
    list.push_back(placed(own, place));
    expected.push_back(placed(own, place));
    list.push_back(placed(Diagnostic{}, place));
    expected.push_back(placed(Diagnostic{}, place));
  }

  ASSERT_EQ(list.size(), expected.size());
  EXPECT_EQ(list.to_vector(), expected);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i], expected[i]);
    EXPECT_EQ(list.code(i), expected[i].code);
    EXPECT_EQ(list.span(i), expected[i].span);
  }
  std::size_t i = 0;
  for (const Diagnostic& d : list) EXPECT_EQ(d, expected[i++]);
  EXPECT_EQ(list.front(), expected.front());
  EXPECT_EQ(list.back(), expected.back());
  EXPECT_EQ(DiagnosticList(expected), list);
}

// Texts are written against the first of their code: every way a later one can share its ends
// with that first one reads back whole.
TEST(DiagnosticList, TextsSharingTheirEndsWithTheFirstReadBack) {
  const std::vector<std::string> texts = {
      "aa",
      "aa",
      "a",
      "",
      "aXa",
      "aaa",
      "zz",
      "a\xc3\xa9" "a",
      "ba",
      "ab",
      std::string("a\0a", 3),
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"};
  DiagnosticList list;
  std::vector<Diagnostic> expected;
  for (const std::string& message : texts) {
    for (const std::string& path : texts) {
      Diagnostic d = diagnostic_new("CODE", message);
      d.path = path;
      list.push_back(d);
      expected.push_back(d);
      list.add(DiagnosticId::kLimitExceeded, {message}, {.path = path});
      expected.push_back(
          diagnostic_at_path(make_diagnostic(DiagnosticId::kLimitExceeded, {message}), path));
    }
  }
  EXPECT_EQ(list.to_vector(), expected);
}

TEST(DiagnosticList, AppendTruncateAndClearKeepOrderAndCodes) {
  DiagnosticList first;
  first.add(validate_code(ValidateId::kDuplicateKey), validate_template(ValidateId::kDuplicateKey),
            {"a"}, {.path = "a"});
  first.push_back(diagnostic_new("OWN_CODE", "own"));
  DiagnosticList second;
  // The rows arrive in another order, with one the first list lacks.
  second.push_back(diagnostic_new("OTHER", "other"));
  second.push_back(diagnostic_new("OWN_CODE", "again"));
  second.add(validate_code(ValidateId::kDuplicateKey), validate_template(ValidateId::kDuplicateKey),
             {"b"}, {.span = kOriginSpan, .phase = Phase::kCoreValidation});

  std::vector<Diagnostic> expected = first.to_vector();
  for (const Diagnostic& d : second) expected.push_back(d);
  DiagnosticList joined = first;
  joined.append(second);
  EXPECT_EQ(joined.to_vector(), expected);

  DiagnosticList twice = second;
  twice.append(twice);
  std::vector<Diagnostic> doubled = second.to_vector();
  for (const Diagnostic& d : second) doubled.push_back(d);
  EXPECT_EQ(twice.to_vector(), doubled);

  DiagnosticList into_empty;
  into_empty.append(second);
  EXPECT_EQ(into_empty, second);

  joined.truncate(3);
  expected.resize(3);
  EXPECT_EQ(joined.to_vector(), expected);
  joined.add(DiagnosticId::kLimitExceeded, {"n", 1, 0});
  expected.push_back(make_diagnostic(DiagnosticId::kLimitExceeded, {"n", 1, 0}));
  EXPECT_EQ(joined.to_vector(), expected);
  EXPECT_NE(joined, first);

  joined.clear();
  EXPECT_TRUE(joined.empty());
  EXPECT_EQ(joined.begin(), joined.end());
}

// Code written against a vector of findings reads a list the same way.
TEST(DiagnosticList, ReadsAsAVectorOfFindings) {
  DiagnosticList list;
  list.push_back(diagnostic_new("OWN_CODE", "own"));
  list.add(DiagnosticId::kLimitExceeded, {"n", 1, 0}, {.span = kOriginSpan});
  const std::vector<Diagnostic> expected = list.to_vector();
  const std::vector<Diagnostic> converted = list;
  EXPECT_EQ(converted, expected);
  EXPECT_TRUE(list == expected);
  EXPECT_FALSE(list == std::vector<Diagnostic>(expected.begin(), expected.begin() + 1));
  EXPECT_EQ(list.at(1), expected[1]);
  EXPECT_THROW((void)list.at(2), std::out_of_range);
}

// A million findings of a repeated key cost tens of bytes each, not hundreds.
TEST(DiagnosticList, AMillionFindingsStaySmall) {
  constexpr std::size_t kCount = 1'000'000;
  DiagnosticList list;
  for (std::size_t i = 0; i < kCount; ++i) {
    const Span span{{i + 1, 1, i * 6}, {i + 1, 2, i * 6 + 1}};
    list.add(validate_code(ValidateId::kDuplicateKey), validate_template(ValidateId::kDuplicateKey),
             {"a"}, {.span = span, .path = "a"});
  }
  EXPECT_LT(list.held_bytes(), 40 * kCount);
  EXPECT_EQ(list[kCount - 1].span,
            (Span{{kCount, 1, (kCount - 1) * 6}, {kCount, 2, (kCount - 1) * 6 + 1}}));
  EXPECT_EQ(list[kCount - 1].message, "Duplicate key: 'a'");
}

}  // namespace
}  // namespace ovra::core
