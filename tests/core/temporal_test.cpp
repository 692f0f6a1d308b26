// Dates, times and date-times: acceptance, classification and the findings of malformed texts.
#include "core/temporal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ovra::core {
namespace {

// Checks the temporal functions against tables of texts: which finding a text gets, what its
// message says and which kind it is. A text without a finding may be valid or may not be temporal
// at all, and only classification tells the two apart, so the tables complement each other. A
// further test generates near misses of valid texts and holds the quick check
// temporal_plainly_valid to the answers of the full grammar. The last one calls the clock, zone,
// date and date-time predicates directly.
struct Finding {
  std::string text;
  std::string code;  // empty: no finding
};

// The rows come in pairs around a rule. 2000-02-29 passes and 1900-02-29 fails because a century
// year is a leap year only when 400 divides it. Second 60 passes, as a leap second, and 61 fails.
// A bad date inside a date-time is reported as INVALID_DATETIME, not INVALID_DATE.
TEST(Temporal, ValidationFindings) {
  const std::vector<Finding> rows = {
      // accepted
      {"2024-02-29", ""},
      {"2000-02-29", ""},
      {"2024-05", ""},
      {"2024-", ""},
      {"23:59:60", ""},
      {"10:00:00.1234567", ""},
      {"10:", ""},
      {"10:00Z", ""},
      {"10:00+05:30", ""},
      {"10:00-01:00", ""},
      {"10:30:00.5Z", ""},
      {"2024-01-15T10", ""},
      {"2024-01-15T10Z", ""},
      {"2024-01-15T10:30:00Z", ""},
      {"2024-01-15T10:30:00.5+01:00", ""},
      {"2024-05T10:00", ""},
      {"2024-T10:00", ""},
      {"2024-01-15T10:30&Europe/Paris", ""},
      {"2024-01-15T10:30&local", ""},
      {"2024-01-15T10:30+01:00&Europe/Paris", ""},
      {"2024-01-15T10&Etc/GMT+1", ""},
      // not temporal at all
      {"2024-01-15T", ""},
      {"12-34", ""},
      {"1-2", ""},
      {"20240-01-01", ""},
      {"10:30:00&UTC", ""},
      {"10", ""},
      {"10Z", ""},
      // dates
      {"2023-02-29", "INVALID_DATE"},
      {"1900-02-29", "INVALID_DATE"},
      {"2024-04-31", "INVALID_DATE"},
      {"0000-01-01", "INVALID_DATE"},
      {"2024-01-00", "INVALID_DATE"},
      {"2024-13", "INVALID_DATE"},
      {"2024-1-15", "INVALID_DATE"},
      // times
      {"24:00", "INVALID_TIME"},
      {"23:60", "INVALID_TIME"},
      {"23:59:61", "INVALID_TIME"},
      {"1:00", "INVALID_TIME"},
      {"10:00:00.", "INVALID_TIME"},
      {"10:00+5:30", "INVALID_TIME"},
      {"10:3a", "INVALID_TIME"},
      {"T10:00", "INVALID_TIME"},
      // date-times
      {"2024-01-15T10:30&LOCAL", "INVALID_DATETIME"},
      {"2024-01-15T10:30&Local", "INVALID_DATETIME"},
      {"2024-01-15T10:30&", "INVALID_DATETIME"},
      {"2024-01-15T10:30&/x", "INVALID_DATETIME"},
      {"2024-01-15T10:30&Europe//Paris", "INVALID_DATETIME"},
      {"2024-02-30T10:00", "INVALID_DATETIME"},
      {"2024-01-15T25:00", "INVALID_DATETIME"},
      {"2024-01-15Tnoon", "INVALID_DATETIME"},
      {"2024-01-15T10:30&a:b", "SYNTAX_ERROR"},
      {"2024-01-15t10:30", "SYNTAX_ERROR"},
      {"2024-01-15T10:30z", "SYNTAX_ERROR"},
      {"2024-01-15T10z&UTC", "SYNTAX_ERROR"},
      {"2024-01-15T10:30&Z\xC3\xBCrich", "SYNTAX_ERROR"},
  };
  for (const Finding& row : rows) {
    const std::optional<TemporalFinding> f = validate_temporal_literal(row.text);
    if (row.code.empty()) {
      EXPECT_FALSE(f.has_value()) << row.text << " got " << (f ? f->code : "");
    } else {
      // Has to be an ASSERT: the next line dereferences the finding. A missing one therefore ends
      // the test, and the rows after it do not run.
      ASSERT_TRUE(f.has_value()) << row.text;
      EXPECT_EQ(f->code, row.code) << row.text;
    }
  }
}

// The wording does not follow the code in every case: 2024-01-15t10:30 is a SYNTAX_ERROR in the
// table above, yet its message has the same form as that of an INVALID_DATETIME. The findings are
// dereferenced unchecked, since the same texts have one in that table.
TEST(Temporal, MessagesNameTheText) {
  EXPECT_EQ(validate_temporal_literal("2023-02-29")->message, "Invalid date literal: '2023-02-29'");
  EXPECT_EQ(validate_temporal_literal("24:00")->message, "Invalid time literal: '24:00'");
  EXPECT_EQ(validate_temporal_literal("2024-01-15Tnoon")->message,
            "Invalid datetime literal: '2024-01-15Tnoon'");
  EXPECT_EQ(validate_temporal_literal("2024-01-15t10:30")->message,
            "Invalid datetime literal: '2024-01-15t10:30'");
}

// No kind is given both for texts that are not temporal, such as 10, and for malformed ones, such
// as 2024-02-30. Unfinished but accepted forms like "2024-" and "10:" do have one.
TEST(Temporal, Classification) {
  struct Row {
    std::string text;
    std::optional<TemporalKind> kind;
  };
  const std::vector<Row> rows = {
      {"2024-01-15", TemporalKind::kDate},
      {"2024-", TemporalKind::kDate},
      {"10:30", TemporalKind::kTime},
      {"10:", TemporalKind::kTime},
      {"10:00+01:00", TemporalKind::kTime},
      {"2024-01-15T10:30", TemporalKind::kDateTime},
      {"2024-01-15T10:30&UTC", TemporalKind::kDateTime},
      {"10", std::nullopt},
      {"10Z", std::nullopt},
      {"12-34", std::nullopt},
      {"2024-02-30", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(classify_temporal_literal(row.text), row.kind) << row.text;
}

// The inline check ahead of the full grammar must never accept a text the grammar rejects or
// classify it otherwise: every one-byte change of plain dates and date-times, and a grid of
// months and days, read both ways.
TEST(Temporal, PlainCheckAgreesWithTheGrammar) {
  std::vector<std::string> texts;
  for (const std::string base : {"2024-01-15", "0001-12-28T23:59:59", "1999-09-09T00:00:00Z"}) {
    for (std::size_t at = 0; at < base.size(); ++at) {
      // Looping over a std::string rather than the bare literal keeps the literal's terminating
      // null out of the characters tried.
      for (const char c : std::string("0123456789-:TZtz /")) {
        std::string text = base;
        text[at] = c;
        texts.push_back(text);
      }
    }
    // Lengths one too long and one too short. Cutting the Z from the third base leaves a valid
    // date-time without a zone.
    texts.push_back(base + "0");
    texts.push_back(base.substr(0, base.size() - 1));
  }
  // Runs past both ranges, from zero up to month 19 and day 39. Since 2023 is not a leap year, 365
  // of these 800 texts are real dates.
  for (int month = 0; month < 20; ++month) {
    for (int day = 0; day < 40; ++day) {
      char text[16];
      std::snprintf(text, sizeof text, "2023-%02d-%02d", month, day);
      texts.emplace_back(text);
    }
  }
  std::size_t plain = 0;
  for (const std::string& text : texts) {
    // The agreement is one-sided: the quick check may refuse a valid text, so refusals are
    // skipped. A check that refused everything would pass this loop, which is why accepted texts
    // are counted.
    if (!temporal_plainly_valid(text)) continue;
    ++plain;
    // A full date is 10 characters long, so an accepted text of another length has to be a
    // date-time.
    const bool date = text.size() == 10;
    EXPECT_TRUE(date ? base::is_valid_date(text) : base::is_valid_datetime(text)) << text;
    EXPECT_EQ(classify_temporal_literal(text), date ? TemporalKind::kDate : TemporalKind::kDateTime)
        << text;
    EXPECT_FALSE(validate_temporal_literal(text).has_value()) << text;
  }
  EXPECT_GT(plain, 300u);  // the table reaches the accepted side, not only the rejected
}

// The flag of is_valid_clock decides whether the unfinished "10:" passes, but does not loosen the
// fraction. A zoned clock may be a bare hour, as in 10Z, whereas a time literal needs the colon:
// 10Z fails and 10:Z passes.
TEST(Temporal, ComponentTests) {
  EXPECT_TRUE(is_valid_clock("10:", true));
  EXPECT_FALSE(is_valid_clock("10:", false));
  EXPECT_FALSE(is_valid_clock("10:00:00.1a", true));
  EXPECT_TRUE(is_valid_zoned_clock("10Z"));
  EXPECT_TRUE(is_valid_zoned_clock("10+01:00"));
  EXPECT_TRUE(is_valid_zoned_clock("10:30:00.5-12:00"));
  EXPECT_FALSE(is_valid_zoned_clock("10:30"));
  EXPECT_FALSE(is_valid_zoned_clock("10:30+1:00"));
  EXPECT_FALSE(is_valid_time_literal("10"));
  EXPECT_FALSE(is_valid_time_literal("10Z"));
  EXPECT_TRUE(is_valid_time_literal("10:Z"));
  for (const char* zone : {"local", "UTC", "Europe/Paris", "Etc/GMT+1", "a.b_c-d"})
    EXPECT_TRUE(is_valid_zone(zone)) << zone;
  // The word local counts only in lower case, and a slash must stand between two non-empty parts.
  for (const char* zone : {"", "LOCAL", "lOcAl", "/UTC", "UTC/", "a//b", "a b", "a:b"})
    EXPECT_FALSE(is_valid_zone(zone)) << zone;
  EXPECT_TRUE(is_valid_date("9999-12-31"));
  EXPECT_FALSE(is_valid_date("2024/01/01"));
  EXPECT_FALSE(is_valid_datetime("2024-01-15"));
  EXPECT_FALSE(is_valid_datetime("2024-01-15T10:30&"));
}

}  // namespace
}  // namespace ovra::core
