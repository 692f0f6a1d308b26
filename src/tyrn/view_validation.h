// Validation fed by the one-pass road's binding views: a sink that keeps from the views a compact
// record of each event the whole road would hold (its path text, value, annotations and span), in
// the form the pass reads, while it hands the same views on to another sink (the load's finalized
// writer). Past the pass's event limit it only counts, since the pass then stops before it reads
// any event.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/pages.h"
#include "core/progressive/binding_view.h"
#include "tyrn/records.h"
#include "tyrn/schema_contract.h"
#include "tyrn/view_node.h"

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
  // taken where `next` takes them: the sink keeps the texts, and makes a value as the parser
  // would where a rule reads one.
  std::uint8_t shapes() const override {
    return (core::kViewPlainShapes | core::kViewLiteralTexts) & next_.shapes();
  }

  // The pass over what the views gave, as validate_compiled_events gives it on the whole road's
  // events.
  TyrnValidationResult validate(const std::optional<SchemaContract>& contract,
                                const TyrnValidationOptions& options = {}) const;
  // The same, the list of the records' path texts made beside them handed to the pass, which
  // then needs not read every record to gather it; a later pass gathers it from the records.
  TyrnValidationResult validate_taking_paths(const std::optional<SchemaContract>& contract,
                                             const TyrnValidationOptions& options = {});

  // The records kept so far (none past the limit), one per event of the whole road, in its
  // order.
  std::span<const ViewNode> nodes() const { return nodes_; }

 private:
  // Stores a literal's value where it stays.
  const core::ParsedValue& keep(core::ParsedValue&& value);
  ViewNodeSide& side(ViewNode& node);
  // Room for `size` more bytes of path text that stays where it is written.
  std::string& path_room(std::size_t size);

  // Where the pages of a list were asked for up to.
  struct Asked {
    const char* data = nullptr;
    std::size_t up_to = 0;
  };
  // Hands the pages of the next stretches past `written` of `data` (of `capacity` bytes) to the
  // populating thread, once the writing nears the end of what was asked for.
  void ask_ahead(Asked& asked, char* data, std::size_t capacity, std::size_t written);

  core::BindingViewSink& next_;
  std::uint64_t limit_;
  std::size_t count_ = 0;
  std::vector<ViewNode> nodes_;  // while count_ is within limit_
  // Each record's path text, in their order, until a pass takes them.
  std::vector<std::string_view> node_paths_;
  // The literals' values, in chunks that never grow past the room they were made with, so the
  // values never move; the same for the path texts and the annotations.
  std::vector<std::vector<core::ParsedValue>> values_;
  // Shared with the results of validate, whose guarantees refer to the path texts.
  std::shared_ptr<std::deque<std::string>> paths_ = std::make_shared<std::deque<std::string>>();
  static constexpr std::size_t kSmallestPathChunk = std::size_t{64} << 10;
  std::size_t path_chunk_ = kSmallestPathChunk;  // the room of each chunk of path texts
  std::deque<ViewNodeSide> sides_;
  std::vector<std::uint32_t> filled_;  // scratch: the elements met of each container of a binding
  // Fresh pages cost a fault each where they are first written, most of what the records cost:
  // the pages of the records and path texts to come are asked for ahead of their writing, from
  // a thread of the sink's own (stopped before the lists above are released).
  Asked nodes_asked_;
  Asked node_paths_asked_;
  Asked paths_asked_;
  base::PagePopulator populator_;
};

}  // namespace ovra::tyrn
