// Compact JSON writing: escapes by a byte class table, doubles laid out from the shortest
// round-trip digits of std::to_chars, and the comma/colon bookkeeping of the streaming writer.
#include "base/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/internal_fault.h"
#include "base/utf8.h"

namespace ovra::base {
namespace {

// What a byte needs inside a JSON string: copied as is, escaped, or checked as the lead of a
// multi-byte UTF-8 sequence.
enum ByteClass : std::uint8_t { kCopy = 0, kEscape = 1, kNonAscii = 2 };

constexpr std::array<std::uint8_t, 256> make_byte_classes() {
  std::array<std::uint8_t, 256> classes{};
  for (int b = 0; b < 0x20; ++b) classes[b] = kEscape;
  classes['"'] = kEscape;
  classes['\\'] = kEscape;
  for (int b = 0x80; b < 0x100; ++b) classes[b] = kNonAscii;
  return classes;
}

constexpr std::array<std::uint8_t, 256> kByteClasses = make_byte_classes();

constexpr char kHexDigits[] = "0123456789abcdef";

constexpr const char* kWriterFaultText = "JSON writer used out of order";

// Room the number writers need at most: "-" and 20 digits; a double's longest layout is the
// sign, "0.0000" and 17 digits.
constexpr std::size_t kIntegerRoom = 21;
constexpr std::size_t kDoubleRoom = 32;

// A high bit in each byte of the word that is not copied unchanged (printable ASCII other than
// quote and backslash): below 0x20, quote, backslash, or at or above 0x80.
inline std::uint64_t special_bytes(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  return (((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) |
          ((backslash - kOnes) & ~backslash) | w) &
         kHighs;
}

// Length of the run at the start of `bytes` that is copied unchanged, tested eight bytes at a
// time.
std::size_t verbatim_run(const unsigned char* bytes, std::size_t size) {
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes + i, 8);
    if (special_bytes(w) != 0) break;
  }
  while (i < size && kByteClasses[bytes[i]] == kCopy) ++i;
  return i;
}

// Texts up to this long (most keys, names and short values) are copied as they are checked.
constexpr std::size_t kShortText = 64;

// A short text of copied bytes only, written between quotes at `out` as it is checked, eight
// bytes a step, with no call; nullptr when a byte needs more (what lies at `out` is then
// scratch). `out` has room for the text and its quotes.
char* put_short_verbatim(char* out, std::string_view text) {
  const char* const from = text.data();
  const std::size_t size = text.size();
  char* const p = out + 1;
  std::uint64_t special = 0;
  if (size >= 8) {
    auto step = [&](std::size_t at) {
      std::uint64_t w;
      std::memcpy(&w, from + at, sizeof w);
      std::memcpy(p + at, &w, sizeof w);
      special |= special_bytes(w);
    };
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) step(i);
    if (i < size) step(size - 8);  // the last bytes, in a word that overlaps the one before
  } else {
    bool copied = true;
    for (std::size_t i = 0; i < size; ++i) {
      copied &= kByteClasses[static_cast<unsigned char>(from[i])] == kCopy;
      p[i] = from[i];
    }
    if (!copied) return nullptr;
  }
  if (special != 0) return nullptr;
  *out = '"';
  p[size] = '"';
  return p + size + 1;
}

char* put_escape(char* p, unsigned char c) {
  char short_form = 0;
  switch (c) {
    case '"':
      short_form = '"';
      break;
    case '\\':
      short_form = '\\';
      break;
    case 0x08:
      short_form = 'b';
      break;
    case 0x09:
      short_form = 't';
      break;
    case 0x0A:
      short_form = 'n';
      break;
    case 0x0C:
      short_form = 'f';
      break;
    case 0x0D:
      short_form = 'r';
      break;
    default:
      break;
  }
  *p++ = '\\';
  if (short_form != 0) {
    *p++ = short_form;
    return p;
  }
  *p++ = 'u';
  *p++ = '0';
  *p++ = '0';
  *p++ = kHexDigits[c >> 4];
  *p++ = kHexDigits[c & 0xF];
  return p;
}

// Text is escaped in chunks of this many bytes, each written in one pass into room for its
// worst case: six bytes per byte, and a scalar that starts in the chunk may end three bytes
// past it.
constexpr std::size_t kChunk = 256;
constexpr std::size_t kChunkRoom = (kChunk + 3) * 6;

// Escapes text[position, limit) (or a little past `limit`, to the end of a scalar) at `p`;
// advances `position` and clears `valid` when an invalid sequence was replaced by U+FFFD.
char* put_escaped_chunk(char* p, std::string_view text, std::size_t& position, std::size_t limit,
                        bool& valid) {
  // Locals, not the references: every store through `p` could alias them.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = position;
  std::size_t run = i;  // start of the bytes not yet copied
  bool replaced = false;
  while (i < limit) {
    const std::uint8_t cls = kByteClasses[bytes[i]];
    if (cls == kCopy) {
      ++i;
      continue;
    }
    if (cls == kNonAscii) {
      const Utf8Step step = decode_utf8(text, i);
      if (step.valid) {
        i += step.size;
        continue;
      }
      p = std::copy_n(text.data() + run, i - run, p);
      *p++ = '\xEF';  // U+FFFD
      *p++ = '\xBF';
      *p++ = '\xBD';
      replaced = true;
      i += step.size;
      run = i;
      continue;
    }
    p = std::copy_n(text.data() + run, i - run, p);
    p = put_escape(p, bytes[i]);
    ++i;
    run = i;
  }
  position = i;
  if (replaced) valid = false;
  return std::copy_n(text.data() + run, i - run, p);
}

// Writes `text` as a JSON string literal through `sink` (room(n) gives space for n more bytes,
// commit(end) keeps what was written up to `end`). Returns false when the text is not valid
// UTF-8.
template <typename Sink>
bool put_json_string(Sink& sink, std::string_view text) {
  // Most texts need no escape at all: copy those, and any verbatim start, in one piece.
  const std::size_t verbatim =
      verbatim_run(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char* p = sink.room(verbatim + 2);
  *p++ = '"';
  p = std::copy_n(text.data(), verbatim, p);
  if (verbatim == text.size()) {
    *p++ = '"';
    sink.commit(p);
    return true;
  }
  sink.commit(p);
  bool valid = true;
  std::size_t i = verbatim;
  while (i < text.size()) {
    const std::size_t limit = std::min(text.size(), i + kChunk);
    sink.commit(put_escaped_chunk(sink.room(kChunkRoom), text, i, limit, valid));
  }
  p = sink.room(1);
  *p++ = '"';
  sink.commit(p);
  return valid;
}

// A sink over a std::string whose size is its text: room grows it, commit cuts it back.
struct StringSink {
  std::string& out;
  char* room(std::size_t bytes) {
    const std::size_t old_size = out.size();
    out.resize_and_overwrite(old_size + bytes, [](char*, std::size_t n) { return n; });
    return out.data() + old_size;
  }
  void commit(char* end) { out.resize(static_cast<std::size_t>(end - out.data())); }
};

char* put_uint(char* p, std::uint64_t value) { return write_json_uint(p, value); }

char* put_int(char* p, std::int64_t value) { return std::to_chars(p, p + kIntegerRoom, value).ptr; }

// A sink over memory the caller has sized for the whole literal.
struct PointerSink {
  char* p;
  char* room(std::size_t) { return p; }
  void commit(char* end) { p = end; }
};

char* put_double(char* p, double value) {
  if (!std::isfinite(value)) return std::copy_n("null", 4, p);
  if (value == 0.0) {
    return std::signbit(value) ? std::copy_n("-0.0", 4, p) : std::copy_n("0.0", 3, p);
  }
  // Shortest round-trip digits as d.ddddde±XX; take the digits and the exponent apart.
  char sci[32];
  const auto [sci_end, ec] =
      std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  if (ec != std::errc()) internal_fault("double did not fit its digit buffer");
  const char* s = sci;
  if (*s == '-') {
    *p++ = '-';
    ++s;
  }
  char digits[20];
  int digit_count = 0;
  for (; s < sci_end && *s != 'e'; ++s) {
    if (*s != '.') digits[digit_count++] = *s;
  }
  int exponent = 0;
  if (s < sci_end) {  // skip "e" and read the signed exponent
    ++s;
    const bool exponent_negative = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    for (; s < sci_end; ++s) exponent = exponent * 10 + (*s - '0');
    if (exponent_negative) exponent = -exponent;
  }
  // The shortest digits put 1e-5 <= |x| < 1e16 exactly at exponents -5 to 15.
  if (exponent < -5 || exponent > 15) {
    *p++ = digits[0];
    if (digit_count > 1) {
      *p++ = '.';
      p = std::copy_n(digits + 1, digit_count - 1, p);
    }
    *p++ = 'e';
    return std::to_chars(p, p + 8, exponent).ptr;
  }
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    *p++ = '0';
    *p++ = '.';
    p = std::fill_n(p, -point, '0');
    return std::copy_n(digits, digit_count, p);
  }
  if (point >= digit_count) {
    p = std::copy_n(digits, digit_count, p);
    p = std::fill_n(p, point - digit_count, '0');
    *p++ = '.';
    *p++ = '0';
    return p;
  }
  p = std::copy_n(digits, point, p);
  *p++ = '.';
  return std::copy_n(digits + point, digit_count - point, p);
}

// Appends at most `room` bytes to `out` through `put`, which returns the end it wrote to.
template <typename Put>
void append_with(std::string& out, std::size_t room, Put put) {
  const std::size_t old_size = out.size();
  out.resize_and_overwrite(old_size + room, [&](char* data, std::size_t) {
    return static_cast<std::size_t>(put(data + old_size) - data);
  });
}

}  // namespace

const char* json_write_error_text(JsonWriteError error) {
  switch (error) {
    case JsonWriteError::kInvalidUtf8:
      return "string is not valid UTF-8";
  }
  return "unknown JSON writer error";
}

bool append_json_string(std::string& out, std::string_view text) {
  if (text.size() <= kShortText) {
    bool valid = true;
    append_with(out, json_string_room(text.size()),
                [&](char* p) { return write_json_string(p, text, valid); });
    return valid;
  }
  StringSink sink{out};
  return put_json_string(sink, text);
}

char* write_json_string(char* out, std::string_view text, bool& valid) {
  if (text.size() <= kShortText) {
    if (char* end = put_short_verbatim(out, text)) return end;
  }
  PointerSink sink{out};
  if (!put_json_string(sink, text)) valid = false;
  return sink.p;
}

std::string json_string_literal(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

void append_json_uint(std::string& out, std::uint64_t value) {
  append_with(out, kIntegerRoom, [&](char* p) { return put_uint(p, value); });
}

void append_json_int(std::string& out, std::int64_t value) {
  append_with(out, kIntegerRoom, [&](char* p) { return put_int(p, value); });
}

void append_json_double(std::string& out, double value) {
  append_with(out, kDoubleRoom, [&](char* p) { return put_double(p, value); });
}

JsonWriter::JsonWriter(std::size_t capacity) { grow(capacity); }

// The bytes past size_ are scratch, never read before they are written, so growing leaves them
// as they come.
void JsonWriter::grow(std::size_t bytes) {
  const std::size_t wanted = std::max(buffer_.size() * 2, size_ + bytes);
  buffer_.resize(size_);  // only the text is worth copying
  buffer_.resize_and_overwrite(wanted, [](char*, std::size_t n) { return n; });
}

void JsonWriter::put_string(std::string_view value) {
  if (value.size() <= kShortText) {
    bool valid = true;
    char* const end = write_json_string(room(json_string_room(value.size())), value, valid);
    size_ = static_cast<std::size_t>(end - buffer_.data());
    if (!valid && !error_) error_ = JsonWriteError::kInvalidUtf8;
    return;
  }
  // Writes straight into the buffer's spare room.
  struct Sink {
    JsonWriter& writer;
    char* room(std::size_t bytes) { return writer.room(bytes); }
    void commit(char* end) { writer.size_ = static_cast<std::size_t>(end - writer.buffer_.data()); }
  };
  Sink sink{*this};
  if (!put_json_string(sink, value) && !error_) error_ = JsonWriteError::kInvalidUtf8;
}

void JsonWriter::before_value() {
  if (frames_.empty()) {
    if (complete_) internal_fault(kWriterFaultText);
    return;
  }
  if (frames_.back() == Frame::kObject) {
    if (!after_key_) internal_fault(kWriterFaultText);
    after_key_ = false;
    return;
  }
  if (need_comma_) put(',');
}

void JsonWriter::after_value() {
  need_comma_ = true;
  if (frames_.empty()) complete_ = true;
}

void JsonWriter::begin_object() {
  before_value();
  put('{');
  frames_.push_back(Frame::kObject);
  need_comma_ = false;
}

void JsonWriter::end_object() {
  if (frames_.empty() || frames_.back() != Frame::kObject || after_key_) {
    internal_fault(kWriterFaultText);
  }
  frames_.pop_back();
  put('}');
  after_value();
}

void JsonWriter::begin_array() {
  before_value();
  put('[');
  frames_.push_back(Frame::kArray);
  need_comma_ = false;
}

void JsonWriter::end_array() {
  if (frames_.empty() || frames_.back() != Frame::kArray) internal_fault(kWriterFaultText);
  frames_.pop_back();
  put(']');
  after_value();
}

void JsonWriter::write_key(std::string_view key) {
  if (frames_.empty() || frames_.back() != Frame::kObject || after_key_) {
    internal_fault(kWriterFaultText);
  }
  if (need_comma_) put(',');
  put_string(key);
  put(':');
  after_key_ = true;
}

void JsonWriter::write_null() {
  before_value();
  size_ = static_cast<std::size_t>(std::copy_n("null", 4, room(4)) - buffer_.data());
  after_value();
}

void JsonWriter::write_bool(bool value) {
  before_value();
  char* p = room(5);
  p = value ? std::copy_n("true", 4, p) : std::copy_n("false", 5, p);
  size_ = static_cast<std::size_t>(p - buffer_.data());
  after_value();
}

void JsonWriter::write_string(std::string_view value) {
  before_value();
  put_string(value);
  after_value();
}

void JsonWriter::write_uint(std::uint64_t value) {
  before_value();
  size_ = static_cast<std::size_t>(put_uint(room(kIntegerRoom), value) - buffer_.data());
  after_value();
}

void JsonWriter::write_int(std::int64_t value) {
  before_value();
  size_ = static_cast<std::size_t>(put_int(room(kIntegerRoom), value) - buffer_.data());
  after_value();
}

void JsonWriter::write_double(double value) {
  before_value();
  size_ = static_cast<std::size_t>(put_double(room(kDoubleRoom), value) - buffer_.data());
  after_value();
}

void JsonWriter::write_string_or_null(std::optional<std::string_view> value) {
  if (value) {
    write_string(*value);
  } else {
    write_null();
  }
}

void JsonWriter::write_uint_or_null(std::optional<std::uint64_t> value) {
  if (value) {
    write_uint(*value);
  } else {
    write_null();
  }
}

std::expected<std::string, JsonWriteError> JsonWriter::finish() && {
  if (!complete_) internal_fault(kWriterFaultText);
  if (error_) return std::unexpected(*error_);
  buffer_.resize(size_);
  return std::move(buffer_);
}

}  // namespace ovra::base
