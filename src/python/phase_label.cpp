// The code-to-phase table. Matching is exact on the whole code: no trimming, no case folding.
#include "python/phase_label.h"

#include <algorithm>
#include <array>
#include <utility>

namespace ovra::python {
namespace {

// Turns a finding's phase and code into a display label in up to three steps, each tried only when
// the one before gave nothing. The table is sorted during compilation, so a lookup is a binary
// search over constant data, with no setup at run time and no lock. The labels are views of string
// literals, so a returned view stays valid after the finding is gone.
constexpr std::string_view kInputValidation = "Input Validation";
constexpr std::string_view kLexicalAnalysis = "Lexical Analysis";
constexpr std::string_view kParsing = "Parsing";
constexpr std::string_view kCoreValidation = "Core Validation";
constexpr std::string_view kReferenceValidation = "Reference Validation";
constexpr std::string_view kModeEnforcement = "Mode Enforcement";
constexpr std::string_view kProfileCompilation = "Profile Compilation";
constexpr std::string_view kFinalization = "Finalization";

using Row = std::pair<std::string_view, std::string_view>;  // code, label

constexpr auto kTable = [] {
  // The size must follow the rows: one row too many does not compile, while one too few leaves an
  // empty pair that an empty code would match.
  std::array<Row, 37> rows = {{
      {"INPUT_SIZE_EXCEEDED", kInputValidation},
      {"UNSAFE_MAX_NESTING_DEPTH", kInputValidation},
      {"UNTERMINATED_STRING", kLexicalAnalysis},
      {"UNEXPECTED_CHARACTER", kLexicalAnalysis},
      {"UNTERMINATED_TRIMTICK", kLexicalAnalysis},
      {"UNTERMINATED_BLOCK_COMMENT", kLexicalAnalysis},
      {"INVALID_STRUCTURAL_IDENTITY", kLexicalAnalysis},
      {"SYNTAX_ERROR", kParsing},
      {"INVALID_DATE", kParsing},
      {"INVALID_TIME", kParsing},
      {"INVALID_DATETIME", kParsing},
      {"INVALID_ESCAPE", kParsing},
      {"INVALID_NUMBER", kParsing},
      {"INVALID_SEPARATOR_CHAR", kParsing},
      {"GENERIC_DEPTH_EXCEEDED", kParsing},
      {"SEPARATOR_DEPTH_EXCEEDED", kParsing},
      {"CLARIFIER_VALUES_EXCEEDED", kParsing},
      {"GENERIC_ARGUMENTS_EXCEEDED", kParsing},
      {"DATATYPE_COMPONENTS_EXCEEDED", kParsing},
      {"DUPLICATE_KEY", kCoreValidation},
      {"HEADER_CONFLICT", kCoreValidation},
      {"EVENT_COUNT_EXCEEDED", kCoreValidation},
      {"DUPLICATE_CANONICAL_PATH", kCoreValidation},
      {"DATATYPE_LITERAL_MISMATCH", kCoreValidation},
      {"DUPLICATE_STRUCTURAL_IDENTITY", kCoreValidation},
      {"SELF_REFERENCE", kReferenceValidation},
      {"FORWARD_REFERENCE", kReferenceValidation},
      {"MISSING_REFERENCE_TARGET", kReferenceValidation},
      {"ATTRIBUTE_DEPTH_EXCEEDED", kReferenceValidation},
      {"UNTYPED_TOGGLE_LITERAL", kModeEnforcement},
      {"INVALID_NODE_HEAD_DATATYPE", kModeEnforcement},
      {"CUSTOM_DATATYPE_NOT_ALLOWED", kModeEnforcement},
      {"UNTYPED_VALUE_IN_STRICT_MODE", kModeEnforcement},
      {"CUSTOM_TOGGLE_ALIAS_NOT_ALLOWED", kModeEnforcement},
      {"PROFILE_NOT_FOUND", kProfileCompilation},
      {"PROFILE_PROCESSORS_SKIPPED", kProfileCompilation},
      {"TYPE_GUARD_FAILED", kFinalization},
  }};
  // The binary search below needs this order, so rows may be listed by phase above. Pairs compare
  // by code first, and since no code repeats, the label never decides.
  std::sort(rows.begin(), rows.end());
  return rows;
}();

constexpr std::string_view kFinalizePrefix = "FINALIZE_";

}  // namespace

std::optional<std::string_view> phase_for_code(std::optional<core::Phase> phase,
                                               std::string_view code) {
  if (phase) {
    // A phase without a display label does not end the search; the code is still looked up.
    if (std::optional<std::string_view> own = core::phase_display_label(*phase)) return own;
  }
  const auto* end = kTable.end();
  const auto* row = std::lower_bound(kTable.begin(), end, code,
                                     [](const Row& r, std::string_view c) { return r.first < c; });
  // lower_bound gives the first code not less than the one sought, so equality must be checked:
  // "INVALID_DATES" lands on "INVALID_DATETIME" and is no match. A code sorting after all rows
  // gives end, which must not be dereferenced.
  if (row != end && row->first == code) return row->second;
  if (code.starts_with(kFinalizePrefix)) return kFinalization;
  return std::nullopt;
}

}  // namespace ovra::python
