// The projection rules: node-literal index, event paths through the node-head level, kinds and
// values, reference targets, attribute order and the event walk (an explicit stack, since values
// inside attribute entries may nest as deep as the input).
#include "portable/projection_rules.h"

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "base/internal_fault.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/number_text.h"
#include "core/path_text.h"
#include "oxt/canonical_path.h"
#include "portable/codes.h"

namespace ovra::portable::detail {
namespace {

using core::NativePathSegment;

// Paths added to the index and paths looked up in it must start from the same basis, or equal
// paths would get different hashes.
constexpr std::uint64_t kHashBasis = NodeLiteralIndex::kPathHashBasis;
// Hashing multiplies in unsigned 64-bit arithmetic, where wrapping round on overflow is well
// defined.
constexpr std::uint64_t kHashPrime = 0x100000001b3ULL;

// Reading the bytes as unsigned char keeps values from 0x80 up from being sign-extended into the
// high bits of the hash.
std::uint64_t hash_bytes(std::uint64_t h, std::string_view bytes) {
  for (unsigned char b : bytes) h = (h ^ b) * kHashPrime;
  return h;
}

// Extends the hash of a path by one step, so the hash of a prefix is a stage on the way to that of
// the whole path. The kind goes in first, which sets a key apart from an index; a root step adds
// nothing more.
std::uint64_t extend_step_hash(std::uint64_t h, const NativePathSegment& step) {
  h = (h ^ static_cast<std::uint64_t>(step.kind)) * kHashPrime;
  if (step.kind == NativePathSegment::Kind::kKey) {
    h = hash_bytes(h, step.key.view());
    // The length closes the key, so that the end of its bytes is part of the hash.
    h = (h ^ step.key.size()) * kHashPrime;
  } else if (step.kind == NativePathSegment::Kind::kIndex) {
    h = (h ^ step.index) * kHashPrime;
  }
  return h;
}

// A path with its hash worked out beforehand. The steps are a view, so whatever holds the segments
// has to outlive the set that holds the key.
struct StepsKey {
  std::uint64_t hash;
  NativeSteps steps;
};
// Hands on the stored hash; a key with a wrong hash would simply not be found.
struct StepsKeyHash {
  std::size_t operator()(const StepsKey& key) const { return static_cast<std::size_t>(key.hash); }
};
// The hash comparison turns most unequal paths away cheaply, and the comparison of the steps
// settles collisions.
struct StepsKeyEq {
  bool operator()(const StepsKey& a, const StepsKey& b) const {
    return a.hash == b.hash && std::ranges::equal(a.steps, b.steps);
  }
};

// Lets the string set be searched with a view, without building a std::string for each lookup.
absl::string_view absl_view(std::string_view text) { return {text.data(), text.size()}; }

// The builder reports a refused key by returning false. Validated paths have no empty members, so
// a refusal here is an internal fault and not an input error.
void push_member_or_fault(oxt::PathBuilder& builder, std::string_view key) {
  if (!oxt::path_builder_push_member(builder, key)) base::internal_fault(kFaultEmptyMember);
}

void push_attribute_or_fault(oxt::PathBuilder& builder, std::string_view key) {
  if (!oxt::path_builder_push_attribute(builder, key)) base::internal_fault(kFaultEmptyAttribute);
}

// The native attribute step: ".@" and the member form.
void push_native_attribute(std::string& text, std::string_view key) {
  text.append(".@");
  core::push_member_segment(text, key);
}

// Adds the native path texts of the node literals below an attribute map at `owner`.
void collect_attribute_node_texts(const core::AttributeMap& attributes, const std::string& owner,
                                  absl::flat_hash_set<std::string>& texts) {
  // One of the three pointers is set and tells what is to be visited. The text is owned because
  // siblings extend the same parent path in different ways.
  struct Visit {
    const core::ParsedValue* value = nullptr;      // a value at `text`
    const core::AttributeMap* map = nullptr;       // an attribute map of the owner at `text`
    const core::AttributeEntry* entry = nullptr;   // an entry (or member) at `text`
    std::string text;
  };
  // The stack takes the place of recursion, so deep nesting uses heap memory and not the call
  // stack. The order of visits does not matter, since the results go into a set.
  std::vector<Visit> stack;
  stack.push_back({nullptr, &attributes, nullptr, owner});
  while (!stack.empty()) {
    // Moved out before the pop, because the pushes below may move the storage of the stack.
    Visit visit = std::move(stack.back());
    stack.pop_back();
    if (visit.map != nullptr) {
      for (const core::AttributeMapItem& item : *visit.map) {
        std::string text = visit.text;
        push_native_attribute(text, item.key);
        stack.push_back({nullptr, nullptr, &item.entry, std::move(text)});
      }
    } else if (visit.entry != nullptr) {
      const core::AttributeEntry& entry = *visit.entry;
      // The value and the attributes of an entry belong to the entry's own path; only its object
      // members lie one step further down.
      if (entry.value) stack.push_back({&*entry.value, nullptr, nullptr, visit.text});
      if (!entry.attributes.empty()) stack.push_back({nullptr, &entry.attributes, nullptr, visit.text});
      for (const core::AttributeMapItem& member : entry.object_members) {
        std::string text = visit.text;
        core::push_member_segment(text, member.key);
        stack.push_back({nullptr, nullptr, &member.entry, std::move(text)});
      }
    } else {
      const core::ParsedValue* value = visit.value;
      // Each wrapper removed may carry attributes, and these belong to the same path as the value
      // inside it.
      while (const auto* typed = value->get_if<core::TypedValue>()) {
        if (!typed->attributes.empty()) {
          stack.push_back({nullptr, &typed->attributes, nullptr, visit.text});
        }
        value = &*typed->value;
      }
      const std::vector<core::ParsedValue>* elements = nullptr;
      if (const auto* node = value->get_if<core::NodeLiteral>()) {
        // Stored in native form, without the node-head level: a node at $.a.@b puts $.a.@b into
        // the set and its child 1 is visited as $.a.@b[1]. The lookup text in
        // translate_reference_target is built the same way.
        texts.insert(visit.text);
        elements = &node->children;
      } else if (const auto* list = value->get_if<core::ListNode>()) {
        elements = &list->items;
      } else if (const auto* tuple = value->get_if<core::TupleLiteral>()) {
        elements = &tuple->items;
      } else if (const auto* object = value->get_if<core::ObjectNode>()) {
        for (const core::ParsedBinding& member : object->members) {
          std::string text = visit.text;
          core::push_member_segment(text, member.key);
          stack.push_back({&member.value, nullptr, nullptr, text});
          // Attributes of a binding sit beside its value, at the path of the member.
          if (!member.attributes().empty()) {
            stack.push_back({nullptr, &member.attributes(), nullptr, std::move(text)});
          }
        }
      }
      if (elements != nullptr) {
        for (std::size_t i = 0; i < elements->size(); ++i) {
          std::string text = visit.text;
          core::push_index_segment(text, i);
          stack.push_back({&(*elements)[i], nullptr, nullptr, std::move(text)});
        }
      }
    }
  }
}

// Removes the whole run of leading sigils, not just one: &&ab gives ab, and a text of sigils alone
// gives an empty view. The result is a view into text.
std::string_view strip_leading(std::string_view text, char sigil) {
  std::size_t start = 0;
  while (start < text.size() && text[start] == sigil) ++start;
  return text.substr(start);
}

// Drops the leading # signs and every underscore and lowers the letters A to Z: #FF_a0 becomes
// ffa0. Other characters pass through unchanged.
std::string normalized_hex(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (start < text.size() && text[start] == '#') ++start;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') continue;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

// The cast matters where char is signed: without it, the bytes of a multi-byte UTF-8 character
// would be negative and count as control characters.
bool has_control_byte(std::string_view key) {
  return std::ranges::any_of(key, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// A target's member form: native, except that a key holding a control character is quoted the
// canonical way (the native form would leave the raw character in the text).
void push_target_member(std::string& text, std::string_view key) {
  if (has_control_byte(key)) {
    oxt::append_member_selector(text, key);
  } else {
    core::push_member_segment(text, key);
  }
}

}  // namespace

// ---- Node-literal index ------------------------------------------------------------------------

struct NodeLiteralIndex::Sets {
  // event_paths answers for events by their steps, path_texts for reference targets by their text.
  // The texts also cover nodes inside attribute entries, which have no native event, so the two
  // sets are not interchangeable.
  absl::flat_hash_set<StepsKey, StepsKeyHash, StepsKeyEq> event_paths;
  absl::flat_hash_set<std::string> path_texts;
};

// These members are defined here because Sets is complete only in this file, and destroying or
// replacing the owned sets needs the complete type.
NodeLiteralIndex::NodeLiteralIndex() = default;
NodeLiteralIndex::NodeLiteralIndex(NodeLiteralIndex&&) noexcept = default;
NodeLiteralIndex& NodeLiteralIndex::operator=(NodeLiteralIndex&&) noexcept = default;
NodeLiteralIndex::~NodeLiteralIndex() = default;

// The index keeps views of the events' steps, so the events must outlive it. Plane::kAll takes
// events of both planes.
NodeLiteralIndex NodeLiteralIndex::build(std::span<const core::NativeEvent> events, Plane plane) {
  NodeLiteralIndex index;
  for (const core::NativeEvent& event : events) {
    if (plane != Plane::kAll && event_in_header(event) != (plane == Plane::kHeader)) continue;
    index.add(event);
  }
  return index;
}

void NodeLiteralIndex::add(const core::NativeEvent& event) {
  const bool node = as_node(event_value(event)) != nullptr;
  const core::AttributeMap& attributes = event_attributes(event);
  // An event that is no node and has no attributes adds nothing, so most plain values cost no more
  // than this test.
  if (!node && attributes.empty()) return;
  // The sets are made on first need; an index without them answers every question with no.
  if (!sets_) sets_ = std::make_unique<Sets>();
  const NativeSteps steps = event_path(event);
  if (node) add_node_path(steps);
  if (!attributes.empty()) {
    absl::flat_hash_set<std::string> found;
    // The owner's path is written in native form, the same form that reference lookups use.
    collect_attribute_node_texts(attributes, core::canonical_path_text(steps), found);
    for (const std::string& t : found) sets_->path_texts.insert(t);
  }
}

// Records the path in both sets, once as steps and once as text. The steps are kept as a view, so
// the caller's segments must stay alive and in place.
void NodeLiteralIndex::add_node_path(NativeSteps steps) {
  if (!sets_) sets_ = std::make_unique<Sets>();
  std::uint64_t hash = kHashBasis;
  for (const NativePathSegment& step : steps) hash = extend_step_hash(hash, step);
  sets_->event_paths.insert({hash, steps});
  sets_->path_texts.insert(core::canonical_path_text(steps));
}

bool NodeLiteralIndex::has_node_events() const { return sets_ && !sets_->event_paths.empty(); }

// Hashes the whole path on each call. Code that goes through a path step by step should use the
// overload with a running hash.
bool NodeLiteralIndex::is_node_event_path(NativeSteps steps) const {
  if (!has_node_events()) return false;
  std::uint64_t hash = kHashBasis;
  for (const NativePathSegment& step : steps) hash = extend_step_hash(hash, step);
  return sets_->event_paths.contains(StepsKey{hash, steps});
}

// The hash must be that of exactly these steps, started from kPathHashBasis; with any other value
// a path that is present is reported as absent.
bool NodeLiteralIndex::is_node_event_path(std::uint64_t hash, NativeSteps steps) const {
  return has_node_events() && sets_->event_paths.contains(StepsKey{hash, steps});
}

std::uint64_t NodeLiteralIndex::extend_path_hash(std::uint64_t hash,
                                                 const core::NativePathSegment& step) {
  return extend_step_hash(hash, step);
}

// Expects the native text, without node-head levels. For a node at $.a the text $.a matches, while
// $.a[0] does not unless that child is a node as well.
bool NodeLiteralIndex::is_node_path_text(std::string_view native_text) const {
  return sets_ && sets_->path_texts.contains(absl_view(native_text));
}

// ---- Paths -------------------------------------------------------------------------------------

void push_native_segment(oxt::PathBuilder& builder, NativeSteps steps, std::size_t i,
                         const NodeLiteralIndex& index) {
  const NativePathSegment& step = steps[i];
  switch (step.kind) {
    case NativePathSegment::Kind::kRoot:
      // A builder already starts at the root, so the root step adds nothing.
      return;
    case NativePathSegment::Kind::kKey:
      push_member_or_fault(builder, step.key.view());
      return;
    case NativePathSegment::Kind::kIndex:
      // The steps before this one decide whether a node-head level comes first. With a node at
      // $.a, step [2] is pushed as [0] and then [2]; with a list there, it is pushed as [2] alone.
      if (i > 0 && index.is_node_event_path(steps.first(i))) oxt::path_builder_push_index(builder, 0);
      oxt::path_builder_push_index(builder, step.index);
      return;
  }
}

// Whether index step i of `steps` gets a node-head level first: the steps before it are the path
// of a node-literal event. `hash` is the running path hash of those steps; `nodes` says whether
// the index has node events at all.
static bool node_head_at(const NodeLiteralIndex& index, bool nodes, std::uint64_t hash,
                         NativeSteps steps, std::size_t i) {
  // The cheap tests come first, so the set is searched only for an index step in a document that
  // has node events. The position test keeps the prefix from being empty.
  return nodes && i > 0 && steps[i].kind == NativePathSegment::Kind::kIndex &&
         index.is_node_event_path(hash, steps.first(i));
}

// Calls visit(i, node_head) for every step of `steps`, node_head telling whether the steps
// before step i are the path of a node-literal event; one running hash serves every prefix.
template <typename Visit>
void for_each_native_step(NativeSteps steps, const NodeLiteralIndex& index, Visit&& visit) {
  // Without node events no prefix can match, so the hash is then left at its basis and not kept
  // up.
  const bool nodes = index.has_node_events();
  std::uint64_t hash = NodeLiteralIndex::kPathHashBasis;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // The visit comes before the hash is extended, because the hash has to cover the steps before
    // i and not step i itself.
    visit(i, node_head_at(index, nodes, hash, steps, i));
    if (nodes) hash = NodeLiteralIndex::extend_path_hash(hash, steps[i]);
  }
}

// Builds the whole path in one go, for a caller that has no earlier path to share a prefix with.
oxt::PathBuilder path_builder_from_native(NativeSteps steps, const NodeLiteralIndex& index) {
  // Sizes the buffer only: room for the node-head "[0]" beside every index.
  std::uint64_t capacity = 1;
  // The sum stops at the largest value and does not wrap round, since a wrapped sum would reserve
  // far too little.
  auto add = [&capacity](std::uint64_t more) {
    capacity = capacity > std::numeric_limits<std::uint64_t>::max() - more
                   ? std::numeric_limits<std::uint64_t>::max()
                   : capacity + more;
  };
  for (const NativePathSegment& step : steps) {
    if (step.kind == NativePathSegment::Kind::kKey) add(step.key.size() + 1);
    // Five characters beside the digits: two brackets and the three of [0]. Index 12 reserves 2 +
    // 5 = 7, the length of [0][12].
    if (step.kind == NativePathSegment::Kind::kIndex) add(base::decimal_text(step.index).size() + 5);
  }
  // The reservation is capped at 65536 bytes; a longer path is still built in full and its text
  // grows as needed.
  oxt::PathBuilder builder = oxt::path_builder_root_with_capacity(
      static_cast<std::size_t>(std::min<std::uint64_t>(capacity, 1u << 16)));
  for_each_native_step(steps, index, [&](std::size_t i, bool head) {
    const NativePathSegment& step = steps[i];
    if (step.kind == NativePathSegment::Kind::kKey) push_member_or_fault(builder, step.key.view());
    // A root step falls through both tests and adds nothing.
    if (step.kind != NativePathSegment::Kind::kIndex) return;
    if (head) oxt::path_builder_push_index(builder, 0);
    oxt::path_builder_push_index(builder, step.index);
  });
  return builder;
}

namespace {

// A copy of `parent` with room for `step` (and a node-head level), so that pushing the step does
// not grow the text a second time.
oxt::PathBuilder extended_copy(const oxt::PathBuilder& parent, const NativePathSegment& step) {
  // For a 64-bit index the longest addition is [0], two brackets and 20 digits, 25 characters in
  // all, so 26 is enough. The 8 beside a key leave room for punctuation; more than that just makes
  // the text grow.
  const std::size_t room = step.kind == NativePathSegment::Kind::kKey ? step.key.size() + 8 : 26;
  // The fields are copied one by one so that the text is reserved at its final size before it is
  // filled. A field added to PathBuilder has to be copied here too.
  oxt::PathBuilder copy;
  copy.text.reserve(parent.text.size() + room);
  copy.text.append(parent.text);
  copy.chain = parent.chain;
  copy.segment_count = parent.segment_count;
  copy.fingerprint = parent.fingerprint;
  return copy;
}

}  // namespace

// Keeps one builder per step of the last path, each holding the path up to that step, and starts
// from the longest prefix the new path shares with it. For $.a[0] followed by $.a[1], the second
// call goes on from the builder of $.a.
oxt::PathBuilder NativePathBuilders::builder_for(NativeSteps steps, bool may_have_children) {
  std::size_t common = 0;
  // kept_ is a view of an earlier event's steps, so the events have to stay alive between calls.
  const std::size_t kept = std::min(kept_.size(), builders_.size());
  while (common < steps.size() && common < kept && steps[common] == kept_[common]) ++common;
  // Builders beyond the shared prefix belong to another branch and are dropped.
  builders_.resize(common);
  auto next_from_kept = [&](std::size_t i) {
    oxt::PathBuilder next =
        builders_.empty() ? oxt::path_builder_root() : extended_copy(builders_.back(), steps[i]);
    // Also adds the node-head level where the prefix is a node event, so kept builders already
    // hold the portable form.
    push_native_segment(next, steps, i, index_);
    return next;
  };
  // The last step of a path that nothing extends is pushed onto a copy, not kept.
  const std::size_t keep_to = may_have_children || steps.empty() ? steps.size() : steps.size() - 1;
  for (std::size_t i = common; i < keep_to; ++i) builders_.push_back(next_from_kept(i));
  // The remembered steps are cut to the number of builders, so that a later comparison covers just
  // the steps that have one.
  kept_ = steps.first(builders_.size());
  // The last step of a value without children goes onto a copy, and the kept builders still end at
  // its parent, ready for a sibling.
  if (keep_to < steps.size()) return next_from_kept(keep_to);
  return builders_.empty() ? oxt::path_builder_root() : builders_.back();
}

// Works like builder_for but keeps a single text buffer and notes for each step where the text
// ended, with its statistics and hash. The returned view is into that buffer, so the next call
// overwrites it.
std::string_view NativePathTexts::text_for(NativeSteps steps) {
  std::size_t common = 0;
  const std::size_t kept = std::min(kept_.size(), levels_.size());
  while (common < steps.size() && common < kept && steps[common] == kept_[common]) ++common;
  levels_.resize(common);
  const bool nodes = index_.has_node_events();
  std::uint64_t hash = NodeLiteralIndex::kPathHashBasis;
  stats_ = Stats{};
  if (common > 0) {
    // Cutting the text back to the end of the last shared step undoes the rest of the previous
    // path; the statistics and the hash go back to the same point.
    text_.resize(levels_.back().end);
    stats_ = levels_.back().stats;
    hash = levels_.back().hash;
  } else {
    // With no step shared, just the first character of the buffer stays. The loop below writes
    // nothing for a root step and relies on that character.
    text_.resize(1);
  }
  for (std::size_t i = common; i < steps.size(); ++i) {
    const NativePathSegment& step = steps[i];
    if (step.kind == NativePathSegment::Kind::kKey) {
      const std::string_view key = step.key.view();
      // Tested by hand, because the selector is appended straight to the text and no builder is
      // there to refuse an empty key.
      if (key.empty()) base::internal_fault(kFaultEmptyMember);
      oxt::append_member_selector(text_, key);
      ++stats_.segments;
      // A key has no more code points than bytes: only a longer one can raise the maximum.
      if (key.size() > stats_.max_key_codepoints) {
        stats_.max_key_codepoints =
            std::max<std::uint64_t>(stats_.max_key_codepoints, base::count_utf8_scalars(key));
      }
      stats_.last_is_index = false;
    } else if (step.kind == NativePathSegment::Kind::kIndex) {
      // The node-head level counts as a segment of its own: with a node at $.a, the step [2] gives
      // $.a[0][2] and raises the count by two.
      if (node_head_at(index_, nodes, hash, steps, i)) {
        text_.append("[0]");
        ++stats_.segments;
      }
      text_.push_back('[');
      base::append_decimal(text_, step.index);
      text_.push_back(']');
      ++stats_.segments;
      stats_.last_is_index = true;
    }
    if (nodes) hash = NodeLiteralIndex::extend_path_hash(hash, step);
    // Recorded after the hash was extended, so a call that resumes here has the hash of all steps
    // up to and including this one.
    levels_.push_back({text_.size(), stats_, hash});
  }
  kept_ = steps;
  return text_;
}

// The portable path in native quoting. add_event_notes compares it with the source path, so a
// difference stands for an added node-head level and not for another way of quoting.
std::string portable_native_path_text(NativeSteps steps, const NodeLiteralIndex& index) {
  std::string text(1, '$');
  for_each_native_step(steps, index, [&](std::size_t i, bool head) {
    const NativePathSegment& step = steps[i];
    if (step.kind == NativePathSegment::Kind::kKey) core::push_member_segment(text, step.key.view());
    if (step.kind != NativePathSegment::Kind::kIndex) return;
    if (head) text.append("[0]");
    core::push_index_segment(text, step.index);
  });
  return text;
}

// ---- Kinds and values --------------------------------------------------------------------------

std::string translate_reference_target(std::span<const core::ReferenceSegment> target,
                                       const NodeLiteralIndex& index) {
  std::string text(1, '$');
  // The target as the source structure writes it (no node-head level, native quoting): the
  // form the index holds.
  std::string lookup(1, '$');
  // Two texts grow side by side, the output and the lookup. With nodes at $.a and $.a[1], the
  // target a[1][0] comes out as $.a[0][1][0][0], while the lookup reads $.a[1][0].
  for (const core::ReferenceSegment& step : target) {
    switch (step.kind) {
      case core::ReferenceSegmentKind::kMember:
        push_target_member(text, step.key);
        core::push_member_segment(lookup, step.key);
        break;
      case core::ReferenceSegmentKind::kAttribute:
        text.append(".@");
        push_target_member(text, step.key);
        push_native_attribute(lookup, step.key);
        break;
      case core::ReferenceSegmentKind::kIndex:
        // The test has to come before the index is pushed: at this point the lookup is the path of
        // the value being indexed.
        if (index.is_node_path_text(lookup)) text.append("[0]");
        core::push_index_segment(text, step.index);
        core::push_index_segment(lookup, step.index);
        break;
    }
  }
  return text;
}

// The returned value is a view of either text or scratch, so both have to stay alive and unchanged
// while it is used.
KindAndText portable_literal_kind_and_text(core::ValueKind kind, std::string_view text,
                                           std::string& scratch) {
  using oxt::OxtKind;
  switch (kind) {
    case core::ValueKind::kNumberLiteral:
      scratch = core::canonical_number_text(text);
      return {OxtKind::NumberLiteral, scratch};
    case core::ValueKind::kStringLiteral:
      return {OxtKind::StringLiteral, text};
    case core::ValueKind::kToggleLiteral:
      return {OxtKind::ToggleLiteral, text};
    case core::ValueKind::kBooleanLiteral:
      return {OxtKind::BooleanLiteral, text};
    case core::ValueKind::kHexLiteral:
      scratch = normalized_hex(text);
      return {OxtKind::HexLiteral, scratch};
    case core::ValueKind::kEncodingLiteral:
      return {OxtKind::EncodingLiteral, strip_leading(text, '&')};
    case core::ValueKind::kRadixLiteral:
      return {OxtKind::RadixLiteral, strip_leading(text, '%')};
    case core::ValueKind::kDateLiteral:
      return {OxtKind::DateLiteral, text};
    case core::ValueKind::kDateTimeLiteral: {
      // The kind depends on the text here: a date-time that contains an & becomes
      // WTCDateTimeLiteral, and the text itself is kept whole.
      const bool wtc = text.find('&') != std::string_view::npos;
      return {wtc ? OxtKind::WTCDateTimeLiteral : OxtKind::DateTimeLiteral, text};
    }
    case core::ValueKind::kTimeLiteral:
      return {OxtKind::TimeLiteral, text};
    default:
      base::internal_fault(kFaultLiteralTextKind);
  }
}

// Annotation wrappers are removed first, so a typed value is projected as the value inside it. The
// result may be a view of the parsed value or of scratch and is valid only as long as they are.
KindAndText portable_kind_and_text(const core::ParsedValue& wrapped, const NodeLiteralIndex& index,
                                   std::string& scratch) {
  using oxt::OxtKind;
  const core::ParsedValue& value = unwrap_typed(wrapped);
  // The literals whose value is their text are projected from that text alone.
  const auto of_text = [&](std::string_view text) {
    // Takes the kind of the unwrapped value, which is why each case below needs to pass nothing
    // but its text.
    return portable_literal_kind_and_text(value.kind(), text, scratch);
  };
  switch (value.kind()) {
    case core::ValueKind::kTypedValue:
      break;  // removed above
    case core::ValueKind::kNumberLiteral:
      return of_text(value.get_if<core::NumberLiteral>()->text);
    case core::ValueKind::kInfinityLiteral:
      return {OxtKind::InfinityLiteral, value.get_if<core::InfinityLiteral>()->text};
    case core::ValueKind::kNaNLiteral:
      return {OxtKind::NaNLiteral, value.get_if<core::NaNLiteral>()->text};
    case core::ValueKind::kNullLiteral:
      // The sentinel word or the reason: what portable readers take the null to say.
      return {OxtKind::NullLiteral, value.get_if<core::NullLiteral>()->text};
    case core::ValueKind::kStringLiteral:
      return of_text(value.get_if<core::StringLiteral>()->text);
    case core::ValueKind::kToggleLiteral:
      return of_text(value.get_if<core::ToggleLiteral>()->text);
    case core::ValueKind::kBooleanLiteral:
      return of_text(value.get_if<core::BooleanLiteral>()->text);
    case core::ValueKind::kHexLiteral:
      return of_text(value.get_if<core::HexLiteral>()->text);
    case core::ValueKind::kSeparatorLiteral:
      // Stripped here and not through of_text, because the text-only function does not accept
      // separators.
      return {OxtKind::SeparatorLiteral,
              strip_leading(value.get_if<core::SeparatorLiteral>()->text, '^')};
    case core::ValueKind::kSymbolicLiteral:
      return {OxtKind::SymbolicLiteral, value.get_if<core::SymbolicLiteral>()->text};
    case core::ValueKind::kEncodingLiteral:
      return of_text(value.get_if<core::EncodingLiteral>()->text);
    case core::ValueKind::kRadixLiteral:
      return of_text(value.get_if<core::RadixLiteral>()->text);
    case core::ValueKind::kDateLiteral:
      return of_text(value.get_if<core::DateLiteral>()->text);
    case core::ValueKind::kDateTimeLiteral:
      return of_text(value.get_if<core::DateTimeLiteral>()->text);
    case core::ValueKind::kTimeLiteral:
      return of_text(value.get_if<core::TimeLiteral>()->text);
    case core::ValueKind::kKivroAddressLiteral:
      return {OxtKind::KivroAddressLiteral, value.get_if<core::KivroAddressLiteral>()->text};
    case core::ValueKind::kNodeLiteral:
      // Containers have no value text, and the absent value is distinct from an empty string. What
      // they contain appears in events of its own.
      return {OxtKind::NodeLiteral, std::nullopt};
    case core::ValueKind::kListNode:
      return {OxtKind::ListNode, std::nullopt};
    case core::ValueKind::kTupleLiteral:
      return {OxtKind::TupleLiteral, std::nullopt};
    case core::ValueKind::kObjectNode:
      return {OxtKind::ObjectNode, std::nullopt};
    case core::ValueKind::kCloneReference:
      // The translated target is a new text, so it has to live in scratch; a view of a local
      // string would dangle on return.
      scratch = translate_reference_target(value.get_if<core::CloneReference>()->path, index);
      return {OxtKind::CloneReference, scratch};
    case core::ValueKind::kPointerReference:
      scratch = translate_reference_target(value.get_if<core::PointerReference>()->path, index);
      return {OxtKind::PointerReference, scratch};
  }
  // The switch has no default, so a compiler can warn about a kind without a case; control gets
  // here for such a kind or for a wrapper that was not removed.
  base::internal_fault("a parsed value has one of the known kinds");
}

// Copies the value out, because the view may point into scratch, which ends with this call.
KindAndValue portable_kind_and_value(const core::ParsedValue& value, const NodeLiteralIndex& index) {
  std::string scratch;
  const KindAndText kt = portable_kind_and_text(value, index, scratch);
  if (!kt.value) return {kt.kind, std::nullopt};
  return {kt.kind, std::string(*kt.value)};
}

// Lists the items in the written order and then the rest in map order. With items a, b, c and the
// order c, x, c, the result is c, a, b. The pointers are into the map and need it to stay
// unchanged.
std::vector<const core::AttributeMapItem*> ordered_attribute_keys(
    const core::AttributeMap& map, const std::vector<std::string>& order) {
  std::vector<const core::AttributeMapItem*> keys;
  keys.reserve(map.size());
  const core::AttributeMap::Items& items = map.items();
  if (order.empty()) {
    for (const core::AttributeMapItem& item : items) keys.push_back(&item);
    return keys;
  }
  // Marks items already listed, so a key repeated in the order is listed once and the closing loop
  // adds just what was left out.
  std::vector<bool> taken(items.size(), false);
  for (const std::string& key : order) {
    // The binary search depends on the items being sorted by key under the same comparison.
    auto it = std::lower_bound(items.begin(), items.end(), key,
                               [](const core::AttributeMapItem& item, const std::string& k) {
                                 return item.key < k;
                               });
    // lower_bound stops at the first key that is not smaller, which may be a different one; a name
    // without an item is skipped.
    if (it == items.end() || it->key != key) continue;
    const auto at = static_cast<std::size_t>(it - items.begin());
    if (taken[at]) continue;
    taken[at] = true;
    keys.push_back(&*it);
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!taken[i]) keys.push_back(&items[i]);
  }
  return keys;
}

// ---- The event walk ----------------------------------------------------------------------------

namespace {

// One step still to be walked. Tasks run from a stack, so a step's successors are pushed in
// reverse.
struct WalkTask {
  // The kind decides which pointer of the task is set. In an entry task the path is that of the
  // owner and the key is still to be pushed; for items and bindings it is already complete.
  enum class Kind : std::uint8_t {
    kAttributeEntry,  // `entry` under `path` with the attribute step `key`
    kMemberEntry,     // `entry` under `path` with the member step `key`
    kChildren,        // the children of `value`, which sits at `path`
    kItem,            // list item, tuple item or node child `value` at `path`
    kBinding,         // object member `binding` at `path`
    kNodeHead,        // the head of `node`, whose node sits at `path`
  };
  WalkTask(Kind k, oxt::PathBuilder p) : kind(k), path(std::move(p)) {}

  Kind kind;
  oxt::PathBuilder path;
  // A view of the key in the attribute map. Like the pointers below, it relies on the parsed value
  // outliving the walk.
  std::string_view key;
  const core::AttributeEntry* entry = nullptr;
  const core::ParsedValue* value = nullptr;
  const core::ParsedBinding* binding = nullptr;
  const core::NodeLiteral* node = nullptr;
};

// Walks depth first and emits an owner before what belongs to it. For a node the order is the node
// itself, its attributes, its head, the head's attributes, then its children, each with everything
// below it.
class EventWalk {
 public:
  EventWalk(const NodeLiteralIndex& index, const PendingSink& sink) : index_(index), sink_(sink) {}

  void emit(oxt::PathBuilder address, const core::ParsedValue* value, oxt::OxtKind fixed_kind,
            std::optional<std::string> identity, std::optional<std::string> datatype,
            std::optional<core::Span> span, std::optional<std::string> fixed_value = {}) {
    PendingEvent pending;
    pending.span = span;
    pending.address = std::move(address);
    pending.identity = std::move(identity);
    pending.datatype = std::move(datatype);
    // With a value, kind and text come from that value and the two fixed arguments are ignored.
    // Without one they are used as given: an entry of object members passes ObjectNode, a node
    // head passes NodeHead and its tag.
    if (value != nullptr) {
      KindAndValue kv = portable_kind_and_value(*value, index_);
      pending.kind = kv.kind;
      pending.value = std::move(kv.value);
    } else {
      pending.kind = fixed_kind;
      pending.value = std::move(fixed_value);
    }
    sink_(std::move(pending));
  }

  // Appends the tasks that flatten `map` under `owner` in the order of `order`.
  void add_attribute_tasks(std::vector<WalkTask>& tasks, const oxt::PathBuilder& owner,
                           const core::AttributeMap& map, const std::vector<std::string>& order,
                           WalkTask::Kind kind = WalkTask::Kind::kAttributeEntry) {
    // Each task gets its own copy of the owner's path, since its key step will be pushed onto that
    // copy.
    for (const core::AttributeMapItem* item : ordered_attribute_keys(map, order)) {
      WalkTask task{kind, owner};
      task.key = item->key;
      task.entry = &item->entry;
      tasks.push_back(std::move(task));
    }
  }

  void add_node_head(std::vector<WalkTask>& tasks, const oxt::PathBuilder& path,
                     const core::NodeLiteral* node) {
    // The path stays that of the node; node_head pushes the [0] when the task runs.
    WalkTask task{WalkTask::Kind::kNodeHead, path};
    task.node = node;
    tasks.push_back(std::move(task));
  }

  void add_children(std::vector<WalkTask>& tasks, const oxt::PathBuilder& path,
                    const core::ParsedValue* value) {
    // Scalars and empty containers stop here and cost neither a task nor a copy of the path.
    if (!has_children(unwrap_typed(*value))) return;
    WalkTask task{WalkTask::Kind::kChildren, path};
    task.value = value;
    tasks.push_back(std::move(task));
  }

  // Runs `tasks` (in the given order) and everything they lead to.
  void run(std::vector<WalkTask>&& first) {
    // Starts from an empty stack, so one run takes nothing over from an earlier one.
    stack_.clear();
    schedule(std::move(first));
    while (!stack_.empty()) {
      // Taken off the stack before it runs, because step pushes new tasks onto the same stack.
      WalkTask task = std::move(stack_.back());
      stack_.pop_back();
      step(std::move(task));
    }
  }

 private:
  static bool has_children(const core::ParsedValue& value) {
    if (const auto* list = value.get_if<core::ListNode>()) return !list->items.empty();
    if (const auto* tuple = value.get_if<core::TupleLiteral>()) return !tuple->items.empty();
    if (const auto* object = value.get_if<core::ObjectNode>()) return !object->members.empty();
    // A node counts even when it has no child values, since its head still has to be emitted.
    return value.get_if<core::NodeLiteral>() != nullptr;
  }

  void schedule(std::vector<WalkTask>&& tasks) {
    // Pushed in reverse, the first task ends up on top. As new tasks lie above older ones,
    // everything below one sibling is finished before the next sibling starts.
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) stack_.push_back(std::move(*it));
  }

  void step(WalkTask&& task) {
    // Follow-up tasks are gathered here in reading order and go onto the stack after the event of
    // this task has been emitted.
    std::vector<WalkTask> next;
    switch (task.kind) {
      case WalkTask::Kind::kAttributeEntry:
      case WalkTask::Kind::kMemberEntry: {
        oxt::PathBuilder path = std::move(task.path);
        if (task.kind == WalkTask::Kind::kAttributeEntry) {
          push_attribute_or_fault(path, task.key);
        } else {
          push_member_or_fault(path, task.key);
        }
        const core::AttributeEntry& entry = *task.entry;
        // A null value means that the entry is made of object members; it is then emitted as an
        // ObjectNode without a value.
        const core::ParsedValue* value = entry.value ? &*entry.value : nullptr;
        // Attributes come before members or children, and that order carries through to the
        // output.
        add_attribute_tasks(next, path, entry.attributes, entry.attribute_order);
        if (value == nullptr) {
          add_attribute_tasks(next, path, entry.object_members, entry.object_member_order,
                              WalkTask::Kind::kMemberEntry);
        } else {
          add_children(next, path, value);
        }
        // Comes last in this branch because it gives the path away; the tasks above have taken
        // their copies by now.
        emit(std::move(path), value, oxt::OxtKind::ObjectNode, entry.identity, entry.datatype,
             entry.span);
        break;
      }
      case WalkTask::Kind::kChildren: {
        const core::ParsedValue& value = unwrap_typed(*task.value);
        const std::vector<core::ParsedValue>* items = nullptr;
        // A copy, because a node needs both forms: its own path for the head task and the path
        // with [0] for its children.
        oxt::PathBuilder base = task.path;
        if (const auto* list = value.get_if<core::ListNode>()) {
          items = &list->items;
        } else if (const auto* tuple = value.get_if<core::TupleLiteral>()) {
          items = &tuple->items;
        } else if (const auto* node = value.get_if<core::NodeLiteral>()) {
          add_node_head(next, task.path, node);
          // For a node at $.a the head is addressed as $.a[0] and child 1 as $.a[0][1]. Lists and
          // tuples skip this level, so their item 1 is at $.a[1].
          oxt::path_builder_push_index(base, 0);
          items = &node->children;
        } else if (const auto* object = value.get_if<core::ObjectNode>()) {
          for (const core::ParsedBinding& member : object->members) {
            WalkTask child{WalkTask::Kind::kBinding, task.path};
            // Pushed onto the child's own copy, so the next member starts again from the object's
            // path.
            push_member_or_fault(child.path, member.key);
            child.binding = &member;
            next.push_back(std::move(child));
          }
        }
        if (items != nullptr) {
          for (std::size_t i = 0; i < items->size(); ++i) {
            WalkTask child{WalkTask::Kind::kItem, base};
            oxt::path_builder_push_index(child.path, i);
            child.value = &(*items)[i];
            next.push_back(std::move(child));
          }
        }
        break;
      }
      case WalkTask::Kind::kItem: {
        // An item has no binding to carry annotations; its identity, datatype and attributes come
        // from the typed wrapper around it, if there is one.
        const core::TypedValue* typed = task.value->get_if<core::TypedValue>();
        if (typed != nullptr) add_attribute_tasks(next, task.path, typed->attributes, typed->attribute_order);
        add_children(next, task.path, task.value);
        // The span is left empty because an item has no source range of its own, and no enclosing
        // range is put in its place.
        emit(std::move(task.path), task.value, oxt::OxtKind::ObjectNode,
             typed ? typed->identity : std::nullopt, typed ? typed->datatype : std::nullopt,
             std::nullopt);
        break;
      }
      case WalkTask::Kind::kBinding: {
        const core::ParsedBinding& binding = *task.binding;
        add_attribute_tasks(next, task.path, binding.attributes(), binding.attribute_order());
        add_children(next, task.path, &binding.value);
        // Unlike an item, a binding has a span of its own, and it is passed on.
        emit(std::move(task.path), &binding.value, oxt::OxtKind::ObjectNode, binding.identity(),
             binding.datatype(), binding.span);
        break;
      }
      case WalkTask::Kind::kNodeHead:
        node_head(std::move(task.path), *task.node, next);
        break;
    }
    // Nothing on the stack has changed up to here, so the new tasks run next, ahead of those that
    // were waiting.
    schedule(std::move(next));
  }

 public:
  // Emits the NodeHead of `node` (sitting at `path`) and adds the tasks of its attribute blocks.
  void node_head(oxt::PathBuilder path, const core::NodeLiteral& node,
                 std::vector<WalkTask>& next) {
    // Puts the head one level below the node. The attributes scheduled next hang from this longer
    // path and not from the node's.
    oxt::path_builder_push_index(path, 0);
    // Static so that the reference given for later blocks has an object to refer to without
    // building one per call.
    static const std::vector<std::string> kNoOrder;
    for (std::size_t b = 0; b < node.attribute_blocks.size(); ++b) {
      // The written order belongs to the first block; the others pass an empty order and so come
      // out in map order.
      add_attribute_tasks(next, path, node.attribute_blocks[b],
                          b == 0 ? node.attribute_order : kNoOrder);
    }
    // The null value makes emit use the fixed kind and the tag. Identity, datatype and span are
    // those of the head.
    emit(std::move(path), nullptr, oxt::OxtKind::NodeHead, node.identity, node.datatype,
         node.head_span, node.tag);
  }

 private:
  // Index and sink are held by reference, so a walk must not outlive the call that created it.
  const NodeLiteralIndex& index_;
  const PendingSink& sink_;
  std::vector<WalkTask> stack_;
};

}  // namespace

// Emits the event, its attribute entries and, for a node, the head. Children of its value are not
// walked here, because they arrive as native events of their own and would otherwise appear twice.
void walk_native_event(const core::NativeEvent& event, oxt::PathBuilder address,
                       std::optional<std::string> identity, std::optional<std::string> datatype,
                       const NodeLiteralIndex& index, const PendingSink& sink) {
  EventWalk walk(index, sink);
  const core::ParsedValue& value = event_value(event);
  const core::AttributeMap& attributes = event_attributes(event);
  const core::NodeLiteral* node = as_node(value);
  const NativeSteps steps = event_path(event);
  // An element has no source range of its own: its span is its binding's.
  std::optional<core::Span> span;
  // A path that ends in an index belongs to an element, and its span is left empty so that its
  // binding's range is not passed off as its own.
  if (steps.empty() || steps.back().kind != core::NativePathSegment::Kind::kIndex) {
    span = event_span(event);
  }
  // The common case needs no tasks, so it emits a single event and skips the stack.
  if (attributes.empty() && node == nullptr) {
    walk.emit(std::move(address), &value, oxt::OxtKind::ObjectNode, std::move(identity),
              std::move(datatype), span);
    return;
  }
  std::vector<WalkTask> tasks;
  // The tasks copy the address and must be made before the emit below moves it away. They run
  // after it, so the owner still comes first.
  walk.add_attribute_tasks(tasks, address, attributes, event_attribute_order(event));
  if (node != nullptr) walk.add_node_head(tasks, address, node);
  walk.emit(std::move(address), &value, oxt::OxtKind::ObjectNode, std::move(identity),
            std::move(datatype), span);
  walk.run(std::move(tasks));
}

// For a value whose children have no native events, such as a header record field: here the walk
// goes down into the children itself. The value is emitted without an identity.
void walk_detached_value(const core::ParsedValue& value, oxt::PathBuilder address,
                         std::optional<core::Span> span, std::optional<std::string> datatype,
                         const NodeLiteralIndex& index, const PendingSink& sink) {
  EventWalk walk(index, sink);
  std::vector<WalkTask> tasks;
  // Comes before the emit because it copies the address, which the emit then gives away.
  walk.add_children(tasks, address, &value);
  walk.emit(std::move(address), &value, oxt::OxtKind::ObjectNode, std::nullopt,
            std::move(datatype), span);
  walk.run(std::move(tasks));
}

// Offsets count bytes and the end is exclusive. In a source of one two-byte character, 0:2 fits,
// 0:1 does not because byte 1 is a continuation byte, and 1:1 fails as empty.
bool source_range_fits(std::uint64_t start, std::uint64_t end, std::string_view source) {
  auto continuation = [&](std::uint64_t at) {
    return base::is_utf8_continuation(static_cast<unsigned char>(source[at]));
  };
  // The order protects the reads: start is below end and end is at most the size before a byte is
  // looked at, and an end equal to the size is accepted without reading past the last byte.
  return start < end && end <= source.size() && (start == 0 || !continuation(start)) &&
         (end == source.size() || !continuation(end));
}

// ---- Datatypes ---------------------------------------------------------------------------------

const oxt::OxtDatatype& DatatypeExpander::expanded(std::string_view text) {
  // Remembers just the last text, which pays off when neighbouring events share an annotation. The
  // reference is valid until a call with a different text replaces the stored result.
  if (last_text_ && *last_text_ == text) return last_;
  auto parsed = oxt::parse_oxt_datatype_text(text, oxt::default_oxt_limits());
  if (parsed) {
    last_ = std::move(*parsed);
  } else {
    // Starts from an empty datatype, so that generics and clarifiers of the previous text do not
    // linger beside the unparsed name.
    last_ = oxt::OxtDatatype{};
    last_.name = text;
  }
  // Set after both outcomes, so a text that does not parse is remembered as well and is not tried
  // again on the next call.
  last_text_ = std::string(text);
  return last_;
}

// Returns a copy, so the caller may move the parts out without emptying the remembered result.
oxt::OxtDatatype DatatypeExpander::expand(std::string_view text) { return expanded(text); }

}  // namespace ovra::portable::detail
