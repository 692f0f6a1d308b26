// The typed road written in one pass. Each projected event is written as it is made, and the
// limits the stream writer's validation pass would report are measured on the way: the event
// count, each path (characters, depth, attribute depth, key code points), string and node-tag
// code points, clarifiers, reference targets, and whether the nesting and container counts can
// breach a limit at all. Anything that might make the writer refuse sends the stream back. The
// same writer serves the native events and the binding views.
#include "portable/typed_runel.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "base/internal_fault.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/path_text.h"
#include "oxt/canonical_path.h"
#include "oxt/datatype.h"
#include "oxt/runel_text_writer.h"
#include "oxt/validate.h"
#include "portable/codes.h"
#include "portable/projection.h"
#include "portable/projection_rules.h"

namespace ovra::portable::detail {
namespace {

struct PathStats {
  std::uint64_t segments = 0;
  std::uint64_t attribute_depth = 0;
  // The most code points of a key, where it passes the key limit: a key of no more bytes than
  // the limit cannot break it, and may be left uncounted.
  std::uint64_t max_key_codepoints = 0;
  bool last_is_index = false;
};

// The record road's provenance fields of one record.
struct RecordProvenance {
  std::optional<std::string_view> origin;
  std::optional<std::string_view> span;
};

bool container_kind(oxt::OxtKind kind) {
  return kind == oxt::OxtKind::ObjectNode || kind == oxt::OxtKind::ListNode ||
         kind == oxt::OxtKind::TupleLiteral || kind == oxt::OxtKind::NodeLiteral;
}

// String clarifiers of a datatype and of the datatypes nested in it over the limit.
bool clarifier_over(const oxt::OxtDatatype& datatype, std::uint64_t limit) {
  std::vector<const oxt::OxtDatatype*> stack{&datatype};
  while (!stack.empty()) {
    const oxt::OxtDatatype* d = stack.back();
    stack.pop_back();
    for (const oxt::OxtClarifier& c : d->clarifiers) {
      if (!c.numeric && base::utf8_scalars_exceed(c.text, limit)) return true;
    }
    for (const oxt::OxtGenericArgument& g : d->generics) {
      if (!g.is_numeric()) stack.push_back(&g.datatype());
    }
  }
  return false;
}

class TypedRunelWriter {
 public:
  TypedRunelWriter(const oxt::OxtLimits& limits, oxt::RunelTextWriter& writer)
      : limits_(limits), writer_(writer) {}

  bool begin(const RunelProjectionOptions& options) {
    return writer_.begin(options.profile, options.projection).has_value();
  }

  // One projected event; false when the stream must take the other road.
  // Inline: every event of the common streams comes through here.
  [[gnu::always_inline]] bool event(std::string_view path, const PathStats& stats,
                                    oxt::OxtKind kind, std::optional<std::string_view> datatype,
                                    std::optional<std::string_view> identity,
                                    const std::string_view* value,
                                    const RecordProvenance& provenance = {},
                                    bool value_controls_checked = false) {
    if (++events_ > limits_.max_events) return false;
    const std::uint64_t fields = 2 + (datatype ? 1 : 0) + (identity ? 1 : 0) + (value ? 1 : 0) +
                                 (provenance.origin ? 1 : 0) + (provenance.span ? 1 : 0);
    if (fields > limits_.max_fields_per_event) return false;
    std::string_view datatype_line;
    if (datatype) {
      const DatatypeLine& line = datatype_of(*datatype);
      if (!line.accepted) return false;
      datatype_line = line.text;
    }
    if (stats.segments != 0) {  // not the root, "$"
      if (base::utf8_scalars_exceed(path, limits_.max_path_characters) ||
          stats.segments > limits_.max_path_depth ||
          stats.attribute_depth > limits_.max_attribute_depth ||
          stats.max_key_codepoints > limits_.max_key_segment_codepoints) {
        return false;
      }
      if (container_kind(kind)) {
        deepest_container_ = std::max({deepest_container_, stats.segments, std::uint64_t{1}});
        lists_ = lists_ || kind == oxt::OxtKind::ListNode;
        tuples_ = tuples_ || kind == oxt::OxtKind::TupleLiteral;
      }
      if (stats.last_is_index) ++indexed_;
    }
    if (value && oxt::oxt_kind_carries_value(kind) && !value_within_limits(kind, *value)) {
      return false;
    }
    // Only the lines given are set: the record is written for every event. Each line is set
    // member by member: a line made whole and copied in is stored in pieces and read back at
    // once whole, which stalls on every record.
    union Lines {
      Lines() {}
      oxt::RunelFieldLine at[7];
    } lines;
    std::size_t n = 0;
    const auto line = [&](std::string_view name, std::string_view text, bool checked = false) {
      oxt::RunelFieldLine& l = lines.at[n++];
      l.name = name;
      l.value = text;
      l.controls_checked = checked;
    };
    line("path", path);
    line("kind", oxt::oxt_kind_name(kind));
    if (datatype) line("datatype", datatype_line);
    if (identity) line("identity", *identity);
    if (value) line("value", *value, value_controls_checked);
    if (provenance.origin) line("origin", *provenance.origin);
    if (provenance.span) line("span", *provenance.span);
    return writer_.record({lines.at, n}).has_value();
  }

  // Events that the caller wrote as plain records (all in the body, with no datatype, identity
  // or provenance, and within the path, key and string limits): counted as event counts them.
  // False when they pass the event or field limit, with nothing counted.
  bool plain_events_within_limits(std::size_t events) const {
    return limits_.max_fields_per_event >= 3 &&
           events <= limits_.max_events - std::min(events_, limits_.max_events);
  }
  void count_plain_events(std::size_t events, std::uint64_t elements,
                          std::uint64_t deepest_container, bool lists, bool tuples) {
    events_ += events;
    indexed_ += elements;
    deepest_container_ = std::max(deepest_container_, deepest_container);
    lists_ = lists_ || lists;
    tuples_ = tuples_ || tuples;
  }

  // Whether the whole-stream passes surely find nothing. They can only find something past
  // these counts: no container nests deeper than its segments, no list or tuple holds more
  // indexed children than the stream has events with an index last.
  bool within_stream_limits() const {
    return deepest_container_ <= limits_.max_value_nesting_depth &&
           (!lists_ || indexed_ <= limits_.max_list_items) &&
           (!tuples_ || indexed_ <= limits_.max_tuple_items);
  }

 private:
  struct DatatypeLine {
    std::string text;
    bool accepted = false;  // the writer takes it and no clarifier breaks the string limit
  };

  // The datatype line of an annotation, expanded as the typed events carry it; each distinct
  // annotation is expanded once.
  const DatatypeLine& datatype_of(std::string_view annotation) {
    if (auto found = datatype_lines_.find(absl::string_view(annotation.data(), annotation.size())); found != datatype_lines_.end()) {
      return found->second;
    }
    const oxt::OxtDatatype& expanded = datatypes_.expanded(annotation);
    std::uint64_t components = 0;
    DatatypeLine line;
    line.accepted = oxt::validate_oxt_datatype(expanded, 0, components, limits_).has_value() &&
                    !clarifier_over(expanded, limits_.max_string_codepoints);
    line.text = expanded.generics.empty() && expanded.clarifiers.empty()
                    ? expanded.name
                    : oxt::render_oxt_datatype(expanded);
    return datatype_lines_.emplace(std::string(annotation), std::move(line)).first->second;
  }

  bool value_within_limits(oxt::OxtKind kind, std::string_view value) {
    switch (kind) {
      case oxt::OxtKind::StringLiteral:
        return !base::utf8_scalars_exceed(value, limits_.max_string_codepoints);
      case oxt::OxtKind::NodeHead:
        return value.empty() ||
               !base::utf8_scalars_exceed(value, limits_.max_key_segment_codepoints);
      case oxt::OxtKind::CloneReference:
      case oxt::OxtKind::PointerReference: {
        if (value == "$" || !oxt::parse_canonical_path(value, segments_)) return true;
        findings_.clear();
        oxt::check_path_limits(value, oxt::PathView::borrowed(segments_), 0, "path", limits_,
                               findings_);
        return findings_.empty();
      }
      default:
        return true;
    }
  }

  const oxt::OxtLimits& limits_;
  oxt::RunelTextWriter& writer_;
  std::uint64_t events_ = 0;
  std::uint64_t deepest_container_ = 0;
  std::uint64_t indexed_ = 0;
  bool lists_ = false;
  bool tuples_ = false;
  DatatypeExpander datatypes_;
  absl::flat_hash_map<std::string, DatatypeLine> datatype_lines_;
  std::vector<oxt::PathSegment> segments_;
  std::vector<oxt::OxtDiagnostic> findings_;
};

// Bytes of text an event's own record takes, about, so the buffer is reserved once.
std::size_t estimated_size(const core::NativeEvent& event) {
  std::size_t room = 40;
  for (const core::NativePathSegment& step : event_path(event)) room += step.key.size() + 8;
  const core::ParsedValue& value = unwrap_typed(event_value(event));
  if (const auto* text = value.get_if<core::StringLiteral>()) room += text->text.size();
  if (event_identity(event)) room += event_identity(event)->size() + 10;
  if (event_datatype(event)) room += event_datatype(event)->size() + 10;
  return room;
}

enum class Pass : std::uint8_t { kWritten, kRefused, kNeedsIndex };

// One pass over the events. With `complete` off the index is still empty; the first event it
// concerns (a node or attributes) fills it there when nothing was written before, and otherwise
// ends the pass: what was written may depend on what the index would hold (a reference written
// before the node it names).
Pass write_pass(std::span<const core::NativeEvent> events, const RunelProjectionOptions& options,
                NodeLiteralIndex& index, bool complete, oxt::RunelTextWriter& text) {
  TypedRunelWriter writer(options.limits, text);
  if (!writer.begin(options)) return Pass::kRefused;
  NativePathTexts paths(index);
  NativePathBuilders builders(index);
  std::string scratch;
  bool written = true;
  // Events of the walk carry their own builders: their paths reach into attributes.
  const PendingSink sink = [&](PendingEvent&& p) {
    if (!written) return;
    const oxt::PathView view = p.address.view();
    PathStats stats;
    stats.segments = view.segment_count();
    stats.attribute_depth = view.attribute_depth();
    stats.max_key_codepoints = view.max_key_codepoints();
    const auto last = view.last_segment();
    stats.last_is_index = last && last->kind == oxt::PathSegmentKind::Index;
    const std::string_view value = p.value ? std::string_view(*p.value) : std::string_view();
    written = writer.event(p.address.text, stats, p.kind, p.datatype, p.identity,
                           p.value ? &value : nullptr);
  };
  for (std::size_t i = 0; i < events.size(); ++i) {
    const core::NativeEvent& event = events[i];
    const core::ParsedValue& value = event_value(event);
    if (event_attributes(event).empty() && as_node(value) == nullptr) {
      const std::string_view path = paths.text_for(event_path(event));
      PathStats stats;
      stats.segments = paths.stats().segments;
      stats.max_key_codepoints = paths.stats().max_key_codepoints;
      stats.last_is_index = paths.stats().last_is_index;
      const KindAndText kt = portable_kind_and_text(value, index, scratch);
      if (!writer.event(path, stats, kt.kind, event_datatype(event), event_identity(event),
                        kt.value ? &*kt.value : nullptr)) {
        return Pass::kRefused;
      }
      continue;
    }
    if (!complete) {
      if (i > 0) return Pass::kNeedsIndex;
      index = NodeLiteralIndex::build(events, NodeLiteralIndex::Plane::kAll);
      complete = true;
    }
    walk_native_event(event, builders.builder_for(event_path(event), is_container(value)),
                      event_identity(event), event_datatype(event), index, sink);
    if (!written) return Pass::kRefused;
  }
  return writer.within_stream_limits() ? Pass::kWritten : Pass::kRefused;
}

}  // namespace

bool write_typed_runel(std::span<const core::NativeEvent> events,
                       const RunelProjectionOptions& options, oxt::RunelTextWriter& text) {
  NodeLiteralIndex index;
  bool complete = false;
  if (text.holds_text()) {
    // A held text is reserved once, in a pass ahead that builds the index as well.
    std::size_t room = 64;
    for (const core::NativeEvent& event : events) {
      index.add(event);
      room += estimated_size(event);
    }
    text.reserve(room + room / 16);
    complete = true;
  }
  // Most streams hold no node and no attributes: their index stays empty and is never built.
  Pass pass = write_pass(events, options, index, complete, text);
  if (pass == Pass::kNeedsIndex) {
    index = NodeLiteralIndex::build(events, NodeLiteralIndex::Plane::kAll);
    text.restart();
    pass = write_pass(events, options, index, true, text);
  }
  return pass == Pass::kWritten;
}

std::optional<std::string> write_typed_runel(std::span<const core::NativeEvent> events,
                                             const RunelProjectionOptions& options) {
  oxt::RunelTextWriter writer(options.limits);
  if (!write_typed_runel(events, options, writer) || !writer.finish()) return std::nullopt;
  return writer.take_text();
}

// ---- The road over views ----------------------------------------------------------------------

namespace {

oxt::OxtKind container_oxt_kind(core::ValueKind kind) {
  switch (kind) {
    case core::ValueKind::kListNode:
      return oxt::OxtKind::ListNode;
    case core::ValueKind::kTupleLiteral:
      return oxt::OxtKind::TupleLiteral;
    default:
      return oxt::OxtKind::ObjectNode;
  }
}

}  // namespace

struct RunelViewSink::State {
  State(const RunelProjectionOptions& o, oxt::RunelTextWriter& t)
      : options(o), text(t), writer(o.limits, t) {}

  // The stream header and the provenance, before the first record; false when the sink
  // declines.
  bool start() {
    begun = true;
    if (options.document_projection) return false;
    if (options.source) {
      if (!base::is_valid_utf8(*options.source)) return false;
      origin = source_identity(*options.source);
    }
    return writer.begin(options);
  }

  // What the plain records of one binding add to the stream's counts.
  struct PlainCounts {
    std::uint64_t elements = 0;
    std::uint64_t deepest_container = 0;
    bool lists = false;
    bool tuples = false;
  };

  // The plain record of one view at `depth`, its value text perhaps made in `scratch`; false
  // when the view is not of that shape.
  [[gnu::always_inline]] bool plain_record(const core::ViewEvent& view, std::uint64_t depth,
                                           oxt::RunelPlainRecord& record, PlainCounts& counts) {
    const oxt::OxtLimits& limits = options.limits;
    if (view.plane == core::SourcePlane::kHeader || view.datatype || view.identity) return false;
    // A path has no more characters than bytes, nor a key more code points.
    if (depth > limits.max_path_depth || view.path.size() > limits.max_path_characters) {
      return false;
    }
    if (view.element) {
      ++counts.elements;
    } else if (view.key.size() > max_key_codepoints || !core::is_plain_path_key(view.key)) {
      return false;
    }
    record.path = view.path;
    record.value_checked = false;
    if (core::is_view_container_kind(view.kind)) {
      record.kind = container_oxt_kind(view.kind);
      counts.deepest_container = std::max(counts.deepest_container, depth);
      counts.lists = counts.lists || view.kind == core::ValueKind::kListNode;
      counts.tuples = counts.tuples || view.kind == core::ValueKind::kTupleLiteral;
      return true;
    }
    KindAndText kt{oxt::OxtKind::StringLiteral, std::nullopt};
    if (view.value == nullptr) {
      if (view.kind == core::ValueKind::kStringLiteral) {
        kt.value = view.literal;
        record.value_checked = view.literal_plain;
      } else {
        kt = portable_literal_kind_and_text(view.kind, view.literal, scratch);
      }
    } else if (const auto* string = view.value->get_if<core::StringLiteral>()) {
      kt.value = string->text;
    } else {
      kt = portable_kind_and_text(*view.value, no_nodes, scratch);
    }
    // Only literals are records of this shape (a node or a reference is not).
    if (!kt.value || kt.kind >= oxt::OxtKind::ObjectNode ||
        (kt.kind == oxt::OxtKind::StringLiteral &&
         kt.value->size() > limits.max_string_codepoints)) {
      return false;
    }
    record.kind = kt.kind;
    record.value = *kt.value;
    return true;
  }

  // Whether `text` lies in `scratch`, which the next view's text may overwrite.
  bool in_scratch(std::string_view text) const {
    return std::less_equal<const char*>()(scratch.data(), text.data()) &&
           std::less_equal<const char*>()(text.data(), scratch.data() + scratch.size());
  }

  // The usual binding, written as plain records: every view in the body, with no datatype or
  // identity, every step of its path a plain key or a position (so the view's path is its
  // canonical path), within the path, key and string limits, and without provenance. False,
  // with nothing written or counted, for any other binding, which `write` then takes.
  bool write_plain(std::span<const core::ViewEvent> events) {
    const oxt::OxtLimits& limits = options.limits;
    if (origin || count > limits.max_events || !writer.plain_events_within_limits(events.size())) {
      return false;
    }
    PlainCounts counts;
    std::span<const oxt::RunelPlainRecord> records;
    oxt::RunelPlainRecord one;
    if (events.size() == 1) {
      // The commonest binding, one literal: its text, even one made in the scratch, stays
      // until it is written.
      if (!plain_record(events[0], 1, one, counts)) return false;
      records = {&one, 1};
    } else {
      plain.resize(events.size());
      depths.resize(events.size());
      held_values.clear();
      held_at.clear();
      for (std::size_t k = 0; k < events.size(); ++k) {
        const core::ViewEvent& view = events[k];
        const std::uint64_t depth =
            view.parent == core::ViewEvent::kNoParent ? 1 : depths[view.parent] + 1;
        depths[k] = depth;
        oxt::RunelPlainRecord& record = plain[k];
        if (!plain_record(view, depth, record, counts)) return false;
        // A text made in the scratch is kept until the records are written.
        if (!core::is_view_container_kind(view.kind) && in_scratch(record.value)) {
          held_at.push_back({k, held_values.size()});
          held_values.append(record.value);
        }
      }
      for (const auto& [k, begin] : held_at) {
        plain[k].value = std::string_view(held_values).substr(begin, plain[k].value.size());
      }
      records = plain;
    }
    if (counts.deepest_container > limits.max_value_nesting_depth ||
        !text.plain_records(records)) {
      return false;
    }
    count += events.size();
    writer.count_plain_events(events.size(), counts.elements, counts.deepest_container,
                              counts.lists, counts.tuples);
    return true;
  }

  // The records of one binding's views; false when the sink declines.
  bool write(std::span<const core::ViewEvent> events) {
    levels.resize(events.size());
    paths.clear();
    for (std::size_t k = 0; k < events.size(); ++k) {
      const core::ViewEvent& view = events[k];
      // Header-plane events are elements of header fields, which only the document projection
      // writes.
      if (view.plane == core::SourcePlane::kHeader) {
        header_seen = true;
        continue;
      }
      // Past the limit only the count goes on: the answer is then the limit's error.
      if (++count > options.limits.max_events) continue;
      Level& level = levels[k];
      const Level* parent =
          view.parent == core::ViewEvent::kNoParent ? nullptr : &levels[view.parent];
      level.stats = parent != nullptr ? parent->stats : PathStats{};
      ++level.stats.segments;
      level.stats.last_is_index = view.element;
      // A native path of plain keys and positions is its canonical path too ("$.a[0].b"): such
      // a path is the view's own, and only the others are built, each from its parent's.
      const bool plain_step = view.element || core::is_plain_path_key(view.key);
      level.native = plain_step && (parent == nullptr || parent->native);
      if (level.native) {
        level.begin = level.end = 0;
      } else {
        level.begin = paths.size();
        if (parent == nullptr) {
          paths.push_back('$');
        } else if (parent->native) {
          paths.append(events[view.parent].path);
        } else {
          paths.append(std::string_view(paths).substr(parent->begin, parent->end - parent->begin));
        }
        if (view.element) {
          paths.push_back('[');
          paths.append(view.key);
          paths.push_back(']');
        } else {
          if (view.key.empty()) base::internal_fault(kFaultEmptyMember);
          oxt::append_member_selector(paths, view.key);
        }
        level.end = paths.size();
      }
      // A key has no more code points than bytes: only one longer than the limit can break it,
      // and only such keys are counted.
      if (!view.element &&
          view.key.size() > std::max(level.stats.max_key_codepoints, max_key_codepoints)) {
        level.stats.max_key_codepoints = std::max<std::uint64_t>(
            level.stats.max_key_codepoints, base::count_utf8_scalars(view.key));
      }
      // The value's text is pointed at where it lies (a string's, the commonest) or in `kt`: an
      // optional made here and read back at once would stall on every record.
      oxt::OxtKind kind = container_oxt_kind(view.kind);
      const std::string_view* value = nullptr;
      // The walk found no control byte and no backslash in the value.
      bool value_controls_checked = false;
      KindAndText kt{kind, std::nullopt};
      if (view.value != nullptr) {
        // A string is its own text (and most values are strings).
        if (const auto* string = view.value->get_if<core::StringLiteral>()) {
          kind = oxt::OxtKind::StringLiteral;
          string_text = string->text;
          value = &string_text;
        } else {
          kt = portable_kind_and_text(*view.value, no_nodes, scratch);
          kind = kt.kind;
          if (kt.value) value = &*kt.value;
        }
      } else if (!core::is_view_container_kind(view.kind)) {
        // A literal handed as its text: the same projection, without a value made for it.
        if (view.kind == core::ValueKind::kStringLiteral) {
          kind = oxt::OxtKind::StringLiteral;
          value = &view.literal;
          value_controls_checked = view.literal_plain;
        } else {
          kt = portable_literal_kind_and_text(view.kind, view.literal, scratch);
          kind = kt.kind;
          if (kt.value) value = &*kt.value;
        }
      }
      RecordProvenance provenance;
      if (origin) {
        provenance.origin = *origin;
        // An element has no source range of its own.
        if (!view.element) {
          const std::uint64_t start = view.span.start.offset;
          const std::uint64_t end = view.span.end.offset;
          if (!source_range_fits(start, end, *options.source)) return false;
          span_text.clear();
          base::append_decimal(span_text, start);
          span_text.push_back(':');
          base::append_decimal(span_text, end);
          provenance.span = span_text;
        }
      }
      const std::string_view path =
          level.native ? view.path
                       : std::string_view(paths).substr(level.begin, level.end - level.begin);
      if (!writer.event(path, level.stats, kind, view.datatype, view.identity, value, provenance,
                        value_controls_checked)) {
        return false;
      }
    }
    return true;
  }

  struct Level {
    // The path text: the view's native path, or else `paths` from begin to end.
    bool native = false;
    std::size_t begin = 0;
    std::size_t end = 0;
    PathStats stats;
  };

  const RunelProjectionOptions& options;
  const std::uint64_t max_key_codepoints = options.limits.max_key_segment_codepoints;
  oxt::RunelTextWriter& text;
  TypedRunelWriter writer;
  bool begun = false;
  bool declined = false;
  bool header_seen = false;
  std::uint64_t count = 0;  // body events
  std::optional<std::string> origin;
  const NodeLiteralIndex no_nodes;  // views hold no node and no reference
  // Scratch of one binding.
  std::vector<Level> levels;  // by view
  std::string paths;
  std::string scratch;
  std::string span_text;
  std::string_view string_text;  // the text of the string value being written
  // Scratch of one plain binding: its records, each view's path depth, and the value texts
  // made in `scratch`, held (from where, for which record) until the records are written.
  std::vector<oxt::RunelPlainRecord> plain;
  std::vector<std::uint64_t> depths;
  std::string held_values;
  std::vector<std::pair<std::size_t, std::size_t>> held_at;
};

RunelViewSink::RunelViewSink(const RunelProjectionOptions& options, oxt::RunelTextWriter& text,
                             bool literal_texts)
    : state_(std::make_unique<State>(options, text)), literal_texts_(literal_texts) {}

RunelViewSink::~RunelViewSink() = default;

std::uint8_t RunelViewSink::shapes() const {
  return static_cast<std::uint8_t>((literal_texts_ ? core::kViewLiteralTexts : 0) |
                                   (state_->options.source ? 0 : core::kViewWithoutSpans));
}

bool RunelViewSink::binding(std::span<const core::ViewEvent> events) {
  State& s = *state_;
  if (s.declined) return false;
  if (!s.begun && !s.start()) s.declined = true;
  if (!s.declined && !s.write_plain(events) && !s.write(events)) s.declined = true;
  return !s.declined;
}

bool RunelViewSink::finish(const std::optional<core::HeaderFields>&) {
  State& s = *state_;
  if (s.declined || (!s.begun && !s.start())) return false;
  const oxt::OxtLimits& limits = s.options.limits;
  if (s.count > limits.max_events) {
    // The typed road refuses such a stream first, counting the events it would project; views
    // project one event each. The record road judges it otherwise.
    if (s.header_seen || s.origin) return false;
    result_ = std::unexpected(
        *oxt::runel_limit_error("max_events", s.count, limits.max_events, std::nullopt));
    return true;
  }
  if (!s.writer.within_stream_limits()) return false;
  auto length = s.text.finish();
  if (!length) return false;
  result_ = *length;
  return true;
}

std::optional<std::expected<std::string, oxt::RunelError>> write_view_runel(
    const core::CompileResult& compiled, const RunelProjectionOptions& options) {
  oxt::RunelTextWriter text(options.limits);
  RunelViewSink sink(options, text);
  const std::optional<bool> fed = core::feed_binding_views(compiled, sink);
  if (!fed || !*fed) return std::nullopt;
  if (!sink.result()) return std::unexpected(sink.result().error());
  return text.take_text();
}

}  // namespace ovra::portable::detail
