// Which value words of the canonical form are malformed dates, times or date-times. The grammar
// is the compiler's (base/temporal.h) with the canonical form's own rules: year 0000 in a full
// date, free zone names, and one syntax finding per shape.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovra::canonical {

bool is_canonical_date(std::string_view text);
bool is_canonical_time(std::string_view text, bool allow_hour_colon);
bool is_canonical_zoned_time(std::string_view text);

// Nothing for a valid temporal word or a word of no temporal shape; otherwise the message.
std::optional<std::string> temporal_literal_problem(std::string_view word);

}  // namespace ovra::canonical
