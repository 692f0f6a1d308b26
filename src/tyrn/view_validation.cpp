#include "tyrn/view_validation.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "tyrn/validate.h"

namespace ovra::tyrn {
namespace {

// The elements of a list or tuple value; null for any other.
std::vector<core::ParsedValue>* elements_of(core::ParsedValue& value) {
  if (auto* list = value.get_if<core::ListNode>()) return &list->items;
  if (auto* tuple = value.get_if<core::TupleLiteral>()) return &tuple->items;
  return nullptr;
}

// A view's own value as the parser makes it: a literal's, or its container, empty.
core::ParsedValue own_value(const core::ViewEvent& view) {
  if (view.value != nullptr) return *view.value;
  switch (view.kind) {
    case core::ValueKind::kListNode: return core::ListNode{};
    case core::ValueKind::kTupleLiteral: return core::TupleLiteral{};
    case core::ValueKind::kObjectNode: return core::ObjectNode{};
    default: return core::literal_text_value(view.kind, view.literal);
  }
}

}  // namespace

void ValidationViewSink::reserve(std::size_t count) {
  // Capped, so a generous limit on a large document asks for no more than about 45 MiB
  // ahead; past it the vector grows as usual.
  constexpr std::uint64_t kMostAhead = std::uint64_t{1} << 17;
  events_.reserve(static_cast<std::size_t>(std::min({std::uint64_t{count}, limit_, kMostAhead})));
}

bool ValidationViewSink::binding(std::span<const core::ViewEvent> events) {
  count_ += events.size();
  if (count_ > limit_) {
    std::vector<core::NativeEvent>().swap(events_);
    std::vector<std::vector<core::ParsedValue>>().swap(values_);
    return next_.binding(events);
  }
  const std::size_t n = events.size();
  built_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const core::ViewEvent& view = events[i];
    // The shapes this sink declines never reach it; a header binding's parts have no parent
    // event to take their path from.
    if (view.plane != core::SourcePlane::kBody || view.attributes != nullptr) return false;
    built_[i] = own_value(view);
  }
  // A list or tuple holds its elements' values whole, as the parsed tree does: in reverse order
  // every element is complete (its own elements gathered, back to front, then put in order)
  // before it is moved into its container.
  for (std::size_t i = n; i-- > 0;) {
    if (std::vector<core::ParsedValue>* own = elements_of(built_[i])) {
      std::reverse(own->begin(), own->end());
    }
    const core::ViewEvent& view = events[i];
    if (view.element && view.parent != core::ViewEvent::kNoParent) {
      elements_of(built_[view.parent])->push_back(std::move(built_[i]));
    }
  }
  // Each event in document order, its value where it now lies: an element's in its container
  // (placed before it), any other kept on its own.
  placed_.assign(n, nullptr);
  filled_.assign(n, 0);
  const std::size_t base = events_.size();
  for (std::size_t i = 0; i < n; ++i) {
    const core::ViewEvent& view = events[i];
    const bool element = view.element && view.parent != core::ViewEvent::kNoParent;
    std::uint32_t position = 0;
    if (element) {
      position = filled_[view.parent]++;
      placed_[i] = &(*elements_of(*placed_[view.parent]))[position];
    } else {
      placed_[i] = &keep(std::move(built_[i]));
    }
    core::NativeEvent::Fields out;
    if (view.parent != core::ViewEvent::kNoParent) {
      const core::NativePath& parent = events_[base + view.parent].path();
      out.path.reserve(parent.size() + 1);
      out.path = parent;
    } else {
      out.path.push_back(core::NativePathSegment::root());
    }
    out.path.push_back(element ? core::NativePathSegment::position(position)
                               : core::NativePathSegment::member(core::PathKey(view.key)));
    out.key.assign(view.key);
    if (view.identity) out.identity.emplace(*view.identity);
    if (view.datatype) out.datatype.emplace(*view.datatype);
    // The sink owns the value and outlives the pass: the event views it without a count.
    out.value = core::SharedValue(std::shared_ptr<const void>(), placed_[i]);
    out.span = view.span;
    out.source_plane = core::SourcePlane::kBody;
    events_.emplace_back(std::move(out));
  }
  event_pages_.follow_list(events_);
  return next_.binding(events);
}

core::ParsedValue& ValidationViewSink::keep(core::ParsedValue&& value) {
  constexpr std::size_t kChunk = 4096;
  if (values_.empty() || values_.back().size() == values_.back().capacity()) {
    values_.emplace_back().reserve(kChunk);
  }
  return values_.back().emplace_back(std::move(value));
}

bool ValidationViewSink::finish(const std::optional<core::HeaderFields>& header_fields) {
  return next_.finish(header_fields);
}

TyrnValidationResult ValidationViewSink::validate(const std::optional<SchemaContract>& contract,
                                                  const TyrnValidationOptions& options) const {
  if (count_ > limit_) {
    if (auto stopped = validation_stopped_at_limits(count_, contract, options)) return *stopped;
  }
  return validate_compiled_events(events_, contract, options);
}

}  // namespace ovra::tyrn
