// The document projection: header plane (native header events merged with the header record)
// and body plane through the shared rules, bound to the source by origin and byte ranges, then
// the compatibility notes and the flags.
#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <utility>

#include "base/internal_fault.h"
#include "base/message_template.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/path_text.h"
#include "portable/codes.h"
#include "portable/projection.h"
#include "portable/projection_rules.h"

namespace ovra::portable {
namespace {

using detail::NativeSteps;
using detail::NodeLiteralIndex;
using detail::PendingEvent;

// The error owns its texts. The arguments must match the {} places of the chosen message: a span
// from 5 to 9 gives a text that names 5:9, while the other two messages take no arguments.
PortableError make_error(PortableErrorId id, std::initializer_list<std::string_view> args = {}) {
  const PortableErrorSpec& spec = error_spec(id);
  return PortableError{std::string(spec.code), base::fill_message_template(spec.message, args)};
}

// An empty message means the fixed text of the spec. A caller whose text has {} places must pass
// it already filled, since nothing is filled in here.
CompatibilityNote make_note(NoteId id, std::optional<std::string> source_path,
                            std::optional<std::string> portable_path, std::string message = {}) {
  const NoteSpec& spec = note_spec(id);
  return CompatibilityNote{spec.code,
                           spec.field,
                           spec.provenance,
                           message.empty() ? std::string(spec.message) : std::move(message),
                           std::move(source_path),
                           std::move(portable_path)};
}

// The pending events of the events of one plane, in order.
std::vector<PendingEvent> walk_plane(std::span<const core::NativeEvent> events, bool header,
                                     const NodeLiteralIndex& index) {
  std::vector<PendingEvent> pending;
  // One set of builders serves the whole plane, so that an event can start from the path prefix it
  // shares with the one before it.
  detail::NativePathBuilders builders(index);
  const detail::PendingSink sink = [&](PendingEvent&& e) { pending.push_back(std::move(e)); };
  for (const core::NativeEvent& event : events) {
    if (detail::event_in_header(event) != header) continue;
    // Later events may extend the path of a container, so the builders keep its last step; for
    // other values that step goes onto a copy.
    const bool container = detail::is_container(detail::event_value(event));
    detail::walk_native_event(event, builders.builder_for(detail::event_path(event), container),
                              detail::event_identity(event), detail::event_datatype(event), index,
                              sink);
  }
  return pending;
}

// The header record's field names: those of the written order that have a value (each once),
// then the other valued names in byte order.
std::vector<const std::string*> header_field_names(const core::HeaderFields& header) {
  // The result points at the keys inside field_values, so it is valid while the header lives and
  // its map is unchanged.
  std::vector<const std::string*> names;
  std::vector<const std::string*> seen;
  for (const std::string& name : header.field_names) {
    auto value = header.field_values.find(name);
    if (value == header.field_values.end()) continue;
    // Comparing addresses is enough, because a name written twice finds the same map key. With the
    // written order b, x, b and values for a and b, the result is b, a.
    if (std::ranges::find(seen, &value->first) != seen.end()) continue;
    seen.push_back(&value->first);
    names.push_back(&value->first);
  }
  for (const auto& [name, value] : header.field_values) {
    if (std::ranges::find(seen, &name) == seen.end()) names.push_back(&name);
  }
  return names;
}

// The member key a header field's name has in the header plane.
std::string header_member(std::string_view name) {
  std::string member = "ovra:";
  member.append(name);
  return member;
}

// Gives the record's fields the same form as walked events, with one root path per field. The
// index is empty, so reference targets inside these values get no node-head level; nodes met on
// the way down still get theirs from the walk itself.
std::vector<PendingEvent> walk_header_record(const core::HeaderFields& header) {
  std::vector<PendingEvent> pending;
  const NodeLiteralIndex empty;
  const detail::PendingSink sink = [&](PendingEvent&& e) { pending.push_back(std::move(e)); };
  for (const std::string* name : header_field_names(header)) {
    oxt::PathBuilder path = oxt::path_builder_root();
    if (!oxt::path_builder_push_member(path, header_member(*name))) {
      base::internal_fault(kFaultHeaderMember);
    }
    // A field without a recorded span stays without one, which later leaves its event without a
    // byte range.
    std::optional<core::Span> span;
    if (auto it = header.field_spans.find(*name); it != header.field_spans.end()) span = it->second;
    std::optional<std::string> datatype;
    if (auto it = header.field_datatypes.find(*name); it != header.field_datatypes.end()) {
      datatype = it->second;
    }
    // The lookup cannot miss, since header_field_names returns only names that are keys of
    // field_values.
    detail::walk_detached_value(*header.field_values.find(*name)->second, std::move(path), span,
                                std::move(datatype), empty, sink);
  }
  return pending;
}

// The native paths of the header record's fields whose value is a node literal.
std::vector<core::NativePath> header_node_field_paths(const core::HeaderFields* header) {
  // The paths own their segments. The caller has to keep this vector alive as long as an index
  // that was given the paths.
  std::vector<core::NativePath> paths;
  if (header == nullptr) return paths;
  for (const auto& [name, value] : header->field_values) {
    if (detail::as_node(*value) == nullptr) continue;
    paths.push_back(
        {core::NativePathSegment::root(), core::NativePathSegment::member(header_member(name))});
  }
  return paths;
}

// The record's events with the native header events put in place of those at the same path;
// the native events at other paths follow.
std::vector<PendingEvent> merge_header(std::vector<PendingEvent> native,
                                       std::vector<PendingEvent> record) {
  // Maps an address to its place in native. For native events A, X and record events A, B the
  // result is the native A, the record's B, then the native X.
  absl::flat_hash_map<std::string, std::size_t> by_path;
  by_path.reserve(native.size());
  // emplace keeps the first of several native events at one address; the later ones stay unused
  // and are appended at the end.
  for (std::size_t i = 0; i < native.size(); ++i) by_path.emplace(native[i].address.text, i);
  std::vector<bool> used(native.size(), false);
  std::vector<PendingEvent> merged;
  merged.reserve(native.size() + record.size());
  for (PendingEvent& event : record) {
    auto it = by_path.find(event.address.text);
    if (it != by_path.end()) {
      // The mark keeps the closing loop from adding this event again after it has been moved from.
      used[it->second] = true;
      merged.push_back(std::move(native[it->second]));
      // Without the erase, a second record event at this address would pick up the moved-from
      // native event; now it is kept as it is.
      by_path.erase(it);
    } else {
      merged.push_back(std::move(event));
    }
  }
  for (std::size_t i = 0; i < native.size(); ++i) {
    if (!used[i]) merged.push_back(std::move(native[i]));
  }
  return merged;
}

// The compiler hands a header record to every result it collects one for; a record without a
// field says the source has no header.
const core::HeaderFields* header_record(const PortableProjectionOptions& options) {
  // The result points into options and is null both when no record was given and when the record
  // holds neither names nor values.
  if (!options.header) return nullptr;
  const core::HeaderFields& header = *options.header;
  if (header.field_names.empty() && header.field_values.empty()) return nullptr;
  return &header;
}

// An absent origin means that no source was given. The source is a view of the caller's text.
struct Provenance {
  std::optional<std::string> origin;
  std::string_view source;
};

// Turns a pending event into its final form and uses it up. The one failure is a span that does
// not fit the source.
std::expected<PortableEvent, PortableError> portable_event_from_pending(
    PendingEvent&& pending, bool header, const Provenance& provenance,
    detail::DatatypeExpander& datatypes) {
  PortableEvent event;
  if (pending.datatype) {
    oxt::OxtDatatype datatype = datatypes.expand(std::move(*pending.datatype));
    event.datatype = std::move(datatype.name);
    event.generics = std::move(datatype.generics);
    event.clarifiers = std::move(datatype.clarifiers);
  }
  (header ? event.header : event.path) = std::move(pending.address.text);
  event.identity = std::move(pending.identity);
  event.value = std::move(pending.value);
  event.kind = oxt::oxt_kind_name(pending.kind);
  // Without a source there is nothing to check a span against, so the event leaves here with
  // neither origin nor span, even if the pending event had one.
  if (!provenance.origin) return event;
  event.origin = provenance.origin;
  if (pending.span) {
    const std::uint64_t start = pending.span->start.offset;
    const std::uint64_t end = pending.span->end.offset;
    if (!detail::source_range_fits(start, end, provenance.source)) {
      return std::unexpected(make_error(PortableErrorId::kSourceRangeInvalid,
                                        {base::decimal_text(start), base::decimal_text(end)}));
    }
    // The span is written as start, colon, end: offsets 12 and 40 give 12:40, with the end
    // exclusive.
    std::string span = base::decimal_text(start);
    span.push_back(':');
    base::append_decimal(span, end);
    event.span = std::move(span);
  }
  return event;
}

// Goes over the native events, not the projected ones, so an event left out of the output is noted
// as well. The notes of one event follow a fixed order: provenance, representation, path or header
// plane, reference.
void add_event_notes(std::vector<CompatibilityNote>& notes,
                     std::span<const core::NativeEvent> events, const PortableProjectionOptions& options,
                     bool has_origin, const NodeLiteralIndex& body_index) {
  // Translating against an empty index gives the target as written but in the same quoting, so the
  // comparison below shows node-head levels and nothing else.
  const NodeLiteralIndex empty;
  for (const core::NativeEvent& event : events) {
    const NativeSteps steps = detail::event_path(event);
    const std::string source_path = core::canonical_path_text(steps);
    const bool header = detail::event_in_header(event);
    // Stays unset for a header event that is left out, because such an event has no portable
    // address.
    std::optional<std::string> portable_path;
    if (!header) {
      portable_path = detail::portable_native_path_text(steps, body_index);
    } else if (options.include_header) {
      portable_path = source_path;
    }
    if (!has_origin) notes.push_back(make_note(NoteId::kProvenanceOmitted, source_path, portable_path));
    notes.push_back(make_note(NoteId::kSourceRepresentationReduced, source_path, portable_path));
    if (!header) {
      // portable_path was set above for every body event. With a node at $.a, the child path
      // $.a[1] becomes $.a[0][1] and gets this note.
      if (*portable_path != source_path) {
        notes.push_back(make_note(NoteId::kPathTranslated, source_path, portable_path));
      }
    } else if (!options.include_header) {
      notes.push_back(make_note(NoteId::kHeaderEventExcluded, source_path, std::nullopt));
      // An event that is left out has no projected value, so its reference needs no note.
      continue;
    } else {
      notes.push_back(make_note(NoteId::kHeaderEventProjected, source_path, portable_path));
    }
    if (const auto* target = detail::reference_target(detail::event_value(event))) {
      const std::string written = detail::translate_reference_target(*target, empty);
      const std::string translated = detail::translate_reference_target(*target, body_index);
      if (written != translated) {
        std::string message = base::fill_message_template(
            note_spec(NoteId::kReferenceTranslated).message, {written, translated});
        notes.push_back(
            make_note(NoteId::kReferenceTranslated, source_path, portable_path, std::move(message)));
      }
    }
  }
}

// Goes over the finished events, so it also covers those the walk added, such as node heads and
// attribute entries. These notes carry a portable path and no source path.
void add_projected_notes(std::vector<CompatibilityNote>& notes,
                         const std::vector<PortableEvent>& events, bool has_origin) {
  for (const PortableEvent& event : events) {
    const bool header = event.header.has_value();
    // Exactly one of header and path is set, so path can be read whenever header is not.
    const std::string& address = header ? *event.header : *event.path;
    if (has_origin) {
      notes.push_back(make_note(event.span ? NoteId::kUtf8ByteSpanRetained
                                           : NoteId::kProvenanceRangeOmitted,
                                std::nullopt, address));
    }
    if (header) notes.push_back(make_note(NoteId::kHeaderPlaneProjected, std::nullopt, address));
    if (event.kind == oxt::oxt_kind_name(oxt::OxtKind::NodeHead)) {
      notes.push_back(make_note(NoteId::kNodeHeadSynthesized, std::nullopt, address));
    }
    // The test is on the address text: an event below an attribute step, such as a member of an
    // entry, gets the note just as the entry does.
    if (address.find(".@") != std::string::npos) {
      notes.push_back(make_note(NoteId::kAttributeFlattened, std::nullopt, address));
    }
    if (event.datatype) notes.push_back(make_note(NoteId::kDatatypeExpanded, std::nullopt, address));
  }
}

}  // namespace

// Builds the pending events of both planes first, then converts them, then writes the notes and
// flags. A failure returns the error alone, with no partial projection.
std::expected<PortableProjection, PortableError> project_document(
    std::span<const core::NativeEvent> events, const PortableProjectionOptions& options) {
  Provenance provenance;
  if (options.source) {
    // This comes before any span is checked: source_range_fits looks for continuation bytes to
    // find split characters, which tells something only in valid UTF-8.
    if (!base::is_valid_utf8(*options.source)) {
      return std::unexpected(make_error(PortableErrorId::kSourceInvalidUtf8));
    }
    provenance.origin = source_identity(*options.source);
    provenance.source = *options.source;
  }
  const bool has_header_events = std::ranges::any_of(events, detail::event_in_header);
  const core::HeaderFields* header = header_record(options);

  std::vector<PendingEvent> header_pending;
  if (options.include_header) {
    // A header field has no event of its own, only its items do: a field holding a node literal
    // must still give them the node-head level. The index keeps views of these paths.
    const std::vector<core::NativePath> node_fields = header_node_field_paths(header);
    NodeLiteralIndex header_index = NodeLiteralIndex::build(events, NodeLiteralIndex::Plane::kHeader);
    // The index keeps a view of the steps, so node_fields has to outlive it. With the path added,
    // child 1 of a node-valued field is addressed as the field, then [0], then [1].
    for (const core::NativePath& path : node_fields) header_index.add_node_path(path);
    header_pending = walk_plane(events, true, header_index);
    if (header != nullptr) {
      // Both lists are complete before they are merged, since matching goes by finished address
      // text.
      header_pending = merge_header(std::move(header_pending), walk_header_record(*header));
    }
  }
  // Serves the body walk here and the notes further down, so both apply the same node-head levels.
  const NodeLiteralIndex body_index = NodeLiteralIndex::build(events, NodeLiteralIndex::Plane::kBody);
  std::vector<PendingEvent> body_pending = walk_plane(events, false, body_index);

  PortableProjection projection;
  projection.events.reserve(header_pending.size() + body_pending.size());
  // Shared by both planes, so that a run of equal annotations is parsed once.
  detail::DatatypeExpander datatypes;
  for (auto* plane : {&header_pending, &body_pending}) {
    // Inside this loop header is the plane flag and hides the record pointer of the same name.
    const bool header = plane == &header_pending;
    for (PendingEvent& pending : *plane) {
      auto event = portable_event_from_pending(std::move(pending), header, provenance, datatypes);
      if (!event) return std::unexpected(std::move(event.error()));
      projection.events.push_back(std::move(*event));
    }
  }

  const bool has_origin = provenance.origin.has_value();
  // The native events were only read so far, so they can be walked a second time for their notes.
  add_event_notes(projection.notes, events, options, has_origin, body_index);
  add_projected_notes(projection.notes, projection.events, has_origin);
  // Covers the record as a whole. Header events among the native events have had their own notes
  // already.
  if (!options.include_header && header != nullptr) {
    projection.notes.push_back(make_note(NoteId::kHeaderRecordExcluded, std::nullopt, std::nullopt));
  }

  if (options.include_header) projection.projection = kDocumentProjection;
  const bool no_header = !has_header_events && header == nullptr;
  const bool empty_document = events.empty() && no_header;
  const bool header_excluded = !options.include_header && !no_header;
  // Only a document with no events and no header counts as lossless, since any native event leads
  // to at least one note of a reduced representation.
  projection.lossless = empty_document;
  if (header_excluded) {
    projection.exact_provenance = false;
  } else if (empty_document) {
    projection.exact_provenance = true;
  } else {
    // One event without a span is enough to clear the flag. The emptiness test matters because
    // all_of is true for an empty list: a header record that has names but no values yields no
    // events and must not pass.
    projection.exact_provenance =
        has_origin && !projection.events.empty() &&
        std::ranges::all_of(projection.events, [](const PortableEvent& e) { return e.span.has_value(); });
  }
  return projection;
}

}  // namespace ovra::portable
