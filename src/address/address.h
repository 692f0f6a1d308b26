// KIVRO address text, shared by the compiler core and the query runtime: the parsed parts of an
// address, one parser and one printer. Where the two callers differ, GrammarOptions says how.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovra::address {

// The largest position index every reader of address text accepts.
inline constexpr std::uint64_t kPortablePositionIndexLimit = 999999;
// How many angle-bracket groups a qualifier may nest; deeper text is refused, never recursed into.
inline constexpr std::uint64_t kDefaultQualifierNestingLimit = 128;

enum class AddressCode : std::uint8_t {
#define ADDRESS_CODE(name, code, message) k##name,
#include "address/address_codes.def"
#undef ADDRESS_CODE
};

// The code text ("KIVRO_...") and the message template of a code.
std::string_view address_code_text(AddressCode code);
std::string_view address_code_template(AddressCode code);

// The kinds of step, numbered 0 to 10 in this order.
enum class AddressSegmentKind : std::uint8_t {
  kMember,
  kPosition,
  kRange,
  kParent,
  kAttribute,
  kLocalSpace,
  kDirectExpansion,
  kDescendantExpansion,
  kNamePattern,
  kSemanticType,
  kRepresentationKind,
};

// The word callers use for a kind: "member", "position", ... "representation_kind".
std::string_view segment_kind_name(AddressSegmentKind kind);

// One step of an address. `text` is the member or local-space name, the name pattern, or the
// filter identifier; `index` the position; `start`/`end` the range ends.
struct AddressSegment {
  AddressSegmentKind kind = AddressSegmentKind::kMember;
  std::string text;
  std::uint64_t index = 0;
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> end;
  // The member was written in the bracketed quoted form; printing and resolution ignore it.
  bool quoted = false;

  static AddressSegment member(std::string name, bool quoted = false);
  static AddressSegment position(std::uint64_t index);
  static AddressSegment range(std::optional<std::uint64_t> start, std::optional<std::uint64_t> end);
  static AddressSegment parent();
  static AddressSegment attribute();
  static AddressSegment local_space(std::string name);
  static AddressSegment direct_expansion();
  static AddressSegment descendant_expansion();
  static AddressSegment name_pattern(std::string pattern);
  static AddressSegment semantic_type(std::string name);
  static AddressSegment representation_kind(std::string name);

  // Equal steps select the same nodes: the `quoted` flag, a matter of spelling, is not compared.
  friend bool operator==(const AddressSegment& a, const AddressSegment& b) {
    return a.kind == b.kind && a.text == b.text && a.index == b.index && a.start == b.start &&
           a.end == b.end;
  }
};

struct QualifierArgument {
  // kString is the same kind under the name the compiler core uses for it.
  enum class Kind : std::uint8_t { kNumber, kText, kString = kText };
  Kind kind = Kind::kNumber;
  // A number as written (sign included); a text decoded from its quoted payload.
  std::string text;
  friend bool operator==(const QualifierArgument&, const QualifierArgument&) = default;
};

struct QualifierType {
  std::string name;
  // One inner list per angle-bracket group, in written order; each is non-empty.
  std::vector<std::vector<QualifierType>> generic_groups;
  // The one bracketed clarifier list; empty when there is none.
  std::vector<QualifierArgument> clarifiers;

  // All generic arguments of all groups, in written order.
  std::vector<const QualifierType*> arguments() const;

  friend bool operator==(const QualifierType&, const QualifierType&) = default;
};

// A union of types, written A|B|C; never empty.
struct AddressQualifier {
  std::vector<QualifierType> types;
  // The qualifier reads as the list of its members.
  std::size_t size() const { return types.size(); }
  bool empty() const { return types.empty(); }
  const QualifierType& operator[](std::size_t i) const { return types[i]; }
  auto begin() const { return types.begin(); }
  auto end() const { return types.end(); }
  friend bool operator==(const AddressQualifier&, const AddressQualifier&) = default;
};

// A failed parse: the code text, the filled message and the byte offset into the address text.
struct AddressError {
  std::string code;
  std::string message;
  std::uint64_t offset = 0;
  friend bool operator==(const AddressError&, const AddressError&) = default;
};

// A non-fatal finding; only KIVRO_NON_PORTABLE_POSITION_INDEX exists.
struct AddressWarning {
  std::string code;
  std::string message;
  std::uint64_t index = 0;
  friend bool operator==(const AddressWarning&, const AddressWarning&) = default;
};

struct GrammarOptions {
  // Position indexes above this fail; above kPortablePositionIndexLimit but within it they warn.
  std::uint64_t max_position_index = kPortablePositionIndexLimit;
  // Whether the unexpected-character error inside a qualifier names the character.
  bool name_unexpected_qualifier_character = true;
  // The deepest nesting of angle-bracket groups accepted in a qualifier.
  std::uint64_t max_qualifier_nesting = kDefaultQualifierNestingLimit;
  // Whether ParsedAddress::canonical is written; readers that only walk the segments skip it.
  bool canonical_text = true;
};

struct ParsedAddress {
  bool contextual = false;  // the root is "?"
  std::vector<AddressSegment> segments;
  std::optional<AddressQualifier> qualifier;
  std::string canonical;
  bool exact = true;
  std::vector<AddressWarning> warnings;  // in text order
};

// Parses a whole address text; stops at the first error.
std::expected<ParsedAddress, AddressError> parse_address_text(std::string_view text,
                                                              const GrammarOptions& options = {});

// True when every segment is a member, position, attribute or local-space step.
bool segments_are_exact(std::span<const AddressSegment> segments);

// True for an ASCII letter or "_" followed by ASCII letters, digits and "_".
bool is_address_identifier(std::string_view text);

// The text with a backslash before every backslash and every `delimiter`, and line feed,
// carriage return, tab, backspace and form feed as \n \r \t \b \f; all else unchanged.
void append_escaped_text(std::string& out, std::string_view text, char delimiter);

// A double quote, the text with the seven printer escapes, a double quote.
std::string quote_address_text(std::string_view text);
void append_quoted_address_text(std::string& out, std::string_view text);

// The canonical text of an address made of these parts.
std::string format_address_parts(bool contextual, std::span<const AddressSegment> segments,
                                 const AddressQualifier* qualifier);
void append_address_parts(std::string& out, bool contextual,
                          std::span<const AddressSegment> segments,
                          const AddressQualifier* qualifier);

// The text of a qualifier (without the leading ":") and of one of its types.
std::string qualifier_text(const AddressQualifier& qualifier);
void append_qualifier_type_text(std::string& out, const QualifierType& type);

// A byte cursor over an address text, for the pieces other readers share.
struct AddressCursor {
  std::string_view text;
  std::size_t pos = 0;
};

// Reads a quoted payload at the cursor (which must be at the opening quote) and returns its
// decoded text; advances past the closing quote.
std::expected<std::string, AddressError> read_quoted_payload(AddressCursor& cursor);

// Reads a qualifier at the cursor (just after ":") and advances past its last character; what
// follows it is left for the caller to judge.
std::expected<AddressQualifier, AddressError> parse_address_qualifier(
    AddressCursor& cursor, const GrammarOptions& options = {});

// Reads an optional position index at the cursor (absent when no digit is there).
std::expected<std::optional<std::uint64_t>, AddressError> read_position_index(
    AddressCursor& cursor, const GrammarOptions& options = {},
    std::vector<AddressWarning>* warnings = nullptr);

}  // namespace ovra::address
