// Flattening one binding at a time for the progressive road: an iterator that returns the
// binding's events one by one, each with its own reference bookkeeping.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/flatten/flatten.h"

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

// Walks one body binding with its own stack; holds the binding's tree while it lives.
class BindingFlattenCursor {
 public:
  BindingFlattenCursor(std::shared_ptr<const ParsedBinding> binding, bool shallow_container_values,
                       bool carry_attributes);

  // The next event of the binding, or nothing once it is exhausted.
  std::optional<ProgressiveFlattenItem> next();

 private:
  struct Frame {
    const ParsedBinding* bindings = nullptr;
    const ParsedValue* elements = nullptr;
    std::size_t next = 0;
    std::size_t count = 0;
    NativePath path;
    std::string text;
    SourcePlane plane = SourcePlane::kBody;
    Span span;
  };

  std::optional<ProgressiveFlattenItem> take_binding(Frame& frame);
  ProgressiveFlattenItem take_element(Frame& frame);
  void push_value_frame(const ParsedValue& value, NativePath path, std::string text,
                        SourcePlane plane, Span span);

  std::shared_ptr<const ParsedBinding> binding_;
  bool shallow_;
  bool carry_attributes_;
  std::vector<Frame> stack_;
};

BindingFlattenCursor new_binding_flatten_state(std::shared_ptr<const ParsedBinding> binding,
                                               bool shallow_container_values,
                                               bool carry_attributes);
std::optional<ProgressiveFlattenItem> flatten_binding(BindingFlattenCursor& cursor);

// One lookup record per event, with the event's full path text.
void binding_lookup_records(const std::vector<NativeEvent>& events,
                            std::vector<EventLookupRecord>& records);

}  // namespace ovra::core
