// Acceptance rules of unquoted dates, times and date-times. Works on ASCII bytes only.
#include "base/temporal.h"

#include "base/text.h"

namespace ovra::base {
namespace {

// Answers -1 when the text ends before two bytes or either is not a digit, so a caller's range
// check must also refuse negative values.
int two_digits(std::string_view t, std::size_t at) {
  if (at + 2 > t.size() || !is_ascii_digit(t[at]) || !is_ascii_digit(t[at + 1])) return -1;
  return (t[at] - '0') * 10 + (t[at + 1] - '0');
}

bool field_in(std::string_view t, std::size_t at, int max) {
  const int v = two_digits(t, at);
  return v >= 0 && v <= max;
}

// HH:MM, the whole text.
bool is_hour_minute(std::string_view t) {
  return t.size() == 5 && is_valid_hour(t.substr(0, 2)) && t[2] == ':' && field_in(t, 3, 59);
}

// Second 60 passes for a leap second, whatever the hour and minute: 10:15:60 is accepted, 10:15:61
// is not.
bool is_hour_minute_second(std::string_view t) {
  return t.size() == 8 && is_hour_minute(t.substr(0, 5)) && t[5] == ':' && field_in(t, 6, 60);
}

// A bare "14" needs its own test because is_valid_clock refuses two-byte texts.
bool is_hour_or_clock(std::string_view t) { return is_valid_hour(t) || is_valid_clock(t, true); }

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be known to be 1 to 12, since the default gives 31 for any other number.
int days_in_month(int year, int month) {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return leap_year(year) ? 29 : 28;
    default:
      return 31;
  }
}

// Empty text is refused, so "12:30:45." with nothing after the dot is no clock.
bool all_digits(std::string_view t) {
  for (char c : t)
    if (!is_ascii_digit(c)) return false;
  return !t.empty();
}

bool is_zone_segment_char(char c) {
  return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '_';
}

}  // namespace

bool is_valid_hour(std::string_view t) {
  const int v = t.size() == 2 ? two_digits(t, 0) : -1;
  return v >= 0 && v <= 23;
}

bool is_valid_date(std::string_view t) { return is_valid_date(t, TemporalRules{}); }
bool is_valid_zone(std::string_view t) { return is_valid_zone(t, TemporalRules{}); }
bool is_valid_datetime(std::string_view t) { return is_valid_datetime(t, TemporalRules{}); }

bool is_valid_date(std::string_view t, TemporalRules rules) {
  // These lengths also guarantee that the year's four digits and the first hyphen can be read
  // without further bounds checks.
  if (t.size() != 10 && t.size() != 7 && t.size() != 5) return false;
  int year = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!is_ascii_digit(t[i])) return false;
    year = year * 10 + (t[i] - '0');
  }
  // Even under the rule, year zero needs a day: 0000-02-29 passes (0 is divisible by 400), while
  // 0000-02 and 0000- are refused.
  if (t[4] != '-' || (year == 0 && !(rules.year_zero_in_full_date && t.size() == 10))) return false;
  if (t.size() == 5) return true;
  const int month = two_digits(t, 5);
  if (month < 1 || month > 12) return false;
  if (t.size() == 7) return true;
  if (t[7] != '-') return false;
  const int day = two_digits(t, 8);
  return day >= 1 && day <= days_in_month(year, month);
}

bool is_valid_clock(std::string_view t, bool admit_hour_colon) {
  if (t.size() == 5) return is_hour_minute(t);
  if (t.size() == 3 && admit_hour_colon) return is_valid_hour(t.substr(0, 2)) && t[2] == ':';
  const std::size_t dot = t.find('.');
  if (dot == std::string_view::npos) return is_hour_minute_second(t);
  return all_digits(t.substr(dot + 1)) && is_hour_minute_second(t.substr(0, dot));
}

bool is_valid_zoned_clock(std::string_view t) {
  if (!t.empty() && t.back() == 'Z') return is_hour_or_clock(t.substr(0, t.size() - 1));
  // The last sign splits clock from offset: "14-05:00" gives "14" and "05:00". The npos test must
  // come first, as npos + 1 would wrap to 0.
  const std::size_t sign = t.find_last_of("+-");
  if (sign == std::string_view::npos) return false;
  return is_hour_minute(t.substr(sign + 1)) && is_hour_or_clock(t.substr(0, sign));
}

// Unlike is_valid_zoned_clock, this refuses a bare hour, with or without a designator: "14Z"
// fails, but "14:Z" passes.
bool is_valid_time_literal(std::string_view t) {
  if (is_valid_clock(t, true)) return true;
  if (!t.empty() && t.back() == 'Z') return is_valid_clock(t.substr(0, t.size() - 1), true);
  const std::size_t sign = t.find_last_of("+-");
  if (sign == std::string_view::npos) return false;
  return is_valid_clock(t.substr(0, sign), true) && is_hour_minute(t.substr(sign + 1));
}

bool is_valid_zone(std::string_view t, TemporalRules rules) {
  if (t.empty()) return false;
  // Only a five-byte text can be "local" in another case, so "Local" is refused under either rule
  // set, while longer names holding the word are left alone.
  if (t.size() == 5 && t != "local") {
    bool folded_local = true;
    for (std::size_t i = 0; i < 5; ++i) {
      char c = t[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != "local"[i]) folded_local = false;
    }
    if (folded_local) return false;
  }
  if (t.front() == '/' || t.back() == '/' || t.find("//") != std::string_view::npos) return false;
  if (rules.any_zone_characters)
    return t.find("/*") == std::string_view::npos && t.find("/[") == std::string_view::npos;
  for (char c : t)
    if (c != '/' && !is_zone_segment_char(c)) return false;
  return true;
}

bool is_valid_datetime(std::string_view t, TemporalRules rules) {
  // A valid date holds no 'T', so the first one is the separator; later ones can belong to the
  // zone, as in "2024-05-01T14&America/Toronto".
  const std::size_t at = t.find('T');
  if (at == std::string_view::npos || !is_valid_date(t.substr(0, at), rules)) return false;
  const std::string_view rest = t.substr(at + 1);
  if (is_hour_or_clock(rest) || is_valid_zoned_clock(rest)) return true;
  // The first '&' ends the clock. A second one falls into the zone name, where it is refused
  // unless any_zone_characters is set.
  const std::size_t amp = rest.find('&');
  if (amp == std::string_view::npos) return false;
  const std::string_view clock = rest.substr(0, amp);
  return (is_hour_or_clock(clock) || is_valid_zoned_clock(clock)) &&
         is_valid_zone(rest.substr(amp + 1), rules);
}

}  // namespace ovra::base
