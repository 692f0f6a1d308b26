// Parses arbitrary UTF-8 text with both document loops; they must never crash, and on a source
// the recovering loop accepts without findings the strict loop must give the same bindings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/incremental/utf8_chunk_decoder.h"
#include "core/parser/parse_source.h"

namespace {

bool same_shape(const ovra::core::ParsedBinding& a, const ovra::core::ParsedBinding& b) {
  return a.key == b.key && a.span == b.span && a.identity() == b.identity() &&
         a.datatype() == b.datatype() && a.is_header == b.is_header &&
         a.attribute_order() == b.attribute_order() && a.value.kind() == b.value.kind();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks small or default limits so the limit paths are reached too.
  ovra::core::ParserLimits limits;
  if (data[0] & 1) limits = ovra::core::ParserLimits{3, 2, 2, 1, 3, 6};
  std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);
  if (auto bad = ovra::core::check_utf8(source)) source = source.substr(0, bad->valid_up_to);

  const auto recovered =
      ovra::core::parse_source_recovering(source, limits, ovra::core::kRecursiveDescentEngine);
  const auto strict =
      ovra::core::parse_source_strict(source, limits, ovra::core::kRecursiveDescentEngine);
  if (recovered.diagnostics.empty()) {
    if (!strict || strict->size() != recovered.bindings.size()) std::abort();
    for (std::size_t i = 0; i < strict->size(); ++i)
      if (!same_shape((*strict)[i], recovered.bindings[i])) std::abort();
  }
  return 0;
}
