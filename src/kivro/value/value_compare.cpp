// Equality and order of Values, string orders and container equality. No implicit coercion
// between categories; every refusal is a ValueError.
#include <vector>

#include "base/internal_fault.h"
#include "base/text.h"
#include "kivro/value/value.h"

namespace ovra::kivro {
namespace {

using C = ValueCategory;

// These three refuse both equality and order, even against themselves, so NaN == NaN is an error
// rather than false.
bool is_not_comparable_scalar(C c) {
  return c == C::kNan || c == C::kExplicitNull || c == C::kExplicitAbsence;
}

// The text of a category whose payload is one text (or a text and a datatype).
const std::string& payload_text(const Value& value) {
  // The result refers into the payload held by `value`, so it may be used only while that Value
  // lives unchanged.
  return std::visit(
      [](const auto& payload) -> const std::string& {
        // The visitor must compile for every payload type, so the test runs at compile time. The
        // other branch returns nothing and relies on internal_fault not coming back.
        if constexpr (requires { payload.text; }) {
          return payload.text;
        } else {
          base::internal_fault("value category carries no text");
        }
      },
      value.node());
}

const std::string& payload_datatype(const Value& value) {
  return std::visit(
      [](const auto& payload) -> const std::string& {
        if constexpr (requires { payload.datatype; }) {
          return payload.datatype;
        } else {
          base::internal_fault("value category carries no datatype");
        }
      },
      value.node());
}

// The unexpected converts to whichever expected the caller returns, so the equality and the order
// functions share it.
std::unexpected<ValueError> refuse(ValueErrorId id) { return std::unexpected(value_error(id)); }

// Taking unsigned char matters where char is signed: bytes from 0x80 up would otherwise sort below
// ASCII.
std::weak_ordering byte_order(unsigned char a, unsigned char b) { return a <=> b; }

// Compares digit runs by numeric value and all else byte by byte. "file9" sorts before "file10"
// because the runs "9" and "10" have one and two significant digits.
std::weak_ordering compare_natural_ascii(std::string_view a, std::string_view b) {
  // Walks bytes: in UTF-8 the first differing byte of two characters orders them as their code
  // points do, and no byte of a multi-byte character is an ASCII digit.
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (base::is_ascii_digit(a[i]) && base::is_ascii_digit(b[j])) {
      std::size_t i_end = i;
      while (i_end < a.size() && base::is_ascii_digit(a[i_end])) ++i_end;
      std::size_t j_end = j;
      while (j_end < b.size() && base::is_ascii_digit(b[j_end])) ++j_end;
      // Both runs hold at least one digit, as the test above saw, so size() - 1 below cannot wrap.
      const std::string_view run_a = a.substr(i, i_end - i);
      const std::string_view run_b = b.substr(j, j_end - j);
      // A run of zeros keeps its last '0' as its one significant digit.
      const std::string_view sig_a =
          run_a.substr(std::min(run_a.find_first_not_of('0'), run_a.size() - 1));
      // For a run of zeros the search gives npos and min picks the last index: "000" becomes "0",
      // while "0042" becomes "42".
      const std::string_view sig_b =
          run_b.substr(std::min(run_b.find_first_not_of('0'), run_b.size() - 1));
      // Without leading zeros the longer run is the larger number, and at equal length text order
      // is numeric order. Nothing is converted, so long runs cannot overflow.
      if (sig_a.size() != sig_b.size()) return sig_a.size() <=> sig_b.size();
      if (const int c = sig_a.compare(sig_b); c != 0) return c <=> 0;
      // Equal numbers with different zero padding are settled here, fewer zeros first, before
      // later text is seen: "a7z" sorts before "a07b". Without this step "7" and "07" would be
      // equivalent although the strings differ.
      if (run_a.size() != run_b.size()) return run_a.size() <=> run_b.size();
      i = i_end;
      j = j_end;
      continue;
    }
    if (a[i] != b[j]) return byte_order(a[i], b[j]);
    ++i;
    ++j;
  }
  // No difference was found up to the end of one string, so a proper prefix sorts first.
  const bool a_done = i == a.size();
  const bool b_done = j == b.size();
  if (a_done && b_done) return std::weak_ordering::equivalent;
  return a_done ? std::weak_ordering::less : std::weak_ordering::greater;
}

}  // namespace

std::weak_ordering compare_code_points(std::string_view left, std::string_view right) {
  // char_traits<char> compares as unsigned char, which is code point order on UTF-8.
  return left.compare(right) <=> 0;
}

std::weak_ordering compare_strings(std::string_view left, std::string_view right,
                                   ValueProfile profile) {
  switch (profile) {
    case ValueProfile::kDefault:
    case ValueProfile::kStringCodepoint:
      return compare_code_points(left, right);
    case ValueProfile::kStringNaturalAscii:
      return compare_natural_ascii(left, right);
  }
  // The switch has no default, so a compiler can warn when a new profile is added without a case.
  base::internal_fault("unknown value profile");
}

// The order of the checks decides which error is reported: incomparable scalars first, then
// states, then numbers, then differing categories.
std::expected<bool, ValueError> values_equal(const Value& left, const Value& right,
                                             ValueProfile profile) {
  const C l = left.category();
  const C r = right.category();
  if (is_not_comparable_scalar(l) || is_not_comparable_scalar(r)) {
    return refuse(ValueErrorId::kNotEqualityComparable);
  }
  if (l == C::kMissing || l == C::kBindingSet || r == C::kMissing || r == C::kBindingSet) {
    return refuse(ValueErrorId::kStateNotEqualityComparable);
  }
  // Must come before the category check, since two numbers of different numeric categories are
  // still compared with each other.
  if (is_numeric_category(l) && is_numeric_category(r)) {
    auto order = compare_numbers(left, right);
    if (!order) return std::unexpected(std::move(order.error()));
    return *order == 0;
  }
  if (l != r) return refuse(ValueErrorId::kMixedCategories);
  switch (l) {
    case C::kString:  // equal under every profile exactly when identical
    case C::kToggle:
    case C::kHex:
    case C::kEncoding:
    case C::kSeparator:
    case C::kSymbol:
    case C::kKivroAddress:
      return payload_text(left) == payload_text(right);
    case C::kBoolean:
      return left.get_if<Value::Boolean>()->value == right.get_if<Value::Boolean>()->value;
    // A different datatype makes radix values unequal, while for temporals below it is an error.
    case C::kRadix:
      return payload_text(left) == payload_text(right) &&
             payload_datatype(left) == payload_datatype(right);
    case C::kReferenceForm:
      return *left.get_if<Value::ReferenceForm>() == *right.get_if<Value::ReferenceForm>();
    case C::kTemporal:
      if (payload_datatype(left) != payload_datatype(right)) {
        return refuse(ValueErrorId::kMixedCategories);
      }
      return payload_text(left) == payload_text(right);
    case C::kContainer: {
      const auto& a = *left.get_if<Value::Container>();
      const auto& b = *right.get_if<Value::Container>();
      // Differing kinds are an error at the top level, but containers_equal treats them as plain
      // inequality when nested.
      if (a.kind != b.kind) return refuse(ValueErrorId::kMixedCategories);
      return containers_equal(a.payload, b.payload, profile);
    }
    default:
      break;
  }
  base::internal_fault("value category escaped the equality table");
}

std::expected<bool, ValueError> values_not_equal(const Value& left, const Value& right,
                                                 ValueProfile profile) {
  // A refusal passes through unchanged, so values that cannot be compared are not reported as
  // different.
  auto equal = values_equal(left, right, profile);
  if (!equal) return equal;
  return !*equal;
}

std::expected<std::weak_ordering, ValueError> compare_values(const Value& left, const Value& right,
                                                             ValueProfile profile) {
  const C l = left.category();
  const C r = right.category();
  const auto not_orderable = [](C c) {
    return is_not_comparable_scalar(c) || c == C::kMissing || c == C::kContainer ||
           c == C::kBindingSet;
  };
  if (not_orderable(l) || not_orderable(r)) return refuse(ValueErrorId::kNotOrderable);
  // Two booleans are refused here. A boolean against a string goes on to the category check and
  // yields kMixedCategories.
  if (l == C::kBoolean && r == C::kBoolean) return refuse(ValueErrorId::kNotOrderable);
  if (is_numeric_category(l) && is_numeric_category(r)) return compare_numbers(left, right);
  if (l != r) return refuse(ValueErrorId::kMixedCategories);
  switch (l) {
    case C::kString:
      return compare_strings(payload_text(left), payload_text(right), profile);
    case C::kEncoding:
    case C::kSeparator:
    case C::kKivroAddress:
      return compare_code_points(payload_text(left), payload_text(right));
    case C::kTemporal:
      // Texts are ordered only within one datatype.
      if (payload_datatype(left) != payload_datatype(right)) {
        return refuse(ValueErrorId::kMixedCategories);
      }
      return compare_code_points(payload_text(left), payload_text(right));
    // These categories have equality but no order.
    case C::kToggle:
    case C::kHex:
    case C::kRadix:
    case C::kSymbol:
    case C::kReferenceForm:
      return refuse(ValueErrorId::kNotOrderable);
    default:
      break;
  }
  base::internal_fault("value category escaped the order table");
}

// Walks both trees with an explicit stack of node pairs, so deep nesting uses heap memory instead
// of call stack. The stack holds pointers into both arguments, which must stay unchanged during
// the walk.
bool containers_equal(const ContainerPayload& left, const ContainerPayload& right,
                      ValueProfile profile) {
  using V = ContainerPayload::Variant;
  std::vector<std::pair<const ContainerPayload*, const ContainerPayload*>> pending{{&left, &right}};
  while (!pending.empty()) {
    // Copies the pair, because pop_back destroys the element it came from.
    const auto [a, b] = pending.back();
    pending.pop_back();
    if (a->variant() != b->variant()) return false;
    switch (a->variant()) {
      case V::kNone:
        break;
      case V::kScalar: {
        const Value& x = a->scalar_value();
        const Value& y = b->scalar_value();
        const auto* cx = x.get_if<Value::Container>();
        const auto* cy = y.get_if<Value::Container>();
        if (cx && cy) {  // a nested container: walk it here rather than recurse
          if (cx->kind != cy->kind) return false;
          pending.emplace_back(&cx->payload, &cy->payload);
          break;
        }
        const auto equal = values_equal(x, y, profile);  // an error counts as unequal
        // Two containers were handled above, so values_equal cannot call back into this function.
        // A container holding NaN is therefore unequal even to itself.
        if (!equal || !*equal) return false;
        break;
      }
      case V::kSequence: {
        // Addresses of the elements outlive `xs`, so items() has to give a view of the payload's
        // own storage; the same holds for members().
        const auto xs = a->items();
        const auto ys = b->items();
        if (xs.size() != ys.size()) return false;
        // Pushed last to first so that the first pair is looked at first.
        for (std::size_t i = xs.size(); i-- > 0;) pending.emplace_back(&xs[i], &ys[i]);
        break;
      }
      case V::kObject: {
        const auto xs = a->members();
        const auto ys = b->members();
        if (xs.size() != ys.size()) return false;
        // Both sides hold unique names in byte order, so equal key sets pair up by position.
        for (std::size_t i = xs.size(); i-- > 0;) {
          // All names of this object are checked before its member payloads are popped, so a
          // differing key ends the walk early.
          if (xs[i].name != ys[i].name) return false;
          pending.emplace_back(&xs[i].payload, &ys[i].payload);
        }
        break;
      }
    }
  }
  return true;
}

}  // namespace ovra::kivro
