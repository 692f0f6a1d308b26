// Canonicalizes arbitrary UTF-8 text: it must never crash, a failure is exactly one finding with
// no text, and a canonical text is its own canonical form.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "canonical/canonical.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  // The entry is handed host texts, which are always valid UTF-8.
  if (!ovra::base::is_valid_utf8(source)) return 0;
  const ovra::canonical::CanonicalizeResult first = ovra::canonical::canonicalize_source(source);
  if (!first.diagnostics.empty()) {
    if (first.diagnostics.size() != 1 || !first.text.empty()) std::abort();
    return 0;
  }
  const ovra::canonical::CanonicalizeResult second =
      ovra::canonical::canonicalize_source(first.text);
  if (!second.diagnostics.empty()) {
    std::fprintf(stderr, "canonical text fails: %s\n", second.diagnostics[0].message.c_str());
    std::abort();
  }
  if (second.text != first.text) std::abort();
  return 0;
}
