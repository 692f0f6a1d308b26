// Datatype text routines; each is one left-to-right pass over the characters.
#include "core/parser/datatype_text.h"

#include <algorithm>
#include <array>

#include "core/parser/parser_diagnostics.h"

namespace ovra::core {
namespace {

// Answers questions about a datatype's text without building a tree for it. The bracket scans
// share one pattern: they keep depth counters for "<" and "[", and hand each opening quote to
// skip_quoted, which returns where to go on. The number syntax is built up from digit runs,
// through integer parts, to the full literal. The check functions at the end combine base name,
// built-in table and scans into a diagnostic, or nothing when the text is acceptable.
bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

// Index just past the quoted run opening at `i` (escapes skipped); the end when unclosed.
std::size_t skip_quoted(std::string_view s, std::size_t i) {
  // The caller must pass the index of a quote character, since that character is the one that
  // closes the run.
  const char q = s[i];
  for (++i; i < s.size(); ++i) {
    // The character after a backslash is stepped over, so an escaped quote does not close the run.
    // A backslash at the very end moves the index past the size, which ends the loop as unclosed.
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == q) {
      return i + 1;
    }
  }
  return s.size();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One or more digits with single underscores between digits.
bool is_digit_run(std::string_view s) {
  // Requiring a digit at both ends keeps the neighbour reads at i - 1 and i + 1 below inside the
  // text. "1_0" passes, while "1__0" fails because an underscore has another one beside it.
  if (s.empty() || !is_digit(s.front()) || !is_digit(s.back())) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      if (!is_digit(s[i - 1]) || !is_digit(s[i + 1])) return false;
    } else if (!is_digit(s[i])) {
      return false;
    }
  }
  return true;
}

// A lone "0" is accepted, but "01" and "0_1" are not.
bool is_integer_part(std::string_view s) {
  return is_digit_run(s) && !(s.size() >= 2 && s[0] == '0');
}

}  // namespace

std::string_view base_datatype_name(std::string_view text) {
  // A character that is not found gives npos, which loses the min against a real index; with
  // neither present, substr cuts npos down to the whole text.
  return text.substr(0, std::min(text.find('<'), text.find('[')));
}

bool is_builtin_datatype(std::string_view name) {
  // Grouped by length, so a lookup compares only names of the right size.
  static constexpr std::array<std::string_view, 51> kNames = {
      "n",        "o",        "int",     "nan",     "hex",     "wtc",     "sep",      "obj",
      "int8",     "uint",     "bool",    "date",    "time",    "list",    "node",     "null",
      "int16",    "int32",    "int64",   "uint8",   "float",   "prose",   "embed",    "radix",
      "kadot",    "tuple",    "kivro",   "number",  "uint16",  "uint32",  "uint64",   "string",
      "toggle",   "base64",   "inline",  "radix2",  "radix6",  "radix8",  "symbol",   "triple",
      "object",   "float32",  "float64", "boolean", "decimal", "radix12", "trimtick", "infinity",
      "datetime", "encoding", "envelope"};
  // The index below relies on names of equal length standing together, so a name added out of
  // length order stops the build here.
  static_assert(
      std::is_sorted(kNames.begin(), kNames.end(),
                     [](std::string_view a, std::string_view b) { return a.size() < b.size(); }));
  static constexpr std::size_t kLongest = 8;
  // kFirst[n] is the index of the first name of length n (the list is ordered by length).
  static constexpr auto kFirst = [] {
    // The two extra slots cover length 0 and the end mark after the longest names, as a lookup of
    // length n reads both first[n] and first[n + 1]. For "hex" these are 2 and 8, so six names are
    // compared.
    std::array<std::size_t, kLongest + 2> first{};
    std::size_t i = 0;
    for (std::size_t n = 0; n <= kLongest + 1; ++n) {
      while (i < kNames.size() && kNames[i].size() < n) ++i;
      first[n] = i;
    }
    return first;
  }();
  // This test must come before the table access, which has entries only up to kLongest + 1.
  if (name.empty() || name.size() > kLongest) return false;
  for (std::size_t i = kFirst[name.size()]; i < kFirst[name.size() + 1]; ++i)
    if (kNames[i] == name) return true;
  return false;
}

bool is_generic_capable_datatype(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kNames = {"nan",   "null",   "infinity", "list",
                                                             "tuple", "triple", "object",   "node"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

std::vector<std::string_view> clarifier_groups(std::string_view s) {
  std::vector<std::string_view> groups;
  // Each counter moves only while the other is 0, so an angle bracket inside a clarifier, or a
  // square bracket inside generic arguments, is plain content. "tuple<int[2]>[3]" gives the single
  // group "3".
  std::uint64_t angle = 0;
  std::uint64_t bracket = 0;
  std::size_t content_start = 0;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (is_quote(c)) {
      i = skip_quoted(s, i);
      continue;
    }
    if (c == '<' && bracket == 0) {
      ++angle;
    } else if (c == '>' && bracket == 0 && angle > 0) {
      --angle;
    } else if (c == '[' && angle == 0) {
      // Only the outermost "[" marks the start of a group, so nested brackets stay part of its
      // content; a group that is never closed is not returned.
      if (bracket++ == 0) content_start = i + 1;
    } else if (c == ']' && angle == 0 && bracket > 0) {
      if (--bracket == 0) groups.push_back(s.substr(content_start, i - content_start));
    }
    ++i;
  }
  return groups;
}

bool carries_generic_arguments(std::string_view s) {
  // Square brackets are counted even inside angle brackets here. In "list<int[3]>" the count is
  // back at 0 when ">" arrives, so the answer is true; in "int[<a>]" both angle brackets sit at
  // depth 1 and are ignored.
  std::uint64_t bracket = 0;
  bool opened = false;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (is_quote(c)) {
      i = skip_quoted(s, i);
      continue;
    }
    if (c == '[') {
      ++bracket;
    } else if (c == ']') {
      if (bracket > 0) --bracket;
    } else if (bracket == 0) {
      if (c == '<') opened = true;
      if (c == '>' && opened) return true;
    }
    ++i;
  }
  return false;
}

std::uint64_t datatype_generic_depth(std::string_view s) {
  std::uint64_t depth = 0;
  std::uint64_t max_depth = 0;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (is_quote(c)) {
      i = skip_quoted(s, i);
      continue;
    }
    if (c == '<') {
      max_depth = std::max(max_depth, ++depth);
    } else if (c == '>' && depth > 0) {
      --depth;
    }
    ++i;
  }
  // The outermost "<" does not count as nesting: "list<int>" gives 0 and "list<tuple<int>>" gives
  // 1.
  return max_depth == 0 ? 0 : max_depth - 1;
}

bool is_valid_number_text(std::string_view text) {
  if (text.empty()) return false;
  std::string_view rest = text;
  if (rest[0] == '+' || rest[0] == '-') rest.remove_prefix(1);
  if (rest.empty()) return false;
  std::string_view mantissa = rest;
  const std::size_t e = rest.find_first_of("eE");
  if (e != std::string_view::npos) {
    if (e == 0 || e + 1 == rest.size()) return false;
    mantissa = rest.substr(0, e);
    std::string_view exponent = rest.substr(e + 1);
    if (exponent.find_first_of("eE") != std::string_view::npos) return false;
    // The exponent is known to be non-empty from the test above, so its first character can be
    // read. Its digits may start with zeros: "1e05" is valid.
    if (exponent[0] == '+' || exponent[0] == '-') exponent.remove_prefix(1);
    if (!is_digit_run(exponent)) return false;
  }
  const std::size_t dot = mantissa.find('.');
  if (dot == std::string_view::npos) return is_integer_part(mantissa);
  // A point needs digits after it but not before it: ".5" is valid, "5." and "1.e3" are not.
  if (dot + 1 == mantissa.size()) return false;
  const std::string_view fraction = mantissa.substr(dot + 1);
  if (fraction.find('.') != std::string_view::npos || !is_digit_run(fraction)) return false;
  return dot == 0 || is_integer_part(mantissa.substr(0, dot));
}

std::string remove_ascii_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

std::optional<Diagnostic> check_generic_support(std::string_view text, Span span) {
  const std::string_view base = base_datatype_name(text);
  // Custom names leave here, so they may carry generic arguments freely.
  if (!is_builtin_datatype(base)) return std::nullopt;
  if (carries_generic_arguments(text) && !is_generic_capable_datatype(base))
    return parser_diagnostic(ParserDiagnosticId::kNoGenericSupport, span, {base});
  return std::nullopt;
}

std::optional<Diagnostic> check_node_binding_datatype(std::string_view text, Span span) {
  const std::size_t lt = text.find('<');
  if (base_datatype_name(text) != "node" || lt == std::string_view::npos) return std::nullopt;
  std::uint64_t angle = 0;
  std::uint64_t bracket = 0;
  std::size_t arg_start = lt + 1;
  // Judges one argument by its base name after trimming. Blank arguments pass, as do "node" and
  // custom labels; in "node<list<int>>" the argument's base is "list", which is reserved, so it
  // fails.
  auto check = [&](std::size_t end) -> bool {
    std::string_view arg = text.substr(arg_start, end - arg_start);
    const auto first = arg.find_first_not_of(" \t\n\r");
    if (first == std::string_view::npos) return true;
    arg = arg.substr(first, arg.find_last_not_of(" \t\n\r") - first + 1);
    const std::string_view base = base_datatype_name(arg);
    return base == "node" || !is_builtin_datatype(base);
  };
  // The scan starts behind the opening "<", so angle 0 means the argument level of this node.
  // Deeper arguments are not judged: "node<node<int>>" passes because only the inner "node" is
  // looked at.
  for (std::size_t i = lt + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (is_quote(c)) {
      // The loop's own increment adds back the one subtracted here, landing just past the closing
      // quote.
      i = skip_quoted(text, i) - 1;  // a quoted clarifier never splits or closes an argument
      continue;
    }
    bool ends = false;
    bool last = false;
    if (c == '<' && bracket == 0) {
      ++angle;
    } else if (c == '>' && bracket == 0 && angle > 0) {
      --angle;
    } else if (c == '[' && angle == 0) {
      ++bracket;
    } else if (c == ']' && angle == 0 && bracket > 0) {
      --bracket;
    } else if (c == ',' && angle == 0 && bracket == 0) {
      ends = true;
    } else if (c == '>' && angle == 0 && bracket == 0) {
      // A ">" with no inner "<" open closes the node's own list; it ends the last argument and
      // stops the scan.
      ends = last = true;
    }
    if (ends) {
      if (!check(i)) return parser_diagnostic(ParserDiagnosticId::kNodeBindingDatatype, span);
      arg_start = i + 1;
      if (last) break;
    }
  }
  return std::nullopt;
}

bool is_valid_node_head_datatype(std::string_view text) {
  const bool label_or_node =
      text.find('<') == std::string_view::npos || base_datatype_name(text) == "node";
  return label_or_node && clarifier_groups(text).empty();
}

}  // namespace ovra::core
