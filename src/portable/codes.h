// The projection's codes and fixed texts, declared once: its failures, its compatibility notes
// (code, OXT field label, provenance word, message) and its invariant-failure texts.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ovra::portable {

// The value of an enumerator is the index of its row in kPortableErrors, so enumerators and rows
// must be added, removed or moved together.
enum class PortableErrorId : std::uint8_t {
  kSourceInvalidUtf8,
  kSourceRangeInvalid,  // start and end offset
  kAddressInvalid,
};

// The message may hold {} places, which make_error fills from its arguments through
// fill_message_template.
struct PortableErrorSpec {
  PortableErrorId id;
  std::string_view code;
  std::string_view message;
};

// Rows stand in enumerator order. The size is written out: a row too many does not compile, but a
// row too few leaves an empty spec at the end without an error.
inline constexpr std::array<PortableErrorSpec, 3> kPortableErrors = {{
    {PortableErrorId::kSourceInvalidUtf8, "OXT_SOURCE_INVALID_UTF8",
     "Portable source provenance requires a valid UTF-8 artifact."},
    {PortableErrorId::kSourceRangeInvalid, "OXT_COMPAT_SOURCE_RANGE_INVALID",
     "Native source span {}:{} is outside the exact UTF-8 artifact, is not positive, or splits a "
     "Unicode scalar."},
    {PortableErrorId::kAddressInvalid, "OXT_COMPAT_ADDRESS_INVALID",
     "Portable compatibility events require exactly one path or header address."},
}};

// Each value is a row index into kNotes. Two pairs share a code, kHeaderEventExcluded with
// kHeaderRecordExcluded and kHeaderEventProjected with kHeaderPlaneProjected, so a code alone does
// not tell which note was made.
enum class NoteId : std::uint8_t {
  kProvenanceOmitted,
  kSourceRepresentationReduced,
  kPathTranslated,
  kHeaderEventExcluded,
  kHeaderEventProjected,
  kReferenceTranslated,  // the target as written, the translated target
  kUtf8ByteSpanRetained,
  kProvenanceRangeOmitted,
  kHeaderPlaneProjected,
  kNodeHeadSynthesized,
  kAttributeFlattened,
  kDatatypeExpanded,
  kHeaderRecordExcluded,
};

// make_note hands code, field and provenance on as views, which works because they stand on string
// literals; the message is copied into the note.
struct NoteSpec {
  NoteId id;
  std::string_view code;
  std::string_view field;
  std::string_view provenance;
  std::string_view message;
};

// Rows stand in enumerator order here too. Only the message of kReferenceTranslated has {} places,
// and add_event_notes fills them before it makes the note.
inline constexpr std::array<NoteSpec, 13> kNotes = {{
    {NoteId::kProvenanceOmitted, "OXT_COMPAT_PROVENANCE_OMITTED", "span", "omitted",
     "The local source span is omitted because it is not bound to an immutable portable origin."},
    {NoteId::kSourceRepresentationReduced, "OXT_COMPAT_SOURCE_REPRESENTATION_REDUCED", "key,value",
     "transformed",
     "Implementation-specific navigation fields and AST representation are reduced to portable "
     "OXT fields."},
    {NoteId::kPathTranslated, "OXT_COMPAT_PATH_TRANSLATED", "path", "transformed",
     "The source occurrence path is translated through the explicit portable node-head level."},
    {NoteId::kHeaderEventExcluded, "OXT_COMPAT_HEADER_EXCLUDED", "event", "omitted",
     "The synthetic OVRA header event is excluded by the default body-only projection."},
    {NoteId::kHeaderEventProjected, "OXT_COMPAT_HEADER_PROJECTED", "path", "transformed",
     "The recognized synthetic OVRA header event is moved to the header address plane."},
    {NoteId::kReferenceTranslated, "OXT_COMPAT_REFERENCE_TRANSLATED", "value.segments",
     "transformed", "The reference target is translated from {} to {}."},
    {NoteId::kUtf8ByteSpanRetained, "OXT_COMPAT_UTF8_BYTE_SPAN_RETAINED", "span", "retained",
     "The native UTF-8 byte range is retained against the exact source artifact."},
    {NoteId::kProvenanceRangeOmitted, "OXT_COMPAT_PROVENANCE_RANGE_OMITTED", "span", "omitted",
     "The exact source is identified, but this occurrence has no independently retained source "
     "range."},
    {NoteId::kHeaderPlaneProjected, "OXT_COMPAT_HEADER_PROJECTED", "header", "transformed",
     "The recognized OVRA header field is emitted in the header address plane."},
    {NoteId::kNodeHeadSynthesized, "OXT_COMPAT_NODE_HEAD_SYNTHESIZED", "NodeHead", "synthesized",
     "The implicit implementation node tag is emitted as an explicit portable NodeHead event."},
    {NoteId::kAttributeFlattened, "OXT_COMPAT_ATTRIBUTE_FLATTENED", "attributes", "transformed",
     "The nested implementation attribute entry is emitted as an ordinary flat OXT event."},
    {NoteId::kDatatypeExpanded, "OXT_COMPAT_DATATYPE_EXPANDED", "datatype", "transformed",
     "The combined datatype descriptor is expanded into datatype, generics, and clarifiers."},
    {NoteId::kHeaderRecordExcluded, "OXT_COMPAT_HEADER_EXCLUDED", "header", "omitted",
     "The separate OVRA header is excluded by the default body-only projection."},
}};

// There is no bounds check, so id must be a declared enumerator. kPathTranslated has the value 2
// and picks the third row.
constexpr const NoteSpec& note_spec(NoteId id) { return kNotes[static_cast<std::size_t>(id)]; }
// The same unchecked lookup for errors: kSourceRangeInvalid is 1 and picks the second row. The
// reference is into a static table and stays valid.
constexpr const PortableErrorSpec& error_spec(PortableErrorId id) {
  return kPortableErrors[static_cast<std::size_t>(id)];
}

// Invariant-failure texts: validated compiler output never meets them.
inline constexpr char kFaultEmptyMember[] = "validated OVRA paths have nonempty members";
// Raised by push_attribute_or_fault when the path builder turns an attribute key down.
inline constexpr char kFaultEmptyAttribute[] = "validated OVRA paths have nonempty attributes";
inline constexpr char kFaultRunelBuffer[] =
    "a Runel output buffer holds max_input_bytes bytes";
// Raised by walk_header_record. header_member puts ovra: before the name, so even an empty field
// name gives a nonempty member.
inline constexpr char kFaultHeaderMember[] = "header names produce nonempty canonical members";
// Raised by the default branch of portable_literal_kind_and_text, which a container, reference or
// null kind would reach.
inline constexpr char kFaultLiteralTextKind[] =
    "a literal projected from its text alone is of a kind whose value is its text";

}  // namespace ovra::portable
