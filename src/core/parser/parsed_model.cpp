// Attribute-map lookups, value kind names, and the iterative release of deep trees: a node's
// children are moved onto an explicit work list before it dies, so no destructor recurses.
#include "core/parser/parsed_model.h"

#include <algorithm>
#include <cstring>

namespace ovra::core {
namespace {

// Five value kinds count as containers, and the release code turns on that test. Each
// release_nested returns early when a shallow check shows that ordinary destruction is enough;
// otherwise a Dismantler takes the root apart and drains its work lists until both are empty.
// Attribute maps keep their items sorted by key, which insert and find need for their binary
// search. The rest places texts in arena blocks and turns value kinds into names.
bool is_container(const ParsedValue& value) {
  switch (value.kind()) {
    case ValueKind::kTypedValue:
    case ValueKind::kNodeLiteral:
    case ValueKind::kListNode:
    case ValueKind::kTupleLiteral:
    case ValueKind::kObjectNode:
      return true;
    default:
      return false;
  }
}

// An entry with attributes or object members counts as deep even when those are flat themselves,
// so the check is one pass that never descends.
bool map_is_shallow(const AttributeMap& map) {
  for (const auto& item : map) {
    const AttributeEntry& e = item.entry;
    if (!e.attributes.empty() || !e.object_members.empty()) return false;
    if (e.value && is_container(*e.value)) return false;
  }
  return true;
}

bool values_are_shallow(const std::vector<ParsedValue>& values) {
  for (const auto& v : values)
    if (is_container(v)) return false;
  return true;
}

// True when releasing the value by ordinary member destruction recurses at most one level.
bool value_is_shallow(const ParsedValue& value) {
  // A typed value holding a number and no attributes is shallow; one holding a list, even an empty
  // one, is not.
  if (const auto* t = value.get_if<TypedValue>())
    return (!t->value || !is_container(*t->value)) && t->attributes.empty();
  if (const auto* l = value.get_if<ListNode>()) return values_are_shallow(l->items);
  if (const auto* u = value.get_if<TupleLiteral>()) return values_are_shallow(u->items);
  if (const auto* n = value.get_if<NodeLiteral>())
    return n->attribute_blocks.empty() && values_are_shallow(n->children);
  if (const auto* o = value.get_if<ObjectNode>()) {
    for (const auto& m : o->members)
      if (is_container(m.value) || !m.attributes().empty()) return false;
  }
  return true;
}

// Call take on the root, then run. Each node taken off a list hands its own nested parts to the
// lists before it dies.
class Dismantler {
 public:
  void take(ParsedValue& value) {
    if (auto* t = value.get_if<TypedValue>()) {
      // push moves only containers, so a scalar stays here and dies in the reset below.
      if (t->value) push(std::move(*t->value));
      t->value.reset();
      push(std::move(t->attributes));
    } else if (auto* l = value.get_if<ListNode>()) {
      take_values(l->items);
    } else if (auto* u = value.get_if<TupleLiteral>()) {
      take_values(u->items);
    } else if (auto* n = value.get_if<NodeLiteral>()) {
      for (auto& block : n->attribute_blocks) push(std::move(block));
      n->attribute_blocks.clear();
      take_values(n->children);
    } else if (auto* o = value.get_if<ObjectNode>()) {
      for (auto& m : o->members) {
        push(std::move(m.value));
        if (BindingExtras* extras = m.extras_if_any()) push(std::move(extras->attributes));
      }
      o->members.clear();
    }
  }

  void take(AttributeMap& map) {
    for (auto& item : map.items()) {
      AttributeEntry& e = item.entry;
      if (e.value) push(std::move(*e.value));
      e.value.reset();
      push(std::move(e.attributes));
      push(std::move(e.object_members));
    }
    map.items().clear();
  }

  // The item is moved out of its list before take, because take pushes onto the same lists and
  // could reallocate them under a reference. For [[1], [2]], taking the root queues both inner
  // lists; run then pops [2], then [1], and their numbers die in take_values.
  void run() {
    while (!values_.empty() || !maps_.empty()) {
      if (!values_.empty()) {
        ParsedValue v = std::move(values_.back());
        values_.pop_back();
        take(v);
      } else {
        AttributeMap m = std::move(maps_.back());
        maps_.pop_back();
        take(m);
      }
    }
  }

 private:
  void push(ParsedValue&& v) {
    if (is_container(v)) values_.push_back(std::move(v));
  }
  void push(AttributeMap&& m) {
    if (!m.empty()) maps_.push_back(std::move(m));
  }
  void take_values(std::vector<ParsedValue>& values) {
    for (auto& v : values) push(std::move(v));
    values.clear();
  }

  std::vector<ParsedValue> values_;
  std::vector<AttributeMap> maps_;
};

}  // namespace

const char* TextArena::copy_into_new_block(std::string_view text) {
  // Blocks grow from a size a small document fills to one whose first touch is still cheap;
  // a text too long for a quarter of one gets a block of its own, leaving the current one open.
  constexpr std::size_t kFirstBlock = std::size_t{16} << 10;
  constexpr std::size_t kLargestBlock = std::size_t{1} << 20;
  const std::size_t need = text.size() + 1;
  // The limit is 262144 bytes including the terminator: a text of 262143 bytes still goes to a
  // shared block, one byte more gets its own.
  if (need > kLargestBlock / 4) {
    auto& own = blocks_.emplace_back(new char[need]);
    std::memcpy(own.get(), text.data(), text.size());
    own[text.size()] = '\0';
    return own.get();
  }
  block_bytes_ = block_bytes_ == 0 ? kFirstBlock : std::min(block_bytes_ * 2, kLargestBlock);
  // A text may need more than the current step: with a first step of 16384, a text of 20000 bytes
  // gets a block of 20001, and the next step is still 32768. Since the block holds at least
  // `need`, the copy below has room.
  const std::size_t bytes = std::max(block_bytes_, need);
  next_ = blocks_.emplace_back(new char[bytes]).get();
  left_ = bytes;
  return copy(text);
}

// A deep value is emptied in place, so its children are gone afterwards; a shallow one is left
// untouched.
void ParsedValue::release_nested() {
  if (!is_container(*this) || value_is_shallow(*this)) return;
  Dismantler d;
  d.take(*this);
  d.run();
}

void AttributeMap::release_nested() {
  if (map_is_shallow(*this)) return;
  Dismantler d;
  d.take(*this);
  d.run();
}

// Keys must be distinct: the sort neither drops repeats nor keeps their order, so which of two
// equal keys find returns would be open.
AttributeMap AttributeMap::from_items(Items&& items) {
  AttributeMap map;
  map.items_ = std::move(items);
  std::sort(map.items_.begin(), map.items_.end(),
            [](const AttributeMapItem& a, const AttributeMapItem& b) { return a.key < b.key; });
  return map;
}

// The first entry for a key wins: with a and c present, b goes in before c, while a second c
// returns false and leaves `entry` unmoved.
bool AttributeMap::insert(std::string key, AttributeEntry&& entry) {
  auto it =
      std::lower_bound(items_.begin(), items_.end(), key,
                       [](const AttributeMapItem& a, const std::string& k) { return a.key < k; });
  if (it != items_.end() && it->key == key) return false;
  items_.insert(it, AttributeMapItem{std::move(key), std::move(entry)});
  return true;
}

// The pointer refers into the item list, so a later insert can invalidate it.
const AttributeEntry* AttributeMap::find(std::string_view key) const {
  auto it =
      std::lower_bound(items_.begin(), items_.end(), key,
                       [](const AttributeMapItem& a, std::string_view k) { return a.key < k; });
  if (it != items_.end() && it->key == key) return &it->entry;
  return nullptr;
}

std::string_view value_kind_name(ValueKind kind) {
  static constexpr std::string_view kNames[] = {
      "TypedValue",          "NumberLiteral",    "InfinityLiteral", "NaNLiteral",
      "NullLiteral",         "StringLiteral",    "ToggleLiteral",   "BooleanLiteral",
      "HexLiteral",          "SeparatorLiteral", "SymbolicLiteral", "EncodingLiteral",
      "RadixLiteral",        "DateLiteral",      "DateTimeLiteral", "TimeLiteral",
      "KivroAddressLiteral", "NodeLiteral",      "ListNode",        "TupleLiteral",
      "ObjectNode",          "CloneReference",   "PointerReference"};
  // This checks only the count; the names must also follow the enum's order, as the kind is used
  // directly as the index.
  static_assert(std::size(kNames) == std::variant_size_v<ParsedValue::Node>);
  return kNames[static_cast<std::size_t>(kind)];
}

std::string_view value_kind_name(const ParsedValue& value) {
  if (const auto* s = value.get_if<StringLiteral>(); s && s->trimtick)
    return "TrimtickStringLiteral";
  if (const auto* d = value.get_if<DateTimeLiteral>()) {
    return value_kind_name(ValueKind::kDateTimeLiteral, d->text);
  }
  return value_kind_name(value.kind());
}

// An '&' anywhere in a date-time text selects the other name; for other kinds the text is ignored.
std::string_view value_kind_name(ValueKind kind, std::string_view text) {
  if (kind == ValueKind::kDateTimeLiteral && text.find('&') != std::string_view::npos) {
    return "WTCDateTimeLiteral";
  }
  return value_kind_name(kind);
}

}  // namespace ovra::core
