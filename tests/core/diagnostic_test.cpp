// Findings: the limit-breach builder, path replacement, phase labels and the code table.
#include "core/diagnostic.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace ovra::core {
namespace {

// The code is the limit's name with a-z raised to upper case plus "_EXCEEDED", while the message
// repeats the name exactly as given. The builder always places the finding at "$" with the
// caller's span and leaves the phase empty for the caller to fill.
TEST(LimitExceededDiagnostic, BuildsCodeMessagePathAndSpan) {
  struct Case {
    std::string_view name;
    std::uint64_t observed, limit;
    std::string_view code, message;
  };
  // The last row pairs the largest 64-bit value with a limit of 0: a number printed through a
  // signed type would come out as -1.
  const Case cases[] = {
      {"max_path_depth", 1025, 1024, "MAX_PATH_DEPTH_EXCEEDED",
       "max_path_depth observed value 1025 exceeds configured limit 1024"},
      // Digits, underscores and anything but a-z keep their spelling in the code.
      {"max_utf8_bytes_2", 3, 2, "MAX_UTF8_BYTES_2_EXCEEDED",
       "max_utf8_bytes_2 observed value 3 exceeds configured limit 2"},
      {"Mixed-Name9", 18446744073709551615u, 0, "MIXED-NAME9_EXCEEDED",
       "Mixed-Name9 observed value 18446744073709551615 exceeds configured limit 0"},
  };
  const Span where{{3, 7, 40}, {3, 9, 42}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Diagnostic d = limit_exceeded_diagnostic(c.name, c.observed, c.limit, where);
    EXPECT_EQ(d.code, c.code);
    EXPECT_EQ(d.message, c.message);
    EXPECT_EQ(d.path, "$");
    EXPECT_EQ(d.span, where);
    EXPECT_FALSE(d.phase.has_value());
  }
}

TEST(DiagnosticConstructors, CopyMoveAndReplacePath) {
  Diagnostic d = diagnostic_new("SYNTAX_ERROR", "Expected key");
  EXPECT_EQ(d.code, "SYNTAX_ERROR");
  EXPECT_EQ(d.message, "Expected key");
  // An optional tests as true once it holds anything, so one set part is enough to fail this.
  EXPECT_FALSE(d.span || d.path || d.phase);

  std::string message = "filled";
  Diagnostic m = diagnostic_with_message("DUPLICATE_KEY", std::move(message));
  EXPECT_EQ(m.message, "filled");
  EXPECT_FALSE(m.span || m.path || m.phase);

  // A second path replaces the first outright; nothing else changes.
  Diagnostic twice = diagnostic_at_path(diagnostic_at_path(d, "$.a.b"), "$");
  EXPECT_EQ(twice.path, "$");
  EXPECT_EQ(diagnostic_at_path(diagnostic_at_path(d, "$"), "$.x[\"y z\"]").path, "$.x[\"y z\"]");
  EXPECT_EQ(twice.code, d.code);
  EXPECT_EQ(twice.message, d.message);
}

// Both arguments may be empty. With two present the first argument wins, so the order of the
// arguments is the order of priority; with none the result is empty, which callers must test
// before reading it.
TEST(FirstDiagnostic, KeepsFirstPresent) {
  const Diagnostic a = diagnostic_new("A", "a");
  const Diagnostic b = diagnostic_new("B", "b");
  EXPECT_EQ(first_diagnostic(a, b)->code, "A");
  EXPECT_EQ(first_diagnostic(a, std::nullopt)->code, "A");
  EXPECT_EQ(first_diagnostic(std::nullopt, b)->code, "B");
  EXPECT_FALSE(first_diagnostic(std::nullopt, std::nullopt).has_value());
}

// A phase without a label gives an empty optional, not an empty text, so a caller can tell that
// there is nothing to print.
TEST(Phase, OnlyFiveHaveLabelsOfTheirOwn) {
  EXPECT_EQ(phase_display_label(Phase::kInputValidation), "Input Validation");
  EXPECT_EQ(phase_display_label(Phase::kProfileCompilation), "Profile Compilation");
  EXPECT_EQ(phase_display_label(Phase::kSchemaValidation), "Schema Validation");
  EXPECT_EQ(phase_display_label(Phase::kReferenceResolution), "Reference Resolution");
  EXPECT_EQ(phase_display_label(Phase::kFinalization), "Finalization");
  EXPECT_FALSE(phase_display_label(Phase::kCoreValidation).has_value());
  // The numbering is part of the record's contract.
  EXPECT_EQ(static_cast<int>(Phase::kInputValidation), 0);
  EXPECT_EQ(static_cast<int>(Phase::kCoreValidation), 4);
  EXPECT_EQ(static_cast<int>(Phase::kFinalization), 8);
}

TEST(OriginSpan, StartsAndEndsAtLineOneColumnOneOffsetZero) {
  EXPECT_EQ(kOriginSpan.start, (Position{1, 1, 0}));
  EXPECT_EQ(kOriginSpan.end, (Position{1, 1, 0}));
}

// Holes are filled from left to right. Doubled braces are no escape: in "{{}}" the inner pair is
// the hole and the outer braces stay, giving "{x}". With too few arguments the remaining holes
// stay as "{}", and extra arguments are ignored.
TEST(FillMessage, FillsPlaceholdersInOrder) {
  EXPECT_EQ(fill_message("{} and {}", {"a", std::uint64_t{7}}), "a and 7");
  EXPECT_EQ(fill_message("n={}", {-3}), "n=-3");
  EXPECT_EQ(fill_message("{{}}", {"x"}), "{x}");
  EXPECT_EQ(fill_message("{} {}", {"only"}), "only {}");
  EXPECT_EQ(fill_message("none", {"unused"}), "none");
}

TEST(DiagnosticTable, CodesAreUniqueUpperSnakeCase) {
  std::set<std::string_view> seen;
  // The table is included with a macro that turns each row into its enumerator, so a row added to
  // the table is checked here without touching the test.
  const DiagnosticId ids[] = {
#define OVRA_CORE_DIAGNOSTIC(id, code, message_template) DiagnosticId::k##id,
#include "core/diagnostic_table.def"
#undef OVRA_CORE_DIAGNOSTIC
  };
  for (DiagnosticId id : ids) {
    std::string_view code = diagnostic_code(id);
    SCOPED_TRACE(code);
    // The insert reports false for a code already in the set, which is how two rows with one code
    // are caught.
    EXPECT_TRUE(seen.insert(code).second);
    EXPECT_FALSE(code.empty());
    for (char c : code)
      EXPECT_TRUE(std::isupper(static_cast<unsigned char>(c)) || c == '_' ||
                  std::isdigit(static_cast<unsigned char>(c)));
    // A row whose template has no hole at all fails here.
    EXPECT_NE(diagnostic_template(id).find("{}"), std::string_view::npos);
  }
}

}  // namespace
}  // namespace ovra::core
