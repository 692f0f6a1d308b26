// Grammar and range checks of unquoted dates, times and date-times, and the finding a text that
// looks temporal but is malformed receives. Works on ASCII bytes; never allocates on acceptance.
#include "core/temporal.h"

#include <array>

#include "base/text.h"
#include "core/diagnostic.h"

namespace ovra::core {
namespace {

using base::is_ascii_alnum;
using base::is_ascii_digit;

// The findings of this file, declared once.
enum class TemporalMessage : std::uint8_t { kDate, kTime, kDateTimeValue, kDateTimeSyntax };

struct TemporalRow {
  std::string_view code;
  std::string_view message_template;
};

constexpr std::array<TemporalRow, 4> kTemporalTable = {{
    {"INVALID_DATE", "Invalid date literal: '{}'"},
    {"INVALID_TIME", "Invalid time literal: '{}'"},
    {"INVALID_DATETIME", "Invalid datetime literal: '{}'"},
    {"SYNTAX_ERROR", "Invalid datetime literal: '{}'"},
}};

TemporalFinding finding(TemporalMessage which, std::string_view text) {
  const TemporalRow& row = kTemporalTable[static_cast<std::size_t>(which)];
  return TemporalFinding{std::string(row.code), fill_message(row.message_template, {text})};
}

int two_digits(std::string_view t, std::size_t at) {
  if (at + 2 > t.size() || !is_ascii_digit(t[at]) || !is_ascii_digit(t[at + 1])) return -1;
  return (t[at] - '0') * 10 + (t[at + 1] - '0');
}

bool is_hour(std::string_view t) {
  const int v = t.size() == 2 ? two_digits(t, 0) : -1;
  return v >= 0 && v <= 23;
}

bool field_in(std::string_view t, std::size_t at, int max) {
  const int v = two_digits(t, at);
  return v >= 0 && v <= max;
}

// HH:MM at the start of a text of exactly that length.
bool is_hour_minute(std::string_view t) {
  return t.size() == 5 && is_hour(t.substr(0, 2)) && t[2] == ':' && field_in(t, 3, 59);
}

bool is_hour_minute_second(std::string_view t) {
  return t.size() == 8 && is_hour_minute(t.substr(0, 5)) && t[5] == ':' && field_in(t, 6, 60);
}

bool is_hour_or_clock(std::string_view t) { return is_hour(t) || is_valid_clock(t, true); }

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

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

// Four digits, "-", then only digits and "-" up to (not including) index k.
bool date_shaped_up_to(std::string_view t, std::size_t k) {
  if (k <= 4 || k > t.size()) return false;
  for (std::size_t i = 0; i < 4; ++i)
    if (!is_ascii_digit(t[i])) return false;
  if (t[4] != '-') return false;
  for (std::size_t i = 5; i < k; ++i)
    if (!is_ascii_digit(t[i]) && t[i] != '-') return false;
  return true;
}

template <typename Pred>
bool all_of(std::string_view t, Pred pred) {
  for (char c : t)
    if (!pred(c)) return false;
  return true;
}

bool is_zone_segment_char(char c) {
  return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '_';
}

}  // namespace

bool is_valid_date(std::string_view t) {
  if (t.size() != 10 && t.size() != 7 && t.size() != 5) return false;
  int year = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!is_ascii_digit(t[i])) return false;
    year = year * 10 + (t[i] - '0');
  }
  if (t[4] != '-' || year == 0) return false;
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
  if (t.size() == 3 && admit_hour_colon) return is_hour(t.substr(0, 2)) && t[2] == ':';
  const std::size_t dot = t.find('.');
  if (dot == std::string_view::npos) return is_hour_minute_second(t);
  const std::string_view fraction = t.substr(dot + 1);
  return !fraction.empty() && all_of(fraction, is_ascii_digit) &&
         is_hour_minute_second(t.substr(0, dot));
}

bool is_valid_zoned_clock(std::string_view t) {
  if (!t.empty() && t.back() == 'Z') {
    const std::string_view before = t.substr(0, t.size() - 1);
    return is_hour(before) || is_valid_clock(before, true);
  }
  const std::size_t sign = t.find_last_of("+-");
  if (sign == std::string_view::npos) return false;
  return is_hour_minute(t.substr(sign + 1)) && is_hour_or_clock(t.substr(0, sign));
}

bool is_valid_time_literal(std::string_view t) {
  if (is_valid_clock(t, true)) return true;
  if (!t.empty() && t.back() == 'Z') return is_valid_clock(t.substr(0, t.size() - 1), true);
  const std::size_t sign = t.find_last_of("+-");
  if (sign == std::string_view::npos) return false;
  return is_valid_clock(t.substr(0, sign), true) && is_hour_minute(t.substr(sign + 1));
}

bool is_valid_zone(std::string_view t) {
  if (t.empty()) return false;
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
  for (char c : t)
    if (c != '/' && !is_zone_segment_char(c)) return false;
  return true;
}

bool is_valid_datetime(std::string_view t) {
  const std::size_t at = t.find('T');
  if (at == std::string_view::npos || !is_valid_date(t.substr(0, at))) return false;
  const std::string_view rest = t.substr(at + 1);
  if (is_hour_or_clock(rest) || is_valid_zoned_clock(rest)) return true;
  const std::size_t amp = rest.find('&');
  if (amp == std::string_view::npos) return false;
  const std::string_view clock = rest.substr(0, amp);
  return (is_hour_or_clock(clock) || is_valid_zoned_clock(clock)) &&
         is_valid_zone(rest.substr(amp + 1));
}

std::optional<TemporalKind> classify_temporal_literal(std::string_view t) {
  if (is_valid_datetime(t)) return TemporalKind::kDateTime;
  if (is_valid_date(t)) return TemporalKind::kDate;
  if (is_valid_time_literal(t)) return TemporalKind::kTime;
  return std::nullopt;
}

std::optional<TemporalFinding> validate_temporal_literal(std::string_view t) {
  if (is_valid_datetime(t) || is_valid_date(t) || is_valid_time_literal(t)) return std::nullopt;

  // A lower-case separator between date and time.
  const std::size_t lower_t = t.find('t');
  if (lower_t != std::string_view::npos && date_shaped_up_to(t, lower_t) && lower_t + 1 != t.size())
    return finding(TemporalMessage::kDateTimeSyntax, t);

  const std::size_t upper_t = t.find('T');
  const bool date_then_t = upper_t != std::string_view::npos && date_shaped_up_to(t, upper_t);
  const std::string_view rest = date_then_t ? t.substr(upper_t + 1) : std::string_view();

  // A lower-case zone letter.
  if (date_then_t) {
    if (!rest.empty() && t.back() == 'z') {
      if (is_hour_or_clock(rest.substr(0, rest.size() - 1)))
        return finding(TemporalMessage::kDateTimeSyntax, t);
    } else {
      const std::size_t amp = rest.find('&');
      if (amp != std::string_view::npos && amp > 0 && rest[amp - 1] == 'z' &&
          is_hour_or_clock(rest.substr(0, amp - 1)))
        return finding(TemporalMessage::kDateTimeSyntax, t);
    }
  }

  // A well-formed clock with a bad zone name.
  if (date_then_t) {
    const std::size_t amp = rest.find('&');
    if (amp != std::string_view::npos) {
      const std::string_view clock = rest.substr(0, amp);
      const std::string_view zone = rest.substr(amp + 1);
      if ((is_hour_or_clock(clock) || is_valid_zoned_clock(clock)) && !is_valid_zone(zone)) {
        const bool plain = all_of(zone, [](char c) {
          return is_ascii_alnum(c) || c == '+' || c == '-' || c == '/' || c == '_';
        });
        return finding(plain ? TemporalMessage::kDateTimeValue : TemporalMessage::kDateTimeSyntax,
                       t);
      }
    }
  }

  if (date_then_t && !rest.empty() && all_of(rest, [](char c) {
        return is_ascii_alnum(c) || c == '&' || c == '+' || c == '-' || c == '.' || c == '/' ||
               c == ':' || c == '_';
      }))
    return finding(TemporalMessage::kDateTimeValue, t);

  if (date_shaped_up_to(t, t.size())) return finding(TemporalMessage::kDate, t);

  if (t.find(':') != std::string_view::npos && all_of(t, [](char c) {
        return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == ':';
      }))
    return finding(TemporalMessage::kTime, t);

  return std::nullopt;
}

}  // namespace ovra::core
