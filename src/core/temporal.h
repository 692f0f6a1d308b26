// Dates, times and date-times written unquoted: their classification and the finding a malformed
// text receives (callers attach span and path). The grammar itself is in base/temporal.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/temporal.h"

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

// The component tests of the grammar live in base, shared with the query runtime.
using base::is_valid_clock;
using base::is_valid_date;
using base::is_valid_datetime;
using base::is_valid_time_literal;
using base::is_valid_zone;
using base::is_valid_zoned_clock;

// Whether `t` is a date ("2024-01-15") or a date-time to the second, in UTC or without a zone
// ("2024-01-15T10:30:00Z"), that the temporal grammar plainly accepts: a year from 1, a day the
// shortest month has, a second below 60. Such texts hold no finding; anything else (and nothing
// here is rejected) is left to the full grammar. The lexer checks this inline (a call costs more
// than the rest of a number's lexing); the entries below take it first too.
[[gnu::always_inline]] inline bool temporal_plainly_valid(std::string_view t) {
  auto digit = [&](std::size_t at) __attribute__((always_inline)) {
    return static_cast<unsigned>(t[at] - '0');
  };
  auto two = [&](std::size_t at) __attribute__((always_inline)) -> unsigned {
    const unsigned hi = digit(at), lo = digit(at + 1);
    return hi < 10 && lo < 10 ? hi * 10 + lo : 100u;
  };
  if (t.size() != 10 && t.size() != 19 && !(t.size() == 20 && t[19] == 'Z')) return false;
  const unsigned century = two(0), year = two(2), month = two(5), day = two(8);
  if (century == 100 || year == 100 || century + year == 0 || t[4] != '-' || t[7] != '-' ||
      month < 1 || month > 12 || day < 1 || day > 28) {
    return false;
  }
  if (t.size() == 10) return true;
  return t[10] == 'T' && t[13] == ':' && t[16] == ':' && two(11) < 24 && two(14) < 60 &&
         two(17) < 60;
}

// Nothing for an accepted text and for a text with no temporal shape at all.
std::optional<TemporalFinding> validate_temporal_literal(std::string_view text);

// Date-time, else date, else time, else nothing.
std::optional<TemporalKind> classify_temporal_literal(std::string_view text);

}  // namespace ovra::core
