// Path texts, reference chains and selector expansion.
#include "tyrn/schema_path.h"

#include <absl/container/flat_hash_map.h>

#include <charconv>
#include <deque>

#include "base/text.h"
#include "core/address/address_literal.h"
#include "core/address/address_resolution.h"

namespace ovra::tyrn {
namespace {

bool is_key_char(char c) { return base::is_ascii_alnum(c) || c == '_'; }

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

// Walks the steps after the root; `on_step(start, segment)` sees each. With `judge_index` off an
// index step only needs its "]". False when a step does not read.
template <typename OnStep>
bool walk_steps(std::string_view path, bool judge_index, OnStep on_step) {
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
      if (judge_index) {
        auto value = read_index_digits(digits);
        if (!value) return false;
        on_step(start, TyrnPathSegment::position(*value), digits);
      } else {
        on_step(start, TyrnPathSegment{"index", std::nullopt, std::nullopt}, digits);
      }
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

void append_member_step(std::string& out, std::string_view key) {
  if (is_plain_key(key)) {
    out.push_back('.');
    out.append(key);
  } else {
    out.append(".[");
    append_quoted_key(out, key);
    out.push_back(']');
  }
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
      walk_steps(path, true, [&](std::size_t, TyrnPathSegment segment, std::string_view last) {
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
  if (path.size() < 2) return std::string("$");
  std::size_t last_start = 1;
  const bool read = walk_steps(
      path, false,
      [&](std::size_t start, const TyrnPathSegment&, std::string_view) { last_start = start; });
  if (!read) return std::nullopt;
  return std::string(path.substr(0, last_start));
}

std::string path_text_from_segments(const std::vector<TyrnPathSegment>& segments) {
  std::string out = "$";
  for (const TyrnPathSegment& segment : segments) {
    if (segment.kind == "member") {
      append_member_step(out, segment.key.value_or(std::string()));
    } else if (segment.kind == "index") {
      out.push_back('[');
      if (segment.index && segment.index->is_number()) {
        out.append(json_text(*segment.index));
      } else if (segment.index && segment.index->is_string()) {
        out.append(segment.index->as_string());
      } else {
        out.push_back('?');
      }
      out.push_back(']');
    } else if (segment.kind == "attribute") {
      append_attribute_step(out, segment.key.value_or(std::string()));
    }
  }
  return out;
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
    auto target = nodes.find(*slot);
    if (target == nodes.end()) break;
    if (!is_reference_node(target->second)) {
      outcome = target->second;
      break;
    }
    current = &target->second;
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

  // Paths as deep as the input makes the tree as deep: it is taken apart with a stack.
  ~Space() {
    std::vector<core::NamespaceNode> pending;
    auto take_children = [&pending](core::NamespaceNode& node) {
      for (core::NamespaceNode& child : node.children) pending.push_back(std::move(child));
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

}  // namespace

SelectorIndex::SelectorIndex(const NodeMap& nodes) : space_(std::make_unique<Space>()) {
  BuildTree tree;
  tree.add(0, "$");
  for (const auto& [path, entry] : nodes) {
    auto literal = core::parse_address_literal(address_text_of(path));
    if (!literal) continue;
    std::uint32_t current = 0;
    std::string running = "$";
    bool complete = true;
    for (const core::AddressSegment& segment : literal->segments) {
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
        complete = false;
        break;
      }
    }
    if (!complete) continue;
    BuildTree::Node& reached = tree.nodes[current];
    reached.datatype = entry.datatype;
    reached.kind = entry.kind;
  }

  // Children and attribute spaces are created after their owners, so building from the last
  // node back finds every child finished before its parent.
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
      space_->attribute_spaces.push_back(std::move(built[*source.attribute_space]));
      node.attribute_space = &space_->attribute_spaces.back();
    }
  }
  space_->space.root = std::move(built[0]);
  space_->space.attribute_spaces = true;
  space_->space.parent_traversal = false;
  space_->space.local_spaces = false;
}

SelectorIndex::~SelectorIndex() = default;
SelectorIndex::SelectorIndex(SelectorIndex&&) noexcept = default;
SelectorIndex& SelectorIndex::operator=(SelectorIndex&&) noexcept = default;

std::optional<PathSet> SelectorIndex::expand(std::string_view selector,
                                             std::vector<TyrnDiagnostic>& errors) const {
  const core::ResolveOutcome outcome = core::resolve_address_text(selector, space_->space);
  if (!outcome.ok) {
    push_policy_diagnostic(errors, selector);
    return std::nullopt;
  }
  PathSet paths;
  for (const core::NamespaceNode* node : outcome.bindings) {
    if (node->address) paths.insert(*node->address);
  }
  return paths;
}

std::optional<PathSet> build_canonical_paths(std::string_view selector, const NodeMap& nodes,
                                             std::vector<TyrnDiagnostic>& errors) {
  return SelectorIndex(nodes).expand(selector, errors);
}

}  // namespace ovra::tyrn
