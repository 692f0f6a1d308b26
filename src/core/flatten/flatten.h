// Flattening a document's parsed bindings into the ordered list of native events, with the path
// texts and reference bookkeeping the validation phases read.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/diagnostic.h"
#include "core/flatten/native_event.h"
#include "core/flatten/path_limits.h"
#include "core/flatten/reference_list.h"
#include "core/parser/parsed_model.h"
#include "core/path_text.h"

namespace ovra::core {

struct CompileOptions;

// A document's bindings, owned once and shared read-only by every event made from them.
using SharedBindings = std::shared_ptr<const std::vector<ParsedBinding>>;

// `texts` is the arena holding the bindings' long texts, if any: the shared handle keeps it alive
// as long as the bindings.
inline SharedBindings share_bindings(std::vector<ParsedBinding> bindings,
                                     std::shared_ptr<const TextArena> texts = nullptr) {
  if (texts == nullptr) {
    return std::make_shared<const std::vector<ParsedBinding>>(std::move(bindings));
  }
  struct Held {
    std::shared_ptr<const TextArena> texts;  // declared first: released after the bindings
    std::vector<ParsedBinding> bindings;
  };
  auto held = std::make_shared<const Held>(Held{std::move(texts), std::move(bindings)});
  return SharedBindings(held, &held->bindings);
}

struct FlattenSwitches {
  bool shallow_container_values = false;
  bool carry_attributes = true;
  // Known in advance by a caller that has walked the tree already: the number of events (for
  // the one reservation) and whether a reference may occur at all. False there skips the
  // reference scan; true leaves the question to the flattener.
  std::optional<std::size_t> expected_events = std::nullopt;
  bool references_possible = true;
  // Off: no path text is kept, and a reader makes the few it needs from the events (a text per
  // event is much of a compile's memory). Always on without events.
  bool keep_path_texts = true;
  // When set, the first event whose path breaks these limits is noted in `path_breach`.
  std::optional<PathLimits> path_limits = std::nullopt;
  // Off: no event is kept; each event's plane and span go to
  // `event_keys` and its path text to `path_texts`, all that a compile reads of the events a
  // finding drops anyway (a repeated key with events dropped on error).
  bool keep_events = true;
};

// What the duplicate-key check reads of an event beside its path text.
struct EventKey {
  SourcePlane plane = SourcePlane::kBody;
  Span span;
};

struct FlattenOutput {
  std::vector<NativeEvent> events;        // pre-order, depth first
  std::vector<std::string> path_texts;    // one per event, with FlattenSwitches::keep_path_texts
  ReferenceList reference_list;           // empty unless the document holds a reference
  PathSet path_set;                       // likewise
  std::optional<Diagnostic> path_breach;  // with FlattenSwitches::path_limits
  std::vector<EventKey> event_keys;       // with FlattenSwitches::keep_events off
  // The positions in `events` of the events naming a datatype, in order (events kept only).
  std::vector<std::size_t> typed_events;
};

// The path of the document root alone.
NativePath root_native_path();

FlattenOutput flatten_document(const SharedBindings& bindings, const NativePath& root_path,
                               FlattenSwitches switches);

// True as soon as a clone or pointer reference occurs anywhere: values, typed values, elements,
// members, and every attribute block and attribute object.
bool bindings_have_references(const std::vector<ParsedBinding>& bindings);

// A deep copy of any value.
ParsedValue clone_parsed_value(const ParsedValue& value);

// (path text, position) for the events from `from` up to `to`, from the kept path texts.
std::vector<std::pair<std::string, std::size_t>> event_path_positions(const FlattenOutput& output,
                                                                      std::size_t from,
                                                                      std::size_t to);

}  // namespace ovra::core
