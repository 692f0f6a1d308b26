// Template filling for the message table.
#include "oxt/messages.h"

#include "base/text.h"

namespace ovra::oxt::msg {

// Builds message texts by scanning the template once, copying arguments in unscanned, so a "{}"
// inside an argument stays literal.
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> args) {
  std::string out;
  std::size_t extra = 0;
  for (std::string_view a : args) extra += a.size();
  out.reserve(tmpl.size() + extra);
  auto next = args.begin();
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}') {
      // Surplus arguments are ignored.
      if (next != args.end()) out.append(*next++);
      // Together with the loop's own step this passes both braces.
      ++i;
    } else {
      out.push_back(tmpl[i]);
    }
  }
  return out;
}

std::string limit_message(std::string_view counter, std::uint64_t observed, std::uint64_t limit) {
  return fill(kLimitExceeded, {counter, base::decimal_text(observed), base::decimal_text(limit)});
}

}  // namespace ovra::oxt::msg
