// The one-pass JSON road: windows of the source through the incremental front end, and each
// completed top-level binding walked once, right after its parse, on one explicit stack: the walk
// writes its events' JSON, extends and truncates one path text, and makes every check the
// whole-document road would make of it. Whatever would give that road a finding, or a shape this
// walk does not follow exactly (attributes, typed values, nodes, references, a header beyond
// plain fields, a typed mode), sends the compile to that road; only the key hashes of the top
// level and a few counters outlive a binding.
#include "core/progressive/one_pass_json.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "base/utf8.h"
#include "core/flatten/model_view.h"
#include "core/flatten/native_event.h"
#include "core/front_end/incremental_front_end.h"
#include "core/header.h"
#include "core/path_text.h"
#include "core/progressive/event_json.h"
#include "core/progressive/progressive_compile.h"
#include "core/resource_limits.h"
#include "core/validate/binding_datatypes.h"
#include "core/validate/key_hash_set.h"

namespace ovra::core {
namespace {

constexpr std::string_view kBodyPlane = "body";
constexpr std::uint8_t kTransportSlot = static_cast<std::uint8_t>(CompileMode::kTransport);

bool over_characters(std::string_view text, std::uint64_t limit) {
  return text.size() > limit && base::count_utf8_scalars(text) > limit;
}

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
  if (!binding.attributes.empty()) return false;
  if (!is_structured_header(binding)) return is_plain_literal(binding.value);
  const ObjectNode* object = binding.value.get_if<ObjectNode>();
  if (object == nullptr) return true;  // the header scan reports the misuse
  for (const ParsedBinding& member : object->members) {
    if (!member.attributes.empty() || !is_plain_literal(member.value)) return false;
  }
  return true;
}

class OnePassWriter {
 public:
  OnePassWriter(const CompileOptions& options, JsonBuffer& out, std::size_t used)
      : options_(options), limits_(datatype_limits_of(options)), out_(out), used_(used) {}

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
    return {OnePassStatus::kWritten, used_};
  }

  OnePassStatus status() const { return status_; }

 private:
  struct Frame {
    const ParsedBinding* members = nullptr;  // an object's members, or
    const ParsedValue* elements = nullptr;   // a list's or tuple's elements
    std::size_t next = 0;
    std::size_t count = 0;
    std::size_t path_size = 0;  // the length of the container's path text
    std::uint64_t depth = 0;    // the container's path depth
    const Span* span = nullptr;  // the span its elements carry
  };

  bool stop(OnePassStatus status = OnePassStatus::kWholeRoad) {
    status_ = status;
    return false;
  }

  bool take_top_level(const ParsedBinding& binding) {
    scan_header_binding(scan_, binding);
    if (binding.is_header) {
      if (!header_binding_taken(binding)) return stop();
      return !check_binding_limits(binding, options_).has_value() || stop();
    }
    const std::uint64_t hash = KeyHashSet::stored_hash(binding.key);
    if (!top_level_keys_.insert_all({&hash, 1})) return stop();
    path_.clear();
    path_.push_back('$');
    stack_.clear();
    if (!take_binding(binding, 1)) return false;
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
        if (!take_binding(member, depth)) return false;
      } else if (!take_element(frame.elements[position], position, *frame.span, depth)) {
        return false;
      }
    }
    return true;
  }

  // A binding at `depth`; its parent's path text is in path_.
  bool take_binding(const ParsedBinding& binding, std::uint64_t depth) {
    if (!binding.attributes.empty()) return stop();
    if (over_characters(binding.key, options_.max_key_segment_codepoints)) return stop();
    push_member_segment(path_, binding.key);
    const ParsedValue& value = binding.value;
    if (!path_within_limits(depth) || !value_within_limits(value)) return stop();
    if (binding.datatype.has_value() && !datatype_holds(binding, value)) return stop();
    if (!write_event({.path = path_,
                      .key = binding.key,
                      .plane = kBodyPlane,
                      .datatype = &binding.datatype,
                      .value_type = value_kind_name(value),
                      .identity = &binding.identity,
                      .span = &binding.span})) {
      return false;
    }
    push_children(value, depth, &binding.span);
    return true;
  }

  bool take_element(const ParsedValue& value, std::size_t position, const Span& span,
                    std::uint64_t depth) {
    push_index_segment(path_, position);
    if (!path_within_limits(depth) || !value_within_limits(value)) return stop();
    char digits[base::kJsonUintRoom];
    const char* end = base::write_json_uint(digits, position);
    if (!write_event({.path = path_,
                      .key = std::string_view(digits, static_cast<std::size_t>(end - digits)),
                      .plane = kBodyPlane,
                      .value_type = value_kind_name(value),
                      .span = &span})) {
      return false;
    }
    push_children(value, depth, &span);
    return true;
  }

  void push_children(const ParsedValue& value, std::uint64_t depth, const Span* span) {
    Frame frame{.path_size = path_.size(), .depth = depth, .span = span};
    if (const auto* object = value.get_if<ObjectNode>()) {
      frame.members = object->members.data();
      frame.count = object->members.size();
    } else if (const auto* list = value.get_if<ListNode>()) {
      frame.elements = list->items.data();
      frame.count = list->items.size();
    } else if (const auto* tuple = value.get_if<TupleLiteral>()) {
      frame.elements = tuple->items.data();
      frame.count = tuple->items.size();
    }
    if (frame.count != 0) stack_.push_back(frame);
  }

  bool path_within_limits(std::uint64_t depth) const {
    return depth <= options_.max_path_depth &&
           !over_characters(path_, options_.max_path_characters);
  }

  // The limit walk's checks of one value (its members and elements are met later), and the
  // kinds this road follows.
  bool value_within_limits(const ParsedValue& value) {
    switch (value.kind()) {
      case ValueKind::kTypedValue:
      case ValueKind::kNodeLiteral:
      case ValueKind::kCloneReference:
      case ValueKind::kPointerReference:
        return false;
      case ValueKind::kNumberLiteral:
        return !over_characters(value.get_if<NumberLiteral>()->text,
                                options_.max_numeric_literal_characters);
      case ValueKind::kStringLiteral:
        return !over_characters(value.get_if<StringLiteral>()->text,
                                options_.max_string_codepoints);
      case ValueKind::kSymbolicLiteral:
        return !over_characters(value.get_if<SymbolicLiteral>()->text,
                                options_.max_string_codepoints);
      case ValueKind::kListNode:
        return value.get_if<ListNode>()->items.size() <= options_.max_list_items;
      case ValueKind::kTupleLiteral:
        return value.get_if<TupleLiteral>()->items.size() <= options_.max_tuple_items;
      case ValueKind::kObjectNode:
        return !members_repeat_a_key(value.get_if<ObjectNode>()->members);  // a duplicate-key finding
      default:
        return true;
    }
  }

  // The datatype check the whole road makes of a typed binding's event in transport mode.
  bool datatype_holds(const ParsedBinding& binding, const ParsedValue& value) {
    typed_events_ = true;
    NativeEvent event;
    event.key = binding.key;
    event.datatype = binding.datatype;
    // Viewed, not owned: the event lives only for the check.
    event.value = SharedValue(std::shared_ptr<const ParsedValue>(std::shared_ptr<const void>(),
                                                                 &value));
    event.span = binding.span;
    return !validate_binding_datatype(event, path_, CompileMode::kTransport,
                                      options_.datatype_policy, limits_)
                .has_value();
  }

  bool write_event(const EventJsonFields& fields) {
    if (++event_count_ > options_.max_events.value_or(UINT64_MAX)) return stop();
    const std::size_t room = event_json_room(fields) + 1;
    if (out_.capacity - used_ < room && !out_.grow(used_, room)) {
      return stop(OnePassStatus::kNoMemory);
    }
    char* p = out_.data + used_;
    if (event_count_ > 1) *p++ = ',';
    bool valid = true;
    p = write_event_json(p, fields, valid);
    if (!valid) return stop();  // the whole road reports the text
    used_ = static_cast<std::size_t>(p - out_.data);
    return true;
  }

  const CompileOptions& options_;
  DatatypeLimits limits_;
  JsonBuffer& out_;
  std::size_t used_;
  OnePassStatus status_ = OnePassStatus::kWritten;
  HeaderScan scan_;
  KeyHashSet top_level_keys_;
  std::uint64_t event_count_ = 0;
  bool typed_events_ = false;
  // Scratch of one binding, reused by the next.
  std::string path_;
  std::vector<Frame> stack_;
};

// Options under which the whole road could differ from a compile without findings whatever the
// source: a typed mode asked for, or the validation-only switches.
bool options_allow_one_pass(const CompileOptions& options) {
  return !is_validation_only(options) &&
         (options.mode == CompileMode::kFromHeader || options.mode == CompileMode::kTransport);
}

}  // namespace

OnePassOutcome write_events_json_one_pass(std::string_view source, const CompileOptions& options,
                                          JsonBuffer& out, std::size_t used) {
  if (!options_allow_one_pass(options)) return {};
  if (check_input_size(source.size(), options).has_value()) return {};
  OnePassWriter writer(options, out, used);
  IncrementalFrontEnd front_end = new_incremental_front_end(options);
  WindowCutter cutter(source);
  for (std::size_t start = 0; start < source.size();) {
    const std::size_t end = cutter.window_end(start);
    std::vector<ParsedBinding> batch = incremental_feed(front_end, source.substr(start, end - start));
    // A finding ends this road at once: recovered bindings may follow it, and what is written
    // of them would be thrown away.
    if (front_end.fallen_back || zelto_has_diagnostics(*front_end.session)) return {};
    front_end.bindings_taken += batch.size();
    if (!writer.take(batch)) return {writer.status(), 0};
    start = end;
  }
  IncrementalFinishOutcome outcome = incremental_finish(front_end, std::nullopt);
  if (outcome.whole_source_required || !outcome.diagnostics.empty() ||
      outcome.comment_limit_diagnostic.has_value()) {
    return {};
  }
  if (!writer.take(outcome.bindings)) return {writer.status(), 0};
  return writer.finish();
}

}  // namespace ovra::core
