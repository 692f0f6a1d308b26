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

// Nothing for an accepted text and for a text with no temporal shape at all.
std::optional<TemporalFinding> validate_temporal_literal(std::string_view text);

// Date-time, else date, else time, else nothing.
std::optional<TemporalKind> classify_temporal_literal(std::string_view text);

}  // namespace ovra::core
