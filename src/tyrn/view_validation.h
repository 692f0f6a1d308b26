// Validation fed by the one-pass road's binding views: a sink that keeps from the views the
// compiled events the whole road would hold, in the form the pass reads in place (no
// validator event is built), while it hands the same views on to another sink (the load's
// finalized writer). Past the pass's event limit it only counts, since the pass then stops
// before it reads any event.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/pages.h"
#include "core/flatten/native_event.h"
#include "core/progressive/binding_view.h"
#include "tyrn/records.h"
#include "tyrn/schema_contract.h"

namespace ovra::tyrn {

class ValidationViewSink final : public core::BindingViewSink {
 public:
  // `next` gets every view and the finish; `event_limit` is validation_event_limit's.
  ValidationViewSink(core::BindingViewSink& next, std::uint64_t event_limit)
      : next_(next), limit_(event_limit) {}

  // Room for about `count` events, up to the limit (a hint: the events are taken however many).
  void reserve(std::size_t count);

  bool binding(std::span<const core::ViewEvent> events) override;
  bool finish(const std::optional<core::HeaderFields>& header_fields) override;
  // The plain shapes only (and only those `next` takes): attribute trees, typed items, nodes,
  // references and header bindings go to the whole road. Literals handed as their texts are
  // taken where `next` takes them: the sink makes their values itself, as the parser would.
  std::uint8_t shapes() const override {
    return (core::kViewPlainShapes | core::kViewLiteralTexts) & next_.shapes();
  }

  // The pass over what the views gave, as validate_compiled_events gives it on the whole road's
  // events.
  TyrnValidationResult validate(const std::optional<SchemaContract>& contract,
                                const TyrnValidationOptions& options = {}) const;

  // The events kept so far (none past the limit): the whole road's compiled events, field for
  // field as the pass reads them; an object's value holds no members (the pass reads only its
  // kind, its members being events of their own).
  std::span<const core::NativeEvent> events() const { return events_; }

 private:
  // Stores a value where it stays.
  core::ParsedValue& keep(core::ParsedValue&& value);

  core::BindingViewSink& next_;
  std::uint64_t limit_;
  std::size_t count_ = 0;
  std::vector<core::NativeEvent> events_;  // while count_ is within limit_
  // The events are large and their storage fresh: its pages are asked for a stretch at a time.
  base::PagesAhead event_pages_;
  // The values the events point at: each binding's, member's and object's value, a list or
  // tuple holding its elements' values whole (the elements' events point into it). Kept in
  // chunks that never grow past the room they were made with, so the values never move.
  std::vector<std::vector<core::ParsedValue>> values_;
  // Scratch of one binding: each view's value as it is put together, then where it lies.
  std::vector<core::ParsedValue> built_;
  std::vector<core::ParsedValue*> placed_;
  std::vector<std::uint32_t> filled_;  // the elements placed in each container so far
};

}  // namespace ovra::tyrn
