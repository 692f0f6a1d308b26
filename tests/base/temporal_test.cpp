// The shared temporal grammar: each predicate at the boundaries of its fields and forms.
#include "base/temporal.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace ovra::base {
namespace {

// Holds the function under test as a plain pointer taking one text, so predicates for hours,
// dates, clocks and zones can share a table. A function with a further parameter needs a wrapper
// to fit.
struct Row {
  bool (*predicate)(std::string_view);
  std::string_view text;
  bool accepted;
};

// These wrappers fix the second argument of is_valid_clock so that it fits Row. The flag decides
// whether an hour with a bare trailing colon counts: "10:" fails with false and passes with true,
// while "24:" still fails with true because the hour range holds in both modes.
bool clock_strict(std::string_view t) { return is_valid_clock(t, false); }
bool clock_hour_colon(std::string_view t) { return is_valid_clock(t, true); }

// Accepted and refused texts sit next to each other so that one changed rule flips a row. 2400 is
// divisible by 400 and has a February 29, 2100 is not and has none.
TEST(BaseTemporal, PredicatesAtTheirBoundaries) {
  const std::vector<Row> rows = {
      {is_valid_hour, "00", true},
      {is_valid_hour, "23", true},
      {is_valid_hour, "24", false},
      {is_valid_hour, "7", false},
      {is_valid_date, "0001-01-01", true},
      {is_valid_date, "2400-02-29", true},
      {is_valid_date, "2100-02-29", false},
      {is_valid_date, "2024-12-31", true},
      {is_valid_date, "2024-12-32", false},
      {is_valid_date, "2024-00", false},
      {is_valid_date, "0000-", false},
      {is_valid_date, "2024-01-1x", false},
      {is_valid_date, "2024-01_15", false},
      {clock_strict, "00:00", true},
      {clock_strict, "10:", false},
      {clock_hour_colon, "10:", true},
      {clock_hour_colon, "24:", false},
      {clock_strict, "23:59:60.000000000001", true},
      {clock_strict, "23:59:60.", false},
      {clock_strict, "23:59.5", false},
      {clock_strict, "10:00:00.5.5", false},
      {is_valid_zoned_clock, "10:Z", true},
      {is_valid_zoned_clock, "10:00-23:59", true},
      {is_valid_zoned_clock, "10:00-24:00", false},
      {is_valid_zoned_clock, "10:00ZZ", false},
      {is_valid_zoned_clock, "+01:00", false},
      {is_valid_time_literal, "10:+01:00", true},
      {is_valid_time_literal, "10+01:00", false},
      {is_valid_zone, "Local", false},
      {is_valid_zone, "Locale", true},
      {is_valid_datetime, "2024-01-15T10:00+01:00Z", false},
      {is_valid_datetime, "2024-01-15T10&local", true},
      {is_valid_datetime, "2024-01-15T10:30&Europe/Paris&x", false},
      {is_valid_datetime, "2024-01-15T", false},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch. The failure prints just the text, so
  // for "10:", which occurs under two predicates, the expected value tells the rows apart.
  for (const Row& row : rows) EXPECT_EQ(row.predicate(row.text), row.accepted) << row.text;
}

}  // namespace
}  // namespace ovra::base
