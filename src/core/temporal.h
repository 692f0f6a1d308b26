// Dates, times and date-times written unquoted: their grammar, range checks, classification and
// the finding a malformed text receives (callers attach span and path).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovra::core {

// A rejected temporal text: code "INVALID_DATE", "INVALID_TIME", "INVALID_DATETIME" or
// "SYNTAX_ERROR" with its filled message.
struct TemporalFinding {
  std::string code;
  std::string message;

  friend bool operator==(const TemporalFinding&, const TemporalFinding&) = default;
};

// Which temporal value an accepted text denotes. The parsers wrap it into their value model
// (DateTimeLiteral, DateLiteral, TimeLiteral, each holding a copy of the text).
enum class TemporalKind : std::uint8_t { kDateTime, kDate, kTime };

// YYYY-MO-DD, YYYY-MO or YYYY- with Gregorian range checks.
bool is_valid_date(std::string_view text);
// HH:MM, HH:MM:SS, HH:MM:SS.fraction, and HH: when `admit_hour_colon`.
bool is_valid_clock(std::string_view text, bool admit_hour_colon);
// The time part of a date-time with a "Z" or a +HH:MM / -HH:MM designator.
bool is_valid_zoned_clock(std::string_view text);
// A standalone time: a clock (HH: admitted), optionally followed by "Z" or an offset.
bool is_valid_time_literal(std::string_view text);
// A zone name after "&": "local" or "/"-separated segments of letters, digits, + - . _.
bool is_valid_zone(std::string_view text);
// A date, "T", then an hour, a clock or a zoned clock, optionally "&" and a zone name.
bool is_valid_datetime(std::string_view text);

// Nothing for an accepted text and for a text with no temporal shape at all.
std::optional<TemporalFinding> validate_temporal_literal(std::string_view text);

// Date-time, else date, else time, else nothing.
std::optional<TemporalKind> classify_temporal_literal(std::string_view text);

}  // namespace ovra::core
