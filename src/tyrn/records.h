// The validator's records: the events it validates, their values and attributes, its findings
// and its result, and the node form of a value that the validation pass indexes by path text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tyrn/json_value.h"

namespace ovra::tyrn {

// Byte offsets into the source text.
struct TyrnSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const TyrnSpan&, const TyrnSpan&) = default;
};

// One step of a reference target.
struct TyrnReferenceMember {
  std::string key;
  friend bool operator==(const TyrnReferenceMember&, const TyrnReferenceMember&) = default;
};
struct TyrnReferenceIndex {
  std::uint64_t index = 0;
  friend bool operator==(const TyrnReferenceIndex&, const TyrnReferenceIndex&) = default;
};
struct TyrnReferenceAttribute {
  std::string type_word = "attr";
  std::string key;
  friend bool operator==(const TyrnReferenceAttribute&, const TyrnReferenceAttribute&) = default;
};
using TyrnReferenceSegment =
    std::variant<TyrnReferenceMember, TyrnReferenceIndex, TyrnReferenceAttribute>;

// One step of an event path below the root.
struct TyrnPathSegment {
  std::string kind;                // "member", "index" or "attribute"
  std::optional<std::string> key;  // member and attribute steps
  std::optional<JsonValue> index;  // index steps: the position as a JSON number
  friend bool operator==(const TyrnPathSegment&, const TyrnPathSegment&) = default;

  static TyrnPathSegment member(std::string key) { return {"member", std::move(key), {}}; }
  static TyrnPathSegment attribute(std::string key) { return {"attribute", std::move(key), {}}; }
  static TyrnPathSegment position(std::uint64_t index) {
    return {"index", std::nullopt, JsonValue(index)};
  }
};

// The value of an event, of a container item or of an attribute.
struct TyrnValue {
  std::string kind;                 // "NumberLiteral", "ListNode", ...; may be empty
  std::vector<TyrnValue> items;     // elements of lists, tuples (and node literals of streams)
  std::vector<JsonValue> entries;   // {"path": child path} per direct child of a stream object
  std::optional<std::string> text;  // as written
  std::optional<std::vector<TyrnReferenceSegment>> reference;
  std::optional<JsonValue> json;
  friend bool operator==(const TyrnValue&, const TyrnValue&) = default;
};

struct TyrnAttribute {
  TyrnValue value;
  std::optional<std::string> identity;
  std::optional<std::string> datatype;
  std::map<std::string, TyrnAttribute, std::less<>> attributes;
  friend bool operator==(const TyrnAttribute&, const TyrnAttribute&) = default;
};

using TyrnAttributeMap = std::map<std::string, TyrnAttribute, std::less<>>;

// One bound value.
struct TyrnEvent {
  std::optional<TyrnSpan> span;
  std::vector<TyrnPathSegment> segments;  // below the root "$"
  std::string key;
  TyrnValue value;
  std::optional<std::string> identity;
  std::optional<std::string> datatype;
  TyrnAttributeMap attributes;
  std::uint8_t plane = 1;  // 1 body, 0 header
  friend bool operator==(const TyrnEvent&, const TyrnEvent&) = default;
};

inline constexpr std::uint8_t kBodyPlane = 1;
inline constexpr std::uint8_t kHeaderPlane = 0;

inline constexpr std::string_view kSchemaValidationPhase = "schema_validation";

// One schema finding; it carries no message.
struct TyrnDiagnostic {
  std::optional<TyrnSpan> span;
  std::string code;
  std::string phase{kSchemaValidationPhase};
  std::optional<std::string> path;
  friend bool operator==(const TyrnDiagnostic&, const TyrnDiagnostic&) = default;
};

// Path to facts, in ascending byte order of the path. A document has a guarantee for most of
// its values and only a few distinct fact lists, so the paths share one text and each list is
// held once: the guarantees cost no allocation per path.
class TyrnGuarantees {
 public:
  using Facts = std::vector<std::string>;
  struct Entry {
    std::string_view path;
    const Facts& facts;
  };
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Entry;
    const_iterator() = default;
    const_iterator(const TyrnGuarantees* owner, std::size_t at) : owner_(owner), at_(at) {}
    Entry operator*() const { return owner_->entry(at_); }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) { return {owner_, at_++}; }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    const TyrnGuarantees* owner_ = nullptr;
    std::size_t at_ = 0;
  };
  using iterator = const_iterator;

  TyrnGuarantees() = default;
  // Entries in any order, each path once.
  TyrnGuarantees(std::initializer_list<std::pair<std::string, Facts>> entries);

  // The id of a fact list for append, the same for equal lists.
  std::uint32_t facts_id(const Facts& facts);
  // Adds a path greater in byte order than every path held.
  void append(std::string_view path, std::uint32_t facts);
  // The same for a path whose text `keep` (given to keep_texts) keeps alive: it is not copied.
  void append_kept(std::string_view path, std::uint32_t facts);
  // Keeps what holds the texts of append_kept for as long as the guarantees (and their copies).
  void keep_texts(std::shared_ptr<const void> keep);
  void reserve(std::size_t paths, std::size_t text_bytes);

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, entries_.size()}; }
  Entry entry(std::size_t at) const {
    const Stored& stored = entries_[at];
    const std::string_view path =
        (stored.facts & kKept) != 0
            ? std::string_view(reinterpret_cast<const char*>(stored.offset), stored.length)
            : std::string_view(text_).substr(stored.offset, stored.length);
    return {path, lists_[stored.facts & ~kKept]};
  }
  bool contains(std::string_view path) const { return find(path) != kNone; }
  // The facts of a path; throws std::out_of_range when it has none.
  const Facts& at(std::string_view path) const;

  friend bool operator==(const TyrnGuarantees& a, const TyrnGuarantees& b);

 private:
  static constexpr std::size_t kNone = ~std::size_t{0};
  // Marks the fact list id of a path kept elsewhere, whose offset is then its address.
  static constexpr std::uint32_t kKept = std::uint32_t{1} << 31;
  struct Stored {
    std::uint64_t offset;
    std::uint32_t length;
    std::uint32_t facts;
  };
  std::size_t find(std::string_view path) const;

  std::string text_;
  std::vector<Stored> entries_;
  std::vector<Facts> lists_;
  std::vector<std::shared_ptr<const void>> kept_;
};

struct TyrnValidationResult {
  std::vector<TyrnDiagnostic> errors;
  std::vector<TyrnDiagnostic> warnings;
  TyrnGuarantees guarantees;
  bool ok = true;
  friend bool operator==(const TyrnValidationResult&, const TyrnValidationResult&) = default;
};

struct TyrnValidationOptions {
  std::string trailing_separator_severity;  // "error", "warn"; anything else: check off
  std::optional<JsonValue> resource_policy;
};

// The node form of an attribute, kept under a node: no span, no reference.
struct TyrnAttributeNode {
  std::string kind;
  std::string text;  // empty when the value had none
  std::optional<std::string> identity;
  std::optional<std::string> datatype;
  std::optional<JsonValue> json;
  std::map<std::string, TyrnAttributeNode, std::less<>> attributes;
  friend bool operator==(const TyrnAttributeNode&, const TyrnAttributeNode&) = default;
};

using TyrnAttributeNodes = std::map<std::string, TyrnAttributeNode, std::less<>>;

// One addressed value as the validation pass sees it.
struct TyrnNode {
  std::optional<TyrnSpan> span;
  std::string kind;
  std::optional<std::string> text;
  std::optional<std::string> identity;
  std::optional<std::string> datatype;
  std::optional<std::vector<TyrnReferenceSegment>> reference;
  std::optional<JsonValue> json;
  TyrnAttributeNodes attributes;
  friend bool operator==(const TyrnNode&, const TyrnNode&) = default;
};

// Path text to node, walked in ascending byte order of the path.
using NodeMap = std::map<std::string, TyrnNode, std::less<>>;
using PathSet = std::set<std::string, std::less<>>;
using ChildCountMap = std::map<std::string, std::uint64_t, std::less<>>;

// Appends a finding with the phase "schema_validation".
void push_diagnostic(std::vector<TyrnDiagnostic>& list, std::string_view code,
                     std::optional<std::string_view> path = std::nullopt,
                     std::optional<TyrnSpan> span = std::nullopt);

// A limit breach: "invalid_schema_policy" at `path`, with no name of the limit.
void push_policy_diagnostic(std::vector<TyrnDiagnostic>& errors, std::string_view path,
                            std::optional<TyrnSpan> span = std::nullopt);

// The node form of an event's attribute tree: kind, text (empty when absent), identity,
// datatype, json and the nested attributes, in key order.
TyrnAttributeNodes attribute_nodes_from_tree(const TyrnAttributeMap& attributes);

}  // namespace ovra::tyrn
