// Repeated keys: among the top-level bindings of one plane, among the members of one object,
// and over the paths of the flattened events on both whole-source roads.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic.h"
#include "core/flatten/flatten.h"
#include "core/flatten/validation_flatten.h"
#include "core/parser/parsed_model.h"

namespace ovra::core {

// Looks texts up by std::string_view without building a std::string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

// Path text -> position of an event. Keys view texts owned by the event lists they index, so a
// map must not outlive them.
class PathPositionMap {
 public:
  PathPositionMap();
  PathPositionMap(PathPositionMap&&) noexcept;
  PathPositionMap& operator=(PathPositionMap&&) noexcept;
  ~PathPositionMap();

  void reserve(std::size_t count);
  // Maps `path` to `position`; false when the path was mapped before (it now maps to
  // `position`).
  bool assign(std::string_view path, std::size_t position);
  std::optional<std::size_t> find(std::string_view path) const;
  std::size_t size() const;
  bool empty() const { return size() == 0; }

 private:
  struct Table;
  std::unique_ptr<Table> table_;
};

// True when two top-level bindings share plane and key, and (rarely, on a 64-bit hash
// collision) when they only seem to: a filter in front of the exact check over the events,
// which then finds nothing. Stops at the first repetition.
bool has_duplicate_top_level_keys(const std::vector<ParsedBinding>& bindings);

// Reports every member key repeated inside one object value anywhere below the bindings, in
// document order; true when it reported any.
bool check_nested_duplicate_keys(const std::vector<ParsedBinding>& bindings,
                                 DiagnosticList& errors);

// The same walk from one value at `path`.
bool check_value_duplicate_keys(const ParsedValue& value, std::span<const NativePathSegment> path,
                                DiagnosticList& errors);

// Reports every event whose plane and path text repeat an earlier event's. Then, with
// `keep_events_on_error`, drops the repeating events (and their texts); without it,
// empties the whole output.
void check_duplicate_binding_keys(FlattenOutput& output, bool keep_events_on_error,
                                  DiagnosticList& errors);

// The same report over a flattening that kept no events (FlattenSwitches::keep_events off),
// whose events a finding drops: true when it reported any, and then the keys and texts are
// dropped as the events would have been. False leaves the output as it was.
bool check_duplicate_event_keys(FlattenOutput& output, DiagnosticList& errors);

// The finding of an event whose plane and path text repeat an earlier event's, as the reports
// above make it; for a road that finds the repetition itself.
void report_duplicate_event_key(DiagnosticList& errors, std::string_view path_text, Span span);

// The validation-only road's report, over paths alone; returns each path's last event.
PathPositionMap check_duplicate_keys(const std::vector<ValidationEvent>& events,
                                     DiagnosticList& errors);

// The last key of a native path text, unquoted and unescaped.
std::string split_path_text(std::string_view path_text);

}  // namespace ovra::core
