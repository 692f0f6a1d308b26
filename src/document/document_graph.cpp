// Reading a built graph: node fields decoded from the compact records, and the three indexes.
#include "document/document_graph.h"

#include <absl/hash/hash.h>
#include <absl/strings/string_view.h>

#include <cstring>

#include "base/internal_fault.h"
#include "document/graph_storage.h"
#include "oxt/event.h"

namespace ovra::document {

namespace storage {

namespace {
// Answers lookups and field reads on a finished graph without changing it. A lookup hashes its
// key, lets a NodeTable propose candidates by tag, and confirms each by comparing the stored text,
// since different keys can share a tag. A DocumentNode holds just a graph pointer and a number;
// its getters fetch the compact record through the range check in DocumentGraph::record and decode
// the texts anew on each call. The decoding relies on the flags and the field order with which the
// record was written.
absl::string_view absl_view(std::string_view text) { return {text.data(), text.size()}; }
}  // namespace

std::uint64_t plane_key_hash(SourcePlane plane, std::string_view tail) {
  // The plane is also written into the low bits of the index tag, so that equal tags mean equal
  // planes and a candidate needs only its text compared.
  constexpr std::uint64_t kPlaneBits = std::uint64_t{3} << 32;
  const std::uint64_t hash = absl::HashOf(static_cast<std::uint8_t>(plane), absl_view(tail));
  // Bits 32 and 33 are cleared and then hold the plane: kBody (0) leaves both clear, kHeader (1)
  // sets bit 32, kNone (2) sets bit 33. A plane value above 3 would spill into the hash bits and
  // break the rule that equal tags mean equal planes.
  return (hash & ~kPlaneBits) | (static_cast<std::uint64_t>(plane) << 32);
}

// The parent is part of the key because one index serves the children of many parents. Abseil
// hashes may differ from one process to the next, so these values must not be stored outside the
// running program.
std::uint64_t member_key_hash(std::uint32_t parent, std::string_view name) {
  return absl::HashOf(parent, absl_view(name));
}

std::uint64_t identity_key_hash(std::string_view identity) {
  return absl::HashOf(absl_view(identity));
}

}  // namespace storage

using namespace storage;

std::string_view source_plane_name(SourcePlane plane) {
  switch (plane) {
    case SourcePlane::kBody: return "body";
    case SourcePlane::kHeader: return "header";
    case SourcePlane::kNone: return "none";
  }
  // Reached only by a value that is none of the enumerators, such as one made by a cast.
  return "none";
}

std::string_view capability_level_name(CapabilityLevel level) {
  switch (level) {
    case CapabilityLevel::kComplete: return "complete";
    case CapabilityLevel::kPartial: return "partial";
    case CapabilityLevel::kNotSupplied: return "not_supplied";
    case CapabilityLevel::kNotCollected: return "not_collected";
    case CapabilityLevel::kNotApplicable: return "not_applicable";
  }
  return "not_applicable";
}

namespace {

// A node's texts, decoded from its record in the stored order.
struct NodeTexts {
  std::string_view plane_path;
  std::optional<std::string_view> key;
  std::optional<std::string_view> identity;
  std::optional<std::string_view> datatype;
  std::optional<std::string_view> value;
  // An index into the graph's origins_, not the text itself; origin() turns it into the text.
  std::optional<std::uint64_t> origin;
  std::optional<std::string_view> span;
  std::optional<std::uint64_t> type_arguments;
};

// The record holds no offsets, so a field's start is known only once the fields before it have
// been read. The calls below must therefore follow the stored order exactly, and `flags` must come
// from the same node as `at`.
NodeTexts decode_texts(const char* at, std::uint16_t flags) {
  NodeTexts out;
  at = read_text(at, out.plane_path);
  auto text = [&](NodeFlag flag, std::optional<std::string_view>& field) {
    // An absent field takes no bytes in the record, so the cursor stays where it is.
    if ((flags & flag) == 0) return;
    std::string_view view;
    at = read_text(at, view);
    field = view;
  };
  auto number = [&](NodeFlag flag, std::optional<std::uint64_t>& field) {
    if ((flags & flag) == 0) return;
    std::uint64_t value = 0;
    at = read_varint(at, value);
    field = value;
  };
  if ((flags & kKeyIsTail) != 0) {
    // The key is not stored a second time here but cut from the path: "$.a.b" has its last dot at
    // 3, which gives "b". The flag thus fits only keys that contain no dot themselves.
    out.key = out.plane_path.substr(out.plane_path.rfind('.') + 1);
  } else {
    text(kHasKey, out.key);
  }
  text(kHasIdentity, out.identity);
  text(kHasDatatype, out.datatype);
  text(kHasValue, out.value);
  number(kHasOrigin, out.origin);
  text(kHasSpan, out.span);
  number(kHasTypeArguments, out.type_arguments);
  return out;
}

// The key alone, for the scans that compare many children's keys.
std::optional<std::string_view> stored_key(const char* at, std::uint16_t flags) {
  // Tested before kKeyIsTail, while decode_texts tests kKeyIsTail first; the two agree as long as
  // a record with kKeyIsTail also has kHasKey.
  if ((flags & kHasKey) == 0) return std::nullopt;
  std::string_view plane_path;
  at = read_text(at, plane_path);
  if ((flags & kKeyIsTail) != 0) return plane_path.substr(plane_path.rfind('.') + 1);
  std::string_view key;
  read_text(at, key);
  return key;
}

}  // namespace

DocumentGraph::DocumentGraph() = default;
DocumentGraph::DocumentGraph(DocumentGraph&&) noexcept = default;
DocumentGraph& DocumentGraph::operator=(DocumentGraph&&) noexcept = default;
DocumentGraph::~DocumentGraph() = default;

const DocumentGraph::NodeRecord& DocumentGraph::record(NodeIndex index) const {
  if (index >= nodes_.size()) base::internal_fault("document node index out of range");
  return nodes_[index];
}

DocumentNode DocumentGraph::node(NodeIndex index) const {
  // Called for its range check alone, because the DocumentNode constructor does not check the
  // index.
  record(index);
  return DocumentNode(*this, index);
}

std::optional<NodeIndex> DocumentGraph::find_plane_path(SourcePlane plane,
                                                        std::string_view plane_path) const {
  // Apart from turning away texts that are no plane path, this makes the substr(1) below valid.
  // The hash covers the path without its "$", so "$.a" is hashed as ".a", just as find_path does
  // it.
  if (plane_path.empty() || plane_path[0] != '$') return std::nullopt;
  return find_plane_path(plane, plane_path, plane_key_hash(plane, plane_path.substr(1)));
}

const char* DocumentGraph::text_record(std::uint32_t ref) const {
  return text_record_at(text_pages_, ref);
}

// The plane is checked by the hash's tag (plane_key_hash).
std::optional<NodeIndex> DocumentGraph::find_plane_path([[maybe_unused]] SourcePlane plane,
                                                        std::string_view plane_path,
                                                        std::uint64_t hash) const {
  const std::uint32_t found = path_index_.find(index_tag(hash), [&](TextRef candidate) {
    return stored_plane_path(record_texts(text_record(candidate))) == plane_path;
  });
  if (found == NodeTable::kNone) return std::nullopt;
  // The index slot names a text record, not a node; the node's number is read from that record.
  return record_node(text_record(found));
}

std::optional<NodeIndex> DocumentGraph::find_path(std::string_view path) const {
  // The root has neither plane prefix, so it is answered before the prefixes are tried.
  if (path == "$") return kRootNode;
  constexpr std::string_view kBody = "$.body";
  constexpr std::string_view kHeader = "$.header";
  SourcePlane plane;
  std::string_view tail;
  if (path.starts_with(kBody)) {
    plane = SourcePlane::kBody;
    // "$.body.a" leaves ".a", the tail of the plane path "$.a"; "$.body" alone leaves an empty
    // tail, which matches the plane root "$".
    tail = path.substr(kBody.size());
  } else if (path.starts_with(kHeader)) {
    plane = SourcePlane::kHeader;
    tail = path.substr(kHeader.size());
  } else {
    return std::nullopt;
  }
  // The plane path is "$" followed by the tail; compared in two pieces so nothing is built.
  const std::uint32_t found =
      path_index_.find(index_tag(plane_key_hash(plane, tail)), [&](TextRef candidate) {
        return stored_plane_path(record_texts(text_record(candidate))).substr(1) == tail;
      });
  if (found == NodeTable::kNone) return std::nullopt;
  return record_node(text_record(found));
}

NodeIndexList DocumentGraph::find_identity(std::string_view identity) const {
  const std::uint32_t list =
      identity_index_.find(index_tag(identity_key_hash(identity)), [&](std::uint32_t candidate) {
        // Candidates are list numbers. All nodes of a list share one identity, so comparing the
        // first is enough, and a list must never be empty.
        return node(identity_lists_[identity_offsets_[candidate]]).identity() == identity;
      });
  if (list == NodeTable::kNone) return {};
  // The offsets hold one entry more than there are lists, so that the last list has an end too.
  // With offsets 0, 2, 3, list 0 is the entries 0 and 1, and list 1 is entry 2.
  return NodeIndexList(identity_lists_)
      .subspan(identity_offsets_[list], identity_offsets_[list + 1] - identity_offsets_[list]);
}

std::optional<NodeIndex> DocumentGraph::find_member(NodeIndex parent, std::string_view name) const {
  const NodeRecord& owner = record(parent);
  if ((owner.flags & kMembersIndexed) != 0) {
    const auto owner_index = static_cast<std::uint32_t>(parent);
    const std::uint32_t found = member_index_.find(
        index_tag(member_key_hash(owner_index, name)), [&](std::uint32_t candidate) {
          const NodeRecord& child = nodes_[candidate];
          // The tag alone does not prove the parent, so both the parent and the key are compared.
          return child.parent == owner_index && stored_key(child.texts, child.flags) == name;
        });
    if (found == NodeTable::kNone) return std::nullopt;
    return found;
  }
  for (std::uint32_t child : node(parent).children()) {
    // Scanning in attach order makes the first of several equal keys win. A child without a key
    // matches no name, not even an empty one.
    if (stored_key(nodes_[child].texts, nodes_[child].flags) == name) return child;
  }
  return std::nullopt;
}

std::optional<NodeIndex> DocumentGraph::find_position(NodeIndex parent,
                                                      std::uint64_t position) const {
  const NodeIndexList children = node(parent).children();
  // Positional children of lists, tuples and node heads are attached as 0, 1, 2, ... in order,
  // and a node literal's all stand at 0, so the child at that ordinal, when it carries the
  // position, is the first that does.
  if (position < children.size() && nodes_[children[position]].position == position) {
    return children[position];
  }
  // For every other kind the test above has settled the answer: position 5 in a list of three
  // children is simply absent. Only a node literal can have the position at a different ordinal,
  // so only there is a scan worth its cost.
  if (record(parent).kind != static_cast<std::uint8_t>(oxt::OxtKind::NodeLiteral)) {
    return std::nullopt;
  }
  for (std::uint32_t child : children) {
    if (nodes_[child].position == position) return child;
  }
  return std::nullopt;
}

std::size_t DocumentGraph::text_bytes() const { return text_bytes_; }

// Vectors count by capacity, so reserved but unused room is included. The text bytes are taken
// out, which lets this figure be added to text_bytes() without counting them twice.
std::size_t DocumentGraph::structure_bytes() const {
  // The node numbers and alignment in the text space are the indexes', not the texts'.
  std::size_t bytes = sizeof(DocumentGraph) + nodes_.capacity() * sizeof(NodeRecord) +
                      children_.capacity() * sizeof(std::uint32_t) +
                      text_blocks_.capacity() * sizeof(text_blocks_[0]) +
                      text_pages_.capacity() * sizeof(const char*) +
                      (text_space_used_ - text_bytes_) +
                      origins_.capacity() * sizeof(std::string) +
                      type_arguments_.capacity() * sizeof(TypeArguments) + path_index_.bytes() +
                      member_index_.bytes() + identity_index_.bytes() +
                      identity_lists_.capacity() * sizeof(std::uint32_t) +
                      identity_offsets_.capacity() * sizeof(std::uint32_t);
  return bytes;
}

// Keeps the graph's address, so a view does not follow a graph that is moved to another object.
DocumentNode::DocumentNode(const DocumentGraph& graph, NodeIndex index)
    : graph_(&graph), index_(index) {}

namespace {
std::optional<NodeIndex> optional_index(std::uint32_t value) {
  // The same value as DocumentGraph::kNoNode. It marks an absent position as well as an absent
  // node, so no real number may reach it.
  if (value == 0xFFFFFFFFu) return std::nullopt;
  return value;
}
}  // namespace

std::optional<NodeIndex> DocumentNode::parent() const {
  return optional_index(graph_->record(index_).parent);
}

std::optional<NodeIndex> DocumentNode::attribute_space() const {
  return optional_index(graph_->record(index_).attribute_space);
}

std::optional<std::uint64_t> DocumentNode::position() const {
  return optional_index(graph_->record(index_).position);
}

std::string_view DocumentNode::plane_path() const {
  return stored_plane_path(graph_->record(index_).texts);
}

std::string DocumentNode::path() const {
  const SourcePlane plane = source_plane();
  if (plane == SourcePlane::kNone) return "$";
  const std::string_view tail = plane_path().substr(1);
  std::string out;
  // "$.header" is 8 characters and "$.body" 6, so this room is enough for either prefix.
  out.reserve(8 + tail.size());
  out.append(plane == SourcePlane::kBody ? "$.body" : "$.header");
  out.append(tail);
  return out;
}

NodeIndexList DocumentNode::children() const {
  const auto& nodes = graph_->nodes_;
  const std::uint32_t begin = graph_->record(index_).first_child;
  // A node's children end where the next node's begin, so even a childless node needs a correct
  // first_child. With first_child 0, 2, 2 and five entries, node 0 has two children, node 1 none
  // and node 2 three. The last node has no successor and ends at the end of children_.
  const std::uint32_t end = index_ + 1 < nodes.size()
                                ? nodes[index_ + 1].first_child
                                : static_cast<std::uint32_t>(graph_->children_.size());
  return NodeIndexList(graph_->children_).subspan(begin, end - begin);
}

std::string_view DocumentNode::kind() const {
  const std::uint8_t kind = graph_->record(index_).kind;
  // An attribute space is not an OxtKind, so it must be caught before the cast.
  if (kind == kAttributeSpaceKind) return "attributeSpace";
  return oxt::oxt_kind_name(static_cast<oxt::OxtKind>(kind));
}

std::span<const oxt::OxtGenericArgument> DocumentNode::generics() const {
  const auto& node = graph_->record(index_);
  // The number is the last field of the record, so all the texts before it are decoded to reach
  // it. Generics and clarifiers share one entry, which may have either list empty.
  const std::optional<std::uint64_t> arguments = decode_texts(node.texts, node.flags).type_arguments;
  if (!arguments) return {};
  return graph_->type_arguments_[*arguments].generics;
}

std::span<const oxt::OxtClarifier> DocumentNode::clarifiers() const {
  const auto& node = graph_->record(index_);
  const std::optional<std::uint64_t> arguments = decode_texts(node.texts, node.flags).type_arguments;
  if (!arguments) return {};
  return graph_->type_arguments_[*arguments].clarifiers;
}

std::optional<std::string_view> DocumentNode::event_address() const {
  if ((graph_->record(index_).flags & kHasLineage) == 0) return std::nullopt;
  return plane_path();
}

std::optional<std::string_view> DocumentNode::key() const {
  const auto& node = graph_->record(index_);
  // Stops after the key instead of decoding the whole record, as the other optional texts do.
  return stored_key(node.texts, node.flags);
}

std::optional<std::string_view> DocumentNode::identity() const {
  const auto& node = graph_->record(index_);
  return decode_texts(node.texts, node.flags).identity;
}

std::optional<std::string_view> DocumentNode::datatype() const {
  const auto& node = graph_->record(index_);
  return decode_texts(node.texts, node.flags).datatype;
}

std::optional<std::string_view> DocumentNode::value() const {
  const auto& node = graph_->record(index_);
  return decode_texts(node.texts, node.flags).value;
}

std::optional<std::string_view> DocumentNode::origin() const {
  const auto& node = graph_->record(index_);
  const std::optional<std::uint64_t> origin = decode_texts(node.texts, node.flags).origin;
  if (!origin) return std::nullopt;
  return graph_->origins_[*origin];
}

std::optional<std::string_view> DocumentNode::span() const {
  const auto& node = graph_->record(index_);
  return decode_texts(node.texts, node.flags).span;
}

std::optional<NodeLineage> DocumentNode::lineage() const {
  const auto& node = graph_->record(index_);
  // Tested first because event_ordinal keeps its 0xFFFFFFFF default unless it is set, and the
  // record has no other sign that a node came from an event.
  if ((node.flags & kHasLineage) == 0) return std::nullopt;
  return NodeLineage{plane_path(), node.event_ordinal};
}

SourcePlane DocumentNode::source_plane() const { return graph_->record(index_).plane; }

}  // namespace ovra::document
