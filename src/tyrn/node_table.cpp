// The document index of the validation pass and the byte-order sort of its path texts.
#include "tyrn/node_table.h"

#include <absl/hash/hash.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <future>
#include <system_error>
#include <utility>

#include "base/pages.h"
#include "base/text.h"
#include "core/progressive/binding_view.h"
#include "tyrn/compiled_value.h"
#include "tyrn/constraints.h"
#include "tyrn/node_map.h"
#include "tyrn/schema_path.h"
#include "tyrn/validation_codes.h"

namespace ovra::tyrn {
namespace {

const std::string kEmptyText;
const std::optional<std::string> kNoText;

bool is_valid_index(const std::optional<JsonValue>& index) {
  return index && index->kind() == JsonKind::kUint;
}

bool is_item_container(std::string_view kind) {
  return kind == "ListNode" || kind == "ListLiteral" || kind == "TupleLiteral" ||
         kind == "NodeLiteral";
}

// What the table asks of a kind name, answered once per kind of compiled value instead of by
// comparing names for every node.
struct KindFlags {
  bool measured = false;        // is_measured_string_kind
  bool facts = false;           // has_value_facts
  bool item_container = false;  // is_item_container
  bool object = false;          // "ObjectNode"
  FactKind fact_kind = FactKind::kNone;
};

KindFlags kind_flags(std::string_view kind) {
  return {is_measured_string_kind(kind), has_value_facts(kind), is_item_container(kind),
          kind == "ObjectNode", fact_kind_of(kind)};
}

const KindFlags& compiled_kind_flags(core::ValueKind kind) {
  constexpr std::size_t kKinds = static_cast<std::size_t>(core::ValueKind::kPointerReference) + 1;
  static const std::array<KindFlags, kKinds> kFlags = [] {
    std::array<KindFlags, kKinds> flags{};
    for (std::size_t k = 0; k < kKinds; ++k) {
      flags[k] = kind_flags(compiled_kind_name(static_cast<core::ValueKind>(k)));
    }
    return flags;
  }();
  return kFlags[static_cast<std::size_t>(kind)];
}

// A fresh page costs a fault when first written, much more than asking the kernel for a whole
// stretch at once: the lists the table fills by the million have the pages of their next
// `size` items asked for before they are written.
template <typename T>
void ask_pages(std::vector<T>& list, std::size_t size) {
  constexpr std::size_t kSmallest = std::size_t{1} << 20;
  if (size > list.capacity()) list.reserve(std::max(size, 2 * list.capacity()));
  const std::size_t from = list.size() * sizeof(T);
  const std::size_t to = size * sizeof(T);
  if (to >= from + kSmallest) base::populate_pages(reinterpret_cast<char*>(list.data()), from, to);
}

// Tables of this many events or more order their paths on a thread of their own.
constexpr std::size_t kOrderedApart = std::size_t{1} << 14;

// A list of `size` items of `value`, its pages asked for first.
template <typename T>
std::vector<T> fresh_list(std::size_t size, const T& value = T()) {
  std::vector<T> list;
  ask_pages(list, size);
  list.assign(size, value);
  return list;
}

KindFlags entry_kind_flags(const NodeEntry& entry) {
  return entry.compiled ? compiled_kind_flags(entry.parsed_kind) : kind_flags(entry.kind());
}

// The facts and the length of a compiled value of a kind that has either, read from its JSON
// form's text; the value's own text (`text()`) is read only where they fall back on it.
template <typename Text>
void set_compiled_traits(NodeTraits& traits, const KindFlags& flags,
                         std::optional<std::string_view> json_string, Text&& text_of,
                         const ResourcePolicy& limits) {
  const bool has_json_text = json_string && !json_string->empty();
  std::optional<std::string_view> text;
  if (!json_string || (flags.measured && !has_json_text)) text = text_of();
  traits.facts = fact_set_of(flags.fact_kind, nullptr, json_string, text);
  traits.long_string =
      flags.measured &&
      measured_payload_over_limit(json_string, text.value_or(std::string_view()), limits);
}

// Texts of 8 bytes from `depth` on, big-endian and padded with zero bytes, so that integer
// order is byte order.
inline std::uint64_t chunk_at(std::string_view text, std::size_t depth) {
  std::uint64_t chunk = 0;
  if (depth + 8 <= text.size()) {
    std::memcpy(&chunk, text.data() + depth, 8);
    return std::endian::native == std::endian::little ? __builtin_bswap64(chunk) : chunk;
  }
  for (std::size_t i = 0; i < 8; ++i) {
    const std::size_t at = depth + i;
    chunk = (chunk << 8) | (at < text.size() ? static_cast<unsigned char>(text[at]) : 0u);
  }
  return chunk;
}

struct Keyed {
  std::uint64_t chunk;
  std::uint32_t id;
};

// Sorts by chunk, one byte a pass from the lowest (256 buckets stay in cache); the counts of
// all eight passes come from one read, and a pass whose digits are all equal is skipped.
void radix_sort_chunks(Keyed* first, Keyed* last, std::vector<Keyed>& scratch) {
  const std::size_t n = static_cast<std::size_t>(last - first);
  scratch.resize(std::max(scratch.size(), n));
  std::array<std::array<std::uint32_t, 256>, 8> counts{};
  for (const Keyed* k = first; k != last; ++k) {
    for (int pass = 0; pass < 8; ++pass) ++counts[pass][(k->chunk >> (8 * pass)) & 0xFFu];
  }
  Keyed* from = first;
  Keyed* to = scratch.data();
  for (int pass = 0; pass < 8; ++pass) {
    const int shift = 8 * pass;
    std::array<std::uint32_t, 256>& count = counts[pass];
    if (count[(from[0].chunk >> shift) & 0xFFu] == n) continue;
    std::uint32_t total = 0;
    for (std::uint32_t& c : count) total += std::exchange(c, total);
    for (std::size_t i = 0; i < n; ++i) to[count[(from[i].chunk >> shift) & 0xFFu]++] = from[i];
    std::swap(from, to);
  }
  if (from != first) std::copy(from, from + n, first);
}

// Ranges this short are ordered by comparisons, longer ones a chunk of 8 bytes at a time.
constexpr std::size_t kSmallSort = 64;

// Orders [first, last), whose texts agree on their first `depth` bytes, by their chunks, which
// hold the texts' bytes from `depth` or from a further step past the bytes they agree on, and
// where chunks are equal by the texts past `depth`.
void sort_small_keyed(Keyed* first, Keyed* last, std::size_t depth,
                      const std::vector<std::string_view>& texts) {
  std::sort(first, last, [&texts, depth](const Keyed& a, const Keyed& b) {
    if (a.chunk != b.chunk) return a.chunk < b.chunk;
    return texts[a.id].substr(depth) < texts[b.id].substr(depth);
  });
}

// Orders [first, last), whose texts agree on their first `depth` bytes, by byte order, in time
// linear in the bytes that tell them apart.
void sort_keyed_by_text(Keyed* first_keyed, Keyed* last_keyed, std::size_t depth,
                        const std::vector<std::string_view>& texts, std::vector<Keyed>& scratch) {
  struct Range {
    Keyed* first;
    Keyed* last;
    std::size_t depth;
  };
  // Ranges of texts that agree on their first `depth` bytes; each step orders one range by its
  // next 8 bytes and pushes the runs that still agree.
  std::vector<Range> stack{{first_keyed, last_keyed, depth}};
  while (!stack.empty()) {
    const Range range = stack.back();
    stack.pop_back();
    Keyed* first = range.first;
    Keyed* last = range.last;
    if (last - first < 2) continue;
    for (Keyed* k = first; k != last; ++k) k->chunk = chunk_at(texts[k->id], range.depth);
    if (last - first <= static_cast<std::ptrdiff_t>(kSmallSort)) {
      sort_small_keyed(first, last, range.depth, texts);
      continue;
    }
    radix_sort_chunks(first, last, scratch);
    const std::size_t next = range.depth + 8;
    for (Keyed* run = first; run != last;) {
      Keyed* run_end = run + 1;
      while (run_end != last && run_end->chunk == run->chunk) ++run_end;
      if (run_end - run > 1 && run_end - run <= static_cast<std::ptrdiff_t>(kSmallSort)) {
        // A short run is ordered at once, as a short range is, rather than split and pushed.
        for (Keyed* k = run; k != run_end; ++k) k->chunk = chunk_at(texts[k->id], next);
        sort_small_keyed(run, run_end, range.depth, texts);
      } else if (run_end - run > 1) {
        // Texts that end within these 8 bytes are prefixes of the others: shortest first.
        Keyed* continuing = std::stable_partition(
            run, run_end, [&](const Keyed& k) { return texts[k.id].size() <= next; });
        std::sort(run, continuing, [&](const Keyed& a, const Keyed& b) {
          return texts[a.id].size() < texts[b.id].size();
        });
        stack.push_back({continuing, run_end, next});
      }
      run = run_end;
    }
  }
}

}  // namespace

void sort_by_path_text(std::vector<std::uint32_t>& ids,
                       const std::vector<std::string_view>& texts) {
  std::vector<Keyed> items(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) items[i] = {0, ids[i]};
  std::vector<Keyed> scratch;
  sort_keyed_by_text(items.data(), items.data() + items.size(), 0, texts, scratch);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = items[i].id;
}

std::vector<std::uint32_t> path_tree_order(const std::vector<std::string_view>& texts,
                                           const std::vector<std::uint32_t>& parents) {
  const auto n = static_cast<std::uint32_t>(texts.size());
  // Each node's children in id order: node p's at [start[p], start[p + 1]), the nodes
  // without a parent as those of n. The counts' running sums give each group's end, and the
  // ids filled in from the back leave its start there.
  auto group_of = [&parents, n](std::uint32_t id) {
    return parents[id] == NodeTable::kAbsent ? n : parents[id];
  };
  std::vector<std::uint32_t> start(std::size_t{n} + 2, 0);
  for (std::uint32_t id = 0; id < n; ++id) ++start[group_of(id)];
  for (std::size_t p = 1; p < start.size(); ++p) start[p] += start[p - 1];
  std::vector<std::uint32_t> children(n);
  for (std::uint32_t id = n; id-- > 0;) children[--start[group_of(id)]] = id;

  // Siblings agree on their parent's text: each group is ordered from the byte past it.
  std::array<Keyed, kSmallSort> small;
  std::vector<Keyed> large;
  std::vector<Keyed> scratch;
  for (std::uint32_t p = 0; p <= n; ++p) {
    std::uint32_t* first = children.data() + start[p];
    std::uint32_t* last = children.data() + start[p + 1];
    const std::size_t size = static_cast<std::size_t>(last - first);
    if (size < 2) continue;
    const std::size_t depth = p == n ? 0 : texts[p].size();
    if (size == 2) {
      if (texts[first[1]].substr(depth) < texts[first[0]].substr(depth)) {
        std::swap(first[0], first[1]);
      }
      continue;
    }
    Keyed* keyed = small.data();
    if (size > kSmallSort) {
      large.resize(size);
      keyed = large.data();
    }
    for (std::size_t i = 0; i < size; ++i) keyed[i] = {chunk_at(texts[first[i]], depth), first[i]};
    if (size <= kSmallSort) {
      sort_small_keyed(keyed, keyed + size, depth, texts);
    } else {
      sort_keyed_by_text(keyed, keyed + size, depth, texts, scratch);
    }
    for (std::size_t i = 0; i < size; ++i) first[i] = keyed[i].id;
  }

  // The nodes in pre-order, siblings in the order of their texts. Two nodes in different
  // subtrees compare as the children of their lowest common ancestor that hold them do. That
  // is the order of the siblings' texts unless one sibling's text is a prefix of the other's,
  // say "$.a" of "$.aB": then the first one's descendants ("$.a[0]") may sort past the second
  // ("$.aB"). They do unless every descendant's first byte past the shorter text (the largest
  // is the last child's) is below the longer text's byte there; where they may, the run of
  // siblings extending the shorter text is sorted whole with all their descendants.
  auto has_children = [&start](std::uint32_t id) { return start[id + 1] > start[id]; };
  std::vector<std::uint32_t> order;
  order.reserve(n);
  struct Frame {
    std::uint32_t at, end;
  };
  std::vector<Frame> stack{{start[n], start[n + 1]}};
  std::vector<Frame> gather;
  std::vector<Keyed> whole;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.at == frame.end) {
      stack.pop_back();
      continue;
    }
    const std::uint32_t at = frame.at;
    const std::uint32_t id = children[at];
    const std::string_view text = texts[id];
    auto extends = [&](std::uint32_t sibling) {
      const std::string_view other = texts[children[sibling]];
      return other.size() > text.size() && other.starts_with(text);
    };
    if (has_children(id) && at + 1 < frame.end && extends(at + 1)) {
      const unsigned char next = texts[children[at + 1]][text.size()];
      const unsigned char below = texts[children[start[id + 1] - 1]][text.size()];
      if (below >= next) {
        std::uint32_t end = at + 1;
        while (end < frame.end && extends(end)) ++end;
        frame.at = end;
        whole.clear();
        gather.assign(1, {at, end});
        while (!gather.empty()) {
          Frame& part = gather.back();
          if (part.at == part.end) {
            gather.pop_back();
            continue;
          }
          const std::uint32_t member = children[part.at++];
          whole.push_back({0, member});
          if (has_children(member)) gather.push_back({start[member], start[member + 1]});
        }
        sort_keyed_by_text(whole.data(), whole.data() + whole.size(), text.size(), texts,
                           scratch);
        for (const Keyed& k : whole) order.push_back(k.id);
        continue;
      }
    }
    frame.at = at + 1;
    order.push_back(id);
    if (has_children(id)) stack.push_back({start[id], start[id + 1]});
  }
  return order;
}

// ---- Entries
// -------------------------------------------------------------------------------------

const std::string& NodeEntry::kind() const {
  if (origin == Origin::kAttribute) return attribute->value.kind;
  return compiled ? compiled_kind_name(parsed_kind) : value->kind;
}

std::optional<std::string_view> NodeEntry::text() const {
  if (compiled) {
    // The kind kept beside the value tells the texts that are none without reading the value.
    if (!compiled_kind_without_text(parsed_kind)) {
      if (std::optional<std::string_view> text = compiled_value_text()) return text;
    }
    return origin == Origin::kEvent ? std::nullopt : std::optional<std::string_view>(kEmptyText);
  }
  const std::optional<std::string>& text =
      origin == Origin::kAttribute ? attribute->value.text : value->text;
  if (text) return *text;
  return origin == Origin::kEvent ? std::nullopt : std::optional<std::string_view>(kEmptyText);
}

NodeValueFields NodeEntry::fields(std::string& scratch) const {
  NodeValueFields out;
  out.kind = kind();
  out.text = text();
  if (compiled) {
    out.json_string = compiled_value_json(scratch);
    return out;
  }
  const std::optional<JsonValue>& json =
      origin == Origin::kAttribute ? attribute->value.json : value->json;
  if (json) {
    out.json = &*json;
    if (const std::string* text = json->if_string()) out.json_string = *text;
  }
  return out;
}

std::optional<std::string_view> NodeEntry::compiled_value_text() const {
  if (parsed == nullptr) return view->literal();
  return compiled_text(*parsed);
}

std::optional<std::string_view> NodeEntry::compiled_value_json(std::string& scratch) const {
  if (parsed == nullptr) return literal_json_string(parsed_kind, view->literal(), scratch);
  return compiled_json_string(*parsed, scratch);
}

TyrnValue NodeEntry::compiled_value_fields() const {
  if (parsed == nullptr) {
    return tyrn_value_fields_from_compiled(core::literal_text_value(parsed_kind, view->literal()));
  }
  return tyrn_value_fields_from_compiled(*parsed);
}

const std::optional<std::string>& NodeEntry::datatype() const {
  switch (origin) {
    case Origin::kEvent:
      if (!compiled) return event->datatype;
      return viewed ? view->datatype() : native->datatype();
    case Origin::kAttribute:
      return attribute->datatype;
    case Origin::kItem:
      break;
  }
  return kNoText;
}

const TyrnAttributeMap* NodeEntry::attributes() const {
  switch (origin) {
    case Origin::kEvent:
      return compiled ? native_attributes : &event->attributes;
    case Origin::kAttribute:
      return &attribute->attributes;
    case Origin::kItem:
      break;
  }
  return nullptr;
}

// ---- The table
// -----------------------------------------------------------------------------------

// Open addressing over one flat array of slots, each the high half of its path's hash beside the
// node id: a probe reads only the array until the halves agree, and the path text is compared
// only then. Sized ahead from the event count; it doubles whenever it is half full.
struct NodeTable::Index {
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  std::vector<std::uint64_t> slots;
  std::uint64_t mask = 0;
  std::size_t filled = 0;

  // Through absl's own string view: its hash of a std::string_view is the standard library's,
  // several times slower on path texts.
  static std::uint64_t hash(std::string_view text) {
    return absl::HashOf(absl::string_view(text.data(), text.size()));
  }
  static std::uint64_t slot_of(std::uint64_t hash, std::uint32_t id) {
    return (hash & 0xFFFFFFFF00000000u) | id;
  }
  static std::uint32_t id_of(std::uint64_t slot) { return static_cast<std::uint32_t>(slot); }

  void reserve(std::size_t nodes) {
    std::size_t capacity = 16;
    while (capacity < nodes * 2) capacity *= 2;
    slots.clear();
    ask_pages(slots, capacity);
    slots.assign(capacity, kEmpty);
    mask = capacity - 1;
  }
  // Where `text` is filed, or the empty slot where it belongs.
  std::size_t probe(std::string_view text, std::uint64_t hash,
                    const std::vector<std::string_view>& paths) const {
    return probe(hash, [&](std::uint32_t id) { return paths[id] == text; });
  }
  // The same where `same(id)` tells whether the text filed at `id` is the one looked for: it is
  // asked only when the hash halves agree.
  template <typename Same>
  std::size_t probe(std::uint64_t hash, Same&& same) const {
    const std::uint64_t high = hash & 0xFFFFFFFF00000000u;
    for (std::uint64_t at = hash & mask;; at = (at + 1) & mask) {
      const std::uint64_t slot = slots[at];
      if (slot == kEmpty) return at;
      if ((slot & 0xFFFFFFFF00000000u) == high && same(id_of(slot))) return at;
    }
  }
  std::uint32_t find(std::string_view text, const std::vector<std::string_view>& paths) const {
    if (slots.empty()) return kAbsent;
    const std::uint64_t slot = slots[probe(text, hash(text), paths)];
    return slot == kEmpty ? kAbsent : id_of(slot);
  }
  // Asks for the home slot of a hash ahead of its probe.
  void prefetch(std::uint64_t hash) const {
    if (!slots.empty()) __builtin_prefetch(&slots[hash & mask]);
  }
  // Files `texts` into an empty index in the order of their places, a text met before keeping
  // the place it was first filed at; gives each place of a repeated text with the place that
  // text was first filed at, in place order. The slots name places of `texts` until renamed.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> file_all(
      const std::vector<std::string_view>& texts) {
    // Slots that stay in cache are filed in place order, each text hashed as it comes, without
    // the grouping's lists.
    constexpr std::size_t kInCache = std::size_t{1} << 18;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> repeats;
    if (slots.size() > kInCache) {
      std::vector<std::uint64_t> hashes;
      ask_pages(hashes, texts.size());
      for (const std::string_view text : texts) hashes.push_back(hash(text));
      return file_grouped(texts, hashes);
    }
    // A batch's home slots are asked for ahead of their probes, so that their reads overlap.
    constexpr std::size_t kBatch = 16;
    std::array<std::uint64_t, kBatch> hashes{};
    const auto n = static_cast<std::uint32_t>(texts.size());
    for (std::uint32_t first = 0; first < n; first += kBatch) {
      const std::uint32_t count = std::min<std::uint32_t>(kBatch, n - first);
      for (std::uint32_t i = 0; i < count; ++i) {
        hashes[i] = hash(texts[first + i]);
        prefetch(hashes[i]);
      }
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t place = first + i;
        std::uint64_t& slot = slots[probe(
            hashes[i], [&](std::uint32_t filed) { return texts[filed] == texts[place]; })];
        if (slot == kEmpty) {
          slot = slot_of(hashes[i], place);
          ++filled;
        } else {
          repeats.emplace_back(place, id_of(slot));
        }
      }
    }
    return repeats;
  }
  // file_all with each text's hash given, the texts filed grouped by the stretch of slots their
  // probes start in, one stretch (which stays in cache) after another and in place order within
  // each, instead of each probe reading a slot far from the last one's.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> file_grouped(
      const std::vector<std::string_view>& texts, const std::vector<std::uint64_t>& hashes) {
    const std::size_t n = texts.size();
    const int stretch_bits = std::min(std::countr_zero(slots.size()), 12);
    auto group_of = [this, stretch_bits](std::uint64_t h) { return (h & mask) >> stretch_bits; };
    std::vector<std::uint32_t> at((slots.size() >> stretch_bits) + 1, 0);
    for (const std::uint64_t h : hashes) ++at[group_of(h) + 1];
    for (std::size_t g = 1; g < at.size(); ++g) at[g] += at[g - 1];
    struct Filed {
      std::uint64_t hash;
      std::uint32_t place;
    };
    std::vector<Filed> grouped;
    ask_pages(grouped, n);
    grouped.resize(n);
    for (std::uint32_t place = 0; place < n; ++place) {
      grouped[at[group_of(hashes[place])]++] = {hashes[place], place};
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> repeats;
    for (const Filed& filed : grouped) {
      // The text is read only when a slot's hash half agrees, mostly for a repeated text.
      std::uint64_t& slot = slots[probe(
          filed.hash, [&](std::uint32_t place) { return texts[place] == texts[filed.place]; })];
      if (slot == kEmpty) {
        slot = slot_of(filed.hash, filed.place);
        ++filled;
      } else {
        repeats.emplace_back(filed.place, id_of(slot));
      }
    }
    std::sort(repeats.begin(), repeats.end());
    return repeats;
  }
  // Replaces each place a slot names by its id.
  void rename(const std::vector<std::uint32_t>& ids) {
    for (std::uint64_t& slot : slots) {
      if (slot != kEmpty) slot = (slot & 0xFFFFFFFF00000000u) | ids[id_of(slot)];
    }
  }
  void grow(const std::vector<std::string_view>& paths) {
    reserve(slots.size());
    for (std::uint32_t id = 0; id < paths.size(); ++id) {
      const std::uint64_t h = hash(paths[id]);
      slots[probe(paths[id], h, paths)] = slot_of(h, id);
    }
  }
};

NodeTable::~NodeTable() = default;

std::string_view NodeTable::keep(std::string_view text) {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  if (texts_.empty() || texts_.back().capacity() - texts_.back().size() < text.size()) {
    texts_.emplace_back().reserve(std::max(kChunk, text.size()));
  }
  std::string& chunk = texts_.back();
  const std::size_t at = chunk.size();
  chunk.append(text);
  return std::string_view(chunk).substr(at, text.size());
}

std::pair<std::uint32_t, bool> NodeTable::intern(std::string_view path) {
  return intern(path, Index::hash(path));
}

std::pair<std::uint32_t, bool> NodeTable::intern(std::string_view path, std::uint64_t hash) {
  Index& index = *index_;
  if ((index.filled + 1) * 2 > index.slots.size()) index.grow(paths_);
  std::uint64_t& slot = index.slots[index.probe(path, hash, paths_)];
  if (slot != Index::kEmpty) return {Index::id_of(slot), false};
  const std::uint32_t id = add_node(keep(path));
  slot = Index::slot_of(hash, id);
  ++index.filled;
  return {id, true};
}

std::uint32_t NodeTable::add_node(std::string_view kept_path) {
  const std::uint32_t id = add_nodes(1);
  paths_[id] = kept_path;
  return id;
}

std::uint32_t NodeTable::add_nodes(std::size_t count) {
  // The paths may be there already (the events' own).
  const auto first = static_cast<std::uint32_t>(traits_.size());
  const std::size_t size = first + count;
  ask_pages(paths_, size);
  ask_pages(traits_, size);
  ask_pages(child_counts_, size);
  ask_pages(parents_, size);
  paths_.resize(size);
  // The entries of view records are made from the records when asked for.
  if (views_.empty()) {
    ask_pages(entries_, size);
    entries_.resize(size);
  }
  assigned_.resize(size, false);
  datatyped_.resize(size, false);
  traits_.resize(size);
  child_counts_.resize(size, kNoCount);
  parents_.resize(size, kAbsent);
  return first;
}

void NodeTable::assign(std::uint32_t id, const NodeEntry& entry) {
  if (views_.empty()) entries_[id] = entry;
  assigned_[id] = true;
  datatyped_[id] = entry.datatype().has_value();
  NodeTraits& traits = traits_[id];
  const TyrnAttributeMap* attributes = entry.attributes();
  traits.has_attributes = attributes != nullptr && !attributes->empty();
  const KindFlags flags = entry_kind_flags(entry);
  if (!flags.measured && !flags.facts) {
    traits.facts = FactSet::kNone;
    traits.long_string = false;
    return;
  }
  if (entry.compiled) {
    set_compiled_traits(traits, flags, entry.compiled_value_json(scratch_),
                        [&] { return entry.text(); }, *limits_);
    return;
  }
  const NodeValueFields fields = entry.fields(scratch_);
  traits.facts = fact_set_of(fields);
  traits.long_string =
      flags.measured && string_payload_over_limit(fields.kind, fields.json_string,
                                                  fields.text.value_or(std::string_view()),
                                                  *limits_);
}

std::uint32_t NodeTable::find(std::string_view path) const {
  return index_->find(path, paths_);
}

std::vector<std::uint32_t> NodeTable::find_all(std::span<const std::string_view> paths) const {
  std::vector<std::uint32_t> ids(paths.size(), kAbsent);
  const Index& index = *index_;
  if (index.slots.empty()) return ids;
  // A batch's home slots are asked for ahead, then the path texts their ids name, so each
  // lookup's reads overlap with the others' instead of each waiting on memory in turn.
  constexpr std::size_t kBatch = 32;
  std::array<std::uint64_t, kBatch> hashes{};
  for (std::size_t first = 0; first < paths.size(); first += kBatch) {
    const std::size_t count = std::min(kBatch, paths.size() - first);
    for (std::size_t i = 0; i < count; ++i) {
      hashes[i] = Index::hash(paths[first + i]);
      index.prefetch(hashes[i]);
    }
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t slot = index.slots[hashes[i] & index.mask];
      if (slot != Index::kEmpty) __builtin_prefetch(paths_[Index::id_of(slot)].data());
    }
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t slot = index.slots[index.probe(paths[first + i], hashes[i], paths_)];
      if (slot != Index::kEmpty) ids[first + i] = Index::id_of(slot);
    }
  }
  return ids;
}

std::optional<std::uint64_t> NodeTable::child_count(std::string_view path) const {
  return child_count_at(find(path));
}

std::optional<std::uint64_t> NodeTable::child_count_at(std::uint32_t id) const {
  if (id == kAbsent || child_counts_[id] == kNoCount) return std::nullopt;
  return child_counts_[id];
}

namespace {

bool has_malformed_index(const std::vector<TyrnPathSegment>& segments) {
  return std::any_of(segments.begin(), segments.end(), [](const TyrnPathSegment& s) {
    return s.kind == "index" && !is_valid_index(s.index);
  });
}

// Whether a step's text is one the parent text reading splits where it was written: a member
// step of key characters or a position without a "]" inside (or no text at all).
bool is_plain_step(std::string_view step) {
  if (step.empty()) return true;
  if (step.front() == '[') {
    return step.size() >= 2 && step.back() == ']' &&
           step.substr(1, step.size() - 2).find(']') == std::string_view::npos;
  }
  return step.front() == '.' && step.size() >= 2 &&
         std::all_of(step.begin() + 1, step.end(), is_key_char);
}

// Whether a source's events hold their path texts and parents (else the table writes the texts
// from the events' steps and reads the parents from them).
template <typename Source>
constexpr bool held_paths = requires {
  Source::kHeldPaths;
};

// The events as the table's build reads them: validator events.
class TyrnEventSource {
 public:
  explicit TyrnEventSource(const std::vector<TyrnEvent>& events) : events_(events) {}
  std::size_t size() const { return events_.size(); }
  std::size_t segment_count(std::size_t e) const { return events_[e].segments.size(); }
  // Answers whether the step written is plain (is_plain_step).
  bool append_step(std::size_t e, std::size_t i, std::string& out) const {
    const std::size_t start = out.size();
    append_path_step(out, events_[e].segments[i]);
    return is_plain_step(std::string_view(out).substr(start));
  }
  bool malformed_index(std::size_t e) const { return has_malformed_index(events_[e].segments); }
  void prefetch_path(std::size_t) const {}
  void prefetch_fields(std::size_t) const {}
  const std::string& kind(std::size_t e) const { return events_[e].value.kind; }
  KindFlags kind_flags(std::size_t e) const { return tyrn::kind_flags(kind(e)); }
  // The members an object's value lists (those of objects read from a stream).
  std::size_t listed_members(std::size_t e) const { return events_[e].value.entries.size(); }
  std::optional<TyrnSpan> span(std::size_t e) const { return events_[e].span; }
  const TyrnAttributeMap& attributes(std::size_t e) const { return events_[e].attributes; }
  NodeEntry event_entry(std::size_t e, const TyrnAttributeMap*) const {
    NodeEntry entry;
    entry.event = &events_[e];
    entry.value = &events_[e].value;
    entry.event_span = events_[e].span;
    return entry;
  }
  std::size_t item_count(std::size_t e) const { return events_[e].value.items.size(); }
  bool files_items() const { return true; }
  NodeEntry item_entry(std::size_t e, std::size_t i) const {
    NodeEntry entry;
    entry.origin = NodeEntry::Origin::kItem;
    entry.event = &events_[e];
    entry.value = &events_[e].value.items[i];
    entry.event_span = events_[e].span;
    return entry;
  }

 private:
  const std::vector<TyrnEvent>& events_;
};

// Compiled events read in place; an event's attribute tree is converted into `converted` when
// it is not empty (attribute nodes are few and their steps read validator attributes).
class CompiledEventSource {
 public:
  CompiledEventSource(std::span<const core::NativeEvent> events,
                      std::deque<TyrnAttributeMap>& converted)
      : events_(events), converted_(converted) {}
  std::size_t size() const { return events_.size(); }
  std::size_t segment_count(std::size_t e) const { return events_[e].path().size(); }
  bool append_step(std::size_t e, std::size_t i, std::string& out) const {
    const core::NativePathSegment& segment = steps_of(e)[i];
    if (segment.kind == core::NativePathSegment::Kind::kKey) {
      return append_member_step(out, segment.key.view());
    }
    if (segment.kind == core::NativePathSegment::Kind::kIndex) {
      out.push_back('[');
      base::append_decimal(out, segment.index);
      out.push_back(']');
    }
    return true;
  }
  bool malformed_index(std::size_t) const { return false; }
  // Events are large and their fields far apart: the lines a loop reads are asked for ahead of
  // it, the path's for the path loop and the value's, attributes' and span's for the main loop.
  // The path is its last step's entry, which the event points at.
  void prefetch_path(std::size_t e) const {
    if (e >= events_.size()) return;
    __builtin_prefetch(events_[e].path().leaf());
  }
  void prefetch_fields(std::size_t e) const {
    if (e < events_.size()) {
      const char* event = reinterpret_cast<const char*>(&events_[e]);
      for (std::size_t at = 0; at < sizeof(core::NativeEvent); at += 64) {
        __builtin_prefetch(event + at);
      }
    }
    // The value itself, once its event's line has had time to come.
    if (e >= 4 && e - 4 < events_.size()) __builtin_prefetch(&events_[e - 4].value());
  }
  const std::string& kind(std::size_t e) const { return compiled_kind_name(value(e)); }
  const KindFlags& kind_flags(std::size_t e) const { return compiled_kind_flags(value(e).kind()); }
  std::size_t listed_members(std::size_t) const { return 0; }
  std::optional<TyrnSpan> span(std::size_t e) const {
    return TyrnSpan{events_[e].span().start.offset, events_[e].span().end.offset};
  }
  const TyrnAttributeMap& attributes(std::size_t e) const {
    static const TyrnAttributeMap kNone;
    if (events_[e].attributes().empty()) return kNone;
    return converted_.emplace_back(tyrn_attributes_from_compiled(events_[e].attributes()));
  }
  NodeEntry event_entry(std::size_t e, const TyrnAttributeMap* attributes) const {
    NodeEntry entry;
    entry.compiled = true;
    entry.native = &events_[e];
    entry.parsed = &value(e);
    entry.parsed_kind = entry.parsed->kind();
    entry.native_attributes = attributes;
    entry.event_span = span(e);
    return entry;
  }
  std::size_t item_count(std::size_t e) const {
    const std::vector<core::ParsedValue>* items = elements(e);
    return items != nullptr ? items->size() : 0;
  }
  bool files_items() const { return true; }
  NodeEntry item_entry(std::size_t e, std::size_t i) const {
    NodeEntry entry;
    entry.origin = NodeEntry::Origin::kItem;
    entry.compiled = true;
    entry.native = &events_[e];
    entry.parsed = &without_type((*elements(e))[i]);
    entry.parsed_kind = entry.parsed->kind();
    entry.event_span = span(e);
    return entry;
  }

 private:
  const core::ParsedValue& value(std::size_t e) const { return without_type(events_[e].value()); }
  const std::vector<core::ParsedValue>* elements(std::size_t e) const {
    const core::ParsedValue& held = value(e);
    if (const auto* list = held.get_if<core::ListNode>()) return &list->items;
    if (const auto* tuple = held.get_if<core::TupleLiteral>()) return &tuple->items;
    return nullptr;
  }

  // The steps of the event whose path is being written, walked up once for all its steps.
  const core::NativePathSteps& steps_of(std::size_t e) const {
    if (steps_event_ != e) {
      steps_ = events_[e].path().steps();
      steps_event_ = e;
    }
    return steps_;
  }

  std::span<const core::NativeEvent> events_;
  mutable core::NativePathSteps steps_;
  mutable std::size_t steps_event_ = SIZE_MAX;
  std::deque<TyrnAttributeMap>& converted_;
};

NodeEntry view_entry(const ViewNode& node) {
  NodeEntry entry;
  entry.compiled = true;
  entry.viewed = true;
  entry.view = &node;
  entry.parsed = node.value() != nullptr ? &without_type(*node.value()) : nullptr;
  entry.parsed_kind = node.kind;
  entry.native_attributes = nullptr;
  entry.event_span = node.span;
  return entry;
}

// The records of compiled events, which hold their path texts and parents: the table takes
// those as they are instead of writing and reading paths. A list's elements are records of
// their own, so no item node is filed (each would fill a path an element holds).
class ViewNodeSource {
 public:
  static constexpr bool kHeldPaths = true;
  explicit ViewNodeSource(std::span<const ViewNode> nodes) : nodes_(nodes) {}
  std::size_t size() const { return nodes_.size(); }
  std::string_view path(std::size_t e) const { return nodes_[e].path; }
  std::uint32_t parent(std::size_t e) const { return nodes_[e].parent; }
  const ViewNode& node(std::size_t e) const { return nodes_[e]; }
  bool malformed_index(std::size_t) const { return false; }
  void prefetch_fields(std::size_t e) const {
    if (e < nodes_.size()) __builtin_prefetch(&nodes_[e]);
  }
  const std::string& kind(std::size_t e) const { return compiled_kind_name(nodes_[e].kind); }
  const KindFlags& kind_flags(std::size_t e) const { return compiled_kind_flags(nodes_[e].kind); }
  std::size_t listed_members(std::size_t) const { return 0; }
  std::optional<TyrnSpan> span(std::size_t e) const { return nodes_[e].span; }
  const TyrnAttributeMap& attributes(std::size_t) const {
    static const TyrnAttributeMap kNone;
    return kNone;
  }
  NodeEntry event_entry(std::size_t e, const TyrnAttributeMap*) const {
    return view_entry(nodes_[e]);
  }
  // A list's elements are records of their own, counted as an object's members are.
  std::size_t item_count(std::size_t) const { return 0; }
  bool files_items() const { return false; }
  NodeEntry item_entry(std::size_t, std::size_t) const { return {}; }

 private:
  std::span<const ViewNode> nodes_;
};

}  // namespace

void NodeTable::assign_view(std::uint32_t id, const ViewNode& node) {
  // A record with a side (a value kept whole, an identity, a datatype) is one of few.
  if (node.side != nullptr) return assign(id, view_entry(node));
  assigned_[id] = true;
  datatyped_[id] = false;
  NodeTraits& traits = traits_[id];
  traits.has_attributes = false;
  const KindFlags& flags = compiled_kind_flags(node.kind);
  if (!flags.measured && !flags.facts) {
    traits.facts = FactSet::kNone;
    traits.long_string = false;
    return;
  }
  // Without a side, a record of a kind with facts or a length is a literal held as its text
  // (containers have neither), which is its text as written unless the kind has none.
  const std::string_view literal = node.literal();
  set_compiled_traits(
      traits, flags, literal_json_string(node.kind, literal, scratch_),
      [&] {
        return compiled_kind_without_text(node.kind) ? std::nullopt
                                                     : std::optional<std::string_view>(literal);
      },
      *limits_);
}

NodeTable::NodeTable(const std::vector<TyrnEvent>& events, const ResourcePolicy& limits,
                     std::vector<TyrnDiagnostic>& errors)
    : index_(std::make_unique<Index>()) {
  build(TyrnEventSource(events), limits, errors);
}

NodeTable::NodeTable(std::span<const core::NativeEvent> events, const ResourcePolicy& limits,
                     std::vector<TyrnDiagnostic>& errors)
    : index_(std::make_unique<Index>()) {
  build(CompiledEventSource(events, converted_attributes_), limits, errors);
}

NodeTable::NodeTable(std::span<const ViewNode> events, const ResourcePolicy& limits,
                     std::vector<TyrnDiagnostic>& errors, std::shared_ptr<const void> texts,
                     std::vector<std::string_view> paths)
    : views_(events),
      event_paths_(std::move(paths)),
      index_(std::make_unique<Index>()),
      kept_texts_(std::move(texts)) {
  build(ViewNodeSource(events), limits, errors);
}

NodeEntry NodeTable::entry(std::uint32_t id) const {
  if (views_.empty()) return entries_[id];
  return view_entry(views_[view_at_.empty() ? id : view_at_[id]]);
}

template <typename Source>
void NodeTable::build(const Source& events, const ResourcePolicy& limits,
                      std::vector<TyrnDiagnostic>& errors) {
  // Every event path is interned first: its node id, and whether it is the path's first event.
  // The tables are sized ahead for half again as many nodes as events (items and attributes
  // come on top of the events; counting them would take a read of every event's value of its
  // own), and grow past that by doubling.
  const std::size_t expected = events.size() + events.size() / 2;
  if (views_.empty()) entries_.reserve(expected);
  paths_.reserve(expected);
  assigned_.reserve(expected);
  datatyped_.reserve(expected);
  traits_.reserve(expected);
  limits_ = &limits;
  child_counts_.reserve(expected);
  parents_.reserve(expected);
  // Room for the item nodes too, where the source files them. A large table of records holding
  // their paths makes its index on the thread that files them (below), where its fresh pages
  // cost this one nothing.
  const std::size_t indexed = events.size() + (events.files_items() ? events.size() / 4 : 0);
  const bool filed_apart = held_paths<Source> && events.size() >= kOrderedApart;
  if (!filed_apart) index_->reserve(indexed);
  // A list of the records' paths handed over is taken as it is.
  const bool paths_given = held_paths<Source> && event_paths_.size() == events.size();
  if (!paths_given) event_paths_.clear();
  ask_pages(event_paths_, events.size());
  std::vector<std::uint32_t> event_ids = fresh_list<std::uint32_t>(events.size());
  std::vector<bool> first_of_path(events.size());
  // Read while the segments are at hand: the main loop then needs only the event's value.
  std::vector<bool> malformed_index(events.size());
  // Paths are written and hashed a batch at a time and their home slots asked for ahead, so
  // the slot reads of a batch overlap instead of each waiting on memory in turn.
  constexpr std::size_t kBatch = 32;
  // How far ahead of its reading an event is asked for.
  constexpr std::size_t kAhead = 8;
  std::string batch;
  std::array<std::size_t, kBatch + 1> ends{};
  std::array<std::uint64_t, kBatch> hashes{};
  auto path_at = [&](std::size_t i) {
    return std::string_view(batch).substr(ends[i], ends[i + 1] - ends[i]);
  };
  auto hash_batch = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      hashes[i] = Index::hash(path_at(i));
      index_->prefetch(hashes[i]);
    }
  };
  // Where each event's parent text ends, for the paths whose steps are all plain (0 for the
  // others and for "$"), noted while the path is written: the member counts below then need
  // not read the text again.
  std::vector<std::uint32_t> parent_ends;
  // Every event's path text is kept (a batch at a time), then all are filed at once; texts the
  // events hold are taken as they are.
  if constexpr (held_paths<Source>) {
    for (std::size_t e = paths_given ? events.size() : 0; e < events.size(); ++e) {
      event_paths_.push_back(events.path(e));
    }
  } else {
    parent_ends = fresh_list<std::uint32_t>(events.size());
    auto append_path = [&](std::size_t e, std::string& out) {
      const std::size_t path_start = out.size();
      out.push_back('$');
      const std::size_t count = events.segment_count(e);
      bool plain = true;
      std::size_t last_start = 1;
      for (std::size_t s = 0; s < count; ++s) {
        const std::size_t start = out.size() - path_start;
        const bool plain_step = events.append_step(e, s, out);
        // A step that writes nothing is plain only before every other (a root step).
        plain = plain && (out.size() - path_start == start ? start == 1 : plain_step);
        last_start = start;
      }
      const std::size_t size = out.size() - path_start;
      const bool known = plain && size > 1 && size <= kAbsent;
      parent_ends[e] = known ? static_cast<std::uint32_t>(last_start) : 0;
    };
    for (std::size_t first = 0; first < events.size(); first += kBatch) {
      const std::size_t count = std::min(kBatch, events.size() - first);
      batch.clear();
      for (std::size_t i = 0; i < count; ++i) {
        events.prefetch_path(first + i + kAhead);
        malformed_index[first + i] = events.malformed_index(first + i);
        append_path(first + i, batch);
        ends[i + 1] = batch.size();
      }
      const std::string_view kept = keep(batch);
      for (std::size_t i = 0; i < count; ++i) {
        const std::string_view path = kept.substr(ends[i], ends[i + 1] - ends[i]);
        event_paths_.push_back(path);
      }
    }
  }
  using Repeats = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  // Ids are given in event order, skipping the events repeating a path (each given with the
  // first event of its path): without any they are the places, and the nodes' paths the
  // events' (event_path reads them there).
  auto number_nodes = [&](const Repeats& repeats) {
    if (repeats.empty()) {
      paths_ = std::move(event_paths_);
      event_paths_ = {};
      add_nodes(events.size());
      for (std::size_t e = 0; e < events.size(); ++e) {
        event_ids[e] = static_cast<std::uint32_t>(e);
        first_of_path[e] = true;
      }
    } else {
      // The nodes are added at once, then given their paths.
      auto id = add_nodes(events.size() - repeats.size());
      if (!views_.empty()) view_at_.resize(paths_.size());
      auto repeat = repeats.begin();
      for (std::size_t e = 0; e < events.size(); ++e) {
        if (repeat != repeats.end() && repeat->first == e) {
          event_ids[e] = event_ids[repeat->second];
          event_paths_[e] = paths_[event_ids[e]];
          ++repeat;
        } else {
          if (!views_.empty()) view_at_[id] = static_cast<std::uint32_t>(e);
          event_ids[e] = id;
          paths_[id++] = event_paths_[e];
          first_of_path[e] = true;
        }
      }
      index_->rename(event_ids);
    }
  };
  // Records holding their paths nearly never repeat one: a large table of them takes the ids
  // as places at once and files the paths on a thread while its nodes are assigned, and is
  // assigned again only where the filing meets a repeat.
  std::future<Repeats> filing;
  if (filed_apart) {
    number_nodes({});
    // The filing reads the nodes' paths, which nothing writes until it is done; nothing reads
    // the index until then either.
    auto file = [this, indexed] {
      index_->reserve(indexed);
      return index_->file_all(paths_);
    };
    try {
      filing = std::async(std::launch::async, file);
    } catch (const std::system_error&) {
      // No thread to be had: the paths are filed after the assigning, on this one.
      filing = std::async(std::launch::deferred, file);
    }
  } else {
    number_nodes(index_->file_all(event_paths_));
  }
  const std::size_t errors_before = errors.size();
  std::future<std::vector<std::uint32_t>> order;
  auto assign_nodes = [&] {
    // A compiled object carries no child list (its members are events of their own): it counts
    // the distinct member events below it, as the same object read from a stream does.
    // Counted by the parent's node id: a parent that no event binds is never an object event's
    // path, so its count would never be read.
    std::vector<std::uint32_t> member_counts;  // no more than the events
    // The events holding their parents count the children of every container so.
    bool needs_member_counts = held_paths<Source>;
    for (std::size_t e = 0; e < events.size() && !needs_member_counts; ++e) {
      needs_member_counts = events.kind(e) == "ObjectNode" && events.listed_members(e) == 0;
    }
    if (needs_member_counts) member_counts = fresh_list<std::uint32_t>(paths_.size());
    // Each event node's parent in the tree of paths the byte order is read from: the nearest
    // event enclosing it met before it, its parent when the events come in document order. A
    // member's parent for the counts is nearly always that same event, so the index is asked
    // only for a parent that is not.
    if constexpr (held_paths<Source>) {
      // The events name their parents: a member counts for its parent's node.
      for (std::size_t e = 0; e < events.size(); ++e) {
        if (!first_of_path[e] || events.parent(e) == ViewNode::kNoParent) continue;
        const std::uint32_t owner = event_ids[events.parent(e)];
        parents_[event_ids[e]] = owner;
        if (needs_member_counts) ++member_counts[owner];
      }
    } else {
      std::vector<std::pair<std::string_view, std::uint32_t>> enclosing;
      auto encloses = [](std::string_view outer, std::string_view inner) {
        return inner.size() > outer.size() && inner.starts_with(outer) &&
               (inner[outer.size()] == '.' || inner[outer.size()] == '[');
      };
      for (std::size_t e = 0; e < events.size(); ++e) {
        if (!first_of_path[e]) continue;
        const std::string_view path = event_path(e);
        const std::uint32_t id = event_ids[e];
        while (!enclosing.empty() && !encloses(enclosing.back().first, path)) enclosing.pop_back();
        if (!enclosing.empty()) parents_[id] = enclosing.back().second;
        if (needs_member_counts && path != "$") {
          const std::optional<std::string_view> parent =
              parent_ends[e] != 0 ? path.substr(0, parent_ends[e]) : parent_path_view(path);
          if (parent) {
            const std::uint32_t owner = !enclosing.empty() && enclosing.back().first == *parent
                                            ? enclosing.back().second
                                            : find(*parent);
            if (owner != kAbsent) ++member_counts[owner];
          }
        }
        enclosing.emplace_back(path, id);
      }
    }

    struct Pending {
      std::string path;
      const TyrnAttribute* attribute;
      std::uint32_t owner;  // the node the attribute sits below
    };
    // The events whose values list items, with their item counts.
    struct Container {
      std::size_t event;
      std::size_t items;
    };
    std::vector<Container> containers;
    std::vector<Pending> stack;
    // Events holding their paths and parents add no node below: their paths and parents are all
    // known here, and a large table orders them on a thread of its own while its nodes are
    // assigned (the order reads nothing the assigning writes).
    if (held_paths<Source> && events.size() >= kOrderedApart) {
      try {
        order =
            std::async(std::launch::async, [this] { return path_tree_order(paths_, parents_); });
      } catch (const std::system_error&) {
        // No thread to be had: the order is read below, on this one.
      }
    }
    for (std::size_t e = 0; e < events.size(); ++e) {
      events.prefetch_fields(e + kAhead);
      const std::string_view path = event_path(e);
      const std::optional<TyrnSpan> span = events.span(e);
      if (path.size() > limits.max_path_length) push_policy_diagnostic(errors, path, span);
      if (malformed_index[e]) {
        push_diagnostic(errors, code_text(TyrnCode::kInvalidIndexFormat), path, span);
      }
      if (!first_of_path[e]) {
        push_diagnostic(errors, code_text(TyrnCode::kDuplicateBinding), path, span);
        continue;
      }
      // Attribute nodes in pre-order, siblings in key order, each replacing what its path held.
      auto push_children = [&stack](std::string_view owner, std::uint32_t owner_id,
                                    const TyrnAttributeMap& children) {
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
          stack.push_back({format_attribute_path(owner, it->first), &it->second, owner_id});
        }
      };
      const std::uint32_t id = event_ids[e];
      if constexpr (held_paths<Source>) {
        assign_view(id, events.node(e));
      } else {
        const TyrnAttributeMap& attributes = events.attributes(e);
        assign(id, events.event_entry(e, attributes.empty() ? nullptr : &attributes));
        push_children(path, id, attributes);
      }
      while (!stack.empty()) {
        Pending pending = std::move(stack.back());
        stack.pop_back();
        NodeEntry entry;
        entry.origin = NodeEntry::Origin::kAttribute;
        entry.attribute = pending.attribute;
        const auto [attribute_id, added] = intern(pending.path);
        if (added) parents_[attribute_id] = pending.owner;
        assign(attribute_id, entry);
        push_children(pending.path, attribute_id, pending.attribute->attributes);
      }
      const KindFlags kind = events.kind_flags(e);
      std::size_t items = events.item_count(e);
      if constexpr (held_paths<Source>) items = kind.item_container ? member_counts[id] : 0;
      if (kind.item_container || kind.object) {
        std::uint64_t count = items;
        if (kind.object) {
          const std::size_t listed = events.listed_members(e);
          count = listed != 0 ? listed : id < member_counts.size() ? member_counts[id] : 0;
        }
        child_counts_[id] = count;
        if (count > limits.max_container_children_default) {
          push_policy_diagnostic(errors, path, span);
        }
      }
      if (kind.item_container && items != 0 && events.files_items())
        containers.push_back({e, items});
    }
    // Item nodes come after every event and attribute node, a batch at a time as the event paths
    // did. An item fills only a path that no event or attribute node holds, and those assign
    // whatever a path held, so the nodes are the same as if each list's items came with it.
    std::size_t batch_count = 0;
    std::array<std::pair<std::size_t, std::size_t>, kBatch> batch_items{};
    auto file_batch = [&] {
      hash_batch(batch_count);
      for (std::size_t i = 0; i < batch_count; ++i) {
        const auto [item, added] = intern(path_at(i), hashes[i]);
        const auto [e, at] = batch_items[i];
        if (added) parents_[item] = event_ids[e];
        if (!assigned_[item]) assign(item, events.item_entry(e, at));
      }
      batch.clear();
      batch_count = 0;
    };
    batch.clear();
    for (const Container& container : containers) {
      const std::string_view path = event_path(container.event);
      for (std::size_t i = 0; i < container.items; ++i) {
        batch.append(path);
        batch.push_back('[');
        base::append_decimal(batch, i);
        batch.push_back(']');
        batch_items[batch_count] = {container.event, i};
        ends[++batch_count] = batch.size();
        if (batch_count == kBatch) file_batch();
      }
    }
    file_batch();
  };
  assign_nodes();
  if (filing.valid()) {
    const Repeats repeats = filing.get();
    if (!repeats.empty()) {
      // Assigned again from the start, now that the repeats are known: what the first
      // assigning found and wrote is dropped (the order read its parents).
      if (order.valid()) order.wait();
      order = {};
      errors.erase(errors.begin() + static_cast<std::ptrdiff_t>(errors_before), errors.end());
      event_paths_ = std::move(paths_);
      paths_.clear();
      assigned_.clear();
      datatyped_.clear();
      traits_.clear();
      child_counts_.clear();
      parents_.clear();
      first_of_path.assign(events.size(), false);
      number_nodes(repeats);
      assign_nodes();
    }
  }
  sorted_ = order.valid() ? order.get() : path_tree_order(paths_, parents_);
  parents_ = {};
  limits_ = nullptr;
}

TyrnNode NodeTable::node(std::uint32_t id) const {
  const NodeEntry entry = this->entry(id);
  TyrnNode node;
  switch (entry.origin) {
    case NodeEntry::Origin::kEvent:
      if (entry.compiled) {
        TyrnValue value = entry.compiled_value_fields();
        node.span = entry.span();
        node.kind = std::move(value.kind);
        node.text = std::move(value.text);
        node.identity = entry.viewed ? entry.view->identity() : entry.native->identity();
        node.datatype = entry.viewed ? entry.view->datatype() : entry.native->datatype();
        node.reference = std::move(value.reference);
        node.json = std::move(value.json);
        if (entry.native_attributes != nullptr) {
          node.attributes = attribute_nodes_from_tree(*entry.native_attributes);
        }
        break;
      }
      node.span = entry.event->span;
      node.kind = entry.value->kind;
      node.text = entry.value->text;
      node.identity = entry.event->identity;
      node.datatype = entry.event->datatype;
      node.reference = entry.value->reference;
      node.json = entry.value->json;
      node.attributes = attribute_nodes_from_tree(entry.event->attributes);
      break;
    case NodeEntry::Origin::kItem:
      node = entry.compiled ? node_from_item(entry.compiled_value_fields(), entry.span())
                            : node_from_item(*entry.value, entry.event->span);
      break;
    case NodeEntry::Origin::kAttribute: {
      const TyrnAttribute& attribute = *entry.attribute;
      node.kind = attribute.value.kind;
      node.text = attribute.value.text.value_or(std::string());
      node.identity = attribute.identity;
      node.datatype = attribute.datatype;
      node.json = attribute.value.json;
      node.attributes = attribute_nodes_from_tree(attribute.attributes);
      break;
    }
  }
  return node;
}

const TyrnNode* NodeTable::cached_node(std::uint32_t id) const {
  const auto [at, added] = built_at_.try_emplace(id, static_cast<std::uint32_t>(built_.size()));
  if (added) built_.push_back(node(id));
  return &built_[at->second];
}

}  // namespace ovra::tyrn
