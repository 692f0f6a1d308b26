// Duplicate-key checks. The nested check is a visitor of the tree walk with one growing path
// text, so arbitrarily deep values cost neither C++ stack nor a path copy per level.
#include "core/validate/duplicate_keys.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <utility>

#include "core/flatten/tree_walk.h"
#include "core/validate/key_hash_set.h"
#include "core/validate/validate_diagnostics.h"
#include "core/validate/value_reading.h"

namespace ovra::core {

namespace {

using validate_detail::is_container;
using validate_detail::unwrap_typed;

absl::string_view as_absl(std::string_view text) { return {text.data(), text.size()}; }

// Added as the table's code and argument: a repeated key can come a million times.
void add_duplicate_key(DiagnosticList& errors, std::string_view key, std::string_view path,
                       Span span) {
  errors.add(validate_code(ValidateId::kDuplicateKey), validate_template(ValidateId::kDuplicateKey),
             {key}, {.span = span, .path = path});
}

// Up to this many members an earlier-member scan beats building a table.
constexpr std::size_t kScanMemberLimit = 16;

// Reports repeated member keys below one value, keeping one growing path text: each frame knows
// the length of its own path within it.
class NestedWalk {
 public:
  struct State {
    std::size_t path_length = 0;
    const ParsedBinding* members = nullptr;  // the object's members, when the frame is one
    bool large = false;                      // more members than a scan serves: `keys` is used
    // Objects with many members only; smaller ones compare against the earlier members, which
    // spares a table allocation for every object of a document.
    absl::flat_hash_set<absl::string_view> keys;
  };
  static constexpr tree_walk::Policy kPolicy{};

  explicit NestedWalk(DiagnosticList& errors) : errors_(errors) {}

  // True when this run reported anything; one walk serves many runs.
  bool run(const ParsedValue& value, std::string path_text) {
    found_ = false;
    path_ = std::move(path_text);
    State root;
    open(tree_walk::unwrap(value), root);
    walk_.start_parts(value, std::move(root), *this);
    walk_.run(*this);
    return found_;
  }

  bool enter_binding(const ParsedBinding& member, const ParsedValue& value, State& parent,
                     State& child) {
    path_.resize(parent.path_length);
    push_member_segment(path_, member.key);
    const std::size_t position = static_cast<std::size_t>(&member - parent.members);
    const bool repeated = parent.large ? !parent.keys.insert(as_absl(member.key)).second
                                       : repeats_earlier_key(parent.members, position);
    if (repeated) {
      add_duplicate_key(errors_, member.key, path_, member.span);
      found_ = true;
    }
    if (!is_container(value)) return false;
    open(value, child);
    return true;
  }

  bool enter_element(std::size_t position, const ParsedValue&, const ParsedValue& value,
                     State& parent, State& child) {
    if (!is_container(value)) return false;
    path_.resize(parent.path_length);
    push_index_segment(path_, position);
    open(value, child);
    return true;
  }

 private:
  // The state of the frame of `container`'s parts, at the current path.
  void open(const ParsedValue& container, State& state) const {
    state.path_length = path_.size();
    if (const auto* object = container.get_if<ObjectNode>()) {
      state.members = object->members.data();
      state.large = object->members.size() > kScanMemberLimit;
      if (state.large) state.keys.reserve(object->members.size());
    }
  }

  // True when a member before `position` has the key of the member at `position`.
  static bool repeats_earlier_key(const ParsedBinding* members, std::size_t position) {
    const std::string& key = members[position].key;
    for (std::size_t i = 0; i < position; ++i) {
      if (members[i].key == key) return true;
    }
    return false;
  }

  DiagnosticList& errors_;
  tree_walk::TreeWalk<NestedWalk> walk_;
  std::string path_;
  bool found_ = false;
};

// The events with a kept path text (every event, where the check is wanted).
std::size_t keyed_event_count(const FlattenOutput& output) {
  return std::min(output.events.size(), output.path_texts.size());
}

// Reports each of `count` events whose plane and path text repeat an earlier one's, in event
// order; returns their positions.
template <typename PlaneOf, typename TextOf, typename SpanOf>
std::vector<std::size_t> report_repeated_keys(std::size_t count, PlaneOf plane_of, TextOf text_of,
                                              SpanOf span_of, DiagnosticList& errors) {
  std::vector<std::size_t> repeated;
  {
    absl::flat_hash_set<std::pair<SourcePlane, absl::string_view>> seen;
    seen.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (!seen.emplace(plane_of(i), as_absl(text_of(i))).second) repeated.push_back(i);
    }
  }
  for (std::size_t i : repeated) report_duplicate_event_key(errors, text_of(i), span_of(i));
  return repeated;
}

template <typename T>
void keep_marked(std::vector<T>& items, const std::vector<bool>& drop) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i < drop.size() && drop[i]) continue;
    if (out != i) items[out] = std::move(items[i]);
    ++out;
  }
  items.resize(out);
}

}  // namespace

struct PathPositionMap::Table {
  absl::flat_hash_map<absl::string_view, std::size_t> positions;
};

PathPositionMap::PathPositionMap() : table_(std::make_unique<Table>()) {}
PathPositionMap::PathPositionMap(PathPositionMap&&) noexcept = default;
PathPositionMap& PathPositionMap::operator=(PathPositionMap&&) noexcept = default;
PathPositionMap::~PathPositionMap() = default;

void PathPositionMap::reserve(std::size_t count) {
  if (!table_) table_ = std::make_unique<Table>();
  table_->positions.reserve(count);
}

bool PathPositionMap::assign(std::string_view path, std::size_t position) {
  if (!table_) table_ = std::make_unique<Table>();
  auto [it, inserted] = table_->positions.try_emplace(as_absl(path), position);
  if (!inserted) it->second = position;
  return inserted;
}

std::optional<std::size_t> PathPositionMap::find(std::string_view path) const {
  if (!table_) return std::nullopt;
  auto it = table_->positions.find(as_absl(path));
  if (it == table_->positions.end()) return std::nullopt;
  return it->second;
}

std::size_t PathPositionMap::size() const { return table_ ? table_->positions.size() : 0; }

bool has_duplicate_top_level_keys(const std::vector<ParsedBinding>& bindings) {
  // Hashes first, then one prefetching pass over the table: on large documents the table
  // outgrows the caches, and inserting key by key would stall on every binding.
  std::vector<std::uint64_t> hashes;
  hashes.reserve(bindings.size());
  for (const ParsedBinding& binding : bindings) {
    hashes.push_back(KeyHashSet::stored_hash(binding.key, binding.is_header));
  }
  KeyHashSet seen;
  return !seen.insert_all(hashes);
}

bool check_value_duplicate_keys(const ParsedValue& value, std::span<const NativePathSegment> path,
                                DiagnosticList& errors) {
  return NestedWalk(errors).run(value, canonical_path_text(path));
}

bool check_nested_duplicate_keys(const std::vector<ParsedBinding>& bindings,
                                 DiagnosticList& errors) {
  bool found = false;
  NestedWalk walk(errors);
  std::string path;
  for (const ParsedBinding& binding : bindings) {
    if (!is_container(unwrap_typed(binding.value))) continue;
    path.assign(1, '$');
    push_member_segment(path, binding.key);
    found = walk.run(binding.value, std::move(path)) || found;
  }
  return found;
}

void check_duplicate_binding_keys(FlattenOutput& output, bool keep_events_on_error,
                                  DiagnosticList& errors) {
  const std::vector<std::size_t> repeated = report_repeated_keys(
      keyed_event_count(output), [&](std::size_t i) { return output.events[i].source_plane(); },
      [&](std::size_t i) -> std::string_view { return output.path_texts[i]; },
      [&](std::size_t i) { return output.events[i].span(); }, errors);
  if (repeated.empty()) return;
  if (!keep_events_on_error) {
    output.events.clear();
    output.path_texts.clear();
    return;
  }
  // The first event of each (plane, path) stays; every later one goes with its text.
  std::vector<bool> drop(output.events.size(), false);
  for (std::size_t i : repeated) drop[i] = true;
  keep_marked(output.events, drop);
  keep_marked(output.path_texts, drop);
}

bool check_duplicate_event_keys(FlattenOutput& output, DiagnosticList& errors) {
  const std::vector<std::size_t> repeated = report_repeated_keys(
      std::min(output.event_keys.size(), output.path_texts.size()),
      [&](std::size_t i) { return output.event_keys[i].plane; },
      [&](std::size_t i) -> std::string_view { return output.path_texts[i]; },
      [&](std::size_t i) { return output.event_keys[i].span; }, errors);
  if (repeated.empty()) return false;
  output.event_keys.clear();
  output.path_texts.clear();
  return true;
}

PathPositionMap check_duplicate_keys(const std::vector<ValidationEvent>& events,
                                     DiagnosticList& errors) {
  PathPositionMap index;
  index.reserve(events.size());
  std::vector<std::size_t> repeated;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (!index.assign(events[i].path, i)) repeated.push_back(i);
  }
  for (std::size_t i : repeated) {
    report_duplicate_event_key(errors, events[i].path, events[i].span);
  }
  return index;
}

void report_duplicate_event_key(DiagnosticList& errors, std::string_view path_text, Span span) {
  add_duplicate_key(errors, split_path_text(path_text), path_text, span);
}

std::string split_path_text(std::string_view text) {
  const std::size_t open = text.rfind(".[");
  if (open != std::string_view::npos && open + 2 < text.size() && text[open + 2] == '"' &&
      text.back() == ']') {
    const std::size_t quote = open + 2;
    std::size_t stop = text.size() - 1;  // the final "]"
    std::size_t from = quote;            // the opening quote is kept unless a closing one exists
    if (stop - 1 > quote && text[stop - 1] == '"') {
      from = quote + 1;
      stop -= 1;
    }
    std::string key;
    key.reserve(stop - from);
    for (std::size_t i = from; i < stop; ++i) {
      if (text[i] == '\\') {
        if (++i == stop) break;  // a backslash at the very end is dropped
      }
      key.push_back(text[i]);
    }
    return key;
  }
  const std::size_t dot = text.rfind('.');
  return std::string(dot == std::string_view::npos ? text : text.substr(dot + 1));
}

}  // namespace ovra::core
