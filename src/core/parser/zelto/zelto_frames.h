// Inside the frame-stack engine: the token window, the session state, the eleven frame kinds,
// the products frames hand to their parents, and the cursor every step reads through.
#pragma once

#include <absl/container/flat_hash_set.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/parser/zelto/zelto.h"

namespace ovra::core::zelto {

// The retained tokens: a borrowed list (one-shot parses) or an owned one with a dropped front.
class TokenWindow {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Token& operator[](std::size_t i) const { return data_[i]; }
  const Token& back() const { return data_[size_ - 1]; }
  std::span<const Token> slice(std::size_t from, std::size_t count) const {
    return std::span<const Token>(data_ + from, count);
  }

  void lend(std::span<const Token> tokens);
  void append(std::vector<Token>&& tokens);
  void drop_front(std::size_t count);
  void to_owned();

 private:
  // The first retained token and their number, whichever list holds them; refreshed by every
  // change so that reading a token is one bounds test and one index.
  void refresh();

  const Token* data_ = nullptr;
  std::size_t size_ = 0;
  std::span<const Token> lent_;
  std::vector<Token> owned_;
  std::size_t front_ = 0;
  bool borrowed_ = false;
};

struct ParseState {
  // Views of the identity tokens' texts, which outlive the session (see ZeltoSession).
  absl::flat_hash_set<absl::string_view> identities;
  std::uint64_t cursor = 0;
  ParserLimits limits;
  std::uint64_t value_depth = 0;
  std::uint64_t datatype_components = 0;
  // Open blocks, attribute objects, containers and nested generic arguments; bounded by the
  // same fixed ceiling as the recursive-descent parser, so both report the same finding.
  std::uint64_t nesting = 0;
  bool recovery = false;
  // Openers of a long run left out of the token list (see zelto_elide_openers): they belong
  // right before the token of absolute index `elided_at`.
  std::uint64_t elided_at = UINT64_MAX;
  std::uint64_t elided_openers = 0;
};

// ---- partial records -------------------------------------------------------------------------

struct PartialBinding {
  std::string key;
  bool is_header = false;
  Position start;
  std::optional<std::string> identity;
  std::vector<std::string> attribute_order;
  AttributeMap attributes;
  std::optional<std::string> datatype;
};

struct PartialEntry {
  std::string key;
  Span key_span;
  Position start;
  std::optional<std::string> identity;
  std::vector<std::string> attribute_order;
  AttributeMap attributes;
  std::optional<std::string> datatype;
};

struct PartialHead {
  std::optional<std::string> identity;
  std::vector<std::string> attribute_order;
  AttributeMap attributes;
  std::optional<std::string> datatype;
};

struct PartialNode {
  std::string tag;
  Position head_start;
  Position head_end;
  std::optional<std::string> identity;
  std::vector<AttributeMap> attribute_blocks;
  std::vector<std::string> attribute_order;
  std::optional<std::string> datatype;
};

// ---- frames (kind order fixed) ------------------------------------------------------------------

enum class EntryState : std::uint8_t { kKey, kNestedAttributes, kDatatype, kValue, kObjectMembers };
enum class HeadState : std::uint8_t { kHead, kAttributes, kDatatype, kValue };
enum class BindingState : std::uint8_t { kKey, kAttributes, kDatatype, kValue };
enum class NodeState : std::uint8_t { kHead, kAttributes, kDatatype, kClosure, kChildren };
enum class DatatypeState : std::uint8_t {
  kName,
  kGenericArgument,
  kNestedArgument,
  kGenericDelimiter,
  kSuffix,
  kClarifierValue,
  kClarifierDelimiter,
  kComplete,
};

struct AttributeEntryFrame {
  EntryState state = EntryState::kKey;
  std::uint64_t attribute_depth = 0;
  Box<PartialEntry> partial;
};
struct AttributeMembersFrame {
  std::vector<std::string> key_order;
  std::uint64_t attribute_depth = 0;
  AttributeMap entries;
  bool object_mode = false;
  bool awaiting = false;
};
struct AnonymousValueFrame {
  HeadState state = HeadState::kHead;
  Box<PartialHead> partial;
};
struct DatatypeFrame {
  DatatypeState state = DatatypeState::kName;
  std::uint64_t count = 0;
  std::string name;
  std::uint64_t start_index = 0;
  std::uint64_t generic_depth = 0;
};
struct DocumentFrame {
  std::vector<ParsedBinding> bindings;
  DiagnosticList diagnostics;
  bool awaiting = false;
  // A recovering session whose window ended before the next binding head: the failure is
  // recorded, and the document skips tokens up to that head as they arrive.
  bool skipping = false;
  std::uint64_t binding_start = 0;  // where the binding in progress began
};
struct BindingFrame {
  BindingState state = BindingState::kKey;
  Box<PartialBinding> partial;
};
struct NodeFrame {
  NodeState state = NodeState::kHead;
  std::uint64_t open_index = 0;  // absolute index of the `<`; pins the window while open
  Box<PartialNode> partial;
};
// The list frames keep their elements on the session's element stacks (see ZeltoSessionState),
// from the recorded height up; a list is moved out in one exactly sized piece when it closes.
struct NodeChildrenFrame {
  std::size_t children_from = 0;  // height of the value stack when the children opened
  bool awaiting = false;
};
struct SequenceFrame {
  std::size_t items_from = 0;  // height of the value stack when the list or tuple opened
  bool tuple = false;
  bool awaiting = false;
};
struct ObjectFrame {
  std::size_t members_from = 0;  // height of the member stack when the object opened
  bool awaiting = false;
};
struct ValueFrame {};

using Frame = std::variant<AttributeEntryFrame, AttributeMembersFrame, AnonymousValueFrame,
                           DatatypeFrame, DocumentFrame, BindingFrame, NodeFrame, NodeChildrenFrame,
                           SequenceFrame, ObjectFrame, ValueFrame>;

// ---- products (kind order fixed; index 0 is the empty slot) -----------------------------------

struct EntryProduct {
  std::string key;
  Span key_span;
  AttributeEntry entry;
};
struct AttributesProduct {
  AttributeMap map;
  std::vector<std::string> order;
};
struct DatatypeProduct {
  std::string text;
  Span last;  // the annotation's last token that is not a newline
};
struct DocumentProduct {
  std::vector<ParsedBinding> bindings;
  DiagnosticList diagnostics;
};
struct BindingProduct {
  ParsedBinding binding;
};
struct ChildrenProduct {
  std::vector<ParsedValue> children;
};
struct ValueProduct {
  ParsedValue value;
};

using Product = std::variant<std::monostate, EntryProduct, AttributesProduct, DatatypeProduct,
                             DocumentProduct, BindingProduct, ChildrenProduct, ValueProduct>;

}  // namespace ovra::core::zelto

namespace ovra::core {

struct ZeltoSessionState {
  zelto::Product product;
  std::vector<zelto::Frame> frames;
  zelto::TokenWindow window;
  zelto::ParseState state;
  std::uint64_t base_index = 0;
  bool terminated = false;
  // Elements of the open lists, tuples and node children, and members of the open objects,
  // innermost on top (frames open and close in stack order). Shared stacks grow once and are
  // reused, so building a list costs one allocation of its final size.
  std::vector<ParsedValue> open_values;
  std::vector<ParsedBinding> open_members;
  // Scratch of the drive loop, kept across feeds so that a drive sets none of it up: the
  // finding of a failed step, and the copies that undo a step that ran out of tokens.
  std::optional<Diagnostic> step_failure;
  std::optional<zelto::Frame> undo_frame;
  std::optional<zelto::Product> undo_product;
  // Identities added by the step in progress, so that an undone step takes them back.
  std::vector<absl::string_view> identity_log;
  bool logging_identities = false;
};

}  // namespace ovra::core
