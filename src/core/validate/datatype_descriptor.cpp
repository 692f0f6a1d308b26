// The descriptor reader and the profile's clarifier rules. Reading reports nothing: a text that
// does not read as a descriptor is simply not tested.
#include "core/validate/datatype_descriptor.h"

#include <charconv>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"
#include "core/validate/validate_diagnostics.h"
#include "core/validate/value_reading.h"

namespace ovra::core {

namespace {

// Takes a decoded scalar, not a byte: several of these characters need two or three bytes in
// UTF-8, so callers decode first.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

// Leading white space goes through skip_whitespace; the trailing part is found by decoding
// forward, with `end` moved past each character that is not white space. Invalid bytes count as
// content and are kept. A text of white space alone gives an empty view.
std::string_view trim(std::string_view text) {
  const std::size_t start = skip_whitespace(text, 0);
  std::size_t end = start;
  for (std::size_t i = start; i < text.size();) {
    const base::Utf8Step step = base::decode_utf8(text, i);
    i += step.size;
    if (!(step.valid && is_white_space(step.scalar))) end = i;
  }
  return text.substr(start, end - start);
}

// The index of the quote that closes the run opened at `open`, or npos.
std::size_t quoted_run_end(std::string_view text, std::size_t open) {
  const char quote = text[open];
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // The character after a backslash is stepped over, so an escaped quote does not close the
      // run: in "a\"b" the run opened at 0 ends at 5. A backslash at the very end leads to npos.
      ++i;
    } else if (text[i] == quote) {
      return i;
    }
  }
  return std::string_view::npos;
}

bool is_name_start(char c) { return base::is_ascii_alpha(c) || c == '_'; }
// A hyphen may continue a name but not start it.
bool is_name_char(char c) { return base::is_ascii_alnum(c) || c == '_' || c == '-'; }

// The pieces of a generic-argument list split at top-level commas outside quotes.
std::vector<std::string_view> split_arguments(std::string_view inner) {
  // The pieces are views into `inner`, and n splitting commas give n + 1 of them, empty ones
  // included. `a<b,c>,d[","]` gives `a<b,c>` and `d[","]`: the first inner comma is inside angle
  // brackets, the second inside a quoted run.
  std::vector<std::string_view> pieces;
  std::size_t angle = 0;
  std::size_t square = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (is_quote(c)) {
      const std::size_t end = quoted_run_end(inner, i);
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == '<') {
      ++angle;
    } else if (c == '>') {
      // A closer without an opener is ignored; the unsigned depth would otherwise wrap to a huge
      // value and no later comma would split.
      if (angle > 0) --angle;
    } else if (c == '[') {
      ++square;
    } else if (c == ']') {
      if (square > 0) --square;
    } else if (c == ',' && angle == 0 && square == 0) {
      pieces.push_back(inner.substr(start, i - start));
      start = i + 1;
    }
  }
  pieces.push_back(inner.substr(start));
  return pieces;
}

// Tests the character set, not number syntax: `1e5` and even `1-2` pass, while `e` fails for want
// of a digit. is_radix_base does the strict reading later.
bool is_numeric_text(std::string_view text) {
  bool digit = false;
  for (char c : text) {
    if (base::is_ascii_digit(c)) {
      digit = true;
    } else if (c != '+' && c != '-' && c != '.' && c != 'E' && c != 'e') {
      return false;
    }
  }
  return digit;
}

// `content` is what stands between the brackets. Nothing is returned for a malformed list, which
// is different from the empty list that `[]` gives.
std::optional<std::vector<DescriptorClarifier>> parse_clarifiers(std::string_view content) {
  std::vector<DescriptorClarifier> list;
  std::size_t i = 0;
  while (true) {
    i = skip_whitespace(content, i);
    // Reached for empty content and also after a trailing comma, so both are accepted.
    if (i == content.size()) return list;
    if (is_quote(content[i])) {
      const std::size_t end = quoted_run_end(content, i);
      if (end == std::string_view::npos) return std::nullopt;
      // The quoted text is dropped because the profile rules look only at the kind; numeric text
      // is kept for is_radix_base.
      list.push_back({DescriptorClarifier::Kind::kQuoted, {}});
      i = end + 1;
    } else {
      std::size_t stop = content.find(',', i);
      if (stop == std::string_view::npos) stop = content.size();
      const std::string_view value = trim(content.substr(i, stop - i));
      // An empty value means a leading comma or two commas in a row, which spoils the whole list.
      if (value.empty()) return std::nullopt;
      if (is_numeric_text(value)) {
        list.push_back({DescriptorClarifier::Kind::kNumeric, std::string(value)});
      } else {
        list.push_back({DescriptorClarifier::Kind::kBare, {}});
      }
      i = stop;
    }
    i = skip_whitespace(content, i);
    if (i == content.size()) return list;
    // After a value only white space or a comma may follow, so `"a" b` is rejected.
    if (content[i] != ',') return std::nullopt;
    ++i;
  }
}

// Reads a name, then an optional `<...>`, then an optional `[...]`, in that order, and must use up
// the whole trimmed text. It calls itself for each generic argument, and a failure at any level
// makes the outermost text unreadable too. The depth test bounds the recursion on deeply nested
// input.
std::optional<DatatypeDescriptor> parse_descriptor(std::string_view text, std::size_t depth) {
  if (depth > kMaxDescriptorDepth) return std::nullopt;
  const std::string_view t = trim(text);
  if (t.empty() || !is_name_start(t[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < t.size() && is_name_char(t[i])) ++i;
  DatatypeDescriptor descriptor;
  descriptor.name = std::string(t.substr(0, i));
  i = skip_whitespace(t, i);
  if (i == t.size()) return descriptor;
  if (t[i] == '<') {
    const GroupClose close = find_group_close(t, i, '<', '>');
    if (!close.closed) return std::nullopt;
    for (std::string_view piece : split_arguments(t.substr(i + 1, close.index - i - 1))) {
      // Blank arguments are skipped, not rejected, so `list<>` reads as a list without arguments.
      if (trim(piece).empty()) continue;
      std::optional<DatatypeDescriptor> argument = parse_descriptor(piece, depth + 1);
      if (!argument) return std::nullopt;
      descriptor.generic_arguments.push_back(std::move(*argument));
    }
    i = skip_whitespace(t, close.index + 1);
    if (i == t.size()) return descriptor;
  }
  // The returns above guarantee that `i` is inside the text here, so something still follows the
  // name or the arguments, and only clarifiers may.
  if (t[i] != '[') return std::nullopt;
  const GroupClose close = find_group_close(t, i, '[', ']');
  if (!close.closed) return std::nullopt;
  descriptor.clarifiers = parse_clarifiers(t.substr(i + 1, close.index - i - 1));
  // Must fail here: empty `clarifiers` in a returned descriptor means there were no brackets at
  // all, and profile_rule would skip it.
  if (!descriptor.clarifiers) return std::nullopt;
  if (skip_whitespace(t, close.index + 1) != t.size()) return std::nullopt;
  return descriptor;
}

// "+"? digits, underscores ignored, as an integer from 2 to 64.
bool is_radix_base(const DescriptorClarifier& clarifier) {
  if (clarifier.kind != DescriptorClarifier::Kind::kNumeric) return false;
  std::string digits;
  for (char c : clarifier.text) {
    if (c != '_') digits.push_back(c);
  }
  std::string_view view = digits;
  // std::from_chars does not accept a leading plus, so `+16` is passed on as `16`.
  if (!view.empty() && view[0] == '+') view.remove_prefix(1);
  if (view.empty()) return false;
  for (char c : view) {
    // Keeps out minus signs, points and exponents, which is_numeric_text lets through.
    if (!base::is_ascii_digit(c)) return false;
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  // A number too large for 64 bits ends here with an error, not with a wrapped value.
  if (error != std::errc() || end != view.data() + view.size()) return false;
  return value >= 2 && value <= 64;
}

// True for an empty list as well, which is why the separator rule tests for emptiness itself.
bool all_quoted(const std::vector<DescriptorClarifier>& list) {
  for (const DescriptorClarifier& clarifier : list) {
    if (clarifier.kind != DescriptorClarifier::Kind::kQuoted) return false;
  }
  return true;
}

// The finding for one descriptor's own clarifiers, if any.
std::optional<ValidateId> profile_rule(const DatatypeDescriptor& descriptor, bool flag) {
  // A descriptor without brackets breaks no rule; `sep` passes, but `sep[]` has a present, empty
  // list and is reported.
  if (!descriptor.clarifiers) return std::nullopt;
  const std::vector<DescriptorClarifier>& list = *descriptor.clarifiers;
  const std::string_view name = descriptor.name;
  if (name == "sep" || name == "separator") {
    if (!list.empty() && all_quoted(list)) return std::nullopt;
    return ValidateId::kProfileSeparatorClarifier;
  }
  if (name == "radix") {
    // Exactly one base is wanted: `radix[16]` passes, while `radix[65]`, `radix["16"]` and
    // `radix[2,8]` are reported.
    if (list.size() == 1 && is_radix_base(list[0])) return std::nullopt;
    return ValidateId::kProfileRadixClarifier;
  }
  if (name == "embed" || name == "inline" || name == "encoding") {
    if (list.size() == 1 && list[0].kind == DescriptorClarifier::Kind::kQuoted) {
      return std::nullopt;
    }
    return ValidateId::kProfileEncodingClarifier;
  }
  // Tested before the flag, so these names refuse clarifiers even on a separator or radix literal.
  if (name == "kadot" || name == "symbol" || name == "decimal") {
    return ValidateId::kProfileClarifierNotAllowed;
  }
  // Other names, custom ones included, may carry clarifiers only when the flag is set.
  if (flag) return std::nullopt;
  return ValidateId::kProfileClarifierNotAllowed;
}

}  // namespace

// Returns text.size() when nothing but white space is left, which callers compare against to
// detect the end. An invalid byte stops the scan.
std::size_t skip_whitespace(std::string_view text, std::size_t index) {
  while (index < text.size()) {
    const base::Utf8Step step = base::decode_utf8(text, index);
    if (!step.valid || !is_white_space(step.scalar)) break;
    index += step.size;
  }
  return index;
}

// Starts on the opening character itself, which raises the depth to 1. Only the given pair is
// counted, other brackets are passed over. In `a<b[">"]>` opened at 1 the quoted `>` is skipped
// and the result is index 8. An unclosed quote leaves the group unclosed.
GroupClose find_group_close(std::string_view text, std::size_t open_index, char open, char close) {
  std::size_t depth = 0;
  for (std::size_t i = open_index; i < text.size(); ++i) {
    const char c = text[i];
    if (is_quote(c)) {
      const std::size_t end = quoted_run_end(text, i);
      if (end == std::string_view::npos) return {};
      i = end;
    } else if (c == open) {
      ++depth;
    } else if (c == close) {
      if (depth == 0) return {};
      if (depth == 1) return {true, i};
      --depth;
    }
  }
  return {};
}

std::optional<DatatypeDescriptor> parse_datatype_descriptor(std::string_view text) {
  return parse_descriptor(text, 0);
}

void check_profile_datatype(const DatatypeDescriptor& descriptor, std::string_view path_text,
                            Span span, DiagnosticList& errors, bool separator_or_radix) {
  struct Pending {
    const DatatypeDescriptor* descriptor;
    bool flag;
  };
  // An explicit stack replaces recursion. It holds pointers into `descriptor`, which stays
  // unchanged throughout the walk.
  std::vector<Pending> stack{{&descriptor, separator_or_radix}};
  while (!stack.empty()) {
    const Pending pending = stack.back();
    stack.pop_back();
    if (std::optional<ValidateId> id = profile_rule(*pending.descriptor, pending.flag)) {
      Diagnostic diagnostic = validate_diagnostic(*id, {pending.descriptor->name});
      diagnostic.span = span;
      diagnostic.path = std::string(path_text);
      errors.push_back(std::move(diagnostic));
    }
    const auto& arguments = pending.descriptor->generic_arguments;
    // Pushed in reverse so that the first argument is popped first and findings come out in the
    // order of the text.
    for (auto argument = arguments.rbegin(); argument != arguments.rend(); ++argument) {
      // The literal belongs to the outermost datatype, so its flag is not handed down to the
      // arguments.
      stack.push_back({&*argument, false});
    }
  }
}

bool profile_datatype_rules_apply(const CompileOptions& options,
                                  const std::vector<ParsedBinding>& bindings) {
  if (options.profile_id == kGeneralPurposeProfileId) return true;
  for (const ParsedBinding& binding : bindings) {
    // A header binding with another value does not end the search; one match anywhere in the list
    // is enough.
    if (!binding.is_header || binding.key != "ovra:profile") continue;
    const StringLiteral* text = binding.value.get_if<StringLiteral>();
    if (text != nullptr && text->text == kGeneralPurposeProfileId) return true;
  }
  return false;
}

bool is_separator_or_radix(const ParsedValue& value) {
  // Typed-value layers are removed first, because the outer kind would hide the literal's own.
  const ValueKind kind = validate_detail::unwrap_typed(value).kind();
  return kind == ValueKind::kSeparatorLiteral || kind == ValueKind::kRadixLiteral;
}

}  // namespace ovra::core
