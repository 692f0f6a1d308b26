// The Runel reader: line splitting, stream header, records, value escapes and datatype lines,
// under the text limits; stops at the first error and tracks whether the text was canonical.
#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/internal_fault.h"
#include "base/text.h"
#include "base/utf8.h"
#include "oxt/messages.h"
#include "oxt/runel.h"
#include "oxt/runel_escape_scan.h"
#include "oxt/runel_fields.h"

namespace ovra::oxt {
namespace {

std::unexpected<RunelError> runel_fail(const msg::RunelCodeEntry& entry,
                                       std::optional<std::uint64_t> line,
                                       std::string_view arg = {}) {
  return std::unexpected(RunelError{std::string(entry.code), msg::fill(entry.message, {arg}), line,
                                    std::nullopt, std::nullopt, std::nullopt});
}


// The scans below test sixteen bytes at a time where SSE2 is there, then eight, then one. Each
// flagged bit or byte is exact, so the lowest one is the first match in memory order.
#if defined(__SSE2__)
__m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
#endif

// Copies the bytes from `from` that need no decoding (neither a backslash nor a control
// character) to `to`, up to the first byte that does or to `size` bytes, and gives their count.
// Sixteen bytes are stored at a time, some of them past the run: `to` must not overlap `from`
// and must have room for `size` bytes.
[[gnu::always_inline]] inline std::size_t copy_plain_run(const char* from, std::size_t size,
                                                         char* to) {
  std::size_t n = 0;
#if defined(__SSE2__)
  for (; n + 16 <= size; n += 16) {
    const __m128i x = load16(from + n);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n), x);
    const unsigned bits = runel_scan::escaped_bytes(x);
    if (bits != 0) return n + static_cast<std::size_t>(std::countr_zero(bits));
  }
#endif
  for (; n < size; ++n) {
    const auto b = static_cast<unsigned char>(from[n]);
    if (runel_scan::is_escaped_byte(b)) break;
    to[n] = from[n];
  }
  return n;
}

// First LF in [pos, text.size()), or text.size().
std::size_t find_lf(std::string_view text, std::size_t pos) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  while (pos + 16 <= text.size()) {
    const __m128i x = load16(text.data() + pos);
    const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, lf)));
    if (bits != 0) return pos + static_cast<std::size_t>(std::countr_zero(bits));
    pos += 16;
  }
#endif
  while (pos < text.size() && text[pos] != '\n') ++pos;
  return pos;
}

// First "=" or LF in [pos, text.size()), or text.size().
std::size_t find_equals_or_lf(std::string_view text, std::size_t pos) {
#if defined(__SSE2__)
  const __m128i equals = _mm_set1_epi8('=');
  const __m128i lf = _mm_set1_epi8('\n');
  while (pos + 16 <= text.size()) {
    const __m128i x = load16(text.data() + pos);
    const unsigned bits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, equals), _mm_cmpeq_epi8(x, lf))));
    if (bits != 0) return pos + static_cast<std::size_t>(std::countr_zero(bits));
    pos += 16;
  }
#endif
  while (pos < text.size() && text[pos] != '=' && text[pos] != '\n') ++pos;
  return pos;
}

// Upper-case hexadecimal without leading zeros.
bool is_canonical_hex(std::string_view digits, char32_t cp) {
  char buf[8];
  int n = 0;
  do {
    buf[n++] = "0123456789ABCDEF"[cp & 0xF];
    cp >>= 4;
  } while (cp != 0);
  if (static_cast<std::size_t>(n) != digits.size()) return false;
  for (int i = 0; i < n; ++i) {
    if (digits[i] != buf[n - 1 - i]) return false;
  }
  return true;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

struct Decoded {
  std::size_t size = 0;
  bool canonical = true;  // every escape was in its canonical form
  std::size_t end = 0;    // where the value ended in the text given
};

// Decodes one escaped value into `out`, which has room for value.size() bytes and does not
// overlap it (no piece of output is longer than the escape it comes from). Adds the decoded
// length to `total`. With kToLineEnd, `value` runs on past the value's line and the value ends
// at the first LF: finding the line end and scanning the value is then one pass.
template <bool kToLineEnd>
std::expected<Decoded, RunelError> decode_payload(std::string_view value, char* out,
                                                  std::uint64_t line, std::uint64_t max_decoded,
                                                  std::uint64_t& total) {
  Decoded d;
  d.end = value.size();
  std::size_t o = 0;
  std::size_t i = 0;
  for (;;) {
    // Output never runs ahead of input, so out + o has room for the rest of the value.
    const std::size_t run = copy_plain_run(value.data() + i, value.size() - i, out + o);
    i += run;
    o += run;
    if (i == value.size()) break;
    // The run stopped at a control character or a backslash.
    if (value[i] != '\\') {
      if (kToLineEnd && value[i] == '\n') {
        d.end = i;
        break;
      }
      return runel_fail(msg::kRunelUnescapedControl, line);
    }
    if (i + 1 >= value.size() || (kToLineEnd && value[i + 1] == '\n')) {
      return runel_fail(msg::kRunelIncompleteEscape, line);
    }
    const char e = value[i + 1];
    char single;
    switch (e) {
      case '\\':
        single = '\\';
        break;
      case 'n':
        single = '\n';
        break;
      case 'r':
        single = '\r';
        break;
      case 't':
        single = '\t';
        break;
      case '0':
        single = '\0';
        break;
      case 'u':
        single = 'u';
        break;
      default: {
        std::size_t size = 1;
        if (static_cast<unsigned char>(e) >= 0x80) size = base::decode_utf8(value, i + 1).size;
        return runel_fail(msg::kRunelUnknownEscape, line, value.substr(i + 1, size));
      }
    }
    if (e != 'u') {
      out[o++] = single;
      i += 2;
      continue;
    }
    if (i + 2 >= value.size() || value[i + 2] != '{') {
      return runel_fail(msg::kRunelUnknownEscape, line, "u");
    }
    const std::size_t open = i + 3;
    // The braces must close on the value's own line.
    const std::size_t stop = kToLineEnd ? find_lf(value, open) : value.size();
    const std::size_t close = value.substr(0, stop).find('}', open);
    if (close == std::string_view::npos) {
      return runel_fail(msg::kRunelUnterminatedUnicodeEscape, line);
    }
    const std::string_view digits = value.substr(open, close - open);
    if (digits.empty() || digits.size() > 6)
      return runel_fail(msg::kRunelInvalidUnicodeEscape, line);
    char32_t cp = 0;
    for (char digit : digits) {
      const int h = base::hex_digit_value(digit);
      if (h < 0) return runel_fail(msg::kRunelInvalidUnicodeEscape, line);
      cp = cp * 16 + static_cast<char32_t>(h);
    }
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return runel_fail(msg::kRunelInvalidUnicodeScalar, line);
    }
    if (cp == 0 || cp == 0x9 || cp == 0xA || cp == 0xD || !is_canonical_hex(digits, cp)) {
      d.canonical = false;
    }
    std::string encoded;  // at most four bytes: held inline, no allocation
    base::append_utf8(encoded, cp);
    std::memcpy(out + o, encoded.data(), encoded.size());
    o += encoded.size();
    i = close + 1;
  }
  d.size = o;
  total = saturating_add(total, o);
  if (total > max_decoded) {
    return std::unexpected(
        *runel_limit_error("max_decoded_payload_bytes", total, max_decoded, line));
  }
  return d;
}

// The first check that finishes a record: no logical datatype fields. Gives the index of the
// first "datatype" field, when there is one.
std::expected<std::optional<std::size_t>, RunelError> find_datatype_field(
    OxtFieldList fields, std::optional<std::uint64_t> logical_field_line) {
  std::optional<std::size_t> index;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string_view name = fields[i].name;
    if (name == "generics" || name == "clarifiers") {
      return runel_fail(msg::kRunelLogicalDatatypeField, logical_field_line, name);
    }
    if (name == "datatype" && !index) index = i;
  }
  return index;
}

struct ParsedDatatypeLine {
  OxtDatatype datatype;
  bool canonical = true;  // the text equals the datatype's rendering
};

// The datatype line parsed and compared with its rendering. `scratch` holds the rendering, so
// that its buffer is reused.
std::expected<ParsedDatatypeLine, RunelError> parse_datatype_line(
    std::string_view text, std::optional<std::uint64_t> datatype_line, const OxtLimits& limits,
    std::string& scratch) {
  auto parsed = parse_oxt_datatype_text(text, limits);
  if (!parsed) {
    const bool limit = parsed.error().find(msg::kLimitPhrase) != std::string::npos;
    return runel_fail(limit ? msg::kRunelDatatypeLimit : msg::kRunelInvalidDatatype, datatype_line,
                      parsed.error());
  }
  scratch.clear();
  append_rendered_oxt_datatype(scratch, *parsed);
  const bool canonical = scratch == text;
  return ParsedDatatypeLine{std::move(*parsed), canonical};
}

// A datatype text read before, with what it gave. The same text under the same limits always
// parses the same way, so records that repeat a datatype share its one parsed form.
struct CachedDatatype {
  const OxtDatatype* datatype;
  bool canonical;
};

// What the records of one read share: the decoded values and extension names packed one after
// another, the fields of every record (one run per record) and the parsed datatypes. Built-in
// field names, kind names and the bare names of datatype fields are not copied: they view static
// texts or the parsed datatype.
struct RunelTextStore {
  std::unique_ptr<char[]> text;
  std::vector<OxtField> fields;
  std::deque<OxtDatatype> datatypes;  // stable addresses for the records that point at them
};

// Built-in field names by their index in kBuiltinFieldNames; every other name is an extension.
constexpr int kExtensionField = -1;
constexpr int kKindField = 2;
constexpr int kDatatypeField = 3;
constexpr int kGenericsField = 8;
constexpr int kClarifiersField = 9;
// Rank in the canonical field order of each built-in name; the two logical fields sort with the
// extensions.
constexpr int kBuiltinRank[] = {1, 0, 2, 3, 4, 5, 6, 7, 8, 8};
constexpr int kExtensionRank = 8;

// Compares n bytes at p with a literal of that length; n is a constant, so this is a load or two
// and a compare.
template <std::size_t N>
bool bytes_equal(const char* p, const char (&literal)[N]) {
  return std::memcmp(p, literal, N - 1) == 0;
}

[[gnu::always_inline]] inline int builtin_field_index(std::string_view name) {
  const char* p = name.data();
  switch (name.size()) {
    case 4:
      if (bytes_equal(p, "path")) return 0;
      if (bytes_equal(p, "kind")) return kKindField;
      if (bytes_equal(p, "span")) return 7;
      break;
    case 5:
      if (bytes_equal(p, "value")) return 5;
      break;
    case 6:
      if (bytes_equal(p, "header")) return 1;
      if (bytes_equal(p, "origin")) return 6;
      break;
    case 8:
      if (bytes_equal(p, "datatype")) return kDatatypeField;
      if (bytes_equal(p, "identity")) return 4;
      if (bytes_equal(p, "generics")) return kGenericsField;
      break;
    case 10:
      if (bytes_equal(p, "clarifiers")) return kClarifiersField;
      break;
    default:
      break;
  }
  return kExtensionField;
}

// The kind name equal to `text`, as a view of the static name, or nothing. The slot is a hash
// of the length and the first two bytes, which tells the 24 names apart.
std::size_t kind_slot(std::string_view text) {
  return (text.size() + static_cast<unsigned char>(text[0]) * 5u +
          static_cast<unsigned char>(text[1]) * 2u) &
         63u;
}

std::optional<std::string_view> static_kind_name(std::string_view text) {
  static const std::array<std::string_view, 64> slots = [] {
    std::array<std::string_view, 64> out{};
    for (std::size_t i = 0; i < kOxtKindCount; ++i) {
      const std::string_view name = oxt_kind_name(static_cast<OxtKind>(i));
      std::string_view& slot = out[kind_slot(name)];
      if (slot.empty()) slot = name;  // a name that shares a slot is just not shared
    }
    return out;
  }();
  // Every kind name is 8 to 24 bytes long, so three overlapping words compare it.
  if (text.size() < 8 || text.size() > 24) return std::nullopt;
  const std::string_view candidate = slots[kind_slot(text)];
  const std::size_t n = text.size();
  if (candidate.size() != n) return std::nullopt;
  const auto word = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  const std::size_t middle = n >= 16 ? 8 : 0;
  if (word(text.data()) != word(candidate.data()) ||
      word(text.data() + middle) != word(candidate.data() + middle) ||
      word(text.data() + n - 8) != word(candidate.data() + n - 8)) {
    return std::nullopt;
  }
  return candidate;
}

// What one pass over the raw text finds before anything else is checked: the bounds the read
// reserves up front, record starts (a non-blank line after a blank one) for the record list, so
// runs of blank lines reserve nothing, and non-blank lines for the fields; and whether the text
// holds a CR.
struct LineCounts {
  std::uint64_t record_starts = 0;
  std::uint64_t non_blank = 0;
  bool has_cr = false;
};

// Measures every raw piece between LFs (one trailing CR not counted), in order, against the
// line limit.
std::expected<LineCounts, RunelError> measure_lines(std::string_view raw,
                                                    std::uint64_t max_line_bytes) {
  LineCounts counts;
  std::size_t line_start = 0;
  std::uint64_t number = 1;
  bool after_blank = false;
  std::size_t long_length = 0;
  // Ends the piece that stops at `end`; false when it is too long.
  const auto end_piece = [&](std::size_t end) {
    std::size_t len = end - line_start;
    if (len > 0 && raw[end - 1] == '\r') --len;
    if (len > max_line_bytes) {
      long_length = len;
      return false;
    }
    counts.record_starts += after_blank && len != 0;
    counts.non_blank += len != 0;
    after_blank = len == 0;
    line_start = end + 1;
    ++number;
    return true;
  };
  const auto too_long = [&] {
    return std::unexpected(
        *runel_limit_error("max_line_bytes", long_length, max_line_bytes, number));
  };
  std::size_t pos = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  unsigned cr_bits = 0;
  for (; pos + 16 <= raw.size(); pos += 16) {
    const __m128i x = load16(raw.data() + pos);
    unsigned lf_bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, lf)));
    cr_bits |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, cr)));
    while (lf_bits != 0) {
      if (!end_piece(pos + static_cast<std::size_t>(std::countr_zero(lf_bits)))) {
        return too_long();
      }
      lf_bits &= lf_bits - 1;
    }
  }
  counts.has_cr = cr_bits != 0;
#endif
  for (; pos < raw.size(); ++pos) {
    if (raw[pos] == '\r') counts.has_cr = true;
    if (raw[pos] == '\n' && !end_piece(pos)) return too_long();
  }
  if (!end_piece(raw.size())) return too_long();
  return counts;
}

// Iterates the lines of a text split at LF; a final LF opens no further line.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}
  // Start of the next line, or the text's size when none follows.
  std::size_t position() const { return done_ ? text_.size() : pos_; }
  bool next(std::string_view& line) {
    if (done_) return false;
    const std::size_t end = find_lf(text_, pos_);
    if (end == text_.size()) {
      line = text_.substr(pos_);
      done_ = true;
      // A text ending in LF leaves an empty remainder that is not a line; the empty text is one
      // empty line.
      if (line.empty() && pos_ != 0) return false;
      return true;
    }
    line = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  bool done_ = false;
};

class RunelReader {
 public:
  RunelReader(const OxtLimits& limits) : limits_(limits) {}

  std::expected<RunelStream, RunelError> read(std::string_view raw);

 private:
  // Reads the field line starting at `start`; gives the position of its line end.
  std::expected<std::size_t, RunelError> read_field_line(std::string_view text, std::size_t start,
                                                         std::uint64_t number);
  std::expected<void, RunelError> close_record(std::uint64_t number);
  bool has_field(std::string_view name) const;
  // Decodes a header value past the packed texts; the result stays valid only until the next
  // text is packed.
  std::expected<std::string_view, RunelError> decode_unkept(std::string_view value,
                                                            std::uint64_t line, bool& canonical);

  const OxtLimits& limits_;
  RunelStream stream_;
  std::uint64_t decoded_total_ = 0;
  std::shared_ptr<RunelTextStore> store_;
  // The packed texts: out_size_ bytes used. The buffer is as long as the text, and is written
  // only about as far as it is used: the packed end never passes the reading position, because
  // nothing decodes longer than its escaped form, so the room after it is never short of the
  // rest of the text.
  char* out_ = nullptr;
  std::size_t out_size_ = 0;
  // The open record is the run of store_->fields from record_first_. Built-in names already in
  // it are bits of builtin_seen_; all its names are hashed for duplicate lookup once it grows
  // long.
  bool record_open_ = false;
  std::size_t record_first_ = 0;
  std::uint32_t builtin_seen_ = 0;
  int last_rank_ = 0;
  absl::flat_hash_set<absl::string_view> name_set_;
  std::optional<std::uint64_t> datatype_line_;
  std::optional<std::uint64_t> logical_line_;
  // The open record's decoded datatype text: it is replaced by the bare name when the record
  // closes, so it is never packed.
  std::string datatype_text_;
  std::string scratch_;
  std::size_t datatype_index_ = 0;  // in the open record, when datatype_line_ is set
  absl::flat_hash_map<std::string, CachedDatatype> datatype_cache_;
  // The datatype text of the last record that had one, and what it gave.
  std::string last_datatype_text_;
  CachedDatatype last_datatype_{nullptr, true};
};

constexpr std::size_t kLinearNameScan = 16;

bool RunelReader::has_field(std::string_view name) const {
  const std::vector<OxtField>& fields = store_->fields;
  if (fields.size() - record_first_ <= kLinearNameScan) {
    // Lengths and first bytes tell most names apart without a library call.
    for (std::size_t i = record_first_; i < fields.size(); ++i) {
      const std::string_view other = fields[i].name;
      if (other.size() == name.size() && other[0] == name[0] && other == name) return true;
    }
    return false;
  }
  return name_set_.contains(absl::string_view(name.data(), name.size()));
}

std::expected<std::string_view, RunelError> RunelReader::decode_unkept(std::string_view value,
                                                                       std::uint64_t line,
                                                                       bool& canonical) {
  char* out = out_ + out_size_;
  auto d =
      decode_payload<false>(value, out, line, limits_.max_decoded_payload_bytes, decoded_total_);
  if (!d) return std::unexpected(std::move(d.error()));
  canonical = d->canonical;
  return std::string_view(out, d->size);
}

std::expected<std::size_t, RunelError> RunelReader::read_field_line(std::string_view text,
                                                                    std::size_t start,
                                                                    std::uint64_t number) {
  const std::size_t eq = find_equals_or_lf(text, start);
  if (eq == text.size() || text[eq] == '\n' || eq == start) {
    return runel_fail(msg::kRunelInvalidFieldLine, number);
  }
  const std::string_view name = text.substr(start, eq - start);
  // A built-in name is well formed, and can only repeat another built-in name.
  const int builtin = builtin_field_index(name);
  if (builtin == kExtensionField) {
    if (!runel_field_name_valid(name)) return runel_fail(msg::kRunelInvalidFieldName, number, name);
    if (has_field(name)) return runel_fail(msg::kRunelDuplicateField, number, name);
  } else if ((builtin_seen_ >> builtin) & 1u) {
    return runel_fail(msg::kRunelDuplicateField, number, name);
  }
  std::vector<OxtField>& fields = store_->fields;
  const std::size_t count = fields.size() - record_first_;
  if (count + 1 > limits_.max_fields_per_event) {
    return std::unexpected(*runel_limit_error("max_fields_per_event", count + 1,
                                              limits_.max_fields_per_event, number));
  }
  std::string_view stored_name;
  if (builtin == kExtensionField) {
    std::memmove(out_ + out_size_, name.data(), name.size());
    stored_name = std::string_view(out_ + out_size_, name.size());
    out_size_ += name.size();
  } else {
    stored_name = kBuiltinFieldNames[builtin];
  }
  std::string_view value;
  std::size_t line_end;
  bool value_canonical;
  if (builtin == kDatatypeField) {
    line_end = find_lf(text, eq + 1);
    const std::string_view escaped = text.substr(eq + 1, line_end - (eq + 1));
    datatype_text_.resize(escaped.size());
    auto decoded = decode_payload<false>(escaped, datatype_text_.data(), number,
                                         limits_.max_decoded_payload_bytes, decoded_total_);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    datatype_text_.resize(decoded->size);
    value = datatype_text_;
    value_canonical = decoded->canonical;
    datatype_line_ = number;
    datatype_index_ = count;
  } else {
    char* out = out_ + out_size_;
    auto decoded = decode_payload<true>(text.substr(eq + 1), out, number,
                                        limits_.max_decoded_payload_bytes, decoded_total_);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    value = std::string_view(out, decoded->size);
    value_canonical = decoded->canonical;
    line_end = eq + 1 + decoded->end;
    // A kind value that names a kind views the static name instead of being packed.
    std::optional<std::string_view> kind;
    if (builtin == kKindField) kind = static_kind_name(value);
    if (kind) {
      value = *kind;
    } else {
      out_size_ += decoded->size;
    }
    if ((builtin == kGenericsField || builtin == kClarifiersField) && !logical_line_) {
      logical_line_ = number;
    }
  }
  // The canonical field order, checked against the record's previous field while the text can
  // still be canonical.
  const int rank = builtin == kExtensionField ? kExtensionRank : kBuiltinRank[builtin];
  if (stream_.canonical && count > 0 &&
      !(last_rank_ < rank ||
        (last_rank_ == kExtensionRank && rank == kExtensionRank && fields.back().name < name))) {
    stream_.canonical = false;
  }
  last_rank_ = rank;
  // Records point into this vector, so it must never move: it was reserved for every non-blank
  // line of the text, and each field comes from one of them.
  if (fields.size() == fields.capacity())
    base::internal_fault("Runel field store outgrew its bound");
  fields.push_back({stored_name, value});
  if (builtin != kExtensionField) builtin_seen_ |= 1u << builtin;
  if (count + 1 == kLinearNameScan + 1) {
    for (std::size_t i = record_first_; i < fields.size(); ++i) {
      name_set_.insert(absl::string_view(fields[i].name.data(), fields[i].name.size()));
    }
  } else if (count + 1 > kLinearNameScan + 1) {
    name_set_.insert(absl::string_view(stored_name.data(), stored_name.size()));
  }
  if (!value_canonical) stream_.canonical = false;
  return line_end;
}

std::expected<void, RunelError> RunelReader::close_record(std::uint64_t number) {
  if (stream_.records.size() + 1 > limits_.max_events) {
    return std::unexpected(
        *runel_limit_error("max_events", stream_.records.size() + 1, limits_.max_events, number));
  }
  std::vector<OxtField>& fields = store_->fields;
  const OxtFieldList run(fields.data() + record_first_, fields.size() - record_first_);
  // The read remembered a line for every "datatype", "generics" and "clarifiers" field, so a
  // record without such lines has nothing to check.
  const OxtDatatype* datatype = nullptr;
  if (logical_line_) {
    // Names the first logical field in field order.
    auto index = find_datatype_field(run, logical_line_);
    if (!index) return std::unexpected(std::move(index.error()));
    base::internal_fault("Runel logical field line without a logical field");
  }
  if (datatype_line_) {
    OxtField& f = fields[record_first_ + datatype_index_];
    // Records often repeat the datatype of the record before them.
    if (!last_datatype_.datatype || f.value != last_datatype_text_) {
      const auto found = datatype_cache_.find(absl::string_view(f.value.data(), f.value.size()));
      if (found != datatype_cache_.end()) {
        last_datatype_ = found->second;
      } else {
        auto parsed = parse_datatype_line(f.value, datatype_line_, limits_, scratch_);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        last_datatype_ = {&store_->datatypes.emplace_back(std::move(parsed->datatype)),
                          parsed->canonical};
        datatype_cache_.emplace(std::string(f.value), last_datatype_);
      }
      last_datatype_text_.assign(f.value);
    }
    if (!last_datatype_.canonical) stream_.canonical = false;
    datatype = last_datatype_.datatype;
    f.value = datatype->name;
  }
  stream_.records.push_back(OxtRecord{run, OxtRecordDatatype(datatype), store_});
  record_first_ = fields.size();
  builtin_seen_ = 0;
  if (!name_set_.empty()) name_set_.clear();
  datatype_line_.reset();
  logical_line_.reset();
  record_open_ = false;
  return {};
}

std::expected<RunelStream, RunelError> RunelReader::read(std::string_view raw) {
  if (auto e =
          runel_limit_error("max_input_bytes", raw.size(), limits_.max_input_bytes, std::nullopt)) {
    return std::unexpected(std::move(*e));
  }
  auto counts = measure_lines(raw, limits_.max_line_bytes);
  if (!counts) return std::unexpected(std::move(counts.error()));
  const bool has_cr = counts->has_cr;
  if (raw.starts_with("\xEF\xBB\xBF")) return runel_fail(msg::kRunelBom, 1);

  bool canonical = true;
  if (has_cr) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\r' && (i + 1 >= raw.size() || raw[i + 1] != '\n')) {
        return runel_fail(msg::kRunelBareCr, std::nullopt);
      }
    }
    canonical = false;
  }
  store_ = std::make_shared<RunelTextStore>();
  store_->text = std::make_unique_for_overwrite<char[]>(raw.empty() ? 1 : raw.size());
  out_ = store_->text.get();
  std::string_view text = raw;
  // A text with CRLF is read from a copy without its CRs (every CR now stands before a LF).
  std::string without_cr;
  if (has_cr) {
    without_cr.reserve(raw.size());
    for (char c : raw) {
      if (c != '\r') without_cr.push_back(c);
    }
    text = without_cr;
  }
  store_->fields.reserve(static_cast<std::size_t>(counts->non_blank));
  stream_.records.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(counts->record_starts, limits_.max_events)));
  if (text.empty() || text.back() != '\n') canonical = false;
  stream_.canonical = canonical;

  LineCursor lines(text);
  std::string_view line;
  std::uint64_t number = 1;
  if (!lines.next(line) || line != kRunelPreamble) {
    return runel_fail(msg::kRunelInvalidPreamble, 1);
  }

  // Stream header.
  bool have_line = false;
  while ((have_line = lines.next(line))) {
    ++number;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) break;
    const std::string_view name = line.substr(0, eq);
    const bool is_profile = name == "profile";
    if (!is_profile && name != "projection") break;
    if (is_profile && stream_.projection_present) stream_.canonical = false;
    bool value_canonical = true;
    auto value = decode_unkept(line.substr(eq + 1), number, value_canonical);
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->empty()) {
      return runel_fail(is_profile ? msg::kRunelEmptyProfile : msg::kRunelEmptyProjection, number);
    }
    if (!value_canonical) stream_.canonical = false;
    if (is_profile ? stream_.profile_present : stream_.projection_present) {
      return runel_fail(msg::kRunelDuplicateStreamField, number, name);
    }
    if (is_profile) {
      stream_.profile.assign(*value);
      stream_.profile_present = true;
    } else {
      stream_.projection.emplace(*value);
      stream_.projection_present = true;
    }
  }
  if (!have_line) return std::move(stream_);
  if (!line.empty()) return runel_fail(msg::kRunelMissingHeaderSeparator, number);

  // Records: each field line is found and decoded in one pass. The text has at least the
  // preamble before this point, so reaching its end after a LF leaves no further line.
  std::uint64_t blank_run = 1;
  for (std::size_t pos = lines.position(); pos < text.size();) {
    ++number;
    if (text[pos] == '\n') {
      ++pos;
      ++blank_run;
      if (record_open_) {
        if (auto closed = close_record(number); !closed) return std::unexpected(closed.error());
      }
      continue;
    }
    if (blank_run > 1) stream_.canonical = false;
    record_open_ = true;
    auto end = read_field_line(text, pos, number);
    if (!end) return std::unexpected(std::move(end.error()));
    pos = *end + 1;
    blank_run = 0;
  }
  if (record_open_) {
    if (auto closed = close_record(number); !closed) return std::unexpected(closed.error());
  }
  if (blank_run != 0) stream_.canonical = false;
  return std::move(stream_);
}

}  // namespace

std::expected<RunelPayload, RunelError> unescape_runel_payload(std::string_view value,
                                                               std::uint64_t line,
                                                               std::uint64_t max_decoded_bytes,
                                                               std::uint64_t& decoded_total) {
  RunelPayload out;
  out.text.resize(value.size());
  auto d = decode_payload<false>(value, out.text.data(), line, max_decoded_bytes, decoded_total);
  if (!d) return std::unexpected(std::move(d.error()));
  out.text.resize(d->size);
  out.canonical = d->canonical;
  return out;
}

bool runel_field_name_valid(std::string_view name) {
  bool at_start = true;
  for (char c : name) {
    if (c == '.') {
      if (at_start) return false;
      at_start = true;
    } else if (at_start) {
      if (c < 'a' || c > 'z') return false;
      at_start = false;
    } else if (!((c >= 'a' && c <= 'z') || base::is_ascii_digit(c) || c == '-')) {
      return false;
    }
  }
  return !at_start;
}

bool runel_field_less(std::string_view a, std::string_view b) {
  const int ra = runel_field_rank(a), rb = runel_field_rank(b);
  if (ra != rb) return ra < rb;
  return ra == kRunelOtherFieldRank && a < b;
}

bool runel_fields_in_order(OxtFieldList fields) {
  // Out of order only where a field sorts strictly before the one ahead of it: equal names
  // (which a record written by hand may repeat) keep the order.
  for (std::size_t i = 1; i < fields.size(); ++i) {
    if (runel_field_less(fields[i].name, fields[i - 1].name)) return false;
  }
  return true;
}

std::expected<RunelConvertedRecord, RunelError> convert_runel_record(
    OxtFieldList fields, std::optional<std::uint64_t> datatype_line,
    std::optional<std::uint64_t> logical_field_line, const OxtLimits& limits) {
  auto index = find_datatype_field(fields, logical_field_line);
  if (!index) return std::unexpected(std::move(index.error()));
  RunelConvertedRecord out;
  if (!*index) {
    out.record = record_from_fields(fields);
    return out;
  }
  std::string scratch;
  auto parsed = parse_datatype_line(fields[**index].value, datatype_line, limits, scratch);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  out.datatype_canonical = parsed->canonical;
  out.record = record_from_fields_and_datatype(fields, std::move(parsed->datatype));
  return out;
}

std::expected<RunelStream, RunelError> read_runel_stream(std::string_view text,
                                                         const OxtLimits& limits) {
  return RunelReader(limits).read(text);
}

}  // namespace ovra::oxt
