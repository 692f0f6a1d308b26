// The canonical form's decision on temporal-looking words: validity from the shared grammar,
// then the shape tests that say which finding a malformed word gets.
#include "canonical/canonical_temporal.h"

#include "base/temporal.h"
#include "base/text.h"
#include "canonical/canonical_scanner.h"

namespace ovra::canonical {
namespace {

using base::is_ascii_alnum;
using base::is_ascii_digit;

// Passed to the date and date-time checks only; the clock checks take no rules.
constexpr base::TemporalRules kRules{.year_zero_in_full_date = true, .any_zone_characters = true};

// True for an empty text, which the date test below relies on.
template <typename Pred>
bool all_of(std::string_view t, Pred pred) {
  for (char c : t)
    if (!pred(c)) return false;
  return true;
}

// The size test comes first, so the five indexed bytes exist.
bool begins_with_year(std::string_view t) {
  return t.size() >= 5 && is_ascii_digit(t[0]) && is_ascii_digit(t[1]) && is_ascii_digit(t[2]) &&
         is_ascii_digit(t[3]) && t[4] == '-';
}

bool digit_or_dash(char c) { return is_ascii_digit(c) || c == '-'; }

std::string problem(CanonicalDiagnosticId id, std::string_view word) {
  return core::fill_message(canonical_template(id), {word});
}

}  // namespace

bool is_canonical_date(std::string_view text) { return base::is_valid_date(text, kRules); }

bool is_canonical_time(std::string_view text, bool allow_hour_colon) {
  return base::is_valid_clock(text, allow_hour_colon);
}

bool is_canonical_zoned_time(std::string_view text) { return base::is_valid_zoned_clock(text); }

std::optional<std::string> temporal_literal_problem(std::string_view w) {
  // Every temporal shape holds a "-" (dates) or a ":" (times).
  if (!holds_any_of(w, "-:")) return std::nullopt;
  // Valid words must leave here, because the tests below look only at shape: "2024-01-01" would
  // pass the date one.
  if (base::is_valid_datetime(w, kRules) || is_canonical_date(w) || base::is_valid_time_literal(w))
    return std::nullopt;

  // An upper-case "T" wins even when a "t" comes before it.
  std::size_t t = w.find('T');
  if (t == std::string_view::npos) t = w.find('t');
  // Tested before the time shape, whose bytes also cover a word such as "2024-01-01T25:00".
  // Something must follow the "T": "2024-01-01T" fits no shape and gets no finding.
  if (t != std::string_view::npos && t >= 5 && begins_with_year(w) && t + 1 < w.size() &&
      all_of(w.substr(5, t - 5), digit_or_dash) && all_of(w.substr(t + 1), [](char c) {
        return is_ascii_alnum(c) || c == '&' || c == '+' || c == '-' || c == '.' || c == '/' ||
               c == ':' || c == '_';
      }))
    return problem(CanonicalDiagnosticId::kInvalidDatetime, w);

  // Nothing need follow the dash, so "2024-" counts as a malformed date.
  if (w.size() > 4 && begins_with_year(w) && all_of(w.substr(5), digit_or_dash))
    return problem(CanonicalDiagnosticId::kInvalidDate, w);

  // No digit is required: a word like "a:b" is reported too, while "a_b:c" is not, since "_" is
  // outside the set.
  if (w.find(':') != std::string_view::npos && all_of(w, [](char c) {
        return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == ':';
      }))
    return problem(CanonicalDiagnosticId::kInvalidTime, w);

  return std::nullopt;
}

}  // namespace ovra::canonical
