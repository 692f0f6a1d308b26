// Flattening of the whole binding list: a pre-order visitor of the tree walk, so that the depth
// of the document never becomes depth of the C++ call stack.
#include "core/flatten/flatten.h"

#include <deque>
#include <stdexcept>

#include "base/pages.h"
#include "core/flatten/flatten_walks.h"
#include "core/flatten/model_view.h"
#include "core/flatten/tree_walk.h"

namespace ovra::core {

using namespace flatten_detail;

std::string_view source_plane_name(SourcePlane plane) {
  return plane == SourcePlane::kHeader ? "header" : "body";
}

NativePath root_native_path() { return {NativePathSegment::root()}; }

EventLookupRecord event_lookup_record(const NativeEvent& event) {
  return EventLookupRecord{canonical_path_text(event.path()), event.datatype(), kBindingOrigin};
}

EventLookupRecord EventLookups::at(std::size_t i) const {
  if (i >= size()) throw std::out_of_range("event lookup record past the last event");
  return (*this)[i];
}

bool operator==(const EventLookups& a, const EventLookups& b) {
  if (a.size() != b.size()) return false;
  // By the texts, as held records compared: distinct steps may print alike.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

namespace {

// Shares `held`, which keeps `value`'s handle, and points where that handle points.
template <typename Held>
SharedValue value_through(const std::shared_ptr<Held>& held, const SharedValue& value) {
  return SharedValue(held, value.is_set() ? &*value : nullptr);
}

// The spans of owned events without extras (most of them: a plain binding's) are kept in a
// chunk shared by the events made one after another on this thread from values of the same tree
// (a batch of bindings), rather than in a block of each event's own: the chunk holds the tree's
// handle once, and the events' value handles share the chunk. Only events of one tree share a
// chunk, so a kept event holds alive nothing of another tree, and the thread itself keeps no
// chunk alive.
struct SpanChunk {
  static constexpr std::size_t kSpans = 4096;  // what one kept event may hold alive beside it
  explicit SpanChunk(SharedValue tree) : owner(std::move(tree)) {}
  SharedValue owner;
  std::deque<Span> spans;
  // The path entries of the chunk's events. Events made one after another mostly extend the
  // same leading steps, which they share: `last` holds the entries of the last path.
  ChunkedStore<NativePathNode> nodes;
  std::vector<const NativePathNode*> last;
};

thread_local std::weak_ptr<SpanChunk> current_span_chunk;

// The chunk that keeps `span` for an event of `value`, and the span's place in it.
std::pair<std::shared_ptr<SpanChunk>, const Span*> kept_span(const Span& span,
                                                             const SharedValue& value) {
  std::shared_ptr<SpanChunk> chunk = current_span_chunk.lock();
  if (chunk == nullptr || !chunk->owner.shares_owner_with(value) ||
      chunk->spans.size() == SpanChunk::kSpans) {
    chunk = std::make_shared<SpanChunk>(value);
    current_span_chunk = chunk;
  }
  const Span* kept = &chunk->spans.emplace_back(span);
  return {std::move(chunk), kept};
}

// Whether two steps read alike through every accessor (an index step's key included).
bool same_entry(const NativePathSegment& a, const NativePathSegment& b) {
  return a.kind == b.kind && a.index == b.index && a.key.view() == b.key.view();
}

// The chunk's entries of `path`: the leading steps equal to the last path's are shared (its leaf
// only when the path extends it), the rest made.
const NativePathNode* chunk_path(SpanChunk& chunk, NativePath& path) {
  std::size_t shared = 0;
  const std::size_t limit = std::min(path.size(), chunk.last.size());
  while (shared < limit && shared + 1 < path.size() &&
         same_entry(*chunk.last[shared], path[shared])) {
    ++shared;
  }
  chunk.last.resize(shared);
  for (std::size_t i = shared; i < path.size(); ++i) {
    const NativePathNode* parent = i == 0 ? nullptr : chunk.last.back();
    chunk.last.push_back(&chunk.nodes.emplace_back(
        NativePathNode{std::move(path[i]), static_cast<std::uint32_t>(i + 1), parent}));
  }
  return chunk.last.empty() ? nullptr : chunk.last.back();
}

}  // namespace

NativeEvent::NativeEvent(Fields fields) {
  NativePath& path = fields.path;
  p_.source_plane = fields.source_plane;
  // The key is read from the path: an element's digits are its last step's own, and only a key
  // the path does not give is kept apart.
  bool key_apart = false;
  if (!path.empty() && path.back().kind == NativePathSegment::Kind::kIndex) {
    path.back().key = fields.key;
  } else {
    key_apart = fields.key != (path.empty() ? std::string_view() : path.back().key.view());
  }
  if (!key_apart && !fields.identity.has_value() && !fields.datatype.has_value() &&
      !fields.attributes.is_set() && !fields.attribute_order.is_set()) {
    auto [chunk, span] = kept_span(fields.span, fields.value);
    p_.path = chunk_path(*chunk, path);
    p_.span = span;
    p_.value = value_through(chunk, fields.value);
    return;
  }
  // An owned event with extras keeps them (with the handles they point through), its span, its
  // path's chain of entries and its value's handle in one block, which its value handle shares.
  struct Held {
    Span span;
    SharedValue value;
    Extras extras;
    SharedPart<AttributeMap> attributes;
    SharedPart<std::vector<std::string>> attribute_order;
    PathKey key;
    std::unique_ptr<NativePathNode[]> nodes;
  };
  auto held = std::make_shared<Held>(Held{
      fields.span,
      std::move(fields.value),
      {std::move(fields.identity), std::move(fields.datatype)},
      std::move(fields.attributes),
      std::move(fields.attribute_order),
      key_apart ? PathKey(fields.key) : PathKey(),
      path.empty() ? nullptr : std::make_unique<NativePathNode[]>(path.size()),
  });
  for (std::size_t i = 0; i < path.size(); ++i) {
    NativePathNode& node = held->nodes[i];
    static_cast<NativePathSegment&>(node) = std::move(path[i]);
    node.depth = static_cast<std::uint32_t>(i + 1);
    node.parent = i == 0 ? nullptr : &held->nodes[i - 1];
  }
  if (!path.empty()) p_.path = &held->nodes[path.size() - 1];
  if (held->attributes.is_set()) held->extras.attributes = &*held->attributes;
  if (held->attribute_order.is_set()) held->extras.attribute_order = &*held->attribute_order;
  if (key_apart) held->extras.key = &held->key;
  p_.span = &held->span;
  p_.extras = &held->extras;
  p_.value = value_through(held, held->value);
}

namespace {

// The number of events a walk will emit: every body binding and member, every element.
struct EventCounter {
  struct State {};
  static constexpr tree_walk::Policy kPolicy{};

  bool enter_binding(const ParsedBinding& binding, const ParsedValue&, State&, State&) {
    count += binding.is_header ? 0 : 1;
    return true;
  }
  bool enter_element(std::size_t, const ParsedValue&, const ParsedValue&, State&, State&) {
    ++count;
    return true;
  }

  std::size_t count = 0;
};

// The event walk: one event per body binding or member and per element, in pre-order.
class DocumentFlattener {
 public:
  using State = FlattenFrame;
  static constexpr tree_walk::Policy kPolicy{};

  DocumentFlattener(const SharedBindings& bindings, FlattenSwitches switches, FlattenOutput& out)
      : store_(bindings), switches_(switches), out_(out) {
    // Without events, the texts are all that is left of them.
    if (!switches_.keep_events) switches_.keep_path_texts = true;
  }

  void run(const std::vector<ParsedBinding>& bindings, const NativePath& root_path) {
    references_ = switches_.references_possible && bindings_have_references(bindings);
    if (!references_ && !switches_.keep_path_texts) sizes_.emplace();
    // One exact reservation: growing lists of events by doubling moves every event again and
    // touches fresh memory at each step.
    if (switches_.expected_events.has_value()) {
      reserve_for(*switches_.expected_events);
    } else {
      EventCounter counter;
      tree_walk::walk_bindings(bindings, {}, counter);
      reserve_for(counter.count);
    }
    tree_walk::walk_bindings(bindings, root_flatten_frame(store_, root_path), *this);
  }

  bool enter_binding(const ParsedBinding& binding, const ParsedValue& value, State& parent,
                     State& child) {
    binding_frame(parent, binding, store_, child, sizes());
    if (references_) {
      binding_reference_bookkeeping(binding, child.text, switches_.shallow_container_values,
                                    out_.reference_list, out_.path_set);
    }
    const bool descend = tree_walk::has_parts(value);
    if (!binding.is_header) {
      const NativeEvent& event = next_event([&](NativeEvent::Parts& parts) {
        fill_binding_event(parts, child.path, store_, binding, value, child.plane,
                           switches_.carry_attributes, switches_.shallow_container_values);
      });
      record(event, child, descend);
    }
    return descend;
  }

  bool enter_element(std::size_t position, const ParsedValue& element, const ParsedValue& value,
                     State& parent, State& child) {
    element_frame(parent, position, store_, child, sizes());
    if (references_) {
      element_reference_bookkeeping(value, child.text, parent.text,
                                    switches_.shallow_container_values, out_.reference_list,
                                    out_.path_set);
    }
    const bool descend = tree_walk::has_parts(value);
    const NativeEvent& event = next_event([&](NativeEvent::Parts& parts) {
      fill_element_event(parts, child.path, store_, as_typed(element), value, child.span,
                         child.plane, switches_.shallow_container_values);
    });
    record(event, child, descend);
    return descend;
  }

 private:
  void reserve_for(std::size_t more) {
    // One entry per event (or per binding that makes none), and the root's.
    store_.reserve_paths(more + 1);
    if (switches_.keep_events) {
      reserve_more(out_.events, more);
    } else {
      reserve_more(out_.event_keys, more);
    }
    if (switches_.keep_path_texts) reserve_more(out_.path_texts, more);
    if (references_) {
      reserve_more(out_.reference_list, more);
      out_.path_set.reserve(out_.path_set.size() + more);
    }
  }

  // Where the next event is made, by `fill`: in place in the list (so that its bytes are
  // written once), or in the scratch event when none is kept.
  template <typename Fill>
  const NativeEvent& next_event(Fill&& fill) {
    if (switches_.keep_events) {
      NativeEvent& event = out_.events.emplace_back(std::in_place, std::forward<Fill>(fill));
      event_pages_.follow_list(out_.events);
      const auto paths = store_.path_extent();
      path_pages_.follow(paths.data, paths.capacity, paths.used);
      return event;
    }
    scratch_ = NativeEvent(std::in_place, std::forward<Fill>(fill));
    return scratch_;
  }

  // Null when the walk writes its path texts: the references and the kept texts read them.
  StepTextSizes* sizes() { return sizes_.has_value() ? &*sizes_ : nullptr; }

  // What is noted of `event`, the last event made, in `frame`, which a descent reads on.
  void record(const NativeEvent& event, FlattenFrame& frame, bool descend) {
    if (switches_.path_limits.has_value() && !out_.path_breach.has_value()) {
      out_.path_breach =
          sizes_.has_value()
              ? event_path_breach_of_size(event, frame.text_size, *switches_.path_limits)
              : event_path_breach(event, frame.text, *switches_.path_limits);
    }
    if (!switches_.keep_events) {
      out_.event_keys.push_back({event.source_plane(), event.span()});
    } else if (event.datatype().has_value()) {
      out_.typed_events.push_back(out_.events.size() - 1);
    }
    if (switches_.keep_path_texts) {
      out_.path_texts.push_back(descend ? frame.text : std::move(frame.text));
    }
  }

  EventStore store_;
  FlattenSwitches switches_;
  FlattenOutput& out_;
  bool references_ = false;
  std::optional<StepTextSizes> sizes_;
  NativeEvent scratch_;  // with keep_events off
  // The large lists are written once, front to back: their pages are asked for ahead of the
  // writing rather than faulted in one by one.
  base::PagesAhead event_pages_;
  base::PagesAhead path_pages_;  // the store's block of path entries
};

}  // namespace

FlattenOutput flatten_document(const SharedBindings& bindings, const NativePath& root_path,
                               FlattenSwitches switches) {
  FlattenOutput out;
  if (bindings == nullptr) return out;
  DocumentFlattener(bindings, switches, out).run(*bindings, root_path);
  return out;
}

ParsedValue clone_parsed_value(const ParsedValue& value) { return deep_copy_value(value); }

std::vector<std::pair<std::string, std::size_t>> event_path_positions(const FlattenOutput& output,
                                                                      std::size_t from,
                                                                      std::size_t to) {
  to = std::min(to, output.path_texts.size());
  std::vector<std::pair<std::string, std::size_t>> pairs;
  if (from >= to) return pairs;
  pairs.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) {
    pairs.emplace_back(output.path_texts[i], i);
  }
  return pairs;
}

}  // namespace ovra::core
