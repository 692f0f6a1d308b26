// Native finalization: the events of one compile become one JSON value. Values are walked by
// coroutines on a heap frame stack (task.h), so neither nesting nor clone chains reach the C++
// stack; paths are entries of a per-call table and become text only when a finding or the
// include filter needs them.
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/path_text.h"
#include "finalize/finalize.h"
#include "finalize/finalize_support.h"
#include "finalize/path_table.h"
#include "finalize/task.h"

namespace ovra::finalize {

using core::ParsedValue;
using core::ValueKind;
using detail::FinalizeCode;

using detail::PathId;
using detail::Step;
using detail::StepKind;
using detail::Task;
using detail::Where;

namespace {

// ---- What finalization reads of a native event: kept here so a change of the event's storage
// touches these lines only.
bool is_body_event(const core::NativeEvent& event) {
  // Decides which events build_index takes in: events of other planes are skipped, so they cannot
  // become clone targets or displace a body value that has the same path.
  return event.source_plane() == core::SourcePlane::kBody;
}
// The key of a top-level binding's event (root and one member step), else none.
std::optional<std::string_view> top_level_key(const core::NativeEvent& event) {
  // The path counts its root as a segment, so $.a has size 2 and passes, while $.a.b has size 3
  // and is turned away. payload_streams collects these views in a set and TopLevelBinding carries
  // one, so the key's text has to outlive this call.
  if (event.path().size() != 2 || event.path()[1].kind != core::NativePathSegment::Kind::kKey) {
    return std::nullopt;
  }
  return event.path()[1].key.view();
}
// Segments that are neither a key nor an index produce no step. The steps for $.a[0] are member a,
// then index 0, which build_index applies one after another from the root entry. The kinds used
// here must agree with those of reference_step, or a reference would not find the path an event
// was filed under.
template <typename Visit>
void for_each_event_step(const core::NativeEvent& event, Visit&& visit) {
  for (const core::NativePathSegment& segment : event.path().steps()) {
    if (segment.kind == core::NativePathSegment::Kind::kKey) {
      visit(Step{StepKind::kMember, segment.key.view(), 0});
    } else if (segment.kind == core::NativePathSegment::Kind::kIndex) {
      visit(Step{StepKind::kIndex, {}, segment.index});
    }
  }
}
const ParsedValue& event_value(const core::NativeEvent& event) { return event.value(); }
std::optional<std::string_view> event_datatype(const core::NativeEvent& event) {
  if (!event.datatype()) return std::nullopt;
  return std::string_view(*event.datatype());
}
const core::AttributeMap& event_attributes(const core::NativeEvent& event) {
  return event.attributes();
}
const core::Span* event_span(const core::NativeEvent& event) { return &event.span(); }
// ----

using Datatype = std::optional<std::string_view>;

using detail::is_scalar;

// A typed value stands for its inner value under its own datatype.
const ParsedValue& unwrap_typed(const ParsedValue& value, Datatype& datatype) {
  // With nested typed values the innermost one decides, even when it has no datatype: an outer
  // "number" around an inner typed value without one ends as none. A value that is not typed
  // leaves the caller's datatype as it was. The result points into the given value, so that must
  // stay alive.
  const ParsedValue* at = &value;
  while (const core::TypedValue* typed = at->get_if<core::TypedValue>()) {
    datatype = typed->datatype ? Datatype(*typed->datatype) : std::nullopt;
    at = typed->value.get();
  }
  return *at;
}

// Turns one step of a written reference into the form the path table looks up. lookup_target turns
// away attribute steps before it calls this, so its lookups use the member and index cases.
Step reference_step(const core::ReferenceSegment& segment) {
  switch (segment.kind) {
    case core::ReferenceSegmentKind::kMember:
      return Step{StepKind::kMember, segment.key, 0};
    case core::ReferenceSegmentKind::kIndex:
      return Step{StepKind::kIndex, {}, segment.index};
    case core::ReferenceSegmentKind::kAttribute:
      return Step{StepKind::kAttribute, segment.key, 0};
  }
  return {};
}

// The reference as written after its sigil: a.b[0], a["k y"].
std::string reference_text(const std::vector<core::ReferenceSegment>& steps) {
  std::string text;
  bool first = true;
  for (const core::ReferenceSegment& segment : steps) {
    switch (segment.kind) {
      case core::ReferenceSegmentKind::kMember:
        // The dot belongs only before a bare member that does not open the text. A quoted key
        // brings its own brackets and follows directly, so the members a, "k y" and b give a["k
        // y"].b.
        if (is_identifier_key(segment.key)) {
          if (!first) text.push_back('.');
          text.append(segment.key);
        } else {
          text.append(key_path_segment(segment.key));
        }
        break;
      case core::ReferenceSegmentKind::kIndex:
        core::push_index_segment(text, segment.index);
        break;
      case core::ReferenceSegmentKind::kAttribute:
        text.append(".@");
        text.append(key_path_segment(segment.key));
        break;
    }
    first = false;
  }
  return text;
}

// Spells the target as a path from the root for the cycle message. Since "$" is already there, no
// first step needs special handling, unlike in reference_text. The text is for reading; lookups go
// through path entries.
std::string clone_target_text(const std::vector<core::ReferenceSegment>& steps) {
  std::string text(1, '$');
  for (const core::ReferenceSegment& segment : steps) {
    if (segment.kind == core::ReferenceSegmentKind::kAttribute) {
      text.append(".@");
      text.append(key_path_segment(segment.key));
    } else if (segment.kind == core::ReferenceSegmentKind::kIndex) {
      core::push_index_segment(text, segment.index);
    } else {
      core::push_member_segment(text, segment.key);
    }
  }
  return text;
}

// Gives item_annotations its member names: item 2 is filed under the key "2".
std::string decimal_text(std::uint64_t value) {
  std::string text;
  core::push_decimal(text, value);
  return text;
}

// Whether a value, or an attribute map, holds a clone reference anywhere; one explicit stack.
struct CloneScan {
  // The caller seeds either list with pointers to what should be scanned, and the pointees must
  // outlive run. A false result leaves both lists empty, so the same object can take the next
  // seed; a true result may leave entries behind.
  std::vector<const ParsedValue*> values;
  std::vector<const core::AttributeMap*> maps;

  // Pops one map or value at a time and pushes what it contains, so the depth of the data costs
  // list space and not call depth. Maps are drained before values, but the order has no effect on
  // the answer, since the loop ends only at a clone or when both lists are empty.
  bool run() {
    while (!values.empty() || !maps.empty()) {
      if (!maps.empty()) {
        const core::AttributeMap* map = maps.back();
        maps.pop_back();
        for (const core::AttributeMapItem& item : *map) {
          if (item.entry.value) values.push_back(item.entry.value.get());
          if (!item.entry.attributes.empty()) maps.push_back(&item.entry.attributes);
          if (!item.entry.object_members.empty()) maps.push_back(&item.entry.object_members);
        }
        continue;
      }
      const ParsedValue* value = values.back();
      values.pop_back();
      switch (value->kind()) {
        case ValueKind::kCloneReference:
          return true;
        case ValueKind::kTypedValue: {
          const auto& typed = *value->get_if<core::TypedValue>();
          values.push_back(typed.value.get());
          if (!typed.attributes.empty()) maps.push_back(&typed.attributes);
          break;
        }
        case ValueKind::kListNode:
          for (const ParsedValue& item : value->get_if<core::ListNode>()->items)
            values.push_back(&item);
          break;
        case ValueKind::kTupleLiteral:
          for (const ParsedValue& item : value->get_if<core::TupleLiteral>()->items) {
            values.push_back(&item);
          }
          break;
        case ValueKind::kObjectNode:
          for (const core::ParsedBinding& member : value->get_if<core::ObjectNode>()->members) {
            values.push_back(&member.value);
            if (!member.attributes().empty()) maps.push_back(&member.attributes());
          }
          break;
        case ValueKind::kNodeLiteral: {
          const auto& node = *value->get_if<core::NodeLiteral>();
          for (const ParsedValue& child : node.children) values.push_back(&child);
          for (const core::AttributeMap& block : node.attribute_blocks) maps.push_back(&block);
          break;
        }
        // Scalars and pointer references land here: they hold no further values to push.
        default:
          break;
      }
    }
    return false;
  }
};

// Whether finalization can meet a clone reference. Every body value arrives as an event of its
// own, so a clone there is some event's value; values inside attributes, and header values, are
// scanned.
bool references_possible(std::span<const core::NativeEvent> events,
                         const std::optional<core::HeaderFields>& header) {
  // The answer becomes track_identities_. True means that paths are interned, open values are
  // marked and payload_streams refuses to stream; false lets all three be skipped. Scanning each
  // event's attributes at once keeps the work lists short, and one hit ends the search.
  CloneScan scan;
  for (const core::NativeEvent& event : events) {
    if (event_value(event).kind() == ValueKind::kCloneReference) return true;
    if (!event_attributes(event).empty()) {
      scan.maps.push_back(&event_attributes(event));
      if (scan.run()) return true;
    }
  }
  if (header) {
    for (const auto& [name, value] : header->field_values) {
      scan.values.push_back(&value.get());
      if (scan.run()) return true;
    }
  }
  return false;
}

// Holds the state of one finalization: path table, filter marks, open values, clone budget and
// findings. The entry coroutines walk the values and place results in the document's arena, while
// findings collect here in the order met and are taken out by the caller afterwards. Events,
// options and document are referenced and not owned, so they must outlive the object.
class Finalizer {
 public:
  // The include paths are moved out of the caller's options, so after this the filter member is
  // the place to read them. Each bound is the caller's figure or the ceiling, whichever is lower:
  // with no weight given it is 10,000,000, with 500 given it is 500, and with 20,000,000 given it
  // is 10,000,000 again.
  Finalizer(std::span<const core::NativeEvent> events, FinalizeOptions& options,
            JsonDocument& document)
      : events_(events),
        options_(options),
        arena_(document.arena()),
        findings_(options.mode),
        filter_{std::move(options.include_paths), options.include_filter},
        weight_bound_(
            detail::effective_bound(options.max_materialized_weight, kMaterializedWeightCeiling)),
        depth_bound_(detail::effective_bound(options.max_reference_depth, kReferenceDepthCeiling)),
        track_identities_(references_possible(events, options.header_fields)) {}

  detail::FrameStack& frames() { return frames_; }
  detail::Findings& findings() { return findings_; }

  // In header scope the fields sit directly below the root entry; for the whole document
  // header_of_full puts them below a "header" step instead, so filter tests and findings see
  // different paths for the same field.
  Task<JsonValue> run() {
    const core::DocumentScope scope = options_.scope;
    if (scope == core::DocumentScope::kPayload) co_return co_await payload();
    if (scope == core::DocumentScope::kHeader) co_return co_await header(detail::kRootPath);
    // Payload first, so its findings precede the header's.
    const JsonValue payload_value = co_await payload();
    const JsonValue header_value = co_await header_of_full();
    // The members are written header first although the payload was computed first.
    // finalize_json_text keeps the same two orders, so both entries agree on the text and on the
    // sequence of findings.
    detail::ObjectBuilder full;
    full.append_new(arena_, "header", header_value);
    full.append_new(arena_, "payload", payload_value);
    co_return full.build(arena_);
  }

 private:
  bool filtering() const { return filter_.enabled; }
  // Whatever lies inside an included path is included, so once a path is known to be inside,
  // its descendants are not tested again (testing texts on a deep descent would cost O(d^2)).
  bool included(const Where& where) {
    // With the include path $.a.b, $.a passes as an ancestor but is not marked, so its members are
    // still tested: $.a.c is refused, while $.a.b passes and is marked as inside. Path text is
    // built only when the filter is on and the base has no mark yet.
    if (!filter_.enabled || is_inside(where.base)) return true;
    const std::string text = paths_.text(where);
    if (!path_included(filter_, text)) return false;
    if (detail::path_inside_include(filter_, text)) mark_inside(paths_.intern(where));
    return true;
  }
  // The mark list grows only when a mark is made, so an id past its end simply means unmarked.
  bool is_inside(PathId id) const { return id < inside_.size() && inside_[id] != 0; }
  void mark_inside(PathId id) {
    // Growing to the table's current size, and not just to this id, avoids a resize for each
    // following mark. The id + 1 term guarantees room for the write below.
    if (inside_.size() <= id) inside_.resize(std::max<std::size_t>(paths_.size(), id + 1), 0);
    inside_[id] = 1;
  }
  // The table entry of a value's path, inheriting the filter's verdict of its parent.
  PathId enter(const Where& where) {
    const PathId id = track_identities_ ? paths_.intern(where) : paths_.append(where);
    // A Where without a last step stands for its base itself, so there is no parent to inherit
    // from in that case.
    if (filter_.enabled && where.last && is_inside(where.base)) mark_inside(id);
    return id;
  }
  // composite calls this in pairs, +1 before it builds a value and -1 when the value is done. A
  // missing -1 would leave the path looking open, and each later clone of it would be reported as
  // a cycle. The count passes through int so that a delta of -1 works on the unsigned entry.
  void mark(PathId id, int delta) {
    if (active_.size() <= id) active_.resize(std::max<std::size_t>(paths_.size(), id + 1), 0);
    active_[id] = static_cast<std::uint32_t>(static_cast<int>(active_[id]) + delta);
  }
  bool is_active(PathId id) const { return id < active_.size() && active_[id] != 0; }

  // ---- Top level ----------------------------------------------------------------------------

  Task<JsonValue> payload() {
    // Annotations gather in their own builder because they form one "@" member that follows all
    // bindings. insert lets a later binding with an equal key replace the earlier value.
    detail::ObjectBuilder object;
    detail::ObjectBuilder annotations;
    for (const core::NativeEvent& event : events_) {
      // Most events are nested values, read through their bindings' values: no frame for them.
      if (!top_level_key(event)) continue;
      std::optional<TopLevelBinding> binding = co_await top_level_binding(event);
      if (!binding) continue;
      object.insert(arena_, binding->key, binding->value);
      if (binding->annotation) annotations.insert(arena_, binding->key, *binding->annotation);
    }
    // "@" is a reserved key, so top_level_binding has yielded no member of that name and
    // append_new cannot create a duplicate.
    if (!annotations.empty()) object.append_new(arena_, "@", annotations.build(arena_));
    co_return object.build(arena_);
  }

 public:
  // Whether payload_text writes what payload() builds: with every top-level key distinct, no
  // member is replaced and the annotations' keys are distinct too; with no clone to meet, no
  // value is read from another binding, so each binding's values can be freed once written.
  bool payload_streams() const {
    // Repeated keys are counted before the filter or the reserved names are considered, so the
    // answer can be false even where the repeated binding would be left out. For the keys a, b, a
    // the third insert fails, and finalize_json_text then builds the whole value in place of
    // streaming it.
    if (track_identities_) return false;
    absl::flat_hash_set<absl::string_view> keys;
    for (const core::NativeEvent& event : events_) {
      const std::optional<std::string_view> key = top_level_key(event);
      if (key && !keys.insert(absl::string_view(key->data(), key->size())).second) return false;
    }
    return true;
  }

  // The text of payload(), written one binding at a time (see payload_streams).
  Task<bool> payload_text(std::string& out) {
    // Annotation text is kept apart while the bindings are written, because the "@" member can be
    // placed only once the last binding is known; close_payload_text receives both parts and
    // finishes the object.
    std::string annotations;
    out.push_back('{');
    bool first = true;
    for (const core::NativeEvent& event : events_) {
      // Most events are nested values, read through their bindings' values: no frame for them.
      if (!top_level_key(event)) continue;
      std::optional<TopLevelBinding> binding = co_await top_level_binding(event);
      if (!binding) continue;
      append_binding(*binding, out, first, annotations);
      // The binding's value lives in the arena, so this must come after append_binding has turned
      // it into text. Nothing taken from the arena may be kept from one round of the loop to the
      // next.
      arena_.release();
    }
    detail::close_payload_text(out, first, annotations);
    // The result is true on every path; the outcome is in the text and in the findings.
    co_return true;
  }

  // One top-level binding's text, as payload_text writes it; false when it has a finding.
  Task<bool> binding_text(const detail::TopLevelParts& parts, std::string& out, bool& first,
                          std::string& annotations) {
    // On false, the output, the comma flag and the annotations are untouched, since the check
    // precedes the append. Findings are not cleared here, so after one finding each later call on
    // this object returns false too. A binding the filter leaves out writes nothing and still
    // returns true.
    std::optional<TopLevelBinding> binding = co_await top_level_binding(parts);
    if (findings_.any()) co_return false;
    if (binding) append_binding(*binding, out, first, annotations);
    arena_.release();
    co_return true;
  }

  // The header alone: the value of the header scope, or the "header" member of the whole
  // document's.
  Task<JsonValue> header_alone(bool in_document) {
    if (in_document) co_return co_await header_of_full();
    co_return co_await header(detail::kRootPath);
  }

  Task<JsonValue> header_of_full() {
    const PathId header_base =
        paths_.intern(detail::kRootPath, Step{StepKind::kRawMember, "header", 0});
    co_return co_await header(header_base);
  }

 private:
  // The key is a view of the caller's text and the values rest in the arena, so a binding must be
  // used up before the arena is released.
  struct TopLevelBinding {
    std::string_view key;
    JsonValue value;
    std::optional<JsonValue> annotation;
  };

  // Two comma rules are needed: the member text may already hold an opening brace, so a flag tells
  // whether a member was written, while the annotation text starts empty and can be tested
  // directly. With a=1 annotated and b=2 plain, the members read "a":1,"b":2 and the annotations
  // hold an entry for a alone.
  static void append_binding(const TopLevelBinding& binding, std::string& out, bool& first,
                             std::string& annotations) {
    if (!first) out.push_back(',');
    first = false;
    append_json_member(out, binding.key, binding.value);
    if (binding.annotation) {
      if (!annotations.empty()) annotations.push_back(',');
      append_json_member(annotations, binding.key, *binding.annotation);
    }
  }

  // The member a top-level binding's event gives the payload, with its annotation; none for
  // other events and for bindings the filter leaves out or whose key is reserved.
  Task<std::optional<TopLevelBinding>> top_level_binding(const core::NativeEvent& event) {
    const std::optional<std::string_view> key = top_level_key(event);
    if (!key) co_return std::nullopt;
    co_return co_await top_level_binding(detail::TopLevelParts{
        *key, &event_value(event), event_datatype(event), &event_attributes(event),
        event_span(event)});
  }

  Task<std::optional<TopLevelBinding>> top_level_binding(const detail::TopLevelParts& parts) {
    // The filter is asked before the reserved names, so a reserved key that is filtered out raises
    // no finding. A reserved key that is included is reported and gives neither a value nor an
    // annotation.
    const std::string_view key = parts.key;
    const Where where{detail::kRootPath, Step{StepKind::kMember, key, 0}};
    if (!included(where)) co_return std::nullopt;
    if (is_reserved_json_key(key)) {
      findings_.report(FinalizeCode::kReservedKey, {key}, paths_.text(where));
      co_return std::nullopt;
    }
    TopLevelBinding binding{key, JsonValue(), std::nullopt};
    const ParsedValue& value = *parts.value;
    // Starts from the binding's own datatype; unwrap_typed overwrites it when the value is itself
    // typed.
    Datatype datatype = parts.datatype;
    const ParsedValue& inner = unwrap_typed(value, datatype);
    if (is_scalar(inner.kind())) {
      binding.value = scalar(inner, where, std::nullopt, datatype, parts.span);
    } else {
      binding.value = co_await composite(inner, where, std::nullopt, datatype, parts.span);
    }
    const core::AttributeMap& attributes = *parts.attributes;
    if (needs_annotation(attributes, value)) {
      binding.annotation = co_await binding_annotation(attributes, value, where);
    }
    co_return binding;
  }

  // Without header fields the result is an empty object and not an absent value. The fields are
  // handed on with no datatype and no span, so findings raised inside them rely on the path to say
  // where they are.
  Task<JsonValue> header(PathId base) {
    detail::ObjectBuilder object;
    if (!options_.header_fields) co_return object.build(arena_);
    for (const auto& [key, value] : ordered_header_fields(*options_.header_fields)) {
      const Where where{base, Step{StepKind::kRawMember, key, 0}};
      if (!included(where)) continue;
      if (is_reserved_json_key(key)) {
        findings_.report(FinalizeCode::kReservedKey, {key}, paths_.text(where));
        continue;
      }
      object.insert(arena_, key, co_await child(*value, where, std::nullopt, nullptr));
    }
    co_return object.build(arena_);
  }

  // Names the same three kinds for which item_list returns a list; the two must change together,
  // or a container's item annotations would be skipped.
  static bool has_items(const ParsedValue& value) {
    return value.kind() == ValueKind::kListNode || value.kind() == ValueKind::kTupleLiteral ||
           value.kind() == ValueKind::kNodeLiteral;
  }
  // Only attributes, or an item carrying attributes, make an annotation; most containers have
  // neither, and are then not walked a second time.
  static bool needs_annotation(const core::AttributeMap& attributes, const ParsedValue& value) {
    // Looks just at an item's outer typed value, which is the same test item_annotations applies.
    // A true answer means there is something to walk, not that an annotation will result, since
    // the filter and the reserved keys can still remove what is found.
    if (!attributes.empty()) return true;
    const std::vector<ParsedValue>* items = item_list(value);
    if (items == nullptr) return false;
    return std::any_of(items->begin(), items->end(), [](const ParsedValue& item) {
      const auto* typed = item.get_if<core::TypedValue>();
      return typed != nullptr && !typed->attributes.empty();
    });
  }
  static const std::vector<ParsedValue>* item_list(const ParsedValue& value) {
    if (const auto* list = value.get_if<core::ListNode>()) return &list->items;
    if (const auto* tuple = value.get_if<core::TupleLiteral>()) return &tuple->items;
    if (const auto* node = value.get_if<core::NodeLiteral>()) return &node->children;
    return nullptr;
  }

  // The annotation of a binding or member: its attributes, then "@items" of its container.
  Task<std::optional<JsonValue>> binding_annotation(const core::AttributeMap& attributes,
                                                    const ParsedValue& value, const Where& where) {
    std::optional<JsonValue> own;
    const PathId id = enter(where);
    if (!attributes.empty()) own = co_await attribute_object(attributes, id, StepKind::kAttribute);
    std::optional<JsonValue> items;
    if (has_items(value)) items = co_await item_annotations(value, id);
    // With just one of the two parts present, that part is the annotation as it stands. Merging
    // puts "@items" beside the attribute keys; with neither part the result is none.
    if (!own) co_return items;
    if (!items) co_return own;
    co_return co_await merge_objects(*own, *items);
  }

  // ---- Values -------------------------------------------------------------------------------

  // A value at `where`: scalars directly, everything else through its own frame.
  Task<JsonValue> child(const ParsedValue& value, Where where, Datatype datatype,
                        const core::Span* span) {
    // A typed value's datatype takes the place of the one passed in. Scalars are answered here,
    // which saves the frame a composite value needs.
    const ParsedValue& inner = unwrap_typed(value, datatype);
    if (is_scalar(inner.kind())) co_return scalar(inner, where, std::nullopt, datatype, span);
    co_return co_await composite(inner, where, std::nullopt, datatype, span);
  }

  // `identity` is the clone target whose value this is; none means the path itself.
  Task<JsonValue> composite(const ParsedValue& value, Where where, std::optional<PathId> identity,
                            Datatype datatype, const core::Span* span) {
    // For a clone the two ids differ. If $.b is a clone of $.a, id is $.b, so findings and the
    // paths below name the place being filled, while self is $.a, so the target counts as open and
    // a further clone of $.a inside it is recognized as a cycle.
    const PathId id = enter(where);
    const PathId self = identity.value_or(id);
    if (track_identities_ && is_active(self)) {
      findings_.report(FinalizeCode::kCycleAt, {paths_.text(id)}, paths_.text(id));
      co_return JsonValue();
    }
    // The mark is set only after the cycle check has passed and is taken back once the value is
    // built, so the early return above needs no clean-up.
    if (track_identities_) mark(self, +1);
    JsonValue result;
    // Callers must unwrap typed values and answer scalars themselves before they come here; any
    // kind not listed is treated as an internal fault.
    switch (value.kind()) {
      case ValueKind::kListNode:
        result = co_await array(value.get_if<core::ListNode>()->items, id, span);
        break;
      case ValueKind::kTupleLiteral:
        result = co_await array(value.get_if<core::TupleLiteral>()->items, id, span);
        break;
      case ValueKind::kObjectNode:
        result = co_await object(*value.get_if<core::ObjectNode>(), id);
        break;
      case ValueKind::kNodeLiteral:
        result = co_await node(*value.get_if<core::NodeLiteral>(), id, span);
        break;
      case ValueKind::kCloneReference:
        result = co_await clone(*value.get_if<core::CloneReference>(), id, datatype, span);
        break;
      case ValueKind::kPointerReference: {
        // Pointers are not followed: a pointer to a.b becomes the string "~>a.b" with an
        // unresolved finding at the pointer's own span.
        const auto& pointer = *value.get_if<core::PointerReference>();
        const std::string text = "~>" + reference_text(pointer.path);
        findings_.report(FinalizeCode::kUnresolvedReference, {text}, paths_.text(id),
                         &pointer.span);
        result = arena_.string(text);
        break;
      }
      default:
        throw base::InternalFault("finalization met a scalar as a composite value");
    }
    if (track_identities_) mark(self, -1);
    co_return result;
  }

  JsonValue scalar(const ParsedValue& value, const Where& where, std::optional<PathId> identity,
                   Datatype datatype, const core::Span* span) {
    // Only a clone target's identity can already be on the descent; without one open, a
    // scalar's path is new below its ancestors.
    if (!reference_stack_.empty()) {
      // find adds no entry to the path table, unlike intern. A path without an entry cannot have
      // been marked as open, so a miss here settles the question.
      const std::optional<PathId> self = identity ? identity : paths_.find(where);
      if (self && is_active(*self)) {
        const std::string text = paths_.text(where);
        findings_.report(FinalizeCode::kCycleAt, {text}, text);
        return JsonValue();
      }
    }
    // The reporter builds the path's text only if a finding is made, so a scalar without findings
    // costs no text.
    ScalarReport report(*this, where);
    return detail::scalar_json(value, datatype, span, texts_, report);
  }

  // Reports a scalar's findings at its path.
  class ScalarReport final : public detail::ScalarFindings {
   public:
    // Keeps references to the finalizer and to the caller's Where, so it must not outlive the
    // scalar call that creates it.
    ScalarReport(Finalizer& finalizer, const Where& where) : finalizer_(finalizer), where_(where) {}
    void report(FinalizeCode code, std::initializer_list<core::MessageArg> args,
                const core::Span* span) override {
      finalizer_.findings_.report(code, args, finalizer_.paths_.text(where_), span);
    }

   private:
    Finalizer& finalizer_;
    const Where& where_;
  };

  // ---- Containers ---------------------------------------------------------------------------

  Task<JsonValue> array(const std::vector<ParsedValue>& items, PathId id, const core::Span* span) {
    // Items the filter leaves out are dropped and the rest close up: with the include path $.l[2],
    // a list of three gives an array of one. Paths still use the source index, so a finding on
    // that item names position 2. Items take the span of the container handed in.
    std::vector<JsonValue> out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Where where{id, Step{StepKind::kIndex, {}, i}};
      if (!included(where)) continue;
      Datatype datatype;
      const ParsedValue& inner = unwrap_typed(items[i], datatype);
      if (is_scalar(inner.kind())) {
        out.push_back(scalar(inner, where, std::nullopt, datatype, span));
      } else {
        out.push_back(co_await composite(inner, where, std::nullopt, datatype, span));
      }
    }
    co_return arena_.array(out);
  }

  // Follows the same steps as the top level, but for each member of a nested object: filter,
  // reserved key, value, then annotation. Findings on scalars use the member's span. When a key
  // occurs twice, insert lets the later value stand.
  Task<JsonValue> object(const core::ObjectNode& node, PathId id) {
    detail::ObjectBuilder out;
    detail::ObjectBuilder annotations;
    for (const core::ParsedBinding& member : node.members) {
      const Where where{id, Step{StepKind::kMember, member.key, 0}};
      if (!included(where)) continue;
      if (is_reserved_json_key(member.key)) {
        findings_.report(FinalizeCode::kReservedKey, {member.key.view()}, paths_.text(where));
        continue;
      }
      // The member's own datatype applies unless its value is typed, in which case unwrap_typed
      // puts the typed value's datatype, or none, in its place.
      Datatype datatype = member.datatype() ? Datatype(*member.datatype()) : std::nullopt;
      const ParsedValue& inner = unwrap_typed(member.value, datatype);
      if (is_scalar(inner.kind())) {
        out.insert(arena_, member.key, scalar(inner, where, std::nullopt, datatype, &member.span));
      } else {
        out.insert(arena_, member.key,
                   co_await composite(inner, where, std::nullopt, datatype, &member.span));
      }
      if (needs_annotation(member.attributes(), member.value)) {
        std::optional<JsonValue> annotation =
            co_await binding_annotation(member.attributes(), member.value, where);
        if (annotation) annotations.insert(arena_, member.key, *annotation);
      }
    }
    if (!annotations.empty()) out.append_new(arena_, "@", annotations.build(arena_));
    co_return out.build(arena_);
  }

  // Builds an object with "$node" for the tag, "@" for the attributes and "$children" for the
  // content. These names are fixed and distinct, so append_new needs no check for duplicates.
  // "$children" is present even when it is empty, while "@" appears only when it has members.
  Task<JsonValue> node(const core::NodeLiteral& node, PathId id, const core::Span* span) {
    detail::ObjectBuilder out;
    out.append_new(arena_, "$node", arena_.string(node.tag));
    if (!node.attribute_blocks.empty()) {
      const PathId base = enter(Where{id, Step{StepKind::kAt, {}, 0}});
      // Blocks merge in source order, so later ones win on equal keys: {x=1, y=2} followed by
      // {x=3} gives x=3 and y=2. If the filter or the reserved keys leave nothing, the merged
      // object is empty and "@" is omitted.
      JsonValue merged = arena_.object({});
      for (const core::AttributeMap& block : node.attribute_blocks) {
        const JsonValue block_value = co_await attribute_object(block, base, StepKind::kAttribute);
        merged = co_await merge_objects(merged, block_value);
      }
      if (!merged.members().empty()) out.append_new(arena_, "@", merged);
    }
    std::vector<JsonValue> children;
    children.reserve(node.children.size());
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      // Each child adds one entry, so a position in "$children" is the same position
      // item_annotations uses in "@items" for this node.
      children.push_back(co_await child(node.children[i], Where{id, Step{StepKind::kIndex, {}, i}},
                                        std::nullopt, span));
    }
    out.append_new(arena_, "$children", arena_.array(children));
    co_return out.build(arena_);
  }

  // ---- Attribute annotations ----------------------------------------------------------------

  // The attributes of a map (kind kAttribute: paths base.@.key) or the members of an entry
  // (kind kMember: paths base.key), in ascending key order; nested attributes under "@".
  Task<JsonValue> attribute_object(const core::AttributeMap& map, PathId base, StepKind kind) {
    // An entry's own attributes do not go into its value but under this level's "@", by the
    // entry's key. An attribute a=1 that itself carries b=2 gives {"a":1,"@":{"a":{"b":2}}}.
    detail::ObjectBuilder out;
    detail::ObjectBuilder nested;
    for (const core::AttributeMapItem& item : map) {
      const Where where{base, Step{kind, item.key, 0}};
      if (!included(where)) continue;
      if (is_reserved_json_key(item.key)) {
        findings_.report(FinalizeCode::kReservedKey, {item.key}, paths_.text(where));
        continue;
      }
      const core::AttributeEntry& entry = item.entry;
      JsonValue value;
      // Object members take precedence over a plain value. An entry with neither keeps the default
      // JsonValue and still gets its key in the result.
      if (!entry.object_members.empty()) {
        value = co_await attribute_object(entry.object_members, enter(where), StepKind::kMember);
      } else if (entry.value) {
        const Datatype datatype = entry.datatype ? Datatype(*entry.datatype) : std::nullopt;
        value = co_await child(*entry.value, where, datatype, nullptr);
      }
      out.insert(arena_, item.key, value);
      if (!entry.attributes.empty()) {
        nested.insert(
            arena_, item.key,
            co_await attribute_object(entry.attributes, enter(where), StepKind::kAttribute));
      }
    }
    if (!nested.empty()) out.append_new(arena_, "@", nested.build(arena_));
    co_return out.build(arena_);
  }

  Task<std::optional<JsonValue>> item_annotations(const ParsedValue& value, PathId id) {
    const std::vector<ParsedValue>* items = item_list(value);
    if (items == nullptr) co_return std::nullopt;
    detail::ObjectBuilder by_position;
    // Only items with attributes are listed, by their index in the source. If just the third item
    // carries x=1, the result is {"@items":{"2":{"x":1}}}. Items whose attributes all fall away
    // are skipped, and when no item remains the result is none and not an empty "@items".
    for (std::size_t i = 0; i < items->size(); ++i) {
      const auto* typed = (*items)[i].get_if<core::TypedValue>();
      if (typed == nullptr || typed->attributes.empty()) continue;
      const PathId item_id = enter(Where{id, Step{StepKind::kIndex, {}, i}});
      const JsonValue attributes =
          co_await attribute_object(typed->attributes, item_id, StepKind::kAttribute);
      if (!attributes.members().empty()) {
        by_position.insert(arena_, decimal_text(i), attributes);
      }
    }
    if (by_position.empty()) co_return std::nullopt;
    detail::ObjectBuilder annotation;
    annotation.append_new(arena_, "@items", by_position.build(arena_));
    co_return annotation.build(arena_);
  }

  // `incoming` merged into `target`: objects under one key merge, anything else replaces.
  Task<JsonValue> merge_objects(JsonValue target, JsonValue incoming) {
    detail::ObjectBuilder out;
    // Starts from a copy of the target, so neither input changes. Merging {a:{x:1}, b:2} with
    // {a:{y:3}, b:4} gives {a:{x:1, y:3}, b:4}: the two objects under a combine, and b is
    // replaced.
    for (const JsonMember& member : target.members()) out.insert(arena_, member.key, member.value);
    for (const JsonMember& member : incoming.members()) {
      // The pointer leads into this builder, so nothing may be inserted into it until the merged
      // value is assigned. The nested merge respects that by working in a builder of its own.
      JsonValue* present = out.find(member.key);
      if (present != nullptr && present->is_object() && member.value.is_object()) {
        *present = co_await merge_objects(*present, member.value);
      } else {
        out.insert(arena_, member.key, member.value);
      }
    }
    co_return out.build(arena_);
  }

  // ---- References ---------------------------------------------------------------------------

  // The body values by path; built at the first reference, pointing into the events.
  void build_index() {
    // The flag is needed because an empty index is a valid outcome and must not lead to another
    // pass over the events.
    if (index_built_) return;
    index_built_ = true;
    for (const core::NativeEvent& event : events_) {
      if (!is_body_event(event)) continue;
      PathId id = detail::kRootPath;
      // Interning step by step gives the same id that the walk and lookup_target reach for this
      // path, which is what lets ids stand in for path texts. If two events share a path, the
      // later one wins, as it does when payload inserts members.
      for_each_event_step(event, [&](const Step& step) { id = paths_.intern(id, step); });
      index_.insert_or_assign(id, &event_value(event));
    }
  }

  // The indexed value a reference's steps name, with its path; none for an attribute step or a
  // path no event has.
  std::optional<std::pair<PathId, const ParsedValue*>> lookup_target(
      const std::vector<core::ReferenceSegment>& steps) {
    // The index must exist before the first find, since building it is what enters the event paths
    // in the table. Having an entry is still not enough: the walk also interns paths that belong
    // to no event, so the id has to be in the index as well.
    build_index();
    PathId id = detail::kRootPath;
    for (const core::ReferenceSegment& segment : steps) {
      if (segment.kind == core::ReferenceSegmentKind::kAttribute) return std::nullopt;
      const std::optional<PathId> next = paths_.find(id, reference_step(segment));
      if (!next) return std::nullopt;
      id = *next;
    }
    const auto it = index_.find(id);
    if (it == index_.end()) return std::nullopt;
    return std::pair{id, it->second};
  }

  // Replaces a reference by its target's value, built at the place of the reference. The checks
  // run in order: target known, target not open, depth, then budget. Each refusal makes one
  // finding and yields the reference as text, such as "~a.b", so the surrounding value is still
  // completed.
  Task<JsonValue> clone(const core::CloneReference& reference, PathId at, Datatype datatype,
                        const core::Span* span) {
    const std::string shown = "~" + reference_text(reference.path);
    const auto target = lookup_target(reference.path);
    if (!target) {
      findings_.report(FinalizeCode::kUnresolvedReference, {shown}, paths_.text(at),
                       &reference.span);
      co_return arena_.string(shown);
    }
    const auto [target_id, target_value] = *target;
    // For a = [~a], composite has marked $.a as open when the clone at $.a[0] arrives, so the item
    // becomes the string "~a" and the descent ends.
    if (is_active(target_id)) {
      const std::string here = paths_.text(at);
      findings_.report(FinalizeCode::kCycleThrough, {here, clone_target_text(reference.path)},
                       here);
      co_return arena_.string(shown);
    }
    // The stack holds the references already open. With a bound of 2 a second nested reference
    // passes, since one is open; a third finds two open and is refused, reported as depth 3
    // against 2.
    if (reference_stack_.size() >= depth_bound_) {
      findings_.report(FinalizeCode::kDepthExceeded,
                       {static_cast<std::uint64_t>(reference_stack_.size() + 1), depth_bound_},
                       paths_.text(at));
      co_return arena_.string(shown);
    }
    if (!(co_await charge(target_id, *target_value, at))) co_return arena_.string(shown);
    // Pushed only after all checks have passed, and popped once the value is built. While the
    // stack is not empty, scalar also checks for open paths, and its size is the depth tested
    // above.
    reference_stack_.push_back(target_id);
    // A datatype given with the reference holds unless the target is a typed value, which then
    // brings its own.
    Datatype in_effect = datatype;
    const ParsedValue& inner = unwrap_typed(*target_value, in_effect);
    const Where where{at, std::nullopt};
    JsonValue result;
    if (is_scalar(inner.kind())) {
      result = scalar(inner, where, target_id, in_effect, span);
    } else {
      result = co_await composite(inner, where, target_id, in_effect, span);
    }
    reference_stack_.pop_back();
    co_return result;
  }

  // Adds the target's weight to the running total of this finalization and tells whether the clone
  // may be built. With a bound of 10 and a target of weight 3, three clones bring the total to 9;
  // a fourth would make 12 and is refused.
  Task<bool> charge(PathId target, const ParsedValue& value, PathId at) {
    std::uint64_t weight = 0;
    // Each target is weighed once per call: a target cloned many times is not walked again.
    if (const auto it = target_weights_.find(target); it != target_weights_.end()) {
      weight = it->second;
    } else {
      weight = co_await value_weight(value, Where{target, std::nullopt});
      target_weights_.emplace(target, weight);
    }
    // Saturating addition stays at the largest number on overflow; a wrapped sum could come out
    // small and slip under the bound.
    const std::uint64_t total = detail::saturating_add(accumulated_weight_, weight);
    if (total <= weight_bound_) {
      // The total moves only when the clone is accepted, so a refused heavy target does not use up
      // budget that a lighter one may still fit into.
      accumulated_weight_ = total;
      co_return true;
    }
    findings_.report(FinalizeCode::kBudgetExceeded, {paths_.text(target), total, weight_bound_},
                     paths_.text(at));
    co_return false;
  }

  bool seen_holds(const Where& where) const {
    // The empty test avoids a path lookup for each value while no clone is being weighed.
    if (seen_.empty()) return false;
    const std::optional<PathId> id = paths_.find(where);
    return id && seen_.contains(*id);
  }

  // Estimates how much a value adds when it is copied. Lists, tuples and objects weigh the sum of
  // their contents, so [1, [2, 3], []] weighs 1 + 2 + 0 = 3 and an empty container weighs 0.
  // Clones count with the weight of their target, which makes doubling chains visible before
  // anything is built.
  Task<std::uint64_t> value_weight(const ParsedValue& value, Where where) {
    // Stops endless weighing. With a = [~b] and b = [~a], weighing a passes through the clones at
    // $.a[0] and $.b[0] and returns to $.a[0], which is still in seen_ and therefore counts as 1.
    if (seen_holds(where)) co_return 1;
    const ParsedValue* at = &value;
    while (const auto* typed = at->get_if<core::TypedValue>()) at = typed->value.get();
    std::uint64_t sum = 0;
    switch (at->kind()) {
      case ValueKind::kListNode:
      case ValueKind::kTupleLiteral: {
        const auto& items = at->kind() == ValueKind::kListNode
                                ? at->get_if<core::ListNode>()->items
                                : at->get_if<core::TupleLiteral>()->items;
        if (items.empty()) co_return 0;
        const PathId id = enter(where);
        for (std::size_t i = 0; i < items.size(); ++i) {
          sum = detail::saturating_add(
              sum, co_await item_weight(items[i], Where{id, Step{StepKind::kIndex, {}, i}}));
        }
        co_return sum;
      }
      case ValueKind::kObjectNode: {
        const auto& members = at->get_if<core::ObjectNode>()->members;
        if (members.empty()) co_return 0;
        const PathId id = enter(where);
        for (const core::ParsedBinding& member : members) {
          const Where member_where{id, Step{StepKind::kMember, member.key, 0}};
          sum = detail::saturating_add(sum, co_await item_weight(member.value, member_where));
          // Attributes count too, because materializing the object also builds its annotations.
          if (!member.attributes().empty()) {
            const PathId member_id = paths_.intern(member_where);
            for (const core::AttributeMapItem& item : member.attributes()) {
              sum = detail::saturating_add(
                  sum, co_await entry_weight(
                           item.entry,
                           paths_.intern(member_id, Step{StepKind::kAttribute, item.key, 0})));
            }
          }
        }
        co_return sum;
      }
      case ValueKind::kNodeLiteral: {
        const auto& node = *at->get_if<core::NodeLiteral>();
        const PathId id = enter(where);
        // A node starts at 1 for itself, unlike lists and objects, so a node without attributes or
        // children still weighs 1.
        sum = 1;
        if (!node.attribute_blocks.empty()) {
          const PathId base = paths_.intern(id, Step{StepKind::kBareAt, {}, 0});
          for (const core::AttributeMap& block : node.attribute_blocks) {
            for (const core::AttributeMapItem& item : block) {
              sum = detail::saturating_add(
                  sum,
                  co_await entry_weight(
                      item.entry, paths_.intern(base, Step{StepKind::kAttribute, item.key, 0})));
            }
          }
        }
        for (std::size_t i = 0; i < node.children.size(); ++i) {
          sum = detail::saturating_add(
              sum,
              co_await item_weight(node.children[i], Where{id, Step{StepKind::kChild, {}, i}}));
        }
        co_return sum;
      }
      case ValueKind::kCloneReference: {
        const auto& reference = *at->get_if<core::CloneReference>();
        const auto target = lookup_target(reference.path);
        // A reference without a target becomes one string, so it weighs as much as a scalar.
        if (!target) co_return 1;
        if (const auto it = weight_memo_.find(target->first); it != weight_memo_.end()) {
          co_return it->second;
        }
        const PathId self = enter(where);
        // The clone's path stays in seen_ while its target is weighed, so that coming back to it
        // ends the walk; it is removed afterwards so that other routes to it are weighed normally.
        seen_.insert(self);
        const bool added = seen_.count(self) == 1;
        const std::uint64_t weight =
            co_await value_weight(*target->second, Where{target->first, std::nullopt});
        if (added) seen_.erase(self);
        weight_memo_.emplace(target->first, weight);
        co_return weight;
      }
      default:
        co_return 1;
    }
  }

  // The weight of a child: every scalar and pointer weighs 1, wherever it stands.
  Task<std::uint64_t> item_weight(const ParsedValue& value, Where where) {
    const ParsedValue* at = &value;
    while (const auto* typed = at->get_if<core::TypedValue>()) at = typed->value.get();
    if (is_scalar(at->kind()) || at->kind() == ValueKind::kPointerReference) co_return 1;
    co_return co_await value_weight(*at, where);
  }

  // Sums all that hangs on one attribute: its value, its nested attributes and its object members.
  // An attribute whose object members are x=1 and y=2 weighs 2. The path is passed as an entry, so
  // clones inside attributes can be recognized when met again.
  Task<std::uint64_t> entry_weight(const core::AttributeEntry& entry, PathId path) {
    std::uint64_t sum = 0;
    if (entry.value) sum = co_await item_weight(*entry.value, Where{path, std::nullopt});
    for (const core::AttributeMapItem& item : entry.attributes) {
      sum = detail::saturating_add(
          sum, co_await entry_weight(item.entry,
                                     paths_.intern(path, Step{StepKind::kAttribute, item.key, 0})));
    }
    for (const core::AttributeMapItem& item : entry.object_members) {
      sum = detail::saturating_add(
          sum, co_await entry_weight(item.entry,
                                     paths_.intern(path, Step{StepKind::kMember, item.key, 0})));
    }
    co_return sum;
  }

  // A view of the caller's events. The index keeps pointers to their values, so the events must
  // stay in place until the finalizer is done.
  std::span<const core::NativeEvent> events_;
  FinalizeOptions& options_;
  JsonArena& arena_;
  // Initialized from arena_, so it has to be declared after it.
  detail::ScalarTexts texts_{arena_};
  detail::FrameStack frames_;
  detail::Findings findings_;
  IncludeFilter filter_;
  detail::PathTable paths_;
  std::vector<std::uint32_t> active_;  // by path: how many open values carry it as identity
  std::vector<std::uint8_t> inside_;   // by path: equal to or inside an include path
  bool index_built_ = false;
  absl::flat_hash_map<PathId, const ParsedValue*> index_;
  // The targets of the clones now being materialized, outermost first.
  std::vector<PathId> reference_stack_;
  // The paths of clones whose targets are now being weighed.
  absl::flat_hash_set<PathId> seen_;
  // Weights of targets reached through clones met inside other values while weighing; the map
  // below holds those charge asked for directly.
  absl::flat_hash_map<PathId, std::uint64_t> weight_memo_;
  absl::flat_hash_map<PathId, std::uint64_t> target_weights_;
  // Grows over the whole life of the object, so the payload and the header of one document draw on
  // the same budget.
  std::uint64_t accumulated_weight_ = 0;
  std::uint64_t weight_bound_;
  std::uint64_t depth_bound_;
  // Cycles and clone targets need each path to be one entry; without any clone that could be
  // met, paths are only texts and entries need no lookup.
  bool track_identities_;
};

}  // namespace

std::string_view finalize_mode_name(FinalizeMode mode) {
  return mode == FinalizeMode::kLoose ? "loose" : "strict";
}

// The match is exact, case included; any other word gives none and leaves the choice to the
// caller.
std::optional<FinalizeMode> parse_finalize_mode(std::string_view word) {
  if (word == "strict") return FinalizeMode::kStrict;
  if (word == "loose") return FinalizeMode::kLoose;
  return std::nullopt;
}

// A name counts as taken at its first mention, even when it has no value. With the names b, z, b
// and values for a and b, the result is b, a: z has no value, the second b is a repeat, and the
// second loop adds a. Names and values point into the given header, which must outlive the result.
std::vector<std::pair<std::string_view, const core::ParsedValue*>> ordered_header_fields(
    const core::HeaderFields& header) {
  std::vector<std::pair<std::string_view, const core::ParsedValue*>> out;
  absl::flat_hash_set<absl::string_view> taken;
  auto take = [&](std::string_view name) {
    if (!taken.insert(absl::string_view(name.data(), name.size())).second) return;
    const auto it = header.field_values.find(name);
    if (it == header.field_values.end()) return;
    out.emplace_back(it->first, &it->second.get());
  };
  for (const std::string& name : header.field_names) take(name);
  for (const auto& [name, value] : header.field_values) take(name);
  return out;
}

FinalizeResult finalize_json(std::span<const core::NativeEvent> events, FinalizeOptions options) {
  FinalizeResult result;
  // The finalizer refers to this function's options and to the result's document, so both must
  // exist before it does. The findings are taken after the run has finished, since the walk is
  // what produces them.
  Finalizer finalizer(events, options, result.value);
  result.value.set_root(finalizer.run().run());
  result.errors = finalizer.findings().take_errors();
  result.warnings = finalizer.findings().take_warnings();
  return result;
}

FinalizeTextResult finalize_json_text(std::span<const core::NativeEvent> events,
                                      FinalizeOptions options) {
  const core::DocumentScope scope = options.scope;
  FinalizeTextResult result;
  JsonDocument document;
  Finalizer finalizer(events, options, document);
  std::string payload;
  // For the header scope the first test decides and the events are not checked for repeated keys.
  // Otherwise a possible clone or a repeated key leads to building the full value and writing it
  // in one go.
  if (scope == core::DocumentScope::kHeader || !finalizer.payload_streams()) {
    result.json = write_json(finalizer.run().run());
  } else if (scope == core::DocumentScope::kPayload) {
    (void)finalizer.payload_text(payload).run();
    result.json = std::move(payload);
  } else {
    // The whole document writes the header first, though its findings follow the payload's.
    (void)finalizer.payload_text(payload).run();
    // The header must not be built before payload_text has run: that releases the arena after each
    // binding and would take the header's values with it.
    const JsonValue header = finalizer.header_of_full().run();
    result.json.push_back('{');
    append_json_member(result.json, "header", header);
    result.json.push_back(',');
    // The payload is already text, so only its key is written here and the text is joined on
    // behind it.
    append_json_key(result.json, "payload");
    result.json.append(payload);
    result.json.push_back('}');
  }
  result.errors = finalizer.findings().take_errors();
  result.warnings = finalizer.findings().take_warnings();
  return result;
}

namespace detail {

// The finalizer holds references to the options and the document, so both are declared ahead of
// it: they are constructed first and destroyed last.
struct BindingFinalizer::State {
  explicit State(const FinalizeOptions& given)
      : options(without_header(given)), finalizer({}, options, document) {}

  // The header is not read, and with none the finalizer expects no clone.
  static FinalizeOptions without_header(const FinalizeOptions& given) {
    // Copies only the mode and the include filter. No events are given either, so a clone in a
    // binding would find no target, be reported as unresolved and make write return false.
    FinalizeOptions options;
    options.include_paths = given.include_paths;
    options.mode = given.mode;
    options.include_filter = given.include_filter;
    return options;
  }

  FinalizeOptions options;
  JsonDocument document;
  Finalizer finalizer;
};

BindingFinalizer::BindingFinalizer(const FinalizeOptions& options)
    : state_(std::make_unique<State>(options)) {}

// Defined here because State is complete only in this source, and destroying the owned State needs
// its full definition.
BindingFinalizer::~BindingFinalizer() = default;

// All calls share one finalizer, so its findings carry over: after the first false, further calls
// return false as well.
bool BindingFinalizer::write(const TopLevelParts& parts, std::string& members, bool& first,
                             std::string& annotations) {
  return state_->finalizer.binding_text(parts, members, first, annotations).run();
}

// No events are passed, so there are no body values to look up: a clone in a header field is
// written as its reference text with an unresolved finding. The text is produced while the local
// document still holds the values.
FinalizeTextResult finalize_header_text(FinalizeOptions options, bool in_document) {
  FinalizeTextResult result;
  JsonDocument document;
  Finalizer finalizer({}, options, document);
  result.json = write_json(finalizer.header_alone(in_document).run());
  result.errors = finalizer.findings().take_errors();
  result.warnings = finalizer.findings().take_warnings();
  return result;
}

}  // namespace detail

}  // namespace ovra::finalize
