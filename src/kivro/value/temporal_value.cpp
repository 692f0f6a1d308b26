// Reading temporal texts as spans and relating two spans. The literal grammar is the query
// language's; this file only takes accepted texts apart and places them on a scale.
#include "kivro/value/temporal_value.h"

#include <array>

#include "base/temporal.h"
#include "base/text.h"
#include "kivro/query/query_expression.h"
#include "kivro/value/value.h"

namespace ovra::kivro {
namespace {

// Turns a pair of temporal texts into half-open spans counted in seconds and names how the left
// one lies against the right. temporal_relation calls parse_temporal for each side, which has the
// literal checked, splits it into date, clock and zone, and asks temporal_scale_key for the key of
// its time line. Positions are compared only when both keys are equal. Plain dates branch off
// early into date_span and never meet the clock code. A failure at any step travels up as an empty
// optional, and no state is kept between calls.
constexpr std::array<std::string_view, 7> kRelationNames = {
    "equal", "before", "after", "contains", "containedBy", "overlaps", "incomparable"};

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr int kLastYear = 9999;

// Returns -1 when the pair runs past the end or holds a non-digit. parse_time relies on this to
// refuse short or malformed fields through its range checks.
int two_digits(std::string_view t, std::size_t at) {
  if (at + 2 > t.size() || !base::is_ascii_digit(t[at]) || !base::is_ascii_digit(t[at + 1])) {
    return -1;
  }
  return (t[at] - '0') * 10 + (t[at + 1] - '0');
}

// Days since 0001-01-01 (day 0) in the proleptic Gregorian calendar.
std::int64_t day_number(int year, int month, int day) {
  // Counted from March so that the leap day ends the counted year.
  const int y = month <= 2 ? year - 1 : year;
  const int era = y / 400;  // y >= 0 for every year 1 to 9999
  const int year_of_era = y - era * 400;
  const int shifted_month = month > 2 ? month - 3 : month + 9;
  // The 153/5 step gives the days before each month counted from March: April (1) gives 155 / 5 =
  // 31, May (2) gives 308 / 5 = 61. For 0001-01-01 the shifted month is 10, so this is 306 and the
  // function returns 306 - 306 = 0.
  const int day_of_year = (153 * shifted_month + 2) / 5 + day - 1;
  // The leap day of a year divisible by 400 is the last day of its era, so year_of_era stays below
  // 400 and no term for it is needed.
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // Day 0 of this count is 0000-03-01, which lies 306 days before 0001-01-01.
  return static_cast<std::int64_t>(era) * 146097 + day_of_era - 306;
}

bool is_fixed_time_scale(std::string_view zone) {
  return zone == "TAI" || zone == "UT1" || zone == "GPS" || zone == "TT";
}

std::optional<QueryLiteralKind> temporal_kind(std::string_view datatype) {
  if (datatype == "date") return QueryLiteralKind::kDate;
  if (datatype == "time") return QueryLiteralKind::kTime;
  if (datatype == "datetime") return QueryLiteralKind::kDateTime;
  if (datatype == "wtc") return QueryLiteralKind::kZonedDateTime;
  return std::nullopt;
}

std::optional<TemporalSpan> date_span(std::string_view text) {
  const auto date = parse_date(text);
  if (!date) return std::nullopt;
  std::int64_t start = 0;
  std::int64_t end = 0;
  if (date->day) {
    start = day_number(date->year, *date->month, *date->day);
    end = start + 1;  // the day after 9999-12-31 still ends that day's span
  } else if (date->month) {
    const bool december = *date->month == 12;
    // The exclusive end would be 10000-01-01, a year outside the calendar, so 9999-12 has no span,
    // just as the bare year 9999 has none below.
    if (december && date->year == kLastYear) return std::nullopt;
    start = day_number(date->year, *date->month, 1);
    end = december ? day_number(date->year + 1, 1, 1) : day_number(date->year, *date->month + 1, 1);
  } else {
    if (date->year == kLastYear) return std::nullopt;
    start = day_number(date->year, 1, 1);
    end = day_number(date->year + 1, 1, 1);
  }
  TemporalSpan span;
  span.scale = "date";
  span.start.seconds = start * kSecondsPerDay;
  span.end.seconds = end * kSecondsPerDay;
  return span;
}

std::string without_trailing_zeros(std::string_view digits) {
  // '500' becomes '5', and '000' becomes empty, the same as a text written without a fraction.
  const std::size_t last = digits.find_last_not_of('0');
  return std::string(digits.substr(0, last == std::string_view::npos ? 0 : last + 1));
}

}  // namespace

std::weak_ordering operator<=>(const TemporalInstant& a, const TemporalInstant& b) {
  if (a.seconds != b.seconds) return a.seconds <=> b.seconds;
  // Fractions compare as left-aligned digits, not as integers: '5' is above '25' because .50 is
  // above .25.
  return compare_padded_digits(a.fraction, b.fraction);
}

std::string_view temporal_relation_name(TemporalRelation relation) {
  // The enum value is the index, so kRelationNames must keep the order of TemporalRelation.
  return kRelationNames[static_cast<std::size_t>(relation)];
}

std::optional<DateFields> parse_date(std::string_view text) {
  if (!base::is_valid_date(text)) return std::nullopt;
  DateFields out;
  // is_valid_date has already accepted the layout, so the digits are read at fixed positions and
  // the length alone tells the precision: 7 bytes reach the month, 10 the day.
  out.year = two_digits(text, 0) * 100 + two_digits(text, 2);
  if (text.size() >= 7) out.month = two_digits(text, 5);
  if (text.size() == 10) out.day = two_digits(text, 8);
  return out;
}

std::optional<TimeFields> parse_time(std::string_view text, bool colon_required) {
  TimeFields out;
  std::string_view clock = text;
  if (!clock.empty() && clock.back() == 'Z') {
    out.offset = "Z";
    clock.remove_suffix(1);
  } else if (clock.size() >= 6) {
    const std::string_view offset = clock.substr(clock.size() - 6);
    // A tail that does not have this shape stays in the clock, where the field checks refuse it:
    // '12:30+0200' leaves a minute field of '30+0200'.
    if ((offset[0] == '+' || offset[0] == '-') && offset[3] == ':') {
      const int hours = two_digits(offset, 1);
      const int minutes = two_digits(offset, 4);
      if (hours < 0 || hours >= 24 || minutes < 0 || minutes >= 60) return std::nullopt;
      out.offset = std::string(offset);
      clock.remove_suffix(6);
    }
  }
  // Tested after the offset is cut off, since the colon in '12+02:00' would otherwise pass for one
  // of the clock's own.
  if (colon_required && clock.find(':') == std::string_view::npos) return std::nullopt;

  std::array<std::string_view, 3> fields;
  std::size_t count = 0;
  for (std::size_t at = 0;;) {
    // A fourth field, as in '12:30:15:00', is refused here before it could be written past the
    // array.
    if (count == fields.size()) return std::nullopt;
    const std::size_t colon = clock.find(':', at);
    fields[count++] = clock.substr(at, colon == std::string_view::npos ? colon : colon - at);
    if (colon == std::string_view::npos) break;
    at = colon + 1;
  }
  if (fields[0].size() != 2 || two_digits(fields[0], 0) < 0 || two_digits(fields[0], 0) >= 24) {
    return std::nullopt;
  }
  out.hour = two_digits(fields[0], 0);
  // '12:' gives two fields with the second empty and leaves the minute unset, but '12::30' has
  // three fields and fails the minute check.
  if (count >= 2 && !(count == 2 && fields[1].empty())) {
    const int minute = fields[1].size() == 2 ? two_digits(fields[1], 0) : -1;
    if (minute < 0 || minute > 59) return std::nullopt;
    out.minute = minute;
  }
  if (count == 3) {
    const std::string_view seconds = fields[2];
    const int second = two_digits(seconds, 0);
    // 60 is let through for leap seconds at any hour and minute; parse_temporal marks such a
    // point.
    if (second < 0 || second > 60) return std::nullopt;
    if (seconds.size() > 2) {
      const std::string_view fraction = seconds.substr(3);
      if (seconds[2] != '.' || fraction.empty()) return std::nullopt;
      for (char c : fraction) {
        if (!base::is_ascii_digit(c)) return std::nullopt;
      }
      out.fraction = std::string(fraction);
    }
    out.second = second;
  }
  return out;
}

std::optional<std::string> temporal_scale_key(std::string_view datatype,
                                              std::optional<std::string_view> offset,
                                              std::optional<std::string_view> zone) {
  const std::string_view label = datatype == "time" ? "time" : "datetime";
  // An offset is a distance from UTC, so it cannot be combined with a scale that runs on its own
  // count.
  if (offset && zone && is_fixed_time_scale(*zone)) return std::nullopt;
  std::string key;
  if (offset) {
    // '-00:00' is kept apart from 'Z' and '+00:00': the relation to UTC is unknown, so such values
    // compare only with others of the same label and zone.
    if (*offset == "-00:00") {
      key.append("unknown-offset:").append(label).append(":").append(zone.value_or(""));
    } else if (label == "datetime") {
      // The zone is dropped from the key because the offset already fixes the point on UTC, so
      // datetimes with different offsets or zones become comparable.
      key = "instant:datetime";
    } else if (*offset == "Z" || *offset == "+00:00") {
      key = "instant:time:UTC";
    } else {
      // Without a date, times with different offsets share no time line, so '10:00+02:00' and
      // '08:00Z' get different keys although both shift to 28800 seconds.
      key.append("offset-time:").append(*offset);
    }
    return key;
  }
  if (!zone) return key.append("civil:").append(label);
  if (*zone == "local") return key.append("resolver-local:").append(label);
  key.append(*zone == "UTC" || is_fixed_time_scale(*zone) ? "timescale:" : "context:");
  return key.append(*zone).append(":").append(label);
}

std::optional<TemporalSpan> parse_temporal(std::string_view text, std::string_view datatype) {
  const auto kind = temporal_kind(datatype);
  if (!kind || !is_valid_temporal_literal(text, *kind)) return std::nullopt;
  if (*kind == QueryLiteralKind::kDate) return date_span(text);

  std::optional<std::string_view> zone;
  std::string_view body = text;
  if (*kind == QueryLiteralKind::kZonedDateTime) {
    const std::size_t amp = text.find('&');
    zone = text.substr(amp + 1);
    if (zone->empty() || zone->find('&') != std::string_view::npos) return std::nullopt;
    body = text.substr(0, amp);
  }
  std::optional<TimeFields> clock;
  std::int64_t seconds = 0;
  if (*kind == QueryLiteralKind::kTime) {
    clock = parse_time(body, true);
  } else {
    const std::size_t t = body.find('T');
    const auto date = parse_date(body.substr(0, t));
    // A clock needs a full day to stand on; this also makes the dereferences of month and day
    // below valid.
    if (!date || !date->day) return std::nullopt;
    seconds = day_number(date->year, *date->month, *date->day) * kSecondsPerDay;
    clock = parse_time(body.substr(t + 1), false);
  }
  if (!clock) return std::nullopt;
  auto scale = temporal_scale_key(datatype, clock->offset, zone);
  if (!scale) return std::nullopt;

  seconds += clock->hour * 3600 + clock->minute.value_or(0) * 60 + clock->second.value_or(0);
  if (clock->offset && *clock->offset != "Z" && *clock->offset != "-00:00") {
    const std::string_view offset = *clock->offset;
    const std::int64_t shift = two_digits(offset, 1) * 3600 + two_digits(offset, 4) * 60;
    // A positive offset is ahead of UTC and is subtracted: 00:30+02:00 gives 1800 - 7200 = -5400,
    // which is why a time of day can be negative.
    seconds += offset[0] == '+' ? -shift : shift;  // onto UTC
  }
  TemporalSpan span;
  span.scale = std::move(*scale);
  span.start.seconds = seconds;
  // A written seconds field makes a point even without a fraction. '10:30' covers [10:30, 10:31),
  // while '10:30:00' is the single instant 10:30:00.
  if (clock->second) {
    span.start.fraction = without_trailing_zeros(clock->fraction);
    span.end = span.start;
    span.instant = true;
    // 23:59:60 adds up to 86400 seconds, the same number as the next midnight, so only this flag
    // tells the two apart.
    span.leap = *clock->second == 60;
  } else {
    span.end.seconds = seconds + (clock->minute ? 60 : 3600);
  }
  return span;
}

TemporalRelation temporal_relation(std::string_view left_text, std::string_view left_datatype,
                                   std::string_view right_text, std::string_view right_datatype) {
  using R = TemporalRelation;
  const auto a = parse_temporal(left_text, left_datatype);
  if (!a) return R::kIncomparable;
  const auto b = parse_temporal(right_text, right_datatype);
  if (!b || a->scale != b->scale) return R::kIncomparable;
  // Because a leap second shares its number with the following second, ordering it by position
  // would mislead. It equals another leap second at the same position and is incomparable with
  // everything else.
  if (a->leap || b->leap) {
    return a->leap && b->leap && a->start == b->start ? R::kEqual : R::kIncomparable;
  }
  const auto starts = a->start <=> b->start;
  if (a->instant && b->instant) {
    return starts < 0 ? R::kBefore : (starts > 0 ? R::kAfter : R::kEqual);
  }
  if (!a->instant && !b->instant) {
    const auto ends = a->end <=> b->end;
    if (starts == 0 && ends == 0) return R::kEqual;
    // Ends are exclusive, so touching spans do not overlap: 2024-01 ends exactly where 2024-02
    // starts and is before it.
    if (a->end <= b->start) return R::kBefore;
    if (b->end <= a->start) return R::kAfter;
    // Both edges lie on the same side, as with [09:30, 10:30) against [10:00, 11:00). A shared
    // edge falls through to containment instead.
    if ((starts > 0 && ends > 0) || (starts < 0 && ends < 0)) return R::kOverlaps;
    if (starts >= 0 && ends <= 0) return R::kContainedBy;
    return R::kContains;
  }
  if (!a->instant) {  // an interval against an instant
    // An instant on the exclusive end is outside: the minute 10:30 contains 10:30:59.9 but is
    // before 10:31:00.
    if (a->end <= b->start) return R::kBefore;
    if (a->start > b->start) return R::kAfter;
    return R::kContains;
  }
  if (a->start < b->start) return R::kBefore;
  if (a->start < b->end) return R::kContainedBy;
  return R::kAfter;
}

}  // namespace ovra::kivro
