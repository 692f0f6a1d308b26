// The engine's own compact JSON writer: string escapes, integer and double layouts, and a
// streaming object/array builder that appends to one buffer without building a tree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovra::base {

// Why a JSON text could not be written. Only text that is not valid UTF-8 can fail; running out
// of memory surfaces as std::bad_alloc.
enum class JsonWriteError : std::uint8_t {
  kInvalidUtf8,
};

// Fixed English text of a writer error, as callers show it after their own prefix.
const char* json_write_error_text(JsonWriteError error);

// Appends `text` as a JSON string literal: quote and backslash are escaped with a backslash;
// U+0008, U+0009, U+000A, U+000C and U+000D as \b \t \n \f \r; every other control character
// below U+0020 as \u00 and two lowercase hex digits. DEL, "/" and all non-ASCII characters are
// copied as their UTF-8 bytes. Returns false when `text` is not valid UTF-8; each maximal
// invalid subsequence is then written as U+FFFD so the output stays valid UTF-8.
bool append_json_string(std::string& out, std::string_view text);

// `text` as a JSON string literal (quotes included), for callers that embed it in a text.
std::string json_string_literal(std::string_view text);

// Most bytes write_json_string writes for a text of `size` bytes: the two quotes and six per
// byte (the \u00XX escape; a replaced invalid sequence is three bytes for at least one).
constexpr std::size_t json_string_room(std::size_t size) { return size * 6 + 2; }

// append_json_string into raw memory: writes the literal at `out`, which has at least
// json_string_room(text.size()) bytes, and returns its end. Clears `valid` (and never sets it)
// when `text` is not valid UTF-8.
char* write_json_string(char* out, std::string_view text, bool& valid);

// Copies a literal's bytes (not its terminating zero) to `out` and returns their end: keys and
// punctuation are written without a length computed at run time.
template <std::size_t N>
char* write_json_literal(char* out, const char (&literal)[N]) {
  std::memcpy(out, literal, N - 1);
  return out + N - 1;
}

// Copies the `size` bytes at `from` to `out` and returns their end, with a few fixed-size moves
// where they are short (most keys, value types, path steps and line numbers): a call to memcpy
// would cost more than the copy.
__attribute__((always_inline)) inline char* write_json_bytes(char* out, const char* from,
                                                         std::size_t size) {
  if (size > 16 && size <= 32) {
    std::memcpy(out, from, 16);
    std::memcpy(out + size - 16, from + size - 16, 16);
  } else if (size >= 8 && size <= 16) {
    std::memcpy(out, from, 8);
    std::memcpy(out + size - 8, from + size - 8, 8);
  } else if (size >= 4 && size < 8) {
    std::memcpy(out, from, 4);
    std::memcpy(out + size - 4, from + size - 4, 4);
  } else if (size > 32) {
    std::memcpy(out, from, size);
  } else if (size != 0) {
    out[0] = from[0];
    out[size / 2] = from[size / 2];
    out[size - 1] = from[size - 1];
  }
  return out + size;
}

// Most bytes write_json_uint writes.
inline constexpr std::size_t kJsonUintRoom = 20;

namespace json_detail {

// "00" to "99", so digits go out two at a time.
inline constexpr auto kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Number of decimal digits of `value` (1 to 20).
inline int decimal_digits(std::uint64_t value) {
  int digits = 1;
  for (;;) {
    if (value < 10) return digits;
    if (value < 100) return digits + 1;
    if (value < 1000) return digits + 2;
    if (value < 10000) return digits + 3;
    value /= 10000;
    digits += 4;
  }
}

}  // namespace json_detail

// append_json_uint into raw memory with kJsonUintRoom bytes; returns the end. Inline: event
// writers put down several numbers per event (span columns and offsets), where a call costs
// about as much as the digits. Numbers below 10^8 (every line, column and offset of a source
// below 100 MB) take a few compares and at most two divisions, with no loop.
__attribute__((always_inline)) inline char* write_json_uint(char* out, std::uint64_t value) {
  using json_detail::kDigitPairs;
  auto pair = [](char* at, std::uint64_t two) { std::memcpy(at, kDigitPairs.data() + 2 * two, 2); };
  // One to four digits of `v` (below 10000), no leading zeros.
  auto up_to_four = [&](char* at, std::uint32_t v) {
    if (v < 100) {
      if (v < 10) {
        *at = static_cast<char>('0' + v);
        return at + 1;
      }
      pair(at, v);
      return at + 2;
    }
    const std::uint32_t high = v / 100;
    if (high < 10) {
      *at = static_cast<char>('0' + high);
      pair(at + 1, v % 100);
      return at + 3;
    }
    pair(at, high);
    pair(at + 2, v % 100);
    return at + 4;
  };
  if (value < 10000) return up_to_four(out, static_cast<std::uint32_t>(value));
  if (value < 100000000) {
    const auto low = static_cast<std::uint32_t>(value % 10000);
    char* const p = up_to_four(out, static_cast<std::uint32_t>(value / 10000));
    pair(p, low / 100);
    pair(p + 2, low % 100);
    return p + 4;
  }
  // Two at a time from the last, straight into place.
  char* const end = out + json_detail::decimal_digits(value);
  char* d = end;
  while (value >= 100) {
    d -= 2;
    pair(d, value % 100);
    value /= 100;
  }
  if (value >= 10) {
    pair(d - 2, value);
  } else {
    d[-1] = static_cast<char>('0' + value);
  }
  return end;
}

// Plain decimal digits; a negative value has a leading "-".
void append_json_uint(std::string& out, std::uint64_t value);
void append_json_int(std::string& out, std::int64_t value);

// A double in the document layout: shortest digits that read back to the same double; plain
// decimal with at least one fractional digit when 1e-5 <= |x| < 1e16 (1.0, 0.00001,
// 1000000000000000.0), otherwise mantissa, "e" and exponent without "+" (1e16, 1.5e-7, 5e-324);
// zero as 0.0 or -0.0; NaN and the infinities as null.
void append_json_double(std::string& out, double value);

// Streaming writer of one JSON value. Members and elements are separated as they are written,
// so records go straight from their fields into the buffer. Misuse (a key inside an array, a
// value without its key, unbalanced ends, a second top-level value) is a broken invariant and
// throws InternalFault. Nesting is tracked on the heap, so any depth the caller walks is fine.
class JsonWriter {
 public:
  static constexpr std::size_t kInitialCapacity = 128;

  explicit JsonWriter(std::size_t capacity = kInitialCapacity);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void write_key(std::string_view key);

  void write_null();
  void write_bool(bool value);
  void write_string(std::string_view value);
  void write_uint(std::uint64_t value);
  void write_int(std::int64_t value);
  void write_double(double value);

  // Absent optional values are written as null.
  void write_string_or_null(std::optional<std::string_view> value);
  void write_uint_or_null(std::optional<std::uint64_t> value);

  // The text so far (for inspection; the value may be incomplete).
  std::string_view text() const { return {buffer_.data(), size_}; }

  // Hands over the finished text, or the first error met while writing; the writer is spent.
  // Throws InternalFault when the value is incomplete.
  std::expected<std::string, JsonWriteError> finish() &&;

 private:
  enum class Frame : std::uint8_t { kObject, kArray };

  // Room for `bytes` more bytes at the end of the text; the caller then advances size_.
  char* room(std::size_t bytes) {
    if (buffer_.size() - size_ < bytes) grow(bytes);
    return buffer_.data() + size_;
  }
  void grow(std::size_t bytes);
  void put(char c) {
    *room(1) = c;
    ++size_;
  }
  void put_string(std::string_view value);
  void before_value();
  void after_value();

  // buffer_.size() is the working capacity; the text is its first size_ bytes.
  std::string buffer_;
  std::size_t size_ = 0;
  std::vector<Frame> frames_;
  std::optional<JsonWriteError> error_;
  bool need_comma_ = false;  // the next member or element needs a leading ","
  bool after_key_ = false;   // a key was written and its value is due
  bool complete_ = false;    // the top-level value has been written
};

}  // namespace ovra::base
