// Property: on random Values of every category, under every profile, compare_values is a strict
// weak order wherever it answers (antisymmetric, transitive in order and in equivalence), agrees
// with values_equal and with the exact decimal reading, and both refuse symmetrically. This is
// what order by's stable sort relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kivro/value/value.h"

namespace ovra::kivro {
namespace {

class ValueGenerator {
 public:
  explicit ValueGenerator(unsigned seed) : rng_(seed) {}

  // Numbers and strings, whose orders have the most structure, make up most of the values.
  Value next() {
    using C = ValueCategory;
    const std::size_t draw = pick(10);
    const C category = draw < 4   ? C::kFiniteNumber
                       : draw < 7 ? C::kString
                                  : static_cast<C>(pick(kValueCategoryCount));
    switch (category) {
      case C::kFiniteNumber:
        return Value::finite_number(number_text());
      case C::kPositiveInfinity:
        return Value(Value::PositiveInfinity{});
      case C::kNegativeInfinity:
        return Value(Value::NegativeInfinity{});
      case C::kNan:
        return Value(Value::Nan{});
      case C::kString:
        return Value::string(text("aB00019\xC3\xA9-", 6));
      case C::kBoolean:
        return Value::boolean(pick(2) == 1);
      case C::kToggle:
        return Value(Value::Toggle{text("on", 2)});
      case C::kHex:
        return Value(Value::Hex{text("#0F", 3)});
      case C::kRadix:
        return Value(Value::Radix{text("%10", 3), pick(2) ? "radix" : "b2"});
      case C::kEncoding:
        return Value(Value::Encoding{text("&AB=", 4)});
      case C::kSeparator:
        return Value(Value::Separator{text("^;,", 3)});
      case C::kSymbol:
        return Value(Value::Symbol{text("|ab", 3)});
      case C::kKivroAddress:
        return Value(Value::KivroAddress{text("$.ab", 4)});
      case C::kReferenceForm:
        return Value(
            Value::ReferenceForm{pick(2) ? "CloneReference" : "PointerReference", text("$.a", 3)});
      case C::kTemporal: {
        static const char* kTexts[] = {"2024-", "2024-03", "2024-03-10", "10:00", "10:00Z"};
        return Value::temporal(kTexts[pick(5)], pick(2) ? "date" : "time");
      }
      case C::kExplicitNull:
        return Value(Value::ExplicitNull{"!null"});
      case C::kExplicitAbsence:
        return Value(Value::ExplicitAbsence{"!absent"});
      case C::kMissing:
        return Value(Value::Missing{});
      case C::kContainer:
        return Value::container(pick(2) ? "ListNode" : "TupleLiteral", payload(2));
      case C::kBindingSet:
        return Value(Value::BindingSet{});
    }
    return Value();
  }

 private:
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  std::string text(std::string_view alphabet, std::size_t max_length) {
    std::string out;
    for (std::size_t n = pick(max_length + 1); n > 0; --n) {
      const char c = alphabet[pick(alphabet.size())];
      if (static_cast<unsigned char>(c) == 0xC3) {
        out += "\xC3\xA9";  // keep the one multi-byte character whole
      } else if (static_cast<unsigned char>(c) != 0xA9) {
        out += c;
      }
    }
    return out;
  }

  // Valid texts only, clustered so that equal values written differently are common: zeros of
  // every form, trailing zeros, exponents that cancel, and exponents past 64 bits.
  std::string number_text() {
    std::string out;
    if (pick(3) == 0) out += pick(2) ? "-" : "+";
    const std::size_t integer = pick(4);
    if (integer == 0) {
      out += pick(2) ? "0" : "";
    } else {
      out += static_cast<char>('1' + pick(2));
      for (std::size_t i = 1; i < integer; ++i) out += pick(2) ? '0' : '5';
    }
    if (out.empty() || out == "-" || out == "+" || pick(2)) {
      out += '.';
      for (std::size_t n = 1 + pick(3); n > 0; --n) out += pick(2) ? '0' : '5';
    }
    switch (pick(4)) {
      case 0:
        break;
      case 1:
        out += pick(2) ? "e-" : "e";
        out += std::to_string(pick(4));
        break;
      case 2:
        out += pick(2) ? "E+00" : "e-0";
        out += std::to_string(pick(3));
        break;
      default:
        out += pick(2) ? "e-" : "e";
        out += pick(2) ? "100000000000000000000" : "99999999999999999999";
        break;
    }
    return out;
  }

  ContainerPayload payload(int depth) {
    switch (depth > 0 ? pick(4) : pick(2)) {
      case 0:
        return ContainerPayload();
      case 1:
        return ContainerPayload::scalar(pick(2) ? Value::finite_number(pick(2) ? "1" : "1.0")
                                                : Value::string(pick(2) ? "a" : "b"));
      case 2: {
        std::vector<ContainerPayload> items;
        for (std::size_t n = pick(3); n > 0; --n) items.push_back(payload(depth - 1));
        return ContainerPayload::sequence(std::move(items));
      }
      default: {
        std::vector<ContainerPayload::Member> members;
        for (std::size_t n = pick(3); n > 0; --n) {
          members.push_back({pick(2) ? "a" : "b", payload(depth - 1)});
        }
        return ContainerPayload::object(std::move(members));
      }
    }
  }

  std::mt19937 rng_;
};

TEST(ValueOrderProperty, StrictWeakOrderOnEveryCategoryAndProfile) {
  for (ValueProfile profile : {ValueProfile::kDefault, ValueProfile::kStringCodepoint,
                               ValueProfile::kStringNaturalAscii}) {
    SCOPED_TRACE(static_cast<int>(profile));
    ValueGenerator generator(17 + static_cast<unsigned>(profile));
    std::vector<Value> values;
    for (int i = 0; i < 400; ++i) values.push_back(generator.next());

    // Pairwise: symmetric refusals, antisymmetry, agreement with equality.
    for (const Value& a : values) {
      for (const Value& b : values) {
        const auto ab = compare_values(a, b, profile);
        const auto ba = compare_values(b, a, profile);
        ASSERT_EQ(ab.has_value(), ba.has_value());
        if (!ab) {
          ASSERT_EQ(ab.error().id, ba.error().id);
        } else {
          ASSERT_EQ(*ba, 0 <=> *ab);
        }
        const auto eq = values_equal(a, b, profile);
        const auto qe = values_equal(b, a, profile);
        ASSERT_EQ(eq.has_value(), qe.has_value());
        if (eq) {
          ASSERT_EQ(*eq, *qe);
        }
        if (ab && eq) {
          ASSERT_EQ(*eq, *ab == 0);
        }
        // The in-place comparison agrees with the exact normalised reading.
        const auto* x = a.get_if<Value::FiniteNumber>();
        const auto* y = b.get_if<Value::FiniteNumber>();
        if (x && y) {
          ASSERT_EQ(*ab, compare_finite_decimals(*parse_finite_number(x->text),
                                                 *parse_finite_number(y->text)))
              << x->text << " " << y->text;
        }
      }
    }

    // Orderable values fall into classes that order among themselves only (numbers, strings,
    // each temporal type, ...). Comparability must itself be an equivalence.
    std::vector<std::vector<Value>> classes;
    for (const Value& v : values) {
      if (!compare_values(v, v, profile)) continue;
      auto home = std::find_if(classes.begin(), classes.end(), [&](const auto& c) {
        return compare_values(c.front(), v, profile).has_value();
      });
      if (home == classes.end()) {
        classes.push_back({v});
        continue;
      }
      for (const Value& member : *home) ASSERT_TRUE(compare_values(member, v, profile));
      home->push_back(v);
    }
    ASSERT_GE(classes.size(), 5u);

    // Sorted by the comparator, a strict weak order leaves every pair in order, and equivalent
    // values in one contiguous block each.
    for (auto& cls : classes) {
      std::stable_sort(cls.begin(), cls.end(), [&](const Value& x, const Value& y) {
        return *compare_values(x, y, profile) < 0;
      });
      std::vector<int> block(cls.size(), 0);
      for (std::size_t i = 1; i < cls.size(); ++i) {
        block[i] = block[i - 1] + (*compare_values(cls[i - 1], cls[i], profile) == 0 ? 0 : 1);
      }
      for (std::size_t i = 0; i < cls.size(); ++i) {
        for (std::size_t j = i + 1; j < cls.size(); ++j) {
          const auto order = *compare_values(cls[i], cls[j], profile);
          ASSERT_EQ(order, block[i] == block[j] ? std::weak_ordering::equivalent
                                                : std::weak_ordering::less)
              << i << " " << j;
        }
      }
    }
  }
}

}  // namespace
}  // namespace ovra::kivro
