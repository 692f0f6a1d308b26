// Runel error values: display text and the limit check every Runel operation shares.
#include "base/text.h"
#include "oxt/messages.h"
#include "oxt/runel.h"

namespace ovra::oxt {

// Formats Runel errors for display and builds the error for an exceeded limit, which also carries
// the counter and both numbers.
std::string runel_error_display(const RunelError& error) {
  if (!error.line) return error.message;
  std::string out = "Line ";
  base::append_decimal(out, *error.line);
  out.append(": ");
  out.append(error.message);
  return out;
}

std::optional<RunelError> runel_limit_error(std::string_view counter, std::uint64_t observed,
                                            std::uint64_t limit,
                                            std::optional<std::uint64_t> line) {
  // Reaching the limit is allowed: with limit 100, 100 gives nothing and 101 an error. Callers
  // that already know the limit is exceeded can dereference the result directly.
  if (observed <= limit) return std::nullopt;
  return RunelError{std::string(msg::kRunelLimitExceeded.code),
                    msg::limit_message(counter, observed, limit),
                    line,
                    std::string(counter),
                    observed,
                    limit};
}

}  // namespace ovra::oxt
