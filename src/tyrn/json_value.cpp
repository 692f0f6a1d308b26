// The JSON value and its reader. Boost.JSON's basic_parser does the grammar (with its own
// non-recursive depth handling); numbers are read from their text with std::from_chars so that
// doubles round correctly, and repeated keys collapse as the contract format asks.
#include "tyrn/json_value.h"

#include <absl/container/flat_hash_map.h>

#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

#include "base/json_writer.h"

namespace ovra::tyrn {

// Looks up, edits, takes apart, parses and prints the generic JSON value. Text enters through
// parse_json, where parser callbacks stack finished values in a Builder until a single root is
// left for take() to move out; json_text walks a value the other way into a writer. Building,
// printing and destruction keep their nesting in heap vectors, so a deep value costs memory and
// not call stack. Objects are plain member vectors, so a lookup scans in member order and stops at
// the first match.
const JsonValue* JsonObject::find(std::string_view key) const {
  for (const Member& member : members_) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

JsonValue* JsonObject::find(std::string_view key) {
  for (Member& member : members_) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

// The result for an absent key is also the slot the next push_back fills, and on_object_end relies
// on that to handle new and repeated keys with one number.
std::size_t JsonObject::index_of(std::string_view key) const {
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].first == key) return i;
  }
  return members_.size();
}

// Growing the vector can move the members, so pointers from find() and references to members must
// not be kept across this call.
void JsonObject::push_back(std::string key, JsonValue value) {
  members_.emplace_back(std::move(key), std::move(value));
}

void JsonObject::set(std::string key, JsonValue value) {
  if (JsonValue* existing = find(key)) {
    *existing = std::move(value);
  } else {
    push_back(std::move(key), std::move(value));
  }
}

// Removal avoids shifting the tail but changes the order: taking index 0 out of {a, b, c} leaves
// {c, b}. The index must be below size().
JsonValue JsonObject::swap_remove(std::size_t i) {
  JsonValue removed = std::move(members_[i].second);
  // The last member needs no replacement, and the test also keeps it from being moved onto itself.
  if (i + 1 != members_.size()) members_[i] = std::move(members_.back());
  members_.pop_back();
  return removed;
}

// Member order counts here: {a:1, b:2} and {b:2, a:1} compare unequal.
bool operator==(const JsonObject& a, const JsonObject& b) { return a.members_ == b.members_; }

namespace {

bool has_children(const JsonValue& value) {
  if (const JsonArray* array = value.if_array()) return !array->empty();
  if (const JsonObject* object = value.if_object()) return !object->empty();
  return false;
}

}  // namespace

JsonValue::~JsonValue() {
  // This early return ends the recursion: scalars, empty containers and values already emptied
  // below are destroyed without touching the stack vector.
  if (!has_children(*this)) return;
  std::vector<JsonValue> stack;
  auto take_children = [&stack](JsonValue& value) {
    if (auto* array = std::get_if<JsonArray>(&value.value_)) {
      for (JsonValue& element : *array) {
        // Only elements with children of their own go onto the stack; the rest are destroyed by
        // the clear() that follows, one level deep at most. For [[[1]]] the stack receives [[1]],
        // then [1], and each is emptied in turn.
        if (has_children(element)) stack.push_back(std::move(element));
      }
      array->clear();
    } else if (auto* object = std::get_if<JsonObject>(&value.value_)) {
      for (auto& member : *object) {
        if (has_children(member.second)) stack.push_back(std::move(member.second));
      }
      *object = JsonObject();
    }
  };
  take_children(*this);
  while (!stack.empty()) {
    // The value leaves the stack before its children are taken, because take_children pushes onto
    // the same vector and may reallocate it.
    JsonValue value = std::move(stack.back());
    stack.pop_back();
    take_children(value);
  }
}

namespace {

namespace json = boost::json;

// Builds the value bottom-up on one stack of finished values; each open container remembers
// where its elements start. Keys of the open objects wait on a stack of their own.
class Builder {
 public:
  // The parser requires these limits from its handler. At the maximum they leave sizes
  // unrestricted, so nesting depth is the limit that parse_json sets.
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_array_begin(json::error_code&) {
    starts_.push_back({values_.size(), keys_.size()});
    return true;
  }
  // Everything above the recorded height belongs to this array: with values [x, 1, 2] and a start
  // of 1, the stack becomes [x, [1, 2]].
  bool on_array_end(std::size_t, json::error_code&) {
    const Start start = starts_.back();
    starts_.pop_back();
    JsonArray array;
    array.reserve(values_.size() - start.value);
    for (std::size_t i = start.value; i < values_.size(); ++i)
      array.push_back(std::move(values_[i]));
    values_.resize(start.value);
    values_.emplace_back(std::move(array));
    return true;
  }
  bool on_object_begin(json::error_code&) {
    starts_.push_back({values_.size(), keys_.size()});
    return true;
  }
  // Nested objects have already dropped their keys, so the top n keys and top n values line up
  // pair by pair. {"a":1,"b":2,"a":3} becomes {a:3, b:2}.
  bool on_object_end(std::size_t n, json::error_code&) {
    const Start start = starts_.back();
    starts_.pop_back();
    JsonObject object;
    // This reservation is needed for correctness as well as speed. The index holds views into the
    // stored keys, and a reallocation would move short strings and leave those views dangling; n
    // covers the case where no key repeats.
    object.reserve(n);
    // A repeated key keeps its first slot and takes the later value; the index is only built
    // when the object is large enough for a scan per key to matter.
    constexpr std::size_t kIndexFrom = 16;
    absl::flat_hash_map<absl::string_view, std::size_t> index;
    for (std::size_t i = 0; i < n; ++i) {
      std::string& key = keys_[start.key + i];
      JsonValue& value = values_[start.value + i];
      // Starting at size() means "new key" until a lookup finds an earlier slot.
      std::size_t slot = object.size();
      if (n < kIndexFrom) {
        slot = object.index_of(key);
      } else {
        auto found = index.find(absl::string_view(key.data(), key.size()));
        if (found != index.end()) slot = found->second;
      }
      if (slot != object.size()) {
        *object.find(key) = std::move(value);
        continue;
      }
      object.push_back(std::move(key), std::move(value));
      if (n >= kIndexFrom) {
        // The view has to come from the stored key, since the local one was just moved from.
        const std::string& stored = object[object.size() - 1].first;
        index.emplace(absl::string_view(stored.data(), stored.size()), slot);
      }
    }
    keys_.resize(start.key);
    values_.resize(start.value);
    values_.emplace_back(std::move(object));
    return true;
  }
  // A long or escaped string can arrive in pieces. They gather in part_ until on_string brings the
  // last one; keys share the buffer, as a key and a string value are never open together.
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    part_.append(s.data(), s.size());
    values_.emplace_back(std::move(part_));
    // A moved-from string has unspecified contents, so it is cleared before the next string or key
    // appends to it.
    part_.clear();
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    part_.append(s.data(), s.size());
    keys_.push_back(std::move(part_));
    part_.clear();
    return true;
  }
  bool on_number_part(json::string_view s, json::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  // The parser's converted number is ignored in all three callbacks; `s` is just the last piece of
  // the text, which number() joins to the earlier pieces.
  bool on_int64(std::int64_t, json::string_view s, json::error_code&) { return number(s); }
  bool on_uint64(std::uint64_t, json::string_view s, json::error_code&) { return number(s); }
  bool on_double(double, json::string_view s, json::error_code&) { return number(s); }
  bool on_bool(bool b, json::error_code&) {
    values_.emplace_back(b);
    return true;
  }
  bool on_null(json::error_code&) {
    values_.emplace_back(nullptr);
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

  // Valid only after a successful parse, when the root is the one value left on the stack.
  JsonValue take() { return std::move(values_.back()); }

 private:
  // Stack heights at the moment a container opened; everything above them belongs to that
  // container.
  struct Start {
    std::size_t value;
    std::size_t key;
  };

  bool number(json::string_view last) {
    number_.append(last.data(), last.size());
    values_.push_back(read_number(number_));
    number_.clear();
    return true;
  }

  // The spelling picks the form: 12 reads as unsigned, -5 as signed, 1.0 as double.
  // 18446744073709551616 is one past the unsigned range, so its integer read fails and it falls
  // through to the double read. The text must not be empty, which the parser's grammar ensures.
  static JsonValue read_number(std::string_view text) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (text.find_first_of(".eE") == std::string_view::npos) {
      if (text.front() == '-') {
        std::int64_t value = 0;
        if (std::from_chars(first, last, value).ec == std::errc()) return JsonValue(value);
      } else {
        std::uint64_t value = 0;
        if (std::from_chars(first, last, value).ec == std::errc()) return JsonValue(value);
      }
    }
    double value = 0;
    const auto result = std::from_chars(first, last, value);
    // from_chars leaves `value` unchanged when out of range, so the result is chosen here: -1e400
    // gives negative infinity and 1e-400 gives zero.
    if (result.ec == std::errc::result_out_of_range) {
      // Beyond the double range: overflow to the infinity of its sign, underflow to zero.
      const bool negative = text.front() == '-';
      const std::size_t e = text.find_first_of("eE");
      const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
      value = tiny ? (negative ? -0.0 : 0.0)
                   : (negative ? -std::numeric_limits<double>::infinity()
                               : std::numeric_limits<double>::infinity());
    }
    return JsonValue(value);
  }

  std::vector<JsonValue> values_;
  std::vector<std::string> keys_;
  std::vector<Start> starts_;
  std::string part_;
  std::string number_;
};

void write_value(base::JsonWriter& writer, const JsonValue& root) {
  // (value, next child) pairs keep nesting off the call stack.
  struct Frame {
    const JsonValue* value;
    std::size_t next;
  };
  std::vector<Frame> stack;
  // Scalars are written whole; a container writes only its opening and leaves a frame for the loop
  // to continue.
  auto open = [&](const JsonValue& value) {
    switch (value.kind()) {
      case JsonKind::kNull:
        writer.write_null();
        return;
      case JsonKind::kBool:
        writer.write_bool(value.as_bool());
        return;
      case JsonKind::kUint:
        writer.write_uint(value.as_uint());
        return;
      case JsonKind::kInt:
        writer.write_int(value.as_int());
        return;
      case JsonKind::kDouble:
        writer.write_double(value.as_double());
        return;
      case JsonKind::kString:
        writer.write_string(value.as_string());
        return;
      case JsonKind::kArray:
        writer.begin_array();
        stack.push_back({&value, 0});
        return;
      case JsonKind::kObject:
        writer.begin_object();
        stack.push_back({&value, 0});
        return;
    }
  };
  open(root);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (const JsonArray* array = frame.value->if_array()) {
      if (frame.next == array->size()) {
        writer.end_array();
        stack.pop_back();
      } else {
        // The index advances before open() runs, because open() may push a frame and leave `frame`
        // dangling.
        open((*array)[frame.next++]);
      }
    } else {
      // Only arrays and objects get frames, so whatever is not an array here is an object.
      const JsonObject& object = frame.value->as_object();
      if (frame.next == object.size()) {
        writer.end_object();
        stack.pop_back();
      } else {
        // The member lives in the value tree and not in the frame stack, so it stays valid while
        // open() pushes.
        const auto& member = object[frame.next++];
        writer.write_key(member.first);
        open(member.second);
      }
    }
  }
}

}  // namespace

std::expected<JsonValue, std::string> parse_json(std::string_view text, std::size_t max_depth) {
  json::parse_options options;
  options.max_depth = max_depth;
  json::basic_parser<Builder> parser(options);
  json::error_code ec;
  // The false argument says no more input follows, so a truncated text is an error and not a
  // pause.
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) return std::unexpected(ec.message());
  // write_some succeeds once one value is complete and reports how far it read, so input such as
  // "1 x" has to be refused here.
  if (used != text.size()) return std::unexpected(std::string("extra data after the JSON value"));
  return parser.handler().take();
}

std::string json_text(const JsonValue& value) {
  base::JsonWriter writer;
  write_value(writer, value);
  return std::string(writer.text());
}

}  // namespace ovra::tyrn
