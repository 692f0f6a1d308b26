// Header lowering: checks the header rules and rewrites a structured `ovra:header` object into
// shorthand header bindings; the header-field record a compile result carries; BOM stripping.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic.h"
#include "core/flatten/native_event.h"
#include "core/parser/parsed_model.h"

namespace ovra::core {

inline constexpr std::string_view kStructuredHeaderKey = "ovra:header";

// What the header scan has noted so far; fed one binding at a time in document order.
struct HeaderScan {
  std::optional<Span> structured_header_span;
  std::optional<Span> shorthand_span;
  std::optional<Diagnostic> first_error;
  std::optional<std::string> profile;
  std::uint64_t header_field_count = 0;  // saturating
  bool gp_profile = false;
  bool other_binding_seen = false;
  // Numbered like CompileMode: transport 0, strict 1, custom 2, not given 3.
  std::uint8_t header_mode = 3;
};

void scan_header_binding(HeaderScan& scan, const ParsedBinding& binding);
// The first header-rule error, if any; both header forms in one document take precedence.
std::optional<Diagnostic> finish_header_scan(const HeaderScan& scan);

// Scans the list and replaces each structured header, in place, by one shorthand header binding
// per member. On a header-rule error the list is dropped.
std::expected<std::vector<ParsedBinding>, Diagnostic> lower_header(
    std::vector<ParsedBinding> bindings);

struct HeaderFields {
  std::vector<std::string> field_names;  // one per header binding, in source order
  std::map<std::string, SharedValue, std::less<>> field_values;
  std::map<std::string, Span, std::less<>> field_spans;
  std::map<std::string, std::string, std::less<>> field_datatypes;
};

// The header fields of lowered bindings; the values are shared with the bindings' tree.
HeaderFields collect_header_fields(
    const std::shared_ptr<const std::vector<ParsedBinding>>& bindings);

// A copy of the text without one leading UTF-8 byte-order mark.
std::string strip_utf8_bom(std::string_view text);

}  // namespace ovra::core
