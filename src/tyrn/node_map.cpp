// Event indexing and the trailing-separator check.
#include "tyrn/node_map.h"

#include <algorithm>
#include <string>

#include "base/text.h"
#include "base/utf8.h"
#include "base/white_space.h"
#include "tyrn/compiled_value.h"
#include "tyrn/node_table.h"
#include "tyrn/schema_path.h"
#include "tyrn/validation_codes.h"

namespace ovra::tyrn {
namespace {

// The last scalar of a non-empty text.
char32_t last_scalar(std::string_view text) {
  // The text must not be empty, or this subtraction wraps around. The loop then steps back over
  // continuation bytes to the lead byte: for the bytes 61 C2 B7 it moves from index 2 to index 1.
  std::size_t start = text.size() - 1;
  while (start > 0 && base::is_utf8_continuation(static_cast<unsigned char>(text[start]))) --start;
  return base::decode_utf8(text, start).scalar;
}

// The first scalar has to span the whole text: "," passes, while ", " decodes one byte out of two
// and fails.
bool is_single_scalar(std::string_view text) {
  return !text.empty() && base::decode_utf8(text, 0).size == text.size();
}

// With the datatype sep[","] the payload "a,b," matches and "a,b" does not. A datatype that is
// absent, has another base name or holds an unreadable list gives false.
bool ends_in_declared_separator(std::string_view payload,
                                const std::optional<std::string>& datatype) {
  if (!datatype || datatype_base(*datatype) != "sep") return false;
  const std::string_view trimmed = base::trim_unicode_white_space(*datatype);
  // More than four characters, together with both bracket tests, keeps the length computed below
  // from wrapping.
  if (trimmed.size() <= 4 || !trimmed.starts_with("sep[") || !trimmed.ends_with("]")) return false;
  // The list between the brackets becomes a JSON array: sep[","] has 8 characters, so 3 are taken
  // from position 4 and wrapped as [","]. Unquoted separators fail to parse and count as none.
  const std::string wrapped = "[" + std::string(trimmed.substr(4, trimmed.size() - 5)) + "]";
  auto list = parse_json(wrapped);
  if (!list || !list->is_array()) return false;
  const char32_t last = last_scalar(payload);
  bool any = false;
  bool found = false;
  for (const JsonValue& element : list->as_array()) {
    const std::string* text = element.if_string();
    // Entries that are not strings, or are longer than one scalar, are skipped and do not void the
    // rest of the list.
    if (text == nullptr || !is_single_scalar(*text)) continue;
    any = true;
    found = found || base::decode_utf8(*text, 0).scalar == last;
  }
  return any && found;
}

// `payload` is the value's JSON string, when its JSON form is one.
bool ends_in_declared_separator(std::string_view kind, const std::string* payload,
                                const std::optional<std::string>& datatype) {
  // The empty test protects last_scalar, which needs at least one byte.
  if (kind != "SeparatorLiteral" || payload == nullptr || payload->empty()) return false;
  return ends_in_declared_separator(*payload, datatype);
}

}  // namespace

TyrnNode node_from_item(const TyrnValue& item, const std::optional<TyrnSpan>& owner_span) {
  TyrnNode node;
  node.span = owner_span;
  node.kind = item.kind;
  node.text = item.text.value_or(std::string());
  node.reference = item.reference;
  node.json = item.json;
  return node;
}

// The result is a view into the argument and lives no longer than it. Without a bracket the search
// gives npos, which min() cuts to the full length.
std::string_view datatype_base(std::string_view datatype) {
  return datatype.substr(0, std::min(datatype.find_first_of("<["), datatype.size()));
}

NodeIndex index_events(const std::vector<TyrnEvent>& events, const ResourcePolicy& limits,
                       std::vector<TyrnDiagnostic>& errors) {
  const NodeTable table(events, limits, errors);
  NodeIndex index;
  // Walking the ids in path order makes each end() hint right, so the containers fill without a
  // search per insertion.
  for (const std::uint32_t id : table.sorted()) {
    const std::string& path =
        index.nodes.emplace_hint(index.nodes.end(), std::string(table.path(id)), table.node(id))
            ->first;
    index.all_paths.insert(index.all_paths.end(), path);
    // A path without a count gets no entry, which keeps "not a container" apart from a container
    // with zero children.
    if (const auto count = table.child_count(path)) {
      index.child_counts.emplace_hint(index.child_counts.end(), path, *count);
    }
  }
  return index;
}

void check_trailing_separators(const std::vector<TyrnEvent>& events, std::string_view severity,
                               std::vector<TyrnDiagnostic>& errors,
                               std::vector<TyrnDiagnostic>& warnings) {
  // Any other severity stops here, so the choice of list below only has to tell "error" from
  // "warn".
  if ((severity != "error" && severity != "warn") || events.empty()) return;
  std::vector<TyrnDiagnostic>& out = severity == "error" ? errors : warnings;
  for (const TyrnEvent& event : events) {
    const JsonValue* json = event.value.json ? &*event.value.json : nullptr;
    if (ends_in_declared_separator(event.value.kind, json != nullptr ? json->if_string() : nullptr,
                                   event.datatype)) {
      push_diagnostic(out, code_text(TyrnCode::kTrailingSeparatorDelimiter),
                      path_text_from_segments(event.segments), event.span);
    }
  }
}

namespace {

// These small overloads give both event types the same interface, so one template can serve both.
const core::ParsedValue* value_of(const core::NativeEvent& event) { return &event.value(); }
// A literal held as its text is never a separator.
const core::ParsedValue* value_of(const ViewNode& node) { return node.value(); }
TyrnSpan span_of(const core::NativeEvent& event) {
  return TyrnSpan{event.span().start.offset, event.span().end.offset};
}
TyrnSpan span_of(const ViewNode& node) { return node.span; }

// Does the work of check_trailing_separators directly on compiled events. `nodes` must come from
// the same events in the same order, because paths are looked up by event position.
template <typename Event>
void check_separators_in_place(std::span<const Event> events, const NodeTable& nodes,
                               std::string_view severity, std::vector<TyrnDiagnostic>& errors,
                               std::vector<TyrnDiagnostic>& warnings) {
  if ((severity != "error" && severity != "warn") || events.empty()) return;
  std::vector<TyrnDiagnostic>& out = severity == "error" ? errors : warnings;
  for (std::size_t e = 0; e < events.size(); ++e) {
    const core::ParsedValue* held = value_of(events[e]);
    // View nodes can lack a parsed value, and those are passed over.
    if (held == nullptr) continue;
    const core::ParsedValue& value = without_type(*held);
    const auto* separator = value.get_if<core::SeparatorLiteral>();
    if (separator == nullptr) continue;
    // The payload can be a view into this buffer, so the buffer has to stay alive until the check
    // below is done.
    std::string scratch;
    const std::optional<std::string_view> payload = compiled_json_string(value, scratch);
    // Emptiness is tested first because the two-argument check reads the last scalar
    // unconditionally.
    if (payload && !payload->empty() &&
        ends_in_declared_separator(*payload, events[e].datatype())) {
      push_diagnostic(out, code_text(TyrnCode::kTrailingSeparatorDelimiter), nodes.event_path(e),
                      span_of(events[e]));
    }
  }
}

}  // namespace

void check_compiled_trailing_separators(std::span<const core::NativeEvent> events,
                                        const NodeTable& nodes, std::string_view severity,
                                        std::vector<TyrnDiagnostic>& errors,
                                        std::vector<TyrnDiagnostic>& warnings) {
  check_separators_in_place(events, nodes, severity, errors, warnings);
}

void check_compiled_trailing_separators(std::span<const ViewNode> events, const NodeTable& nodes,
                                        std::string_view severity,
                                        std::vector<TyrnDiagnostic>& errors,
                                        std::vector<TyrnDiagnostic>& warnings) {
  check_separators_in_place(events, nodes, severity, errors, warnings);
}

}  // namespace ovra::tyrn
