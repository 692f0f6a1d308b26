// The JSON value finalization hands out: null, booleans, integers apart from doubles, strings,
// arrays and insertion-ordered objects. Every part of one value lives in one arena owned by its
// JsonDocument, so a value of any size or depth is built without per-node ownership and released
// at once, without a destructor walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>

namespace ovra::finalize {

struct JsonMember;

// A view into an arena: 16 bytes, trivially copyable, valid while its arena lives.
class JsonValue {
 public:
  enum class Kind : std::uint8_t { kNull, kBool, kUint, kInt, kDouble, kString, kArray, kObject };

  constexpr JsonValue() : u_(0) {}

  static JsonValue boolean(bool value);
  static JsonValue uint(std::uint64_t value);
  // A signed integer; non-negative values are held as unsigned ones, so one number has one form.
  static JsonValue integer(std::int64_t value);
  static JsonValue number(double value);
  // The views must point into the arena of the document the value will belong to.
  static JsonValue string_in_arena(std::string_view text);
  static JsonValue array_in_arena(std::span<const JsonValue> items);
  static JsonValue object_in_arena(std::span<const JsonMember> members);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool is_object() const { return kind_ == Kind::kObject; }
  bool as_bool() const { return b_; }
  std::uint64_t as_uint() const { return u_; }
  std::int64_t as_int() const { return i_; }
  double as_double() const { return d_; }
  std::string_view as_string() const { return {s_, size_}; }
  std::span<const JsonValue> items() const;
  std::span<const JsonMember> members() const;
  // The member of an object under `key`, or null when absent or not an object.
  const JsonValue* find(std::string_view key) const;

 private:
  Kind kind_ = Kind::kNull;
  std::uint32_t size_ = 0;
  union {
    bool b_;
    std::uint64_t u_;
    std::int64_t i_;
    double d_;
    const char* s_;
    const JsonValue* a_;
    const JsonMember* o_;
  };
};

struct JsonMember {
  std::string_view key;
  JsonValue value;
};

inline std::span<const JsonValue> JsonValue::items() const {
  if (kind_ != Kind::kArray) return {};
  return {a_, size_};
}
inline std::span<const JsonMember> JsonValue::members() const {
  if (kind_ != Kind::kObject) return {};
  return {o_, size_};
}

// Bump storage of one document's values; nothing is freed before the arena.
class JsonArena {
 public:
  JsonArena() : resource_(kFirstBlock) {}
  JsonArena(const JsonArena&) = delete;
  JsonArena& operator=(const JsonArena&) = delete;

  std::string_view copy(std::string_view text);
  JsonValue string(std::string_view text) { return JsonValue::string_in_arena(copy(text)); }
  JsonValue array(std::span<const JsonValue> items);
  JsonValue object(std::span<const JsonMember> members);
  // Frees every value made so far; views into the arena become invalid.
  void release() { resource_.release(); }

 private:
  static constexpr std::size_t kFirstBlock = 4096;
  std::pmr::monotonic_buffer_resource resource_;
};

// One JSON value with the arena that holds it; movable, not copyable.
class JsonDocument {
 public:
  JsonDocument() : arena_(std::make_unique<JsonArena>()) {}

  JsonArena& arena() { return *arena_; }
  const JsonValue& root() const { return root_; }
  void set_root(JsonValue root) { root_ = root; }

 private:
  std::unique_ptr<JsonArena> arena_;
  JsonValue root_;
};

// Compact JSON text of `value` by the engine's writer (objects in their member order; doubles in
// the document layout, so 1.0 stays 1.0). Texts that are not UTF-8 are written with U+FFFD.
std::string write_json(const JsonValue& value);
void append_json(std::string& out, const JsonValue& value);
// One object member as append_json writes it inside its object: "key":value; or its "key":.
void append_json_key(std::string& out, std::string_view key);
void append_json_member(std::string& out, std::string_view key, const JsonValue& value);

}  // namespace ovra::finalize
