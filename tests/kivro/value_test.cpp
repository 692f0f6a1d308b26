// Value semantics: profile selection, the finite-number grammar and its exact order, equality and
// order across categories with their refusals, string orders, and container trees.
#include "kivro/value/value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/internal_fault.h"

namespace ovra::kivro {
namespace {

using P = ValueProfile;
using std::weak_ordering;

// Loops over this array expect one outcome for all three profiles, so a case belongs in their
// tables only if the profile cannot change its result. Cases where the string orders differ go in
// the natural-order table, which has a column for each order.
constexpr P kProfiles[] = {P::kDefault, P::kStringCodepoint, P::kStringNaturalAscii};

// Both equality refusals carry the reason not_equality_comparable, so only the message tells a
// refused category from a refused state. Tests compare whole messages, and a change of wording in
// the engine has to be repeated here.
const std::string kNotEqualityComparable =
    "Value category is not equality-comparable in the minimum profile";
const std::string kStateNotEqualityComparable =
    "Evaluation state or non-scalar value is not equality-comparable";
const std::string kNotOrderable = "Value category is not orderable in the minimum profile";
const std::string kMixed = "Mixed categories do not compare by implicit coercion";
const std::string kInvalidNumber = "finiteNumber must contain a canonical finite numeric value";

// "inf" and "-inf" stand for the infinities; every other text is a finiteNumber.
Value number(const std::string& text) {
  // The infinities are caught before finite_number sees the text, which lets one table of strings
  // mix them with decimals. Malformed text such as "5." passes through here as well, and its error
  // appears only when a comparison reads the digits.
  if (text == "inf") return Value(Value::PositiveInfinity{});
  if (text == "-inf") return Value(Value::NegativeInfinity{});
  return Value::finite_number(text);
}

// Builds a container whose payload is a flat sequence of scalar leaves. The vector is taken by
// value so that its leaves can be moved out, and the kind can be overridden to test that
// containers of different kinds do not mix.
Value leaf_list(std::vector<Value> leaves, const std::string& kind = "ListNode") {
  std::vector<ContainerPayload> items;
  for (Value& leaf : leaves) items.push_back(ContainerPayload::scalar(std::move(leaf)));
  return Value::container(kind, ContainerPayload::sequence(std::move(items)));
}

// Returns string literals, so callers compare the content with EXPECT_STREQ and not the pointers.
const char* order_name(weak_ordering o) { return o < 0 ? "less" : (o > 0 ? "greater" : "equal"); }

// "less", "equal", "greater", or the error's "reason: message".
std::string describe(const std::expected<weak_ordering, ValueError>& r) {
  // Joining reason and message lets one expected string pin both parts of a refusal, and lets a
  // table hold answers and errors in the same column. The overload for bool results does the same.
  if (!r) return std::string(r.error().reason) + ": " + r.error().message;
  return order_name(*r);
}
std::string describe(const std::expected<bool, ValueError>& r) {
  if (!r) return std::string(r.error().reason) + ": " + r.error().message;
  return *r ? "true" : "false";
}

// Two Values and the expected outcome as `describe` writes it.
struct PairCase {
  // The name is printed on failure, because a Value itself gives no readable label here.
  const char* name;
  Value left;
  Value right;
  std::string expected;
};

TEST(ValueProfiles, SelectedByExactId) {
  EXPECT_EQ(select_value_profile("ovra.value.default.v1"), P::kDefault);
  EXPECT_EQ(select_value_profile("ovra.value.string.codepoint.v1"), P::kStringCodepoint);
  EXPECT_EQ(select_value_profile("ovra.value.string.natural.ascii.v1"), P::kStringNaturalAscii);
  // The numeric value is pinned as well as the name. The string-order test casts 3 to get the
  // first value past the last profile, so a fourth profile would change what that cast means.
  EXPECT_EQ(static_cast<int>(P::kStringNaturalAscii), 2);
  // Near misses in letter case, a trailing space and the empty id show that the lookup neither
  // folds nor trims. The message must quote the id exactly as it was given.
  for (std::string id : {"OVRA.VALUE.DEFAULT.V1", "ovra.value.default.v1 ", ""}) {
    const auto r = select_value_profile(id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().reason, "unsupported_profile");
    EXPECT_EQ(r.error().message, "Unsupported stable value-semantics profile '" + id + "'");
  }
}

// The normalised form reads as sign times 0.digits times ten to the exponent. For "120.50e-3" the
// value is 0.12050, so the digits are 12050 and the exponent is 0. Leading zeros go and trailing
// zeros stay: "0.00123" gives 123 with exponent -2, while "100" keeps 100 with exponent 3. Zero
// has one form whatever its spelling: sign 0, digits "0", exponent "0".
TEST(FiniteNumbers, GrammarAndNormalisation) {
  struct Case {
    std::string text;
    int sign;
    std::string digits;
    // Text and not an integer, because the exponent may exceed 64 bits. In
    // "123.45e99999999999999999999" the three integer digits add 3 to the written exponent, and
    // the carry gives 100000000000000000002.
    std::string exponent;  // signed decimal text
  };
  const Case cases[] = {
      {"120.50e-3", 1, "12050", "0"},
      {"0.00123", 1, "123", "-2"},
      {"100", 1, "100", "3"},
      {"-1.5", -1, "15", "1"},
      {".5", 1, "5", "0"},
      {"-.5", -1, "5", "0"},
      {"1e+16", 1, "1", "17"},
      {"1E007", 1, "1", "8"},
      {"1e-1", 1, "1", "0"},  // exact cancellation gives a non-negative zero
      {"5e-0", 1, "5", "1"},
      {"0.001e3", 1, "1", "1"},
      {"-0", 0, "0", "0"},
      {"0.000", 0, "0", "0"},
      {"+0e9", 0, "0", "0"},
      {"123.45e99999999999999999999", 1, "12345", "100000000000000000002"},
      {"1e-99999999999999999999", 1, "1", "-99999999999999999998"},
      {"0.0001e-00000000000000000000000003", 1, "1", "-6"},
  };
  for (const Case& c : cases) {
    const auto r = parse_finite_number(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->sign, c.sign) << c.text;
    EXPECT_EQ(r->digits, c.digits) << c.text;
    // Sign and magnitude of the exponent are stored apart, so a cancelled exponent with its
    // negative flag still set would print as "-0" and fail. "1e-1" reaches that point: one integer
    // digit gives +1, and the written -1 brings it to 0.
    EXPECT_EQ((r->exponent.negative ? "-" : "") + r->exponent.digits, c.exponent) << c.text;
    // Normalising is for comparison only. The text function hands back the spelling it was given,
    // with its signs, zeros and exponent form untouched.
    EXPECT_EQ(finite_number_text(c.text), c.text);
  }
  // The grammar is not symmetric. A point needs a digit after it but not before, so ".5" is valid
  // and "5." is not. Extra leading zeros are refused in the integer part, yet accepted in an
  // exponent, as "1E007" shows above. The last two texts hold a non-ASCII digit and a no-break
  // space, which a locale-aware or Unicode-aware check might let through.
  for (std::string bad : {"",    "+",     "-",    ".",     "e5",       "5.",       "5.e3", "01",
                          "00",  "-01.5", "1x",   "1.5.2", "1e5e5",    " 1",       "1 ",   "1e",
                          "1e+", "+-1",   "1..5", "0x1",   "\xD9\xA3", "1\xC2\xA0"}) {
    const auto r = parse_finite_number(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().reason, "invalid_value_descriptor");
    EXPECT_EQ(r.error().message, kInvalidNumber);
    EXPECT_FALSE(finite_number_text(bad));
  }
}

TEST(FiniteNumbers, LengthLimit) {
  // With no point or exponent, the normalised exponent equals the number of integer digits. A text
  // exactly at the limit therefore yields 65536, which also pins the constant.
  const std::string longest = "1" + std::string(kMaxFiniteNumberBytes - 1, '0');
  const auto r = parse_finite_number(longest);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->digits.size(), kMaxFiniteNumberBytes);
  EXPECT_EQ(r->exponent.digits, "65536");
  EXPECT_FALSE(parse_finite_number(longest + "0"));
  // Text one byte over the limit can still be put into a Value. The refusal comes when the
  // comparison parses it, with the same error as malformed text.
  EXPECT_EQ(describe(compare_numbers(number(longest + "0"), number("1"))),
            "invalid_value_descriptor: " + kInvalidNumber);
}

TEST(FiniteNumbers, ExactOrder) {
  struct Case {
    std::string left;
    std::string right;
    const char* order;
  };
  // The two largest exponents in the table differ only in their last digit, so the whole exponent
  // text has to be compared. Taking one nine off and adding an 8 keeps the length equal, and
  // length alone cannot decide.
  const std::string big(65534, '9');  // "1e" and these fill the 65536 bytes
  // Order follows sign, then exponent, then digits. "9.99" is 0.999 with exponent 1 and "10" is
  // 0.10 with exponent 2, so the exponent settles it. For negatives the result is reversed, which
  // makes "-1e-5" greater than "-1e-4". "0.01e100000000000000000002" loses one from its exponent
  // for the zero after the point, and "1e100000000000000000000" gains one for its integer digit.
  // Both reach 100000000000000000001 and are equal.
  const Case cases[] = {
      {"0", "-0", "equal"},
      {"-0", "+0.0", "equal"},
      {"+0.0", "0e-7", "equal"},
      {"1.50", "1.5", "equal"},
      {"100", "1e2", "equal"},
      {"10e-1", "1", "equal"},
      {".5", "0.5", "equal"},
      {"12e-1", "1.2", "equal"},
      {"9.99", "10", "less"},
      {"-2", "-1.5", "less"},
      {"-0.001", "0", "less"},
      {"-1e-5", "-1e-4", "greater"},
      {"123.456", "123.4561", "less"},
      {"2", "1.9999999999999999999999999", "greater"},
      {"1e-999999", "0", "greater"},
      {"1e-999999", "1e-999998", "less"},
      {"1e999999", "1", "greater"},
      {"-1e999999", "1e999999", "less"},
      {"-inf", "-1e999999", "less"},
      {"1e999999", "inf", "less"},
      {"inf", "inf", "equal"},
      {"-inf", "-inf", "equal"},
      {"-inf", "inf", "less"},
      // Exponents past 64 bits, alone and against ordinary ones.
      {"0.01e100000000000000000002", "1e100000000000000000000", "equal"},
      {"1e100000000000000000000", "1e99999999999999999999", "greater"},
      {"1e100000000000000000000", "9e999999999999999999", "greater"},
      {"-1e-100000000000000000000", "-1e-99999999999999999999", "greater"},
      {"1e-100000000000000000000", "1e-99999999", "less"},
      {"-5e-100000000000000000000", "-0", "less"},
      {"1e" + big, "1e" + big.substr(1) + "8", "greater"},
      {"1" + std::string(65535, '0'), "1" + std::string(65534, '0') + "1", "less"},
  };
  for (const Case& c : cases) {
    // Texts in this table can be 65536 bytes long, so the trace shows only the first 40 characters
    // of each side.
    SCOPED_TRACE(c.left.substr(0, 40) + " vs " + c.right.substr(0, 40));
    const auto forward = compare_numbers(number(c.left), number(c.right));
    const auto backward = compare_numbers(number(c.right), number(c.left));
    ASSERT_TRUE(forward && backward);
    EXPECT_STREQ(order_name(*forward), c.order);
    // Comparing zero with an ordering swaps less and greater and leaves equal alone, which is the
    // result expected when the operands change places.
    EXPECT_EQ(*backward, 0 <=> *forward);
    // An expected holding an error compares unequal to either bool, so a refusal fails here too
    // and cannot pass as "not equal".
    EXPECT_EQ(values_equal(number(c.left), number(c.right), P::kDefault),
              std::string(c.order) == "equal");
    // Infinities have no finite decimal form, so cases that contain one skip this check. For the
    // others, the direct comparison of two Values must match the comparison of their parsed forms.
    const auto l = parse_finite_number(c.left);
    const auto r = parse_finite_number(c.right);
    if (l && r) {
      EXPECT_EQ(compare_finite_decimals(*l, *r), *forward);
    }
  }
}

TEST(FiniteNumbers, InvalidTextsFailOnlyWhenReadNumerically) {
  EXPECT_EQ(describe(compare_numbers(number("5."), number("1"))),
            "invalid_value_descriptor: " + kInvalidNumber);
  EXPECT_EQ(describe(compare_numbers(number("1"), number("01"))),
            "invalid_value_descriptor: " + kInvalidNumber);
  // Invalid text gives an error, not false. A caller that treated the two alike would report an
  // unreadable number as merely different.
  EXPECT_EQ(describe(values_equal(number(""), number("0"), P::kDefault)),
            "invalid_value_descriptor: " + kInvalidNumber);
  // An infinity decides without reading the finite side.
  EXPECT_EQ(describe(compare_numbers(number("5."), number("inf"))), "less");
  EXPECT_EQ(describe(compare_numbers(number("-inf"), number("5."))), "less");
  EXPECT_EQ(describe(compare_numbers(number("1"), Value::string("1"))),
            "mixed_categories: " + kMixed);
  // The shortcut for infinities applies only between numbers. A string beside an infinity is still
  // a mix of categories, whichever side it is on.
  EXPECT_EQ(describe(compare_numbers(Value::string("1"), number("inf"))),
            "mixed_categories: " + kMixed);
}

TEST(ValueEquality, CategoriesAndRefusals) {
  const Value nan{Value::Nan{}};
  const Value missing{Value::Missing{}};
  const Value bindings{Value::BindingSet{}};
  const std::string refused = "not_equality_comparable: " + kNotEqualityComparable;
  const std::string state = "not_equality_comparable: " + kStateNotEqualityComparable;
  const std::string mixed = "mixed_categories: " + kMixed;
  // Refusals have a rank. NaN, null and absence come first, then missing and binding sets, and
  // only then mixed categories. NaN beside missing therefore gives the same message in both
  // orders, and a string beside an absence is refused for the absence, not for the mix. Inside
  // containers a refusal becomes a plain "false": two NaNs cannot be compared, but two lists each
  // holding a NaN are simply unequal.
  const PairCase cases[] = {
      {"nan", nan, nan, refused},
      {"nan before missing", nan, missing, refused},
      {"missing before nan", missing, nan, refused},
      {"null", Value(Value::ExplicitNull{"!null"}), Value(Value::ExplicitNull{"!null"}), refused},
      {"absence", Value::string("a"), Value(Value::ExplicitAbsence{"!absent"}), refused},
      {"missing", missing, missing, state},
      {"binding set", number("1"), bindings, state},
      {"string and number", Value::string("1"), number("1"), mixed},
      {"number and string", number("1"), Value::string("1"), mixed},
      {"number and infinity", number("1e999999"), number("inf"), "false"},
      {"booleans", Value::boolean(true), Value::boolean(true), "true"},
      {"booleans differ", Value::boolean(true), Value::boolean(false), "false"},
      {"boolean and string", Value::boolean(true), Value::string("true"), mixed},
      {"strings", Value::string("a\xC3\xA9"), Value::string("a\xC3\xA9"), "true"},
      {"toggle", Value(Value::Toggle{"on"}), Value(Value::Toggle{"on"}), "true"},
      {"hex bytes", Value(Value::Hex{"#ff"}), Value(Value::Hex{"#FF"}), "false"},
      {"toggle and symbol", Value(Value::Toggle{"on"}), Value(Value::Symbol{"on"}), mixed},
      {"radix datatype", Value(Value::Radix{"%1_0", "radix"}), Value(Value::Radix{"%1_0", "b2"}),
       "false"},
      {"radix", Value(Value::Radix{"%1_0", "radix"}), Value(Value::Radix{"%1_0", "radix"}), "true"},
      {"reference target", Value(Value::ReferenceForm{"CloneReference", "$.a"}),
       Value(Value::ReferenceForm{"CloneReference", "$.b"}), "false"},
      {"reference form", Value(Value::ReferenceForm{"CloneReference", "$.a"}),
       Value(Value::ReferenceForm{"PointerReference", "$.a"}), "false"},
      {"temporal types", Value::temporal("2024-01-01", "date"),
       Value::temporal("2024-01-01", "datetime"), mixed},
      {"temporal", Value::temporal("2024-01-01", "date"), Value::temporal("2024-01-01", "date"),
       "true"},
      {"container kinds", leaf_list({number("1")}), leaf_list({number("1")}, "TupleLiteral"),
       mixed},
      {"nan leaves", leaf_list({nan}), leaf_list({nan}), "false"},
      {"equal leaves", leaf_list({number("1.0"), Value::string("x")}),
       leaf_list({number("1"), Value::string("x")}), "true"},
      {"container and string", leaf_list({}), Value::string(""), mixed},
  };
  for (const PairCase& c : cases) {
    for (P profile : kProfiles) {
      EXPECT_EQ(describe(values_equal(c.left, c.right, profile)), c.expected) << c.name;
    }
    // Inequality is the negated answer of equality, and an error passes through unchanged.
    // Negating must not turn a refusal into "not equal".
    const auto ne = values_not_equal(c.left, c.right, P::kDefault);
    const auto eq = values_equal(c.left, c.right, P::kDefault);
    if (eq) {
      EXPECT_EQ(ne, !*eq) << c.name;
    } else {
      EXPECT_EQ(ne.error(), eq.error()) << c.name;
    }
  }
}

TEST(ValueOrder, CategoriesAndRefusals) {
  const Value nan{Value::Nan{}};
  const std::string not_orderable = "not_orderable: " + kNotOrderable;
  const std::string mixed = "mixed_categories: " + kMixed;
  // Some categories rule out an order whatever stands beside them, so a number against missing is
  // not_orderable and not mixed. Booleans, toggles and hex are weaker: beside another category
  // they report the mix, and only two of the same category report not_orderable. Encodings,
  // separators, addresses and temporals of one type are ordered by their text. For "^;" and "^,"
  // the second byte decides, 0x3B against 0x2C, so the first is greater.
  const PairCase cases[] = {
      {"nan", nan, nan, not_orderable},
      {"nan and string", nan, Value::string("a"), not_orderable},
      {"string and nan", Value::string("a"), nan, not_orderable},
      {"null", Value(Value::ExplicitNull{"!null"}), number("1"), not_orderable},
      {"missing", number("1"), Value(Value::Missing{}), not_orderable},
      {"containers", leaf_list({}), leaf_list({}), not_orderable},
      {"binding set", Value(Value::BindingSet{}), Value::string("a"), not_orderable},
      {"booleans", Value::boolean(false), Value::boolean(true), not_orderable},
      {"boolean and string", Value::boolean(false), Value::string("a"), mixed},
      {"string and boolean", Value::string("a"), Value::boolean(false), mixed},
      {"boolean and number", Value::boolean(false), number("0"), mixed},
      {"string and number", Value::string("1"), number("1"), mixed},
      {"toggles", Value(Value::Toggle{"off"}), Value(Value::Toggle{"on"}), not_orderable},
      {"hex", Value(Value::Hex{"#01"}), Value(Value::Hex{"#02"}), not_orderable},
      {"radix", Value(Value::Radix{"%1", "radix"}), Value(Value::Radix{"%1", "radix"}),
       not_orderable},
      {"symbols", Value(Value::Symbol{"|a|"}), Value(Value::Symbol{"|b|"}), not_orderable},
      {"references", Value(Value::ReferenceForm{"CloneReference", "$.a"}),
       Value(Value::ReferenceForm{"CloneReference", "$.a"}), not_orderable},
      {"toggle and hex", Value(Value::Toggle{"on"}), Value(Value::Hex{"#01"}), mixed},
      {"encodings", Value(Value::Encoding{"&YQ=="}), Value(Value::Encoding{"&Yg=="}), "less"},
      {"separators", Value(Value::Separator{"^;"}), Value(Value::Separator{"^,"}), "greater"},
      {"addresses", Value(Value::KivroAddress{"$.a"}), Value(Value::KivroAddress{"$.a"}), "equal"},
      {"address and string", Value(Value::KivroAddress{"$.a"}), Value::string("$.a"), mixed},
      {"dates by text", Value::temporal("2024-03-10", "date"),
       Value::temporal("2024-10-01", "date"), "less"},
      {"temporal types", Value::temporal("2024-03-10", "date"),
       Value::temporal("2024-03-10T10:00", "datetime"), mixed},
      {"numbers", number("-inf"), number("-1e999999"), "less"},
  };
  for (const PairCase& c : cases) {
    for (P profile : kProfiles) {
      EXPECT_EQ(describe(compare_values(c.left, c.right, profile)), c.expected) << c.name;
    }
  }
}

// The natural order reads a run of ASCII digits as one number, so 2 comes before 10. When runs
// have the same value, the one with fewer leading zeros comes first: a1, a01, a001. Without that
// tie-break, different texts would come out as equal and the order would disagree with equality.
TEST(StringOrder, NaturalAsciiAgainstCodePoints) {
  struct Case {
    std::string left;
    std::string right;
    const char* natural;
    const char* codepoint;
  };
  // The expected columns differ where digit runs differ in length or padding. The last pair
  // compares a run of 40 nines with one of 41 digits, so a run cannot be read into a machine
  // integer. The emoji pair has U+1F600 above U+FFFD, which holds for code points and UTF-8 bytes
  // but would be reversed in UTF-16 units.
  const Case cases[] = {
      {"item2", "item10", "less", "greater"},
      {"a1", "a01", "less", "greater"},
      {"a01", "a001", "less", "greater"},
      {"a00", "a1", "less", "less"},
      {"a000", "a0", "greater", "greater"},
      {"B", "a", "less", "less"},
      {"abc", "abcd", "less", "less"},
      {"x9y", "x10a", "less", "greater"},
      {"007", "7", "greater", "less"},
      {"007", "8", "less", "less"},
      {"a", "a0", "less", "less"},
      {"", "0", "less", "less"},
      {"", "", "equal", "equal"},
      {"a-", "a1", "less", "less"},  // '-' sorts before the digits, ':' after them
      {"a:", "a1", "greater", "greater"},
      {"1b", "1a", "greater", "greater"},
      {"\xC3\xA9"
       "2",
       "\xC3\xA9"
       "10",
       "less", "greater"},
      {"z", "\xC3\xA9", "less", "less"},
      {"\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "greater", "greater"},
      {"\xD9\xA3", "9", "greater", "greater"},  // only ASCII digits form runs
      {"x" + std::string(40, '9'), "x1" + std::string(40, '0'), "less", "greater"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left + " vs " + c.right);
    EXPECT_STREQ(order_name(compare_strings(c.left, c.right, P::kStringNaturalAscii)), c.natural);
    EXPECT_STREQ(order_name(compare_strings(c.right, c.left, P::kStringNaturalAscii)),
                 order_name(0 <=> compare_strings(c.left, c.right, P::kStringNaturalAscii)));
    // The default profile orders strings by code point, so it shares a column with the explicit
    // code-point profile.
    for (P profile : {P::kDefault, P::kStringCodepoint}) {
      EXPECT_STREQ(order_name(compare_strings(c.left, c.right, profile)), c.codepoint);
    }
    const Value l = Value::string(c.left);
    const Value r = Value::string(c.right);
    EXPECT_EQ(describe(compare_values(l, r, P::kStringNaturalAscii)), c.natural);
    // Equality stays an exact text match even under the natural profile. "a1" and "a01" contain
    // the same number but are not equal.
    EXPECT_EQ(values_equal(l, r, P::kStringNaturalAscii), c.left == c.right);
  }
  // The shorter text is treated as if zeros followed it, as with digits after a decimal point.
  // "15" matches "150", while against "1501" it reads as 1500 and is less. Numbers depend on this,
  // because 1.50 and 1.5 normalise to the digits 150 and 15 with the same exponent.
  EXPECT_EQ(compare_padded_digits("15", "150"), weak_ordering::equivalent);
  EXPECT_EQ(compare_padded_digits("15", "1501"), weak_ordering::less);
  EXPECT_EQ(compare_padded_digits("", "000"), weak_ordering::equivalent);
  // A profile byte outside the three is a broken invariant, reported as the engine's fault.
  EXPECT_THROW(compare_strings("a", "b", static_cast<P>(3)), base::InternalFault);
}

TEST(Containers, EqualityByShape) {
  using CP = ContainerPayload;
  // Passes entries on in written order, duplicates included, so that sorting and the choice
  // between repeated names are left to CP::object.
  const auto object = [](std::vector<std::pair<std::string, CP>> entries) {
    std::vector<CP::Member> members;
    for (auto& [name, payload] : entries) members.push_back({name, std::move(payload)});
    return CP::object(std::move(members));
  };
  const auto one = [] { return CP::scalar(Value::finite_number("1")); };
  const auto text = [](const char* t) { return CP::scalar(Value::string(t)); };

  // Written order does not matter, and a repeated name keeps its later payload.
  const CP written = object({{"b", text("x")}, {"a", one()}, {"b", text("y")}});
  // Three entries with one repeated name leave two members. They are held sorted by name, so "a"
  // comes first although it was written second.
  ASSERT_EQ(written.members().size(), 2u);
  EXPECT_EQ(written.members()[0].name, "a");
  EXPECT_TRUE(containers_equal(written, object({{"a", one()}, {"b", text("y")}}), P::kDefault));
  ASSERT_NE(written.find_member("b"), nullptr);
  EXPECT_EQ(written.find_member("c"), nullptr);

  struct Case {
    const char* name;
    CP left;
    CP right;
    bool equal;
  };
  // Unlike values_equal, containers_equal returns a plain bool, so whatever would be refused at
  // the top level shows up here as false. A number against a string, two missing leaves and two
  // nested containers of different kinds all take that path.
  std::vector<Case> cases;
  cases.push_back({"none", CP(), CP(), true});
  cases.push_back({"none and scalar", CP(), one(), false});
  cases.push_back({"scalar and sequence", one(), CP::sequence({}), false});
  // Shape counts even when there are no children to compare: an empty sequence is not an empty
  // object.
  cases.push_back({"empty sequence and object", CP::sequence({}), CP::object({}), false});
  cases.push_back({"empty sequences", CP::sequence({}), CP::sequence({}), true});
  {
    std::vector<CP> a, b;
    a.push_back(one());
    b.push_back(one());
    b.push_back(one());
    cases.push_back(
        {"sequence lengths", CP::sequence(std::move(a)), CP::sequence(std::move(b)), false});
  }
  {
    std::vector<CP> a, b;
    a.push_back(text("x"));
    a.push_back(one());
    b.push_back(one());
    b.push_back(text("x"));
    cases.push_back(
        {"sequence order", CP::sequence(std::move(a)), CP::sequence(std::move(b)), false});
  }
  cases.push_back({"object keys", object({{"a", one()}}), object({{"b", one()}}), false});
  cases.push_back({"object values", object({{"a", one()}}), object({{"a", text("1")}}), false});
  // One object holds every member of the other plus one more. Checking only that the left side's
  // members exist on the right would pass in one direction, which is why the loop below also swaps
  // the operands.
  cases.push_back(
      {"object sizes", object({{"a", one()}}), object({{"a", one()}, {"b", one()}}), false});
  cases.push_back({"nested kinds", CP::scalar(leaf_list({}, "ListNode")),
                   CP::scalar(leaf_list({}, "TupleLiteral")), false});
  cases.push_back({"nested", CP::scalar(leaf_list({Value::string("x")})),
                   CP::scalar(leaf_list({Value::string("x")})), true});
  cases.push_back({"missing leaf", CP::scalar(Value(Value::Missing{})),
                   CP::scalar(Value(Value::Missing{})), false});
  for (const Case& c : cases) {
    EXPECT_EQ(containers_equal(c.left, c.right, P::kDefault), c.equal) << c.name;
    EXPECT_EQ(containers_equal(c.right, c.left, P::kDefault), c.equal) << c.name;
  }
  // Asking an empty payload for its scalar breaks a precondition and throws, so callers have to
  // check the shape first.
  EXPECT_THROW(CP().scalar_value(), base::InternalFault);
}

// A tree as deep as a hostile document: copying, comparing and destroying it must not recurse.
TEST(Containers, DeepTreesWithoutRecursion) {
  constexpr int kDepth = 100000;
  // Wraps the leaf 100000 times, rotating through a nested container, a one-item sequence and a
  // one-member object, so that each way of nesting occurs at depth. The payload is moved at each
  // step, since copying it would repeat the whole tree built so far and make the build quadratic.
  const auto build = [](const char* leaf) {
    ContainerPayload p = ContainerPayload::scalar(Value::string(leaf));
    for (int i = 0; i < kDepth; ++i) {
      if (i % 3 == 0) {
        p = ContainerPayload::scalar(Value::container("ListNode", std::move(p)));
      } else if (i % 3 == 1) {
        std::vector<ContainerPayload> items;
        items.push_back(std::move(p));
        p = ContainerPayload::sequence(std::move(items));
      } else {
        std::vector<ContainerPayload::Member> members;
        members.push_back({"m", std::move(p)});
        p = ContainerPayload::object(std::move(members));
      }
    }
    return Value::container("ObjectNode", std::move(p));
  };
  const Value a = build("x");
  const Value copy = a;  // deep copy
  // Differs from the first tree only in the innermost leaf, so the comparison has to go all the
  // way down before it can answer false.
  const Value other = build("y");
  EXPECT_EQ(values_equal(a, copy, P::kDefault), true);
  EXPECT_EQ(values_equal(a, other, P::kDefault), false);
  Value assigned = other;
  // Assigning over a full tree has to release the old one as well as copy the new one, and both
  // steps face the same depth. The trees still alive at the end of the test are destroyed there,
  // which covers destruction.
  assigned = copy;
  EXPECT_EQ(values_equal(assigned, a, P::kDefault), true);
}

}  // namespace
}  // namespace ovra::kivro
