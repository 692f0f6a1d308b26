// Token-level rules shared by both parser engines.
#include "core/parser/token_rules.h"

#include <algorithm>
#include <cstring>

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
  // A binding begins on a line of its own or after a comma, and never on an empty line or one
  // that opens with a comment: counting only the other line starts keeps the bound near the
  // real count for sources full of blank lines and comments (one line feed per byte must not
  // reserve one binding per byte).
  std::size_t partings = 1;
  for (std::size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    if (c == ',') {
      ++partings;
    } else if (c == '\n' && i + 1 < source.size() && source[i + 1] != '\n' &&
               source[i + 1] != '#') {
      ++partings;
    }
  }
  return std::min(partings, source.size() / 3 + 1);
}

std::size_t source_binding_estimate(std::string_view source) {
  const auto opens_binding = [](char c) {
    switch (c) {
      case ' ':
      case '\t':
      case '\r':
      case '\n':
      case '#':
      case '/':
      case '}':
      case ']':
      case ')':
      case '>':
      case ',':
        return false;
      default:
        return true;
    }
  };
  std::size_t count = !source.empty() && opens_binding(source.front()) ? 1 : 0;
  const char* at = source.data();
  const char* const end = at + source.size();
  while (true) {
    const void* feed = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    if (feed == nullptr) break;
    at = static_cast<const char*>(feed) + 1;
    if (at == end) break;
    count += opens_binding(*at) ? 1 : 0;
  }
  return count;
}

}  // namespace ovra::core
