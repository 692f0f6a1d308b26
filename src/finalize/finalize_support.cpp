// The code table, the routing of findings, the object builder and the number rules.
#include "finalize/finalize_support.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>
#include <utility>

namespace ovra::finalize::detail {
namespace {

// Gives finalization its shared tools: findings routed by a code's table row and the mode, a
// builder of ordered objects, and readers of numbers and radix digits. The builder scans its
// members while they are few and adds a hash index once they grow, with the member vector holding
// the order throughout. The number readers expect underscores to be gone already, and answer text
// they cannot read with an empty optional.
struct CodeRow {
  std::string_view code;
  bool governed;
  std::string_view message_template;
};

constexpr std::array kCodeRows = {
#define OVRA_FINALIZE_CODE(id, code, governed, message_template) \
  CodeRow{code, governed, message_template},
#include "finalize/finalize_codes.def"
#undef OVRA_FINALIZE_CODE
};

// The enum and the table expand from the same .def file in the same order, so the enum value is
// the row's index. Nothing checks the range here.
const CodeRow& row(FinalizeCode code) { return kCodeRows[static_cast<std::size_t>(code)]; }

absl::string_view absl_view(std::string_view text) { return {text.data(), text.size()}; }

}  // namespace

std::string_view finalize_code_text(FinalizeCode code) { return row(code).code; }
std::string_view finalize_code_template(FinalizeCode code) { return row(code).message_template; }
bool finalize_code_mode_governed(FinalizeCode code) { return row(code).governed; }

void Findings::report(FinalizeCode code, std::initializer_list<core::MessageArg> args,
                      std::optional<std::string_view> path, const core::Span* span) {
  core::Diagnostic diagnostic;
  diagnostic.code = std::string(row(code).code);
  diagnostic.message = core::fill_message(row(code).message_template, args);
  if (path) diagnostic.path = std::string(*path);
  if (span != nullptr) diagnostic.span = *span;
  // Only a governed code in loose mode becomes a warning; an ungoverned one is an error whatever
  // the mode.
  const bool to_warnings = row(code).governed && mode_ == FinalizeMode::kLoose;
  (to_warnings ? warnings_ : errors_).push_back(std::move(diagnostic));
}

struct ObjectBuilder::Index {
  // Keys view the arena's copies, and the values are positions rather than pointers because
  // members_ moves its elements when it grows.
  absl::flat_hash_map<absl::string_view, std::uint32_t> positions;
};

// Below this size a linear scan beats hashing.
constexpr std::size_t kIndexFrom = 12;

ObjectBuilder::ObjectBuilder() = default;
ObjectBuilder::~ObjectBuilder() { delete index_; }
// Emptying the other builder's pointer leaves one owner of the index, so the destructors do not
// delete it twice.
ObjectBuilder::ObjectBuilder(ObjectBuilder&& other) noexcept
    : members_(std::move(other.members_)), index_(std::exchange(other.index_, nullptr)) {}
ObjectBuilder& ObjectBuilder::operator=(ObjectBuilder&& other) noexcept {
  if (this != &other) {
    delete index_;
    members_ = std::move(other.members_);
    index_ = std::exchange(other.index_, nullptr);
  }
  return *this;
}

// The pointer leads into members_, so the next append may leave it dangling.
JsonValue* ObjectBuilder::find(std::string_view key) {
  if (index_ != nullptr) {
    auto it = index_->positions.find(absl_view(key));
    return it == index_->positions.end() ? nullptr : &members_[it->second].value;
  }
  for (JsonMember& member : members_) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

void ObjectBuilder::insert(JsonArena& arena, std::string_view key, JsonValue value) {
  // Inserting a=1, b=2, a=3 gives a=3, b=2.
  if (JsonValue* present = find(key)) {
    *present = value;
    return;
  }
  append_new(arena, key, value);
}

void ObjectBuilder::append_new(JsonArena& arena, std::string_view key, JsonValue value) {
  // The member and the index both view this copy, so the caller's key may go away after the call.
  const std::string_view stored = arena.copy(key);
  members_.push_back({stored, value});
  if (index_ != nullptr) {
    // emplace leaves an entry that is already there alone, so a key appended twice is still found
    // at its first position.
    index_->positions.emplace(absl_view(stored), static_cast<std::uint32_t>(members_.size() - 1));
  } else if (members_.size() >= kIndexFrom) {
    // Built once, when the twelfth member arrives, from all members including the one just pushed;
    // later appends add their own entry above.
    index_ = new Index;
    index_->positions.reserve(members_.size() * 2);
    for (std::size_t i = 0; i < members_.size(); ++i) {
      // try_emplace keeps the first position of a key appended twice through append_new.
      index_->positions.try_emplace(absl_view(members_[i].key), static_cast<std::uint32_t>(i));
    }
  }
}

std::string remove_underscores(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '_') out.push_back(c);
  }
  return out;
}

// Case matters, as capitals run from 10 to 35 and small letters from 36 to 61: in radix 16 "F" is
// 15 and fits, while "f" is 41 and does not.
std::optional<unsigned> radix_digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A') + 10;
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a') + 36;
  if (c == '&') return 62u;
  if (c == '!') return 63u;
  return std::nullopt;
}

bool radix_digits_exceed(std::string_view digits, unsigned radix) {
  for (char c : digits) {
    // Signs and points are skipped wherever they stand, and an empty text exceeds nothing.
    if (c == '+' || c == '-' || c == '.') continue;
    const std::optional<unsigned> value = radix_digit_value(c);
    if (!value || *value >= radix) return true;
  }
  return false;
}

std::optional<unsigned> named_radix(std::string_view name) {
  if (name == "radix2") return 2u;
  if (name == "radix6") return 6u;
  if (name == "radix8") return 8u;
  if (name == "decimal") return 10u;
  if (name == "radix12") return 12u;
  return std::nullopt;
}

std::optional<std::int64_t> read_int64(std::string_view text) {
  std::size_t start = 0;
  bool negative = false;
  // The sign is taken off by hand because from_chars accepts no "+" and, for an unsigned target,
  // no "-".
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    start = 1;
  }
  if (start == text.size()) return std::nullopt;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  // Accumulate the magnitude as unsigned so that INT64_MIN reads too.
  std::uint64_t magnitude = 0;
  const char* first = text.data() + start;
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative) {
    // One more than INT64_MAX is allowed here, since the negative range reaches one further.
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    // Subtracting as unsigned wraps without undefined behaviour; negating a signed
    // 9223372036854775808 is impossible, as it does not fit.
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

namespace {

// Whether a decimal text that no double can hold lies above the range rather than below it:
// the decimal order of its first significant digit (digits before the point, less the leading
// zeros, plus the exponent) is positive. The mantissa alone can decide neither way (1000...e-10).
bool overflows(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  const std::size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    for (char c : digits) {
      // Saturate far beyond any mantissa length, so the sum below cannot overflow.
      exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), std::int64_t{1} << 52);
    }
    if (negative) exponent = -exponent;
  }
  // Without a point, find gives npos and the minimum makes it the whole mantissa length.
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  std::int64_t order = static_cast<std::int64_t>(point);  // digits before the point
  for (char c : mantissa) {
    if (c == '.') continue;
    if (c != '0') break;
    --order;  // a leading zero
  }
  // For 1000e400 the order is 4 and 4 - 1 + 400 is positive, an overflow. For 0.001e-400 three
  // zeros take the order from 1 to -2, and the sum is -403, an underflow.
  return order - 1 + exponent > 0;
}

}  // namespace

std::optional<double> read_double(std::string_view text) {
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    // from_chars would accept the minus left over in "+-5" and read -5, so a second sign is
    // refused here.
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  // from_chars also reads "inf" and "nan"; a number literal never is one of them.
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) {
      return std::nullopt;
    }
  }
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // Comes before the range check, so a text with leftovers such as "1e999.5" is refused rather
  // than read as an infinity.
  if (end != text.data() + text.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Out of range: an overflow is an infinity, an underflow a zero, as the usual readers give.
    const bool negative = text[0] == '-';
    return overflows(text) ? (negative ? -HUGE_VAL : HUGE_VAL) : (negative ? -0.0 : 0.0);
  }
  if (error != std::errc()) return std::nullopt;
  return value;
}

bool is_json_number_text(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  // Moves i past a run of digits and tells whether there was at least one, which is how "1." and
  // "1e" fail.
  auto digits = [&] {
    const std::size_t from = i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
    return i > from;
  };
  if (i < n && text[i] == '-') ++i;
  // A leading zero stands alone: "012" stops after the zero and fails the final test for the end
  // of the text.
  if (i < n && text[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < n && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

// `out` must already hold the opening brace, as only the closing one is added. The annotations are
// copied as they are, so they must already be written as JSON members.
void close_payload_text(std::string& out, bool first, std::string_view annotations) {
  if (!annotations.empty()) {
    if (!first) out.push_back(',');
    append_json_key(out, "@");
    out.push_back('{');
    out.append(annotations);
    out.push_back('}');
  }
  out.push_back('}');
}

}  // namespace ovra::finalize::detail
