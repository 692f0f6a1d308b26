// Canonical OVRA text: any source rewritten with one structured header, sorted members, fixed
// indentation and normalized numbers and escapes. The one entry of the canonical form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic.h"

namespace ovra::canonical {

struct CanonicalizeResult {
  std::string text;                           // empty whenever diagnostics is not
  std::vector<core::Diagnostic> diagnostics;  // empty, or the one first problem of the source
};

// Never fails otherwise: every problem of the source becomes the one diagnostic.
CanonicalizeResult canonicalize_source(std::string_view source);

}  // namespace ovra::canonical
