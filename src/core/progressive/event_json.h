// The JSON layout of one native event, {"path":…,"key":…,"sourcePlane":…,"datatype":…,
// "valueType":…,"structuralId":…,"span":…}: written by the result writer from finished events
// and by the one-pass road straight from the parse, so both put down the same bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

// What write_event_json would leave `valid` at, for roads that only count their events: the texts
// it escapes are valid UTF-8 (a plain path and key are copied unchecked; an absent text is empty).
bool event_json_texts_valid(std::string_view path, std::string_view key, bool plain_texts,
                            std::string_view datatype, std::string_view identity = {});

// The span object {"start":{"line":…,"column":…,"offset":…},"end":{…}}; at most kSpanJsonRoom
// bytes.
char* write_span_json(char* out, const Span& span);
// The same for a span on one line whose number's digits are `line_digits`.
char* write_span_json(char* out, const Span& span, std::string_view line_digits);
inline constexpr std::size_t kSpanJsonRoom = 64 + 6 * 20;

// Finished events appended as the comma-separated objects of the "events" list, paths rendered
// event by event: the reference the one-pass road is compared with. False when a text is not
// valid UTF-8.
bool append_events_json(std::string& out, std::span<const NativeEvent> events);

}  // namespace ovra::core
