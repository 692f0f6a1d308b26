// The arena-backed JSON value and its compact writer.
#include "finalize/json_value.h"

#include <cstring>
#include <utility>
#include <vector>

#include "base/internal_fault.h"
#include "base/json_writer.h"

namespace ovra::finalize {
namespace {

// Builds tagged JSON values, copies their parts into an arena and writes a value as compact text.
// Strings, arrays and objects are held as a pointer and a 32-bit count, so a larger size throws
// here rather than being cut short. The arena copies only the top level of an array or object, so
// a value is built from its leaves upward, with nested parts already in the same arena. The writer
// walks the finished value with its own stack, so deep nesting uses heap memory and not the call
// stack.
std::uint32_t checked_size(std::size_t size) {
  if (size > UINT32_MAX) throw base::InternalFault("JSON value part larger than 4 GiB");
  return static_cast<std::uint32_t>(size);
}

}  // namespace

JsonValue JsonValue::boolean(bool value) {
  JsonValue v;
  v.kind_ = Kind::kBool;
  v.b_ = value;
  return v;
}

JsonValue JsonValue::uint(std::uint64_t value) {
  JsonValue v;
  v.kind_ = Kind::kUint;
  v.u_ = value;
  return v;
}

JsonValue JsonValue::integer(std::int64_t value) {
  // Zero goes this way too, so kInt holds negative numbers only: 5 becomes kUint 5, -5 stays kInt.
  if (value >= 0) return uint(static_cast<std::uint64_t>(value));
  JsonValue v;
  v.kind_ = Kind::kInt;
  v.i_ = value;
  return v;
}

JsonValue JsonValue::number(double value) {
  JsonValue v;
  v.kind_ = Kind::kDouble;
  v.d_ = value;
  return v;
}

// Keeps the pointer without copying; the size is in bytes, and no terminating zero is needed or
// assumed.
JsonValue JsonValue::string_in_arena(std::string_view text) {
  JsonValue v;
  v.kind_ = Kind::kString;
  v.size_ = checked_size(text.size());
  v.s_ = text.data();
  return v;
}

JsonValue JsonValue::array_in_arena(std::span<const JsonValue> items) {
  JsonValue v;
  v.kind_ = Kind::kArray;
  v.size_ = checked_size(items.size());
  v.a_ = items.data();
  return v;
}

JsonValue JsonValue::object_in_arena(std::span<const JsonMember> members) {
  JsonValue v;
  v.kind_ = Kind::kObject;
  v.size_ = checked_size(members.size());
  v.o_ = members.data();
  return v;
}

// Scans in member order, so the first of several equal keys wins. The pointer returned leads into
// the member storage and lasts no longer than it.
const JsonValue* JsonValue::find(std::string_view key) const {
  for (const JsonMember& member : members()) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

std::string_view JsonArena::copy(std::string_view text) {
  if (text.empty()) return {};
  // Alignment 1 is enough for characters, so strings pack without padding.
  char* to = static_cast<char*>(resource_.allocate(text.size(), 1));
  std::memcpy(to, text.data(), text.size());
  return {to, text.size()};
}

JsonValue JsonArena::array(std::span<const JsonValue> items) {
  if (items.empty()) return JsonValue::array_in_arena({});
  auto* to = static_cast<JsonValue*>(
      resource_.allocate(items.size() * sizeof(JsonValue), alignof(JsonValue)));
  // A raw byte copy is valid only while JsonValue stays trivially copyable. The arena runs no
  // destructors, so a field that owns memory would leak.
  std::memcpy(static_cast<void*>(to), items.data(), items.size() * sizeof(JsonValue));
  return JsonValue::array_in_arena({to, items.size()});
}

// Keys are copied as views, so their characters must outlive the object as well. Duplicate keys
// are kept, in the order given.
JsonValue JsonArena::object(std::span<const JsonMember> members) {
  if (members.empty()) return JsonValue::object_in_arena({});
  auto* to = static_cast<JsonMember*>(
      resource_.allocate(members.size() * sizeof(JsonMember), alignof(JsonMember)));
  std::memcpy(static_cast<void*>(to), members.data(), members.size() * sizeof(JsonMember));
  return JsonValue::object_in_arena({to, members.size()});
}

void append_json_key(std::string& out, std::string_view key) {
  base::append_json_string(out, key);
  out.push_back(':');
}

void append_json_member(std::string& out, std::string_view key, const JsonValue& value) {
  append_json_key(out, key);
  append_json(out, value);
}

// Each round writes the current value, if there is one, then takes the next step in the innermost
// open container. For [1,[]] it writes "[", then 1, then a comma and "[", then closes the inner
// and the outer array.
void append_json(std::string& out, const JsonValue& value) {
  // One frame per open container: the container and the next position in it.
  struct Frame {
    const JsonValue* container;
    std::size_t next;
  };
  std::vector<Frame> stack;
  const JsonValue* current = &value;
  for (;;) {
    if (current != nullptr) {
      switch (current->kind()) {
        case JsonValue::Kind::kNull:
          out.append("null");
          break;
        case JsonValue::Kind::kBool:
          out.append(current->as_bool() ? "true" : "false");
          break;
        case JsonValue::Kind::kUint:
          base::append_json_uint(out, current->as_uint());
          break;
        case JsonValue::Kind::kInt:
          base::append_json_int(out, current->as_int());
          break;
        case JsonValue::Kind::kDouble:
          base::append_json_double(out, current->as_double());
          break;
        case JsonValue::Kind::kString:
          base::append_json_string(out, current->as_string());
          break;
        case JsonValue::Kind::kArray:
          out.push_back('[');
          stack.push_back({current, 0});
          break;
        case JsonValue::Kind::kObject:
          out.push_back('{');
          stack.push_back({current, 0});
          break;
      }
      // Cleared so that after a container closes, the next round goes on with its parent instead
      // of writing a value again.
      current = nullptr;
    }
    if (stack.empty()) return;
    Frame& top = stack.back();
    const bool is_array = top.container->kind() == JsonValue::Kind::kArray;
    const std::size_t size =
        is_array ? top.container->items().size() : top.container->members().size();
    if (top.next == size) {
      out.push_back(is_array ? ']' : '}');
      stack.pop_back();
      continue;
    }
    if (top.next > 0) out.push_back(',');
    if (is_array) {
      current = &top.container->items()[top.next];
    } else {
      const JsonMember& member = top.container->members()[top.next];
      append_json_key(out, member.key);
      current = &member.value;
    }
    // Advanced before the child is written: a child container pushes a frame, which may move the
    // stack and leave this reference dangling, and the parent must later resume after that child.
    ++top.next;
  }
}

std::string write_json(const JsonValue& value) {
  std::string out;
  append_json(out, value);
  return out;
}

}  // namespace ovra::finalize
