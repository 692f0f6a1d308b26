// The raw-text prescan: input size first, then the nesting of brackets outside quoted text.
#include "kivro/query/query_limits.h"

#include <vector>

#include "kivro/query/query_lexer.h"

namespace ovra::kivro {
namespace {

// Characters that end the run of text in which a ':' makes a following '<' a bracket.
bool ends_angle_run(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '(' || c == ')' || c == ',' ||
         c == '{' || c == '}';
}

char partner_of(char closer) {
  switch (closer) {
    case ')':
      return '(';
    case ']':
      return '[';
    case '}':
      return '{';
    default:
      return '<';
  }
}

}  // namespace

std::optional<KivroParseError> prescan_query_limits(std::string_view text,
                                                    std::uint64_t max_input_bytes,
                                                    std::uint64_t max_nesting_depth) {
  if (text.size() > max_input_bytes) return query_limit_error("input bytes", max_input_bytes, 0);
  // The specials are ASCII and never occur inside a multi-byte sequence, so bytes suffice.
  std::vector<char> open;
  char quote = 0;
  bool run_has_colon = false;  // a ':' since the last run-ending character
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool had_colon = run_has_colon;
    if (ends_angle_run(c)) {
      run_has_colon = false;
    } else if (c == ':') {
      run_has_colon = true;
    }
    if (quote != 0) {
      if (c == '\\') {
        if (i + 1 < text.size()) {
          const char next = text[i + 1];
          if (ends_angle_run(next)) run_has_colon = false;
          if (next == ':') run_has_colon = true;
        }
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    bool pushed = false;
    switch (c) {
      case '"':
      case '\'':
        quote = c;
        break;
      case '|':
        if (is_symbol_literal_opener(text, i)) quote = '|';
        break;
      case '(':
      case '[':
      case '{':
        open.push_back(c);
        pushed = true;
        break;
      case '<':
        if (i > 0 && ((!open.empty() && open.back() == '<') || text[i - 1] == '.' || had_colon)) {
          open.push_back(c);
          pushed = true;
        }
        break;
      case ')':
      case ']':
      case '}':
      case '>':
        if (!open.empty() && open.back() == partner_of(c)) open.pop_back();
        break;
      default:
        break;
    }
    if (pushed && open.size() > max_nesting_depth) {
      return query_limit_error("nesting depth", max_nesting_depth, i);
    }
  }
  return std::nullopt;
}

}  // namespace ovra::kivro
