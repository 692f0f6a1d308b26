// Temporal Values on a time line: a text read as an instant or as the half-open interval its
// precision covers, on a scale key that keeps civil, offset, zoned and other time scales apart,
// and the relation between two of them. Unreadable input ends as "incomparable", never an error.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovra::kivro {

// Whole seconds since 0001-01-01T00:00:00 on the span's scale (times of day count from midnight
// and may be negative after an offset) and the fraction digits without trailing zeros.
struct TemporalInstant {
  std::int64_t seconds = 0;
  std::string fraction;

  // By seconds, then by the fraction digits padded with zeros ('.5' equals '.50').
  friend std::weak_ordering operator<=>(const TemporalInstant& a, const TemporalInstant& b);
  friend bool operator==(const TemporalInstant& a, const TemporalInstant& b) {
    return (a <=> b) == 0;
  }
};

struct TemporalSpan {
  std::string scale;
  TemporalInstant start;
  TemporalInstant end;   // equal to start for an instant
  bool instant = false;  // a single point
  bool leap = false;     // a point whose seconds field is 60
};

struct DateFields {
  int year = 0;
  std::optional<int> month;
  std::optional<int> day;
};

struct TimeFields {
  int hour = 0;
  std::optional<int> minute;
  std::optional<int> second;
  std::string fraction;               // the digits after '.', as written; empty for none
  std::optional<std::string> offset;  // "Z" or "+HH:MM" / "-HH:MM" as written
};

enum class TemporalRelation : std::uint8_t {
  kEqual,
  kBefore,
  kAfter,
  kContains,
  kContainedBy,
  kOverlaps,
  kIncomparable,
};

// "equal", "before", "after", "contains", "containedBy", "overlaps", "incomparable".
std::string_view temporal_relation_name(TemporalRelation relation);

// 'YYYY-', 'YYYY-MM' or 'YYYY-MM-DD' in the Gregorian calendar, year 0001 to 9999.
std::optional<DateFields> parse_date(std::string_view text);
// A clock of one to three ':'-separated fields with an optional "Z" or offset; with
// `colon_required` a bare hour is refused ('HH:' is the hour alone).
std::optional<TimeFields> parse_time(std::string_view text, bool colon_required);
// The scale key of a temporal type ("time", "datetime" or "wtc") with its offset and zone
// name; none for the fixed time scales TAI, UT1, GPS and TT combined with an offset.
std::optional<std::string> temporal_scale_key(std::string_view datatype,
                                              std::optional<std::string_view> offset,
                                              std::optional<std::string_view> zone);
// The span of a temporal text of type "date", "time", "datetime" or "wtc"; none when the type is
// another, the text is not a literal of the type, or the span leaves the calendar.
std::optional<TemporalSpan> parse_temporal(std::string_view text, std::string_view datatype);
// Where the left value lies against the right one.
TemporalRelation temporal_relation(std::string_view left_text, std::string_view left_datatype,
                                   std::string_view right_text, std::string_view right_datatype);

}  // namespace ovra::kivro
