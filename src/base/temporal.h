// The grammar of unquoted dates, times and date-times, shared by the compiler and the query
// runtime: pure predicates on ASCII text with Gregorian range checks, no allocation.
#pragma once

#include <string_view>

namespace ovra::base {

// Where readers of the same grammar differ. The compiler and the query runtime use the default;
// the canonical form admits year 0000 in a full date and leaves zone names to the compiler.
struct TemporalRules {
  bool year_zero_in_full_date = false;  // YYYY-MO-DD may have year 0000 (a leap year)
  bool any_zone_characters = false;     // zone segments may hold any byte but the "/" rules
};

// HH: two digits 00 to 23.
bool is_valid_hour(std::string_view text);
// YYYY-MO-DD, YYYY-MO or YYYY- (year 0001 to 9999, month 01 to 12, day within the month).
bool is_valid_date(std::string_view text);
bool is_valid_date(std::string_view text, TemporalRules rules);
// HH:MM, HH:MM:SS, HH:MM:SS.fraction, and HH: when `admit_hour_colon`.
bool is_valid_clock(std::string_view text, bool admit_hour_colon);
// The time part of a date-time with a "Z" or a +HH:MM / -HH:MM designator.
bool is_valid_zoned_clock(std::string_view text);
// A standalone time: a clock (HH: admitted), optionally followed by "Z" or an offset.
bool is_valid_time_literal(std::string_view text);
// A zone name after "&": "local" or "/"-separated segments of letters, digits, + - . _ (any
// bytes but "/*" and "/[" under `any_zone_characters`); no other case of "local".
bool is_valid_zone(std::string_view text);
bool is_valid_zone(std::string_view text, TemporalRules rules);
// A date, "T", then an hour, a clock or a zoned clock, optionally "&" and a zone name.
bool is_valid_datetime(std::string_view text);
bool is_valid_datetime(std::string_view text, TemporalRules rules);

}  // namespace ovra::base
