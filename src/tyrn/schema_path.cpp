// Path texts, reference chains and selector expansion.
#include "tyrn/schema_path.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <limits>

#include "base/text.h"
#include "core/address/address_literal.h"
#include "core/address/address_resolution.h"
#include "tyrn/node_table.h"

namespace ovra::tyrn {
namespace {

void append_quoted_key(std::string& out, std::string_view key) {
  out.push_back('"');
  for (char c : key) {
    if (c == '\\') {
      out.append("\\\\");
    } else if (c == '"') {
      out.append("\\\"");
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// The digits of an index step: one optional "+" and decimal digits below 2^64.
std::optional<std::uint64_t> read_index_digits(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!base::is_ascii_digit(c)) return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Walks the steps after the root; `on_step(start, segment)` sees each. False when a step does
// not read.
template <typename OnStep>
bool walk_steps(std::string_view path, OnStep on_step) {
  std::size_t i = 1;
  while (i < path.size()) {
    const std::size_t start = i;
    if (path.substr(i, 3) == ".@.") {
      auto key = parse_member_key(path, i + 3);
      if (!key) return false;
      i = key->end;
      on_step(start, TyrnPathSegment::attribute(key->key), std::string_view(key->key));
    } else if (path[i] == '[') {
      const std::size_t close = path.find(']', i + 1);
      if (close == std::string_view::npos) return false;
      const std::string_view digits = path.substr(i + 1, close - i - 1);
      i = close + 1;
      auto value = read_index_digits(digits);
      if (!value) return false;
      on_step(start, TyrnPathSegment::position(*value), digits);
    } else if (path[i] == '.') {
      auto key = parse_member_key(path, i + 1);
      if (!key) return false;
      i = key->end;
      on_step(start, TyrnPathSegment::member(key->key), std::string_view(key->key));
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_plain_key(std::string_view text) {
  if (text.empty() || base::is_ascii_digit(text.front())) return false;
  for (char c : text) {
    if (!is_key_char(c)) return false;
  }
  return true;
}

bool append_member_step(std::string& out, std::string_view key) {
  if (is_plain_key(key)) {
    out.push_back('.');
    out.append(key);
    return true;
  }
  out.append(".[");
  append_quoted_key(out, key);
  out.push_back(']');
  return false;
}

void append_attribute_step(std::string& out, std::string_view key) {
  out.append(".@");
  append_member_step(out, key);
}

std::optional<ReadKey> parse_member_key(std::string_view path, std::size_t offset) {
  if (offset >= path.size()) return std::nullopt;
  if (path[offset] != '[') {
    std::size_t end = offset;
    while (end < path.size() && is_key_char(path[end])) ++end;
    if (end == offset) return std::nullopt;
    return ReadKey{std::string(path.substr(offset, end - offset)), end};
  }
  const std::size_t open = offset + 1;
  if (open >= path.size() || path[open] != '"') return std::nullopt;
  std::size_t close = open + 1;
  for (; close < path.size() && path[close] != '"'; ++close) {
    if (path[close] == '\\') ++close;
  }
  if (close >= path.size() || close + 1 >= path.size() || path[close + 1] != ']') {
    return std::nullopt;
  }
  auto value = parse_json(path.substr(open, close + 1 - open));
  if (!value || !value->is_string()) return std::nullopt;
  return ReadKey{value->as_string(), close + 2};
}

std::optional<SplitPath> split_path_segments(std::string_view path) {
  SplitPath out;
  if (path.size() <= 1) return out;
  const bool read =
      walk_steps(path, [&](std::size_t, TyrnPathSegment segment, std::string_view last) {
        out.segments.push_back(std::move(segment));
        out.last = std::string(last);
      });
  if (!read) return std::nullopt;
  return out;
}

std::optional<std::pair<std::string, std::string>> split_attribute_path(std::string_view path) {
  const std::size_t at = path.rfind(".@.");
  if (at == std::string_view::npos) return std::nullopt;
  auto key = parse_member_key(path, at + 3);
  if (!key || key->end != path.size()) return std::nullopt;
  return std::pair{std::string(path.substr(0, at)), std::move(key->key)};
}

std::optional<std::string> parent_path_text(std::string_view path) {
  const std::optional<std::string_view> parent = parent_path_view(path);
  if (!parent) return std::nullopt;
  return std::string(*parent);
}

std::optional<std::string_view> parent_path_view(std::string_view path) {
  if (path.size() < 2) return std::string_view("$");
  // The steps as split_path_segments reads them, but an index step only needs its "]"; only
  // where the last step starts counts, so nothing is built.
  auto key_end = [&path](std::size_t offset) -> std::optional<std::size_t> {
    if (offset < path.size() && path[offset] != '[') {
      std::size_t end = offset;
      while (end < path.size() && is_key_char(path[end])) ++end;
      if (end == offset) return std::nullopt;
      return end;
    }
    const std::optional<ReadKey> key = parse_member_key(path, offset);
    if (!key) return std::nullopt;
    return key->end;
  };
  std::size_t last_start = 1;
  for (std::size_t i = 1; i < path.size();) {
    last_start = i;
    std::optional<std::size_t> end;
    if (path.substr(i, 3) == ".@.") {
      end = key_end(i + 3);
    } else if (path[i] == '[') {
      const std::size_t close = path.find(']', i + 1);
      if (close != std::string_view::npos) end = close + 1;
    } else if (path[i] == '.') {
      end = key_end(i + 1);
    }
    if (!end) return std::nullopt;
    i = *end;
  }
  return path.substr(0, last_start);
}

std::string path_text_from_segments(const std::vector<TyrnPathSegment>& segments) {
  std::string out;
  append_path_text(out, segments);
  return out;
}

void append_path_step(std::string& out, const TyrnPathSegment& segment) {
  const std::string_view key = segment.key ? std::string_view(*segment.key) : std::string_view();
  if (segment.kind == "member") {
    append_member_step(out, key);
  } else if (segment.kind == "index") {
    out.push_back('[');
    if (segment.index && segment.index->kind() == JsonKind::kUint) {
      base::append_decimal(out, segment.index->as_uint());
    } else if (segment.index && segment.index->is_number()) {
      out.append(json_text(*segment.index));
    } else if (segment.index && segment.index->is_string()) {
      out.append(segment.index->as_string());
    } else {
      out.push_back('?');
    }
    out.push_back(']');
  } else if (segment.kind == "attribute") {
    append_attribute_step(out, key);
  }
}

void append_path_text(std::string& out, const std::vector<TyrnPathSegment>& segments) {
  out.push_back('$');
  for (const TyrnPathSegment& segment : segments) append_path_step(out, segment);
}

std::string format_attribute_path(std::string_view path, std::string_view key) {
  std::string out(path);
  append_attribute_step(out, key);
  return out;
}

std::string reference_target_text(const std::vector<TyrnReferenceSegment>& segments) {
  std::string out = "$";
  for (const TyrnReferenceSegment& segment : segments) {
    if (const auto* member = std::get_if<TyrnReferenceMember>(&segment)) {
      append_member_step(out, member->key);
    } else if (const auto* index = std::get_if<TyrnReferenceIndex>(&segment)) {
      out.push_back('[');
      base::append_decimal(out, index->index);
      out.push_back(']');
    } else {
      append_attribute_step(out, std::get<TyrnReferenceAttribute>(segment).key);
    }
  }
  return out;
}

void add_attribute_nodes(std::string_view path, const TyrnAttributeNodes& attributes,
                         NodeMap& nodes) {
  // Pre-order, siblings in key order, with an explicit stack of (owner path, attribute).
  std::vector<std::pair<std::string, const TyrnAttributeNodes::value_type*>> stack;
  auto push_children = [&stack](std::string_view owner, const TyrnAttributeNodes& children) {
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      stack.emplace_back(format_attribute_path(owner, it->first), &*it);
    }
  };
  push_children(path, attributes);
  while (!stack.empty()) {
    auto [attribute_path, entry] = std::move(stack.back());
    stack.pop_back();
    const TyrnAttributeNode& attribute = entry->second;
    TyrnNode node;
    node.kind = attribute.kind;
    node.text = attribute.text;
    node.identity = attribute.identity;
    node.datatype = attribute.datatype;
    node.json = attribute.json;
    node.attributes = attribute.attributes;
    nodes.insert_or_assign(attribute_path, std::move(node));
    push_children(attribute_path, attribute.attributes);
  }
}

namespace {

bool is_reference_node(const TyrnNode& node) {
  return node.kind == "CloneReference" || node.kind == "PointerReference";
}

}  // namespace

std::optional<TyrnNode> resolve_reference(const TyrnNode& node, const NodeMap& nodes,
                                          PathSet& visited, std::uint64_t steps, bool& exhausted) {
  return resolve_reference(
      node,
      [&nodes](std::string_view path) -> const TyrnNode* {
        const auto found = nodes.find(path);
        return found == nodes.end() ? nullptr : &found->second;
      },
      visited, steps, exhausted);
}

std::optional<TyrnNode> resolve_reference(const TyrnNode& node, const NodeLookup& find,
                                          PathSet& visited, std::uint64_t steps, bool& exhausted) {
  // The chain is walked in a loop; every target added to `visited` on the way is removed again
  // before returning, as each level of the chain would on its way back.
  std::vector<PathSet::iterator> added;
  std::optional<TyrnNode> outcome;
  const TyrnNode* current = &node;
  while (true) {
    if (steps == 0) {
      exhausted = true;
      break;
    }
    if (!is_reference_node(*current)) {
      outcome = *current;
      break;
    }
    if (!current->reference) break;
    auto [slot, inserted] = visited.insert(reference_target_text(*current->reference));
    if (!inserted) break;
    added.push_back(slot);
    const TyrnNode* target = find(*slot);
    if (target == nullptr) break;
    if (!is_reference_node(*target)) {
      outcome = *target;
      break;
    }
    current = target;
    --steps;
  }
  for (auto slot : added) visited.erase(slot);
  return outcome;
}

// The namespace handed to the core's resolver, with an attribute-space store whose nodes never
// move.
struct SelectorIndex::Space {
  core::AddressNamespace space;
  std::deque<core::NamespaceNode> attribute_spaces;

  Space() = default;
  Space(const Space&) = delete;
  Space& operator=(const Space&) = delete;
  // Paths as deep as the input makes the tree as deep: it is taken apart with a stack. Only
  // children with children of their own go on it; a leaf is freed where it is.
  ~Space() {
    std::vector<core::NamespaceNode> pending;
    auto take_children = [&pending](core::NamespaceNode& node) {
      for (core::NamespaceNode& child : node.children) {
        if (!child.children.empty()) pending.push_back(std::move(child));
      }
      node.children.clear();
    };
    take_children(space.root);
    for (core::NamespaceNode& node : attribute_spaces) take_children(node);
    while (!pending.empty()) {
      core::NamespaceNode node = std::move(pending.back());
      pending.pop_back();
      take_children(node);
    }
  }
};

// A node's path with its place: the node table's id, or its place in the node map's fields.
// Only the namespace build reads a node's kind and datatype, so they are not read beforehand.
struct SelectorIndex::Source {
  std::string_view path;
  std::uint32_t id;
};

namespace {

// The tree as it is built: nodes in creation order (a child always after its parent), children
// found through two indexes instead of a scan of the children.
struct BuildTree {
  struct Node {
    std::string path;
    std::optional<std::string> name;
    std::optional<std::uint64_t> position;
    std::vector<std::uint32_t> children;
    std::optional<std::uint32_t> attribute_space;
    std::optional<std::string> datatype;
    std::optional<std::string> kind;
  };
  std::vector<Node> nodes;
  absl::flat_hash_map<std::pair<std::uint32_t, std::string>, std::uint32_t> members;
  absl::flat_hash_map<std::pair<std::uint32_t, std::uint64_t>, std::uint32_t> positions;

  std::uint32_t add(std::uint32_t parent, std::string path) {
    const auto id = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back(Node{});
    nodes.back().path = std::move(path);
    if (parent != id) nodes[parent].children.push_back(id);
    return id;
  }
};

// The address grammar refuses raw line breaks inside quoted keys, which the path text writes
// unescaped; the parser is given them escaped so that such nodes are still matched.
std::string address_text_of(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A path whose steps are all plain members, attribute steps and positions written as the
// grammar reads them (no leading zero, below the position maximum) parses into those steps;
// reading it here spares the parser for nearly every node.
struct PlainStep {
  core::AddressSegmentKind kind;
  std::string_view name;
  std::uint64_t index = 0;
  std::size_t end = 0;
};

// The step at `i` (just past the root or a step), or nothing when it is not plain.
std::optional<PlainStep> plain_step(std::string_view path, std::size_t i) {
  if (path[i] == '[') {
    std::size_t end = i + 1;
    while (end < path.size() && base::is_ascii_digit(path[end])) ++end;
    const std::size_t digits = end - i - 1;
    if (digits == 0 || digits > 6 || end >= path.size() || path[end] != ']' ||
        (digits > 1 && path[i + 1] == '0')) {
      return std::nullopt;
    }
    std::uint64_t value = 0;
    for (std::size_t d = i + 1; d < end; ++d) value = value * 10 + (path[d] - '0');
    return PlainStep{core::AddressSegmentKind::kPosition, {}, value, end + 1};
  }
  if (path[i] != '.') return std::nullopt;
  ++i;
  if (i < path.size() && path[i] == '@')
    return PlainStep{core::AddressSegmentKind::kAttribute, {}, 0, i + 1};
  std::size_t end = i;
  while (end < path.size() && is_key_char(path[end])) ++end;
  if (end == i || base::is_ascii_digit(path[i])) return std::nullopt;
  return PlainStep{core::AddressSegmentKind::kMember, path.substr(i, end - i), 0, end};
}

// Where the text of the first `limit` steps of a plain path ends (its size when it has no
// more), or nothing when the path is not plain.
std::optional<std::size_t> plain_cut(std::string_view path, std::size_t limit) {
  if (path.empty() || path[0] != '$') return std::nullopt;
  std::size_t cut = path.size();
  std::size_t steps = 0;
  for (std::size_t i = 1; i < path.size(); ++steps) {
    if (steps == limit) cut = std::min(cut, i);
    const std::optional<PlainStep> step = plain_step(path, i);
    if (!step) return std::nullopt;
    i = step->end;
  }
  return cut;
}

// The first `limit` steps of a path (the address parser's reading unless the path is plain),
// and whether it has more; nothing when it does not parse.
struct CutSegments {
  std::vector<core::AddressSegment> segments;
  bool cut = false;
};

std::optional<CutSegments> path_segments(std::string_view path, std::size_t limit, bool plain) {
  CutSegments out;
  if (plain) {
    for (std::size_t i = 1; i < path.size();) {
      if (out.segments.size() == limit) {
        out.cut = true;
        break;
      }
      const PlainStep step = *plain_step(path, i);
      switch (step.kind) {
        case core::AddressSegmentKind::kPosition:
          out.segments.push_back(core::AddressSegment::position(step.index));
          break;
        case core::AddressSegmentKind::kAttribute:
          out.segments.push_back(core::AddressSegment::attribute());
          break;
        default:
          out.segments.push_back(core::AddressSegment::member(std::string(step.name)));
          break;
      }
      i = step.end;
    }
    return out;
  }
  auto literal = core::parse_address_literal(address_text_of(path));
  if (!literal) return std::nullopt;
  out.segments = std::move(literal->segments);
  if (out.segments.size() > limit) {
    out.segments.resize(limit);
    out.cut = true;
  }
  return out;
}

// The part of the tree a selector can reach: the node its leading member steps name and, below
// it, `depth` levels (every level when the selector expands descendants). Steps after a parent
// or local-space step are never applied, for the resolver refuses those steps here.
struct Reach {
  std::string prefix = "$";
  std::size_t prefix_steps = 0;
  std::optional<std::size_t> depth = 0;
};

Reach reach_of(const core::AddressLiteral& literal) {
  Reach reach;
  std::size_t i = 0;
  for (; i < literal.segments.size(); ++i) {
    const core::AddressSegment& segment = literal.segments[i];
    if (segment.kind != core::AddressSegmentKind::kMember) break;
    append_member_step(reach.prefix, segment.text);
    ++reach.prefix_steps;
  }
  for (; i < literal.segments.size(); ++i) {
    switch (literal.segments[i].kind) {
      case core::AddressSegmentKind::kSemanticType:
      case core::AddressSegmentKind::kRepresentationKind:
        break;
      case core::AddressSegmentKind::kDescendantExpansion:
        reach.depth.reset();
        return reach;
      case core::AddressSegmentKind::kParent:
      case core::AddressSegmentKind::kLocalSpace:
        return reach;
      default:
        ++*reach.depth;
        break;
    }
  }
  return reach;
}

bool under_prefix(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return false;
  return path.size() == prefix.size() || prefix.size() == 1 || path[prefix.size()] == '.' ||
         path[prefix.size()] == '[';
}

// Hands `visit` the steps within `limit` of every path under the reach's prefix, in byte order
// (`sources` are in that order), except those that can add nothing to what the paths before
// them made. `visit` returns whether it could walk every step it was given.
template <typename Sources, typename Visit>
void walk_reach(const Sources& sources, const core::AddressLiteral& literal, const Reach& reach,
                std::size_t limit, Visit&& visit) {
  if (literal.contextual) return;
  // A plain path cut at the reach whose steps within reach are those of the previous plain path
  // walked adds nothing: those nodes exist, and a cut path sets no kind.
  std::string_view walked_cut;
  bool have_walked_cut = false;
  // Whether that cut holds as many steps as the reach: then any path that continues it with a
  // further step ('.' or '[' after it) is cut at the same place, plain or not, and adds nothing
  // either, so it is passed over without reading its steps.
  bool walked_cut_full = false;
  // The paths under the prefix all start with its text: in byte order they are one run, found
  // by a binary search, and the paths outside it are never read.
  const auto run = std::lower_bound(
      sources.begin(), sources.end(), std::string_view(reach.prefix),
      [](const auto& source, std::string_view prefix) { return source.path < prefix; });
  for (auto at = run; at != sources.end() && at->path.starts_with(reach.prefix); ++at) {
    const auto& source = *at;
    if (walked_cut_full && source.path.size() > walked_cut.size() &&
        source.path.starts_with(walked_cut) &&
        (source.path[walked_cut.size()] == '.' || source.path[walked_cut.size()] == '[')) {
      continue;
    }
    if (!under_prefix(source.path, reach.prefix)) continue;
    const std::optional<std::size_t> cut = plain_cut(source.path, limit);
    if (cut && *cut < source.path.size() && have_walked_cut &&
        source.path.substr(0, *cut) == walked_cut) {
      continue;
    }
    const auto read = path_segments(source.path, limit, cut.has_value());
    if (!read) continue;
    if (visit(source, *read) && cut) {
      walked_cut = source.path.substr(0, *cut);
      have_walked_cut = true;
      walked_cut_full = read->segments.size() == limit;
    }
  }
}

// The selectors whose steps are member names and then one "*": their matches are the children
// of the node the names reach, which the paths give without a namespace being built.
bool is_children_selector(const core::AddressLiteral& literal) {
  if (literal.contextual || literal.segments.empty()) return false;
  const std::size_t last = literal.segments.size() - 1;
  if (literal.segments[last].kind != core::AddressSegmentKind::kDirectExpansion) return false;
  for (std::size_t i = 0; i < last; ++i) {
    if (literal.segments[i].kind != core::AddressSegmentKind::kMember) return false;
  }
  return true;
}

}  // namespace

SelectorIndex::SelectorIndex(const NodeMap& nodes) {
  sources_.reserve(nodes.size());
  map_fields_.reserve(nodes.size());
  for (const auto& [path, node] : nodes) {
    sources_.push_back({path, static_cast<std::uint32_t>(map_fields_.size())});
    map_fields_.emplace_back(&node.kind, &node.datatype);
  }
}

SelectorIndex::SelectorIndex(const NodeTable& table) : table_(&table) {
  sources_.reserve(table.size());
  for (const std::uint32_t id : table.sorted()) sources_.push_back({table.path(id), id});
}

const std::string& SelectorIndex::kind_of(const Source& source) const {
  return table_ != nullptr ? table_->entry(source.id).kind() : *map_fields_[source.id].first;
}

const std::optional<std::string>& SelectorIndex::datatype_of(const Source& source) const {
  return table_ != nullptr ? table_->entry(source.id).datatype() : *map_fields_[source.id].second;
}

SelectorIndex::~SelectorIndex() = default;
SelectorIndex::SelectorIndex(SelectorIndex&&) noexcept = default;
SelectorIndex& SelectorIndex::operator=(SelectorIndex&&) noexcept = default;

std::unique_ptr<SelectorIndex::Space> SelectorIndex::build_space(
    const core::AddressLiteral& literal) const {
  const Reach reach = reach_of(literal);
  const std::size_t limit =
      reach.depth ? reach.prefix_steps + *reach.depth : std::numeric_limits<std::size_t>::max();
  BuildTree tree;
  tree.add(0, "$");
  // Byte order of the paths gives every node's children their order. A "?" address is refused
  // before any step, so it needs no tree.
  std::string running;
  walk_reach(sources_, literal, reach, limit,
             [&](const auto& source, const CutSegments& read) {
    const std::vector<core::AddressSegment>& segments = read.segments;
    std::uint32_t current = 0;
    running = "$";
    for (const core::AddressSegment& segment : segments) {
      if (segment.kind == core::AddressSegmentKind::kMember) {
        append_member_step(running, segment.text);
        auto [slot, inserted] = tree.members.try_emplace({current, segment.text}, 0);
        if (inserted) {
          slot->second = tree.add(current, running);
          tree.nodes[slot->second].name = segment.text;
        }
        current = slot->second;
      } else if (segment.kind == core::AddressSegmentKind::kPosition) {
        running.push_back('[');
        base::append_decimal(running, segment.index);
        running.push_back(']');
        auto [slot, inserted] = tree.positions.try_emplace({current, segment.index}, 0);
        if (inserted) {
          slot->second = tree.add(current, running);
          tree.nodes[slot->second].position = segment.index;
        }
        current = slot->second;
      } else if (segment.kind == core::AddressSegmentKind::kAttribute) {
        running.append(".@");
        if (!tree.nodes[current].attribute_space) {
          const auto id = static_cast<std::uint32_t>(tree.nodes.size());
          tree.nodes.push_back(BuildTree::Node{});
          tree.nodes.back().path = running;
          tree.nodes[current].attribute_space = id;
        }
        current = *tree.nodes[current].attribute_space;
      } else {
        return false;
      }
    }
    // A path cut at the reach names a node it does not end at.
    if (read.cut) return true;
    BuildTree::Node& reached = tree.nodes[current];
    reached.datatype = datatype_of(source);
    reached.kind = kind_of(source);
    return true;
  });

  // Children and attribute spaces are created after their owners, so building from the last
  // node back finds every child finished before its parent.
  auto space = std::make_unique<Space>();
  std::vector<core::NamespaceNode> built(tree.nodes.size());
  for (std::size_t i = tree.nodes.size(); i-- > 0;) {
    BuildTree::Node& source = tree.nodes[i];
    core::NamespaceNode& node = built[i];
    node.address = std::move(source.path);
    node.name = std::move(source.name);
    node.position = source.position;
    node.datatype = source.datatype;
    node.datatype_fallback = std::move(source.datatype);
    node.kind = source.kind;
    node.kind_fallback = source.kind;
    node.kind_last_fallback = std::move(source.kind);
    node.children.reserve(source.children.size());
    for (std::uint32_t child : source.children) node.children.push_back(std::move(built[child]));
    if (source.attribute_space) {
      space->attribute_spaces.push_back(std::move(built[*source.attribute_space]));
      node.attribute_space = &space->attribute_spaces.back();
    }
  }
  space->space.root = std::move(built[0]);
  space->space.attribute_spaces = true;
  space->space.parent_traversal = false;
  space->space.local_spaces = false;
  return space;
}

std::optional<PathSet> SelectorIndex::children_of(const core::AddressLiteral& literal) const {
  PathSet paths;
  each_child(literal, [&paths](const std::string& child, const Source&) {
    paths.emplace_hint(paths.end(), child);
  });
  if (paths.size() > core::kMaxResolvedBindings) return std::nullopt;
  return paths;
}

void SelectorIndex::each_child(
    const core::AddressLiteral& literal,
    const std::function<void(const std::string&, const Source&)>& add) const {
  const Reach reach = reach_of(literal);  // the names, and one level below them
  const std::size_t names = reach.prefix_steps;
  // A child is made by the step after the names, on a path whose steps up to it are those
  // names (the resolver follows no other) and of kinds the namespace is built from.
  std::string child;
  walk_reach(sources_, literal, reach, names + 1, [&](const Source& source, const CutSegments& read) {
    const std::vector<core::AddressSegment>& segments = read.segments;
    bool walkable = true;
    bool on_names = true;
    child = "$";
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const core::AddressSegment& segment = segments[i];
      if (segment.kind == core::AddressSegmentKind::kMember) {
        if (i < names && segment.text != literal.segments[i].text) on_names = false;
        append_member_step(child, segment.text);
      } else if (segment.kind == core::AddressSegmentKind::kPosition) {
        if (i < names) on_names = false;
        child.push_back('[');
        base::append_decimal(child, segment.index);
        child.push_back(']');
      } else if (segment.kind == core::AddressSegmentKind::kAttribute) {
        on_names = on_names && i > names;
      } else {
        walkable = false;
        if (i <= names) on_names = false;
        break;
      }
    }
    if (on_names && segments.size() > names) add(child, source);
    return walkable;
  });
}

std::optional<PathSet> SelectorIndex::expand(std::string_view selector,
                                             std::vector<TyrnDiagnostic>& errors) const {
  const auto literal = core::parse_address_literal(selector);
  if (!literal) {
    push_policy_diagnostic(errors, selector);
    return std::nullopt;
  }
  if (is_children_selector(*literal)) {
    std::optional<PathSet> children = children_of(*literal);
    if (!children) push_policy_diagnostic(errors, selector);
    return children;
  }
  return expand_through_namespace(*literal, selector, errors);
}

std::optional<SelectorIndex::Matches> SelectorIndex::expand_matches(
    std::string_view selector, std::vector<TyrnDiagnostic>& errors) const {
  Matches out;
  const auto literal = core::parse_address_literal(selector);
  if (literal && table_ != nullptr && is_children_selector(*literal)) {
    // A child that is the path walked is that node's path; any other is kept as text. The
    // children come in the order of the paths walked, which is byte order but where a child
    // is cut from a longer path: they are sorted then.
    bool ordered = true;
    each_child(*literal, [&](const std::string& child, const Source& source) {
      const Match match = child == source.path
                              ? Match{source.path, source.id}
                              : Match{*out.texts.emplace(child).first, NodeTable::kAbsent};
      if (!out.matches.empty() && !(out.matches.back().path < match.path)) ordered = false;
      out.matches.push_back(match);
    });
    if (!ordered) {
      // Of equal paths the one with a node id stays.
      std::sort(out.matches.begin(), out.matches.end(), [](const Match& a, const Match& b) {
        return a.path != b.path ? a.path < b.path : a.id < b.id;
      });
      out.matches.erase(std::unique(out.matches.begin(), out.matches.end(),
                                    [](const Match& a, const Match& b) { return a.path == b.path; }),
                        out.matches.end());
    }
    if (out.matches.size() > core::kMaxResolvedBindings) {
      push_policy_diagnostic(errors, selector);
      return std::nullopt;
    }
    return out;
  }
  std::optional<PathSet> paths = expand(selector, errors);
  if (!paths) return std::nullopt;
  out.texts = std::move(*paths);
  out.matches.reserve(out.texts.size());
  for (const std::string& path : out.texts) out.matches.push_back({path, NodeTable::kAbsent});
  return out;
}

std::optional<PathSet> SelectorIndex::expand_through_namespace(
    std::string_view selector, std::vector<TyrnDiagnostic>& errors) const {
  const auto literal = core::parse_address_literal(selector);
  if (!literal) {
    push_policy_diagnostic(errors, selector);
    return std::nullopt;
  }
  return expand_through_namespace(*literal, selector, errors);
}

std::optional<PathSet> SelectorIndex::expand_through_namespace(
    const core::AddressLiteral& literal_value, std::string_view selector,
    std::vector<TyrnDiagnostic>& errors) const {
  const core::AddressLiteral* literal = &literal_value;
  const std::unique_ptr<Space> space = build_space(*literal);
  const core::ResolveOutcome outcome = core::resolve_parsed_address(*literal, space->space);
  if (!outcome.ok) {
    push_policy_diagnostic(errors, selector);
    return std::nullopt;
  }
  PathSet paths;
  // The bindings come mostly in byte order: each is tried at the end first.
  for (const core::NamespaceNode* node : outcome.bindings) {
    if (node->address) paths.emplace_hint(paths.end(), *node->address);
  }
  return paths;
}

std::optional<PathSet> build_canonical_paths(std::string_view selector, const NodeMap& nodes,
                                             std::vector<TyrnDiagnostic>& errors) {
  return SelectorIndex(nodes).expand(selector, errors);
}

}  // namespace ovra::tyrn
