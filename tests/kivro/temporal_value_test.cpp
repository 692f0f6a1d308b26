// Temporal spans and relations: dates and months, mixed types, offsets, precision, times with
// and without offsets, leap seconds, named zones and &local, the calendar's last year.
#include "kivro/value/temporal_value.h"

#include <gtest/gtest.h>

#include <string>

namespace ovra::kivro {
namespace {

// Checks how date and time literals are turned into spans and how two spans relate. A literal is
// split into fields, its offset and zone yield a scale key, and the result is a start and an end
// in seconds on that scale, with the end excluded. Two literals can be ordered only when both are
// readable and their scale keys match; otherwise the relation is incomparable. The tests run from
// the outside in: relations first, then the spans behind them, then the field parsers and the
// scale key.
struct RelationCase {
  const char* left;
  const char* left_type;
  const char* right;
  const char* right_type;
  const char* relation;
  const char* reverse;  // the relation with the operands swapped
};

TEST(TemporalRelation, Table) {
  // The end of a span is excluded, so spans that merely touch are `before`: 2024-12 ends where
  // 2025-01-01 starts. A start is included, which is why a minute contains the instant at its
  // first second. `overlaps` needs partial cover on both sides: 10+00:30 runs from 09:30 to 10:30
  // UTC, against 10:00 to 11:00. Fractions compare as decimals, so .1 is after .09 and .5 equals
  // .50. A literal that cannot be read is incomparable even with itself.
  const RelationCase cases[] = {
      // Dates and months.
      {"2024-03-10", "date", "2024-03", "date", "containedBy", "contains"},
      {"2024-03", "date", "2024-", "date", "containedBy", "contains"},
      {"2024-03-31", "date", "2024-04-01", "date", "before", "after"},
      {"2024-12", "date", "2025-01-01", "date", "before", "after"},
      {"2024-02", "date", "2024-02-29", "date", "contains", "containedBy"},
      {"2024-03-10", "date", "2024-03-10", "date", "equal", "equal"},
      {"2024-", "date", "2024-01", "date", "contains", "containedBy"},
      {"2024-12", "date", "2024-12-31", "date", "contains", "containedBy"},
      {"0001-01-01", "date", "0001-", "date", "containedBy", "contains"},
      // Mixed types and scales.
      {"2024-03-10", "date", "2024-03-10T12:00", "datetime", "incomparable", "incomparable"},
      {"10:00", "time", "2024-03-10T10:00", "datetime", "incomparable", "incomparable"},
      // Offsets move onto UTC.
      {"2024-01-01T10:00+01:00", "datetime", "2024-01-01T09:00Z", "datetime", "equal", "equal"},
      {"2024-01-01T00:30+01:00", "datetime", "2023-12-31T23:30:00Z", "datetime", "contains",
       "containedBy"},
      {"2024-01-01T10:00-00:00", "datetime", "2024-01-01T10:00Z", "datetime", "incomparable",
       "incomparable"},
      {"2024-01-01T10:00-00:00", "datetime", "2024-01-01T10:00-00:00", "datetime", "equal",
       "equal"},
      {"2024-01-01T10:00", "datetime", "2024-01-01T10:00Z", "datetime", "incomparable",
       "incomparable"},
      // Precision: instants inside minutes and hours.
      {"2024-01-01T10:00:00", "datetime", "2024-01-01T10:00", "datetime", "containedBy",
       "contains"},
      {"2024-01-01T10", "datetime", "2024-01-01T10:59", "datetime", "contains", "containedBy"},
      {"2024-01-01T10", "datetime", "2024-01-01T10:00", "datetime", "contains", "containedBy"},
      {"2024-01-01T10:00", "datetime", "2024-01-01T10:00:30", "datetime", "contains",
       "containedBy"},
      {"2024-01-01T10:00", "datetime", "2024-01-01T10:01:00", "datetime", "before", "after"},
      {"2024-01-01T10:00:59.999", "datetime", "2024-01-01T10:00", "datetime", "containedBy",
       "contains"},
      {"2024-01-01T10+00:30", "datetime", "2024-01-01T10Z", "datetime", "overlaps", "overlaps"},
      {"2024-01-01T10:00:00.1", "datetime", "2024-01-01T10:00:00.09", "datetime", "after",
       "before"},
      // Times, with and without offsets.
      {"10:00:00.5", "time", "10:00:00.50", "time", "equal", "equal"},
      {"10:00", "time", "10:00Z", "time", "incomparable", "incomparable"},
      {"10:00Z", "time", "10:00+00:00", "time", "equal", "equal"},
      {"10:00+02:00", "time", "11:00+02:00", "time", "before", "after"},
      {"10:00+02:00", "time", "10:00+03:00", "time", "incomparable", "incomparable"},
      {"00:30+00:00", "time", "23:30Z", "time", "before", "after"},  // no date: no wrap
      {"10:", "time", "10:30", "time", "contains", "containedBy"},
      // Leap seconds relate only to the same leap second.
      {"23:59:60", "time", "23:59:60", "time", "equal", "equal"},
      {"23:59:60", "time", "23:59:60.0", "time", "equal", "equal"},
      {"23:59:60", "time", "00:00:00", "time", "incomparable", "incomparable"},
      {"23:59:60", "time", "23:59", "time", "incomparable", "incomparable"},
      {"2016-12-31T23:59:60Z", "datetime", "2016-12-31T23:59:60.5Z", "datetime", "incomparable",
       "incomparable"},
      // Named zones and &local.
      {"2024-01-01T10:00&Europe/Paris", "wtc", "2024-01-01T10:00&Europe/Paris", "wtc", "equal",
       "equal"},
      {"2024-01-01T10:00&Europe/Paris", "wtc", "2024-01-01T10:00&local", "wtc", "incomparable",
       "incomparable"},
      {"2024-01-01T10:00&local", "wtc", "2024-01-01T10:30&local", "wtc", "before", "after"},
      {"2024-01-01T10:00&TAI", "wtc", "2024-01-01T10:00&UTC", "wtc", "incomparable",
       "incomparable"},
      {"2024-01-01T10:00&UTC", "wtc", "2024-01-01T10:00", "datetime", "incomparable",
       "incomparable"},
      {"2024-01-01T10:00Z&UTC", "wtc", "2024-01-01T10:00Z", "datetime", "equal", "equal"},
      {"2024-01-01T11:00+01:00&Europe/Paris", "wtc", "2024-01-01T10:00Z", "datetime", "equal",
       "equal"},
      {"2024-01-01T10:00Z&TAI", "wtc", "2024-01-01T10:00Z&TAI", "wtc", "incomparable",
       "incomparable"},
      {"2024-01-01T10:00-00:00&Europe/Paris", "wtc", "2024-01-01T10:00-00:00", "datetime",
       "incomparable", "incomparable"},
      // The calendar's last year.
      {"9999-12-31", "date", "9999-12-31", "date", "equal", "equal"},
      {"9999-12-30", "date", "9999-12-31", "date", "before", "after"},
      {"9999-12-31T23:59:59", "datetime", "9999-12-31T23:59", "datetime", "containedBy",
       "contains"},
      {"9999-12", "date", "9999-12", "date", "incomparable", "incomparable"},
      {"9999-", "date", "9999-12-31", "date", "incomparable", "incomparable"},
      {"9998-", "date", "9998-12-31", "date", "contains", "containedBy"},
      // Unreadable: other datatypes, texts that are not literals of their type.
      {"2024-01-01", "birthday", "2024-01-01", "birthday", "incomparable", "incomparable"},
      {"2024-01-01", "Date", "2024-01-01", "date", "incomparable", "incomparable"},
      {"2024-01-01T10:00&Europe/Paris", "datetime", "2024-01-01T10:00&Europe/Paris", "datetime",
       "incomparable", "incomparable"},
      {"2024-02-30", "date", "2024-02-30", "date", "incomparable", "incomparable"},
      {"10", "time", "10", "time", "incomparable", "incomparable"},
      {"2024-03T10:00", "datetime", "2024-03T10:00", "datetime", "incomparable", "incomparable"},
      {"2024-01-01T10:00&Local", "wtc", "2024-01-01T10:00&Local", "wtc", "incomparable",
       "incomparable"},
  };
  // EXPECT is used throughout, so one wrong row does not stop the rest, and the trace names the
  // pair that failed.
  for (const RelationCase& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " / " + c.right);
    EXPECT_EQ(temporal_relation_name(temporal_relation(c.left, c.left_type, c.right, c.right_type)),
              c.relation);
    // Each row is also run with its operands swapped, which catches a relation that is right in
    // one direction only; `equal`, `overlaps` and `incomparable` have to come out the same both
    // ways.
    EXPECT_EQ(temporal_relation_name(temporal_relation(c.right, c.right_type, c.left, c.left_type)),
              c.reverse);
  }
}

TEST(TemporalSpans, ScalesBoundsAndFlags) {
  struct Case {
    const char* text;
    const char* type;
    // Literals can be ordered only within one key. A time with a non-zero offset keeps that offset
    // in its key, while a datetime with a known offset becomes a plain instant.
    const char* scale;
    // Counted from the start of 0001-01-01 for dates and datetimes, and from midnight for times.
    // Known offsets are already subtracted, and times are not wrapped into one day: 00:30+01:00 is
    // 1800 - 3600 = -1800, and 23:30-01:30 is 84600 + 5400 = 90000.
    std::int64_t start;
    // The first second after the span, so it is the start plus the length of the smallest unit
    // written: 60 for a minute, 3600 for an hour. An instant has its end equal to its start.
    std::int64_t end;
    // Digits after the decimal point with trailing zeroes removed: `.500` leaves `5` and `.000`
    // leaves nothing, so equal moments have equal fractions.
    const char* fraction;
    bool instant;
    // Needed because the number alone is ambiguous: 23:59:60 comes to 82800 + 3540 + 60 = 86400, a
    // full day, which is also where the minute 23:59 ends.
    bool leap;
  };
  constexpr std::int64_t kDay = 86400;
  // Day 0 is 0001-01-01, so this counts the days of 2023 whole years: 2023 * 365 = 738395, plus
  // 505 - 20 + 5 = 490 leap days.
  constexpr std::int64_t k2024 = 738885;  // day number of 2024-01-01
  // Month and year rows take their end from the next month or year: February 2024 runs from day 31
  // to day 60 of the year, which is 29 days. An offset of -00:00 means the offset is unknown, so
  // the clock reading stays unshifted and the scale says so.
  const Case cases[] = {
      {"0001-01-01", "date", "date", 0, kDay, "", false, false},
      {"0001-", "date", "date", 0, 365 * kDay, "", false, false},
      {"2024-", "date", "date", k2024 * kDay, (k2024 + 366) * kDay, "", false, false},
      {"2024-02", "date", "date", (k2024 + 31) * kDay, (k2024 + 60) * kDay, "", false, false},
      {"2023-12", "date", "date", (k2024 - 31) * kDay, k2024 * kDay, "", false, false},
      {"9999-12-31", "date", "date", 3652058 * kDay, 3652059 * kDay, "", false, false},
      {"10:30", "time", "civil:time", 37800, 37860, "", false, false},
      {"10:", "time", "civil:time", 36000, 39600, "", false, false},
      {"00:30+01:00", "time", "offset-time:+01:00", -1800, -1740, "", false, false},
      {"23:30-01:30", "time", "offset-time:-01:30", 90000, 90060, "", false, false},
      {"10:00+00:00", "time", "instant:time:UTC", 36000, 36060, "", false, false},
      {"10:00-00:00", "time", "unknown-offset:time:", 36000, 36060, "", false, false},
      {"23:59:60.500", "time", "civil:time", 86400, 86400, "5", true, true},
      {"10:00:01.000", "time", "civil:time", 36001, 36001, "", true, false},
      {"2024-01-01T10", "datetime", "civil:datetime", k2024 * kDay + 36000, k2024 * kDay + 39600,
       "", false, false},
      {"2024-01-01T10+01:00", "datetime", "instant:datetime", k2024 * kDay + 32400,
       k2024 * kDay + 36000, "", false, false},
      {"2024-01-01T10:00-00:00", "datetime", "unknown-offset:datetime:", k2024 * kDay + 36000,
       k2024 * kDay + 36060, "", false, false},
      {"2024-01-01T10:00-00:00&Europe/Paris", "wtc", "unknown-offset:datetime:Europe/Paris",
       k2024 * kDay + 36000, k2024 * kDay + 36060, "", false, false},
      {"2024-01-01T10:00&local", "wtc", "resolver-local:datetime", k2024 * kDay + 36000,
       k2024 * kDay + 36060, "", false, false},
      {"2024-01-01T10:00&GPS", "wtc", "timescale:GPS:datetime", k2024 * kDay + 36000,
       k2024 * kDay + 36060, "", false, false},
      {"2024-01-01T10:00+01:00&UTC", "wtc", "instant:datetime", k2024 * kDay + 32400,
       k2024 * kDay + 32460, "", false, false},
      {"2024-01-01T10:00&America/Argentina/Buenos_Aires", "wtc",
       "context:America/Argentina/Buenos_Aires:datetime", k2024 * kDay + 36000,
       k2024 * kDay + 36060, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto span = parse_temporal(c.text, c.type);
    // The span is dereferenced below, so an unreadable row has to end the test here.
    ASSERT_TRUE(span);
    EXPECT_EQ(span->scale, c.scale);
    EXPECT_EQ(span->start.seconds, c.start);
    EXPECT_EQ(span->end.seconds, c.end);
    EXPECT_EQ(span->start.fraction, c.fraction);
    EXPECT_EQ(span->instant, c.instant);
    EXPECT_EQ(span->leap, c.leap);
  }
  // Empty text has to be refused under each type, not read as a span with no bounds.
  for (const char* type : {"date", "time", "datetime", "wtc"}) {
    EXPECT_FALSE(parse_temporal("", type));
  }
  // December 9999 would end on the first day of year 10000, past the calendar, so it has no span.
  // The single day 9999-12-31 does, with day 3652059 as its end.
  EXPECT_FALSE(parse_temporal("9999-12", "date"));
  EXPECT_FALSE(parse_temporal("2024-01-01T10:00+01:00&TT", "wtc"));
}

TEST(TemporalFields, DatesTimesAndScaleKeys) {
  const auto date = parse_date("2024-02-29");
  ASSERT_TRUE(date);
  EXPECT_EQ(date->year, 2024);
  EXPECT_EQ(date->month, 2);
  EXPECT_EQ(date->day, 29);
  // A year alone needs its trailing hyphen: `0400-` is a year, while `2024` is refused below.
  // Missing parts stay empty, so callers can tell a year from its first of January.
  const auto year = parse_date("0400-");
  ASSERT_TRUE(year);
  EXPECT_EQ(year->year, 400);
  EXPECT_FALSE(year->month);
  // Covers the century rule (1900 is no leap year, while 2000 is accepted below), year zero, days
  // and months out of range, and fields with too few digits.
  for (const char* bad : {"2023-02-29", "1900-02-29", "0000-", "2024", "2024-13", "2024-04-31",
                          "2024-1-01", "24-01-01"}) {
    EXPECT_FALSE(parse_date(bad)) << bad;
  }
  EXPECT_TRUE(parse_date("2000-02-29"));

  // Second 60 is accepted and 61 is not. The fraction keeps its trailing zero at this level; it is
  // dropped only when the span is built.
  const auto time = parse_time("23:59:60.250+05:30", true);
  ASSERT_TRUE(time);
  EXPECT_EQ(time->hour, 23);
  EXPECT_EQ(time->minute, 59);
  EXPECT_EQ(time->second, 60);
  EXPECT_EQ(time->fraction, "250");
  EXPECT_EQ(time->offset, "+05:30");
  // The second argument demands a colon in the clock part. `10:` meets it with no minute present,
  // which stands for the whole hour.
  const auto hour = parse_time("10:", true);
  ASSERT_TRUE(hour);
  EXPECT_FALSE(hour->minute);
  EXPECT_FALSE(hour->offset);
  // Without that demand a bare hour is allowed, as a datetime needs for its `T10` form.
  const auto bare = parse_time("10Z", false);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->offset, "Z");
  EXPECT_FALSE(parse_time("10Z", true));
  EXPECT_FALSE(parse_time("10+01:00", true));  // the offset's ':' is not the clock's
  // These must fail even in the looser mode, so the fault lies in the fields and not in a missing
  // colon. Offsets have ranges of their own: hours up to 23, minutes up to 59.
  for (const char* bad :
       {"24:00", "10:60", "10:00:61", "10:00:00.", "10:00:00.5x", "10::00", "10:00:00:00", "1:00",
        "10:00+24:00", "10:00+01:60", "10:00+0a:00", "", "Z"}) {
    EXPECT_FALSE(parse_time(bad, false)) << bad;
  }

  // The arguments are type, offset and zone, with nullopt for a part that is absent. A wtc literal
  // gets a `datetime` key, which is what lets it compare with a plain datetime. Zone names are
  // case-sensitive: `utc` is an ordinary context name.
  EXPECT_EQ(temporal_scale_key("time", "+01:00", std::nullopt), "offset-time:+01:00");
  EXPECT_EQ(temporal_scale_key("datetime", "Z", std::nullopt), "instant:datetime");
  EXPECT_EQ(temporal_scale_key("wtc", "Z", "UTC"), "instant:datetime");
  EXPECT_EQ(temporal_scale_key("wtc", std::nullopt, "TT"), "timescale:TT:datetime");
  EXPECT_EQ(temporal_scale_key("wtc", std::nullopt, "utc"), "context:utc:datetime");
  // For these timescales any offset leaves the literal without a key, even the unknown -00:00, so
  // parsing it fails and its relations are incomparable.
  for (const char* zone : {"TAI", "UT1", "GPS", "TT"}) {
    EXPECT_FALSE(temporal_scale_key("wtc", "-00:00", zone)) << zone;
  }
}

}  // namespace
}  // namespace ovra::kivro
