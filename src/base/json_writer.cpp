// Compact JSON writing: escapes by a byte class table, doubles laid out from the shortest
// round-trip digits of std::to_chars, and the comma/colon bookkeeping of the streaming writer.
#include "base/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/internal_fault.h"
#include "base/text.h"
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

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out.append("\\\"", 2);
      return;
    case '\\':
      out.append("\\\\", 2);
      return;
    case 0x08:
      out.append("\\b", 2);
      return;
    case 0x09:
      out.append("\\t", 2);
      return;
    case 0x0A:
      out.append("\\n", 2);
      return;
    case 0x0C:
      out.append("\\f", 2);
      return;
    case 0x0D:
      out.append("\\r", 2);
      return;
    default: {
      const char escape[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
      out.append(escape, 6);
      return;
    }
  }
}

constexpr const char* kWriterFaultText = "JSON writer used out of order";

}  // namespace

const char* json_write_error_text(JsonWriteError error) {
  switch (error) {
    case JsonWriteError::kInvalidUtf8:
      return "string is not valid UTF-8";
  }
  return "unknown JSON writer error";
}

bool append_json_string(std::string& out, std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  bool valid = true;
  out.reserve(out.size() + size + 2);
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < size) {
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
      out.append(text.data() + run, i - run);
      append_utf8(out, kReplacementCharacter);
      valid = false;
      i += step.size;
      run = i;
      continue;
    }
    out.append(text.data() + run, i - run);
    append_escape(out, bytes[i]);
    ++i;
    run = i;
  }
  out.append(text.data() + run, size - run);
  out.push_back('"');
  return valid;
}

std::string json_string_literal(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

void append_json_uint(std::string& out, std::uint64_t value) { append_decimal(out, value); }

void append_json_int(std::string& out, std::int64_t value) { append_decimal(out, value); }

void append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null", 4);
    return;
  }
  if (value == 0.0) {
    if (std::signbit(value)) {
      out.append("-0.0", 4);
    } else {
      out.append("0.0", 3);
    }
    return;
  }
  // Shortest round-trip digits as d.ddddde±XX; take the digits and the exponent apart.
  char sci[32];
  const auto [sci_end, ec] =
      std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  if (ec != std::errc()) internal_fault("double did not fit its digit buffer");
  const char* p = sci;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[20];
  int digit_count = 0;
  while (p < sci_end && *p != 'e') {
    if (*p != '.') digits[digit_count++] = *p;
    ++p;
  }
  int exponent = 0;
  if (p < sci_end) {  // skip "e" and parse the signed exponent
    ++p;
    const bool exponent_negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; p < sci_end; ++p) exponent = exponent * 10 + (*p - '0');
    if (exponent_negative) exponent = -exponent;
  }

  char text[48];
  int n = 0;
  if (negative) text[n++] = '-';
  if (exponent >= -5 && exponent < 16) {
    const int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
      text[n++] = '0';
      text[n++] = '.';
      for (int z = 0; z < -point; ++z) text[n++] = '0';
      std::memcpy(text + n, digits, digit_count);
      n += digit_count;
    } else if (point >= digit_count) {
      std::memcpy(text + n, digits, digit_count);
      n += digit_count;
      for (int z = digit_count; z < point; ++z) text[n++] = '0';
      text[n++] = '.';
      text[n++] = '0';
    } else {
      std::memcpy(text + n, digits, point);
      n += point;
      text[n++] = '.';
      std::memcpy(text + n, digits + point, digit_count - point);
      n += digit_count - point;
    }
  } else {
    text[n++] = digits[0];
    if (digit_count > 1) {
      text[n++] = '.';
      std::memcpy(text + n, digits + 1, digit_count - 1);
      n += digit_count - 1;
    }
    text[n++] = 'e';
    const auto [exp_end, exp_ec] = std::to_chars(text + n, text + sizeof text, exponent);
    (void)exp_ec;
    n = static_cast<int>(exp_end - text);
  }
  out.append(text, n);
}

JsonWriter::JsonWriter(std::size_t capacity) { out_.reserve(capacity); }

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
  if (need_comma_) out_.push_back(',');
}

void JsonWriter::after_value() {
  need_comma_ = true;
  if (frames_.empty()) complete_ = true;
}

void JsonWriter::note_string(bool valid) {
  if (!valid && !error_) error_ = JsonWriteError::kInvalidUtf8;
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  frames_.push_back(Frame::kObject);
  need_comma_ = false;
}

void JsonWriter::end_object() {
  if (frames_.empty() || frames_.back() != Frame::kObject || after_key_) {
    internal_fault(kWriterFaultText);
  }
  frames_.pop_back();
  out_.push_back('}');
  after_value();
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  frames_.push_back(Frame::kArray);
  need_comma_ = false;
}

void JsonWriter::end_array() {
  if (frames_.empty() || frames_.back() != Frame::kArray) internal_fault(kWriterFaultText);
  frames_.pop_back();
  out_.push_back(']');
  after_value();
}

void JsonWriter::write_key(std::string_view key) {
  if (frames_.empty() || frames_.back() != Frame::kObject || after_key_) {
    internal_fault(kWriterFaultText);
  }
  if (need_comma_) out_.push_back(',');
  note_string(append_json_string(out_, key));
  out_.push_back(':');
  after_key_ = true;
}

void JsonWriter::write_null() {
  before_value();
  out_.append("null", 4);
  after_value();
}

void JsonWriter::write_bool(bool value) {
  before_value();
  if (value) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
  after_value();
}

void JsonWriter::write_string(std::string_view value) {
  before_value();
  note_string(append_json_string(out_, value));
  after_value();
}

void JsonWriter::write_uint(std::uint64_t value) {
  before_value();
  append_json_uint(out_, value);
  after_value();
}

void JsonWriter::write_int(std::int64_t value) {
  before_value();
  append_json_int(out_, value);
  after_value();
}

void JsonWriter::write_double(double value) {
  before_value();
  append_json_double(out_, value);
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
  return std::move(out_);
}

}  // namespace ovra::base
