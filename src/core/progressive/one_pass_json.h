// The one-pass JSON road of compile: the events of a source written as JSON straight from the
// parse, one top-level binding at a time, for the sources where that gives exactly the bytes of
// the whole-document road; every other source is left to that road.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostic.h"
#include "core/options.h"
#include "core/progressive/binding_view.h"

namespace ovra::core {

// Memory the road writes into, owned by the caller: `data` holds `capacity` bytes.
class JsonBuffer {
 public:
  virtual ~JsonBuffer() = default;
  // Makes room for at least `more` bytes past the first `used` (which it keeps); `data` may
  // move. False when no more memory can be had.
  virtual bool grow(std::size_t used, std::size_t more) = 0;

  char* data = nullptr;
  std::size_t capacity = 0;
};

// A buffer in a string, for callers inside the engine and tests.
class StringJsonBuffer final : public JsonBuffer {
 public:
  bool grow(std::size_t used, std::size_t more) override {
    text.resize(std::max(text.size() * 2, used + more));
    data = text.data();
    capacity = text.size();
    return true;
  }
  std::string text;
};

enum class OnePassStatus : std::uint8_t {
  kWritten,    // the events are written and the compile has no errors
  kWholeRoad,  // the caller must compile the source on the whole-document road
  kNoMemory,   // the buffer could not grow
};

struct OnePassOutcome {
  OnePassStatus status = OnePassStatus::kWholeRoad;
  std::size_t end = 0;  // with kWritten: the end of the written events in the buffer
  bool by_token_walk = false;  // with kWritten: the token walk wrote them all
  // With kWholeRoad: the road stopped at two top-level keys of equal hashes, or early on the
  // repeat scout's word of two ahead, a repeat the whole road almost surely reports
  // (compile_after_repeat takes the source on from there).
  bool repeated_key = false;
};

class RepeatScout;

// The word of the repeat scout, which reads a large source's top-level keys ahead of the walks:
// read as the road runs, or (tests comparing the roads) none at all, or a repeat told at once.
enum class ScoutWord : std::uint8_t { kRead, kNone, kRepeat };

// Writes the events of `source` compiled with `options` at `out.data + used`, as the
// comma-separated objects of the result's "events" list. With kWritten the compile has no errors
// and its warnings are exactly portable_floor_warnings(options); what lies past `used` is
// scratch otherwise. Two walks serve the road, one top-level binding at a time: one over compact
// tokens for the plainest bindings, one over the parse trees of the incremental front end for
// the rest.
struct OnePassWalks {
  bool token_walk = true;  // off: the parse-tree walk alone (tests compare each walk)
  std::size_t window_bytes = 65536;  // the token walk's window
  ScoutWord scout = ScoutWord::kRead;
  // With kRead: a scout already reading the same source (two walks of one source share it).
  const RepeatScout* shared_scout = nullptr;
};
OnePassOutcome write_events_json_one_pass(std::string_view source, const CompileOptions& options,
                                          JsonBuffer& out, std::size_t used,
                                          OnePassWalks walks = {});

// The same road for the consumers of a compile's events: `json`, when set, gets the events' JSON
// at `json->data + used` as above; `views`, when set, gets each top-level binding's events as
// views, exactly those feed_binding_views gives of the whole road's result (but for their spans,
// which a sink that reads none, kViewWithoutSpans, may find blank), then finish with the header
// fields. With kWritten the compile has no errors and its warnings are exactly
// portable_floor_warnings(options); otherwise what the targets took must be dropped, and the
// caller compiles on the whole-document road. A views sink that returned false ends the road
// with kWholeRoad too: it knows why it stopped.
struct OnePassTargets {
  JsonBuffer* json = nullptr;
  std::size_t used = 0;
  BindingViewSink* views = nullptr;
  // The shapes beyond the plain ones (kView... bits) the caller of `json` takes. The events JSON
  // carries no attributes, so attributes, typed items and nodes are written exactly as the whole
  // road writes them; a caller whose result holds more of the events than that JSON keeps plain.
  std::uint8_t json_shapes = kViewPlainShapes;
};
// The shapes whose events JSON is the whole road's: the compile result JSON (compile_json, the
// compile part of load_json) carries no attributes.
inline constexpr std::uint8_t kEventsJsonShapes = kViewAttributes | kViewTypedItems | kViewNodes;
OnePassOutcome compile_one_pass(std::string_view source, const CompileOptions& options,
                                const OnePassTargets& targets, OnePassWalks walks = {});

// The resource-limit breach that ends a whole-document compile of `source`, when the token walk
// alone can tell it without building the document's tree: every binding reads cleanly by
// tokens, but for lists or tuples past their item limits, whose items it counts and forgets.
// Nothing when the whole road must tell (another finding or shape, or no breach at all).
std::optional<Diagnostic> one_pass_limit_breach(std::string_view source,
                                                const CompileOptions& options);

}  // namespace ovra::core
