// Token-level rules shared by both parser engines.
#include "core/parser/token_rules.h"

#include <algorithm>

namespace ovra::core {

bool is_reserved_attribute_key(std::string_view key) {
  return key == "@" || key == "@items" || key == "__proto__" || key == "prototype" ||
         key == "constructor";
}

std::optional<std::uint64_t> reference_index_value(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::size_t source_binding_bound(std::string_view source) {
  const auto partings = static_cast<std::size_t>(std::count(source.begin(), source.end(), '\n') +
                                                 std::count(source.begin(), source.end(), ',')) +
                        1;
  return std::min(partings, source.size() / 3 + 1);
}

}  // namespace ovra::core
