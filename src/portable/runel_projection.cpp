// The typed projection, the record projection and the Runel back end over them.
#include "portable/runel_projection.h"

#include <algorithm>
#include <utility>

#include "base/internal_fault.h"
#include "core/progressive/one_pass_json.h"
#include "portable/codes.h"
#include "portable/projection_rules.h"
#include "portable/typed_runel.h"

namespace ovra::portable {
namespace {

using detail::NodeLiteralIndex;
using detail::PendingEvent;

// Turns native events into Runel text by way of typed events or of records, with a one-pass writer
// tried ahead of the typed road. If that writer declines, the encode functions start again from
// the first event in encode_through_writers, whose text or error is final. This works because the
// one-pass writer only reads the events; project_events_typed later takes texts out of them, after
// which the list must not be encoded again. The source functions at the end feed a view sink
// instead.
oxt::OxtEvent typed_event(oxt::PathBuilder&& address, std::optional<std::string>&& datatype,
                          std::optional<std::string>&& identity, std::optional<std::string>&& value,
                          oxt::OxtKind kind, detail::DatatypeExpander& datatypes) {
  oxt::OxtEvent event;
  event.address = oxt::oxt_address_from_builder(oxt::OxtPlane::Path, std::move(address));
  if (datatype) event.datatype = datatypes.expand(std::move(*datatype));
  event.identity = std::move(identity);
  event.value = std::move(value);
  event.kind = kind;
  return event;
}

// The number of typed events the events project to, without building them: one per event, and
// the attribute and node-head events of those that have any.
std::uint64_t projected_event_count(std::span<const core::NativeEvent> events,
                                    const NodeLiteralIndex& index) {
  std::uint64_t count = 0;
  // The sink drops what it is handed and only counts, so the walk's own rules set the number and
  // the path, identity and datatype passed to it do not matter.
  const detail::PendingSink counter = [&count](PendingEvent&&) { ++count; };
  for (const core::NativeEvent& event : events) {
    // The same test as in project_events_typed, so that the count agrees with what would be built.
    if (detail::event_attributes(event).empty() &&
        detail::as_node(detail::event_value(event)) == nullptr) {
      ++count;
      continue;
    }
    detail::walk_native_event(event, oxt::path_builder_root(), std::nullopt, std::nullopt, index,
                              counter);
  }
  return count;
}

}  // namespace

std::vector<oxt::OxtEvent> project_events_typed(std::span<core::NativeEvent> events) {
  // Built over the whole list before the loop, since a reference may come before the node it names
  // and the loop takes texts out of the events.
  const NodeLiteralIndex index =
      NodeLiteralIndex::build(events, NodeLiteralIndex::Plane::kAll);
  std::vector<oxt::OxtEvent> typed;
  typed.reserve(events.size());
  detail::NativePathBuilders builders(index);
  detail::DatatypeExpander datatypes;
  const detail::PendingSink sink = [&](PendingEvent&& p) {
    typed.push_back(typed_event(std::move(p.address), std::move(p.datatype),
                                std::move(p.identity), std::move(p.value), p.kind, datatypes));
  };
  for (core::NativeEvent& event : events) {
    const core::ParsedValue& value = detail::event_value(event);
    oxt::PathBuilder address =
        builders.builder_for(detail::event_path(event), detail::is_container(value));
    if (detail::event_attributes(event).empty() && detail::as_node(value) == nullptr) {
      // The common event yields itself alone: made directly, without the walk.
      detail::KindAndValue kv = detail::portable_kind_and_value(value, index);
      typed.push_back(typed_event(std::move(address), detail::take_event_datatype(event),
                                  detail::take_event_identity(event), std::move(kv.value), kv.kind,
                                  datatypes));
      continue;
    }
    detail::walk_native_event(event, std::move(address), detail::take_event_identity(event),
                              detail::take_event_datatype(event), index, sink);
  }
  return typed;
}

std::expected<oxt::OxtRecord, PortableError> record_from_portable_event(const PortableEvent& event) {
  // Equal when both are set or neither is: a record needs exactly one address, so a path alone
  // (true against false) passes.
  if (event.path.has_value() == event.header.has_value()) {
    const PortableErrorSpec& spec = error_spec(PortableErrorId::kAddressInvalid);
    return std::unexpected(PortableError{std::string(spec.code), std::string(spec.message)});
  }
  std::vector<oxt::OxtField> fields;
  fields.reserve(7);
  if (event.path) fields.push_back({"path", *event.path});
  if (event.header) fields.push_back({"header", *event.header});
  fields.push_back({"kind", event.kind});
  if (event.datatype) fields.push_back({"datatype", *event.datatype});
  if (event.identity) fields.push_back({"identity", *event.identity});
  if (event.value) fields.push_back({"value", *event.value});
  if (event.origin) fields.push_back({"origin", *event.origin});
  if (event.span) fields.push_back({"span", *event.span});
  // Without a datatype the event's generics and clarifiers are ignored; with one, they travel in
  // the structure, beside the field that holds the name.
  if (!event.datatype) return oxt::record_from_fields(fields);
  oxt::OxtDatatype datatype;
  datatype.name = *event.datatype;
  datatype.generics = event.generics;
  datatype.clarifiers = event.clarifiers;
  return oxt::record_from_fields_and_datatype(fields, std::move(datatype));
}

std::expected<std::vector<oxt::OxtRecord>, PortableError> project_records(
    std::span<const core::NativeEvent> events, const RunelProjectionOptions& options) {
  PortableProjectionOptions projection_options;
  projection_options.header = options.header;
  projection_options.source = options.source;
  projection_options.include_header = options.document_projection;
  auto projection = project_document(events, projection_options);
  if (!projection) return std::unexpected(std::move(projection.error()));
  std::vector<oxt::OxtRecord> records;
  records.reserve(projection->events.size());
  // The first event that gives no record ends the call, so the caller gets the full list or an
  // error.
  for (const PortableEvent& event : projection->events) {
    auto record = record_from_portable_event(event);
    if (!record) return std::unexpected(std::move(record.error()));
    records.push_back(std::move(*record));
  }
  return records;
}

namespace {

bool takes_typed_road(std::span<const core::NativeEvent> events,
                      const RunelProjectionOptions& options) {
  // Typed events have a path address and no provenance, so one header event or a source rules them
  // out; the flags come first to spare the scan.
  return !options.document_projection && !options.source &&
         std::ranges::none_of(events, detail::event_in_header);
}

}  // namespace

namespace {

// The stream through typed events or records, where the writers find every error.
std::expected<std::string, oxt::RunelError> encode_through_writers(
    std::span<core::NativeEvent> events, const RunelProjectionOptions& options) {
  if (takes_typed_road(events, options)) {
    // The writer refuses a stream of more events than the limit before anything else: a list
    // that surely projects to more is counted, not built.
    if (events.size() > options.limits.max_events) {
      const NodeLiteralIndex index = NodeLiteralIndex::build(events, NodeLiteralIndex::Plane::kAll);
      // The error names the projected count, not the list's size: with a limit of 100, 101 events
      // of which one walks to three report 103. Each event adds at least one, so the limit is
      // surely passed and there is an error to dereference.
      return std::unexpected(*oxt::runel_limit_error(
          "max_events", projected_event_count(events, index), options.limits.max_events,
          std::nullopt));
    }
    const std::vector<oxt::OxtEvent> typed = project_events_typed(events);
    // A list within the limit may still project past it (100 events, one walking to three, make
    // 102), which is left to this encoder to refuse.
    return oxt::encode_runel_events(typed, options.profile, options.projection, options.limits);
  }
  auto records = project_records(events, options);
  if (!records) {
    oxt::RunelError error;
    error.code = std::move(records.error().code);
    error.message = std::move(records.error().message);
    return std::unexpected(std::move(error));
  }
  // The document projection's own name takes the place of options.projection, which is then
  // ignored.
  const std::optional<std::string_view> projection =
      options.document_projection ? std::optional<std::string_view>(kDocumentProjection)
                                  : std::optional<std::string_view>(options.projection);
  return oxt::encode_runel_records(*records, options.profile, projection, options.limits);
}

// Whether the typed road may be written straight from the events; the writers still judge the
// streams it refuses.
bool writes_straight(std::span<const core::NativeEvent> events,
                     const RunelProjectionOptions& options) {
  // A list already over the limit could only be refused, so it goes straight to the road that
  // counts it for the error.
  return takes_typed_road(events, options) && events.size() <= options.limits.max_events;
}

}  // namespace

std::expected<std::string, oxt::RunelError> encode_native_events_runel(
    std::span<core::NativeEvent> events, const RunelProjectionOptions& options) {
  if (writes_straight(events, options)) {
    if (auto text = detail::write_typed_runel(events, options)) return std::move(*text);
  }
  return encode_through_writers(events, options);
}

std::expected<std::size_t, oxt::RunelError> encode_native_events_runel_into(
    std::span<core::NativeEvent> events, const RunelProjectionOptions& options,
    std::span<char> out) {
  // Measured against the limit, not the text: a buffer of 1000 bytes under a limit of 1024 faults
  // even for a short text. The copy at the end rests on this check.
  if (out.size() < options.limits.max_input_bytes) base::internal_fault(kFaultRunelBuffer);
  if (writes_straight(events, options)) {
    // A refused attempt may leave part of a text in `out`; the copy below starts over it, and only
    // the returned length tells where the text ends.
    oxt::RunelTextWriter writer(options.limits, out);
    if (detail::write_typed_runel(events, options, writer)) {
      if (auto length = writer.finish()) return *length;
    }
  }
  auto text = encode_through_writers(events, options);
  if (!text) return std::unexpected(std::move(text.error()));
  std::copy(text->begin(), text->end(), out.begin());
  return text->size();
}

std::optional<std::expected<std::size_t, oxt::RunelError>> compile_source_runel_one_pass(
    std::string_view source, const core::CompileOptions& compile_options,
    const RunelProjectionOptions& options, oxt::RunelTextWriter& writer) {
  return detail::compile_source_runel_views(source, compile_options, options, writer, true);
}

namespace detail {

std::optional<std::expected<std::size_t, oxt::RunelError>> compile_source_runel_views(
    std::string_view source, const core::CompileOptions& compile_options,
    const RunelProjectionOptions& options, oxt::RunelTextWriter& writer, bool literal_texts) {
  RunelViewSink sink(options, writer, literal_texts);
  core::OnePassTargets targets;
  targets.views = &sink;
  // Any status but kWritten gives nothing, whatever the sink has written by then.
  if (core::compile_one_pass(source, compile_options, targets).status !=
      core::OnePassStatus::kWritten) {
    return std::nullopt;
  }
  // May itself hold an error, such as a stream past the event limit, which is a final answer,
  // unlike the empty one above.
  return sink.result();
}

}  // namespace detail

}  // namespace ovra::portable
