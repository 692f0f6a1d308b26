// Datatype text: parsing under the datatype limits, canonical rendering and validation.
#include "oxt/datatype.h"

#include <algorithm>

#include "base/text.h"
#include "oxt/canonical_path.h"
#include "oxt/messages.h"

namespace ovra::oxt {

bool operator==(const OxtDatatype& a, const OxtDatatype& b) {
  return a.name == b.name && a.generics == b.generics && a.clarifiers == b.clarifiers;
}

namespace {

// Vertical tab is not a blank here.
bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
// Same character rules as is_ascii_identifier, so a parsed name also passes the name check in
// validate_oxt_datatype.
bool is_name_start(char c) { return base::is_ascii_alpha(c) || c == '_'; }
bool is_name_char(char c) { return base::is_ascii_alnum(c) || c == '_'; }

// The ceiling holds even when the configured limit is higher, which bounds the recursion of the
// parser and the validator.
std::uint64_t effective_generic_depth(const OxtLimits& limits) {
  return std::min(limits.max_generic_depth, kGenericDepthCeiling);
}

// Recursive descent over a state owned by the caller. Nested calls share its offset and component
// count, so limits apply to the whole datatype and the caller can read where parsing stopped.
class DatatypeParser {
 public:
  explicit DatatypeParser(DatatypeParserState& s) : s_(s) {}

  // Appends the byte offset to the message, so errors from nested datatypes point into the whole
  // text.
  std::unexpected<std::string> fail(std::string_view inner, std::size_t offset) const {
    std::string m(inner);
    m.append(msg::fill(msg::kAtDatatypeOffset, {base::decimal_text(offset)}));
    return std::unexpected(std::move(m));
  }

  void skip_blanks() {
    while (s_.offset < s_.text.size() && is_blank(s_.text[s_.offset])) ++s_.offset;
  }

  // False at the end of the text, so callers need no bounds check of their own.
  bool at(char c) const { return s_.offset < s_.text.size() && s_.text[s_.offset] == c; }

  // Counts one component at `offset`; the error when the count passes the limit.
  std::expected<void, std::string> count_component(std::size_t offset) {
    // Names, numeric arguments and clarifiers all count: list<int, 3>[4] has four components.
    ++s_.components;
    if (s_.components > s_.limits.max_datatype_components) {
      return fail(msg::limit_message("max_datatype_components", s_.components,
                                     s_.limits.max_datatype_components),
                  offset);
    }
    return {};
  }

  // A numeric token runs to the next blank, ",", or the list's closing bracket.
  std::expected<std::string, std::string> numeric_token(char close) {
    const std::size_t start = s_.offset;
    while (s_.offset < s_.text.size()) {
      const char c = s_.text[s_.offset];
      if (is_blank(c) || c == ',' || c == close) break;
      ++s_.offset;
    }
    std::string_view token = s_.text.substr(start, s_.offset - start);
    // An empty token fails too, which is how a trailing comma as in "a<b,>" is refused. The
    // reported offset is the end of the token.
    if (!is_numeric_literal(token)) return fail(msg::kExpectedNumericArgument, s_.offset);
    return std::string(token);
  }

  // After a list item: ">"/"]" ends the list (true), "," continues it (false).
  std::expected<bool, std::string> list_continues(char close) {
    // The result tells whether the list has ended, so callers leave their loop on true. Either way
    // the bracket or comma has been consumed.
    skip_blanks();
    if (at(close)) {
      ++s_.offset;
      return true;
    }
    if (!at(',')) return fail(msg::kExpectedComma, s_.offset);
    ++s_.offset;
    return false;
  }

  // Reads a name, then an optional generic list, then an optional clarifier list, in that order.
  // `level` is the number of generic lists around this datatype, zero at the root.
  std::expected<OxtDatatype, std::string> parse(std::uint64_t level) {
    if (auto c = count_component(s_.offset); !c) return std::unexpected(std::move(c.error()));
    skip_blanks();
    if (s_.offset >= s_.text.size() || !is_name_start(s_.text[s_.offset])) {
      return fail(msg::kExpectedDatatypeName, s_.offset);
    }
    OxtDatatype dt;
    const std::size_t name_start = s_.offset;
    while (s_.offset < s_.text.size() && is_name_char(s_.text[s_.offset])) ++s_.offset;
    dt.name.assign(s_.text.substr(name_start, s_.offset - name_start));

    skip_blanks();
    if (at('<')) {
      const std::uint64_t depth_limit = effective_generic_depth(s_.limits);
      // Checked only when a list opens, so a plain name may sit one level deeper. With a limit of
      // 1, a<b<c>> passes, but a<b<c<d>>> fails at c, whose level is 2.
      if (level > depth_limit) {
        return fail(msg::limit_message("max_generic_depth", level, depth_limit), s_.offset);
      }
      ++s_.offset;
      skip_blanks();
      // Needed for a clear message, as an empty list would otherwise be reported as a bad number.
      if (at('>')) return fail(msg::kEmptyGenericList, s_.offset);
      for (;;) {
        skip_blanks();
        // The first character decides: a letter or underscore starts a nested datatype, and
        // anything else must be a number.
        if (s_.offset < s_.text.size() && is_name_start(s_.text[s_.offset])) {
          auto nested = parse(level + 1);
          if (!nested) return nested;
          dt.generics.push_back({std::move(*nested)});
        } else {
          // A nested datatype counts itself at the start of parse, so only the numeric branch
          // counts here.
          if (auto c = count_component(s_.offset); !c) return std::unexpected(c.error());
          auto token = numeric_token('>');
          if (!token) return std::unexpected(std::move(token.error()));
          dt.generics.push_back({std::move(*token)});
        }
        // Tested after the push, so the list exceeds the limit by at most one item before parsing
        // stops.
        if (dt.generics.size() > s_.limits.max_generic_arguments) {
          return fail(msg::limit_message("max_generic_arguments", dt.generics.size(),
                                         s_.limits.max_generic_arguments),
                      s_.offset);
        }
        auto done = list_continues('>');
        if (!done) return std::unexpected(std::move(done.error()));
        if (*done) break;
      }
    }

    skip_blanks();
    if (at('[')) {
      ++s_.offset;
      skip_blanks();
      if (at(']')) return fail(msg::kEmptyClarifierList, s_.offset);
      for (;;) {
        skip_blanks();
        if (auto c = count_component(s_.offset); !c) return std::unexpected(c.error());
        if (at('"')) {
          auto quoted = parse_quoted_member(s_.text, s_.offset);
          // The inner message is dropped and the offset still stands at the opening quote, so the
          // error points to the start of the string.
          if (!quoted) return fail(msg::kInvalidStringClarifier, s_.offset);
          // The decoder works on the whole text and returns an absolute offset, so this lands just
          // after the closing quote.
          s_.offset = quoted->close + 1;
          dt.clarifiers.push_back({std::move(quoted->text), false});
        } else {
          auto token = numeric_token(']');
          if (!token) return std::unexpected(std::move(token.error()));
          // The flag separates the number 3 from the string "3", and rendering uses it to decide
          // on quotes.
          dt.clarifiers.push_back({std::move(*token), true});
        }
        if (dt.clarifiers.size() > s_.limits.max_clarifier_values) {
          return fail(msg::limit_message("max_clarifier_values", dt.clarifiers.size(),
                                         s_.limits.max_clarifier_values),
                      s_.offset);
        }
        auto done = list_continues(']');
        if (!done) return std::unexpected(std::move(done.error()));
        if (*done) break;
      }
    }
    return dt;
  }

 private:
  DatatypeParserState& s_;
};

std::unexpected<DatatypeError> dt_error(std::string_view code, std::string message) {
  return std::unexpected(DatatypeError{std::string(code), std::move(message)});
}

}  // namespace

// Starts at the state's offset and leaves it after the datatype without judging what follows, so a
// datatype can be read from inside a longer text.
std::expected<OxtDatatype, std::string> parse_oxt_datatype(DatatypeParserState& state,
                                                           std::uint64_t level) {
  return DatatypeParser(state).parse(level);
}

// The text must hold exactly one datatype, with blanks allowed around it.
std::expected<OxtDatatype, std::string> parse_oxt_datatype_text(std::string_view text,
                                                                const OxtLimits& limits) {
  DatatypeParserState state{text, 0, 0, limits};
  DatatypeParser parser(state);
  auto dt = parser.parse(0);
  if (!dt) return dt;
  // Blanks can remain after a closing "]". Any other leftover is an error, such as the "<" in
  // "a[1]<b>", because generics must come before clarifiers.
  parser.skip_blanks();
  if (state.offset != text.size()) return parser.fail(msg::kTrailingDatatypeSyntax, state.offset);
  return dt;
}

// Writes one fixed layout: "a < b,3 >" parsed and rendered becomes "a<b, 3>". Numbers keep their
// written spelling, while strings are escaped afresh. Nothing is validated here.
void append_rendered_oxt_datatype(std::string& out, const OxtDatatype& datatype) {
  out.append(datatype.name);
  if (!datatype.generics.empty()) {
    out.push_back('<');
    for (std::size_t i = 0; i < datatype.generics.size(); ++i) {
      if (i > 0) out.append(", ");
      const OxtGenericArgument& g = datatype.generics[i];
      if (g.is_numeric()) {
        out.append(g.numeric());
      } else {
        append_rendered_oxt_datatype(out, g.datatype());
      }
    }
    out.push_back('>');
  }
  if (!datatype.clarifiers.empty()) {
    out.push_back('[');
    for (std::size_t i = 0; i < datatype.clarifiers.size(); ++i) {
      if (i > 0) out.append(", ");
      const OxtClarifier& c = datatype.clarifiers[i];
      if (c.numeric) {
        out.append(c.text);
      } else {
        append_escaped_quoted_member(out, c.text);
      }
    }
    out.push_back(']');
  }
}

std::string render_oxt_datatype(const OxtDatatype& datatype) {
  std::string out;
  append_rendered_oxt_datatype(out, datatype);
  return out;
}

// Applies the parser's limits to a datatype tree. `components` is a running total that is not
// reset here, and `level` has the same meaning as in the parser. The first failure ends the walk.
std::expected<void, DatatypeError> validate_oxt_datatype(const OxtDatatype& datatype,
                                                         std::uint64_t level,
                                                         std::uint64_t& components,
                                                         const OxtLimits& limits) {
  auto count = [&]() -> std::expected<void, DatatypeError> {
    ++components;
    if (components > limits.max_datatype_components) {
      return dt_error(msg::kCodeDatatypeLimit,
                      msg::limit_message("max_datatype_components", components,
                                         limits.max_datatype_components));
    }
    return {};
  };
  if (auto c = count(); !c) return c;
  if (!is_ascii_identifier(datatype.name)) {
    return dt_error(msg::kCodeInvalidDatatype, std::string(msg::kDatatypeNotIdentifier));
  }
  // List sizes are checked before any item is visited, so an oversized list is refused without
  // walking it.
  if (datatype.generics.size() > limits.max_generic_arguments) {
    return dt_error(msg::kCodeDatatypeLimit,
                    msg::limit_message("max_generic_arguments", datatype.generics.size(),
                                       limits.max_generic_arguments));
  }
  if (datatype.clarifiers.size() > limits.max_clarifier_values) {
    return dt_error(msg::kCodeDatatypeLimit,
                    msg::limit_message("max_clarifier_values", datatype.clarifiers.size(),
                                       limits.max_clarifier_values));
  }
  if (!datatype.generics.empty()) {
    const std::uint64_t depth_limit = effective_generic_depth(limits);
    if (level > depth_limit) {
      return dt_error(msg::kCodeDatatypeDepth,
                      msg::limit_message("max_generic_depth", level, depth_limit));
    }
    for (const OxtGenericArgument& g : datatype.generics) {
      if (g.is_numeric()) {
        if (!is_numeric_literal(g.numeric())) {
          return dt_error(msg::kCodeInvalidDatatype, std::string(msg::kInvalidNumericGeneric));
        }
        // A datatype argument is counted by the recursive call, so only numbers are counted here.
        if (auto c = count(); !c) return c;
      } else if (auto v = validate_oxt_datatype(g.datatype(), level + 1, components, limits); !v) {
        return v;
      }
    }
  }
  for (const OxtClarifier& c : datatype.clarifiers) {
    if (auto r = count(); !r) return r;
    // String clarifiers may hold any text, since rendering escapes them.
    if (c.numeric && !is_numeric_literal(c.text)) {
      return dt_error(msg::kCodeInvalidDatatype, std::string(msg::kInvalidNumericClarifier));
    }
  }
  return {};
}

// Takes an optional sign, digits with an optional fraction, and an optional exponent. "1.", ".5"
// and "+.5e-3" pass, while "", "." and "1e" fail. Blanks are not skipped.
bool is_numeric_literal(std::string_view t) {
  std::size_t i = 0;
  const std::size_t n = t.size();
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  const std::size_t int_start = i;
  while (i < n && base::is_ascii_digit(t[i])) ++i;
  const bool int_digits = i > int_start;
  if (int_digits) {
    if (i < n && t[i] == '.') {
      ++i;
      while (i < n && base::is_ascii_digit(t[i])) ++i;
    }
  } else {
    // With no integer digits there must be a point followed by at least one digit.
    if (i >= n || t[i] != '.') return false;
    ++i;
    const std::size_t frac_start = i;
    while (i < n && base::is_ascii_digit(t[i])) ++i;
    if (i == frac_start) return false;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    const std::size_t exp_start = i;
    while (i < n && base::is_ascii_digit(t[i])) ++i;
    if (i == exp_start) return false;
  }
  // Anything left over, as in "1x", makes the text invalid.
  return i == n;
}

}  // namespace ovra::oxt
