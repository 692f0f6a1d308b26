// Every code and message template of the event stream library, declared once; diagnostics and
// errors are built from these entries so each text is spelled in exactly one place.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ovra::oxt::msg {

// Canonical paths and the path builder.
inline constexpr std::string_view kExpectedAbsolutePath = "Expected an absolute canonical path: {}";
// The placeholder stands for the path as a whole; the text does not single out the index at fault.
inline constexpr std::string_view kInvalidIndex = "Invalid canonical index in path: {}";
inline constexpr std::string_view kInvalidSegment = "Invalid canonical path segment in: {}";
inline constexpr std::string_view kInvalidMember = "Invalid canonical member in path: {}";
inline constexpr std::string_view kExpectedQuotedMember =
    "Expected a quoted canonical member in path: {}";
inline constexpr std::string_view kUnterminatedQuotedMember =
    "Unterminated quoted canonical member in path: {}";
inline constexpr std::string_view kNonCanonicalQuotedMember =
    "Non-canonical quoted member in path: {}";
inline constexpr std::string_view kInvalidQuotedMember =
    "Invalid quoted canonical member in path: {}";
// Has no placeholder, so it can be used as it stands.
inline constexpr std::string_view kEmptyMember = "Canonical path members must not be empty";

// Limits, shared by diagnostics, datatype messages and Runel errors.
inline constexpr std::string_view kLimitExceeded =
    "{} observed value {} exceeds configured limit {}";
// Must remain a literal part of kLimitExceeded. A filled message such as "max_events observed
// value 5 exceeds configured limit 4" contains it, and rewording just one of the two would break a
// search for the phrase.
inline constexpr std::string_view kLimitPhrase = "exceeds configured limit";

// Datatype syntax; parser messages get kAtDatatypeOffset appended.
inline constexpr std::string_view kAtDatatypeOffset = " at datatype offset {}";
// Ends without a space because the offset suffix brings its own: the joined text reads "Unexpected
// trailing datatype syntax at datatype offset 7".
inline constexpr std::string_view kTrailingDatatypeSyntax = "Unexpected trailing datatype syntax";
inline constexpr std::string_view kExpectedDatatypeName = "Expected datatype name";
// OxtDatatype shows "no generics" as an empty vector, so it could not tell an empty written list
// from an absent one. The same holds for clarifiers.
inline constexpr std::string_view kEmptyGenericList = "Generic argument list must not be empty";
inline constexpr std::string_view kEmptyClarifierList = "Clarifier list must not be empty";
inline constexpr std::string_view kExpectedNumericArgument = "Expected numeric datatype argument";
inline constexpr std::string_view kExpectedComma = "Expected ','";
inline constexpr std::string_view kInvalidStringClarifier = "Invalid string clarifier";
inline constexpr std::string_view kDatatypeNotIdentifier = "Datatype must be an ASCII identifier";
// Concerns the numeric alternative of OxtGenericArgument; kInvalidNumericClarifier is the
// counterpart for an OxtClarifier marked numeric.
inline constexpr std::string_view kInvalidNumericGeneric =
    "Invalid numeric datatype generic argument";
inline constexpr std::string_view kInvalidNumericClarifier = "Invalid numeric datatype clarifier";

// Validation codes used by the datatype validator.
inline constexpr std::string_view kCodeDatatypeLimit = "OXT_DATATYPE_LIMIT";
inline constexpr std::string_view kCodeInvalidDatatype = "OXT_INVALID_DATATYPE";
inline constexpr std::string_view kCodeDatatypeDepth = "OXT_DATATYPE_DEPTH";
// oxt_limit_diagnostic pairs this code with the text from limit_message.
inline constexpr std::string_view kCodeLimitExceeded = "OXT_LIMIT_EXCEEDED";

// Stream validation: each code with its message template.
struct OxtCodeEntry {
  // Not unique among entries: OXT_INVALID_VALUE, for one, appears with four different messages, so
  // a code alone does not identify an entry.
  std::string_view code;
  // Holds from none to three placeholders, and nothing checks their number against the arguments
  // at compile time. A missing argument leaves a gap in the text, so a changed template needs its
  // callers changed too.
  std::string_view message;
};
inline constexpr OxtCodeEntry kOxtUnsupportedProfile{"OXT_UNSUPPORTED_PROFILE",
                                                     "Unsupported OXT profile: {}"};
inline constexpr OxtCodeEntry kOxtUnsupportedProjection{"OXT_UNSUPPORTED_PROJECTION",
                                                        "Unsupported OXT projection: {}"};
// Takes the field first and the profile second; swapped arguments would still fill without
// complaint.
inline constexpr OxtCodeEntry kOxtUnknownField{"OXT_UNKNOWN_FIELD",
                                               "Field '{}' is not registered by profile '{}'"};
// record_address_field answers nullopt both for no address and for two, so choosing between this
// entry and kOxtMultipleAddresses needs a further look at the fields.
inline constexpr OxtCodeEntry kOxtMissingAddress{
    "OXT_MISSING_ADDRESS", "OXT records require exactly one of 'path' or 'header'"};
inline constexpr OxtCodeEntry kOxtMultipleAddresses{
    "OXT_MULTIPLE_ADDRESSES", "OXT records cannot carry both 'path' and 'header'"};
inline constexpr OxtCodeEntry kOxtMissingKind{"OXT_MISSING_FIELD", "OXT records require 'kind'"};
inline constexpr OxtCodeEntry kOxtRootPath{"OXT_INVALID_PATH", "The root is not an event path"};
// Passes a finished message through under this code, for example a filled kInvalidIndex. Braces in
// that message are not filled a second time.
inline constexpr OxtCodeEntry kOxtInvalidPath{"OXT_INVALID_PATH", "{}"};
// Same sentence as kOxtRootPath; only the code tells a header address from a body path.
inline constexpr OxtCodeEntry kOxtRootHeaderPath{"OXT_INVALID_HEADER_PATH",
                                                 "The root is not an event path"};
inline constexpr OxtCodeEntry kOxtInvalidHeaderPath{"OXT_INVALID_HEADER_PATH", "{}"};
// Shares its code with the other header path entries, as the fault lies in the address and not in
// a separate field.
inline constexpr OxtCodeEntry kOxtHeaderPrefix{
    "OXT_INVALID_HEADER_PATH", "Header paths must begin with a quoted 'ovra:' member"};
inline constexpr OxtCodeEntry kOxtHeaderRequiresProjection{
    "OXT_HEADER_REQUIRES_PROJECTION", "Header records require projection '{}'"};
inline constexpr OxtCodeEntry kOxtHeaderOrder{"OXT_HEADER_ORDER",
                                              "Header records must precede body events"};
inline constexpr OxtCodeEntry kOxtUnknownKind{"OXT_UNKNOWN_KIND", "Unknown OXT value kind: {}"};
// Fits the kinds for which oxt_kind_carries_value is false, such as ListNode; kOxtMissingValue is
// the opposite case for the remaining kinds.
inline constexpr OxtCodeEntry kOxtUnexpectedValue{"OXT_UNEXPECTED_VALUE",
                                                  "Kind '{}' must not carry 'value'"};
inline constexpr OxtCodeEntry kOxtMissingValue{"OXT_MISSING_VALUE", "Kind '{}' requires 'value'"};
// Two arguments, the quoted payload type and then the reason. The reason stands last and unquoted,
// so it can be a whole sentence.
inline constexpr OxtCodeEntry kOxtInvalidPayload{"OXT_INVALID_VALUE", "Invalid '{}' payload: {}"};
// "One or more" excludes an empty payload and "lowercase" excludes "FF", while "ff" meets the
// wording.
inline constexpr OxtCodeEntry kOxtInvalidHex{
    "OXT_INVALID_VALUE", "Hex payloads require one or more lowercase hexadecimal digits"};
inline constexpr OxtCodeEntry kOxtEmptyNodeTag{"OXT_INVALID_VALUE", "Node tags must not be empty"};
// The wording is case-sensitive: "Local" does not meet it.
inline constexpr OxtCodeEntry kOxtWtcLocal{
    "OXT_INVALID_VALUE", "The reserved WTC reference must be exact lowercase 'local'"};
inline constexpr OxtCodeEntry kOxtRootReference{"OXT_INVALID_REFERENCE",
                                                "The root is not an event path"};
// A pass-through like kOxtInvalidPath, with a code that places the fault in a reference instead of
// the event's own address.
inline constexpr OxtCodeEntry kOxtInvalidReference{"OXT_INVALID_REFERENCE", "{}"};
// Presence matters here: record_get_field returns an empty view for a field that is present but
// empty, and nullopt for one that is absent.
inline constexpr OxtCodeEntry kOxtEmptyField{"OXT_EMPTY_FIELD",
                                             "Field '{}' must not be empty when present"};
// The described form is 71 characters long: 7 for the prefix and 64 for the digits.
inline constexpr OxtCodeEntry kOxtInvalidOrigin{
    "OXT_INVALID_ORIGIN", "Origin must be 'sha256:' followed by 64 lowercase hexadecimal digits"};
inline constexpr OxtCodeEntry kOxtSpanRequiresOrigin{
    "OXT_SPAN_REQUIRES_ORIGIN", "Field 'span' requires source identity in 'origin'"};
// The strict comparison rules out empty spans: "0:5" meets it, "5:5" does not.
inline constexpr OxtCodeEntry kOxtInvalidSpan{
    "OXT_INVALID_SPAN", "Span must be canonical 'start-byte:end-byte' with start-byte < end-byte"};
inline constexpr OxtCodeEntry kOxtDuplicatePath{"OXT_DUPLICATE_PATH", "Duplicate event path '{}'"};
// Has the same code as kOxtMissingParent but its own text, because the root has no event that
// could be named as missing.
inline constexpr OxtCodeEntry kOxtRootChild{
    "OXT_MISSING_PARENT",
    "Only a member event can be a direct child of the unrepresented '$' root"};
inline constexpr OxtCodeEntry kOxtMissingParent{"OXT_MISSING_PARENT", "Missing parent event '{}'"};
// Arguments are the parent's path, its kind and the expectation. The last is unquoted, leaving
// room for a phrase: "$.a", "NumberLiteral" and "a container" give "Parent '$.a' has kind
// 'NumberLiteral'; expected a container".
inline constexpr OxtCodeEntry kOxtIncompatibleParent{"OXT_INCOMPATIBLE_PARENT",
                                                     "Parent '{}' has kind '{}'; expected {}"};
// States two conditions at once, an indexed address and a NodeLiteral parent, without saying which
// one failed.
inline constexpr OxtCodeEntry kOxtInvalidNodeHead{
    "OXT_INVALID_NODE_HEAD", "A 'NodeHead' must be an indexed direct child of a 'NodeLiteral'"};
inline constexpr OxtCodeEntry kOxtMissingReferenceTarget{"OXT_MISSING_REFERENCE_TARGET",
                                                         "Missing reference target '{}'"};
inline constexpr OxtCodeEntry kOxtDuplicateIdentity{"OXT_DUPLICATE_IDENTITY",
                                                    "Duplicate structural identity '{}'"};

// Runel writers (all RUNEL_ENCODE_ERROR).
inline constexpr std::string_view kEmptyRunelProfile = "Runel profile must be a non-empty string";
inline constexpr std::string_view kEmptyRunelProjection =
    "Runel projection must be a non-empty string";
inline constexpr std::string_view kEmptyRunelRecord = "Runel record {} must not be empty";
inline constexpr std::string_view kInvalidRunelFieldName = "Invalid Runel field name: {}";
inline constexpr std::string_view kDuplicateRunelField = "Duplicate Runel field: {}";
// record_from_fields_and_datatype meets this rule by adding a "datatype" field when the list has
// none. A record put together by hand has to supply it.
inline constexpr std::string_view kStructuredDatatypeNeedsField =
    "A structured datatype requires the logical datatype field";

// Runel errors: each code with its message template.
struct RunelCodeEntry {
  // Same shape as OxtCodeEntry but a separate type, so the compiler rejects an OXT entry where a
  // Runel one is expected.
  std::string_view code;
  std::string_view message;
};
// Reuses the shared template, so it needs the same three arguments in the same order as
// limit_message: counter, observed value, limit.
inline constexpr RunelCodeEntry kRunelLimitExceeded{"RUNEL_LIMIT_EXCEEDED", kLimitExceeded};
inline constexpr RunelCodeEntry kRunelBom{"RUNEL_BOM", "UTF-8 byte-order marks are not allowed"};
inline constexpr RunelCodeEntry kRunelBareCr{"RUNEL_BARE_CR",
                                             "Bare carriage returns are not allowed"};
inline constexpr RunelCodeEntry kRunelInvalidPreamble{"RUNEL_INVALID_PREAMBLE",
                                                      "Expected runel.oxt=1"};
inline constexpr RunelCodeEntry kRunelEmptyProfile{"RUNEL_EMPTY_PROFILE",
                                                   "Profile identifier must not be empty"};
inline constexpr RunelCodeEntry kRunelEmptyProjection{"RUNEL_EMPTY_PROJECTION",
                                                      "Projection identifier must not be empty"};
// Kept apart from kRunelDuplicateField, so the code shows whether the repeat was in the stream
// header or in a record.
inline constexpr RunelCodeEntry kRunelDuplicateStreamField{"RUNEL_DUPLICATE_STREAM_FIELD",
                                                           "Duplicate stream field: {}"};
inline constexpr RunelCodeEntry kRunelMissingHeaderSeparator{
    "RUNEL_MISSING_HEADER_SEPARATOR", "Expected a blank line after the stream header"};
inline constexpr RunelCodeEntry kRunelInvalidFieldLine{"RUNEL_INVALID_FIELD_LINE",
                                                       "Expected field=value"};
inline constexpr RunelCodeEntry kRunelInvalidFieldName{"RUNEL_INVALID_FIELD_NAME",
                                                       "Invalid field name: {}"};
inline constexpr RunelCodeEntry kRunelDuplicateField{"RUNEL_DUPLICATE_FIELD",
                                                     "Duplicate field: {}"};
// Shares RUNEL_INVALID_DATATYPE with the pass-through entry after it; this one has a fixed text
// that needs just the field name.
inline constexpr RunelCodeEntry kRunelLogicalDatatypeField{
    "RUNEL_INVALID_DATATYPE",
    "Logical OXT field '{}' must be encoded through the Runel datatype line"};
inline constexpr RunelCodeEntry kRunelInvalidDatatype{"RUNEL_INVALID_DATATYPE", "{}"};
inline constexpr RunelCodeEntry kRunelDatatypeLimit{"RUNEL_DATATYPE_LIMIT", "{}"};
inline constexpr RunelCodeEntry kRunelIncompleteEscape{"RUNEL_INCOMPLETE_ESCAPE",
                                                       "Incomplete escape"};
// The doubled backslash is a single character in the text, followed by the placeholder: the
// argument "q" gives "Unknown escape: \q".
inline constexpr RunelCodeEntry kRunelUnknownEscape{"RUNEL_UNKNOWN_ESCAPE", "Unknown escape: \\{}"};
inline constexpr RunelCodeEntry kRunelUnterminatedUnicodeEscape{"RUNEL_UNTERMINATED_UNICODE_ESCAPE",
                                                                "Unterminated Unicode escape"};
inline constexpr RunelCodeEntry kRunelInvalidUnicodeEscape{"RUNEL_INVALID_UNICODE_ESCAPE",
                                                           "Invalid Unicode escape"};
// Differs from kRunelInvalidUnicodeEscape in that the digits can be well formed and still name no
// scalar: surrogates D800 to DFFF and numbers above 10FFFF are not scalar values.
inline constexpr RunelCodeEntry kRunelInvalidUnicodeScalar{"RUNEL_INVALID_UNICODE_SCALAR",
                                                           "Unicode escape is not a scalar value"};
inline constexpr RunelCodeEntry kRunelUnescapedControl{"RUNEL_UNESCAPED_CONTROL",
                                                       "Unescaped control character in payload"};
// One code for the writer failures; the message comes from the Runel writer templates above or
// from another finished text.
inline constexpr RunelCodeEntry kRunelEncodeError{"RUNEL_ENCODE_ERROR", "{}"};

// Lists each distinct Runel code once. kRunelInvalidDatatype is left out because
// kRunelLogicalDatatypeField already stands for their common code, so the array is a list of codes
// and not of all message templates. An entry with a new code belongs here as well.
inline constexpr RunelCodeEntry kRunelCodes[] = {kRunelLimitExceeded,
                                                 kRunelBom,
                                                 kRunelBareCr,
                                                 kRunelInvalidPreamble,
                                                 kRunelEmptyProfile,
                                                 kRunelEmptyProjection,
                                                 kRunelDuplicateStreamField,
                                                 kRunelMissingHeaderSeparator,
                                                 kRunelInvalidFieldLine,
                                                 kRunelInvalidFieldName,
                                                 kRunelDuplicateField,
                                                 kRunelLogicalDatatypeField,
                                                 kRunelDatatypeLimit,
                                                 kRunelIncompleteEscape,
                                                 kRunelUnknownEscape,
                                                 kRunelUnterminatedUnicodeEscape,
                                                 kRunelInvalidUnicodeEscape,
                                                 kRunelInvalidUnicodeScalar,
                                                 kRunelUnescapedControl,
                                                 kRunelEncodeError};

// Fills each "{}" of `tmpl` with the next argument, in order; extra placeholders stay empty.
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> args);

// The limit message for one counter.
std::string limit_message(std::string_view counter, std::uint64_t observed, std::uint64_t limit);

}  // namespace ovra::oxt::msg
