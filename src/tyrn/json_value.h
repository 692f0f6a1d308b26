// The generic JSON value of schema contracts and validator records: objects keep member order,
// numbers keep whether they were written as unsigned, signed or floating values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ovra::tyrn {

class JsonValue;

// An insertion-ordered JSON object. Lookups are linear: constraint objects hold a few dozen
// members at most, and the reader collapses repeated keys through an index of its own.
class JsonObject {
 public:
  using Member = std::pair<std::string, JsonValue>;

  JsonObject() = default;

  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;

  // Defined after JsonValue: a member needs the complete type.
  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();
  const Member& operator[](std::size_t i) const;

  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Index of the member, or size() when absent.
  std::size_t index_of(std::string_view key) const;

  // Appends without looking for an existing member of the same name.
  void push_back(std::string key, JsonValue value);
  // Replaces the value of an existing member in its place, or appends.
  void set(std::string key, JsonValue value);
  // Removes the member at `i`, moving the last member into its slot.
  JsonValue swap_remove(std::size_t i);
  void reserve(std::size_t n);

  friend bool operator==(const JsonObject&, const JsonObject&);

 private:
  std::vector<Member> members_;
};

using JsonArray = std::vector<JsonValue>;

enum class JsonKind : std::uint8_t { kNull, kBool, kUint, kInt, kDouble, kString, kArray, kObject };

class JsonValue {
 public:
  JsonValue() = default;
  JsonValue(std::nullptr_t) {}                                   // NOLINT
  JsonValue(bool value) : value_(value) {}                       // NOLINT
  JsonValue(std::uint64_t value) : value_(value) {}              // NOLINT
  // Non-negative integers are held as unsigned ones, so one number has one form.
  JsonValue(std::int64_t value) {  // NOLINT
    if (value >= 0) {
      value_ = static_cast<std::uint64_t>(value);
    } else {
      value_ = value;
    }
  }
  JsonValue(int value) : JsonValue(static_cast<std::int64_t>(value)) {}  // NOLINT
  JsonValue(double value) : value_(value) {}                     // NOLINT
  JsonValue(std::string value) : value_(std::move(value)) {}     // NOLINT
  JsonValue(std::string_view value) : value_(std::string(value)) {}  // NOLINT
  JsonValue(const char* value) : value_(std::string(value)) {}   // NOLINT
  JsonValue(JsonArray value) : value_(std::move(value)) {}       // NOLINT
  JsonValue(JsonObject value) : value_(std::move(value)) {}      // NOLINT

  JsonValue(const JsonValue&) = default;
  JsonValue(JsonValue&&) noexcept = default;
  JsonValue& operator=(const JsonValue&) = default;
  JsonValue& operator=(JsonValue&&) noexcept = default;
  // Takes deep trees apart with an explicit stack, so their depth never reaches the call stack.
  ~JsonValue();

  JsonKind kind() const { return static_cast<JsonKind>(value_.index()); }
  bool is_null() const { return kind() == JsonKind::kNull; }
  bool is_bool() const { return kind() == JsonKind::kBool; }
  bool is_string() const { return kind() == JsonKind::kString; }
  bool is_array() const { return kind() == JsonKind::kArray; }
  bool is_object() const { return kind() == JsonKind::kObject; }
  bool is_number() const {
    return kind() == JsonKind::kUint || kind() == JsonKind::kInt || kind() == JsonKind::kDouble;
  }

  // Each accessor is only valid for its own kind.
  bool as_bool() const { return std::get<bool>(value_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(value_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(value_); }
  double as_double() const { return std::get<double>(value_); }
  const std::string& as_string() const { return std::get<std::string>(value_); }
  const JsonArray& as_array() const { return std::get<JsonArray>(value_); }
  JsonArray& as_array() { return std::get<JsonArray>(value_); }
  const JsonObject& as_object() const { return std::get<JsonObject>(value_); }
  JsonObject& as_object() { return std::get<JsonObject>(value_); }

  // The pointers are null for other kinds.
  const std::string* if_string() const { return std::get_if<std::string>(&value_); }
  const JsonArray* if_array() const { return std::get_if<JsonArray>(&value_); }
  const JsonObject* if_object() const { return std::get_if<JsonObject>(&value_); }
  JsonObject* if_object() { return std::get_if<JsonObject>(&value_); }

  friend bool operator==(const JsonValue& a, const JsonValue& b) { return a.value_ == b.value_; }

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, JsonArray,
               JsonObject>
      value_;
};

inline std::size_t JsonObject::size() const { return members_.size(); }
inline bool JsonObject::empty() const { return members_.empty(); }
inline JsonObject::const_iterator JsonObject::begin() const { return members_.begin(); }
inline JsonObject::const_iterator JsonObject::end() const { return members_.end(); }
inline JsonObject::iterator JsonObject::begin() { return members_.begin(); }
inline JsonObject::iterator JsonObject::end() { return members_.end(); }
inline const JsonObject::Member& JsonObject::operator[](std::size_t i) const { return members_[i]; }
inline void JsonObject::reserve(std::size_t n) { members_.reserve(n); }

// Standard JSON text to a value: object member order kept, a repeated member keeping its first
// position and its last value, at most `max_depth` nested arrays and objects, nothing but JSON
// white space after the value. A non-negative integer reads as unsigned, a negative one as
// signed, anything with a fraction or exponent (or beyond 64 bits) as floating. The error is the
// reader's text.
inline constexpr std::size_t kJsonMaxDepth = 127;
std::expected<JsonValue, std::string> parse_json(std::string_view text,
                                                 std::size_t max_depth = kJsonMaxDepth);

// Compact JSON text of a value through the engine's own writer (keys in member order).
std::string json_text(const JsonValue& value);

}  // namespace ovra::tyrn
