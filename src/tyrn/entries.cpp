// The two roads into the validation pass: compiled documents (native events and their parsed
// values) and OXT streams read from Runel text (records, attribute records, child lists).
#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "base/text.h"
#include "core/number_text.h"
#include "oxt/datatype.h"
#include "tyrn/compiled_value.h"
#include "tyrn/constraints.h"
#include "tyrn/schema_path.h"
#include "tyrn/validate.h"

namespace ovra::tyrn {
namespace {

// Indexed by the numeric value of core::ValueKind in compiled_kind_name, so the order here must
// follow the enumerators: value 4 reads "NullLiteral". Adding or moving an enumerator without the
// same change here mislabels kinds, and a value past the end reads outside the table.
constexpr std::string_view kKindNames[] = {
    "TypedValue",       "NumberLiteral",       "InfinityLiteral", "NaNLiteral",
    "NullLiteral",      "StringLiteral",       "ToggleLiteral",   "BooleanLiteral",
    "HexLiteral",       "SeparatorLiteral",    "SymbolicLiteral", "EncodingLiteral",
    "RadixLiteral",     "DateLiteral",         "DateTimeLiteral", "TimeLiteral",
    "KivroAddressLiteral", "NodeLiteral",      "ListNode",        "TupleLiteral",
    "ObjectNode",       "CloneReference",      "PointerReference"};

// Gives a null its object form, so a null written as a word and one written as a reason stay
// apart: null_json(false, "none") yields {"mode": "reserved", "value": "none"}.
JsonValue null_json(bool reason, std::string_view value) {
  JsonObject object;
  object.push_back("mode", JsonValue(reason ? "reason" : "reserved"));
  object.push_back("value", JsonValue(value));
  return JsonValue(std::move(object));
}

// Drops the whole run of leading sigils, not just one: "##ff" with '#' gives "ff", and a text of
// sigils alone gives the empty view. The result points into the argument, so it lives no longer
// than that text.
std::string_view strip_leading(std::string_view text, char sigil) {
  std::size_t start = 0;
  while (start < text.size() && text[start] == sigil) ++start;
  return text.substr(start);
}

void set_text(TyrnValue& out, std::string text, std::optional<JsonValue> json) {
  out.text = std::move(text);
  out.json = std::move(json);
}

// Builds the typed segments and their JSON array side by side, one element per step. Member a,
// index 2, attribute b becomes ["a", 2, {"type": "attr", "key": "b"}]; the object form keeps an
// attribute apart from a member of the same name. The text field is left untouched.
void set_reference(TyrnValue& out, const std::vector<core::ReferenceSegment>& path) {
  std::vector<TyrnReferenceSegment> segments;
  JsonArray json;
  for (const core::ReferenceSegment& step : path) {
    switch (step.kind) {
      case core::ReferenceSegmentKind::kMember:
        segments.emplace_back(TyrnReferenceMember{step.key});
        json.emplace_back(step.key);
        break;
      case core::ReferenceSegmentKind::kIndex:
        segments.emplace_back(TyrnReferenceIndex{step.index});
        json.emplace_back(step.index);
        break;
      case core::ReferenceSegmentKind::kAttribute: {
        segments.emplace_back(TyrnReferenceAttribute{"attr", step.key});
        JsonObject attribute;
        attribute.push_back("type", JsonValue("attr"));
        attribute.push_back("key", JsonValue(step.key));
        json.emplace_back(std::move(attribute));
        break;
      }
    }
  }
  // Assigned even for an empty path, so a compiled reference holds an empty list rather than no
  // list at all.
  out.reference = std::move(segments);
  out.json = JsonValue(std::move(json));
}

// Converts one value's own fields; the elements of a list or tuple are returned for the caller
// to convert into `out.items`.
const std::vector<core::ParsedValue>* convert_own_fields(const core::ParsedValue& input,
                                                        TyrnValue& out) {
  // Type wrappers come off first, so the recorded kind and the switch both concern the payload and
  // "TypedValue" is not reported as a kind here.
  const core::ParsedValue& value = without_type(input);
  out.kind = compiled_kind_name(value);
  using core::ValueKind;
  switch (value.kind()) {
    case ValueKind::kListNode:
      // The pointer leads into the input value, which must outlive the caller's walk over the
      // elements.
      return &value.get_if<core::ListNode>()->items;
    case ValueKind::kTupleLiteral:
      return &value.get_if<core::TupleLiteral>()->items;
    // An object gets its kind and nothing else; its members are not copied into the value.
    case ValueKind::kObjectNode:
      break;
    case ValueKind::kCloneReference:
      set_reference(out, value.get_if<core::CloneReference>()->path);
      break;
    case ValueKind::kPointerReference:
      set_reference(out, value.get_if<core::PointerReference>()->path);
      break;
    case ValueKind::kBooleanLiteral: {
      const std::string& text = value.get_if<core::BooleanLiteral>()->text;
      // Any spelling other than exactly "true" becomes JSON false, while the text keeps what was
      // written.
      set_text(out, text, JsonValue(text == "true"));
      break;
    }
    case ValueKind::kNullLiteral: {
      const auto& null = *value.get_if<core::NullLiteral>();
      // On this road the quoting decides the mode: a quoted null is a reason, an unquoted one is
      // reserved. tyrn_value_from_record has no such flag and decides by the word instead.
      set_text(out, null.text, null_json(null.quoted, null.text));
      break;
    }
    default:
      // Text and JSON string can differ: a hex literal "#ff" keeps "#ff" as its text and gets "ff"
      // as its JSON string. A payload that offers no text leaves both fields unset.
      if (const std::optional<std::string_view> text = compiled_text(value)) {
        std::string scratch;
        const std::optional<std::string_view> json = compiled_json_string(value, scratch);
        set_text(out, std::string(*text), JsonValue(json.value_or(std::string_view())));
      }
      break;
  }
  return nullptr;
}

// Converts an attribute map with its nested maps, on an explicit stack.
}  // namespace

TyrnAttributeMap tyrn_attributes_from_compiled(const core::AttributeMap& attributes) {
  TyrnAttributeMap out;
  if (attributes.empty()) return out;
  // The stack holds pointers to the nested maps of entries while later siblings are still being
  // inserted into the same map. This needs a map type whose entries keep their address on
  // insertion.
  std::vector<std::pair<const core::AttributeMap*, TyrnAttributeMap*>> stack{{&attributes, &out}};
  while (!stack.empty()) {
    auto [source, target] = stack.back();
    stack.pop_back();
    for (const core::AttributeMapItem& item : *source) {
      TyrnAttribute& attribute = (*target)[item.key];
      if (item.entry.value) {
        attribute.value = tyrn_value_from_compiled_value(*item.entry.value);
      } else {
        // An attribute without a value of its own, such as one that merely carries nested
        // attributes, is presented as an object.
        attribute.value.kind = "ObjectNode";
      }
      attribute.identity = item.entry.identity;
      attribute.datatype = item.entry.datatype;
      // Empty nested maps are not pushed; the default-made target is already their result.
      if (!item.entry.attributes.empty()) stack.emplace_back(&item.entry.attributes, &attribute.attributes);
    }
  }
  return out;
}

const core::ParsedValue& without_type(const core::ParsedValue& value) {
  const core::ParsedValue* at = &value;
  while (const auto* typed = at->get_if<core::TypedValue>()) at = &*typed->value;
  return *at;
}

const std::string& compiled_kind_name(core::ValueKind kind) {
  // Built once, on the first call, as strings rather than views, so that callers can be handed a
  // lasting reference.
  static const std::vector<std::string> kNames(std::begin(kKindNames), std::end(kKindNames));
  return kNames[static_cast<std::size_t>(kind)];
}

const std::string& compiled_kind_name(const core::ParsedValue& value) {
  return compiled_kind_name(value.kind());
}

// These kinds have structure, a path or a wrapper instead of one literal text. compiled_text asks
// here first, so a kind added to this list stops yielding text.
bool compiled_kind_without_text(core::ValueKind kind) {
  using core::ValueKind;
  switch (kind) {
    case ValueKind::kListNode:
    case ValueKind::kTupleLiteral:
    case ValueKind::kObjectNode:
    case ValueKind::kCloneReference:
    case ValueKind::kPointerReference:
    case ValueKind::kTypedValue:
      return true;
    default:
      return false;
  }
}

std::optional<std::string_view> compiled_text(const core::ParsedValue& value) {
  using core::ValueKind;
  if (compiled_kind_without_text(value.kind())) return std::nullopt;
  switch (value.kind()) {
    case ValueKind::kSymbolicLiteral:
      // The raw spelling is the text of a symbolic literal; compiled_json_string takes the other
      // field, `text`, for its JSON string.
      return value.get_if<core::SymbolicLiteral>()->raw.view();
    case ValueKind::kNodeLiteral:
      return value.get_if<core::NodeLiteral>()->tag;
    case ValueKind::kKivroAddressLiteral:
      return value.get_if<core::KivroAddressLiteral>()->text;
    default:
      break;
  }
  std::optional<std::string_view> text;
  core::visit_value(value, [&](const auto& payload) {
    // Checked at compile time for each payload type: one without a `text` field leaves the result
    // absent instead of failing to compile. The view refers to the payload's own storage, so the
    // value must outlive it.
    if constexpr (requires { payload.text; }) text = std::string_view(payload.text);
  });
  return text;
}

// The result views either `text` or `scratch`. Both must stay alive and unchanged while it is
// used, and reusing `scratch` for a second number invalidates the first result.
std::optional<std::string_view> literal_json_string(core::ValueKind kind, std::string_view text,
                                                    std::string& scratch) {
  using core::ValueKind;
  switch (kind) {
    case ValueKind::kNumberLiteral:
      // Most numbers are written in their canonical form: their text is then read in place.
      if (core::is_canonical_number_text(text)) return text;
      scratch = core::canonical_number_text(text);
      return scratch;
    case ValueKind::kHexLiteral:
      return strip_leading(text, '#');
    case ValueKind::kRadixLiteral:
      return strip_leading(text, '%');
    case ValueKind::kEncodingLiteral:
      return strip_leading(text, '&');
    case ValueKind::kSeparatorLiteral:
      return strip_leading(text, '^');
    case ValueKind::kBooleanLiteral:
    case ValueKind::kNullLiteral:
      // Neither has a string as its JSON form: a boolean becomes a JSON boolean and a null becomes
      // the mode and value object.
      return std::nullopt;
    default:
      break;
  }
  return text;
}

std::optional<std::string_view> compiled_json_string(const core::ParsedValue& value,
                                                     std::string& scratch) {
  using core::ValueKind;
  // Must come before compiled_text, which would return the raw spelling for this kind.
  if (value.kind() == ValueKind::kSymbolicLiteral) {
    return std::string_view(value.get_if<core::SymbolicLiteral>()->text);
  }
  const std::optional<std::string_view> text = compiled_text(value);
  if (!text) return std::nullopt;
  return literal_json_string(value.kind(), *text, scratch);
}

namespace {

// Converts into a value in place.
void convert_value_into(TyrnValue& out, const core::ParsedValue& value) {
  // Lists of lists are as deep as the document; the walk keeps their depth off the call stack
  // (a scalar, the common value, never fills it). A target's items are sized before any of them
  // is pushed, so the pointers stay valid.
  std::vector<std::pair<const core::ParsedValue*, TyrnValue*>> stack;
  const core::ParsedValue* source = &value;
  TyrnValue* target = &out;
  while (true) {
    // Each round converts one value's own fields and, for a list or tuple, queues its elements
    // with the slots they fill. For [a, [b, c]] the order is the outer list, a, the inner list, b,
    // c.
    if (const std::vector<core::ParsedValue>* elements = convert_own_fields(*source, *target)) {
      target->items.resize(elements->size());
      // Pushed from last to first so that elements are popped in document order. The result would
      // be the same either way, since each element writes to its own slot.
      for (std::size_t i = elements->size(); i-- > 0;) {
        stack.emplace_back(&(*elements)[i], &target->items[i]);
      }
    }
    // Tested after the conversion, so a scalar root is handled in one round without touching the
    // stack.
    if (stack.empty()) break;
    std::tie(source, target) = stack.back();
    stack.pop_back();
  }
}

// Fills a default event in place, so no event record is moved.
void convert_event_into(TyrnEvent& out, const core::NativeEvent& event) {
  out.span = TyrnSpan{event.span().start.offset, event.span().end.offset};
  out.segments.reserve(event.path().size());
  for (const core::NativePathSegment& segment : event.path().steps()) {
    if (segment.kind == core::NativePathSegment::Kind::kKey) {
      out.segments.push_back(TyrnPathSegment::member(std::string(segment.key.view())));
    } else if (segment.kind == core::NativePathSegment::Kind::kIndex) {
      out.segments.push_back(TyrnPathSegment::position(segment.index));
    }
  }
  out.key = std::string(event.key());
  out.identity = event.identity();
  out.datatype = event.datatype();
  // Every plane other than the header counts as body.
  out.plane = event.source_plane() == core::SourcePlane::kHeader ? kHeaderPlane : kBodyPlane;
  convert_value_into(out.value, event.value());
  out.attributes = tyrn_attributes_from_compiled(event.attributes());
}

}  // namespace

TyrnValue tyrn_value_from_compiled_value(const core::ParsedValue& value) {
  TyrnValue out;
  convert_value_into(out, value);
  return out;
}

TyrnValue tyrn_value_fields_from_compiled(const core::ParsedValue& value) {
  TyrnValue out;
  // The returned element list is dropped on purpose: a list or tuple comes back with its kind and
  // empty items, which spares the walk over its contents. Use tyrn_value_from_compiled_value when
  // the elements are needed.
  convert_own_fields(value, out);
  return out;
}

TyrnEvent tyrn_event_from_binding(const core::NativeEvent& event) {
  TyrnEvent out;
  convert_event_into(out, event);
  return out;
}

std::vector<TyrnEvent> tyrn_events_from_bindings(std::span<const core::NativeEvent> events) {
  // Sized up front so that each event is filled in its final place; event i of the result belongs
  // to event i of the input.
  std::vector<TyrnEvent> out(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) convert_event_into(out[i], events[i]);
  return out;
}

// ---- The Runel road ------------------------------------------------------------------------------

namespace {

// Matched exactly, with case: "notSet" is a reserved word, whereas "notset" is taken as a reason
// text.
constexpr std::string_view kReservedNullWords[] = {"none", "notSet", "tombstone", "notApplicable"};

std::optional<TyrnSpan> read_span(std::optional<std::string_view> field) {
  if (!field) return std::nullopt;
  // Splits at the first colon: "12:40" gives 12 and 40. In "1:2:3" the second half is "2:3", which
  // is not a number, so the span is absent.
  const std::size_t colon = field->find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto start = parse_plus_decimal(field->substr(0, colon));
  const auto end = parse_plus_decimal(field->substr(colon + 1));
  if (!start || !end) return std::nullopt;
  return TyrnSpan{*start, *end};
}

// All or nothing: one segment that cannot be expressed rejects the whole reference, so a caller
// does not receive a shortened path that points elsewhere.
std::optional<std::vector<TyrnReferenceSegment>> reference_from_text(std::string_view text) {
  const std::optional<SplitPath> split = split_path_segments(text);
  if (!split) return std::nullopt;
  std::vector<TyrnReferenceSegment> out;
  for (const TyrnPathSegment& segment : split->segments) {
    if (segment.kind == "member" && segment.key) {
      out.emplace_back(TyrnReferenceMember{*segment.key});
    } else if (segment.kind == "attribute" && segment.key) {
      out.emplace_back(TyrnReferenceAttribute{"attr", *segment.key});
    } else if (segment.kind == "index" && segment.index &&
               segment.index->kind() == JsonKind::kUint &&
               segment.index->as_uint() <= 9223372036854775807ULL) {
      out.emplace_back(TyrnReferenceIndex{segment.index->as_uint()});
    } else if (segment.kind == "index" && segment.index &&
               segment.index->kind() == JsonKind::kInt && segment.index->as_int() >= 0) {
      out.emplace_back(TyrnReferenceIndex{static_cast<std::uint64_t>(segment.index->as_int())});
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> record_datatype(const oxt::OxtRecord& record) {
  if (!record.datatype) return std::nullopt;
  return oxt::render_oxt_datatype(*record.datatype);
}

std::optional<std::string> record_identity(const oxt::OxtRecord& record) {
  const auto identity = oxt::record_get_field(record, "identity");
  return identity ? std::optional(std::string(*identity)) : std::nullopt;
}

// The attribute keys after `base` in "base.@.k1.@.k2...", each a member key reaching the next
// ".@." or the end of the text.
std::optional<std::pair<std::string, std::vector<std::string>>> attribute_chain(
    std::string_view path) {
  constexpr std::string_view kStep = ".@.";
  const std::size_t first = path.find(kStep);
  if (first == std::string_view::npos) return std::nullopt;
  std::vector<std::string> keys;
  std::size_t at = first;
  while (at < path.size()) {
    // After a key, the text must end or continue with another step. In "a.@.x.@.y" the first step
    // is at 1, x is read at 4, the next step starts at 5 and y is read at 8, giving base "a" and
    // keys x, y. "a.@.x.b" fails here, at ".b".
    if (path.substr(at, kStep.size()) != kStep) return std::nullopt;
    const std::optional<ReadKey> key = parse_member_key(path, at + kStep.size());
    if (!key) return std::nullopt;
    keys.push_back(key->key);
    at = key->end;
  }
  return std::pair(std::string(path.substr(0, first)), std::move(keys));
}

}  // namespace

TyrnValue tyrn_value_from_record(const oxt::OxtRecord& record) {
  TyrnValue out;
  out.kind = std::string(oxt::record_get_field(record, "kind").value_or(std::string_view()));
  const auto value = oxt::record_get_field(record, "value");
  // A record without a value field keeps its kind alone, with empty text and no JSON form.
  if (!value) return out;
  out.text = std::string(*value);
  if (out.kind == "BooleanLiteral") {
    out.json = JsonValue(*value == "true");
  } else if (out.kind == "NullLiteral") {
    // A record does not say whether its null was quoted, so the word list decides: "none" is
    // reserved and "sensor offline" is a reason.
    const bool reserved = std::find(std::begin(kReservedNullWords), std::end(kReservedNullWords),
                                    *value) != std::end(kReservedNullWords);
    out.json = null_json(!reserved, *value);
  } else {
    // The field is taken as it stands, with no sigil stripping or number rewriting as in
    // literal_json_string.
    out.json = JsonValue(*value);
  }
  if (out.kind == "CloneReference" || out.kind == "PointerReference") {
    // Adds the parsed segments beside the JSON string set above; they stay absent when the text
    // does not parse as a path. On the compiled road the JSON form of a reference is an array
    // instead.
    out.reference = reference_from_text(*value);
  }
  return out;
}

void attach_attribute(TyrnAttributeMap& attributes, const std::vector<std::string>& chain,
                      const oxt::OxtRecord& record) {
  // Without this, `entry` would still be null at the assignments after the loop.
  if (chain.empty()) return;
  TyrnAttributeMap* map = &attributes;
  TyrnAttribute* entry = nullptr;
  for (const std::string& key : chain) {
    auto found = map->find(key);
    // A missing level is created from this same record. For the chain x, y on an empty map, x is
    // filled from the record and then y inside it; a later record for x itself replaces those
    // fields.
    if (found == map->end()) {
      TyrnAttribute created;
      created.value = tyrn_value_from_record(record);
      created.identity = record_identity(record);
      created.datatype = record_datatype(record);
      found = map->emplace(key, std::move(created)).first;
    }
    entry = &found->second;
    map = &entry->attributes;
  }
  // Overwrites an existing entry, so the last record for an attribute wins. Its nested attributes
  // are kept, which lets a parent's record arrive after those of its children.
  entry->value = tyrn_value_from_record(record);
  entry->identity = record_identity(record);
  entry->datatype = record_datatype(record);
}

std::vector<TyrnEvent> tyrn_events_from_records(std::span<const oxt::OxtRecord> records) {
  std::vector<TyrnEvent> events;
  // Runs parallel to `events`: paths[i] is the path text of events[i]. The maps below hold views
  // into these strings, so the vector must not grow once they are built.
  std::vector<std::string> paths;
  std::vector<std::pair<const oxt::OxtRecord*, std::string_view>> pending;
  for (const oxt::OxtRecord& record : records) {
    const auto path = oxt::record_get_field(record, "path");
    if (!path) continue;
    if (split_attribute_path(*path)) {
      // Held back until all events exist, because an attribute record may come before the record
      // of its owner.
      pending.emplace_back(&record, *path);
      continue;
    }
    std::optional<SplitPath> split = split_path_segments(*path);
    // A record whose path cannot be split yields no event, and nothing later can attach to it.
    if (!split) continue;
    TyrnEvent event;
    event.span = read_span(oxt::record_get_field(record, "span"));
    event.segments = std::move(split->segments);
    event.key = std::move(split->last);
    event.value = tyrn_value_from_record(record);
    event.identity = record_identity(record);
    event.datatype = record_datatype(record);
    event.plane = kBodyPlane;
    events.push_back(std::move(event));
    paths.emplace_back(*path);
  }

  // The first event of every path text: attributes attach to it.
  std::map<std::string_view, std::size_t, std::less<>> first_event;
  // emplace leaves an existing key alone: with paths a, b, a the entry for a stays 0, so
  // attributes go to the first of two events with the same path.
  for (std::size_t i = 0; i < paths.size(); ++i) first_event.emplace(paths[i], i);
  for (const auto& [record, path] : pending) {
    // Has a value, since only paths that split this way were put in `pending`.
    const auto owner = split_attribute_path(path);
    if (const auto found = first_event.find(owner->first); found != first_event.end()) {
      attach_attribute(events[found->second].attributes, {owner->second}, *record);
      continue;
    }
    // Reached when the owner is not an event itself, for instance because it is an attribute. The
    // path is then read as a chain from its base, and the record is dropped if that base is no
    // event either.
    const auto chain = attribute_chain(path);
    if (!chain) continue;
    if (const auto found = first_event.find(chain->first); found != first_event.end()) {
      attach_attribute(events[found->second].attributes, chain->second, *record);
    }
  }

  // Child lists: the value of every path (the last event's), grouped under the parent path.
  std::map<std::string_view, const TyrnValue*, std::less<>> values;
  for (std::size_t i = 0; i < paths.size(); ++i) values.insert_or_assign(paths[i], &events[i].value);
  // Copies taken before any children are attached. Items filled in below come from these, so the
  // result does not depend on the order of events, and a list inside a list appears in its parent
  // without its own items.
  std::map<std::string_view, TyrnValue, std::less<>> snapshot;
  std::map<std::string, std::vector<std::string_view>, std::less<>> children;
  for (const auto& [path, value] : values) {
    snapshot.emplace(path, *value);
    if (auto parent = parent_path_text(path)) {
      // A path that is its own parent is left out, so it is not listed as its own child.
      if (*parent != path) children[*parent].push_back(path);
    }
  }
  for (std::size_t i = 0; i < events.size(); ++i) {
    TyrnValue& value = events[i].value;
    const bool items = value.kind == "ListNode" || value.kind == "TupleLiteral";
    const bool node = value.kind == "NodeLiteral";
    if (!items && !node && value.kind != "ObjectNode") continue;
    // A node's children are filed one level down: for a node at "n" they are the paths whose
    // parent is "n[0]".
    const std::string owner = node ? paths[i] + "[0]" : paths[i];
    const auto found = children.find(owner);
    if (found == children.end()) continue;
    if (value.kind == "ObjectNode") {
      for (std::string_view child : found->second) {
        JsonObject entry;
        // An object's entries name the child paths without their values, in text order of the
        // paths, since `values` is walked in key order.
        entry.push_back("path", JsonValue(child));
        value.entries.emplace_back(std::move(entry));
      }
      continue;
    }
    std::vector<std::pair<std::uint64_t, std::string_view>> indexed;
    for (std::string_view child : found->second) {
      // A child whose path does not end in a position has no place in a list and is skipped.
      if (auto position = trailing_position(child)) indexed.emplace_back(position->second, child);
    }
    // The children arrive in text order, where "a[10]" comes before "a[2]", so they are sorted by
    // number. Equal positions, such as "[+1]" and "[1]", keep their text order.
    std::stable_sort(indexed.begin(), indexed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Each lookup succeeds because the child paths and the snapshot were filled from the same map.
    for (const auto& [position, child] : indexed) value.items.push_back(snapshot.at(child));
  }
  return events;
}

TyrnValidationResult validate_event_stream(std::span<const oxt::OxtRecord> records,
                                           std::optional<SchemaContract> contract,
                                           TyrnValidationOptions options) {
  // The records become events first, with attributes and children attached, so validation works on
  // the same event type that compiled documents are converted to.
  return validate_with_contract(tyrn_events_from_records(records), options, contract);
}

}  // namespace ovra::tyrn
