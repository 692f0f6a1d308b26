// Classification of unquoted dates, times and date-times, and the finding a text that looks
// temporal but is malformed receives. Works on ASCII bytes; never allocates on acceptance.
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

// finding() indexes this table by the enum's value, so the rows must keep the order of
// TemporalMessage. The last two share their wording and differ only in code: kDateTimeValue gives
// INVALID_DATETIME, kDateTimeSyntax gives SYNTAX_ERROR.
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

bool is_hour_or_clock(std::string_view t) {
  return base::is_valid_hour(t) || base::is_valid_clock(t, true);
}

// Four digits, "-", then only digits and "-" up to (not including) index k.
bool date_shaped_up_to(std::string_view t, std::size_t k) {
  // Needing k above 4 makes t[4] readable and puts the first dash before k.
  if (k <= 4 || k > t.size()) return false;
  for (std::size_t i = 0; i < 4; ++i)
    if (!is_ascii_digit(t[i])) return false;
  if (t[4] != '-') return false;
  // Group lengths and ranges are not looked at, so 2024-1-99 passes, and so does 2024- alone.
  for (std::size_t i = 5; i < k; ++i)
    if (!is_ascii_digit(t[i]) && t[i] != '-') return false;
  return true;
}

// True for an empty text, so a caller that needs content must test for it first.
template <typename Pred>
bool all_of(std::string_view t, Pred pred) {
  for (char c : t)
    if (!pred(c)) return false;
  return true;
}

}  // namespace

std::optional<TemporalKind> classify_temporal_literal(std::string_view t) {
  // A plainly valid text of ten bytes, such as 2024-05-01, is a date and one of any other length a
  // date-time; a bare time is recognised only by the last test.
  if (temporal_plainly_valid(t)) return t.size() == 10 ? TemporalKind::kDate : TemporalKind::kDateTime;
  if (is_valid_datetime(t)) return TemporalKind::kDateTime;
  if (is_valid_date(t)) return TemporalKind::kDate;
  if (is_valid_time_literal(t)) return TemporalKind::kTime;
  return std::nullopt;
}

// An empty result means either a valid literal or a text that doesn't look temporal;
// classify_temporal_literal tells them apart. The first matching check wins, so the narrow ones
// stand before the broad character tests, which would otherwise claim their texts.
std::optional<TemporalFinding> validate_temporal_literal(std::string_view t) {
  if (temporal_plainly_valid(t) || is_valid_datetime(t) || is_valid_date(t) || is_valid_time_literal(t)) return std::nullopt;

  // A lower-case separator between date and time.
  const std::size_t lower_t = t.find('t');
  // 2024-05-01t10:00 is reported here, but a text that ends at the letter, 2024-05-01t, passes
  // through every check without a finding.
  if (lower_t != std::string_view::npos && date_shaped_up_to(t, lower_t) && lower_t + 1 != t.size())
    return finding(TemporalMessage::kDateTimeSyntax, t);

  const std::size_t upper_t = t.find('T');
  const bool date_then_t = upper_t != std::string_view::npos && date_shaped_up_to(t, upper_t);
  // `rest` is also empty when the T ends the text, so date_then_t is tested on its own.
  const std::string_view rest = date_then_t ? t.substr(upper_t + 1) : std::string_view();

  // A lower-case zone letter.
  if (date_then_t) {
    if (!rest.empty() && t.back() == 'z') {
      if (is_hour_or_clock(rest.substr(0, rest.size() - 1)))
        return finding(TemporalMessage::kDateTimeSyntax, t);
    } else {
      const std::size_t amp = rest.find('&');
      // Requiring amp above 0 keeps the index in range when the & directly follows the T.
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
      // The zone is blamed only when the clock before it holds; with a bad clock the text falls to
      // the character test below.
      if ((is_hour_or_clock(clock) || is_valid_zoned_clock(clock)) && !is_valid_zone(zone)) {
        const bool plain = all_of(zone, [](char c) {
          return is_ascii_alnum(c) || c == '+' || c == '-' || c == '/' || c == '_';
        });
        // A zone of ordinary name characters counts as a wrong value; any other character, such as
        // a space, makes it a syntax error.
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

  // Valid dates returned at the top, so what matches here is one like 2024-13-01.
  if (date_shaped_up_to(t, t.size())) return finding(TemporalMessage::kDate, t);

  // The colon is what makes a text look like a time; letters are allowed, so ab:cd is reported as
  // well.
  if (t.find(':') != std::string_view::npos && all_of(t, [](char c) {
        return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == ':';
      }))
    return finding(TemporalMessage::kTime, t);

  return std::nullopt;
}

}  // namespace ovra::core
