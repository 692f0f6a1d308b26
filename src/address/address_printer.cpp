// The one writer of canonical KIVRO address text. It prints whatever the parts hold and never
// fails; parsing its output gives the same parts back.
#include <string>
#include <string_view>

#include "address/address.h"
#include "base/text.h"

namespace ovra::address {

// Rebuilds address text from its parts: append_address_parts writes the root, the steps in order,
// then a colon and the qualifier if there is one. Names that cannot stand bare go through
// append_quoted_address_text, whose escapes are among those the parser decodes. The append
// functions add to the end of the caller's string, and those returning a string wrap them. This
// identifier test decides whether a member is printed bare; empty text and text starting with a
// digit fail it.
bool is_address_identifier(std::string_view text) {
  if (text.empty() || !(base::is_ascii_alpha(text[0]) || text[0] == '_')) return false;
  for (char c : text) {
    if (!(base::is_ascii_alnum(c) || c == '_')) return false;
  }
  return true;
}

// Works byte by byte, so UTF-8 sequences pass through whole as long as the delimiter is ASCII.
void append_escaped_text(std::string& out, std::string_view text, char delimiter) {
  for (char c : text) {
    switch (c) {
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default:
        if (c == delimiter) out.push_back('\\');
        out.push_back(c);
    }
  }
}

void append_quoted_address_text(std::string& out, std::string_view text) {
  out.push_back('"');
  append_escaped_text(out, text, '"');
  out.push_back('"');
}

std::string quote_address_text(std::string_view text) {
  std::string out;
  // Room for the text and two quotes; escapes can still make the string grow.
  out.reserve(text.size() + 2);
  append_quoted_address_text(out, text);
  return out;
}

// Calls itself for nested types, as deep as the parts go. Type A with groups {B, C} and {D} and
// clarifiers 1 and x prints as A<B,C><D>[1,"x"].
void append_qualifier_type_text(std::string& out, const QualifierType& type) {
  out.append(type.name);
  for (const std::vector<QualifierType>& group : type.generic_groups) {
    out.push_back('<');
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (i > 0) out.push_back(',');
      append_qualifier_type_text(out, group[i]);
    }
    out.push_back('>');
  }
  // No brackets for an empty list, because the parser refuses "[]".
  if (!type.clarifiers.empty()) {
    out.push_back('[');
    for (std::size_t i = 0; i < type.clarifiers.size(); ++i) {
      if (i > 0) out.push_back(',');
      const QualifierArgument& argument = type.clarifiers[i];
      // Numbers go out exactly as they were written, sign and trailing zeros included.
      if (argument.kind == QualifierArgument::Kind::kNumber) {
        out.append(argument.text);
      } else {
        append_quoted_address_text(out, argument.text);
      }
    }
    out.push_back(']');
  }
}

namespace {
void append_qualifier(std::string& out, const AddressQualifier& qualifier) {
  for (std::size_t i = 0; i < qualifier.types.size(); ++i) {
    if (i > 0) out.push_back('|');
    append_qualifier_type_text(out, qualifier.types[i]);
  }
}
}  // namespace

std::string qualifier_text(const AddressQualifier& qualifier) {
  std::string out;
  append_qualifier(out, qualifier);
  return out;
}

void append_address_parts(std::string& out, bool contextual,
                          std::span<const AddressSegment> segments,
                          const AddressQualifier* qualifier) {
  out.push_back(contextual ? '?' : '$');
  for (const AddressSegment& segment : segments) {
    switch (segment.kind) {
      case AddressSegmentKind::kMember:
        // The form depends on the text alone, not on how the member was first written: "a" gives
        // .a and "a b" gives .["a b"].
        if (is_address_identifier(segment.text)) {
          out.push_back('.');
          out.append(segment.text);
        } else {
          out.append(".[");
          append_quoted_address_text(out, segment.text);
          out.push_back(']');
        }
        break;
      case AddressSegmentKind::kPosition:
        out.push_back('[');
        base::append_decimal(out, segment.index);
        out.push_back(']');
        break;
      case AddressSegmentKind::kRange:
        out.push_back('[');
        // Only the ends that are present are written, so a start of 2 alone gives [2..].
        if (segment.start) base::append_decimal(out, *segment.start);
        out.append("..");
        if (segment.end) base::append_decimal(out, *segment.end);
        out.push_back(']');
        break;
      case AddressSegmentKind::kParent:
        out.append(".^");
        break;
      case AddressSegmentKind::kAttribute:
        out.append(".@");
        break;
      case AddressSegmentKind::kLocalSpace:
        // Quoted even when the name is an identifier, since the parser accepts no bare form here.
        out.append(".<");
        append_quoted_address_text(out, segment.text);
        out.push_back('>');
        break;
      case AddressSegmentKind::kDirectExpansion:
        out.append(".*");
        break;
      case AddressSegmentKind::kDescendantExpansion:
        out.append(".**");
        break;
      case AddressSegmentKind::kNamePattern:
        out.append(".(");
        append_quoted_address_text(out, segment.text);
        out.push_back(')');
        break;
      case AddressSegmentKind::kSemanticType:
        out.push_back('#');
        // Written without quoting, so it reads back only if the text is an identifier; the same
        // holds for the representation kind below.
        out.append(segment.text);
        break;
      case AddressSegmentKind::kRepresentationKind:
        out.push_back('%');
        out.append(segment.text);
        break;
    }
  }
  // A null pointer means no qualifier and no colon. One that is given must hold a type, as the
  // parser refuses a colon with nothing after it.
  if (qualifier != nullptr) {
    out.push_back(':');
    append_qualifier(out, *qualifier);
  }
}

std::string format_address_parts(bool contextual, std::span<const AddressSegment> segments,
                                 const AddressQualifier* qualifier) {
  std::string out;
  append_address_parts(out, contextual, segments, qualifier);
  return out;
}

}  // namespace ovra::address
