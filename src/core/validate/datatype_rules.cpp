// The datatype rules: what each built-in datatype accepts, the limits on datatype texts, the
// number check and the policy on custom datatypes.
#include "core/validate/datatype_rules.h"

#include <array>

#include "base/text.h"
#include "core/parser/datatype_text.h"
#include "core/temporal.h"
#include "core/validate/validate_diagnostics.h"
#include "core/validate/value_reading.h"

namespace ovra::core {

namespace {

using validate_detail::reference_segments;
using validate_detail::reference_target_text;
using validate_detail::unwrap_typed;

// Indexed by the numeric value of LiteralKind, so the order must follow that enum exactly. Too
// many names would not compile, but too few would leave empty names at the end without any error.
constexpr std::array<std::string_view, 24> kKindNames = {
    "NumberLiteral",      "InfinityLiteral", "NaNLiteral",
    "NullLiteral",        "StringLiteral",   "TrimtickStringLiteral",
    "ToggleLiteral",      "BooleanLiteral",  "HexLiteral",
    "SeparatorLiteral",   "SymbolicLiteral", "EncodingLiteral",
    "RadixLiteral",       "DateLiteral",     "DateTimeLiteral",
    "WTCDateTimeLiteral", "TimeLiteral",     "KivroAddressLiteral",
    "NodeLiteral",        "ListNode",        "TupleLiteral",
    "ObjectNode",         "CloneReference",  "PointerReference",
};

// The payload flag a built-in datatype also requires.
enum class Requires : std::uint8_t { kNothing, kHex, kEncoding, kBase64, kRadix };

// One datatype name with the single literal kind it accepts. When `requires_flag` is set, the
// matching payload flag of ClassifiedLiteral must be true as well.
struct BuiltinRow {
  std::string_view name;
  LiteralKind kind;
  Requires requires_flag = Requires::kNothing;
};

// Several names may share a kind. A row checks kind and flag only, so a width or base in a name
// such as `int8` or `radix2` puts no limit on the value here. The two reference kinds appear in no
// row.
constexpr BuiltinRow kBuiltins[] = {
    {"n", LiteralKind::kNumberLiteral},
    {"int", LiteralKind::kNumberLiteral},
    {"int8", LiteralKind::kNumberLiteral},
    {"int16", LiteralKind::kNumberLiteral},
    {"int32", LiteralKind::kNumberLiteral},
    {"int64", LiteralKind::kNumberLiteral},
    {"uint", LiteralKind::kNumberLiteral},
    {"uint8", LiteralKind::kNumberLiteral},
    {"uint16", LiteralKind::kNumberLiteral},
    {"uint32", LiteralKind::kNumberLiteral},
    {"uint64", LiteralKind::kNumberLiteral},
    {"float", LiteralKind::kNumberLiteral},
    {"float32", LiteralKind::kNumberLiteral},
    {"float64", LiteralKind::kNumberLiteral},
    {"number", LiteralKind::kNumberLiteral},
    {"infinity", LiteralKind::kInfinityLiteral},
    {"nan", LiteralKind::kNaNLiteral},
    {"null", LiteralKind::kNullLiteral},
    {"string", LiteralKind::kStringLiteral},
    {"prose", LiteralKind::kTrimtickStringLiteral},
    {"trimtick", LiteralKind::kTrimtickStringLiteral},
    {"toggle", LiteralKind::kToggleLiteral},
    {"bool", LiteralKind::kBooleanLiteral},
    {"boolean", LiteralKind::kBooleanLiteral},
    {"hex", LiteralKind::kHexLiteral, Requires::kHex},
    {"sep", LiteralKind::kSeparatorLiteral},
    {"kadot", LiteralKind::kSeparatorLiteral},
    {"symbol", LiteralKind::kSymbolicLiteral},
    {"embed", LiteralKind::kEncodingLiteral, Requires::kEncoding},
    {"inline", LiteralKind::kEncodingLiteral, Requires::kEncoding},
    {"encoding", LiteralKind::kEncodingLiteral, Requires::kEncoding},
    {"base64", LiteralKind::kEncodingLiteral, Requires::kBase64},
    {"radix", LiteralKind::kRadixLiteral, Requires::kRadix},
    {"radix2", LiteralKind::kRadixLiteral, Requires::kRadix},
    {"radix6", LiteralKind::kRadixLiteral, Requires::kRadix},
    {"radix8", LiteralKind::kRadixLiteral, Requires::kRadix},
    {"radix12", LiteralKind::kRadixLiteral, Requires::kRadix},
    {"decimal", LiteralKind::kRadixLiteral, Requires::kRadix},
    {"date", LiteralKind::kDateLiteral},
    {"datetime", LiteralKind::kDateTimeLiteral},
    {"wtc", LiteralKind::kWTCDateTimeLiteral},
    {"time", LiteralKind::kTimeLiteral},
    {"kivro", LiteralKind::kKivroAddressLiteral},
    {"node", LiteralKind::kNodeLiteral},
    {"list", LiteralKind::kListNode},
    {"tuple", LiteralKind::kTupleLiteral},
    {"triple", LiteralKind::kTupleLiteral},
    {"o", LiteralKind::kObjectNode},
    {"obj", LiteralKind::kObjectNode},
    {"object", LiteralKind::kObjectNode},
    {"envelope", LiteralKind::kObjectNode},
};
// Guards against a row lost or added by accident; change the count together with the table.
static_assert(std::size(kBuiltins) == 51);

// Exact, case-sensitive lookup of a base name, already stripped by base_datatype_name. A null
// result is how the rules below recognise a custom datatype; otherwise the pointer is into the
// static table.
const BuiltinRow* find_builtin(std::string_view base_name) {
  for (const BuiltinRow& row : kBuiltins) {
    if (row.name == base_name) return &row;
  }
  return nullptr;
}

// Must agree with the list-or-tuple test in literal_matches_datatype, since it is the text a
// mismatch prints for that case.
constexpr std::string_view kListOrTuple = "ListNode or TupleLiteral";

bool is_alnum(char c) { return base::is_ascii_alnum(c); }

// Accepts the digit characters of whatever base; no digit is compared with the base of the
// datatype.
bool is_radix_digit(char c) { return is_alnum(c) || c == '!' || c == '&'; }

// The six-bit value of a base64url character, or -1 for others, padding included. `A` is 0, `a` is
// 26, `0` is 52.
int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

// The enum value is used as an index without a range check, so `kind` must be a declared
// enumerator.
std::string_view literal_kind_name(LiteralKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

// Index 0 holds the sigil, so the digits start at 1 and a lone sigil fails. Only the grouping is
// tested: `FF_00` after the sigil passes, while `_FF`, `FF_` and `F__F` fail. The digits
// themselves are not looked at.
bool hex_literal_flag(std::string_view text) {
  if (text.size() <= 1) return false;
  if (text[1] == '_' || text.back() == '_') return false;
  return text.find("__") == std::string_view::npos;
}

// The looser of the two encoding tests: alphabet and placement of padding, but not length.
// `&abcde` passes here and fails base64_literal_flag.
bool encoding_literal_flag(std::string_view text) {
  if (text.size() < 2 || text[0] != '&') return false;
  const std::string_view payload = text.substr(1);
  for (char c : payload) {
    if (!is_alnum(c) && c != '-' && c != '_' && c != '=') return false;
  }
  const std::size_t pad = payload.find('=');
  if (pad == std::string_view::npos) return true;
  // Everything from the first `=` on must be padding, at most two characters, so `&ab=c` and
  // `&ab===` fail.
  const std::string_view tail = payload.substr(pad);
  return tail.size() <= 2 && tail.find_first_not_of('=') == std::string_view::npos;
}

// Strips and counts the padding, then checks alphabet, length and unused bits, so that each byte
// sequence has one accepted spelling apart from its optional padding.
bool base64_literal_flag(std::string_view text) {
  if (text.empty() || text[0] != '&') return false;
  std::string_view data = text.substr(1);
  std::size_t pads = 0;
  while (!data.empty() && data.back() == '=') {
    data.remove_suffix(1);
    ++pads;
  }
  if (pads > 2 || data.empty()) return false;
  for (char c : data) {
    // An `=` before the trailing run is still in `data` and fails here.
    if (base64url_value(c) < 0) return false;
  }
  const std::size_t remainder = data.size() % 4;
  // One character left over carries six bits, too few for a byte.
  if (remainder == 1) return false;
  // Padding may be left out, but when present it must fill the last group of four: `&QQ` and
  // `&QQ==` pass this step, `&QQ=` does not.
  if (pads > 0) {
    if ((data.size() + pads) % 4 != 0) return false;
    if (remainder == 0) return false;
    if (pads != (remainder == 3 ? 1u : 2u)) return false;
  }
  // The last character may carry bits that belong to no byte, and these must be zero. Three
  // characters hold 18 bits for two bytes, leaving 2; two hold 12 bits for one byte, leaving 4. In
  // `&QQ` the last value is 16, whose low four bits are zero, so it passes; in `&QR` it is 17 and
  // fails.
  const int last = base64url_value(data.back());
  if (remainder == 3 && (last & 0x3) != 0) return false;
  if (remainder == 2 && (last & 0xF) != 0) return false;
  return true;
}

// After `%` and one optional sign, the text needs digits with at most one point, and underscores
// only between two digits. `%-1_0.5` and `%.5` pass; `%1_.5`, `%1.` and a bare `%+` fail.
bool radix_literal_flag(std::string_view text) {
  if (text.empty() || text[0] != '%') return false;
  std::string_view payload = text.substr(1);
  if (!payload.empty() && (payload[0] == '+' || payload[0] == '-')) payload.remove_prefix(1);
  if (payload.empty()) return false;
  bool dot_seen = false;
  bool digit_seen = false;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    const char c = payload[i];
    // False for the last character, which is what rejects a trailing underscore or point.
    const bool next_is_digit = i + 1 < payload.size() && is_radix_digit(payload[i + 1]);
    if (is_radix_digit(c)) {
      digit_seen = true;
    } else if (c == '_') {
      // The test for index 0 comes first because it protects the look back at the previous
      // character.
      if (i == 0 || !is_radix_digit(payload[i - 1]) || !next_is_digit) return false;
    } else if (c == '.') {
      if (dot_seen || !next_is_digit) return false;
      dot_seen = true;
    } else {
      return false;
    }
  }
  return digit_seen && is_radix_digit(payload.back());
}

// Maps the parser's kinds to LiteralKind, splitting strings and date-times in two by their
// content, and fills only the payload flags that belong to the kind found; the others stay false.
// A new ValueKind needs a case here, or it would come out as kNumberLiteral, the default.
ClassifiedLiteral classify_literal(const ParsedValue& value) {
  const ParsedValue& literal = unwrap_typed(value);
  ClassifiedLiteral out;
  switch (literal.kind()) {
    case ValueKind::kTypedValue:  // only a typed value without an inner value stays here
    case ValueKind::kNumberLiteral:
      out.kind = LiteralKind::kNumberLiteral;
      break;
    case ValueKind::kInfinityLiteral:
      out.kind = LiteralKind::kInfinityLiteral;
      break;
    case ValueKind::kNaNLiteral:
      out.kind = LiteralKind::kNaNLiteral;
      break;
    case ValueKind::kNullLiteral:
      out.kind = LiteralKind::kNullLiteral;
      break;
    case ValueKind::kStringLiteral:
      // The case already fixes the type, so the pointer from get_if is used without a null check,
      // here and in the cases below.
      out.kind = literal.get_if<StringLiteral>()->trimtick
                     ? LiteralKind::kTrimtickStringLiteral
                     : LiteralKind::kStringLiteral;
      break;
    case ValueKind::kToggleLiteral:
      out.kind = LiteralKind::kToggleLiteral;
      break;
    case ValueKind::kBooleanLiteral:
      out.kind = LiteralKind::kBooleanLiteral;
      break;
    case ValueKind::kHexLiteral:
      out.kind = LiteralKind::kHexLiteral;
      out.hex = hex_literal_flag(literal.get_if<HexLiteral>()->text);
      break;
    case ValueKind::kSeparatorLiteral:
      out.kind = LiteralKind::kSeparatorLiteral;
      break;
    case ValueKind::kSymbolicLiteral:
      out.kind = LiteralKind::kSymbolicLiteral;
      break;
    case ValueKind::kEncodingLiteral: {
      const std::string& text = literal.get_if<EncodingLiteral>()->text;
      out.kind = LiteralKind::kEncodingLiteral;
      // Both flags are computed because `encoding` and `base64` share this kind but require
      // different ones.
      out.encoding = encoding_literal_flag(text);
      out.base64 = base64_literal_flag(text);
      break;
    }
    case ValueKind::kRadixLiteral:
      out.kind = LiteralKind::kRadixLiteral;
      out.radix = radix_literal_flag(literal.get_if<RadixLiteral>()->text);
      break;
    case ValueKind::kDateLiteral:
      out.kind = LiteralKind::kDateLiteral;
      break;
    case ValueKind::kDateTimeLiteral:
      // The parser has one kind for both forms; an `&` anywhere in the text marks the WTC one.
      out.kind = literal.get_if<DateTimeLiteral>()->text.find('&') != std::string::npos
                     ? LiteralKind::kWTCDateTimeLiteral
                     : LiteralKind::kDateTimeLiteral;
      break;
    case ValueKind::kTimeLiteral:
      out.kind = LiteralKind::kTimeLiteral;
      break;
    case ValueKind::kKivroAddressLiteral:
      out.kind = LiteralKind::kKivroAddressLiteral;
      break;
    case ValueKind::kNodeLiteral:
      out.kind = LiteralKind::kNodeLiteral;
      break;
    case ValueKind::kListNode:
      out.kind = LiteralKind::kListNode;
      break;
    case ValueKind::kTupleLiteral:
      out.kind = LiteralKind::kTupleLiteral;
      break;
    case ValueKind::kObjectNode:
      out.kind = LiteralKind::kObjectNode;
      break;
    case ValueKind::kCloneReference:
      out.kind = LiteralKind::kCloneReference;
      // `target` is filled only for the two reference kinds and stays empty otherwise.
      out.target = reference_target_text(*reference_segments(literal));
      break;
    case ValueKind::kPointerReference:
      out.kind = LiteralKind::kPointerReference;
      out.target = reference_target_text(*reference_segments(literal));
      break;
  }
  return out;
}

bool literal_matches_datatype(std::string_view datatype_text, const ClassifiedLiteral& literal) {
  const BuiltinRow* row = find_builtin(base_datatype_name(datatype_text));
  // A custom name accepts every literal, unless it has generic arguments: `thing` takes a number
  // or a reference, `thing<int>` only a list or a tuple.
  if (row == nullptr) {
    if (!carries_generic_arguments(datatype_text)) return true;
    return literal.kind == LiteralKind::kListNode || literal.kind == LiteralKind::kTupleLiteral;
  }
  // The kind is compared before the flag, since a flag has meaning only for its own kind.
  if (literal.kind != row->kind) return false;
  switch (row->requires_flag) {
    case Requires::kNothing:
      return true;
    case Requires::kHex:
      return literal.hex;
    case Requires::kEncoding:
      return literal.encoding;
    case Requires::kBase64:
      return literal.base64;
    case Requires::kRadix:
      return literal.radix;
  }
  // Reached only if `requires_flag` held a value outside the enum; the match is then refused.
  return false;
}

// Follows the same lookup as literal_matches_datatype, so the kind named in a message is the one
// that was tested.
std::string_view expected_literal_kind(std::string_view datatype_text) {
  if (const BuiltinRow* row = find_builtin(base_datatype_name(datatype_text))) {
    return literal_kind_name(row->kind);
  }
  return carries_generic_arguments(datatype_text) ? kListOrTuple : std::string_view{};
}

// The literal kind comes in as text, because check_datatype_policy_named lets its caller choose
// the name. The parameter hides the function literal_kind_name inside this body.
std::string check_datatype_literal(std::string_view path_text, std::string_view datatype_text,
                                   std::string_view literal_kind_name) {
  return fill_message(
      validate_template(ValidateId::kDatatypeLiteralMismatch),
      {path_text, datatype_text, expected_literal_kind(datatype_text), literal_kind_name});
}

std::optional<Diagnostic> check_datatype_text_limits(std::string_view datatype_text,
                                                     std::uint64_t max_clarifier_values,
                                                     std::uint64_t max_generic_depth) {
  // A plain search for these three characters anywhere in the text; a quoted comma, as in
  // `sep[","]`, does not match.
  if (datatype_text.find("[,]") != std::string_view::npos) {
    return validate_diagnostic(ValidateId::kInvalidSeparatorChar, {datatype_text});
  }
  // The limits are inclusive: with a maximum of 2, two entries pass and a third is reported. The
  // depth test below works the same way.
  if (clarifier_groups(datatype_text).size() > max_clarifier_values) {
    return validate_diagnostic(ValidateId::kClarifierValuesExceeded,
                               {datatype_text, max_clarifier_values});
  }
  const std::uint64_t depth = datatype_generic_depth(datatype_text);
  if (depth > max_generic_depth) {
    return validate_diagnostic(ValidateId::kGenericDepthExceeded, {depth, max_generic_depth});
  }
  return std::nullopt;
}

// Gives the message text alone, from the same template that check_number_literal uses for its
// finding.
std::string number_literal_message(std::string_view literal_text) {
  return fill_message(validate_template(ValidateId::kInvalidNumber), {literal_text});
}

// The limits on the datatype text come first and apply to whatever value is given; a breach hides
// a fault in the number.
std::optional<Diagnostic> check_number_literal(std::string_view datatype_text,
                                               const ParsedValue& value,
                                               std::uint64_t max_clarifier_values,
                                               std::uint64_t max_generic_depth) {
  if (std::optional<Diagnostic> breach =
          check_datatype_text_limits(datatype_text, max_clarifier_values, max_generic_depth)) {
    return breach;
  }
  // `value` is not unwrapped here, unlike in classify_literal, so the number is found only when
  // the literal itself is passed in.
  const NumberLiteral* number = value.get_if<NumberLiteral>();
  if (number == nullptr || is_valid_number_text(number->text)) return std::nullopt;
  // Asked only once the text has failed as a number, so a valid number is never reported as a date
  // or time. When it has a finding, that replaces the general number message.
  if (std::optional<TemporalFinding> finding = validate_temporal_literal(number->text)) {
    return diagnostic_with_message(finding->code, std::move(finding->message));
  }
  return validate_diagnostic(ValidateId::kInvalidNumber, {number->text.view()});
}

// Compares codes, not ids, so it also works on a finished diagnostic. The codes set by
// check_datatype_policy_named are not among these, since those findings carry the path of a value.
bool is_document_wide_datatype_code(std::string_view code) {
  return code == validate_code(ValidateId::kInvalidNumber) ||
         code == validate_code(ValidateId::kInvalidSeparatorChar) ||
         code == validate_code(ValidateId::kGenericDepthExceeded) ||
         code == validate_code(ValidateId::kClarifierValuesExceeded);
}

CompileMode mode_in_effect(CompileMode mode, const std::vector<ParsedBinding>& bindings) {
  if (mode != CompileMode::kFromHeader) return mode;
  for (const ParsedBinding& binding : bindings) {
    if (!binding.is_header || binding.key != "ovra:mode") continue;
    const StringLiteral* text = binding.value.get_if<StringLiteral>();
    // A header binding that is not a string is passed over and the search goes on, whereas the
    // first string decides, even an unknown one.
    if (text == nullptr) continue;
    // The comparison is exact, so `Strict` falls through to transport.
    if (text->text == "strict") return CompileMode::kStrict;
    if (text->text == "custom") return CompileMode::kCustom;
    return CompileMode::kTransport;
  }
  return CompileMode::kTransport;
}

// An explicit policy overrides the mode; only kDefault looks at it. Pass a mode resolved by
// mode_in_effect, because kFromHeader would count as not strict and allow custom datatypes.
bool custom_datatypes_allowed(DatatypePolicy policy, CompileMode mode_in_effect) {
  switch (policy) {
    case DatatypePolicy::kAllowCustom:
      return true;
    case DatatypePolicy::kReservedOnly:
      return false;
    case DatatypePolicy::kDefault:
      return mode_in_effect != CompileMode::kStrict;
  }
  // A policy value outside the enum is treated as refusal.
  return false;
}

// Runs three tests in a fixed order and reports the first that fails, so a value gets at most one
// finding: custom name not allowed, then toggle under a custom name, then literal kind.
std::optional<Diagnostic> check_datatype_policy_named(
    std::string_view datatype_text, const ClassifiedLiteral& literal, std::string_view kind_name,
    std::string_view path_text, std::optional<Span> span, CompileMode mode_in_effect,
    bool custom_allowed) {
  const std::string_view base = base_datatype_name(datatype_text);
  const bool builtin = find_builtin(base) != nullptr;
  const bool toggle = literal.kind == LiteralKind::kToggleLiteral;
  std::optional<Diagnostic> found;
  if (!builtin && !custom_allowed) {
    // Comes first, so where custom datatypes are barred a `switch` is reported as custom and not
    // as a toggle alias.
    found = validate_diagnostic(ValidateId::kCustomDatatypeNotAllowed, {path_text, datatype_text});
  } else if ((base == "switch" && toggle) ||
             (mode_in_effect == CompileMode::kStrict && !builtin && toggle)) {
    found =
        validate_diagnostic(ValidateId::kCustomToggleAliasNotAllowed, {path_text, datatype_text});
  } else if (!literal_matches_datatype(datatype_text, literal)) {
    found = diagnostic_with_message(validate_code(ValidateId::kDatatypeLiteralMismatch),
                                    check_datatype_literal(path_text, datatype_text, kind_name));
  }
  // Span and path are added in one place for all three findings; `span` may be empty and is then
  // stored as such.
  if (found) {
    found->span = span;
    found->path = std::string(path_text);
  }
  return found;
}

// The usual entry: it takes the kind name from the literal itself and always has a span.
std::optional<Diagnostic> check_datatype_policy(std::string_view datatype_text,
                                                const ClassifiedLiteral& literal,
                                                std::string_view path_text, Span span,
                                                CompileMode mode_in_effect, bool custom_allowed) {
  return check_datatype_policy_named(datatype_text, literal, literal_kind_name(literal.kind),
                                     path_text, span, mode_in_effect, custom_allowed);
}

}  // namespace ovra::core
