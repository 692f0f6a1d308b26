// Flattening one binding at a time for the progressive road: an iterator that returns the
// binding's events one by one, each with its own reference bookkeeping.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/flatten/flatten.h"
#include "core/flatten/flatten_walks.h"
#include "core/flatten/tree_walk.h"

namespace ovra::core {

// A place where the full road would search a value for references; the driver searches it later.
struct ValueOccurrence {
  std::string source;
  std::string owner;
  SharedValue value;
};

using ProgressiveEntry = std::variant<ReferenceDefinition, ValueOccurrence>;

// The reference list of the progressive road's entries, in their order: each definition as it
// stands, each value searched for its occurrences.
ReferenceList collect_reference_targets(const std::vector<ProgressiveEntry>& entries);

struct ProgressiveFlattenItem {
  NativeEvent event;
  std::vector<ProgressiveEntry> entries;
  PathSet path_set;  // the path texts this event adds to the document's set
};

// Walks one body binding, one event at a time; holds the binding's tree while it lives.
class BindingFlattenCursor {
 public:
  BindingFlattenCursor(std::shared_ptr<const ParsedBinding> binding, bool shallow_container_values,
                       bool carry_attributes);

  // The next event of the binding, or nothing once it is exhausted.
  std::optional<ProgressiveFlattenItem> next();

 private:
  // Makes the item of each place the walk visits.
  struct ItemMaker {
    using State = flatten_detail::FlattenFrame;
    static constexpr tree_walk::Policy kPolicy{};

    bool enter_binding(const ParsedBinding& binding, const ParsedValue& value, State& parent,
                       State& child);
    bool enter_element(std::size_t position, const ParsedValue& element, const ParsedValue& value,
                       State& parent, State& child);

    std::shared_ptr<const ParsedBinding> binding;
    bool shallow = false;
    bool carry_attributes = true;
    std::optional<flatten_detail::EventStore> store;  // from the cursor's start
    std::optional<ProgressiveFlattenItem> item;
  };

  ItemMaker maker_;
  tree_walk::TreeWalk<ItemMaker> walk_;
};

BindingFlattenCursor new_binding_flatten_state(std::shared_ptr<const ParsedBinding> binding,
                                               bool shallow_container_values,
                                               bool carry_attributes);
std::optional<ProgressiveFlattenItem> flatten_binding(BindingFlattenCursor& cursor);

}  // namespace ovra::core
