// build_document: the three roots, then one node per portable event, each attached to the node
// its address names as parent, with attribute spaces made on the way. The indexes are finished
// here, on the building thread; a built graph is never written again.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "address/address.h"
#include "base/internal_fault.h"
#include "base/text.h"
#include "document/document_build.h"
#include "document/graph_storage.h"
#include "oxt/canonical_path.h"
#include "oxt/event.h"

namespace ovra::document {

using namespace storage;

namespace {

constexpr std::uint8_t kObjectKind = static_cast<std::uint8_t>(oxt::OxtKind::ObjectNode);
// Node numbers stay below this so that indexes, counts and table slots fit their 32-bit fields.
constexpr std::size_t kMaxNodes = 0x7FFFFFFF;
constexpr std::size_t kFirstBlockBytes = std::size_t{64} << 10;

std::string_view plane_word(SourcePlane plane) {
  return plane == SourcePlane::kHeader ? "header" : "body";
}

// The full graph path of a text beginning with "$" in a plane.
std::string full_path(SourcePlane plane, std::string_view text) {
  if (text.empty() || text[0] != '$') {
    base::internal_fault("document event addresses are absolute");
  }
  std::string out = "$.";
  out.append(plane_word(plane));
  out.append(text.substr(1));
  return out;
}

bool is_identifier_start(char c) { return base::is_ascii_alpha(c) || c == '_'; }
bool is_identifier_char(char c) { return base::is_ascii_alnum(c) || c == '_'; }

std::optional<std::uint32_t> optional_node(std::uint32_t node) {
  if (node == 0xFFFFFFFFu) return std::nullopt;
  return node;
}

}  // namespace

bool storage::append_plain_steps(std::string_view steps,
                                 std::vector<address::AddressSegment>& out) {
  const std::size_t kept = out.size();
  std::size_t at = 0;
  auto refuse = [&] {
    out.resize(kept);
    return false;
  };
  while (at < steps.size()) {
    if (steps[at] == '.' && at + 1 < steps.size()) {
      const char first = steps[at + 1];
      if (first == '@') {
        out.push_back(address::AddressSegment::attribute());
        at += 2;
        continue;
      }
      if (!is_identifier_start(first)) return refuse();
      const std::size_t from = at + 1;
      at = from + 1;
      while (at < steps.size() && is_identifier_char(steps[at])) ++at;
      out.push_back(address::AddressSegment::member(std::string(steps.substr(from, at - from))));
      continue;
    }
    if (steps[at] != '[') return refuse();
    // Up to six digits without a leading zero stay within every limit the parser applies.
    const std::size_t from = at + 1;
    std::size_t end = from;
    std::uint64_t index = 0;
    while (end < steps.size() && end - from < 7 && base::is_ascii_digit(steps[end])) {
      index = index * 10 + static_cast<std::uint64_t>(steps[end] - '0');
      ++end;
    }
    const std::size_t digits = end - from;
    if (digits == 0 || digits > 6 || (digits > 1 && steps[from] == '0') || end >= steps.size() ||
        steps[end] != ']' || index > address::kPortablePositionIndexLimit) {
      return refuse();
    }
    out.push_back(address::AddressSegment::position(index));
    at = end + 1;
  }
  return true;
}

class GraphBuilder {
 public:
  GraphBuilder(std::string source, std::size_t event_count) : graph_(new DocumentGraph()) {
    graph_->source_ = std::move(source);
    graph_->nodes_.reserve(event_count + 3);
    graph_->path_index_.reserve(event_count + 3);
    // Attribute spaces come on top of the event nodes: the builder's own lists leave room for
    // them instead of growing by copies (the unused rest of the room is never touched).
    const std::size_t nodes = event_count + event_count / 8 + 3;
    pending_hashes_.reserve(nodes);
    pending_records_.reserve(nodes);
    attachments_.reserve(event_count + 2);
    child_counts_.reserve(nodes);
    const NodeFields object = synthetic(kObjectKind);
    push_document_node("$", std::nullopt, std::nullopt, SourcePlane::kNone, object, false);
    push_document_node("$", kRootNode, "header", SourcePlane::kHeader, object, true);
    push_document_node("$", kRootNode, "body", SourcePlane::kBody, object, true);
  }

  // Adds the event's node, or gives the fault that stops the build: the first, in event order,
  // that checking each event in full as it comes would give.
  std::optional<DocumentError> add_event(const portable::PortableEvent& event,
                                        std::uint64_t ordinal);
  std::expected<SharedDocumentGraph, DocumentError> finish();

 private:
  // What a node carries beyond its place in the tree.
  struct NodeFields {
    std::uint8_t kind = 0;
    std::optional<std::uint64_t> position;
    const portable::PortableEvent* event = nullptr;  // none for roots and attribute spaces
    std::uint64_t ordinal = 0;
    std::optional<std::uint64_t> path_hash;  // the plane path's index hash, when known
  };
  static NodeFields synthetic(std::uint8_t kind) {
    NodeFields fields;
    fields.kind = kind;
    return fields;
  }

  // Appends a node whose plane path is `plane_path`, enters it in the path index and, with
  // `link`, among its parent's children. Existing paths are the callers' to check.
  std::uint32_t push_document_node(std::string_view plane_path, std::optional<NodeIndex> parent,
                                   std::optional<std::string_view> key, SourcePlane plane,
                                   const NodeFields& fields, bool link);

  // The path index is filled in batches (index_pending), not node by node: entering each node
  // as it is made costs a cache miss per node on large graphs, and so would checking each new
  // path against the index. A path repeated within a batch is found when the batch goes in, and
  // the earliest repeat is the fault the build reports, which is the fault the node-by-node
  // check would have stopped at: everything built before it is the same either way, and a
  // later event's own fault is reported only when no earlier path repeats. The builder never
  // reads the index without entering the pending nodes first.
  void index_pending();
  // The fault to report in place of `error` (none when the event was added): an earlier
  // repeated path, else the event's own repeated path once its walk is done, else `error`.
  std::optional<DocumentError> settle(std::optional<DocumentError> error);

  std::optional<std::uint32_t> find(SourcePlane plane, std::string_view plane_path) {
    index_pending();
    const std::optional<NodeIndex> found = graph_->find_plane_path(plane, plane_path);
    if (!found) return std::nullopt;
    return static_cast<std::uint32_t>(*found);
  }

  // The node at `plane_path`: events come in document order, so it is nearly always a plane
  // root, the last event's node or one of its ancestors, which are still in the cache; the index
  // otherwise.
  std::optional<std::uint32_t> find_recent(SourcePlane plane, std::string_view plane_path) {
    if (plane_path == "$") {
      return static_cast<std::uint32_t>(plane == SourcePlane::kBody ? kBodyRootNode
                                                                    : kHeaderRootNode);
    }
    std::uint32_t at = last_node_;
    for (int steps = 0; steps < 16 && at != DocumentGraph::kNoNode; ++steps) {
      const DocumentGraph::NodeRecord& node = graph_->nodes_[at];
      if (node.plane == plane && stored_plane_path(node.texts) == plane_path) return at;
      at = node.parent;
    }
    return find(plane, plane_path);
  }

  // The checks and the node of add_event; their own order decides between an event's faults.
  std::optional<DocumentError> place_event(const portable::PortableEvent& event,
                                          std::uint64_t ordinal);

  // Parses the event's address into segments_. Events come in document order, so the address
  // nearly always extends the address of a recent event, an ancestor of the new node, whose
  // steps are already known: only the rest is parsed (as an address of its own, "$" followed
  // by it). The grammar has no state between steps, so that gives the same steps as parsing the
  // whole text; on a failure the whole text is parsed again for the error it reports.
  std::optional<DocumentError> parse_event_address(SourcePlane plane, std::string_view address);

  // The kind a name spells; the projection hands out the kind table's own texts, so the text
  // of the last kind seen is nearly always the same text again.
  std::optional<oxt::OxtKind> kind_of(std::string_view name) {
    if (name.data() != last_kind_name_.data() || name.size() != last_kind_name_.size()) {
      last_kind_ = oxt::oxt_kind_from_name(name);
      last_kind_name_ = name;
    }
    return last_kind_;
  }

  // Room for a text record of `size` bytes (the node number included) and its reference.
  std::pair<char*, TextRef> allocate_record(std::size_t size);
  std::uint32_t intern_origin(std::string_view origin);
  void enter_identity(std::string_view identity, std::uint32_t node);
  void index_members();

  std::unique_ptr<DocumentGraph> graph_;
  // The path hashes and text records of the nodes not in the path index yet.
  std::vector<std::uint64_t> pending_hashes_;
  std::vector<TextRef> pending_records_;
  std::optional<DuplicateAddress> first_repeat_;  // the earliest node repeating a path
  // Set once the event's walk is done: its own path, to check for a repeat on a fault after it.
  struct OwnPath {
    SourcePlane plane;
    std::string_view address;
    std::uint64_t hash;
  };
  std::optional<OwnPath> own_path_;
  // (parent, child) in attach order; turned into the children lists at the end.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> attachments_;
  std::vector<std::uint32_t> child_counts_;
  // (identity list, node) in creation order, and the first node of each list.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> identity_entries_;
  std::vector<std::uint32_t> identity_first_;
  // The shared block records go into: its rest, its first page and the bytes used; each new
  // one twice as large as the last up to kHugeBytes, so a small graph keeps small blocks.
  char* block_at_ = nullptr;
  std::size_t block_left_ = 0;
  std::size_t block_page_ = 0;
  std::size_t block_used_ = 0;
  std::size_t next_block_bytes_ = kFirstBlockBytes;
  std::string prefix_;  // the walk's rendered prefix, kept for the next event's known steps
  // The steps of the last event's address and their rendering, and the chain of recent event
  // nodes along it, each with the leading steps (and rendered text) that spell its own address.
  std::vector<address::AddressSegment> segments_;
  struct ChainEntry {
    std::uint32_t node;
    std::size_t steps;     // leading steps of segments_ that spell the node's address
    std::size_t rendered;  // length of prefix_ once those steps are rendered
  };
  std::vector<ChainEntry> chain_;
  std::size_t known_steps_ = 0;  // steps of segments_ a chain entry already walked
  std::string rest_;
  std::uint32_t last_node_ = 0;
  std::string_view last_kind_name_;
  std::optional<oxt::OxtKind> last_kind_;
};

std::pair<char*, TextRef> GraphBuilder::allocate_record(std::size_t size) {
  DocumentGraph& graph = *graph_;
  size = (size + kRecordAlign - 1) / kRecordAlign * kRecordAlign;
  graph.text_space_used_ += size;
  // A new block of `bytes` and its first page's number.
  auto new_block = [&](std::size_t bytes) {
    const std::size_t first_page = graph.text_pages_.size();
    const std::size_t pages = (bytes + kTextPageBytes - 1) / kTextPageBytes;
    if (first_page + pages > kMaxTextPages) throw std::bad_alloc();
    std::unique_ptr<char[], FreeMemory> owned(
        static_cast<char*>(allocate_random_access(bytes, false)));
    char* block = owned.get();
    graph.text_blocks_.push_back(std::move(owned));
    for (std::size_t i = 0; i < pages; ++i) graph.text_pages_.push_back(block + i * kTextPageBytes);
    return std::pair{block, first_page};
  };
  if (size > kTextPageBytes / 4) {
    // Large records get a block of their own, so the shared block's rest is not wasted.
    const auto [block, page] = new_block(size);
    return {block, text_ref(page, 0)};
  }
  if (size > block_left_) {
    const std::size_t bytes = std::max(next_block_bytes_, size);
    std::tie(block_at_, block_page_) = new_block(bytes);
    block_left_ = bytes;
    block_used_ = 0;
    next_block_bytes_ = std::min(2 * next_block_bytes_, kHugeBytes);
  }
  const std::size_t offset = block_used_;
  char* out = block_at_;
  block_at_ += size;
  block_left_ -= size;
  block_used_ += size;
  return {out, text_ref(block_page_ + offset / kTextPageBytes, offset % kTextPageBytes)};
}

std::uint32_t GraphBuilder::intern_origin(std::string_view origin) {
  // Every event of one projection carries the same origin, so the last one is nearly always it.
  auto& origins = graph_->origins_;
  for (std::size_t i = origins.size(); i-- > 0;) {
    if (origins[i] == origin) return static_cast<std::uint32_t>(i);
    if (origins.size() - i >= 4) break;
  }
  origins.emplace_back(origin);
  return static_cast<std::uint32_t>(origins.size() - 1);
}

void GraphBuilder::enter_identity(std::string_view identity, std::uint32_t node) {
  const std::uint64_t hash = identity_key_hash(identity);
  std::uint32_t list =
      graph_->identity_index_.find(index_tag(hash), [&](std::uint32_t candidate) {
        return graph_->node(identity_first_[candidate]).identity() == identity;
      });
  if (list == NodeTable::kNone) {
    list = static_cast<std::uint32_t>(identity_first_.size());
    identity_first_.push_back(node);
    graph_->identity_index_.insert(NodeTable::word(index_tag(hash), list));
  }
  identity_entries_.emplace_back(list, node);
}

std::uint32_t GraphBuilder::push_document_node(std::string_view plane_path,
                                               std::optional<NodeIndex> parent,
                                               std::optional<std::string_view> key,
                                               SourcePlane plane, const NodeFields& fields,
                                               bool link) {
  auto& nodes = graph_->nodes_;
  if (nodes.size() >= kMaxNodes) throw std::bad_alloc();
  const auto index = static_cast<std::uint32_t>(nodes.size());
  DocumentGraph::NodeRecord record;
  record.kind = fields.kind;
  record.plane = plane;
  if (parent) record.parent = static_cast<std::uint32_t>(*parent);
  if (fields.position) record.position = static_cast<std::uint32_t>(*fields.position);

  // The text record: the plane path, then each present field in the stored order.
  const portable::PortableEvent* event = fields.event;
  std::size_t size = varint_size(plane_path.size()) + plane_path.size();
  auto add_text = [&](std::optional<std::string_view> text, NodeFlag flag) {
    if (!text) return;
    record.flags |= flag;
    size += varint_size(text->size()) + text->size();
  };
  if (key) {
    const std::size_t dot = plane_path.size() - key->size() - 1;
    if (plane_path.size() > key->size() && plane_path.ends_with(*key) && plane_path[dot] == '.' &&
        key->find('.') == std::string_view::npos) {
      record.flags |= kHasKey | kKeyIsTail;
    } else {
      add_text(key, kHasKey);
    }
  }
  std::optional<std::uint32_t> origin;
  std::optional<std::uint32_t> type_arguments;
  if (event != nullptr) {
    record.flags |= kHasLineage;
    record.event_ordinal = static_cast<std::uint32_t>(fields.ordinal);
    add_text(event->identity, kHasIdentity);
    add_text(event->datatype, kHasDatatype);
    add_text(event->value, kHasValue);
    if (event->origin) {
      origin = intern_origin(*event->origin);
      record.flags |= kHasOrigin;
      size += varint_size(*origin);
    }
    add_text(event->span, kHasSpan);
    if (!event->generics.empty() || !event->clarifiers.empty()) {
      type_arguments = static_cast<std::uint32_t>(graph_->type_arguments_.size());
      graph_->type_arguments_.push_back(
          {event->generics, event->clarifiers});
      record.flags |= kHasTypeArguments;
      size += varint_size(*type_arguments);
    }
  }
  graph_->text_bytes_ += size;
  auto [out, ref] = allocate_record(kRecordNodeBytes + size);
  std::memcpy(out, &index, sizeof index);
  out += kRecordNodeBytes;
  record.texts = out;
  auto write = [&](std::string_view text) {
    out = write_varint(out, text.size());
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    out += text.size();
  };
  write(plane_path);
  if (key && (record.flags & kKeyIsTail) == 0) write(*key);
  if (event != nullptr) {
    if (event->identity) write(*event->identity);
    if (event->datatype) write(*event->datatype);
    if (event->value) write(*event->value);
    if (origin) out = write_varint(out, *origin);
    if (event->span) write(*event->span);
    if (type_arguments) out = write_varint(out, *type_arguments);
  }

  nodes.push_back(record);
  pending_records_.push_back(ref);
  child_counts_.push_back(0);
  pending_hashes_.push_back(fields.path_hash ? *fields.path_hash
                                             : plane_key_hash(plane, plane_path.substr(1)));
  if (link && parent) {
    attachments_.emplace_back(static_cast<std::uint32_t>(*parent), index);
    ++child_counts_[*parent];
  }
  if (event != nullptr && event->identity) {
    enter_identity(graph_->node(index).identity().value(), index);
  }
  return index;
}

namespace {
const address::GrammarOptions& segments_only() {
  // The core's address literal reading, without the canonical text it would also write.
  static const address::GrammarOptions options = [] {
    address::GrammarOptions out;
    out.canonical_text = false;
    return out;
  }();
  return options;
}
}  // namespace

std::optional<DocumentError> GraphBuilder::parse_event_address(SourcePlane plane,
                                                               std::string_view address) {
  while (!chain_.empty()) {
    const ChainEntry entry = chain_.back();
    const DocumentGraph::NodeRecord& node = graph_->nodes_[entry.node];
    const std::string_view known = stored_plane_path(node.texts);
    if (node.plane == plane && address.size() > known.size() &&
        address.starts_with(known) &&
        (address[known.size()] == '.' || address[known.size()] == '[')) {
      segments_.resize(entry.steps);
      const std::string_view steps = address.substr(known.size());
      if (!append_plain_steps(steps, segments_)) {
        rest_.assign("$");
        rest_.append(steps);
        auto rest = address::parse_address_text(rest_, segments_only());
        if (!rest) break;
        if (!rest->exact || rest->qualifier) return InexactEventAddress{std::string(address)};
        std::move(rest->segments.begin(), rest->segments.end(), std::back_inserter(segments_));
      }
      // The known steps were walked when that node was built: their attribute spaces exist and
      // their rendering is the prefix so far.
      known_steps_ = entry.steps;
      prefix_.resize(entry.rendered);
      return std::nullopt;
    }
    chain_.pop_back();
  }
  chain_.clear();
  known_steps_ = 0;
  prefix_.assign("$");
  segments_.clear();
  if (!address.empty() && address[0] == '$' && append_plain_steps(address.substr(1), segments_)) {
    return std::nullopt;
  }
  auto parsed = address::parse_address_text(address, segments_only());
  if (!parsed) return InvalidEventAddress{std::string(address), std::move(parsed.error().message)};
  if (!parsed->exact || parsed->qualifier) return InexactEventAddress{std::string(address)};
  segments_ = std::move(parsed->segments);
  return std::nullopt;
}

void GraphBuilder::index_pending() {
  if (pending_hashes_.empty()) return;
  DocumentGraph& graph = *graph_;
  // Equal tags mean equal planes (plane_key_hash), so only the paths are compared.
  std::uint32_t repeat = NodeTable::kNone;
  graph.path_index_.file_all(
      pending_hashes_.size(),
      [&](std::size_t i) {
        return NodeTable::word(index_tag(pending_hashes_[i]), pending_records_[i]);
      },
      [&](TextRef stored, TextRef added) {
        return stored_plane_path(record_texts(graph.text_record(stored))) ==
               stored_plane_path(record_texts(graph.text_record(added)));
      },
      [&](TextRef added, TextRef) {
        repeat = std::min(repeat, record_node(graph.text_record(added)));
      });
  if (repeat != NodeTable::kNone && !first_repeat_) {
    first_repeat_ = DuplicateAddress{graph.node(repeat).path()};
  }
  pending_hashes_.clear();
  pending_records_.clear();
}

std::optional<DocumentError> GraphBuilder::settle(std::optional<DocumentError> error) {
  index_pending();
  if (first_repeat_) return *first_repeat_;
  if (error && own_path_ &&
      graph_->find_plane_path(own_path_->plane, own_path_->address, own_path_->hash)) {
    return DuplicateAddress{full_path(own_path_->plane, own_path_->address)};
  }
  return error;
}

std::optional<DocumentError> GraphBuilder::add_event(const portable::PortableEvent& event,
                                                     std::uint64_t ordinal) {
  own_path_.reset();
  std::optional<DocumentError> error = place_event(event, ordinal);
  if (!error && !first_repeat_) return std::nullopt;
  return settle(std::move(error));
}

std::optional<DocumentError> GraphBuilder::place_event(const portable::PortableEvent& event,
                                                       std::uint64_t ordinal) {
  // A: the address and its plane.
  if (event.path.has_value() == event.header.has_value()) {
    return InvalidEventAddress{event.path.value_or(""),
                               "exactly one of path or header must be supplied"};
  }
  const SourcePlane plane = event.header ? SourcePlane::kHeader : SourcePlane::kBody;
  const std::string_view address = event.header ? *event.header : *event.path;
  const bool absolute = !address.empty() && address[0] == '$';
  const std::uint64_t path_hash = absolute ? plane_key_hash(plane, address.substr(1)) : 0;

  // The node's full path, made only for an error message.
  auto node_path = [&] { return full_path(plane, address); };

  // B and C: the address parses and names exactly one node.
  if (std::optional<DocumentError> error = parse_event_address(plane, address)) return error;

  // D: the walk. The prefix is re-rendered from the parsed steps; attribute spaces are found or
  // made on the way. Only the parent prefix and the owners of attribute spaces need a lookup:
  // every other prefix the walk visits decides nothing the parent check does not decide again.
  const std::vector<address::AddressSegment>& segments = segments_;
  std::size_t parent_prefix_size = prefix_.size();
  std::optional<std::string_view> key;
  std::optional<std::uint64_t> position;
  std::optional<std::uint32_t> last_space;
  // The node the prefix names when the walk knows it (an attribute space it just passed), and
  // that node when the prefix is the parent prefix.
  std::optional<std::uint32_t> prefix_node;
  std::optional<std::uint32_t> parent_node_known;
  for (std::size_t i = known_steps_; i < segments.size(); ++i) {
    const address::AddressSegment& segment = segments[i];
    const bool last = i + 1 == segments.size();
    if (last) {
      parent_prefix_size = prefix_.size();
      parent_node_known = prefix_node;
    }
    prefix_node.reset();
    switch (segment.kind) {
      case address::AddressSegmentKind::kMember:
        append_member_selector(prefix_, segment.text);
        if (last) key = segment.text;
        break;
      case address::AddressSegmentKind::kPosition:
        prefix_.push_back('[');
        base::append_decimal(prefix_, segment.index);
        prefix_.push_back(']');
        if (last) position = segment.index;
        break;
      case address::AddressSegmentKind::kAttribute: {
        const std::optional<std::uint32_t> owner = find_recent(plane, prefix_);
        if (!owner) return MissingParent{node_path(), full_path(plane, prefix_)};
        prefix_.append(".@");
        // The one node at the owner's path followed by ".@" is its attribute space: an event
        // at such a path is refused, the space being there by the time it is checked.
        std::optional<std::uint32_t> space = optional_node(graph_->nodes_[*owner].attribute_space);
        if (!space) {
          space = push_document_node(prefix_, *owner, std::nullopt, plane,
                                     synthetic(kAttributeSpaceKind), false);
          graph_->nodes_[*owner].attribute_space = *space;
        }
        if (last) last_space = space;
        prefix_node = space;
        break;
      }
      default:
        return InexactEventAddress{std::string(address)};
    }
  }

  // E: the node's own path must be new; checked when the pending nodes enter the index, or on
  // a later fault of this event (settle).
  if (!absolute) base::internal_fault("document event addresses are absolute");
  own_path_ = OwnPath{plane, address, path_hash};

  // F: the walk must have ended at the node the parent prefix names.
  const std::string_view parent_prefix = std::string_view(prefix_).substr(0, parent_prefix_size);
  std::optional<std::uint32_t> parent;
  if (!segments.empty() && !last_space) {
    parent = parent_node_known ? parent_node_known : find_recent(plane, parent_prefix);
  }
  if (!parent) return MissingParent{node_path(), full_path(plane, parent_prefix)};

  // G: the parent's kind must take this kind of child.
  const DocumentNode parent_node = graph_->node(*parent);
  const std::uint8_t parent_kind = graph_->nodes_[*parent].kind;
  auto refuse = [&](AttachReason reason, std::initializer_list<std::string_view> args) {
    return CannotAttach{node_path(), parent_node.path(), attach_reason_text(reason, args)};
  };
  if (key) {
    if (parent_kind != kObjectKind && parent_kind != kAttributeSpaceKind) {
      return refuse(AttachReason::kCannotOwnMembers, {parent_node.kind()});
    }
  } else if (position) {
    switch (static_cast<oxt::OxtKind>(parent_kind)) {
      case oxt::OxtKind::ListNode:
      case oxt::OxtKind::TupleLiteral:
      case oxt::OxtKind::NodeHead:
        if (*position != child_counts_[*parent]) {
          return refuse(AttachReason::kNotContiguous,
                        {base::decimal_text(child_counts_[*parent]), base::decimal_text(*position)});
        }
        break;
      case oxt::OxtKind::NodeLiteral:
        if (*position != 0 || event.kind != "NodeHead") {
          return refuse(AttachReason::kNodeLiteralHead, {});
        }
        break;
      default:
        return refuse(AttachReason::kCannotOwnPositions, {parent_node.kind()});
    }
  } else {
    return refuse(AttachReason::kNoFinalSelector, {});
  }

  // H and I: the node itself.
  const std::optional<oxt::OxtKind> kind = kind_of(event.kind);
  if (!kind) base::internal_fault("portable event kinds are OXT kind names");
  last_node_ = push_document_node(address, *parent, key, plane,
                     NodeFields{.kind = static_cast<std::uint8_t>(*kind),
                                .position = position,
                                .event = &event,
                                .ordinal = ordinal,
                                .path_hash = path_hash},
                     true);
  chain_.push_back({last_node_, segments_.size(), prefix_.size()});
  return std::nullopt;
}

void GraphBuilder::index_members() {
  DocumentGraph& graph = *graph_;
  // The keyed children of every wide object, entered in one batch; attach order is kept by
  // entering only the first child of each key.
  std::vector<std::uint32_t> members;
  std::vector<std::uint64_t> hashes;
  for (std::size_t owner = 0; owner < graph.nodes_.size(); ++owner) {
    const NodeIndexList children = graph.node(owner).children();
    if (children.size() <= kMemberScanLimit) continue;
    const std::uint8_t kind = graph.nodes_[owner].kind;
    if (kind != kObjectKind && kind != kAttributeSpaceKind) continue;
    graph.nodes_[owner].flags |= kMembersIndexed;
    for (std::uint32_t child : children) {
      const std::optional<std::string_view> key = graph.node(child).key();
      if (!key) continue;
      members.push_back(child);
      hashes.push_back(member_key_hash(static_cast<std::uint32_t>(owner), *key));
    }
  }
  graph.member_index_.file_all(
      hashes.size(),
      [&](std::size_t i) { return NodeTable::word(index_tag(hashes[i]), members[i]); },
      [&](std::uint32_t stored, std::uint32_t added) {
        return graph.nodes_[stored].parent == graph.nodes_[added].parent &&
               graph.node(stored).key() == graph.node(added).key();
      },
      [](std::uint32_t, std::uint32_t) {});
}

std::expected<SharedDocumentGraph, DocumentError> GraphBuilder::finish() {
  index_pending();
  if (first_repeat_) return std::unexpected(*first_repeat_);
  DocumentGraph& graph = *graph_;
  auto& nodes = graph.nodes_;
  nodes.shrink_to_fit();

  // Children lists, each in attach order, laid out node after node.
  std::uint32_t offset = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].first_child = offset;
    offset += child_counts_[i];
  }
  graph.children_.resize(offset);
  std::vector<std::uint32_t> filled(nodes.size(), 0);
  for (const auto& [parent, child] : attachments_) {
    graph.children_[nodes[parent].first_child + filled[parent]++] = child;
  }

  // Identity lists likewise, each in creation order.
  graph.identity_offsets_.assign(identity_first_.size() + 1, 0);
  for (const auto& entry : identity_entries_) ++graph.identity_offsets_[entry.first + 1];
  for (std::size_t i = 1; i < graph.identity_offsets_.size(); ++i) {
    graph.identity_offsets_[i] += graph.identity_offsets_[i - 1];
  }
  graph.identity_lists_.resize(identity_entries_.size());
  std::vector<std::uint32_t> cursor(graph.identity_offsets_.begin(),
                                    graph.identity_offsets_.end() - 1);
  for (const auto& [list, node] : identity_entries_) graph.identity_lists_[cursor[list]++] = node;

  index_members();

  // Capabilities: origin and span over the nodes made from events.
  std::size_t event_nodes = 0;
  std::size_t with_origin = 0;
  std::size_t with_span = 0;
  for (const auto& node : nodes) {
    if ((node.flags & kHasLineage) == 0) continue;
    ++event_nodes;
    if ((node.flags & kHasOrigin) != 0) ++with_origin;
    if ((node.flags & kHasSpan) != 0) ++with_span;
  }
  auto level = [&](std::size_t count) {
    if (count == 0) return CapabilityLevel::kNotSupplied;
    return count == event_nodes ? CapabilityLevel::kComplete : CapabilityLevel::kPartial;
  };
  graph.capabilities_.origin = level(with_origin);
  graph.capabilities_.span = level(with_span);
  return SharedDocumentGraph(std::move(graph_));
}

namespace {
void prefetch_text(const std::optional<std::string>& text) {
  if (!text || text->empty()) return;
  __builtin_prefetch(text->data());
  __builtin_prefetch(text->data() + text->size() - 1);
}
void prefetch_texts(const portable::PortableEvent& event) {
  prefetch_text(event.path);
  prefetch_text(event.header);
  prefetch_text(event.value);
  prefetch_text(event.origin);
  prefetch_text(event.span);
}
constexpr std::size_t kTextsAhead = 16;
}  // namespace

std::expected<SharedDocumentGraph, DocumentError> build_document(
    std::string source, const std::vector<portable::PortableEvent>& events) {
  GraphBuilder builder(std::move(source), events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    // The events' texts are cold by now; start loading a later event's while this one builds.
    if (i + kTextsAhead < events.size()) prefetch_texts(events[i + kTextsAhead]);
    if (std::optional<DocumentError> error = builder.add_event(events[i], i)) {
      return std::unexpected(std::move(*error));
    }
  }
  return builder.finish();
}

}  // namespace ovra::document
