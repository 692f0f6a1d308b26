// The datatype rules as pure functions: literal kinds with their payload flags, the
// datatype-to-literal table, datatype text limits, the number check, the mode in effect and the
// datatype policy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic.h"
#include "core/options.h"
#include "core/parser/parsed_model.h"

namespace ovra::core {

// The 24 kinds a value is classified into, in their fixed order.
enum class LiteralKind : std::uint8_t {
  kNumberLiteral,
  kInfinityLiteral,
  kNaNLiteral,
  kNullLiteral,
  kStringLiteral,
  kTrimtickStringLiteral,
  kToggleLiteral,
  kBooleanLiteral,
  kHexLiteral,
  kSeparatorLiteral,
  kSymbolicLiteral,
  kEncodingLiteral,
  kRadixLiteral,
  kDateLiteral,
  kDateTimeLiteral,
  kWTCDateTimeLiteral,
  kTimeLiteral,
  kKivroAddressLiteral,
  kNodeLiteral,
  kListNode,
  kTupleLiteral,
  kObjectNode,
  kCloneReference,
  kPointerReference,
};

std::string_view literal_kind_name(LiteralKind kind);

struct ClassifiedLiteral {
  LiteralKind kind = LiteralKind::kNumberLiteral;
  bool hex = false;       // HexLiteral: well-formed digit groups
  bool encoding = false;  // EncodingLiteral: encoding alphabet and padding
  bool base64 = false;    // EncodingLiteral: canonical base64url
  bool radix = false;     // RadixLiteral: well-formed radix digits
  std::string target;     // references: the target path text, attribute steps included
};

// Payload flags of literal texts as the parser keeps them (sigil included).
bool hex_literal_flag(std::string_view text);
bool encoding_literal_flag(std::string_view text);
bool base64_literal_flag(std::string_view text);
bool radix_literal_flag(std::string_view text);

// Classifies `value` after unwrapping every typed-value layer.
ClassifiedLiteral classify_literal(const ParsedValue& value);

// True when the datatype-to-literal table (or the custom-datatype rule) accepts the literal.
bool literal_matches_datatype(std::string_view datatype_text, const ClassifiedLiteral& literal);

// "ListNode or TupleLiteral" for a custom datatype with generic arguments, else the one kind the
// built-in base name accepts; empty for a custom datatype without generic arguments.
std::string_view expected_literal_kind(std::string_view datatype_text);

// The message of a mismatch.
std::string check_datatype_literal(std::string_view path_text, std::string_view datatype_text,
                                   std::string_view literal_kind_name);

// INVALID_SEPARATOR_CHAR, CLARIFIER_VALUES_EXCEEDED or GENERIC_DEPTH_EXCEEDED, without span or
// path; the first that applies.
std::optional<Diagnostic> check_datatype_text_limits(std::string_view datatype_text,
                                                     std::uint64_t max_clarifier_values,
                                                     std::uint64_t max_generic_depth);

std::string number_literal_message(std::string_view literal_text);

// The text limits, then a number literal's syntax (a temporal finding when the text has a
// temporal shape); without span or path.
std::optional<Diagnostic> check_number_literal(std::string_view datatype_text,
                                               const ParsedValue& value,
                                               std::uint64_t max_clarifier_values,
                                               std::uint64_t max_generic_depth);

// The codes whose findings are about the datatype text (or number) itself and carry path "$".
bool is_document_wide_datatype_code(std::string_view code);

// The mode the checks run under: the given mode, or with kFromHeader the first header binding
// `ovra:mode` holding a string ("strict", "custom", anything else transport). Never kFromHeader.
CompileMode mode_in_effect(CompileMode mode, const std::vector<ParsedBinding>& bindings);

bool custom_datatypes_allowed(DatatypePolicy policy, CompileMode mode_in_effect);

// CUSTOM_DATATYPE_NOT_ALLOWED, CUSTOM_TOGGLE_ALIAS_NOT_ALLOWED or DATATYPE_LITERAL_MISMATCH with
// the given span and path; nothing when the literal passes.
std::optional<Diagnostic> check_datatype_policy(std::string_view datatype_text,
                                                const ClassifiedLiteral& literal,
                                                std::string_view path_text, Span span,
                                                CompileMode mode_in_effect, bool custom_allowed);

// The same, printing `kind_name` as the literal kind of a mismatch.
std::optional<Diagnostic> check_datatype_policy_named(
    std::string_view datatype_text, const ClassifiedLiteral& literal, std::string_view kind_name,
    std::string_view path_text, std::optional<Span> span, CompileMode mode_in_effect,
    bool custom_allowed);

}  // namespace ovra::core
