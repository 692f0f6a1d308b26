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

// "PySpan { start: PyPosition { line: 2, column: 3, offset: 10 }, end: PyPosition { ... } }".
void append_span_debug(std::string& out, const core::Span& span);
std::string span_debug_text(const core::Span& span);

}  // namespace ovra::python
