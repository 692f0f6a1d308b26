// Header scan, lowering of structured headers, header-field collection and BOM stripping.
#include "core/header.h"

#include <limits>
#include <utility>

#include "base/internal_fault.h"
#include "core/options.h"

namespace ovra::core {

namespace {

// Checks the header rules over a list of bindings, rewrites structured headers as shorthand fields
// and gathers those fields by name. The scan takes bindings one at a time in document order and
// keeps its notes in a HeaderScan, from which finish_header_scan draws at most one error.
// lower_header scans the whole list before it moves a binding, so a list that breaks a rule is
// never partly rewritten. collect_header_fields expects the lowered list, where each field is a
// header binding of its own.
constexpr std::string_view kHeaderPrefix = "ovra:";
constexpr std::string_view kModeKey = "ovra:mode";
constexpr std::string_view kProfileKey = "ovra:profile";

bool is_structured_header(const ParsedBinding& binding) {
  return binding.is_header && binding.key == kStructuredHeaderKey;
}

// The header-rule findings, declared once.
enum class HeaderError : std::uint8_t { kConflict, kAfterBody, kNotObject };
struct HeaderErrorRow {
  std::string_view code;
  std::string_view message;
};
// Rows follow the order of HeaderError, whose value is the index, so a new error needs its row at
// the same position.
constexpr HeaderErrorRow kHeaderErrors[] = {
    {"HEADER_CONFLICT",
     "Header conflict: cannot use both structured header (ovra:header) and shorthand header "
     "fields"},
    {"SYNTAX_ERROR", "Structured headers must appear before body bindings"},
    {"SYNTAX_ERROR", "Structured header must be an object"},
};

Diagnostic header_error(HeaderError error) {
  const HeaderErrorRow& row = kHeaderErrors[static_cast<std::size_t>(error)];
  return diagnostic_at_path(diagnostic_new(row.code, row.message), "$");
}

void note_field(HeaderScan& scan, std::string_view key, const ParsedValue& value) {
  // Stops at the maximum instead of wrapping round to 0.
  if (scan.header_field_count != std::numeric_limits<std::uint64_t>::max()) {
    ++scan.header_field_count;
  }
  const auto* text = value.get_if<StringLiteral>();
  // A value that is not a string literal has been counted but sets neither mode nor profile.
  if (text == nullptr) return;
  if (key == kModeKey) {
    // 3 means no mode yet, so the first string wins: "strict" followed by "custom" leaves 1.
    // Unknown text gives 0, which also shuts out later modes.
    if (scan.header_mode == 3) {
      if (text->text == "strict") {
        scan.header_mode = 1;
      } else if (text->text == "custom") {
        scan.header_mode = 2;
      } else {
        scan.header_mode = 0;
      }
    }
  } else if (key == kProfileKey) {
    // The first profile is kept, but a match in any of them sets gp_profile, so the two can come
    // from different fields.
    if (!scan.profile.has_value()) scan.profile = text->text;
    if (text->text == kGeneralPurposeProfileId) scan.gp_profile = true;
  }
}

}  // namespace

void scan_header_binding(HeaderScan& scan, const ParsedBinding& binding) {
  if (!binding.is_header) {
    scan.other_binding_seen = true;
    return;
  }
  if (!is_structured_header(binding)) {
    // Shorthand headers count here too, so a structured header after one gets kAfterBody;
    // finish_header_scan then reports the conflict instead.
    scan.other_binding_seen = true;
    if (!scan.shorthand_span.has_value()) scan.shorthand_span = binding.span;
    note_field(scan, binding.key, binding.value);
    return;
  }
  if (!scan.structured_header_span.has_value()) scan.structured_header_span = binding.span;
  // Structured headers do not set this flag, so a second one directly after the first is accepted.
  if (scan.other_binding_seen) {
    if (!scan.first_error.has_value()) {
      scan.first_error = header_error(HeaderError::kAfterBody);
    }
    return;
  }
  if (const auto* object = binding.value.get_if<ObjectNode>()) {
    for (const ParsedBinding& member : object->members) {
      // Members have bare names, so the two that matter are mapped to their shorthand keys; others
      // pass an empty key and are only counted.
      std::string_view key = member.key == "profile" ? kProfileKey
                             : member.key == "mode"  ? kModeKey
                                                     : std::string_view();
      note_field(scan, key, member.value);
    }
  } else if (!scan.first_error.has_value()) {
    scan.first_error = header_error(HeaderError::kNotObject);
  }
}

std::optional<Diagnostic> finish_header_scan(const HeaderScan& scan) {
  if (scan.structured_header_span.has_value() && scan.shorthand_span.has_value()) {
    const Span& a = *scan.structured_header_span;
    const Span& b = *scan.shorthand_span;
    Diagnostic conflict = header_error(HeaderError::kConflict);
    // Covers both headers whichever comes first: offsets 0 to 20 and 30 to 45 give 0 to 45.
    conflict.span = Span{a.start.offset <= b.start.offset ? a.start : b.start,
                         a.end.offset >= b.end.offset ? a.end : b.end};
    return conflict;
  }
  return scan.first_error;
}

std::expected<std::vector<ParsedBinding>, Diagnostic> lower_header(
    std::vector<ParsedBinding> bindings) {
  HeaderScan scan;
  bool any_structured = false;
  for (const ParsedBinding& binding : bindings) {
    scan_header_binding(scan, binding);
    any_structured = any_structured || is_structured_header(binding);
  }
  // Past this check every structured header holds an object, because the scan records an error for
  // any other value; the fault below relies on that.
  if (std::optional<Diagnostic> error = finish_header_scan(scan)) {
    return std::unexpected(std::move(*error));
  }
  if (!any_structured) return bindings;

  std::vector<ParsedBinding> lowered;
  lowered.reserve(bindings.size());
  for (ParsedBinding& binding : bindings) {
    if (!is_structured_header(binding)) {
      lowered.push_back(std::move(binding));
      continue;
    }
    auto* object = binding.value.get_if<ObjectNode>();
    if (object == nullptr) {
      base::internal_fault("validated structured header must contain an object");
    }
    // The header's own identity, datatype and attributes go; each member becomes a field.
    for (ParsedBinding& member : object->members) {
      // A header with members mode and profile becomes ovra:mode and ovra:profile in its place; an
      // empty object leaves nothing behind.
      member.key = kHeaderPrefix + member.key;
      member.is_header = true;
      lowered.push_back(std::move(member));
    }
  }
  return lowered;
}

HeaderFields collect_header_fields(
    const std::shared_ptr<const std::vector<ParsedBinding>>& bindings) {
  HeaderFields fields;
  if (bindings == nullptr) return fields;
  for (const ParsedBinding& binding : *bindings) {
    if (!binding.is_header || binding.key.size() <= 4 || !binding.key.starts_with(kHeaderPrefix)) {
      continue;
    }
    std::string name = binding.key.substr(kHeaderPrefix.size());
    // A repeated name is listed each time, while the value and span maps keep its last binding.
    fields.field_names.push_back(name);
    fields.field_values.insert_or_assign(name, SharedValue(bindings, &binding.value));
    fields.field_spans.insert_or_assign(name, binding.span);
    if (binding.datatype().has_value()) {
      fields.field_datatypes.insert_or_assign(std::move(name), *binding.datatype());
    }
  }
  return fields;
}

std::string strip_utf8_bom(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // Only one mark is removed; a second directly after it stays in the text.
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return std::string(text);
}

}  // namespace ovra::core
