// Debug-quoted texts and span debug forms; character classes come from utf8proc's tables.
#include "python/debug_text.h"

#include <utf8proc.h>

#include "base/text.h"
#include "base/utf8.h"

namespace ovra::python {
namespace {

// Grapheme_Extend: the grapheme-break class Extend minus the emoji modifiers, which that class
// also holds but which are ordinary printable symbols.
bool is_grapheme_extend(char32_t c) {
  if (c >= 0x1F3FB && c <= 0x1F3FF) return false;
  return utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->boundclass ==
         UTF8PROC_BOUNDCLASS_EXTEND;
}

// Decides by general category: controls, format characters, surrogates, private use, unassigned
// code points and line or paragraph separators do not print. Unassigned depends on the Unicode
// version of the linked utf8proc, so an upgrade can change which characters are escaped.
bool is_printable(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    case UTF8PROC_CATEGORY_ZS:
      return c == U' ';
    default:
      return true;
  }
}

void append_unicode_escape(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.append("\\u{");
  int shift = 28;
  while (shift > 0 && ((c >> shift) & 0xF) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
  out.push_back('}');
}

}  // namespace

void append_position(std::string& out, const core::Position& p, const PositionLayout& layout) {
  out.append(layout.before_line);
  base::append_decimal(out, p.line);
  out.append(layout.before_column);
  base::append_decimal(out, p.column);
  out.append(layout.before_offset);
  base::append_decimal(out, p.offset);
  out.append(layout.after);
}

void append_debug_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {  // printable ASCII: only two need escaping
      if (byte == '\\' || byte == '"') out.push_back('\\');
      out.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    const base::Utf8Step step = base::decode_utf8(text, i);
    const char32_t c = step.scalar;
    switch (c) {
      case 0:
        out.append("\\0");
        break;
      case U'\t':
        out.append("\\t");
        break;
      case U'\r':
        out.append("\\r");
        break;
      case U'\n':
        out.append("\\n");
        break;
      default:
        // Tested before the character classes, so undecodable bytes give the replacement character
        // itself, never an escape. A real U+FFFD in the text therefore looks the same in the
        // output.
        if (!step.valid) {
          base::append_utf8(out, base::kReplacementCharacter);
        } else if (is_grapheme_extend(c) || !is_printable(c)) {
          append_unicode_escape(out, c);
        } else {
          out.append(text.substr(i, step.size));
        }
    }
    // Advances by the whole step, valid or not, so an invalid step yields one replacement
    // character however many bytes it covers.
    i += step.size;
  }
  out.push_back('"');
}

std::string debug_quoted_text(std::string_view text) {
  std::string out;
  // Exact when nothing is escaped: the text plus its two quotes.
  out.reserve(text.size() + 2);
  append_debug_quoted(out, text);
  return out;
}

void append_span_debug(std::string& out, const core::Span& span) {
  out.append("PySpan { start: ");
  append_position(out, span.start, kPositionDebug);
  out.append(", end: ");
  append_position(out, span.end, kPositionDebug);
  out.append(" }");
}

std::string span_debug_text(const core::Span& span) {
  std::string out;
  append_span_debug(out, span);
  return out;
}

}  // namespace ovra::python
