// The parsed-binding model both parser engines produce: bindings, attribute maps and the 23
// kinds of parsed value. Trees own their texts; nothing refers back into tokens or source.
// Bindings and values are the bulk of a tree's memory, so their texts are 16-byte ParsedTexts
// and the rarer large payloads sit behind a Box.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/address/address_literal.h"
#include "core/diagnostic.h"
#include "core/options.h"
#include "core/parser/parsed_text.h"

namespace ovra::core {

struct ParsedValue;
struct ParsedBinding;
struct AttributeMapItem;

// An owning, deep-copying pointer; empty means "absent".
template <typename T>
class Box {
 public:
  Box() = default;
  explicit Box(T&& value) : ptr_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  explicit operator bool() const { return ptr_ != nullptr; }
  bool has_value() const { return ptr_ != nullptr; }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_.get(); }
  T* get() const { return ptr_.get(); }
  void reset() { ptr_.reset(); }

 private:
  std::unique_ptr<T> ptr_;
};

// Attribute entries keyed by text, iterated in byte-wise key order; each key at most once.
// The source order travels beside every map as an `attribute_order` list.
class AttributeMap {
 public:
  using Items = std::vector<AttributeMapItem>;

  AttributeMap() = default;
  AttributeMap(const AttributeMap&);
  AttributeMap(AttributeMap&&) noexcept;
  AttributeMap& operator=(const AttributeMap&);
  AttributeMap& operator=(AttributeMap&&) noexcept;
  ~AttributeMap();  // iterative: nested blocks of any depth are released without recursion

  // Builds a map from items with distinct keys given in any order (sorted once).
  static AttributeMap from_items(Items&& items);

  // Adds an entry; false (and nothing changes) when the key is present.
  bool insert(std::string key, struct AttributeEntry&& entry);
  const struct AttributeEntry* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  std::size_t size() const;
  bool empty() const;
  Items::const_iterator begin() const;
  Items::const_iterator end() const;
  Items& items() { return items_; }
  const Items& items() const { return items_; }

 private:
  void release_nested();

  Items items_;  // sorted by key
};

// One entry of an attribute block or attribute object.
struct AttributeEntry {
  std::optional<Span> span;
  std::optional<std::string> identity;
  std::optional<std::string> datatype;
  Box<ParsedValue> value;  // absent exactly when the value is an attribute object
  AttributeMap attributes;
  std::vector<std::string> attribute_order;
  AttributeMap object_members;
  std::vector<std::string> object_member_order;
};

struct AttributeMapItem {
  std::string key;
  AttributeEntry entry;
};

inline std::size_t AttributeMap::size() const { return items_.size(); }
inline bool AttributeMap::empty() const { return items_.empty(); }
inline AttributeMap::Items::const_iterator AttributeMap::begin() const { return items_.begin(); }
inline AttributeMap::Items::const_iterator AttributeMap::end() const { return items_.end(); }

// ---- Value kinds -------------------------------------------------------------------------------

struct TypedValue {
  std::vector<std::string> attribute_order;
  OptionalParsedText identity;
  OptionalParsedText datatype;
  Box<ParsedValue> value;  // always present in parsed trees
  AttributeMap attributes;
};

struct NumberLiteral {
  ParsedText text;
};
struct InfinityLiteral {
  ParsedText text;  // "Infinity" or "-Infinity"
  Span span;
};
struct NaNLiteral {
  ParsedText text;  // "NaN" or "-NaN"
  Span span;
};
struct NullLiteral {
  ParsedText text;       // the sentinel or the decoded reason
  ParsedText canonical;  // "!" and the sentinel, or "!" and the quoted, escaped reason
  bool quoted = false;
};
struct StringLiteral {
  ParsedText text;
  ParsedText raw;
  char quote = '"';
  bool trimtick = false;  // written in trimtick form

  // The decoded source of a trimtick string, which its raw text holds; absent in other forms.
  std::optional<std::string_view> trimtick_source() const {
    if (!trimtick) return std::nullopt;
    return raw.view();
  }
};
struct ToggleLiteral {
  ParsedText text;
};
struct BooleanLiteral {
  ParsedText text;
};
struct HexLiteral {
  ParsedText text;
};
struct SeparatorLiteral {
  ParsedText text;
};
struct SymbolicLiteral {
  ParsedText text;  // decoded, without the bars
  ParsedText raw;   // the token text with its bars
};
struct EncodingLiteral {
  ParsedText text;
};
struct RadixLiteral {
  ParsedText text;
};
struct DateLiteral {
  ParsedText text;
};
struct DateTimeLiteral {
  ParsedText text;
};
struct TimeLiteral {
  ParsedText text;
};
struct KivroAddressLiteral {
  AddressLiteral address;
  std::string text;
  std::string canonical;
};
struct NodeLiteral {
  std::string raw;
  std::string tag;
  std::vector<AttributeMap> attribute_blocks;  // at most one
  std::vector<std::string> attribute_order;
  std::vector<ParsedValue> children;
  std::optional<std::string> identity;
  std::optional<std::string> datatype;
  Span head_span;
};
struct ListNode {
  std::vector<ParsedValue> items;
};
struct TupleLiteral {
  std::vector<ParsedValue> items;
};
struct ObjectNode {
  std::vector<ParsedBinding> members;  // source order; keys may repeat
};

enum class ReferenceSegmentKind : std::uint8_t { kMember = 0, kIndex = 1, kAttribute = 2 };

struct ReferenceSegment {
  ReferenceSegmentKind kind = ReferenceSegmentKind::kMember;
  std::string key;          // Member and Attribute
  std::uint64_t index = 0;  // Index
};

struct CloneReference {
  std::vector<ReferenceSegment> path;
  Span span;
};
struct PointerReference {
  std::vector<ReferenceSegment> path;
  Span span;
};

// The kind order is fixed; `ValueKind` numbers the alternatives of `ParsedValue::node`.
enum class ValueKind : std::uint8_t {
  kTypedValue,
  kNumberLiteral,
  kInfinityLiteral,
  kNaNLiteral,
  kNullLiteral,
  kStringLiteral,
  kToggleLiteral,
  kBooleanLiteral,
  kHexLiteral,
  kSeparatorLiteral,
  kSymbolicLiteral,
  kEncodingLiteral,
  kRadixLiteral,
  kDateLiteral,
  kDateTimeLiteral,
  kTimeLiteral,
  kKivroAddressLiteral,
  kNodeLiteral,
  kListNode,
  kTupleLiteral,
  kObjectNode,
  kCloneReference,
  kPointerReference,
};

// The largest payloads, and those holding a span, are held behind a Box so that a value stays
// small (lists of scalars are the common case); `get_if` and the constructor hide the
// difference.
template <typename T>
inline constexpr bool kBoxedPayload =
    std::is_same_v<T, TypedValue> || std::is_same_v<T, KivroAddressLiteral> ||
    std::is_same_v<T, NodeLiteral> || std::is_same_v<T, InfinityLiteral> ||
    std::is_same_v<T, NaNLiteral> || std::is_same_v<T, CloneReference> ||
    std::is_same_v<T, PointerReference>;
template <typename T>
using StoredPayloadT = std::conditional_t<kBoxedPayload<T>, Box<T>, T>;

template <typename S>
inline constexpr bool kIsBox = false;
template <typename T>
inline constexpr bool kIsBox<Box<T>> = true;

struct ParsedValue {
  using Node = std::variant<StoredPayloadT<TypedValue>, NumberLiteral,
                            StoredPayloadT<InfinityLiteral>, StoredPayloadT<NaNLiteral>,
                            NullLiteral, StringLiteral, ToggleLiteral, BooleanLiteral, HexLiteral,
                            SeparatorLiteral, SymbolicLiteral, EncodingLiteral, RadixLiteral,
                            DateLiteral, DateTimeLiteral, TimeLiteral,
                            StoredPayloadT<KivroAddressLiteral>, StoredPayloadT<NodeLiteral>,
                            ListNode, TupleLiteral, ObjectNode, StoredPayloadT<CloneReference>,
                            StoredPayloadT<PointerReference>>;

  Node node;

  ParsedValue();
  template <typename Payload>
  requires(!std::is_same_v<std::remove_cvref_t<Payload>, ParsedValue>)
      ParsedValue(Payload&& payload);  // NOLINT: implicit from any payload
  ParsedValue(const ParsedValue&);
  ParsedValue(ParsedValue&&) noexcept;
  ParsedValue& operator=(const ParsedValue&);
  ParsedValue& operator=(ParsedValue&&) noexcept;
  ~ParsedValue();  // iterative: trees of any depth are released without recursion

  ValueKind kind() const { return static_cast<ValueKind>(node.index()); }

  // The payload when the value is of kind T (never null for a parsed value of that kind).
  template <typename T>
  const T* get_if() const {
    return const_cast<ParsedValue*>(this)->get_if<T>();
  }
  template <typename T>
  T* get_if() {
    auto* stored = std::get_if<StoredPayloadT<T>>(&node);
    if constexpr (std::is_same_v<StoredPayloadT<T>, T>) {
      return stored;
    } else {
      return stored ? stored->get() : nullptr;
    }
  }

 private:
  void release_nested();

  template <typename Payload>
  static auto wrap(Payload&& payload) {
    using T = std::remove_cvref_t<Payload>;
    if constexpr (std::is_same_v<StoredPayloadT<T>, T>) {
      return T(std::forward<Payload>(payload));
    } else {
      return StoredPayloadT<T>(T(std::forward<Payload>(payload)));
    }
  }
};

// Calls `f` with the payload of the value's kind (boxes unwrapped).
template <typename F>
decltype(auto) visit_value(const ParsedValue& value, F&& f) {
  return std::visit(
      [&](const auto& stored) -> decltype(auto) {
        using S = std::remove_cvref_t<decltype(stored)>;
        if constexpr (kIsBox<S>) {
          return f(*stored);
        } else {
          return f(stored);
        }
      },
      value.node);
}

// The fields most bindings lack, held together behind one pointer of the binding.
struct BindingExtras {
  std::vector<std::string> attribute_order;
  OptionalParsedText identity;
  OptionalParsedText datatype;
  AttributeMap attributes;
};

// A binding is a key, a value and a span; its attribute block, identity and datatype, rare in
// documents, sit in a block of their own that only a binding holding one of them has, so a tree
// of plain bindings costs no room for them. Reads of an absent field give an empty one.
struct ParsedBinding {
  ParsedText key;
  ParsedValue value;
  Span span;
  bool is_header = false;

  const std::vector<std::string>& attribute_order() const {
    return extras_or_none().attribute_order;
  }
  const OptionalParsedText& identity() const { return extras_or_none().identity; }
  const OptionalParsedText& datatype() const { return extras_or_none().datatype; }
  const AttributeMap& attributes() const { return extras_or_none().attributes; }

  // The rare fields for writing, made on first use.
  BindingExtras& extras() {
    if (!extras_) extras_ = Box<BindingExtras>(BindingExtras{});
    return *extras_;
  }
  // The rare fields when the binding has them.
  BindingExtras* extras_if_any() const { return extras_.get(); }

 private:
  const BindingExtras& extras_or_none() const;

  Box<BindingExtras> extras_;
};

struct ParseOutput {
  std::vector<ParsedBinding> bindings;
  DiagnosticList diagnostics;
  // Holds the long texts of `bindings` when the parse put them in an arena; whoever keeps the
  // bindings keeps this with them. Null when every text owns its storage.
  std::shared_ptr<const TextArena> texts = nullptr;
};

// The fixed name of a value's kind ("TypedValue" is not unwrapped); trimtick strings and
// date-times holding "&" have names of their own.
std::string_view value_kind_name(const ParsedValue& value);
// The name of a kind as such (no trimtick or "&" forms).
std::string_view value_kind_name(ValueKind kind);
// The name of a literal of `kind` written as `text`, as value_kind_name gives it for the value.
std::string_view value_kind_name(ValueKind kind, std::string_view text);

// Defined once every payload type is complete.
inline ParsedValue::ParsedValue() : node(NumberLiteral{}) {}
template <typename Payload>
requires(!std::is_same_v<std::remove_cvref_t<Payload>, ParsedValue>)
    ParsedValue::ParsedValue(Payload&& payload)
    : node(wrap(std::forward<Payload>(payload))) {}
inline ParsedValue::ParsedValue(const ParsedValue&) = default;
inline ParsedValue::ParsedValue(ParsedValue&&) noexcept = default;
inline ParsedValue& ParsedValue::operator=(const ParsedValue&) = default;
inline ParsedValue& ParsedValue::operator=(ParsedValue&&) noexcept = default;
// Scalars, empty containers and moved-from values (the common cases: every value moved into
// its place in the tree leaves one behind) are released without a call.
inline ParsedValue::~ParsedValue() {
  bool nested = false;
  switch (kind()) {
    case ValueKind::kTypedValue:
      nested = std::get_if<StoredPayloadT<TypedValue>>(&node)->has_value();
      break;
    case ValueKind::kNodeLiteral:
      nested = std::get_if<StoredPayloadT<NodeLiteral>>(&node)->has_value();
      break;
    case ValueKind::kListNode:
      nested = !std::get_if<ListNode>(&node)->items.empty();
      break;
    case ValueKind::kTupleLiteral:
      nested = !std::get_if<TupleLiteral>(&node)->items.empty();
      break;
    case ValueKind::kObjectNode:
      nested = !std::get_if<ObjectNode>(&node)->members.empty();
      break;
    default:
      break;
  }
  if (nested) release_nested();
}
inline const BindingExtras& ParsedBinding::extras_or_none() const {
  if (extras_) return *extras_;
  static const BindingExtras none;
  return none;
}
inline AttributeMap::~AttributeMap() {
  if (!items_.empty()) release_nested();
}
inline AttributeMap::AttributeMap(const AttributeMap&) = default;
inline AttributeMap::AttributeMap(AttributeMap&&) noexcept = default;
inline AttributeMap& AttributeMap::operator=(const AttributeMap&) = default;
inline AttributeMap& AttributeMap::operator=(AttributeMap&&) noexcept = default;

}  // namespace ovra::core
