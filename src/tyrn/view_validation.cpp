#include "tyrn/view_validation.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

#include "tyrn/compiled_value.h"
#include "tyrn/validate.h"

namespace ovra::tyrn {

void ValidationViewSink::reserve(std::size_t count) {
  // Capped, so a generous limit on a large document asks for no more than about 50 MiB
  // ahead; past it the vector grows as usual.
  constexpr std::uint64_t kMostAhead = std::uint64_t{1} << 17;
  events_.reserve(static_cast<std::size_t>(std::min({std::uint64_t{count}, limit_, kMostAhead})));
}

bool ValidationViewSink::binding(std::span<const core::ViewEvent> events) {
  count_ += events.size();
  if (count_ > limit_) {
    std::vector<TyrnEvent>().swap(events_);
    return next_.binding(events);
  }
  const std::size_t base = events_.size();
  events_.resize(base + events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    const core::ViewEvent& view = events[i];
    // The shapes this sink declines never reach it; a header binding's parts have no parent
    // event to take their path from.
    if (view.plane != core::SourcePlane::kBody || view.attributes != nullptr) return false;
    TyrnEvent& out = events_[base + i];
    // The parent's path and one more step, in storage of that size from the start.
    if (view.parent != core::ViewEvent::kNoParent) {
      const std::vector<TyrnPathSegment>& parent = events_[base + view.parent].segments;
      out.segments.reserve(parent.size() + 1);
      out.segments.assign(parent.begin(), parent.end());
    }
    if (view.element) {
      std::uint64_t index = 0;
      std::from_chars(view.key.data(), view.key.data() + view.key.size(), index);
      out.segments.push_back(TyrnPathSegment::position(index));
    } else {
      out.segments.push_back(TyrnPathSegment::member(std::string(view.key)));
    }
    out.span = TyrnSpan{view.span.start.offset, view.span.end.offset};
    out.key = view.key;
    if (view.identity) out.identity = std::string(*view.identity);
    if (view.datatype) out.datatype = std::string(*view.datatype);
    out.plane = kBodyPlane;
    if (view.value != nullptr) {
      out.value = tyrn_value_from_compiled_value(*view.value);
    } else if (!core::is_view_container_kind(view.kind)) {
      out.value = tyrn_value_from_compiled_value(core::literal_text_value(view.kind, view.literal));
    } else {
      out.value.kind = compiled_kind_name(view.kind);
    }
  }
  // A container's value holds its elements' values whole, as the compiled event's does: in
  // reverse order every element is complete before it is copied into its container.
  for (std::size_t i = events.size(); i-- > 0;) {
    TyrnEvent& out = events_[base + i];
    std::reverse(out.value.items.begin(), out.value.items.end());
    if (events[i].element && events[i].parent != core::ViewEvent::kNoParent) {
      events_[base + events[i].parent].value.items.push_back(out.value);
    }
  }
  return next_.binding(events);
}

bool ValidationViewSink::finish(const std::optional<core::HeaderFields>& header_fields) {
  return next_.finish(header_fields);
}

TyrnValidationResult ValidationViewSink::validate(const std::optional<SchemaContract>& contract,
                                                  const TyrnValidationOptions& options) const {
  if (count_ > limit_) {
    if (auto stopped = validation_stopped_at_limits(count_, contract, options)) return *stopped;
  }
  return validate_with_contract(events_, options, contract);
}

}  // namespace ovra::tyrn
