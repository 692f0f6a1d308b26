// The JSON layout of one native event, {"path":…,"key":…,"sourcePlane":…,"datatype":…,
// "valueType":…,"structuralId":…,"span":…}: written by the result writer from finished events
// and by the one-pass road straight from the parse, so both put down the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json_writer.h"
#include "core/diagnostic.h"
#include "core/flatten/native_event.h"

namespace ovra::core {

struct EventJsonFields {
  std::string_view path = {};  // native path text
  std::string_view key = {};
  // The engine's own names, ASCII letters only: written without escaping.
  std::string_view plane = {};                           // "body" or "header"
  const std::optional<std::string>* datatype = nullptr;  // null or empty: JSON null
  std::string_view value_type = {};
  const std::optional<std::string>* identity = nullptr;
  const Span* span = nullptr;
  // When not empty, the span's object as write_span_json wrote it, copied in place of `span`.
  std::string_view span_json = {};
  // The path and key hold nothing JSON escapes (ASCII letters, digits and path punctuation):
  // copied as they are.
  bool plain_texts = false;
};

// Most bytes write_event_json writes for these fields.
std::size_t event_json_room(const EventJsonFields& fields);

// Writes the event's object at `out` (which has event_json_room bytes) and returns its end;
// clears `valid` when a text is not valid UTF-8.
char* write_event_json(char* out, const EventJsonFields& fields, bool& valid);

// write_event_json of the usual event, whose path and key are plain texts, in the body plane,
// with no datatype or identity, its span's object given: the fixed parts copied whole. `out` has
// kPlainEventJsonRoom bytes beyond the texts' and the span's sizes (and kJsonUintRoom for an
// element's position).
inline constexpr std::size_t kPlainEventJsonRoom = 96;
namespace event_json_detail {
// Up to the key's text.
__attribute__((always_inline)) inline char* plain_event_head(char* p, std::string_view path) {
  p = base::write_json_literal(p, "{\"path\":\"");
  p = base::write_json_bytes(p, path.data(), path.size());
  return base::write_json_literal(p, "\",\"key\":\"");
}
// From the value type on.
__attribute__((always_inline)) inline char* plain_event_tail(char* p, std::string_view value_type,
                                                             std::string_view span_json) {
  p = base::write_json_literal(p, "\",\"sourcePlane\":\"body\",\"datatype\":null,\"valueType\":\"");
  p = base::write_json_bytes(p, value_type.data(), value_type.size());
  p = base::write_json_literal(p, "\",\"structuralId\":null,\"span\":");
  // A span's object holds 79 to kSpanJsonRoom bytes: three fixed moves of 64 cover them, where
  // memcpy's call and dispatch cost more than the copy.
  const std::size_t size = span_json.size();
  if (size >= 64 && size <= 192) {
    std::memcpy(p, span_json.data(), 64);
    if (size > 128) std::memcpy(p + 64, span_json.data() + 64, 64);
    std::memcpy(p + size - 64, span_json.data() + size - 64, 64);
    p += size;
  } else {
    p = base::write_json_bytes(p, span_json.data(), size);
  }
  *p++ = '}';
  return p;
}
}  // namespace event_json_detail
__attribute__((always_inline)) inline char* write_plain_event_json(char* p, std::string_view path,
                                                                   std::string_view key,
                                                                   std::string_view value_type,
                                                                   std::string_view span_json) {
  p = event_json_detail::plain_event_head(p, path);
  p = base::write_json_bytes(p, key.data(), key.size());
  return event_json_detail::plain_event_tail(p, value_type, span_json);
}
// The same for an element, whose key is its position's digits.
__attribute__((always_inline)) inline char* write_plain_item_json(char* p, std::string_view path,
                                                                  std::uint64_t index,
                                                                  std::string_view value_type,
                                                                  std::string_view span_json) {
  p = event_json_detail::plain_event_head(p, path);
  p = base::write_json_uint(p, index);
  return event_json_detail::plain_event_tail(p, value_type, span_json);
}

// What write_event_json would leave `valid` at, for roads that only count their events: the texts
// it escapes are valid UTF-8 (a plain path and key are copied unchecked; an absent text is empty).
bool event_json_texts_valid(std::string_view path, std::string_view key, bool plain_texts,
                            std::string_view datatype, std::string_view identity = {});

// The span object {"start":{"line":…,"column":…,"offset":…},"end":{…}}; at most kSpanJsonRoom
// bytes.
char* write_span_json(char* out, const Span& span);
inline constexpr std::size_t kSpanJsonRoom = 64 + 6 * 20;

// The spans of one line share the parts before their columns, {"start":{"line":N,"column": and
// },"end":{"line":N,"column":, made once for the line and copied whole into each span's object;
// and the offsets of one binding, within a thousand bytes of each other, mostly share the digits
// above their last three: ,"offset": and those digits are made once for the thousand that holds
// `near_offset`, so that such an offset costs three digits.
class LineSpanHeads {
 public:
  explicit LineSpanHeads(std::uint64_t line, std::uint64_t near_offset = 0);
  std::string_view start() const { return {start_, start_size_}; }
  std::string_view end() const { return {end_, end_size_}; }

 private:
  friend char* write_span_json(char* out, const Span& span, const LineSpanHeads& heads);
  char* offset(char* p, std::uint64_t offset) const;

  char start_[48] = {};
  char end_[48] = {};
  char offset_[32] = {};  // ,"offset": and the digits of thousands_ / 1000
  std::uint8_t start_size_;
  std::uint8_t end_size_;
  std::uint8_t offset_size_;
  std::uint64_t thousands_;  // a multiple of 1000, at least 1000
};
// write_span_json of a span on the heads' line. `out` has kHeadedSpanJsonRoom bytes: the heads go
// out in moves of their whole arrays, past the bytes that count.
inline constexpr std::size_t kHeadedSpanJsonRoom = kSpanJsonRoom + 48;
char* write_span_json(char* out, const Span& span, const LineSpanHeads& heads);

// Finished events appended as the comma-separated objects of the "events" list, paths rendered
// event by event: the reference the one-pass road is compared with. False when a text is not
// valid UTF-8.
bool append_events_json(std::string& out, std::span<const NativeEvent> events);

}  // namespace ovra::core
