// The two text forms the module's representations share: the debug-quoted form of a text and
// the debug form of a span.
#pragma once

#include <string>
#include <string_view>

#include "core/diagnostic.h"

namespace ovra::python {

// `text` in double quotes; NUL, tab, CR, LF, backslash and the double quote escaped with a
// backslash; combining (grapheme-extending) and non-printable characters as \u{hex}. Bytes that
// are not UTF-8 are shown as U+FFFD.
void append_debug_quoted(std::string& out, std::string_view text);
std::string debug_quoted_text(std::string_view text);

// The texts around the three numbers of a position in one of its two printed forms.
struct PositionLayout {
  std::string_view before_line;
  std::string_view before_column;
  std::string_view before_offset;
  std::string_view after;
};
// The representation of a Position: "Position(line=1, column=1, offset=0)".
inline constexpr PositionLayout kPositionRepr{"Position(line=", ", column=", ", offset=", ")"};
// Its debug form inside spans: "PyPosition { line: 1, column: 1, offset: 0 }".
inline constexpr PositionLayout kPositionDebug{
    "PyPosition { line: ", ", column: ", ", offset: ", " }"};
void append_position(std::string& out, const core::Position& p, const PositionLayout& layout);

// "PySpan { start: PyPosition { line: 2, column: 3, offset: 10 }, end: PyPosition { ... } }".
void append_span_debug(std::string& out, const core::Span& span);
std::string span_debug_text(const core::Span& span);

}  // namespace ovra::python
