// The Runel writers (typed events and records) and the canonicalizer, which reads a text and
// writes its records again. Output goes to one reserved buffer; the first error drops it.
#include <algorithm>
#include <bit>
#include <cstring>

#include "base/pages.h"
#include "base/text.h"
#include "oxt/messages.h"
#include "oxt/runel.h"
#include "oxt/runel_escape_scan.h"
#include "oxt/runel_fields.h"
#include "oxt/validate.h"

namespace ovra::oxt {
namespace {

std::unexpected<RunelError> encode_error(std::string message) {
  return std::unexpected(RunelError{std::string(msg::kRunelEncodeError.code), std::move(message),
                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt});
}

std::unexpected<RunelError> limit_error(std::string_view counter, std::uint64_t observed,
                                        std::uint64_t limit) {
  return std::unexpected(*runel_limit_error(counter, observed, limit, std::nullopt));
}

bool needs_escape(unsigned char b) { return runel_scan::is_escaped_byte(b); }

// Offset of the first byte at or after `from` that needs an escape, or the size.
std::size_t next_escaped(std::string_view value, std::size_t from) {
  std::size_t n = from;
#if defined(__SSE2__)
  for (; n + 16 <= value.size(); n += 16) {
    const unsigned bits = runel_scan::escaped_bytes(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(value.data() + n)));
    if (bits != 0) return n + static_cast<std::size_t>(std::countr_zero(bits));
  }
  if (n < value.size()) {
    // The short tail, copied into a block padded with a byte that needs no escape.
    alignas(16) char tail[16];
    std::memset(tail, 'a', sizeof tail);
    std::memcpy(tail, value.data() + n, value.size() - n);
    const unsigned bits =
        runel_scan::escaped_bytes(_mm_load_si128(reinterpret_cast<const __m128i*>(tail)));
    return bits != 0 ? n + static_cast<std::size_t>(std::countr_zero(bits)) : value.size();
  }
#endif
  while (n < value.size() && !needs_escape(static_cast<unsigned char>(value[n]))) ++n;
  return n;
}

// Runs of plain bytes are copied whole; only the bytes between them are escaped one by one.
void append_escaped_value(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t done = 0;;) {
    const std::size_t i = next_escaped(value, done);
    out.append(value.data() + done, i - done);
    if (i == value.size()) return;
    done = i + 1;
    const auto b = static_cast<unsigned char>(value[i]);
    switch (b) {
      case '\\':
        out.append("\\\\");
        break;
      case 0:
        out.append("\\0");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        out.append("\\u{");
        if (b >= 0x10) out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
        out.push_back('}');
    }
  }
}

// The running count of decoded bytes, checked after every addition.
class DecodedCount {
 public:
  explicit DecodedCount(std::uint64_t limit) : limit_(limit) {}
  std::expected<void, RunelError> add(std::size_t length) {
    count_ = count_ > UINT64_MAX - length ? UINT64_MAX : count_ + length;
    if (count_ > limit_) return limit_error("max_decoded_payload_bytes", count_, limit_);
    return {};
  }

 private:
  std::uint64_t limit_;
  std::uint64_t count_ = 0;
};

// Appends the datatype line of a structured datatype: its rendering when it has generic
// arguments or clarifiers, else its bare name; or gives the validator's message.
std::expected<void, RunelError> datatype_line_text(const OxtDatatype& datatype,
                                                   const OxtLimits& limits, std::string& out) {
  std::uint64_t components = 0;
  if (auto checked = validate_oxt_datatype(datatype, 0, components, limits); !checked) {
    return encode_error(std::move(checked.error().message));
  }
  if (datatype.generics.empty() && datatype.clarifiers.empty()) {
    out.append(datatype.name);
  } else {
    append_rendered_oxt_datatype(out, datatype);
  }
  return {};
}

// Bytes of a record's lines before escapes: the buffer is reserved for the whole text once
// (at least 60 bytes per event), so it is never copied while it grows.
std::size_t unescaped_size(const OxtEvent& e) {
  std::size_t n = e.address.text.size() + 32;  // names, "=", line ends, kind, separator
  if (e.datatype) n += e.datatype->name.size() + 16;
  for (const auto* text : {&e.identity, &e.value, &e.origin, &e.span}) {
    if (*text) n += (*text)->size() + 10;
  }
  return n;
}

std::size_t unescaped_size(const OxtRecord& r) {
  std::size_t n = 2;
  for (const OxtField& f : r.fields) n += f.name.size() + f.value.size() + 2;
  return n;
}

class StreamWriter {
 public:
  explicit StreamWriter(const OxtLimits& limits)
      : limits_(limits), decoded_(limits.max_decoded_payload_bytes) {}

  // Steps before the records: count, header values, the limit findings of validation, preamble
  // and header lines.
  template <typename Item>
  std::expected<void, RunelError> begin(std::span<const Item> items,
                                        std::optional<std::string_view> profile,
                                        std::optional<std::string_view> projection) {
    if (items.size() > limits_.max_events) {
      return limit_error("max_events", items.size(), limits_.max_events);
    }
    if (profile && profile->empty()) return encode_error(std::string(msg::kEmptyRunelProfile));
    if (projection && projection->empty()) {
      return encode_error(std::string(msg::kEmptyRunelProjection));
    }
    if (auto finding =
            first_oxt_limit_finding(items, profile.value_or(kDefaultProfile), projection, limits_);
        finding && finding->counter && finding->observed && finding->limit) {
      return limit_error(*finding->counter, *finding->observed, *finding->limit);
    }
    // The values' own bytes, a sixteenth more for their escapes, and the header lines.
    std::size_t room = 64 + (profile ? profile->size() + 9 : 0) +
                       (projection ? projection->size() + 12 : 0);
    for (const Item& item : items) room += unescaped_size(item);
    room += room / 16;
    out_.reserve(items.empty() ? kRunelPreamble.size() : std::max(items.size() * 60, room));
    out_.append(kRunelPreamble);
    if (limits_.max_line_bytes < kRunelPreamble.size()) {
      return limit_error("max_line_bytes", kRunelPreamble.size(), limits_.max_line_bytes);
    }
    if (profile) {
      if (auto added = decoded_.add(profile->size()); !added) return added;
      out_.push_back('\n');
      if (auto w = write_runel_field_line(out_, "profile", *profile, limits_.max_line_bytes); !w) {
        return w;
      }
    }
    if (projection) {
      if (auto added = decoded_.add(projection->size()); !added) return added;
      out_.push_back('\n');
      if (auto w = write_runel_field_line(out_, "projection", *projection, limits_.max_line_bytes);
          !w) {
        return w;
      }
    }
    return {};
  }

  // Before record k (from 0): the separator or the blank line between records.
  void open_record() {
    out_pages_.follow(out_.data(), out_.capacity(), out_.size());
    out_.append("\n\n");
  }

  std::expected<void, RunelError> count(std::string_view value) {
    return decoded_.add(value.size());
  }

  // One field line of the open record, checked; `counted` when its value was counted before.
  std::expected<void, RunelError> field(std::string_view name, std::string_view value, bool first,
                                        bool counted = false) {
    if (!counted) {
      if (auto added = decoded_.add(value.size()); !added) return added;
    }
    if (!first) out_.push_back('\n');
    return write_runel_field_line(out_, name, value, limits_.max_line_bytes);
  }

  std::expected<std::string, RunelError> finish() {
    out_.push_back('\n');
    if (out_.size() > limits_.max_input_bytes) {
      return limit_error("max_input_bytes", out_.size(), limits_.max_input_bytes);
    }
    return std::move(out_);
  }

  const OxtLimits& limits() const { return limits_; }
  // A text the caller builds for one record at a time, its buffer kept from record to record.
  std::string& scratch() { return scratch_; }

 private:
  const OxtLimits& limits_;
  DecodedCount decoded_;
  std::string out_;
  std::string scratch_;
  // A long text's buffer is fresh memory: its pages are asked for a stretch at a time rather
  // than faulted in one by one.
  base::PagesAhead out_pages_;
};

std::expected<void, RunelError> write_event(StreamWriter& w, const OxtEvent& e) {
  const OxtLimits& limits = w.limits();
  const std::uint64_t fields = 2 + (e.datatype ? 1 : 0) + (e.identity ? 1 : 0) + (e.value ? 1 : 0) +
                               (e.origin ? 1 : 0) + (e.span ? 1 : 0);
  if (fields > limits.max_fields_per_event) {
    return limit_error("max_fields_per_event", fields, limits.max_fields_per_event);
  }
  std::string& datatype = w.scratch();
  datatype.clear();
  if (e.datatype) {
    if (auto text = datatype_line_text(*e.datatype, limits, datatype); !text) return text;
  }
  const bool body = e.address.plane == OxtPlane::Path;
  if (auto r = w.field(body ? "path" : "header", e.address.text, true); !r) return r;
  if (auto r = w.field("kind", oxt_kind_name(e.kind), false); !r) return r;
  if (e.datatype) {
    if (auto r = w.field("datatype", datatype, false); !r) return r;
  }
  const std::pair<std::string_view, const std::optional<std::string>*> rest[] = {
      {"identity", &e.identity}, {"value", &e.value}, {"origin", &e.origin}, {"span", &e.span}};
  for (const auto& [name, text] : rest) {
    if (!*text) continue;
    if (auto r = w.field(name, **text, false); !r) return r;
  }
  return {};
}

std::expected<void, RunelError> write_record(StreamWriter& w, const OxtRecord& record,
                                             std::uint64_t position, std::vector<OxtField>& view,
                                             std::string& datatype) {
  const OxtLimits& limits = w.limits();
  if (record.fields.empty()) {
    return encode_error(msg::fill(msg::kEmptyRunelRecord, {base::decimal_text(position)}));
  }
  if (record.fields.size() > limits.max_fields_per_event) {
    return limit_error("max_fields_per_event", record.fields.size(), limits.max_fields_per_event);
  }
  // Built-in names are valid and seen at most once, which one bit each tells; only other names
  // are checked and compared with the names before them.
  constexpr std::size_t kNone = SIZE_MAX;
  std::size_t datatype_slot = kNone;
  unsigned builtin_seen = 0;
  bool others = false;
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    const std::string_view name = record.fields[i].name;
    const int rank = runel_field_rank(name);
    if (rank != kRunelOtherFieldRank) {
      if ((builtin_seen >> rank) & 1u) {
        return encode_error(msg::fill(msg::kDuplicateRunelField, {name}));
      }
      builtin_seen |= 1u << rank;
      if (name == "datatype") datatype_slot = i;
      continue;
    }
    if (!runel_field_name_valid(name)) {
      return encode_error(msg::fill(msg::kInvalidRunelFieldName, {name}));
    }
    for (std::size_t j = 0; others && j < i; ++j) {
      if (record.fields[j].name == name) {
        return encode_error(msg::fill(msg::kDuplicateRunelField, {name}));
      }
    }
    others = true;
  }
  if (record.datatype) {
    datatype.clear();
    if (auto text = datatype_line_text(*record.datatype, limits, datatype); !text) return text;
    if (datatype_slot == kNone) {
      return encode_error(std::string(msg::kStructuredDatatypeNeedsField));
    }
  } else {
    datatype_slot = kNone;
  }
  const auto value_of = [&](std::size_t i) {
    return i == datatype_slot ? std::string_view(datatype) : record.fields[i].value;
  };
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    if (auto r = w.count(value_of(i)); !r) return r;
  }
  if (runel_fields_in_order(record.fields)) {
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
      if (auto r = w.field(record.fields[i].name, value_of(i), i == 0, true); !r) return r;
    }
    return {};
  }
  view.assign(record.fields.begin(), record.fields.end());
  if (datatype_slot != kNone) view[datatype_slot].value = datatype;
  sort_runel_fields(view);
  for (std::size_t i = 0; i < view.size(); ++i) {
    if (auto r = w.field(view[i].name, view[i].value, i == 0, true); !r) return r;
  }
  return {};
}

}  // namespace

std::expected<void, RunelError> write_runel_field_line(std::string& out, std::string_view name,
                                                       std::string_view value,
                                                       std::uint64_t max_line_bytes) {
  const std::size_t start = out.size();
  out.append(name);
  out.push_back('=');
  append_escaped_value(out, value);
  const std::uint64_t length = out.size() - start;
  if (length > max_line_bytes) return limit_error("max_line_bytes", length, max_line_bytes);
  return {};
}

void sort_runel_fields(std::vector<OxtField>& fields) {
  std::stable_sort(fields.begin(), fields.end(), [](const OxtField& a, const OxtField& b) {
    return runel_field_less(a.name, b.name);
  });
}

std::expected<std::string, RunelError> encode_runel_events(
    std::span<const OxtEvent> events, std::optional<std::string_view> profile,
    std::optional<std::string_view> projection, const OxtLimits& limits) {
  StreamWriter w(limits);
  if (auto begun = w.begin(events, profile, projection); !begun) {
    return std::unexpected(std::move(begun.error()));
  }
  for (const OxtEvent& e : events) {
    w.open_record();
    if (auto r = write_event(w, e); !r) return std::unexpected(std::move(r.error()));
  }
  return w.finish();
}

std::expected<std::string, RunelError> encode_runel_records(
    std::span<const OxtRecord> records, std::optional<std::string_view> profile,
    std::optional<std::string_view> projection, const OxtLimits& limits) {
  StreamWriter w(limits);
  if (auto begun = w.begin(records, profile, projection); !begun) {
    return std::unexpected(std::move(begun.error()));
  }
  std::vector<OxtField> view;
  std::string datatype;
  for (std::size_t i = 0; i < records.size(); ++i) {
    w.open_record();
    if (auto r = write_record(w, records[i], i + 1, view, datatype); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  return w.finish();
}

std::expected<std::string, RunelError> canonicalize_runel(std::string_view text,
                                                          const OxtLimits& limits) {
  auto stream = read_runel_stream(text, limits);
  if (!stream) return std::unexpected(std::move(stream.error()));
  std::optional<std::string_view> profile, projection;
  if (stream->profile_present) profile = stream->profile;
  if (stream->projection_present && stream->projection) projection = *stream->projection;
  return encode_runel_records(stream->records, profile, projection, limits);
}

std::expected<std::string, RunelError> canonicalize_runel_default(std::string_view text) {
  return canonicalize_runel(text, default_oxt_limits());
}

}  // namespace ovra::oxt
