// Indented dump of the parsed model: one line per record, fields in model order.
#include "parse_dump.h"

#include "base/text.h"
#include "core/parser/literals.h"

namespace ovra::core::testing {
namespace {

// The dump is built by appending to one string that the helpers pass along by reference. A binding
// writes its own line, then its attributes, then its value one level deeper; values recurse into
// their items, members and children, and nested attributes go through the same map helper. Each
// record ends its own line before anything nested is written, so indentation alone shows the
// structure. The exported functions at the end start this walk at level 0 or format a single span
// or diagnostic.
void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

// Quoting escapes line feeds and quote marks, so text from the source cannot break a record over
// two lines or be mistaken for a field name.
void text(std::string& out, std::string_view t) { out += quote_and_escape(t); }

// An absent text prints as a bare hyphen. A present one is quoted, so an empty string gives "" and
// a real hyphen gives "-" in quotes.
void opt(std::string& out, const std::optional<std::string>& t) {
  if (t) {
    text(out, *t);
  } else {
    out += '-';
  }
}

void position(std::string& out, const Position& p) {
  base::append_decimal(out, p.line);
  out += ':';
  base::append_decimal(out, p.column);
  out += '@';
  base::append_decimal(out, p.offset);
}

// Keys are quoted before they are joined, so a comma inside a key cannot look like a separator. An
// empty list prints as [].
void order(std::string& out, const std::vector<std::string>& keys) {
  out += '[';
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ',';
    text(out, keys[i]);
  }
  out += ']';
}

// Declared ahead because binding, map and value call one another.
void value(std::string& out, const ParsedValue& v, int level);
void map(std::string& out, const AttributeMap& m, int level);

void binding(std::string& out, const ParsedBinding& b, int level) {
  indent(out, level);
  out += "binding key=";
  text(out, b.key);
  out += " order=";
  order(out, b.attribute_order());
  out += " identity=";
  opt(out, b.identity());
  out += " datatype=";
  opt(out, b.datatype());
  out += " span=" + dump_span(b.span);
  out += b.is_header ? " header\n" : "\n";
  map(out, b.attributes(), level + 1);
  value(out, b.value, level + 1);
}

// Entries come in the map's own iteration order; the source order is visible only through the
// separate order fields.
void map(std::string& out, const AttributeMap& m, int level) {
  for (const auto& [key, e] : m) {
    indent(out, level);
    out += "entry key=";
    text(out, key);
    out += " span=";
    out += e.span ? dump_span(*e.span) : "-";
    out += " identity=";
    opt(out, e.identity);
    out += " datatype=";
    opt(out, e.datatype);
    out += " order=";
    order(out, e.attribute_order);
    out += " member_order=";
    order(out, e.object_member_order);
    out += '\n';
    map(out, e.attributes, level + 1);
    // An entry prints either its value or its object members. The "members" line is written even
    // when there are none, so an entry without a value still shows that.
    if (e.value) {
      value(out, *e.value, level + 1);
    } else {
      indent(out, level + 1);
      out += "members\n";
      map(out, e.object_members, level + 2);
    }
  }
}

// Segments are written in order, each with a leading space, so the caller adds no separator:
// member b followed by index 0 gives ` member="b" index=0`. The switch has no default, so a new
// segment kind needs its own case to appear in the dump.
void path(std::string& out, const std::vector<ReferenceSegment>& segments) {
  for (const auto& s : segments) {
    switch (s.kind) {
      case ReferenceSegmentKind::kMember:
        out += " member=";
        text(out, s.key);
        break;
      case ReferenceSegmentKind::kIndex:
        out += " index=";
        base::append_decimal(out, s.index);
        break;
      case ReferenceSegmentKind::kAttribute:
        out += " attribute=";
        text(out, s.key);
        break;
    }
  }
}

// The kind name opens the line and the branch for the held type finishes it, including the line
// feed. A branch must write that line feed before it recurses, or the first child would land on
// its parent's line.
void value(std::string& out, const ParsedValue& v, int level) {
  indent(out, level);
  out += value_kind_name(v);
  visit_value(v, [&](const auto& p) {
    using T = std::decay_t<decltype(p)>;
    // The decayed type is compared because the lambda receives a const reference. With `if
    // constexpr`, the branches for other types are discarded, which lets each one use fields that
    // only its own type has.
    if constexpr (std::is_same_v<T, TypedValue>) {
      out += " order=";
      order(out, p.attribute_order);
      out += " identity=";
      opt(out, p.identity);
      out += " datatype=";
      opt(out, p.datatype);
      out += '\n';
      map(out, p.attributes, level + 1);
      if (p.value) value(out, *p.value, level + 1);
    } else if constexpr (std::is_same_v<T, InfinityLiteral> || std::is_same_v<T, NaNLiteral>) {
      out += " text=";
      text(out, p.text);
      out += " span=" + dump_span(p.span) + "\n";
    } else if constexpr (std::is_same_v<T, NullLiteral>) {
      out += " text=";
      text(out, p.text);
      out += " canonical=";
      text(out, p.canonical);
      out += p.quoted ? " quoted\n" : "\n";
    } else if constexpr (std::is_same_v<T, StringLiteral>) {
      out += " text=";
      text(out, p.text);
      out += " raw=";
      text(out, p.raw);
      out += " trimtick_source=";
      // For a trimtick string this repeats the raw text; for other strings it is a hyphen, which
      // tells the two apart.
      opt(out, p.trimtick ? std::optional<std::string>(p.raw.view()) : std::nullopt);
      out += " quote=";
      text(out, std::string(1, p.quote));
      out += '\n';
    } else if constexpr (std::is_same_v<T, SymbolicLiteral>) {
      out += " text=";
      text(out, p.text);
      out += " raw=";
      text(out, p.raw);
      out += '\n';
    } else if constexpr (std::is_same_v<T, KivroAddressLiteral>) {
      out += " text=";
      text(out, p.text);
      out += " canonical=";
      text(out, p.canonical);
      out += " address=";
      text(out, p.address.canonical);
      out += " qualifier=";
      // The qualifier goes through its text form, and a missing one prints as a bare hyphen.
      if (p.address.qualifier) {
        text(out, qualifier_text(*p.address.qualifier));
      } else {
        out += '-';
      }
      out += p.address.contextual ? " contextual" : "";
      out += p.address.exact ? " exact" : "";
      for (const auto& seg : p.address.segments) {
        out += " [";
        out += segment_kind_name(seg.kind);
        out += ' ';
        text(out, seg.text);
        out += ' ';
        base::append_decimal(out, seg.index);
        out += ' ';
        if (seg.start) base::append_decimal(out, *seg.start);
        // The dots are written even when a bound is missing, so a start of 2 without an end gives
        // `2..` and no bounds at all give `..`.
        out += "..";
        if (seg.end) base::append_decimal(out, *seg.end);
        out += seg.quoted ? " quoted]" : "]";
      }
      out += '\n';
    } else if constexpr (std::is_same_v<T, NodeLiteral>) {
      out += " tag=";
      text(out, p.tag);
      out += " raw=";
      text(out, p.raw);
      out += " identity=";
      opt(out, p.identity);
      out += " datatype=";
      opt(out, p.datatype);
      out += " order=";
      order(out, p.attribute_order);
      out += " head=" + dump_span(p.head_span) + " blocks=";
      // The blocks are printed one after another with no line between them, and an empty block
      // prints nothing. This count is what reveals empty blocks.
      base::append_decimal(out, p.attribute_blocks.size());
      out += '\n';
      for (const auto& block : p.attribute_blocks) map(out, block, level + 1);
      for (const auto& child : p.children) value(out, child, level + 1);
    } else if constexpr (std::is_same_v<T, ListNode> || std::is_same_v<T, TupleLiteral>) {
      out += '\n';
      for (const auto& item : p.items) value(out, item, level + 1);
    } else if constexpr (std::is_same_v<T, ObjectNode>) {
      out += '\n';
      // Object members are full bindings, so their keys, attributes and spans are dumped the same
      // way as at the top level.
      for (const auto& m : p.members) binding(out, m, level + 1);
    } else if constexpr (std::is_same_v<T, CloneReference> || std::is_same_v<T, PointerReference>) {
      path(out, p.path);
      out += " span=" + dump_span(p.span) + "\n";
    } else {
      // The remaining value types must all have a `text` field, or this branch does not compile. A
      // type with further fields needs a branch of its own for them to be compared.
      out += " text=";
      text(out, p.text);
      out += '\n';
    }
  });
}

}  // namespace

std::string dump_span(const Span& span) {
  std::string out;
  position(out, span.start);
  out += '-';
  position(out, span.end);
  return out;
}

// Returns the line without a line feed; dump_parse_output adds it.
std::string dump_diagnostic(const Diagnostic& d) {
  std::string out = "diagnostic " + d.code + " ";
  text(out, d.message);
  out += " span=";
  out += d.span ? dump_span(*d.span) : "-";
  out += " path=";
  opt(out, d.path);
  out += " phase=";
  if (d.phase) {
    // The phase prints as its enumerator's number, so renumbering phases changes the dump.
    base::append_decimal(out, static_cast<int>(*d.phase));
  } else {
    out += '-';
  }
  return out;
}

std::string dump_value(const ParsedValue& v) {
  std::string out;
  value(out, v, 0);
  return out;
}

std::string dump_bindings(const std::vector<ParsedBinding>& bindings) {
  std::string out;
  for (const auto& b : bindings) binding(out, b, 0);
  return out;
}

// Bindings come first and diagnostics after them, each in stored order. With neither, the result
// is an empty string.
std::string dump_parse_output(const ParseOutput& output) {
  std::string out = dump_bindings(output.bindings);
  for (const auto& d : output.diagnostics) out += dump_diagnostic(d) + "\n";
  return out;
}

}  // namespace ovra::core::testing
