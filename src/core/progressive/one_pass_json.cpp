// The one-pass JSON road: each top-level binding is walked once, right after it is read, on one
// explicit stack; the walk writes its events' JSON, extends and truncates one path text, and
// makes every check the whole-document road would make of it. Two walks serve it, binding by
// binding: over the compact tokens of a window, for bindings of plain literals, containers and
// annotations of one datatype name; over the parse trees of the incremental front end for the
// rest; the parse-tree walk also follows attributes, typed items and nodes for the targets that
// take them. Whatever would give the whole road a finding, or a shape the walks do not follow
// exactly for the targets (references, typed values of bindings, a header beyond plain fields, a
// typed mode), sends the compile to that road; only the top-level key hashes and a few counters
// outlive a binding.
#include "core/progressive/one_pass_json.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/json_writer.h"
#include "base/pages.h"
#include "base/utf8.h"
#include "core/flatten/model_view.h"
#include "core/flatten/native_event.h"
#include "core/flatten/path_limits.h"
#include "core/front_end/incremental_front_end.h"
#include "core/header.h"
#include "core/lexer/compact_token.h"
#include "core/parser/datatype_text.h"
#include "core/parser/literals.h"
#include "core/parser/token_rules.h"
#include "core/path_text.h"
#include "core/progressive/event_json.h"
#include "core/progressive/progressive_compile.h"
#include "core/progressive/repeat_scout.h"
#include "core/resource_limits.h"
#include "core/validate/binding_datatypes.h"
#include "core/validate/key_hash_set.h"

namespace ovra::core {
namespace {

constexpr std::string_view kBodyPlane = "body";
constexpr std::uint8_t kTransportSlot = static_cast<std::uint8_t>(CompileMode::kTransport);

bool is_structured_header(const ParsedBinding& binding) {
  return binding.is_header && binding.key == kStructuredHeaderKey;
}

// A value that makes exactly one event and nothing to register on the whole road.
bool is_plain_literal(const ParsedValue& value) {
  return !flatten_detail::is_container(value) && flatten_detail::as_typed(value) == nullptr &&
         flatten_detail::reference_path(value) == nullptr;
}

// Header bindings make no events here, so only headers of plain fields are taken.
bool header_binding_taken(const ParsedBinding& binding) {
  if (!binding.attributes().empty()) return false;
  if (!is_structured_header(binding)) return is_plain_literal(binding.value);
  const ObjectNode* object = binding.value.get_if<ObjectNode>();
  if (object == nullptr) return true;  // the header scan reports the misuse
  for (const ParsedBinding& member : object->members) {
    if (!member.attributes().empty() || !is_plain_literal(member.value)) return false;
  }
  return true;
}

// The datatype check the whole road makes of a typed binding's event in transport mode: both
// walks ask it.
bool binding_datatype_holds(std::string_view datatype, const ParsedValue& value,
                            std::string_view path, const CompileOptions& options,
                            const DatatypeLimits& limits) {
  NativeEvent::Fields fields;
  fields.datatype = std::string(datatype);
  // Viewed, not owned: the event lives only for the check.
  fields.value =
      SharedValue(std::shared_ptr<const ParsedValue>(std::shared_ptr<const void>(), &value));
  const NativeEvent event(std::move(fields));
  return !validate_binding_datatype(event, path, CompileMode::kTransport, options.datatype_policy,
                                    limits)
              .has_value();
}

// binding_datatype_holds, its verdicts remembered for the few pairs of an annotation and a kind
// of literal a document repeats (typed documents annotate most members): the check reads the
// value only as classify_literal sees it, and a number's text for its validity, and the path
// only for a finding's words.
class DatatypeVerdicts {
 public:
  DatatypeVerdicts(const CompileOptions& options, DatatypeLimits limits)
      : options_(options), limits_(limits) {}

  bool holds(std::string_view datatype, const ParsedValue& value, std::string_view path) {
    const NumberLiteral* number = value.get_if<NumberLiteral>();
    if (number != nullptr && !is_valid_number_text(number->text)) return false;
    const ClassifiedLiteral literal = classify_literal(value);
    const std::uint8_t flags = static_cast<std::uint8_t>(literal.hex | (literal.encoding << 1) |
                                                         (literal.base64 << 2) |
                                                         (literal.radix << 3));
    // A reference's verdict is its own (its target is part of what is classified).
    const bool remembered = literal.target.empty();
    if (remembered) {
      for (const Verdict& known : known_) {
        if (known.kind == literal.kind && known.flags == flags && known.datatype == datatype) {
          return known.holds;
        }
      }
    }
    const bool holds = binding_datatype_holds(datatype, value, path, options_, limits_);
    constexpr std::size_t kRemembered = 32;
    if (remembered && known_.size() < kRemembered) {
      known_.push_back({std::string(datatype), literal.kind, flags, holds});
    }
    return holds;
  }

 private:
  struct Verdict {
    std::string datatype;
    LiteralKind kind;
    std::uint8_t flags;
    bool holds;
  };
  const CompileOptions& options_;
  DatatypeLimits limits_;
  std::vector<Verdict> known_;
};

// The parser's checks of a datatype annotation of one name (no generic arguments, no
// clarifiers), which both engines make there; true when it passes.
bool single_name_datatype_passes(std::string_view name, const CompileOptions& options) {
  return options.max_datatype_components >= 1 && !check_generic_support(name, Span{}) &&
         !check_node_binding_datatype(name, Span{});
}

// The top-level key hashes both walks register, and whether one repeated: the caller of a road
// that stopped there learns the whole road will most likely report a repeated key. The scout,
// when one reads ahead, may tell of a repeat still to come: the walk stops at its next binding
// instead of writing output the repeat's road drops.
struct TopLevelKeys {
  KeyHashSet hashes;
  bool repeated = false;
  const RepeatScout* scout = nullptr;
  bool repeat_told = false;  // a repeat ahead, told whatever the scout says

  // False when `hash` was registered before, or a repeat lies ahead.
  bool insert(std::uint64_t hash) {
    repeated = repeat_told || (scout != nullptr && scout->repeat_seen()) ||
               !hashes.insert_all({&hash, 1});
    return !repeated;
  }
};

// Where both walks put their events: the caller's buffer, grown as needed, or with no buffer
// only their count; and the event budget.
class EventSink {
 public:
  EventSink(const CompileOptions& options, JsonBuffer* out, std::size_t used)
      : out_(out), start_(used), used_(used), budget_(options.max_events.value_or(UINT64_MAX)) {}

  // Writes one event; kWholeRoad over the budget or for a text that is not valid UTF-8 (the whole
  // road reports both), kNoMemory when the buffer cannot grow. Inlined into the walks' event
  // loops, where the call cost a fifth of the event's writing.
  __attribute__((always_inline)) OnePassStatus put(const EventJsonFields& fields) {
    if (++count_ > budget_) return OnePassStatus::kWholeRoad;
    if (out_ == nullptr) {
      return event_json_texts_valid(fields.path, fields.key, fields.plain_texts,
                                    text_or_empty(fields.datatype), text_or_empty(fields.identity))
                 ? OnePassStatus::kWritten
                 : OnePassStatus::kWholeRoad;
    }
    const std::size_t room = event_json_room(fields) + 1;
    if (out_->capacity - used_ < room && !out_->grow(used_, room)) return OnePassStatus::kNoMemory;
    pages_.follow(out_->data, out_->capacity, used_);
    char* p = out_->data + used_;
    if (count_ > 1) *p++ = ',';
    bool valid = true;
    p = write_event_json(p, fields, valid);
    if (!valid) return OnePassStatus::kWholeRoad;
    used_ = static_cast<std::size_t>(p - out_->data);
    return OnePassStatus::kWritten;
  }

  // Room for `room` more bytes, the events' separating commas included, for a caller writing
  // several events at once at cursor() (their count taken with count()); false when the buffer
  // cannot grow.
  __attribute__((always_inline)) bool reserve(std::size_t room) {
    if (out_->capacity - used_ < room && !out_->grow(used_, room)) return false;
    pages_.follow(out_->data, out_->capacity, used_);
    return true;
  }
  char* cursor() const { return out_->data + used_; }
  void advance_to(const char* end) { used_ = static_cast<std::size_t>(end - out_->data); }

  // No event written yet: the next has no comma before it.
  bool first() const { return count_ == 0; }

  std::size_t used() const { return used_; }
  bool writes_json() const { return out_ != nullptr; }

  // Counts events written elsewhere; false over the budget.
  bool count(std::size_t events) {
    count_ += events;
    return count_ <= budget_;
  }

 private:
  static std::string_view text_or_empty(const std::optional<std::string>* text) {
    return text == nullptr || !text->has_value() ? std::string_view() : std::string_view(**text);
  }

  JsonBuffer* out_;
  std::size_t start_;
  std::size_t used_;
  std::uint64_t budget_;
  std::uint64_t count_ = 0;
  base::PagesAhead pages_;  // the buffer's pages asked for ahead of the writing
};

// The views of one top-level binding, gathered while a walk reads it and handed to the caller's
// sink once it is read whole. Texts that do not outlive the walk's step (a path being extended,
// an element's position) are copied into the collector's own text; the rest are viewed where they
// lie. Both walks hand theirs here, in the source's order.
class ViewCollector {
 public:
  explicit ViewCollector(BindingViewSink* sink)
      : sink_(sink),
        literal_texts_(sink != nullptr && (sink->shapes() & kViewLiteralTexts) != 0),
        without_spans_(sink != nullptr && (sink->shapes() & kViewWithoutSpans) != 0) {
    // Room for a typical binding up front, as the walks' own scratch has.
    if (sink_ != nullptr) {
      views_.reserve(64);
      texts_.reserve(1024);
      copies_.reserve(64);
    }
  }

  bool on() const { return sink_ != nullptr; }
  // The sink takes literals as their texts (kViewLiteralTexts).
  bool literal_texts() const { return literal_texts_; }
  // The sink reads no span (kViewWithoutSpans).
  bool without_spans() const { return without_spans_; }

  void begin() {
    views_.clear();
    texts_.clear();
    copies_.clear();
  }

  ViewEvent& first() { return views_.front(); }

  // Adds a view, to be filled in; its position in the binding is views() - 1. Copied from a blank
  // one: a view made in place is zeroed whole first, by a string instruction slow to start.
  ViewEvent& add() {
    static const ViewEvent kBlank;
    views_.push_back(kBlank);
    return views_.back();
  }
  std::uint32_t size() const { return static_cast<std::uint32_t>(views_.size()); }

  // The view just added takes a copy of its path, which views a text the walk goes on changing.
  void copy_path() {
    ViewEvent& view = views_.back();
    copies_.push_back({.view = size() - 1, .begin = texts_.size(), .path_size = view.path.size(),
                       .copy_path = true});
    texts_ += view.path;
  }

  // The view just added, an element, takes its position as its key.
  void key_position(std::size_t position) {
    if (position < kSmallPositions) {
      views_.back().key = small_position(position);
      return;
    }
    char digits[base::kJsonUintRoom];
    const char* end = base::write_json_uint(digits, position);
    Copy copy{.view = size() - 1, .begin = texts_.size()};
    copy.key_size = static_cast<std::size_t>(end - digits);
    texts_.append(digits, copy.key_size);
    copies_.push_back(copy);
  }

  // Hands the binding's views to the sink; false when it stopped.
  bool hand() {
    const std::string_view texts(texts_);
    for (const Copy& copy : copies_) {
      ViewEvent& view = views_[copy.view];
      if (copy.copy_path) view.path = texts.substr(copy.begin, copy.path_size);
      if (copy.key_size != 0) view.key = texts.substr(copy.begin, copy.key_size);
    }
    return sink_->binding(views_);
  }

  bool finish(const std::optional<HeaderFields>& header_fields) {
    return sink_->finish(header_fields);
  }

 private:
  struct Copy {
    std::uint32_t view = 0;
    std::size_t begin = 0;  // in texts_: the path or the key
    std::size_t path_size = 0;
    std::size_t key_size = 0;  // 0: the key stays where it is
    bool copy_path = false;
  };

  // The decimal texts of the first positions, made once: most elements take theirs from here.
  static constexpr std::size_t kSmallPositions = 1000;
  static std::string_view small_position(std::size_t position) {
    static const auto* const table = [] {
      auto* texts = new std::array<char, kSmallPositions * 4>();
      for (std::size_t k = 0; k < kSmallPositions; ++k) {
        base::write_json_uint(texts->data() + 4 * k, k);
      }
      return texts;
    }();
    const char* text = table->data() + 4 * position;
    return {text, position < 10 ? 1u : position < 100 ? 2u : 3u};
  }

  BindingViewSink* sink_;
  bool literal_texts_;
  bool without_spans_;
  std::vector<ViewEvent> views_;
  std::string texts_;
  std::vector<Copy> copies_;
};

// The parse-tree walk: bindings from the incremental front end.
class OnePassWriter {
 public:
  // `shapes`: the kView... bits of the shapes beyond the plain ones that every target takes.
  OnePassWriter(const CompileOptions& options, EventSink& sink, ViewCollector& views,
                std::uint8_t shapes, TopLevelKeys& top_level_keys)
      : options_(options),
        limits_(datatype_limits_of(options)),
        sink_(sink),
        views_(views),
        shapes_(shapes),
        top_level_keys_(top_level_keys) {
    path_.reserve(256);
    stack_.reserve(16);
  }

  // Takes a batch of completed bindings; false once the road has ended (see status()).
  bool take(const std::vector<ParsedBinding>& batch) {
    for (const ParsedBinding& binding : batch) {
      if (!take_top_level(binding)) return false;
    }
    return true;
  }

  // The decision once every binding is taken.
  OnePassOutcome finish() {
    if (status_ == OnePassStatus::kNoMemory) return {status_, 0};
    if (finish_header_scan(scan_).has_value()) return {};
    const bool profile_rules =
        (options_.profile_id.has_value() && *options_.profile_id == kGeneralPurposeProfileId) ||
        scan_.gp_profile;
    if (typed_events_ && profile_rules) return {};
    // The mode in effect must be transport: the typed modes check every binding.
    if (options_.mode == CompileMode::kFromHeader && scan_.header_mode != 3 &&
        scan_.header_mode != kTransportSlot) {
      return {};
    }
    if (views_.on() && !views_.finish(header_fields())) return {};
    return {OnePassStatus::kWritten, sink_.used()};
  }

  OnePassStatus status() const { return status_; }

  // What the token walk wrote before the bindings taken next: body bindings (a structured
  // header after them is misplaced), typed events among them (the header's profile rules
  // would check them).
  void note_token_walk(bool bindings, bool typed) {
    if (bindings) scan_.other_binding_seen = true;
    typed_events_ = typed_events_ || typed;
  }

 private:
  struct Frame {
    const ParsedBinding* members = nullptr;  // an object's members, or
    const ParsedValue* elements = nullptr;   // a list's or tuple's elements
    std::size_t next = 0;
    std::size_t count = 0;
    std::size_t path_size = 0;  // the length of the container's path text
    std::uint64_t depth = 0;    // the container's path depth
    const Span* span = nullptr;  // the span its elements carry
    std::uint32_t owner = 0;     // the container's view
  };

  // The header fields the whole road's result would carry, from the header bindings kept.
  std::optional<HeaderFields> header_fields() {
    if (!options_.build_header_fields) return std::nullopt;
    auto lowered = lower_header(std::move(header_bindings_));
    if (!lowered.has_value()) base::internal_fault("a header the scan passed failed to lower");
    return collect_header_fields(
        std::make_shared<const std::vector<ParsedBinding>>(std::move(*lowered)));
  }

  bool stop(OnePassStatus status = OnePassStatus::kWholeRoad) {
    status_ = status;
    return false;
  }

  bool take_top_level(const ParsedBinding& binding) {
    scan_header_binding(scan_, binding);
    if (binding.is_header) {
      if (!header_binding_taken(binding)) return stop();
      if (check_binding_limits(binding, options_).has_value()) return stop();
      if (views_.on() && options_.build_header_fields) header_bindings_.push_back(binding);
      return true;
    }
    const std::uint64_t hash = KeyHashSet::stored_hash(binding.key);
    if (!top_level_keys_.insert(hash)) return stop();
    path_.clear();
    path_.push_back('$');
    stack_.clear();
    beyond_plain_ = false;
    if (views_.on()) views_.begin();
    if (!take_binding(binding, 1, ViewEvent::kNoParent)) return false;
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.next == frame.count) {
        stack_.pop_back();
        continue;
      }
      const std::size_t position = frame.next++;
      path_.resize(frame.path_size);
      const std::uint64_t depth = frame.depth + 1;
      if (frame.members != nullptr) {
        const ParsedBinding& member = frame.members[position];
        if (member.is_header) return stop();
        if (!take_binding(member, depth, frame.owner)) return false;
      } else if (!take_element(frame.elements[position], position, *frame.span, depth,
                               frame.owner)) {
        return false;
      }
    }
    // The walk checked the limits of the plain shapes only; the limit walk of the whole road
    // checks the rest (attribute keys and values, node tags).
    if (beyond_plain_) {
      if (check_binding_limits(binding, options_).has_value()) return stop();
      // The whole road's events would hold emptied containers: such a tree is its own to give.
      if (options_.shallow_container_values) return stop();
      if (views_.on()) views_.first().tree = &binding.value;
    }
    return !views_.on() || views_.hand() || stop();
  }

  // A binding at `depth`; its parent's path text is in path_.
  bool take_binding(const ParsedBinding& binding, std::uint64_t depth, std::uint32_t parent) {
    const bool attributed = !binding.attributes().empty() || !binding.attribute_order().empty();
    // Without carry_attributes the events carry no attributes, yet a consumer reading the tree
    // (finalization) would meet them: the road leaves those to the whole road.
    if (attributed && (!options_.carry_attributes || !take_attributes(binding.attributes()))) {
      return stop();
    }
    if (base::utf8_scalars_exceed(binding.key, options_.max_key_segment_codepoints)) return stop();
    push_member_segment(path_, binding.key);
    const ParsedValue& value = binding.value;
    if (!path_within_limits(depth) || !value_within_limits(value)) return stop();
    if (binding.datatype().has_value() && !datatype_holds(binding, value)) return stop();
    const std::optional<std::string> datatype = binding.datatype();
    const std::optional<std::string> identity = binding.identity();
    if (!write_event({.path = path_,
                      .key = binding.key,
                      .plane = kBodyPlane,
                      .datatype = &datatype,
                      .value_type = value_kind_name(value),
                      .identity = &identity,
                      .span = &binding.span})) {
      return false;
    }
    std::uint32_t view = 0;
    if (views_.on()) {
      ViewEvent& event = add_view(value, parent, binding.span);
      event.key = binding.key;
      if (binding.datatype()) event.datatype = *binding.datatype();
      if (binding.identity()) event.identity = *binding.identity();
      // As the whole road's events carry them.
      if (options_.carry_attributes && !binding.attributes().empty()) {
        event.attributes = &binding.attributes();
        event.attribute_order = &binding.attribute_order();
      }
      view = views_.size() - 1;
    }
    push_children(value, depth, &binding.span, view);
    return true;
  }

  // Adds the view of an event of `value`, its path (copied) in path_.
  ViewEvent& add_view(const ParsedValue& value, std::uint32_t parent, const Span& span) {
    ViewEvent& event = views_.add();
    event.path = path_;
    views_.copy_path();
    event.kind = value.kind();
    if (!is_view_container_kind(event.kind)) event.value = &value;
    event.parent = parent;
    event.span = span;
    return event;
  }

  bool take_element(const ParsedValue& element, std::size_t position, const Span& span,
                    std::uint64_t depth, std::uint32_t parent) {
    // A typed item's event is that of the value it wraps, with its annotations.
    const TypedValue* typed = element.get_if<TypedValue>();
    if (typed != nullptr && !take_typed_item(*typed)) return stop();
    const ParsedValue& value = typed != nullptr ? *typed->value : element;
    push_index_segment(path_, position);
    if (!path_within_limits(depth) || !value_within_limits(value)) return stop();
    if (typed != nullptr && typed->datatype.has_value() &&
        !datatype_holds(*typed->datatype, value)) {
      return stop();
    }
    char digits[base::kJsonUintRoom];
    const char* end = base::write_json_uint(digits, position);
    std::optional<std::string> datatype;
    std::optional<std::string> identity;
    if (typed != nullptr) {
      datatype = typed->datatype;
      identity = typed->identity;
    }
    if (!write_event({.path = path_,
                      .key = std::string_view(digits, static_cast<std::size_t>(end - digits)),
                      .plane = kBodyPlane,
                      .datatype = typed != nullptr ? &datatype : nullptr,
                      .value_type = value_kind_name(value),
                      .identity = typed != nullptr ? &identity : nullptr,
                      .span = &span})) {
      return false;
    }
    std::uint32_t view = 0;
    if (views_.on()) {
      ViewEvent& event = add_view(value, parent, span);
      event.element = true;
      if (typed != nullptr) {
        if (typed->datatype) event.datatype = *typed->datatype;
        if (typed->identity) event.identity = *typed->identity;
        // A typed item's attributes are carried whatever the switch says, as flatten does.
        if (!typed->attributes.empty()) {
          event.attributes = &typed->attributes;
          event.attribute_order = &typed->attribute_order;
        }
      }
      views_.key_position(position);
      view = views_.size() - 1;
    }
    push_children(value, depth, &span, view);
    return true;
  }

  bool takes(std::uint8_t shape) const { return (shapes_ & shape) != 0; }

  // Whether the road follows a typed item for its views: one datatype level, attributes the
  // road follows.
  bool take_typed_item(const TypedValue& typed) {
    if (!takes(kViewTypedItems) || typed.value->kind() == ValueKind::kTypedValue) return false;
    if ((!typed.attributes.empty() || !typed.attribute_order.empty()) &&
        !take_attributes(typed.attributes)) {
      return false;
    }
    beyond_plain_ = true;
    return true;
  }

  // Whether the road follows an attribute block for its views: every check the whole road would
  // make of it is one the road makes (its limits, by the limit walk once the binding is read).
  // Typed or identified entries are validated or registered across the document, references
  // resolved there, and annotated or nested values inside values walked by its other checks: all
  // those are left to it.
  bool take_attributes(const AttributeMap& map) {
    if (!takes(kViewAttributes)) return false;
    beyond_plain_ = true;
    attribute_maps_.clear();
    attribute_values_.clear();
    attribute_maps_.push_back(&map);
    while (!attribute_maps_.empty() || !attribute_values_.empty()) {
      if (!attribute_values_.empty()) {
        const ParsedValue& value = *attribute_values_.back();
        attribute_values_.pop_back();
        if (const auto* elements = flatten_detail::value_elements(value)) {
          if (value.kind() == ValueKind::kNodeLiteral) return false;
          for (const ParsedValue& item : *elements) attribute_values_.push_back(&item);
        } else if (const ObjectNode* object = value.get_if<ObjectNode>()) {
          if (members_repeat_a_key(object->members)) return false;
          for (const ParsedBinding& member : object->members) {
            if (member.is_header || !member.attributes().empty() || member.datatype() ||
                member.identity()) {
              return false;
            }
            attribute_values_.push_back(&member.value);
          }
        } else if (!is_plain_literal(value)) {
          return false;
        }
        continue;
      }
      const AttributeMap& at = *attribute_maps_.back();
      attribute_maps_.pop_back();
      for (const AttributeMapItem& item : at) {
        const AttributeEntry& entry = item.entry;
        if (entry.datatype || entry.identity) return false;
        if (entry.value) attribute_values_.push_back(entry.value.get());
        if (!entry.attributes.empty()) attribute_maps_.push_back(&entry.attributes);
        if (!entry.object_members.empty()) attribute_maps_.push_back(&entry.object_members);
      }
    }
    return true;
  }

  void push_children(const ParsedValue& value, std::uint64_t depth, const Span* span,
                     std::uint32_t view) {
    Frame frame{.path_size = path_.size(), .depth = depth, .span = span, .owner = view};
    if (const auto* object = value.get_if<ObjectNode>()) {
      frame.members = object->members.data();
      frame.count = object->members.size();
    } else if (const auto* list = value.get_if<ListNode>()) {
      frame.elements = list->items.data();
      frame.count = list->items.size();
    } else if (const auto* tuple = value.get_if<TupleLiteral>()) {
      frame.elements = tuple->items.data();
      frame.count = tuple->items.size();
    } else if (const auto* node = value.get_if<NodeLiteral>()) {
      frame.elements = node->children.data();
      frame.count = node->children.size();
    }
    if (frame.count != 0) stack_.push_back(frame);
  }

  bool path_within_limits(std::uint64_t depth) const {
    return core::path_within_limits(path_limits_of(options_), depth, path_);
  }

  // The limit walk's checks of one value (its members and elements are met later), and the
  // kinds this road follows.
  bool value_within_limits(const ParsedValue& value) {
    switch (value.kind()) {
      case ValueKind::kNodeLiteral: {
        // Its tag is checked by the limit walk once the binding is read.
        if (!takes(kViewNodes)) return false;
        beyond_plain_ = true;
        const NodeLiteral& node = *value.get_if<NodeLiteral>();
        for (const AttributeMap& block : node.attribute_blocks) {
          if (!take_attributes(block)) return false;
        }
        return node.attribute_blocks.empty() || takes(kViewAttributes);
      }
      case ValueKind::kTypedValue:
      case ValueKind::kCloneReference:
      case ValueKind::kPointerReference:
        return false;
      case ValueKind::kNumberLiteral:
        return !base::utf8_scalars_exceed(value.get_if<NumberLiteral>()->text,
                                          options_.max_numeric_literal_characters);
      case ValueKind::kStringLiteral:
        return !base::utf8_scalars_exceed(value.get_if<StringLiteral>()->text,
                                          options_.max_string_codepoints);
      case ValueKind::kSymbolicLiteral:
        return !base::utf8_scalars_exceed(value.get_if<SymbolicLiteral>()->text,
                                          options_.max_string_codepoints);
      case ValueKind::kListNode:
        return value.get_if<ListNode>()->items.size() <= options_.max_list_items;
      case ValueKind::kTupleLiteral:
        return value.get_if<TupleLiteral>()->items.size() <= options_.max_tuple_items;
      case ValueKind::kObjectNode:
        // A repeated member key is a duplicate-key finding.
        return !members_repeat_a_key(value.get_if<ObjectNode>()->members);
      default:
        return true;
    }
  }

  bool datatype_holds(const ParsedBinding& binding, const ParsedValue& value) {
    return datatype_holds(*binding.datatype(), value);
  }
  bool datatype_holds(std::string_view datatype, const ParsedValue& value) {
    typed_events_ = true;
    return verdicts_.holds(datatype, value, path_);
  }

  bool write_event(const EventJsonFields& fields) {
    const OnePassStatus status = sink_.put(fields);
    return status == OnePassStatus::kWritten || stop(status);
  }

  const CompileOptions& options_;
  DatatypeLimits limits_;
  EventSink& sink_;
  ViewCollector& views_;
  std::uint8_t shapes_;  // the ViewShape bits followed
  OnePassStatus status_ = OnePassStatus::kWritten;
  HeaderScan scan_;
  std::vector<ParsedBinding> header_bindings_;  // kept for the views' header fields
  TopLevelKeys& top_level_keys_;  // shared with the token walk
  bool typed_events_ = false;
  DatatypeVerdicts verdicts_{options_, limits_};
  // Scratch of one binding, reused by the next.
  std::string path_;
  std::vector<Frame> stack_;
  bool beyond_plain_ = false;  // the binding holds a shape beyond the plain ones
  std::vector<const AttributeMap*> attribute_maps_;
  std::vector<const ParsedValue*> attribute_values_;
};

// value_kind_name of every kind, made when the library loads (no guard to check on each use).
const std::array<std::string_view, std::variant_size_v<ParsedValue::Node>> kKindNames = [] {
  std::array<std::string_view, std::variant_size_v<ParsedValue::Node>> names;
  for (std::size_t k = 0; k < names.size(); ++k) {
    names[k] = value_kind_name(static_cast<ValueKind>(k));
  }
  return names;
}();
// The longest of those names, the date-time's every spelling among them: the room an event's
// value type may take.
const std::size_t kLongestKindName = [] {
  std::size_t longest = value_kind_name(ValueKind::kDateTimeLiteral, "&").size();
  for (const std::string_view name : kKindNames) longest = std::max(longest, name.size());
  return longest;
}();

// A list of the token walk's scratch records (or bytes), kept from one binding to the next. Its
// append is inlined whole, the growth kept out of line: std::vector's stayed a call, with the
// copy of the record behind it, for every event and span.
template <typename T>
class ScratchList {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  ScratchList() = default;
  ScratchList(ScratchList&& other) noexcept
      : data_(std::move(other.data_)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  ScratchList& operator=(ScratchList&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  // Back to its first `size` records (no more than it holds).
  void truncate(std::size_t size) { size_ = size; }
  void reserve(std::size_t size) {
    if (size > capacity_) grow(size - size_);
  }
  __attribute__((always_inline)) T& push_back(const T& record) {
    if (size_ == capacity_) [[unlikely]] grow(1);
    T* const at = data_.get() + size_++;
    *at = record;
    return *at;
  }
  // Room for `size` more records at the end, to be written and then ended with end_at().
  __attribute__((always_inline)) T* room(std::size_t size) {
    if (capacity_ - size_ < size) [[unlikely]] grow(size);
    return data_.get() + size_;
  }
  void end_at(const T* end) { size_ = static_cast<std::size_t>(end - data_.get()); }
  T& operator[](std::size_t k) { return data_[k]; }
  const T& operator[](std::size_t k) const { return data_[k]; }
  T& front() { return data_[0]; }
  const T& front() const { return data_[0]; }
  T& back() { return data_[size_ - 1]; }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  const T* begin() const { return data_.get(); }
  const T* end() const { return data_.get() + size_; }

 private:
  [[gnu::noinline]] void grow(std::size_t more) {
    const std::size_t wanted = std::max(2 * capacity_, size_ + more);
    auto grown = std::make_unique_for_overwrite<T[]>(wanted);
    if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_ * sizeof(T));
    data_ = std::move(grown);
    capacity_ = wanted;
  }

  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A text the token walk extends a few bytes at a time (path steps, event paths), in room kept
// from one binding to the next: std::string's appends cost a call each, about as much as the
// bytes they copy.
class ScratchText {
 public:
  std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
  std::string_view view(std::size_t begin, std::size_t size) const {
    return {bytes_.data() + begin, size};
  }
  std::size_t size() const { return bytes_.size(); }
  std::size_t capacity() const { return bytes_.capacity(); }
  void clear() { bytes_.clear(); }
  // Back to its first `size` bytes (no more than it holds).
  void truncate(std::size_t size) { bytes_.truncate(size); }
  void reserve(std::size_t size) { bytes_.reserve(size); }
  void push_back(char c) { bytes_.push_back(c); }
  // Inlined: the walk appends a path step for every member and a path for every event, where
  // the call cost about what the copy does.
  __attribute__((always_inline)) void append(std::string_view text) {
    bytes_.end_at(base::write_json_bytes(bytes_.room(text.size()), text.data(), text.size()));
  }
  // Room for `size` more bytes at the end, to be written and then ended with end_at().
  char* room(std::size_t size) { return bytes_.room(size); }
  void end_at(const char* end) { bytes_.end_at(end); }
  // "[", the digits of `index`, "]", as push_index_segment appends them.
  void append_index_segment(std::uint64_t index) {
    char* p = room(base::kJsonUintRoom + 2);
    *p++ = '[';
    p = base::write_json_uint(p, index);
    *p++ = ']';
    end_at(p);
  }

 private:
  ScratchList<char> bytes_;
};

// The token walk: the compact tokens of a window, and each top-level binding read from them
// into scratch events (pre-order, spans filled in as values end), then written. It follows the
// plainest shapes only: bindings that start a line (over as many lines as they need), bare or
// plain quoted keys, annotations of one datatype name, the plain one-token literals (temporal
// ones, Infinity and NaN included), lists, tuples of two or more and objects; every other token
// sends the source to the parse-tree walk, and a finding to the whole road.
class TokenWalk {
 public:
  // The walk's scratch, which may outlive it: a thread keeps one between compiles.
  struct Scratch;

  // The walk holds `scratch`'s lists while it lasts and gives them back when it ends.
  TokenWalk(const CompileOptions& options, EventSink& sink, ViewCollector& views,
            TopLevelKeys& top_level_keys, Scratch& scratch)
      : options_(options),
        limits_(datatype_limits_of(options)),
        sink_(sink),
        views_(views),
        top_level_keys_(top_level_keys),
        kept_(scratch),
        scratch_(std::move(scratch)) {
    // Room for a typical binding up front: grown by doubling from empty, the scratch would cost
    // most of the allocations of a small compile.
    scratch_.events.reserve(64);
    scratch_.spans.reserve(16);
    scratch_.paths.reserve(2048);
    scratch_.path.reserve(256);
    scratch_.stack.reserve(16);
    scratch_.member_keys.reserve(32);
    scratch_.sorted_keys.reserve(32);
    scratch_.span_texts.reserve(1024);
    scratch_.span_ends.reserve(16);
    if (views_.on()) scratch_.values.reserve(64);
  }

  // The bindings of one window of the source, which starts at `offset` on line `first_line` and
  // ends with a whole line; `lexed` are its tokens, `last` tells whether the window ends the
  // source; the walk starts at token `from`, the first of a line. kWritten when they are
  // written, kWholeRoad for a finding or kNoMemory; nothing when the shape of a binding is not
  // followed: the bindings before it are written, and it starts the line at resume_offset() on
  // resume_line(). A binding that the end of a window other than the last cuts is left unwritten
  // for the next window, which starts there too.
  std::optional<OnePassStatus> run(std::string_view window, std::uint64_t offset,
                                   std::uint64_t first_line, const CompactLexOutput& lexed,
                                   bool last, std::size_t from = 0) {
    source_ = window;
    window_offset_ = offset;
    window_line_ = first_line;
    tokens_ = lexed.tokens.data();
    lines_ = &lexed.lines;
    cursor_ = LineCursor(window, lexed.lines);
    resume_offset_ = offset + window.size();
    resume_line_ = first_line + lexed.lines.line_count() - 1;
    std::size_t i = from;
    while (true) {
      while (tokens_[i].kind == TokenKind::kNewline) ++i;
      if (tokens_[i].kind == TokenKind::kEof) return OnePassStatus::kWritten;
      const std::size_t first = i;
      if (!read_binding(i)) {
        if (!shape_) return OnePassStatus::kWholeRoad;
        if (!resume_at(first)) return OnePassStatus::kWholeRoad;
        if (last || tokens_[i].kind != TokenKind::kEof) return std::nullopt;
        return OnePassStatus::kWritten;
      }
      if (counting_) {
        note_breach();
        continue;
      }
      if (const OnePassStatus status = write_binding(); status != OnePassStatus::kWritten) {
        return status;
      }
      wrote_bindings_ = true;
    }
  }

  // From here on bindings are read, not written, and a list or tuple past its item limit is
  // read through for its count instead of ending the walk: the walk then only finds the first
  // such breach (breach()), as the limit walk of the whole road would report it.
  void count_items() { counting_ = true; }
  const std::optional<Diagnostic>& breach() const { return breach_; }

  // Whether bindings, and typed events among them, were written.
  bool wrote_bindings() const { return wrote_bindings_; }
  bool wrote_typed() const { return wrote_typed_; }

  ~TokenWalk() { kept_ = std::move(scratch_); }
  TokenWalk(const TokenWalk&) = delete;
  TokenWalk& operator=(const TokenWalk&) = delete;

  // Where the next window starts: past this one, or at the line of a binding it cut.
  std::uint64_t resume_offset() const { return resume_offset_; }
  std::uint64_t resume_line() const { return resume_line_; }

 private:
  static constexpr std::uint32_t kNoIndex = UINT32_MAX;

 public:
  // Deeper than this the parser's own nesting count is left to the other walks.
  static constexpr std::size_t kMaxDepth = 32;

 private:

  // The small fields first and together: 96 bytes, copied once an event (see push_event).
  struct Event {
    std::uint32_t path_begin = 0;  // in scratch_.paths
    std::uint32_t path_size = 0;
    std::uint32_t index = kNoIndex;   // an element's position (a member has its key)
    std::uint32_t span = 0;           // in scratch_.spans
    std::uint32_t parent = ViewEvent::kNoParent;  // the enclosing container's event
    ValueKind kind = ValueKind::kNumberLiteral;
    bool owns_span = false;  // a binding or member: its span ends with its value
    bool plain = false;      // its path and key need no JSON escapes
    bool by_text = false;    // a literal whose view is its text, `literal`
    bool literal_plain = false;  // a plain double-quoted string's (ViewEvent::literal_plain)
    std::string_view key = {};        // a member's key
    std::string_view datatype = {};   // a member's annotation, when it has one
    std::string_view value_type = {};  // the name of its value's kind
    std::string_view literal = {};
  };
  static_assert(sizeof(Event) <= 96);
  enum class Container : std::uint8_t { kList, kTuple, kObject };
  struct Frame {
    Container container;
    TokenKind closer;
    std::uint32_t owner;  // the event whose value this is
    std::uint32_t span;   // the span its elements carry
    std::uint32_t count = 0;
    std::uint32_t keys_begin = 0;  // in scratch_.member_keys
    std::size_t path_size = 0;
    bool plain = false;  // the container's path needs no JSON escapes
    // With items counted past the limit (see count_items): the container's opener, and the
    // scratch sizes its finished items are dropped back to.
    bool over = false;
    std::uint32_t opener = 0;  // offset in the window
    std::uint32_t forget_events = 0;
    std::uint32_t forget_paths = 0;
    std::uint32_t forget_spans = 0;
  };

 public:
  struct Scratch {
    ScratchList<Event> events;
    ScratchList<Span> spans;
    ScratchText paths;
    ScratchText path;
    std::vector<Frame> stack;
    std::vector<std::string_view> member_keys;
    std::vector<std::string_view> sorted_keys;
    ScratchText span_texts;
    std::vector<std::size_t> span_ends;
    std::vector<ParsedValue> values;

    std::size_t memory_bytes() const {
      return events.capacity() * sizeof(Event) + spans.capacity() * sizeof(Span) +
             paths.capacity() + path.capacity() + stack.capacity() * sizeof(Frame) +
             (member_keys.capacity() + sorted_keys.capacity()) * sizeof(std::string_view) +
             span_texts.capacity() + span_ends.capacity() * sizeof(std::size_t) +
             values.capacity() * sizeof(ParsedValue);
    }
  };

 private:
  static constexpr Span kBlankSpan{};

  // The lexer's offsets and lengths lie inside the window.
  std::string_view text_of(const CompactToken& t) const {
    return {source_.data() + t.offset, t.length};
  }

  // utf8_scalars_exceed with its usual answer, a text no longer than the limit, decided here:
  // the compiler keeps the scalar count out of line, and the walk asks this of every key, path
  // and literal.
  static bool scalars_exceed(std::string_view text, std::uint64_t limit) {
    return text.size() > limit && base::utf8_scalars_exceed(text, limit);
  }

  // value_kind_name of a kind, from a table made once (only a date-time's name depends on its
  // text, and the walk asks that one apart).
  static std::string_view kind_name(ValueKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
  }
  bool shape() {
    shape_ = true;
    return false;
  }
  bool finding() {
    shape_ = false;
    return false;
  }

  // A key token: true with its text in `key`, and in `plain_path` whether the key is a plain
  // path step (is_plain_path_key), or false when it is not a plain key. (Out parameters rather
  // than an optional: the optional went through memory in a way that stalled every member's
  // read.)
  bool key_of(const CompactToken& t, std::string_view& key, bool& plain_path) const {
    const std::string_view text = text_of(t);
    if (t.kind == TokenKind::kIdentifier) {
      key = text;
      // The lexer's identifiers are an ASCII letter or "_", then ASCII letters, digits and "_":
      // plain path steps all.
      plain_path = true;
      return text != "ovra";  // a header field may follow
    }
    if (t.kind == TokenKind::kQuotedString &&
        plain_single_token_kind(t.kind, text, static_cast<char>(t.flags)) &&
        text.size() > 2) {
      key = std::string_view(text.data() + 1, text.size() - 2);
      plain_path = is_plain_path_key(key);
      return true;
    }
    return false;
  }

  // Positions are asked for in increasing order: the cursor carries the line forward. Where
  // only views are made and their sink reads no span, none is found.
  Position position(std::uint32_t offset) {
    if (!positions_) return Position{};
    Position at = cursor_.position(offset);
    at.line += window_line_ - 1;
    at.offset += window_offset_;
    return at;
  }

  // A double-quoted string token's text that holds no backslash and no control byte: the plain
  // string literal plain_single_token_kind finds, eight bytes a step (strings are most of the
  // bytes a walk reads).
  static bool plain_double_quoted(const CompactToken& t, std::string_view text) {
    if (t.flags != '"' || text.size() < 2) return false;
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHigh = 0x8080808080808080;
    constexpr std::uint64_t kBackslashes = 0x5C5C5C5C5C5C5C5C;
    const char* p = text.data();
    const char* const end = p + text.size();
    std::uint64_t bad = 0;
    for (; end - p >= 8; p += 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      const std::uint64_t backslashes = word ^ kBackslashes;  // a zero byte where one is
      // A high bit where a byte is below 0x20 or a backslash (bytes of 0x80 and up excepted).
      bad |= ((word - 0x2020202020202020) | (backslashes - kOnes)) & ~word & kHigh;
    }
    if (p != end && text.size() >= 8) {
      // The last eight bytes, overlapping some already checked.
      std::uint64_t word;
      std::memcpy(&word, end - 8, sizeof word);
      const std::uint64_t backslashes = word ^ kBackslashes;
      bad |= ((word - 0x2020202020202020) | (backslashes - kOnes)) & ~word & kHigh;
      p = end;
    }
    for (; p < end; ++p) {
      bad |= *p == '\\' || static_cast<unsigned char>(*p) < 0x20;
    }
    return bad == 0;
  }

  // A number token of digits without a leading zero, with at most one fraction of digits: the
  // usual number, which plain_single_token_kind takes as a number literal (no temporal text, no
  // sign, exponent or digit separator to look into).
  static bool plain_decimal(std::string_view text) {
    const std::size_t size = text.size();
    std::size_t k = 0;
    while (k < size && text[k] >= '0' && text[k] <= '9') ++k;
    if (k == 0 || (text[0] == '0' && k > 1)) return false;
    if (k == size) return true;
    if (text[k] != '.' || k + 1 == size) return false;
    for (++k; k < size; ++k) {
      if (text[k] < '0' || text[k] > '9') return false;
    }
    return true;
  }

  // Steps over line feeds where the parser does (after an opener or a comma, before a closer).
  void skip_line_feeds(std::size_t& i) {
    while (tokens_[i].kind == TokenKind::kNewline) ++i;
  }

  // single_name_datatype_passes, which depends on the name alone, remembered for the few names
  // a document uses.
  bool datatype_name_passes(std::string_view name) {
    for (const auto& [known, passes] : datatype_names_) {
      if (known == name) return passes;
    }
    const bool passes = single_name_datatype_passes(name, options_);
    constexpr std::size_t kRemembered = 16;
    if (datatype_names_.size() < kRemembered) datatype_names_.emplace_back(name, passes);
    return passes;
  }

  // Appends the event of a key and "=" at `i` at depth `depth`, the key in `key`; scratch_.path
  // holds the parent's path, `plain` tells whether it needs no JSON escapes.
  bool open_member(std::size_t& i, std::size_t depth, bool plain, std::string_view& key) {
    bool plain_path = false;
    if (!key_of(tokens_[i], key, plain_path)) return shape();
    // `key = ` or `key : name = `, a datatype of one name.
    std::string_view datatype;
    std::size_t equals = i + 1;
    if (tokens_[equals].kind == TokenKind::kColon) {
      const CompactToken& name = tokens_[i + 2];
      if (!is_bare_key_kind(name.kind)) return shape();
      datatype = text_of(name);
      equals = i + 3;
      if (tokens_[equals].kind != TokenKind::kEquals) return shape();
      // Typed events under the profile's rules are left to the whole road.
      if (profile_rules_ || !datatype_name_passes(datatype)) return finding();
      wrote_typed_ = true;  // or the parse-tree walk writes it, typed as well
    } else if (tokens_[equals].kind != TokenKind::kEquals) {
      return shape();
    }
    if (scalars_exceed(key, options_.max_key_segment_codepoints)) return finding();
    if (plain_path) {
      scratch_.path.push_back('.');
      scratch_.path.append(key);
    } else {
      bracketed_key_.clear();
      push_member_segment(bracketed_key_, key);
      scratch_.path.append(bracketed_key_);
      plain = false;
    }
    if (!path_within_limits(depth)) return finding();
    const auto span = static_cast<std::uint32_t>(scratch_.spans.size());
    scratch_.spans.push_back(kBlankSpan).start = position(tokens_[i].offset);
    Event& event = push_event(span, plain);
    event.key = key;
    event.datatype = datatype;
    event.owns_span = true;
    plain_events_ &= datatype.empty();
    key_bytes_ += key.size();
    i = equals + 1;
    return true;
  }

  // Writes the literal of the token `t`, of the plain kind `kind`, into `out` as the parser
  // would, positions included.
  bool write_literal(const CompactToken& t, ValueKind kind, ParsedValue& out) {
    if (kind == ValueKind::kStringLiteral) {
      // Double-quoted without escapes: the text is the token's inside, as written. The scratch
      // value's texts are reused.
      const std::string_view inside = text_of(t).substr(1, t.length - 2);
      StringLiteral* held = out.get_if<StringLiteral>();
      if (held == nullptr) held = &out.node.emplace<StringLiteral>();
      held->text.assign(inside);
      held->raw.assign(inside);
      held->trimtick = false;
      held->quote = '"';
      return true;
    }
    Token token;
    token.text = compact_token_text(source_, t);
    token.kind = t.kind;
    if (t.kind == TokenKind::kQuotedString) token.quote = static_cast<char>(t.flags);
    // Only Infinity and NaN keep their span; other literals' spans serve findings, which plain
    // literals never have.
    if (t.kind == TokenKind::kIdentifier) {
      token.start = position(t.offset);
      token.end = position(t.offset + t.length);
    }
    const std::expected<bool, Diagnostic> written = write_single_token_literal(token, out);
    return written.has_value() && *written;
  }

  // The datatype check of a typed event whose value is the token `t` (a one-token literal,
  // already written into `literal` when that is set) or a container of kind `kind`.
  bool datatype_holds(const Event& event, const CompactToken& t, ValueKind kind,
                      const ParsedValue* literal = nullptr) {
    const std::string_view path =
        scratch_.paths.view(event.path_begin, event.path_size);
    switch (kind) {
      case ValueKind::kListNode:
        return verdicts_.holds(event.datatype, ParsedValue(ListNode{}), path);
      case ValueKind::kTupleLiteral:
        return verdicts_.holds(event.datatype, ParsedValue(TupleLiteral{}), path);
      case ValueKind::kObjectNode:
        return verdicts_.holds(event.datatype, ParsedValue(ObjectNode{}), path);
      default: {
        if (literal != nullptr) return verdicts_.holds(event.datatype, *literal, path);
        // Made as for the views: the check reads the literal's text, never its span.
        return write_literal(t, kind, value_) && verdicts_.holds(event.datatype, value_, path);
      }
    }
  }

  bool open_element(Frame& frame, std::size_t depth) {
    // One item past the limit already gives the closer's finding: the rest of a huge list is
    // not read into scratch only to be dropped.
    const std::uint64_t most =
        frame.container == Container::kList ? options_.max_list_items : options_.max_tuple_items;
    if (frame.count >= most && !frame.over) {
      if (!counting_) return finding();
      // Counted on, each item forgotten once the next begins: only its count is asked for.
      frame.over = true;
      frame.forget_events = static_cast<std::uint32_t>(scratch_.events.size());
      frame.forget_paths = static_cast<std::uint32_t>(scratch_.paths.size());
      frame.forget_spans = static_cast<std::uint32_t>(scratch_.spans.size());
    }
    if (frame.over) forget_items(frame);
    scratch_.path.append_index_segment(frame.count);
    if (!path_within_limits(depth)) return finding();
    push_event(frame.span, frame.plain).index = frame.count;
    return true;
  }

  // Appends an event at scratch_.path, to be filled in. Copied from a blank one and then filled
  // in field by field: an event made aside and copied in was read back whole from the stores of
  // its parts, which the processor cannot forward, and one made in place is zeroed whole first,
  // by a string instruction slow to start.
  __attribute__((always_inline)) Event& push_event(std::uint32_t span, bool plain) {
    static const Event kBlank;
    Event& event = scratch_.events.push_back(kBlank);
    if (!scratch_.stack.empty()) event.parent = scratch_.stack.back().owner;
    event.path_begin = static_cast<std::uint32_t>(scratch_.paths.size());
    event.path_size = static_cast<std::uint32_t>(scratch_.path.size());
    event.span = span;
    event.plain = plain;
    plain_events_ &= plain;
    scratch_.paths.append(scratch_.path.view());
    return event;
  }

  // core::path_within_limits, its scalar count asked only of a long path.
  bool path_within_limits(std::size_t depth) const {
    return depth <= options_.max_path_depth &&
           !scalars_exceed(scratch_.path.view(), options_.max_path_characters);
  }

  // Ends the value of event `owner` at the token `t` (its last).
  void end_value(std::uint32_t owner, const CompactToken& t) {
    const Event& event = scratch_.events[owner];
    if (event.owns_span) scratch_.spans[event.span].end = position(t.offset + t.length);
  }

  // The line of the binding whose first token is `first` starts the next window: just past the
  // line feed before it (bindings after the first of a window follow one; comments the lexer
  // dropped may lie between), or at this window's start. A lone carriage return parts bindings
  // but begins no line, so the line begins past the line feed before the returns; false when a
  // binding precedes them on that line (the next window would have to start mid-line, and its
  // columns would count from the wrong byte).
  bool resume_at(std::size_t first) {
    std::uint32_t line_start = 0;
    for (std::size_t k = first; k > 0 && tokens_[k - 1].kind == TokenKind::kNewline; --k) {
      const std::uint32_t end = tokens_[k - 1].offset + tokens_[k - 1].length;
      if (source_[end - 1] == '\n') {
        line_start = end;
        break;
      }
      if (k - 1 > 0 && tokens_[k - 2].kind != TokenKind::kNewline) return false;
    }
    resume_offset_ = window_offset_ + line_start;
    resume_line_ = window_line_ + lines_->position(source_, line_start).line - 1;
    return true;
  }

  // Reads one top-level binding from `i` on into the scratch; `i` ends past it, or at the token
  // where its shape was not followed.
  bool read_binding(std::size_t& i) {
    if (!read_binding_events(i)) return false;
    // What follows it on its line is the parse-tree walk's to read, the binding with it.
    const TokenKind after = tokens_[i].kind;
    if (after != TokenKind::kNewline && after != TokenKind::kEof) return shape();
    // Registered only once read whole: a binding a window cut is read again by the next.
    return top_level_keys_.insert(key_hash_) || finding();
  }

  bool read_binding_events(std::size_t& i) {
    pending_.reset();
    scratch_.events.clear();
    scratch_.spans.clear();
    scratch_.paths.clear();
    scratch_.stack.clear();
    scratch_.member_keys.clear();
    scratch_.path.clear();
    scratch_.path.push_back('$');
    plain_events_ = true;
    key_bytes_ = 0;
    std::string_view key;
    if (!open_member(i, 1, true, key)) return false;
    // The key's slot in the table of top-level keys is loaded while the binding is read.
    key_hash_ = KeyHashSet::stored_hash(key);
    top_level_keys_.hashes.prepare(key_hash_);
    while (true) {
      // A value starts at `i`; its event is the last one.
      const CompactToken& t = tokens_[i];
      const auto owner = static_cast<std::uint32_t>(scratch_.events.size() - 1);
      Event& event = scratch_.events[owner];
      Container container;
      TokenKind closer;
      switch (t.kind) {
        case TokenKind::kLeftBracket:
          container = Container::kList, closer = TokenKind::kRightBracket;
          event.kind = ValueKind::kListNode;
          break;
        case TokenKind::kLeftParen:
          container = Container::kTuple, closer = TokenKind::kRightParen;
          event.kind = ValueKind::kTupleLiteral;
          break;
        case TokenKind::kLeftBrace:
          container = Container::kObject, closer = TokenKind::kRightBrace;
          event.kind = ValueKind::kObjectNode;
          break;
        default: {
          const std::string_view text = text_of(t);
          // The lexer's hints answer for most tokens; the texts it read another way are looked
          // at here.
          const bool plain_string =
              t.kind == TokenKind::kQuotedString &&
              ((t.hints & kCompactPlainText) != 0 || plain_double_quoted(t, text));
          const std::optional<ValueKind> kind =
              plain_string ? ValueKind::kStringLiteral
              : (t.kind == TokenKind::kNumber &&
                 ((t.hints & kCompactPlainDecimal) != 0 || plain_decimal(text)))
                  ? ValueKind::kNumberLiteral
                  : plain_single_token_kind(t.kind, text, static_cast<char>(t.flags));
          if (!kind) return shape();
          if (*kind == ValueKind::kNumberLiteral &&
              scalars_exceed(text, options_.max_numeric_literal_characters)) {
            return finding();
          }
          if (*kind == ValueKind::kStringLiteral &&
              scalars_exceed(std::string_view(text.data() + 1, text.size() - 2),
                             options_.max_string_codepoints)) {
            return finding();
          }
          event.kind = *kind;
          event.value_type = *kind == ValueKind::kDateTimeLiteral ? value_kind_name(*kind, text)
                                                                  : kind_name(*kind);
          // The views carry each literal's value, made as the parser makes it, or its text alone
          // where that is all the value holds and the sink takes it.
          const ParsedValue* literal = nullptr;
          if (views_.literal_texts() && is_literal_text_kind(*kind)) {
            event.by_text = true;
            event.literal = *kind == ValueKind::kStringLiteral
                                ? std::string_view(text.data() + 1, text.size() - 2)
                                : text;
            event.literal_plain = plain_string;
          } else if (views_.on()) {
            if (scratch_.values.size() <= owner) scratch_.values.resize(owner + 1);
            if (!write_literal(t, *kind, scratch_.values[owner])) return finding();
            literal = &scratch_.values[owner];
          }
          if (!event.datatype.empty() && !datatype_holds(event, t, *kind, literal)) {
            return finding();
          }
          end_value(owner, t);
          ++i;
          if (!after_value(i)) return false;
          if (scratch_.stack.empty()) return true;
          continue;
        }
      }
      if (scratch_.stack.size() == kMaxDepth) return shape();
      event.value_type = kind_name(event.kind);
      if (!event.datatype.empty() && !datatype_holds(event, t, event.kind)) return finding();
      const std::uint32_t span = event.span;
      ++i;
      skip_line_feeds(i);
      // Made as events are (see push_event).
      static const Frame kBlank{};
      scratch_.stack.push_back(kBlank);
      Frame& frame = scratch_.stack.back();
      frame.container = container;
      frame.closer = closer;
      frame.owner = owner;
      frame.span = span;
      frame.keys_begin = static_cast<std::uint32_t>(scratch_.member_keys.size());
      frame.path_size = scratch_.path.size();
      frame.plain = event.plain;
      frame.opener = t.offset;
      if (tokens_[i].kind == closer) {
        // An empty container: what follows it is what follows a value.
        if (!close_frame(i) || !after_value(i)) return false;
        if (scratch_.stack.empty()) return true;
        continue;
      }
      if (!open_item(i)) return false;
    }
  }

  // Opens the next item of the innermost container at `i`.
  bool open_item(std::size_t& i) {
    Frame& frame = scratch_.stack.back();
    if (frame.over) forget_items(frame);
    scratch_.path.truncate(frame.path_size);
    const std::size_t depth = scratch_.stack.size() + 1;
    if (frame.container == Container::kObject) {
      std::string_view key;
      if (!open_member(i, depth, frame.plain, key)) return false;
      scratch_.member_keys.push_back(key);
    } else if (!open_element(frame, depth)) {
      return false;
    }
    ++frame.count;
    return true;
  }

  // After a value: a comma and the next item, or closers, until a value is due or the binding
  // has ended (the stack is empty).
  // Members and list items are parted as the parser parts them: by a comma, line feeds around
  // it allowed, or by line feeds alone; tuple items by a comma right after the item.
  bool after_value(std::size_t& i) {
    while (!scratch_.stack.empty()) {
      const Frame& frame = scratch_.stack.back();
      const bool tuple = frame.container == Container::kTuple;
      const std::size_t from = i;
      if (!tuple) skip_line_feeds(i);
      if (tokens_[i].kind == TokenKind::kComma) {
        ++i;
        skip_line_feeds(i);
        if (tokens_[i].kind == frame.closer) return shape();  // a trailing comma
        return open_item(i);
      }
      skip_line_feeds(i);
      if (tokens_[i].kind != frame.closer) {
        if (!tuple && i != from) return open_item(i);
        return shape();
      }
      if (!close_frame(i)) return false;
    }
    return true;
  }

  // Closes the innermost container at its closer `i`, with the checks of its whole content.
  bool close_frame(std::size_t& i) {
    // Read where it lies, not copied out (see push_event), and dropped once closed; a binding
    // whose read fails leaves its stack to the next, which starts afresh.
    const Frame& frame = scratch_.stack.back();
    if (frame.over) {
      forget_items(frame);
      // The limit walk visits a container before its items and the items of the ones before
      // it: of the containers over their limits, the one opened first is its breach.
      if (!pending_.has_value() || frame.opener < pending_->opener) {
        pending_ = PendingBreach{.opener = frame.opener,
                                 .list = frame.container == Container::kList,
                                 .observed = frame.count,
                                 .span = scratch_.events[frame.owner].span};
      }
    }
    switch (frame.container) {
      case Container::kList:
        if (frame.count > options_.max_list_items && !frame.over) return finding();
        break;
      case Container::kTuple:
        if (frame.count < 2) return shape();
        if (frame.count > options_.max_tuple_items && !frame.over) return finding();
        break;
      case Container::kObject: {
        const std::span<const std::string_view> keys(
            scratch_.member_keys.data() + frame.keys_begin,
            scratch_.member_keys.size() - frame.keys_begin);
        if (keys_repeat(keys)) return finding();
        scratch_.member_keys.resize(frame.keys_begin);
        break;
      }
    }
    end_value(frame.owner, tokens_[i]);
    scratch_.path.truncate(frame.path_size);
    scratch_.stack.pop_back();
    ++i;
    return true;
  }

  // Drops the scratch of a counted container's finished items: their events, path texts and
  // the spans of members inside them. A breach noted inside them is not the binding's: the
  // container's own, opened before, replaces it when it closes.
  void forget_items(const Frame& frame) {
    scratch_.events.truncate(frame.forget_events);
    scratch_.paths.truncate(frame.forget_paths);
    scratch_.spans.truncate(frame.forget_spans);
  }

  // The breach of the binding just read, when it is the document's first.
  void note_breach() {
    if (pending_.has_value() && !breach_.has_value()) {
      breach_ = limit_exceeded_diagnostic(
          pending_->list ? "max_list_items" : "max_tuple_items", pending_->observed,
          pending_->list ? options_.max_list_items : options_.max_tuple_items,
          scratch_.spans[pending_->span]);
    }
    pending_.reset();
  }

  bool keys_repeat(std::span<const std::string_view> keys) {
    constexpr std::size_t kPairwiseLimit = 16;
    if (keys.size() <= kPairwiseLimit) {
      // Keys first told apart by a slot of their size and end bytes (keys are never empty): the
      // keys of most objects all fall in different slots, and need no comparing.
      std::uint64_t taken = 0;
      bool shared = false;
      for (const std::string_view key : keys) {
        const unsigned slot = (key.size() * 7 + static_cast<unsigned char>(key.front()) * 3 +
                               static_cast<unsigned char>(key.back())) &
                              63;
        shared |= ((taken >> slot) & 1) != 0;
        taken |= std::uint64_t{1} << slot;
      }
      if (!shared) return false;
      for (std::size_t i = 1; i < keys.size(); ++i) {
        if (std::find(keys.begin(), keys.begin() + i, keys[i]) != keys.begin() + i) return true;
      }
      return false;
    }
    scratch_.sorted_keys.assign(keys.begin(), keys.end());
    std::sort(scratch_.sorted_keys.begin(), scratch_.sorted_keys.end());
    return std::adjacent_find(scratch_.sorted_keys.begin(), scratch_.sorted_keys.end()) !=
           scratch_.sorted_keys.end();
  }

  // Writes the scratch events of the binding just read; each span's object is made once.
  OnePassStatus write_binding() {
    if (!sink_.writes_json()) {
      // Only the views are asked for: the events are counted against the budget, and their texts
      // checked as the JSON writer would check them.
      if (!sink_.count(scratch_.events.size())) return OnePassStatus::kWholeRoad;
      // Plain texts without a datatype are valid as they are: only other bindings are looked at.
      if (!plain_events_) {
        for (const Event& event : scratch_.events) {
          if (!event_json_texts_valid(scratch_.paths.view(event.path_begin, event.path_size),
                                      event.key, event.plain, event.datatype)) {
            return OnePassStatus::kWholeRoad;
          }
        }
      }
      return hand_views() ? OnePassStatus::kWritten : OnePassStatus::kWholeRoad;
    }
    scratch_.span_texts.clear();
    scratch_.span_ends.clear();
    // A binding of one line: its spans share the parts before their columns.
    const LineSpanHeads heads(scratch_.spans.front().start.line,
                              scratch_.spans.front().start.offset);
    for (const Span& span : scratch_.spans) {
      char* const room = scratch_.span_texts.room(kHeadedSpanJsonRoom);
      const bool one_line =
          span.start.line == scratch_.spans.front().start.line && span.end.line == span.start.line;
      scratch_.span_texts.end_at(one_line ? write_span_json(room, span, heads)
                                          : write_span_json(room, span));
      scratch_.span_ends.push_back(scratch_.span_texts.size());
    }
    if (const std::optional<OnePassStatus> plain = write_plain_binding()) return *plain;
    char digits[base::kJsonUintRoom];
    for (const Event& event : scratch_.events) {
      std::string_view key = event.key;
      if (event.index != kNoIndex) {
        key = std::string_view(digits, static_cast<std::size_t>(
                                           base::write_json_uint(digits, event.index) - digits));
      }
      const std::size_t span_begin = event.span == 0 ? 0 : scratch_.span_ends[event.span - 1];
      if (!event.datatype.empty()) datatype_.emplace(event.datatype);
      const OnePassStatus status = sink_.put(
          {.path = scratch_.paths.view(event.path_begin, event.path_size),
           .key = key,
           .plane = kBodyPlane,
           .datatype = event.datatype.empty() ? nullptr : &datatype_,
           .value_type = event.value_type,
           .span_json = scratch_.span_texts.view(span_begin,
                                                 scratch_.span_ends[event.span] - span_begin),
           .plain_texts = event.plain});
      if (status != OnePassStatus::kWritten) return status;
    }
    if (views_.on() && !hand_views()) return OnePassStatus::kWholeRoad;
    return OnePassStatus::kWritten;
  }

  // The usual binding, whose events all have plain texts and no datatype: written straight into
  // the buffer, its room asked for once, with write_plain_event_json. Nothing when an event
  // needs write_event_json.
  std::optional<OnePassStatus> write_plain_binding() {
    if (!plain_events_) return std::nullopt;
    const std::size_t* const span_ends = scratch_.span_ends.data();
    const bool first = sink_.first();
    if (!sink_.count(scratch_.events.size())) return OnePassStatus::kWholeRoad;
    // Bounded from what the read summed, not summed again event by event: the paths and keys as
    // they are, each value type's name and span's object by the longest.
    const std::size_t room =
        scratch_.paths.size() + key_bytes_ +
        scratch_.events.size() * (kPlainEventJsonRoom + base::kJsonUintRoom + 1 +
                                  kLongestKindName + kSpanJsonRoom);
    if (!sink_.reserve(room)) return OnePassStatus::kNoMemory;
    char* p = sink_.cursor();
    const char* const paths = scratch_.paths.view().data();
    const char* const spans = scratch_.span_texts.view().data();
    for (const Event& event : scratch_.events) {
      if (!first || &event != scratch_.events.data()) *p++ = ',';
      const std::size_t span_begin = event.span == 0 ? 0 : span_ends[event.span - 1];
      const std::string_view path(paths + event.path_begin, event.path_size);
      const std::string_view span(spans + span_begin, span_ends[event.span] - span_begin);
      p = event.index == kNoIndex
              ? write_plain_event_json(p, path, event.key, event.value_type, span)
              : write_plain_item_json(p, path, event.index, event.value_type, span);
    }
    sink_.advance_to(p);
    if (views_.on() && !hand_views()) return OnePassStatus::kWholeRoad;
    return OnePassStatus::kWritten;
  }

  // Hands the views of the binding just read; false when the sink stopped.
  bool hand_views() {
    views_.begin();
    for (std::size_t k = 0; k < scratch_.events.size(); ++k) {
      const Event& event = scratch_.events[k];
      ViewEvent& view = views_.add();
      view.path = scratch_.paths.view(event.path_begin, event.path_size);
      view.key = event.key;
      if (!event.datatype.empty()) view.datatype = event.datatype;
      view.kind = event.kind;
      if (event.by_text) {
        view.literal = event.literal;
        view.literal_plain = event.literal_plain;
      } else if (!is_view_container_kind(event.kind)) {
        view.value = &scratch_.values[k];
      }
      view.parent = event.parent;
      view.span = scratch_.spans[event.span];
      if (event.index != kNoIndex) {
        view.element = true;
        views_.key_position(event.index);
      }
    }
    return views_.hand();
  }

  const CompileOptions& options_;
  DatatypeLimits limits_;
  EventSink& sink_;
  ViewCollector& views_;
  // The window being read.
  std::string_view source_;
  std::uint64_t window_offset_ = 0;
  std::uint64_t window_line_ = 1;
  const CompactToken* tokens_ = nullptr;
  const LineTable* lines_ = nullptr;
  bool shape_ = false;  // why the last binding was not read: its shape, or else a finding
  std::uint64_t resume_offset_ = 0;
  std::uint64_t resume_line_ = 1;
  LineCursor cursor_;  // over the window's line table
  TopLevelKeys& top_level_keys_;  // shared with the parse-tree walk
  std::uint64_t key_hash_ = 0;  // the stored hash of the binding being read
  bool wrote_bindings_ = false;
  bool wrote_typed_ = false;
  bool counting_ = false;  // see count_items()
  // Of the binding being read: whether its events all have plain texts and no datatype, and
  // the bytes of its members' keys.
  bool plain_events_ = true;
  std::size_t key_bytes_ = 0;
  struct PendingBreach {
    std::uint32_t opener = 0;
    bool list = true;  // or a tuple
    std::uint64_t observed = 0;
    std::uint32_t span = 0;  // in scratch_.spans
  };
  std::optional<PendingBreach> pending_;  // of the binding being read
  std::optional<Diagnostic> breach_;      // the first binding's with one
  // Scratch of one binding, reused by the next, and by later walks through kept_.
  Scratch& kept_;
  Scratch scratch_;
  std::vector<std::pair<std::string, bool>> datatype_names_;  // see datatype_name_passes
  DatatypeVerdicts verdicts_{options_, limits_};
  std::optional<std::string> datatype_;  // the annotation of the event being written
  std::string bracketed_key_;            // the path step of a key that is not plain
  ParsedValue value_;                    // the value of the typed event being checked
  const bool positions_ = sink_.writes_json() || !views_.without_spans();
  const bool profile_rules_ = options_.profile_id.has_value() &&
                              *options_.profile_id == kGeneralPurposeProfileId;
};

// The token walk's memory: its scratch and the lexer output of its windows. Each thread keeps
// one between compiles, so a small compile allocates almost nothing of its own; one that grew
// past a few megabytes (a huge binding, a window lexed again longer) is given back.
struct TokenWalkMemory {
  TokenWalk::Scratch scratch;
  CompactLexOutput lexed;

  std::size_t memory_bytes() const {
    return scratch.memory_bytes() + lexed.tokens.capacity() * sizeof(CompactToken) +
           lexed.lines.memory_bytes();
  }
};

// Lends the calling thread's kept memory to one walk, or fresh memory to a walk that starts
// while another on the thread holds it (a sink that compiles).
class TokenWalkMemoryLease {
 public:
  TokenWalkMemoryLease() {
    if (!kept_in_use_) {
      kept_in_use_ = true;
      memory_ = &kept_;
    } else {
      own_ = std::make_unique<TokenWalkMemory>();
      memory_ = own_.get();
    }
  }
  ~TokenWalkMemoryLease() {
    if (memory_ != &kept_) return;
    constexpr std::size_t kKeptBytes = std::size_t{8} << 20;
    if (kept_.memory_bytes() > kKeptBytes) kept_ = TokenWalkMemory();
    kept_in_use_ = false;
  }
  TokenWalkMemoryLease(const TokenWalkMemoryLease&) = delete;
  TokenWalkMemoryLease& operator=(const TokenWalkMemoryLease&) = delete;

  TokenWalkMemory& operator*() const { return *memory_; }

 private:
  static thread_local TokenWalkMemory kept_;
  static thread_local bool kept_in_use_;
  TokenWalkMemory* memory_ = nullptr;
  std::unique_ptr<TokenWalkMemory> own_;
};

thread_local TokenWalkMemory TokenWalkMemoryLease::kept_;
thread_local bool TokenWalkMemoryLease::kept_in_use_ = false;

// Where a token-walk window that starts at `start` ends: past the first line feed at least
// `length` bytes on, or at the source's end.
std::size_t token_window_end(std::string_view source, std::size_t start, std::size_t length) {
  if (source.size() - start <= length) return source.size();
  const std::size_t line_feed = source.find('\n', start + length);
  return line_feed == std::string_view::npos ? source.size() : line_feed + 1;
}

// The parse-tree walk over the stretches of the source the token walk hands over: one front end
// for the whole source, fed those stretches as they are and the lines the token walk wrote in
// between as blank lines of the same bytes, so that it reads every binding in the place, and
// with the positions, the whole source gives it.
class TreeWalkFeed {
 public:
  TreeWalkFeed(std::string_view source, const CompileOptions& options, OnePassWriter& writer)
      : source_(source), options_(options), writer_(writer) {}

  bool used() const { return front_end_.has_value(); }

  // Reads with the parse-tree walk from `offset`, the start of line `line`, on, and hands back
  // the start of the line where the token walk may take over again: past a binding that ends
  // its line, at `floor` or beyond, or the source's end. Nothing when the road ended (see
  // failed()).
  std::optional<std::size_t> walk(std::size_t offset, std::uint64_t line, std::size_t floor,
                                  bool token_walk_wrote, bool token_walk_typed) {
    if (!front_end_) front_end_.emplace(new_incremental_front_end(options_));
    writer_.note_token_walk(token_walk_wrote, token_walk_typed);
    if (!feed_blank(offset, line)) return std::nullopt;
    // In the front end's windows, cut at each line feed where the walk may stop, so that it
    // stops right where a binding ends.
    WindowCutter cutter(source_);
    for (std::size_t start = offset; start < source_.size();) {
      std::size_t end = cutter.window_end(start);
      if (floor < source_.size()) {
        const void* line_feed = std::memchr(source_.data() + start, '\n', end - start);
        if (line_feed != nullptr) {
          end = static_cast<std::size_t>(static_cast<const char*>(line_feed) - source_.data()) + 1;
        }
      }
      std::vector<ParsedBinding> batch = incremental_feed(*front_end_, source_.substr(start, end - start));
      if (front_end_->fallen_back || zelto_has_diagnostics(*front_end_->session)) {
        return std::nullopt;
      }
      front_end_->bindings_taken += batch.size();
      if (!writer_.take(batch)) {
        failed_ = writer_.status();
        return std::nullopt;
      }
      start = end;
      if (!batch.empty() && end >= floor && ends_its_line(batch.back(), end)) {
        fed_ = end;
        fed_line_ = batch.back().span.end.line + 1;
        return end;
      }
    }
    fed_ = source_.size();
    return source_.size();
  }

  // The line at the offset walk() handed back.
  std::uint64_t line() const { return fed_line_; }

  // The end of the front end, once the source is read; the arguments as for walk().
  OnePassOutcome finish(bool token_walk_wrote, bool token_walk_typed) {
    writer_.note_token_walk(token_walk_wrote, token_walk_typed);
    IncrementalFinishOutcome outcome = incremental_finish(*front_end_, std::nullopt);
    if (outcome.whole_source_required || !outcome.diagnostics.empty() ||
        outcome.comment_limit_diagnostic.has_value()) {
      return {};
    }
    if (!writer_.take(outcome.bindings)) return {writer_.status(), 0};
    return writer_.finish();
  }

  OnePassStatus failed() const { return failed_; }

 private:
  // Whether only blanks follow the binding on its line, which `line_end` ends: the front end
  // holds nothing of what comes next.
  bool ends_its_line(const ParsedBinding& binding, std::size_t line_end) const {
    const std::uint64_t end = binding.span.end.offset;
    if (end > line_end) return false;
    for (std::size_t k = end; k + 1 < line_end; ++k) {
      const char c = source_[k];
      if (c != ' ' && c != '\t' && !(c == '\r' && k + 2 == line_end)) return false;
    }
    return line_end > end && source_[line_end - 1] == '\n';
  }

  // Feeds the lines from fed_ to `offset`, the start of line `line`, as blanks: spaces, then the
  // line feeds, so that the front end stands at the same offset and line. Blanks complete no
  // binding; should they, or should the lines not fit the bytes, the whole road decides.
  bool feed_blank(std::size_t offset, std::uint64_t line) {
    static const std::string spaces(4096, ' ');
    static const std::string line_feeds(4096, '\n');
    if (line < fed_line_ || offset < fed_ || offset - fed_ < line - fed_line_) return false;
    const std::uint64_t feeds = line - fed_line_;
    for (std::uint64_t blanks = offset - fed_ - feeds; blanks != 0;) {
      const std::size_t n = std::min<std::uint64_t>(blanks, spaces.size());
      if (!incremental_feed(*front_end_, std::string_view(spaces).substr(0, n)).empty()) {
        return false;
      }
      blanks -= n;
    }
    for (std::uint64_t left = feeds; left != 0;) {
      const std::size_t n = std::min<std::uint64_t>(left, line_feeds.size());
      if (!incremental_feed(*front_end_, std::string_view(line_feeds).substr(0, n)).empty()) {
        return false;
      }
      left -= n;
    }
    fed_ = offset;
    fed_line_ = line;
    return !front_end_->fallen_back && !zelto_has_diagnostics(*front_end_->session);
  }

  std::string_view source_;
  const CompileOptions& options_;
  OnePassWriter& writer_;
  std::optional<IncrementalFrontEnd> front_end_;
  std::size_t fed_ = 0;
  std::uint64_t fed_line_ = 1;
  OnePassStatus failed_ = OnePassStatus::kWholeRoad;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Whether the token walk may read the source at all.
bool token_walk_may_start(std::string_view source, const CompileOptions& options) {
  constexpr std::uint64_t kShallowestNestingLimit = 64;
  return !source.starts_with(kByteOrderMark) &&
         effective_max_value_nesting_depth(options) >= kShallowestNestingLimit;
}

// A window this many times the usual one is a long line: one of a deep value is not lexed whole
// (sixteen bytes a token) only for the walk to leave it at its depth limit.
constexpr std::size_t kLongWindowFactor = 4;

// Whether brackets open deeper than `depth` somewhere in `text`, strings and comments not told
// apart: it only picks the walk that reads the window, both giving the same result.
bool opens_deeper_than(std::string_view text, std::size_t depth) {
  std::size_t open = 0;
  for (const char c : text) {
    if (c == '[' || c == '(' || c == '{' || c == '<') {
      if (++open > depth) return true;
    } else if ((c == ']' || c == ')' || c == '}' || c == '>') && open > 0) {
      --open;
    }
  }
  return false;
}

// Lexes `window` into `lexed`, as every window of the walks is.
bool lex_window(CompactLexOutput& lexed, std::string_view window) {
  return tokenize_compact_into(lexed, window, /*emit_comments=*/false, /*emit_newlines=*/true)
      .has_value();
}

// The token walk, window by window: each window ends with a whole line and is lexed on its own,
// so the tokens of one window at a time are held. A window is lexed as the whole source would
// be there, since the walk takes no token that spans a line feed and every window starts a line
// outside any token: a binding the cut splits is read again from its line by the next window,
// and a window whose lexing has a finding is lexed again longer (the last one's finding is the
// parser's to report). Only the starts of a source are read apart (a byte-order mark, a shebang
// line), so a later window that starts with either is left to the parse-tree walk. Comments are
// dropped as the parser's tokens drop them; the structured-comment limit is checked over the
// whole source, as the whole road does. A binding whose shape the token walk does not follow is
// handed to the parse-tree walk with the bindings up to the next one that ends its line; the
// token walk takes over again there, in the tokens of the same window where they reach.
OnePassOutcome run_token_walk(std::string_view source, const CompileOptions& options,
                              EventSink& sink, ViewCollector& views, TopLevelKeys& keys,
                              TreeWalkFeed& feed, std::size_t window_bytes) {
  const TokenWalkMemoryLease memory;
  TokenWalk walk(options, sink, views, keys, (*memory).scratch);
  // One lexer output for every window: its lists keep their capacity from one to the next.
  CompactLexOutput& lexed = (*memory).lexed;
  std::uint64_t line = 1;
  std::size_t length = std::max<std::size_t>(window_bytes, 1);
  for (std::size_t start = 0; start < source.size();) {
    const std::size_t end = token_window_end(source, start, length);
    const std::string_view window = source.substr(start, end - start);
    const bool last = end == source.size();
    const bool lexed_whole =
        !(start > 0 && (window.starts_with(kByteOrderMark) || window.starts_with("#!"))) &&
        !(window.size() > kLongWindowFactor * window_bytes &&
          opens_deeper_than(window, TokenWalk::kMaxDepth)) &&
        lex_window(lexed, window);
    if (lexed_whole && !lexed.diagnostics.empty() && !last) {
      // A comment or text the cut left open: the window is lexed again, twice as long.
      length = 2 * (end - start);
      continue;
    }
    if (!lexed_whole || !lexed.diagnostics.empty()) {
      // The parse-tree walk reads the window through (and reports the finding).
      const std::optional<std::size_t> back =
          feed.walk(start, line, end, walk.wrote_bindings(), walk.wrote_typed());
      if (!back) return {feed.failed(), 0};
      start = *back;
      line = feed.line();
      length = std::max<std::size_t>(window_bytes, 1);
      continue;
    }
    std::size_t from = 0;
    while (true) {
      const std::optional<OnePassStatus> status =
          walk.run(window, start, line, lexed, last, from);
      if (status.has_value()) {
        if (*status != OnePassStatus::kWritten) return {*status, 0};
        const std::size_t resume = walk.resume_offset();
        // A cut binding is read again from its line: the next window holds at least twice what
        // is read again, so no byte is lexed more than a few times.
        length = std::max(window_bytes, 2 * (end - resume));
        line = walk.resume_line();
        start = resume;
        break;
      }
      const std::optional<std::size_t> back =
          feed.walk(walk.resume_offset(), walk.resume_line(), walk.resume_offset(),
                    walk.wrote_bindings(), walk.wrote_typed());
      if (!back) return {feed.failed(), 0};
      if (*back >= end) {
        start = *back;
        line = feed.line();
        length = std::max<std::size_t>(window_bytes, 1);
        break;
      }
      // The token walk takes over in the window's tokens, from the first of that line.
      const auto at = static_cast<std::uint32_t>(*back - start);
      from = static_cast<std::size_t>(
          std::partition_point(lexed.tokens.begin(), lexed.tokens.end(),
                               [at](const CompactToken& t) {
                                 return t.offset < at && t.kind != TokenKind::kEof;
                               }) -
          lexed.tokens.begin());
    }
  }
  if (check_structured_comments(source, options).has_value()) return {};
  if (feed.used()) return feed.finish(walk.wrote_bindings(), walk.wrote_typed());
  // No header binding is read by tokens: the fields of a document without one.
  if (views.on() && !views.finish(options.build_header_fields
                                      ? std::optional<HeaderFields>(HeaderFields{})
                                      : std::nullopt)) {
    return {};
  }
  return {OnePassStatus::kWritten, sink.used(), /*by_token_walk=*/true};
}

// The token walk over the whole source, counting items past their limits (see
// TokenWalk::count_items): the first breach, when every binding reads (no other finding, no
// shape the walk leaves to the parse-tree walk).
std::optional<Diagnostic> run_limit_walk(std::string_view source, const CompileOptions& options) {
  const TokenWalkMemoryLease memory;
  EventSink sink(options, nullptr, 0);
  ViewCollector views(nullptr);
  TopLevelKeys keys;
  TokenWalk walk(options, sink, views, keys, (*memory).scratch);
  walk.count_items();
  CompactLexOutput& lexed = (*memory).lexed;
  std::uint64_t line = 1;
  const std::size_t window_bytes = OnePassWalks{}.window_bytes;
  std::size_t length = window_bytes;
  for (std::size_t start = 0; start < source.size();) {
    const std::size_t end = token_window_end(source, start, length);
    const std::string_view window = source.substr(start, end - start);
    const bool last = end == source.size();
    if (start > 0 && (window.starts_with(kByteOrderMark) || window.starts_with("#!"))) {
      return std::nullopt;
    }
    if (!lex_window(lexed, window)) return std::nullopt;
    if (!lexed.diagnostics.empty()) {
      if (last) return std::nullopt;
      length = 2 * (end - start);  // as run_token_walk does
      continue;
    }
    const std::optional<OnePassStatus> status = walk.run(window, start, line, lexed, last);
    if (status != OnePassStatus::kWritten) return std::nullopt;
    const std::size_t resume = walk.resume_offset();
    length = std::max(window_bytes, 2 * (end - resume));
    line = walk.resume_line();
    start = resume;
  }
  return walk.breach();
}

// Options under which the whole road could differ from a compile without findings whatever the
// source: a typed mode asked for, or the validation-only switches.
bool options_allow_one_pass(const CompileOptions& options) {
  return !is_validation_only(options) &&
         (options.mode == CompileMode::kFromHeader || options.mode == CompileMode::kTransport);
}

}  // namespace

OnePassOutcome compile_one_pass(std::string_view source, const CompileOptions& options,
                                const OnePassTargets& targets, OnePassWalks walks) {
  if (targets.json == nullptr && targets.views == nullptr) return {};
  if (!options_allow_one_pass(options)) return {};
  if (check_input_size(source.size(), options).has_value()) return {};
  EventSink sink(options, targets.json, targets.used);
  ViewCollector views(targets.views);
  std::uint8_t shapes = targets.json != nullptr ? targets.json_shapes : UINT8_MAX;
  if (targets.views != nullptr) shapes &= targets.views->shapes();
  std::optional<RepeatScout> own_scout;
  const RepeatScout* scout = walks.scout == ScoutWord::kRead ? walks.shared_scout : nullptr;
  if (scout == nullptr) {
    scout = &own_scout.emplace(walks.scout == ScoutWord::kRead ? source : std::string_view());
  }
  TopLevelKeys top_level_keys;
  top_level_keys.scout = scout;
  top_level_keys.repeat_told = walks.scout == ScoutWord::kRepeat;
  OnePassWriter writer(options, sink, views, shapes, top_level_keys);
  TreeWalkFeed feed(source, options, writer);
  OnePassOutcome outcome;
  if (walks.token_walk && token_walk_may_start(source, options)) {
    outcome =
        run_token_walk(source, options, sink, views, top_level_keys, feed, walks.window_bytes);
  } else {
    outcome = feed.walk(0, 1, source.size(), false, false) ? feed.finish(false, false)
                                                           : OnePassOutcome{feed.failed(), 0};
  }
  outcome.repeated_key = outcome.status == OnePassStatus::kWholeRoad && top_level_keys.repeated;
  return outcome;
}

std::optional<Diagnostic> one_pass_limit_breach(std::string_view source,
                                                const CompileOptions& options) {
  if (check_input_size(source.size(), options).has_value()) return std::nullopt;
  if (!token_walk_may_start(source, options)) return std::nullopt;
  return run_limit_walk(source, options);
}

OnePassOutcome write_events_json_one_pass(std::string_view source, const CompileOptions& options,
                                          JsonBuffer& out, std::size_t used, OnePassWalks walks) {
  return compile_one_pass(source, options,
                          {.json = &out, .used = used, .json_shapes = kEventsJsonShapes}, walks);
}

}  // namespace ovra::core
