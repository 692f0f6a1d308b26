// The output rules finalization and portable JSON share: identifier and reserved keys, the key
// segment of a member path, and the include filter.
#include <array>
#include <string>

#include "core/path_text.h"
#include "finalize/finalize.h"
#include "finalize/finalize_support.h"

namespace ovra::finalize {

// Settles how a member key is spelled in a path and which paths an include filter keeps. A plain
// key stands bare in a path and another one is bracketed and quoted. Before comparing, the filter
// rewrites both the candidate and the include path, so that a quoted key that could have been bare
// matches its bare spelling. The comparison is a prefix test that must end at a path break, asked
// in one direction or in both.
bool is_identifier_key(std::string_view text) { return core::is_plain_path_key(text); }

bool is_reserved_json_key(std::string_view text) {
  // A false here ends the check, so this test has to hold for each entry of the table below; a key
  // added there that it turns down would not be found.
  if (!may_be_reserved_json_key(text)) return false;
  static constexpr std::array<std::string_view, 7> kReserved = {
      "@", "$", "$node", "$children", "__proto__", "prototype", "constructor"};
  for (std::string_view reserved : kReserved) {
    if (text == reserved) return true;
  }
  return false;
}

std::string key_path_segment(std::string_view key) {
  if (is_identifier_key(key)) return std::string(key);
  std::string out = "[\"";
  for (char c : key) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.append("\"]");
  return out;
}

std::string normalize_filter_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // Three more characters must follow, which keeps the reads at i + 1 and i + 2 in range.
    if ((c == '$' || c == '.' || c == '@') && text.size() - i - 1 >= 3 && text[i + 1] == '[' &&
        text[i + 2] == '"') {
      // A quoted key: literal characters, a backslash takes the next one, up to the next
      // unescaped quote.
      std::string key;
      std::size_t j = i + 3;
      bool closed = false;
      while (j < text.size()) {
        if (text[j] == '\\' && j + 1 < text.size()) {
          key.push_back(text[j + 1]);
          j += 2;
          continue;
        }
        if (text[j] == '"') {
          closed = true;
          break;
        }
        key.push_back(text[j]);
        ++j;
      }
      // An unclosed quote, a missing bracket or a key that is not plain falls through, and the
      // sigil is copied as it stands.
      if (closed && j + 1 < text.size() && text[j + 1] == ']' && is_identifier_key(key)) {
        // Only "$" needs a dot added: $["a"] becomes $.a, while @["b"] becomes @b.
        out.append(c == '$' ? std::string_view("$.") : std::string_view(&text[i], 1));
        out.append(key);
        i = j + 2;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

namespace {

bool is_path_break(char c) { return c == '.' || c == '[' || c == '@' || c == '<'; }

// Equal to the include path or inside it.
bool within(std::string_view normalized, std::string_view wanted) {
  // The break test keeps $.ab from counting as inside $.a, while $.a.b and $.a[0] do.
  return normalized.starts_with(wanted) &&
         (normalized.size() == wanted.size() || is_path_break(normalized[wanted.size()]));
}

}  // namespace

bool path_included(const IncludeFilter& filter, std::string_view path) {
  if (!filter.enabled) return true;
  const std::string normalized = normalize_filter_path(path);
  for (const std::string& include : filter.paths) {
    const std::string wanted = normalize_filter_path(include);
    // The second direction lets ancestors through: with $.a.b included, $.a passes too.
    if (within(normalized, wanted) || within(wanted, normalized)) return true;
  }
  return false;
}

namespace detail {

// Does not look at filter.enabled, so an empty path list gives false even when the filter is off.
bool path_inside_include(const IncludeFilter& filter, std::string_view path) {
  const std::string normalized = normalize_filter_path(path);
  for (const std::string& include : filter.paths) {
    if (within(normalized, normalize_filter_path(include))) return true;
  }
  return false;
}

}  // namespace detail

}  // namespace ovra::finalize
