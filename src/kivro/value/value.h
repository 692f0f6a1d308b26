// The runtime value of query evaluation and mutation planning, and the fixed rules by which two
// values are equal or ordered under a value-semantics profile. Every refusal is a ValueError
// value; nothing here throws for any input.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ovra::kivro {

// The comparison category of a Value; the order is the order of Value's alternatives.
enum class ValueCategory : std::uint8_t {
  kFiniteNumber,
  kPositiveInfinity,
  kNegativeInfinity,
  kNan,
  kString,
  kBoolean,
  kToggle,
  kHex,
  kRadix,
  kEncoding,
  kSeparator,
  kSymbol,
  kKivroAddress,
  kReferenceForm,
  kTemporal,
  kExplicitNull,
  kExplicitAbsence,
  kMissing,
  kContainer,
  kBindingSet,
};
inline constexpr std::size_t kValueCategoryCount = 20;

// finiteNumber, positiveInfinity or negativeInfinity: the categories that compare as numbers.
inline bool is_numeric_category(ValueCategory category) {
  return category == ValueCategory::kFiniteNumber || category == ValueCategory::kPositiveInfinity ||
         category == ValueCategory::kNegativeInfinity;
}

// The camelCase name of a category: "finiteNumber", "positiveInfinity", ... "bindingSet".
std::string_view value_category_name(ValueCategory category);

// --- errors -----------------------------------------------------------------------------------

enum class ValueErrorId : std::uint8_t {
#define VALUE_ERROR(name, reason, message) k##name,
#include "kivro/value/value_codes.def"
#undef VALUE_ERROR
};

struct ValueError {
  ValueErrorId id = ValueErrorId::kInvalidValueDescriptor;
  std::string_view reason;  // static snake_case code, e.g. "mixed_categories"
  std::string message;
  friend bool operator==(const ValueError&, const ValueError&) = default;
};

// The error `id` with its table reason and message, the message's "{}" filled with `argument`.
ValueError value_error(ValueErrorId id, std::string_view argument = {});

// --- profiles ---------------------------------------------------------------------------------

// The byte of a value-semantics profile; it changes only how strings are ordered.
enum class ValueProfile : std::uint8_t {
  kDefault = 0,
  kStringCodepoint = 1,
  kStringNaturalAscii = 2,
};
inline constexpr std::string_view kDefaultValueProfileId = "ovra.value.default.v1";
inline constexpr std::string_view kCodepointValueProfileId = "ovra.value.string.codepoint.v1";
inline constexpr std::string_view kNaturalAsciiValueProfileId =
    "ovra.value.string.natural.ascii.v1";

// The profile whose id is exactly `id` (case-sensitive bytes), else "unsupported_profile".
std::expected<ValueProfile, ValueError> select_value_profile(std::string_view id);

// --- values -----------------------------------------------------------------------------------

class Value;

// The tree under a container Value: nothing, one scalar Value, an ordered sequence, or an object
// keyed by member name in ascending byte order. Trees may be as deep as the document they come
// from, so copying, destroying and comparing them never recurses.
class ContainerPayload {
 public:
  enum class Variant : std::uint8_t { kNone, kScalar, kSequence, kObject };
  struct Member;

  ContainerPayload() = default;  // none
  static ContainerPayload scalar(Value value);
  static ContainerPayload sequence(std::vector<ContainerPayload> items);
  // Members sorted by name bytes; of two members with the same name the later one is kept.
  static ContainerPayload object(std::vector<Member> members);

  ContainerPayload(const ContainerPayload& other);
  ContainerPayload& operator=(const ContainerPayload& other);
  ContainerPayload(ContainerPayload&& other) noexcept;
  ContainerPayload& operator=(ContainerPayload&& other) noexcept;
  ~ContainerPayload();

  Variant variant() const { return variant_; }
  // The scalar's Value; an internal fault unless the variant is scalar.
  const Value& scalar_value() const;
  std::span<const ContainerPayload> items() const { return items_; }
  std::span<const Member> members() const;
  // The member named `name`, or null.
  const ContainerPayload* find_member(std::string_view name) const;

 private:
  // Moves every child out of this node (leaving it a shallow husk) onto `out`.
  void release_children(std::vector<ContainerPayload>& out);
  // Copies the top of `source` into this node; the children are left to the caller's stack.
  void copy_shallow(const ContainerPayload& source);

  Variant variant_ = Variant::kNone;
  std::unique_ptr<Value> scalar_;
  std::vector<ContainerPayload> items_;
  std::vector<Member> members_;
};

// One alternative per category, in category order; each alternative's type names its category.
namespace value_payload {
template <ValueCategory C>
struct Marker {
  friend bool operator==(const Marker&, const Marker&) = default;
};
template <ValueCategory C>
struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
template <ValueCategory C>
struct TypedText {
  std::string text;
  std::string datatype;
  friend bool operator==(const TypedText&, const TypedText&) = default;
};
struct Boolean {
  bool value = false;
  friend bool operator==(const Boolean&, const Boolean&) = default;
};
struct ReferenceForm {
  std::string form;    // the reference node's kind name
  std::string target;  // the target address text
  friend bool operator==(const ReferenceForm&, const ReferenceForm&) = default;
};
struct Container {
  std::string kind;  // "ListNode", "ObjectNode", "TupleLiteral", "attributeSpace", "NodeLiteral"...
  ContainerPayload payload;
};
}  // namespace value_payload

class Value {
 public:
  using C = ValueCategory;
  using FiniteNumber = value_payload::Text<C::kFiniteNumber>;  // canonical text, not normalised
  using PositiveInfinity = value_payload::Marker<C::kPositiveInfinity>;
  using NegativeInfinity = value_payload::Marker<C::kNegativeInfinity>;
  using Nan = value_payload::Marker<C::kNan>;
  using String = value_payload::Text<C::kString>;
  using Boolean = value_payload::Boolean;
  using Toggle = value_payload::Text<C::kToggle>;
  using Hex = value_payload::Text<C::kHex>;
  using Radix = value_payload::TypedText<C::kRadix>;
  using Encoding = value_payload::Text<C::kEncoding>;
  using Separator = value_payload::Text<C::kSeparator>;
  using Symbol = value_payload::Text<C::kSymbol>;
  using KivroAddress = value_payload::Text<C::kKivroAddress>;
  using ReferenceForm = value_payload::ReferenceForm;
  using Temporal = value_payload::TypedText<C::kTemporal>;  // datatype "date", "time", ...
  using ExplicitNull = value_payload::Text<C::kExplicitNull>;
  using ExplicitAbsence = value_payload::Text<C::kExplicitAbsence>;
  using Missing = value_payload::Marker<C::kMissing>;  // evaluation state, never document data
  using Container = value_payload::Container;
  // Stands for a set of bindings where a Value is needed; the bindings travel beside it.
  using BindingSet = value_payload::Marker<C::kBindingSet>;

  using Node =
      std::variant<FiniteNumber, PositiveInfinity, NegativeInfinity, Nan, String, Boolean, Toggle,
                   Hex, Radix, Encoding, Separator, Symbol, KivroAddress, ReferenceForm, Temporal,
                   ExplicitNull, ExplicitAbsence, Missing, Container, BindingSet>;
  static_assert(std::variant_size_v<Node> == kValueCategoryCount);

  Value() : node_(Missing{}) {}
  template <typename T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Value> &&
           std::is_constructible_v<Node, T&&>) explicit Value(T&& alternative)
      : node_(std::forward<T>(alternative)) {}

  // Shorthands for the common alternatives.
  static Value finite_number(std::string text) { return Value(FiniteNumber{std::move(text)}); }
  static Value string(std::string text) { return Value(String{std::move(text)}); }
  static Value boolean(bool value) { return Value(Boolean{value}); }
  static Value temporal(std::string text, std::string datatype) {
    return Value(Temporal{std::move(text), std::move(datatype)});
  }
  static Value container(std::string kind, ContainerPayload payload) {
    return Value(Container{std::move(kind), std::move(payload)});
  }

  ValueCategory category() const { return static_cast<ValueCategory>(node_.index()); }
  const Node& node() const { return node_; }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&node_);
  }

 private:
  friend class ContainerPayload;  // takes nested payloads apart without recursion
  Node node_;
};

struct ContainerPayload::Member {
  std::string name;
  ContainerPayload payload;
};

inline std::span<const ContainerPayload::Member> ContainerPayload::members() const {
  return members_;
}

// --- exact decimals ---------------------------------------------------------------------------

// An unbounded signed integer as decimal text: digits without leading zeros ("0" for zero) and
// a sign flag that is never set for zero.
struct DecimalExponent {
  std::string digits = "0";
  bool negative = false;
  friend bool operator==(const DecimalExponent&, const DecimalExponent&) = default;
};

// The normalised reading of a finiteNumber text: sign x 0.digits x 10^exponent, digits starting
// with a non-zero digit and keeping trailing zeros as written; zero is sign 0, "0", exponent 0.
struct FiniteDecimal {
  std::int8_t sign = 0;
  std::string digits = "0";
  DecimalExponent exponent;
  friend bool operator==(const FiniteDecimal&, const FiniteDecimal&) = default;
};

inline constexpr std::size_t kMaxFiniteNumberBytes = 65536;

// The grammar [+-]digits[.digits][(e|E)[+-]digits] (integer digits may be empty before a
// fraction; no leading zero in a run of two or more), at most 65536 ASCII bytes.
std::expected<FiniteDecimal, ValueError> parse_finite_number(std::string_view text);
// `text` unchanged once the grammar accepts it.
std::expected<std::string, ValueError> finite_number_text(std::string text);
// The exact order of two parsed decimals.
std::weak_ordering compare_finite_decimals(const FiniteDecimal& left, const FiniteDecimal& right);

// --- comparisons ------------------------------------------------------------------------------

std::expected<bool, ValueError> values_equal(const Value& left, const Value& right,
                                             ValueProfile profile);
std::expected<bool, ValueError> values_not_equal(const Value& left, const Value& right,
                                                 ValueProfile profile);
std::expected<std::weak_ordering, ValueError> compare_values(const Value& left, const Value& right,
                                                             ValueProfile profile);
// Order of two numeric Values (finiteNumber, positiveInfinity, negativeInfinity); any other
// operand is "mixed_categories". Exact for every text the grammar admits, in time linear in the
// digits whatever the exponent's size.
std::expected<std::weak_ordering, ValueError> compare_numbers(const Value& left,
                                                              const Value& right);
std::weak_ordering compare_strings(std::string_view left, std::string_view right,
                                   ValueProfile profile);
// Lexicographic by code point (byte order on UTF-8), a proper prefix first.
std::weak_ordering compare_code_points(std::string_view left, std::string_view right);
// Order of two digit sequences after right-padding the shorter with '0' ('15' equals '150').
std::weak_ordering compare_padded_digits(std::string_view left, std::string_view right);
bool containers_equal(const ContainerPayload& left, const ContainerPayload& right,
                      ValueProfile profile);

}  // namespace ovra::kivro
