// The event object's fixed layout: literal punctuation around escaped texts and digits.
#include "core/progressive/event_json.h"

#include <algorithm>
#include <cstring>

#include "base/json_writer.h"
#include "base/utf8.h"
#include "core/path_text.h"

namespace ovra::core {
namespace {

// Taking the array by reference keeps the literal's length known at compile time.
template <std::size_t N>
char* put(char* p, const char (&literal)[N]) {
  return base::write_json_literal(p, literal);
}

inline char* copy_bytes(char* p, const char* from, std::size_t size) {
  return base::write_json_bytes(p, from, size);
}

// Keys and punctuation of an event beyond its texts and span.
constexpr std::size_t kEventFixedRoom = 160;

// The 4 is the length of null, written for a missing pointer and for an empty optional alike.
std::size_t optional_room(const std::optional<std::string>* text) {
  return text != nullptr && text->has_value() ? base::json_string_room((*text)->size()) : 4;
}

// A present but empty text is written as an empty JSON string, not as null.
char* string_or_null(char* p, const std::optional<std::string>* text, bool& valid) {
  if (text == nullptr || !text->has_value()) return put(p, "null");
  return base::write_json_string(p, **text, valid);
}

// Quotes the text without escaping or checking it, so it fits only the engine's own names and
// texts already known to be plain.
char* name(char* p, std::string_view text) {
  *p++ = '"';
  p = copy_bytes(p, text.data(), text.size());
  *p++ = '"';
  return p;
}

char* position(char* p, const Position& at) {
  p = put(p, "{\"line\":");
  p = base::write_json_uint(p, at.line);
  p = put(p, ",\"column\":");
  p = base::write_json_uint(p, at.column);
  p = put(p, ",\"offset\":");
  p = base::write_json_uint(p, at.offset);
  *p++ = '}';
  return p;
}

}  // namespace

// An upper bound, not the exact size. It counts room for a span written from numbers as well as
// the given span text, though only one is used. The keys, punctuation and the quotes of the two
// engine names come to 84 bytes, within the fixed 160.
std::size_t event_json_room(const EventJsonFields& fields) {
  return kEventFixedRoom + kSpanJsonRoom + base::json_string_room(fields.path.size()) +
         base::json_string_room(fields.key.size()) + fields.plane.size() +
         fields.value_type.size() + fields.span_json.size() + optional_room(fields.datatype) +
         optional_room(fields.identity);
}

char* write_span_json(char* p, const Span& s) {
  p = put(p, "{\"start\":");
  p = position(p, s.start);
  p = put(p, ",\"end\":");
  p = position(p, s.end);
  *p++ = '}';
  return p;
}

// Each head ends where the column's digits go. The longest, the start head with a 20-digit line,
// takes 17 + 20 + 10 = 47 of its 48 bytes.
LineSpanHeads::LineSpanHeads(std::uint64_t line, std::uint64_t near_offset) {
  char* p = put(start_, "{\"start\":{\"line\":");
  p = base::write_json_uint(p, line);
  p = put(p, ",\"column\":");
  start_size_ = static_cast<std::uint8_t>(p - start_);
  p = put(end_, "},\"end\":{\"line\":");
  p = base::write_json_uint(p, line);
  p = put(p, ",\"column\":");
  end_size_ = static_cast<std::uint8_t>(p - end_);
  // Offsets below 1000 have fewer than four digits: they take the general road.
  thousands_ = std::max<std::uint64_t>(near_offset - near_offset % 1000, 1000);
  // For a near offset of 12345, thousands_ is 12000 and the stored digits are 12. For 250 it is
  // raised to 1000, which sends offsets below 1000 to the general branch.
  p = put(offset_, ",\"offset\":");
  p = base::write_json_uint(p, thousands_ / 1000);
  offset_size_ = static_cast<std::uint8_t>(p - offset_);
}

// Inlined into write_span_json, its only caller, twice a span.
__attribute__((always_inline)) inline char* LineSpanHeads::offset(char* p,
                                                                  std::uint64_t offset) const {
  const std::uint64_t low = offset - thousands_;  // wraps for offsets below
  // One comparison rejects both sides: 13000 against 12000 gives 1000, and 250 against 1000 wraps
  // to a huge number.
  if (low >= 1000) {
    p = put(p, ",\"offset\":");
    return base::write_json_uint(p, offset);
  }
  // Copies the whole array because a fixed size is cheap to move, then advances only past the
  // bytes that count; later writes cover the rest.
  std::memcpy(p, offset_, sizeof offset_);
  p += offset_size_;
  const auto hundreds = static_cast<std::uint32_t>(low / 100);
  *p = static_cast<char>('0' + hundreds);
  // The last two digits come as a pair, keeping zeros: 12345 leaves 345, written as 3 and 45,
  // while 12005 leaves 5, written as 0 and 05.
  std::memcpy(p + 1, base::json_detail::kDigitPairs.data() + 2 * (low - 100 * hundreds), 2);
  return p + 3;
}

// Both ends of the span must lie on the line the heads were made for, as the span's own line
// numbers are not read.
char* write_span_json(char* p, const Span& s, const LineSpanHeads& heads) {
  std::memcpy(p, heads.start_, sizeof heads.start_);
  p += heads.start_size_;
  p = base::write_json_uint(p, s.start.column);
  p = heads.offset(p, s.start.offset);
  // This head begins with the brace that closes the start position. It has to follow the start
  // offset, whose spare bytes it overwrites.
  std::memcpy(p, heads.end_, sizeof heads.end_);
  p += heads.end_size_;
  p = base::write_json_uint(p, s.end.column);
  p = heads.offset(p, s.end.offset);
  return put(p, "}}");
}

char* write_event_json(char* p, const EventJsonFields& e, bool& valid) {
  // The short form has the body plane and both nulls built into its text, so one differing field
  // needs the general form. `valid` stays untouched, as nothing here is checked.
  if (e.plain_texts && (e.identity == nullptr || !e.identity->has_value()) &&
      (e.datatype == nullptr || !e.datatype->has_value()) && e.plane == "body" &&
      !e.span_json.empty()) {
    // Most events: the same bytes as below, the fixed parts copied whole.
    return write_plain_event_json(p, e.path, e.key, e.value_type, e.span_json);
  }
  p = put(p, "{\"path\":");
  p = e.plain_texts ? name(p, e.path) : base::write_json_string(p, e.path, valid);
  p = put(p, ",\"key\":");
  p = e.plain_texts ? name(p, e.key) : base::write_json_string(p, e.key, valid);
  p = put(p, ",\"sourcePlane\":");
  p = name(p, e.plane);
  p = put(p, ",\"datatype\":");
  p = string_or_null(p, e.datatype, valid);
  p = put(p, ",\"valueType\":");
  p = name(p, e.value_type);
  p = put(p, ",\"structuralId\":");
  p = string_or_null(p, e.identity, valid);
  p = put(p, ",\"span\":");
  if (e.span_json.empty()) {
    // Without a ready span text, `span` must point to a span.
    p = write_span_json(p, *e.span);
  } else {
    p = copy_bytes(p, e.span_json.data(), e.span_json.size());
  }
  *p++ = '}';
  return p;
}

// Must check the same texts write_event_json escapes, or a road that only counts would accept what
// a writing road refuses.
bool event_json_texts_valid(std::string_view path, std::string_view key, bool plain_texts,
                            std::string_view datatype, std::string_view identity) {
  return (plain_texts || (base::is_valid_utf8(path) && base::is_valid_utf8(key))) &&
         base::is_valid_utf8(datatype) && base::is_valid_utf8(identity);
}

bool append_events_json(std::string& out, std::span<const NativeEvent> events) {
  bool valid = true;
  for (const NativeEvent& e : events) {
    // Kept in a local because the fields only view it until the event is written.
    const std::string path = canonical_path_text(e.path());
    const EventJsonFields fields{.path = path,
                                 .key = e.key(),
                                 .plane = source_plane_name(e.source_plane()),
                                 .datatype = &e.datatype(),
                                 .value_type = value_kind_name(e.value()),
                                 .identity = &e.identity(),
                                 .span = &e.span()};
    const std::size_t used = out.size();
    // Grows to the worst case plus one byte for the comma; the string is cut back to the written
    // end below.
    out.resize(used + event_json_room(fields) + 1);
    // Taken after the resize, which may move the buffer.
    char* p = out.data() + used;
    // Commas go only between the events of this call, so nothing parts them from what `out`
    // already held.
    if (&e != events.data()) *p++ = ',';
    p = write_event_json(p, fields, valid);
    out.resize(static_cast<std::size_t>(p - out.data()));
  }
  // An invalid text does not stop the loop: the remaining events are still appended and the caller
  // learns of it here.
  return valid;
}

}  // namespace ovra::core
