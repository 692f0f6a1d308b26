// Golden dump of compile results.
#include "core/compile_dump.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "core/parser/parse_source.h"
#include "core/parser/parsed_model.h"
#include "core/path_text.h"

namespace ovra::core::testing {

namespace {

// Writes a position as line:column:offset. In "a = [" the bracket is the fifth column and comes
// after four bytes, so it prints as 1:5:4.
void append_position(std::string& out, const Position& p) {
  base::append_decimal(out, p.line);
  out += ':';
  base::append_decimal(out, p.column);
  out += ':';
  base::append_decimal(out, p.offset);
}

// An absent text becomes "-" while a present but empty one stays empty, so the dump tells the two
// apart.
std::string or_dash(const std::optional<std::string>& text) { return text ? *text : "-"; }

void append_diagnostic(std::string& out, std::string_view label, const Diagnostic& d) {
  out += label;
  out += ' ';
  out += d.code;
  out += " path=" + or_dash(d.path);
  out += " span=";
  out += d.span ? span_text(*d.span) : "-";
  out += " phase=";
  if (d.phase) {
    base::append_decimal(out, static_cast<unsigned>(*d.phase));
  } else {
    out += '-';
  }
  // The message goes last because it is free text with spaces; everything before it is a single
  // word per field.
  out += " message=" + d.message + "\n";
}

}  // namespace

std::string span_text(const Span& span) {
  std::string out;
  append_position(out, span.start);
  out += '-';
  append_position(out, span.end);
  return out;
}

std::vector<ParsedBinding> parse_clean(std::string_view source, const CompileOptions& options) {
  ParseOutput output =
      parse_source_recovering(source, parser_limits_of(options), kRecursiveDescentEngine);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot stand
  // in a function that returns one. On a finding the test is marked failed, yet the bindings
  // parsed so far still reach the caller.
  EXPECT_TRUE(output.diagnostics.empty()) << source;
  // The move is needed: a member of a local is not moved implicitly on return, so the vector would
  // be copied.
  return std::move(output.bindings);
}

std::string dump_compile_result(const CompileResult& result) {
  std::string out;
  for (const NativeEvent& e : result.events) {
    out += "event " + canonical_path_text(e.path()) + " key=" + std::string(e.key());
    out += " plane=";
    out += source_plane_name(e.source_plane());
    out += " kind=";
    out += value_kind_name(e.value());
    out += " datatype=" + or_dash(e.datatype()) + " identity=" + or_dash(e.identity());
    // Unlike datatype and identity, the attrs field is left out altogether when there are none, so
    // a golden line without attributes has no placeholder.
    if (!e.attribute_order().empty()) {
      out += " attrs=";
      for (std::size_t i = 0; i < e.attribute_order().size(); ++i) {
        if (i > 0) out += ',';
        out += (e.attribute_order())[i];
      }
    }
    out += " span=" + span_text(e.span()) + "\n";
  }
  for (const Diagnostic& d : result.errors) append_diagnostic(out, "error", d);
  for (const Diagnostic& d : result.warnings) append_diagnostic(out, "warning", d);
  // An empty header and an absent one dump alike, as nothing. The names line follows field_names;
  // the lines after it follow the iteration order of field_values, with span and datatype looked
  // up by name and "-" for a name that has none.
  if (result.header_fields && !result.header_fields->field_names.empty()) {
    out += "header-names";
    for (const std::string& name : result.header_fields->field_names) out += ' ' + name;
    out += '\n';
    for (const auto& [name, value] : result.header_fields->field_values) {
      out += "header " + name + " kind=";
      out += value_kind_name(*value);
      auto span = result.header_fields->field_spans.find(name);
      auto datatype = result.header_fields->field_datatypes.find(name);
      out += " datatype=";
      out += datatype == result.header_fields->field_datatypes.end() ? "-" : datatype->second;
      out += " span=";
      out += span == result.header_fields->field_spans.end() ? "-" : span_text(span->second);
      out += '\n';
    }
  }
  return out;
}

}  // namespace ovra::core::testing
