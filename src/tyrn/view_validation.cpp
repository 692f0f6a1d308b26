#include "tyrn/view_validation.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/text.h"
#include "tyrn/compiled_value.h"
#include "tyrn/schema_path.h"
#include "tyrn/validate.h"

namespace ovra::tyrn {
namespace {

const std::optional<std::string> kNoText;

// A container's value as its record holds it: empty, of its kind. Made before any record is, so
// that telling a container costs no look at a guard for every view.
const core::ParsedValue kList = core::ListNode{};
const core::ParsedValue kTuple = core::TupleLiteral{};
const core::ParsedValue kObject = core::ObjectNode{};

const core::ParsedValue* empty_container(core::ValueKind kind) {
  switch (kind) {
    case core::ValueKind::kListNode:
      return &kList;
    case core::ValueKind::kTupleLiteral:
      return &kTuple;
    case core::ValueKind::kObjectNode:
      return &kObject;
    default:
      return nullptr;
  }
}

}  // namespace

const core::ParsedValue* ViewNode::value() const {
  if (side != nullptr && side->value != nullptr) return side->value;
  return empty_container(kind);
}

const std::optional<std::string>& ViewNode::identity() const {
  return side != nullptr ? side->identity : kNoText;
}

const std::optional<std::string>& ViewNode::datatype() const {
  return side != nullptr ? side->datatype : kNoText;
}

void ValidationViewSink::reserve(std::size_t count) {
  // Capped, so a generous limit on a large document asks for no more than about 32 MiB ahead;
  // past it the list grows as usual.
  constexpr std::uint64_t kMostAhead = std::uint64_t{1} << 19;
  const auto nodes = static_cast<std::size_t>(std::min({std::uint64_t{count}, limit_, kMostAhead}));
  nodes_.reserve(nodes);
  node_paths_.reserve(nodes);
  // Path texts take some 40 bytes an event.
  path_chunk_ = std::clamp<std::size_t>(nodes * 48, kSmallestPathChunk, std::size_t{4} << 20);
}

bool ValidationViewSink::binding(std::span<const core::ViewEvent> events) {
  count_ += events.size();
  if (count_ > limit_) {
    std::vector<ViewNode>().swap(nodes_);
    std::vector<std::string_view>().swap(node_paths_);
    std::vector<std::vector<core::ParsedValue>>().swap(values_);
    // A result of validate may still refer to the texts: they are left to it.
    paths_ = std::make_shared<std::deque<std::string>>();
    std::deque<ViewNodeSide>().swap(sides_);
    return next_.binding(events);
  }
  const auto base = static_cast<std::uint32_t>(nodes_.size());
  filled_.assign(events.size(), 0);
  for (const core::ViewEvent& view : events) {
    // The shapes this sink declines never reach it; a header binding's parts have no parent
    // event to take their path from.
    if (view.plane != core::SourcePlane::kBody || view.attributes != nullptr) {
      nodes_.resize(base);
      node_paths_.resize(std::min(node_paths_.size(), std::size_t{base}));
      return false;
    }
    ViewNode node;
    node.kind = view.kind;
    node.span = TyrnSpan{view.span.start.offset, view.span.end.offset};
    // The path: the parent's text and one step, as the whole road's path segments are written.
    std::string_view parent = "$";
    std::optional<std::uint64_t> position;  // an element's
    if (view.parent != core::ViewEvent::kNoParent) {
      node.parent = base + view.parent;
      parent = nodes_[node.parent].path;
      if (view.element) position = filled_[view.parent]++;
    }
    // A literal handed as its text keeps the text after the path; its value is made only where
    // a rule reads the node. One too long for its size field is kept as its value.
    const bool container = empty_container(view.kind) != nullptr;
    const bool literal_text = view.value == nullptr && !container &&
                              view.literal.size() <= std::numeric_limits<std::uint32_t>::max();
    const std::size_t literal_size = literal_text ? view.literal.size() : 0;
    // The step is written in place after the parent's text, in room for a position's digits or a
    // key quoted with every byte escaped.
    const std::size_t step_room = position ? 22 : 5 + 2 * view.key.size();
    std::string& room = path_room(parent.size() + step_room + literal_size);
    const std::size_t at = room.size();
    room.append(parent);
    if (position) {
      room.push_back('[');
      base::append_decimal(room, *position);
      room.push_back(']');
    } else {
      append_member_step(room, view.key);
    }
    node.path = std::string_view(room).substr(at);
    if (literal_text) {
      room.append(view.literal);
      node.literal_size = static_cast<std::uint32_t>(literal_size);
    } else if (!container) {
      const core::ParsedValue& kept =
          keep(view.value != nullptr ? core::ParsedValue(without_type(*view.value))
                                     : core::literal_text_value(view.kind, view.literal));
      side(node).value = &kept;
      node.kind = kept.kind();
    }
    if (view.identity) side(node).identity.emplace(*view.identity);
    if (view.datatype) side(node).datatype.emplace(*view.datatype);
    nodes_.push_back(node);
    node_paths_.push_back(node.path);
  }
  ask_ahead(nodes_asked_, reinterpret_cast<char*>(nodes_.data()),
            nodes_.capacity() * sizeof(ViewNode), nodes_.size() * sizeof(ViewNode));
  ask_ahead(node_paths_asked_, reinterpret_cast<char*>(node_paths_.data()),
            node_paths_.capacity() * sizeof(std::string_view),
            node_paths_.size() * sizeof(std::string_view));
  if (!paths_->empty()) {
    std::string& texts = paths_->back();
    ask_ahead(paths_asked_, texts.data(), texts.capacity(), texts.size());
  }
  return next_.binding(events);
}

void ValidationViewSink::ask_ahead(Asked& asked, char* data, std::size_t capacity,
                                   std::size_t written) {
  // Asked a stretch ahead, the next stretch once the writing is within one of the end.
  constexpr std::size_t kStretch = std::size_t{1} << 20;
  constexpr std::uintptr_t kPage = 4096;
  if (data != asked.data) asked = {data, written};
  if (asked.up_to >= capacity || asked.up_to > written + kStretch) return;
  if (capacity < kStretch || !populator_.start()) {
    asked.up_to = capacity;  // a small list faults its few pages; without a thread, all do
    return;
  }
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t from = (at + asked.up_to + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t to = (at + std::min(capacity, written + 2 * kStretch)) & ~(kPage - 1);
  if (to > from) populator_.hand_over(reinterpret_cast<void*>(from), to - from);
  asked.up_to = std::min(capacity, written + 2 * kStretch);
}

const core::ParsedValue& ValidationViewSink::keep(core::ParsedValue&& value) {
  constexpr std::size_t kChunk = 4096;
  if (values_.empty() || values_.back().size() == values_.back().capacity()) {
    values_.emplace_back().reserve(kChunk);
  }
  return values_.back().emplace_back(std::move(value));
}

ViewNodeSide& ValidationViewSink::side(ViewNode& node) {
  if (node.side == nullptr) node.side = &sides_.emplace_back();
  // Records are made one at a time: a record's side is the last one made.
  return sides_.back();
}

std::string& ValidationViewSink::path_room(std::size_t size) {
  std::deque<std::string>& chunks = *paths_;
  if (chunks.empty() || chunks.back().capacity() - chunks.back().size() < size) {
    chunks.emplace_back().reserve(std::max(path_chunk_, size));
  }
  return chunks.back();
}

bool ValidationViewSink::finish(const std::optional<core::HeaderFields>& header_fields) {
  return next_.finish(header_fields);
}

TyrnValidationResult ValidationViewSink::validate(const std::optional<SchemaContract>& contract,
                                                  const TyrnValidationOptions& options) const {
  if (count_ > limit_) {
    if (auto stopped = validation_stopped_at_limits(count_, contract, options)) return *stopped;
  }
  return validate_view_nodes(nodes_, contract, options, paths_);
}

TyrnValidationResult ValidationViewSink::validate_taking_paths(
    const std::optional<SchemaContract>& contract, const TyrnValidationOptions& options) {
  if (count_ > limit_) return validate(contract, options);
  return validate_view_nodes(nodes_, contract, options, paths_, std::move(node_paths_));
}

}  // namespace ovra::tyrn
