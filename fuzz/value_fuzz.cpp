// Value comparisons on arbitrary texts: every call answers or refuses cleanly; number order is
// antisymmetric and agrees with the exact decimal reading; string orders are antisymmetric and
// equal only on identical texts; temporal relations mirror when the operands swap, and a
// readable text is equal to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kivro/value/temporal_value.h"
#include "kivro/value/value.h"

namespace {

using namespace ovra::kivro;

TemporalRelation mirrored(TemporalRelation r) {
  switch (r) {
    case TemporalRelation::kBefore:
      return TemporalRelation::kAfter;
    case TemporalRelation::kAfter:
      return TemporalRelation::kBefore;
    case TemporalRelation::kContains:
      return TemporalRelation::kContainedBy;
    case TemporalRelation::kContainedBy:
      return TemporalRelation::kContains;
    default:
      return r;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the temporal types; the rest splits at the first NUL into two texts.
  if (size == 0) return 0;
  static const char* kTypes[] = {"date", "time", "datetime", "wtc"};
  const char* left_type = kTypes[data[0] & 3];
  const char* right_type = kTypes[(data[0] >> 2) & 3];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = input.find('\0');
  const std::string_view left = input.substr(0, split);
  const std::string_view right = split == std::string_view::npos ? "" : input.substr(split + 1);

  const Value a = Value::finite_number(std::string(left));
  const Value b = Value::finite_number(std::string(right));
  const auto ab = compare_numbers(a, b);
  const auto ba = compare_numbers(b, a);
  if (ab.has_value() != ba.has_value()) std::abort();
  if (ab) {
    if (*ba != (0 <=> *ab)) std::abort();
    const auto x = parse_finite_number(left);
    const auto y = parse_finite_number(right);
    if (!x || !y || compare_finite_decimals(*x, *y) != *ab) std::abort();
  }

  for (ValueProfile profile : {ValueProfile::kDefault, ValueProfile::kStringNaturalAscii}) {
    const auto order = compare_strings(left, right, profile);
    if (compare_strings(right, left, profile) != (0 <=> order)) std::abort();
    if ((order == 0) != (left == right)) std::abort();
  }

  const auto relation = temporal_relation(left, left_type, right, right_type);
  if (temporal_relation(right, right_type, left, left_type) != mirrored(relation)) std::abort();
  if (parse_temporal(left, left_type) &&
      temporal_relation(left, left_type, left, left_type) != TemporalRelation::kEqual) {
    std::abort();
  }
  return 0;
}
