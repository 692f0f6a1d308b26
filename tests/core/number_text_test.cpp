// Canonical number text and value kind names.
#include "core/number_text.h"

#include <gtest/gtest.h>

#include "core/parser/parsed_model.h"

namespace ovra::core {
namespace {

// Each row pins rules by example: underscores and a leading plus go, an absent integer part
// becomes 0, and fraction zeros are cut from the right. One zero stays without an exponent
// ("1.000" gives "1.0"), none with one ("1.0e5" gives "1e5"). Exponents lose plus, zeros and a
// minus before zero; a zero mantissa forces exponent 0, yet its minus stays ("-0.0e-7" gives
// "-0e0"). Leading integer zeros stay: "007".
TEST(CanonicalNumberText, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"1000", "1000"},  {"-12", "-12"},        {"1_000_000", "1000000"},
      {"1.50", "1.5"},   {"1.000", "1.0"},      {"1.0", "1.0"},
      {".5", "0.5"},     {"-.5", "-0.5"},       {"+.5", "0.5"},
      {"+5", "5"},       {"+1.25", "1.25"},     {"1E5", "1e5"},
      {"1.0e5", "1e5"},  {"1.50e+05", "1.5e5"}, {"2.5E-003", "2.5e-3"},
      {"1e-0", "1e0"},   {"1.5e+0", "1.5e0"},   {"0e7", "0e0"},
      {"0.0e7", "0e0"},  {"-0.0e-7", "-0e0"},   {"1_0.2_5e1_0", "10.25e10"},
      {"007", "007"},    {"-0042", "-0042"},    {"1.", "1.0"},
      {"1.e3", "1e3"},   {"-0.000e5", "-0e0"},  {"1e-000", "1e0"},
      {"00.50", "00.5"}, {"-1e-7", "-1e-7"},    {"0.0", "0.0"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(canonical_number_text(in), out) << in;
}

// A name can hang on contents as well as on type: the fourth field of StringLiteral or an & in the
// text of DateTimeLiteral switches it.
TEST(ValueKindName, AllKindsInOrder) {
  const std::pair<ParsedValue, const char*> cases[] = {
      {TypedValue{}, "TypedValue"},
      {NumberLiteral{"1"}, "NumberLiteral"},
      {InfinityLiteral{}, "InfinityLiteral"},
      {NaNLiteral{}, "NaNLiteral"},
      {NullLiteral{}, "NullLiteral"},
      {StringLiteral{"a", "a", '"'}, "StringLiteral"},
      {StringLiteral{"a", "a", '`', true}, "TrimtickStringLiteral"},
      {ToggleLiteral{"on"}, "ToggleLiteral"},
      {BooleanLiteral{"true"}, "BooleanLiteral"},
      {HexLiteral{"#ff"}, "HexLiteral"},
      {SeparatorLiteral{"^/"}, "SeparatorLiteral"},
      {SymbolicLiteral{}, "SymbolicLiteral"},
      {EncodingLiteral{}, "EncodingLiteral"},
      {RadixLiteral{}, "RadixLiteral"},
      {DateLiteral{}, "DateLiteral"},
      {DateTimeLiteral{"2024-01-01T00:00"}, "DateTimeLiteral"},
      {DateTimeLiteral{"&2024"}, "WTCDateTimeLiteral"},
      {DateTimeLiteral{"2024-01-01T00:00&Z"}, "WTCDateTimeLiteral"},
      {TimeLiteral{}, "TimeLiteral"},
      {KivroAddressLiteral{}, "KivroAddressLiteral"},
      {NodeLiteral{}, "NodeLiteral"},
      {ListNode{}, "ListNode"},
      {TupleLiteral{}, "TupleLiteral"},
      {ObjectNode{}, "ObjectNode"},
      {CloneReference{}, "CloneReference"},
      {PointerReference{}, "PointerReference"},
  };
  for (const auto& [value, name] : cases) EXPECT_EQ(value_kind_name(value), name);
  // The 26 rows above hold 23 distinct types, so the last one counted from zero is 22. An
  // enumerator added before it moves this number.
  EXPECT_EQ(static_cast<int>(ValueKind::kPointerReference), 22);
}

}  // namespace
}  // namespace ovra::core
