// KIVRO queries and standalone expressions from arbitrary bytes: parsing never crashes, error
// offsets stay inside the text, and a printed form parses back to the same print.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kivro/query/query.h"
#include "kivro/query/query_expression.h"

namespace {

void check_query(std::string_view text) {
  auto parsed = ovra::kivro::parse_query(text);
  if (!parsed) {
    if (parsed.error().index > text.size()) std::abort();
    return;
  }
  if (ovra::kivro::format_query(*parsed) != parsed->canonical) std::abort();
  auto again = ovra::kivro::parse_query(parsed->canonical);
  if (!again || again->canonical != parsed->canonical) std::abort();
}

void check_expression(std::string_view text, std::uint64_t max_position_index) {
  const ovra::kivro::QueryLimits limits;
  auto parsed = ovra::kivro::parse_standalone_expression(text, limits, max_position_index);
  if (!parsed) {
    if (parsed.error().index > text.size()) std::abort();
    return;
  }
  const std::string printed = ovra::kivro::format_expression(parsed->expression);
  auto again = ovra::kivro::parse_standalone_expression(printed, limits, max_position_index);
  if (!again || ovra::kivro::format_expression(again->expression) != printed) std::abort();
  if (again->warnings.size() != parsed->warnings.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte chooses a whole query or a standalone expression (and its index maximum).
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode < 128) {
    check_query(text);
  } else {
    check_expression(text, mode < 192 ? ovra::kivro::kDefaultMaxPositionIndex : UINT64_MAX);
  }
  return 0;
}
