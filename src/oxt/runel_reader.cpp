// The Runel reader: line splitting, stream header, records, value escapes and datatype lines,
// under the text limits; stops at the first error and tracks whether the text was canonical.
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/text.h"
#include "base/utf8.h"
#include "oxt/messages.h"
#include "oxt/runel.h"

namespace ovra::oxt {
namespace {

std::unexpected<RunelError> runel_fail(const msg::RunelCodeEntry& entry,
                                       std::optional<std::uint64_t> line,
                                       std::string_view arg = {}) {
  return std::unexpected(RunelError{std::string(entry.code), msg::fill(entry.message, {arg}), line,
                                    std::nullopt, std::nullopt, std::nullopt});
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_control(unsigned char b) { return b < 0x20 || b == 0x7F; }

// End of the run of bytes from `pos` that need no decoding: neither a backslash nor a control
// character. Eight bytes are tested at a time.
std::size_t plain_run_end(std::string_view value, std::size_t pos) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  while (pos + 8 <= value.size()) {
    std::uint64_t w;
    std::memcpy(&w, value.data() + pos, 8);
    const std::uint64_t below_space = (w - kOnes * 0x20) & ~w;
    const std::uint64_t x_del = w ^ (kOnes * 0x7F);
    const std::uint64_t x_bsl = w ^ (kOnes * '\\');
    const std::uint64_t is_del = (x_del - kOnes) & ~x_del;
    const std::uint64_t is_bsl = (x_bsl - kOnes) & ~x_bsl;
    if (((below_space | is_del | is_bsl) & kHigh) != 0) break;
    pos += 8;
  }
  while (pos < value.size()) {
    const auto b = static_cast<unsigned char>(value[pos]);
    if (b == '\\' || is_control(b)) break;
    ++pos;
  }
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

// Rank in the canonical field order; 8 for every name outside the eight built-in ones.
int field_rank(std::string_view name) {
  switch (name.size()) {
    case 4:
      if (name == "path") return 1;
      if (name == "kind") return 2;
      if (name == "span") return 7;
      return 8;
    case 5:
      return name == "value" ? 5 : 8;
    case 6:
      if (name == "header") return 0;
      if (name == "origin") return 6;
      return 8;
    case 8:
      if (name == "datatype") return 3;
      if (name == "identity") return 4;
      return 8;
    default:
      return 8;
  }
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Iterates the lines of a text split at LF; a final LF opens no further line.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}
  bool next(std::string_view& line) {
    if (done_) return false;
    const void* hit =
        pos_ < text_.size() ? std::memchr(text_.data() + pos_, '\n', text_.size() - pos_) : nullptr;
    if (hit == nullptr) {
      line = text_.substr(pos_);
      done_ = true;
      // A text ending in LF leaves an empty remainder that is not a line; the empty text is one
      // empty line.
      if (line.empty() && pos_ != 0) return false;
      return true;
    }
    const std::size_t end = static_cast<const char*>(hit) - text_.data();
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
  std::expected<void, RunelError> read_field_line(std::string_view line, std::uint64_t number);
  std::expected<void, RunelError> close_record(std::uint64_t number);
  bool has_field(std::string_view name) const;

  const OxtLimits& limits_;
  RunelStream stream_;
  std::uint64_t decoded_total_ = 0;
  // The open record: fields, plus names as views into the text for duplicate lookup.
  bool record_open_ = false;
  std::vector<OxtField> fields_;
  std::vector<std::string_view> names_;
  absl::flat_hash_set<absl::string_view> name_set_;
  std::optional<std::uint64_t> datatype_line_;
  std::optional<std::uint64_t> logical_line_;
};

constexpr std::size_t kLinearNameScan = 16;

bool RunelReader::has_field(std::string_view name) const {
  if (names_.size() <= kLinearNameScan) {
    return std::find(names_.begin(), names_.end(), name) != names_.end();
  }
  return name_set_.contains(absl::string_view(name.data(), name.size()));
}

std::expected<void, RunelError> RunelReader::read_field_line(std::string_view line,
                                                             std::uint64_t number) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0)
    return runel_fail(msg::kRunelInvalidFieldLine, number);
  const std::string_view name = line.substr(0, eq);
  if (!runel_field_name_valid(name)) return runel_fail(msg::kRunelInvalidFieldName, number, name);
  if (has_field(name)) return runel_fail(msg::kRunelDuplicateField, number, name);
  if (auto e = runel_limit_error("max_fields_per_event", fields_.size() + 1,
                                 limits_.max_fields_per_event, number)) {
    return std::unexpected(std::move(*e));
  }
  auto value = unescape_runel_payload(line.substr(eq + 1), number,
                                      limits_.max_decoded_payload_bytes, decoded_total_);
  if (!value) return std::unexpected(std::move(value.error()));
  if (name == "datatype") {
    datatype_line_ = number;
  } else if ((name == "generics" || name == "clarifiers") && !logical_line_) {
    logical_line_ = number;
  }
  fields_.push_back({std::string(name), std::move(value->text)});
  names_.push_back(name);
  if (names_.size() == kLinearNameScan + 1) {
    for (std::string_view n : names_) name_set_.insert(absl::string_view(n.data(), n.size()));
  } else if (names_.size() > kLinearNameScan + 1) {
    name_set_.insert(absl::string_view(name.data(), name.size()));
  }
  if (!value->canonical) stream_.canonical = false;
  return {};
}

std::expected<void, RunelError> RunelReader::close_record(std::uint64_t number) {
  if (auto e =
          runel_limit_error("max_events", stream_.records.size() + 1, limits_.max_events, number)) {
    return std::unexpected(std::move(*e));
  }
  const bool in_order = runel_fields_in_order(fields_);
  // The scratch list keeps its capacity; the record gets an exactly sized copy.
  std::vector<OxtField> fields;
  fields.reserve(fields_.size());
  std::move(fields_.begin(), fields_.end(), std::back_inserter(fields));
  auto converted = convert_runel_record(std::move(fields), datatype_line_, logical_line_, limits_);
  if (!converted) return std::unexpected(std::move(converted.error()));
  if (!converted->datatype_canonical || !in_order) stream_.canonical = false;
  stream_.records.push_back(std::move(converted->record));
  fields_.clear();
  names_.clear();
  name_set_.clear();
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
  // Every raw piece between LFs is measured before any other check.
  // Record starts (a non-blank line after a blank one) bound the record list up front, so
  // runs of blank lines reserve nothing.
  std::uint64_t record_starts = 0;
  {
    bool after_blank = false;
    std::size_t pos = 0;
    std::uint64_t number = 1;
    for (;;) {
      const void* hit =
          pos < raw.size() ? std::memchr(raw.data() + pos, '\n', raw.size() - pos) : nullptr;
      const std::size_t end = hit ? static_cast<const char*>(hit) - raw.data() : raw.size();
      std::size_t len = end - pos;
      if (len > 0 && raw[end - 1] == '\r') --len;
      if (auto e = runel_limit_error("max_line_bytes", len, limits_.max_line_bytes, number)) {
        return std::unexpected(std::move(*e));
      }
      record_starts += after_blank && len != 0;
      after_blank = len == 0;
      if (hit == nullptr) break;
      pos = end + 1;
      ++number;
    }
  }
  stream_.records.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(record_starts, limits_.max_events)));
  if (raw.starts_with("\xEF\xBB\xBF")) return runel_fail(msg::kRunelBom, 1);

  std::string normalized;
  std::string_view text = raw;
  bool canonical = true;
  if (std::memchr(raw.data(), '\r', raw.size()) != nullptr) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\r' && (i + 1 >= raw.size() || raw[i + 1] != '\n')) {
        return runel_fail(msg::kRunelBareCr, std::nullopt);
      }
    }
    // Every CR now stands before a LF.
    normalized.reserve(raw.size());
    for (char c : raw) {
      if (c != '\r') normalized.push_back(c);
    }
    text = normalized;
    canonical = false;
  }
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
    auto value = unescape_runel_payload(line.substr(eq + 1), number,
                                        limits_.max_decoded_payload_bytes, decoded_total_);
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->text.empty()) {
      return runel_fail(is_profile ? msg::kRunelEmptyProfile : msg::kRunelEmptyProjection, number);
    }
    if (!value->canonical) stream_.canonical = false;
    if (is_profile ? stream_.profile_present : stream_.projection_present) {
      return runel_fail(msg::kRunelDuplicateStreamField, number, name);
    }
    if (is_profile) {
      stream_.profile = std::move(value->text);
      stream_.profile_present = true;
    } else {
      stream_.projection = std::move(value->text);
      stream_.projection_present = true;
    }
  }
  if (!have_line) return std::move(stream_);
  if (!line.empty()) return runel_fail(msg::kRunelMissingHeaderSeparator, number);

  std::uint64_t blank_run = 1;
  while (lines.next(line)) {
    ++number;
    if (line.empty()) {
      ++blank_run;
      if (record_open_) {
        if (auto closed = close_record(number); !closed) return std::unexpected(closed.error());
      }
      continue;
    }
    if (blank_run > 1) stream_.canonical = false;
    record_open_ = true;
    if (auto r = read_field_line(line, number); !r) return std::unexpected(std::move(r.error()));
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
  std::size_t first = plain_run_end(value, 0);
  if (first == value.size()) {
    out.text.assign(value);
  } else {
    out.text.reserve(value.size());
    out.text.append(value.substr(0, first));
  }
  for (std::size_t i = first; i < value.size();) {
    const auto b = static_cast<unsigned char>(value[i]);
    if (b != '\\') {
      if (is_control(b)) return runel_fail(msg::kRunelUnescapedControl, line);
      const std::size_t run_end = plain_run_end(value, i + 1);
      out.text.append(value.substr(i, run_end - i));
      i = run_end;
      continue;
    }
    if (i + 1 >= value.size()) return runel_fail(msg::kRunelIncompleteEscape, line);
    const char e = value[i + 1];
    switch (e) {
      case '\\':
        out.text.push_back('\\');
        i += 2;
        continue;
      case 'n':
        out.text.push_back('\n');
        i += 2;
        continue;
      case 'r':
        out.text.push_back('\r');
        i += 2;
        continue;
      case 't':
        out.text.push_back('\t');
        i += 2;
        continue;
      case '0':
        out.text.push_back('\0');
        i += 2;
        continue;
      case 'u':
        break;
      default: {
        std::size_t size = 1;
        if (static_cast<unsigned char>(e) >= 0x80) size = base::decode_utf8(value, i + 1).size;
        return runel_fail(msg::kRunelUnknownEscape, line, value.substr(i + 1, size));
      }
    }
    if (i + 2 >= value.size() || value[i + 2] != '{') {
      return runel_fail(msg::kRunelUnknownEscape, line, "u");
    }
    const std::size_t open = i + 3;
    const std::size_t close = value.find('}', open);
    if (close == std::string_view::npos) {
      return runel_fail(msg::kRunelUnterminatedUnicodeEscape, line);
    }
    const std::string_view digits = value.substr(open, close - open);
    if (digits.empty() || digits.size() > 6)
      return runel_fail(msg::kRunelInvalidUnicodeEscape, line);
    char32_t cp = 0;
    for (char d : digits) {
      const int h = hex_value(d);
      if (h < 0) return runel_fail(msg::kRunelInvalidUnicodeEscape, line);
      cp = cp * 16 + static_cast<char32_t>(h);
    }
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return runel_fail(msg::kRunelInvalidUnicodeScalar, line);
    }
    base::append_utf8(out.text, cp);
    if (cp == 0 || cp == 0x9 || cp == 0xA || cp == 0xD || !is_canonical_hex(digits, cp)) {
      out.canonical = false;
    }
    i = close + 1;
  }
  decoded_total = saturating_add(decoded_total, out.text.size());
  if (auto e =
          runel_limit_error("max_decoded_payload_bytes", decoded_total, max_decoded_bytes, line)) {
    return std::unexpected(std::move(*e));
  }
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
  const int ra = field_rank(a), rb = field_rank(b);
  if (ra != rb) return ra < rb;
  return ra == 8 && a < b;
}

bool runel_fields_in_order(const std::vector<OxtField>& fields) {
  for (std::size_t i = 1; i < fields.size(); ++i) {
    if (!runel_field_less(fields[i - 1].name, fields[i].name)) return false;
  }
  return true;
}

std::expected<RunelConvertedRecord, RunelError> convert_runel_record(
    std::vector<OxtField> fields, std::optional<std::uint64_t> datatype_line,
    std::optional<std::uint64_t> logical_field_line, const OxtLimits& limits) {
  OxtField* datatype_field = nullptr;
  for (OxtField& f : fields) {
    if (f.name == "generics" || f.name == "clarifiers") {
      return runel_fail(msg::kRunelLogicalDatatypeField, logical_field_line, f.name);
    }
    if (f.name == "datatype" && datatype_field == nullptr) datatype_field = &f;
  }
  RunelConvertedRecord out;
  if (datatype_field != nullptr) {
    auto parsed = parse_oxt_datatype_text(datatype_field->value, limits);
    if (!parsed) {
      const bool limit = parsed.error().find(msg::kLimitPhrase) != std::string::npos;
      return runel_fail(limit ? msg::kRunelDatatypeLimit : msg::kRunelInvalidDatatype,
                        datatype_line, parsed.error());
    }
    std::string rendered = render_oxt_datatype(*parsed);
    out.datatype_canonical = rendered == datatype_field->value;
    datatype_field->value = parsed->name;
    out.record.datatype = std::move(*parsed);
  }
  out.record.fields = std::move(fields);
  return out;
}

std::expected<RunelStream, RunelError> read_runel_stream(std::string_view text,
                                                         const OxtLimits& limits) {
  return RunelReader(limits).read(text);
}

}  // namespace ovra::oxt
