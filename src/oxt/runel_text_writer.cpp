// The record-at-a-time Runel writer: checks in the order the stream writers make them.
#include "oxt/runel_text_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/internal_fault.h"
#include "base/pages.h"
#include "oxt/messages.h"
#include "oxt/runel_escape_scan.h"

namespace ovra::oxt {
namespace {

std::unexpected<RunelError> limit_error(std::string_view counter, std::uint64_t observed,
                                        std::uint64_t limit) {
  return std::unexpected(*runel_limit_error(counter, observed, limit, std::nullopt));
}

std::unexpected<RunelError> encode_error(std::string_view message) {
  return std::unexpected(RunelError{std::string(msg::kRunelEncodeError.code), std::string(message),
                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt});
}

// Copies a value of one to two words as its first and its last word, which may overlap.
template <typename Word>
std::pair<Word, Word> copy_two_words(const char* from, std::size_t size, char* to) {
  Word head, tail;
  std::memcpy(&head, from, sizeof(Word));
  std::memcpy(&tail, from + size - sizeof(Word), sizeof(Word));
  std::memcpy(to, &head, sizeof(Word));
  std::memcpy(to + size - sizeof(Word), &tail, sizeof(Word));
  return {head, tail};
}

#if defined(__SSE2__)
inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(char* p, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }

// Thirty-two bytes as two blocks.
struct Bytes32 {
  __m128i x, y;
};

// Copies thirty-two bytes, handing back what it read.
[[gnu::always_inline]] inline Bytes32 copy32(const char* from, char* to) {
  const Bytes32 read{load16(from), load16(from + 16)};
  store16(to, read.x);
  store16(to + 16, read.y);
  return read;
}
#endif

// Copies the value to `to`, reading it once; false when it holds a byte that needs an escape
// (what was copied then being of no use).
[[gnu::always_inline]] inline bool copy_plain(std::string_view value, char* to) {
  const char* from = value.data();
  const std::size_t size = value.size();
#if defined(__SSE2__)
  if (size >= 16) {
    std::size_t n = 0;
    for (; n + 32 <= size; n += 32) {
      const Bytes32 read = copy32(from + n, to + n);
      if ((runel_scan::escaped_bytes(read.x) | runel_scan::escaped_bytes(read.y)) != 0) {
        return false;
      }
    }
    for (; n + 16 <= size; n += 16) {
      const __m128i x = load16(from + n);
      store16(to + n, x);
      if (runel_scan::escaped_bytes(x) != 0) return false;
    }
    if (n == size) return true;
    // The tail, as the last sixteen bytes, some of them looked at already.
    const __m128i x = load16(from + size - 16);
    store16(to + size - 16, x);
    return runel_scan::escaped_bytes(x) == 0;
  }
  // A short value (most are: paths, kinds, numbers) as two words that may overlap.
  if (size >= 8) {
    const auto [head, tail] = copy_two_words<std::uint64_t>(from, size, to);
    return runel_scan::escaped_bytes(_mm_set_epi64x(static_cast<long long>(tail),
                                                    static_cast<long long>(head))) == 0;
  }
  if (size >= 4) {
    const auto [head, tail] = copy_two_words<std::uint32_t>(from, size, to);
    constexpr int kPlain = 0x61616161;  // "aaaa"
    return runel_scan::escaped_bytes(_mm_set_epi32(kPlain, kPlain, static_cast<int>(tail),
                                                   static_cast<int>(head))) == 0;
  }
#endif
  for (std::size_t n = 0; n < size; ++n) {
    const char c = from[n];
    if (runel_scan::is_escaped_byte(static_cast<unsigned char>(c))) return false;
    to[n] = c;
  }
  return true;
}

// Copies a value that holds no byte below 0x20 and no backslash, reading it once; false when it
// holds a DEL. A long one is only looked at for that byte as it is copied.
[[gnu::always_inline]] inline bool copy_checked(std::string_view value, char* to) {
#if defined(__SSE2__)
  const char* from = value.data();
  const std::size_t size = value.size();
  if (size < 32) return copy_plain(value, to);
  const __m128i del = _mm_set1_epi8(0x7F);
  __m128i hits = _mm_setzero_si128();
  const auto look = [&](Bytes32 read) {
    hits = _mm_or_si128(hits,
                        _mm_or_si128(_mm_cmpeq_epi8(read.x, del), _mm_cmpeq_epi8(read.y, del)));
  };
  std::size_t n = 0;
  for (; n + 32 <= size; n += 32) look(copy32(from + n, to + n));
  // The tail, as the last thirty-two bytes, some of them looked at already.
  if (n < size) look(copy32(from + size - 32, to + size - 32));
  return _mm_movemask_epi8(hits) == 0;
#else
  if (std::memchr(value.data(), 0x7F, value.size()) != nullptr) return false;
  std::memcpy(to, value.data(), value.size());
  return true;
#endif
}

// Copies a field name (short, and plain by the writer's contract) as one to two words.
[[gnu::always_inline]] inline void copy_name(std::string_view name, char* to) {
  const std::size_t size = name.size();
  if (size >= 8 && size <= 16) {
    copy_two_words<std::uint64_t>(name.data(), size, to);
  } else if (size >= 4 && size < 8) {
    copy_two_words<std::uint32_t>(name.data(), size, to);
  } else {
    std::memcpy(to, name.data(), size);
  }
}

// The line breaks owed before a line, written a word of them at a time.
constexpr std::string_view kLineBreaks = "\n\n\n\n";

constexpr char kFaultKindBlock[] = "a kind's record block is longer than its room";
constexpr char kFaultSmallBuffer[] = "a Runel text buffer holds max_input_bytes bytes";

// The fixed parts of a plain record after its path: "\nkind=", the kind's name and, for a kind
// that carries a value, "\nvalue=". Each is held in a block copied whole.
constexpr std::size_t kKindBlockBytes = 32;
struct KindBlock {
  char text[kKindBlockBytes] = {};
  std::uint8_t size = 0;
  std::uint8_t name_size = 0;
  bool carries_value = false;
};

const std::array<KindBlock, kOxtKindCount>& kind_blocks() {
  static const std::array<KindBlock, kOxtKindCount> blocks = [] {
    std::array<KindBlock, kOxtKindCount> made;
    for (std::size_t k = 0; k < kOxtKindCount; ++k) {
      const auto kind = static_cast<OxtKind>(k);
      std::string text = "\nkind=" + std::string(oxt_kind_name(kind));
      made[k].name_size = static_cast<std::uint8_t>(oxt_kind_name(kind).size());
      made[k].carries_value = oxt_kind_carries_value(kind);
      if (made[k].carries_value) text += "\nvalue=";
      if (text.size() > kKindBlockBytes) base::internal_fault(kFaultKindBlock);
      std::memcpy(made[k].text, text.data(), text.size());
      made[k].size = static_cast<std::uint8_t>(text.size());
    }
    return made;
  }();
  return blocks;
}

// How far past the write position plain records ask for the cache lines they will write. A
// line of a fresh buffer is first read in (from memory, or from the core that cleared its page)
// before a store to it completes; the records of a binding store into a few such lines at once,
// and the walk that reads the next binding then waits on them. Asked for this far ahead, the
// lines are there when they are written.
constexpr std::size_t kLinesAhead = 2048;
constexpr std::size_t kCacheLine = 64;

// The blank line before a record and its path line's name, written as one word.
constexpr char kRecordHead[8] = "\n\npath=";
// Bytes of a plain record besides its path and value, and what the whole blocks write beyond.
constexpr std::size_t kPlainRecordRoom = sizeof(kRecordHead) + kKindBlockBytes;

}  // namespace

RunelTextWriter::RunelTextWriter(const OxtLimits& limits, std::span<char> out)
    : limits_(limits), data_(out.data()), room_(out.size()), into_buffer_(true) {
  if (out.size() < limits.max_input_bytes) base::internal_fault(kFaultSmallBuffer);
}

void RunelTextWriter::reserve(std::size_t bytes) {
  if (!into_buffer_ && bytes > room_) {
    // Every byte below length_ is written before it is read; the rest is written before
    // take_text keeps it.
    held_.resize_and_overwrite(bytes, [](char*, std::size_t n) { return n; });
    data_ = held_.data();
    room_ = held_.size();
  }
}

void RunelTextWriter::restart() {
  decoded_ = 0;
  length_ = 0;
  newlines_ = 0;
  past_buffer_ = false;
}

std::string RunelTextWriter::take_text() {
  held_.resize(length_);
  data_ = nullptr;
  room_ = length_ = 0;
  return std::move(held_);
}

bool RunelTextWriter::room_for(std::size_t n) {
  const std::size_t end = length_ + n;
  if (end > room_) {
    if (into_buffer_) return false;
    reserve(std::max({end, 2 * room_, std::size_t{4096}}));
  } else if (into_buffer_) {
    pages_.follow(data_, room_, length_);
  }
  return true;
}

void RunelTextWriter::put(const char* bytes, std::size_t n) {
  if (!past_buffer_ && !room_for(n)) past_buffer_ = true;
  if (!past_buffer_) std::memcpy(data_ + length_, bytes, n);
  length_ += n;
}

std::expected<void, RunelError> RunelTextWriter::count(std::size_t decoded) {
  decoded_ = decoded_ > UINT64_MAX - decoded ? UINT64_MAX : decoded_ + decoded;
  if (decoded_ > limits_.max_decoded_payload_bytes) {
    return limit_error("max_decoded_payload_bytes", decoded_, limits_.max_decoded_payload_bytes);
  }
  return {};
}

std::expected<void, RunelError> RunelTextWriter::begin(std::optional<std::string_view> profile,
                                                       std::optional<std::string_view> projection) {
  if (profile && profile->empty()) return encode_error(msg::kEmptyRunelProfile);
  if (projection && projection->empty()) return encode_error(msg::kEmptyRunelProjection);
  if (limits_.max_line_bytes < kRunelPreamble.size()) {
    return limit_error("max_line_bytes", kRunelPreamble.size(), limits_.max_line_bytes);
  }
  put(kRunelPreamble.data(), kRunelPreamble.size());
  const std::pair<std::string_view, std::optional<std::string_view>> lines[] = {
      {"profile", profile}, {"projection", projection}};
  for (const auto& [name, value] : lines) {
    if (!value) continue;
    if (auto w = field(name, *value, false); !w) return w;
  }
  return {};
}

std::expected<void, RunelError> RunelTextWriter::field(std::string_view name,
                                                       std::string_view value, bool first) {
  if (auto counted = count(value.size()); !counted) return counted;
  if (!first) ++newlines_;
  // Most values need no escape: the line is written in place, its value copied as it is looked
  // at. A value that needs one, or a line that leaves the buffer, takes the general way. The
  // few line breaks owed are written as one word of them, the name (plain) as a value is: no
  // library call for a few bytes.
  constexpr std::size_t kWord = kLineBreaks.size();
  const std::size_t line = name.size() + 1 + value.size();
  if (newlines_ <= kWord && line <= limits_.max_line_bytes && !past_buffer_ &&
      room_for(kWord + line)) {
    char* to = data_ + length_;
    std::memcpy(to, kLineBreaks.data(), kWord);
    to += newlines_;
    copy_plain(name, to);
    to += name.size();
    *to++ = '=';
    if (copy_plain(value, to)) {
      length_ += newlines_ + line;
      newlines_ = 0;
      return {};
    }
  }
  return escaped_field(name, value);
}

std::expected<void, RunelError> RunelTextWriter::record(std::span<const RunelFieldLine> fields) {
  // The blank line before the record and a line break before each later field.
  std::size_t bytes = 1 + fields.size();
  std::size_t decoded = 0;
  std::size_t longest = 0;
  for (const RunelFieldLine& f : fields) {
    const std::size_t line = f.name.size() + 1 + f.value.size();
    longest = std::max(longest, line);
    bytes += line;
    decoded += f.value.size();
  }
  // Within every limit and free of escapes, the record is copied in place as it is looked at;
  // anything else goes field by field, which finds the same text or the same error.
  const std::uint64_t payload = limits_.max_decoded_payload_bytes;
  if (newlines_ == 0 && !fields.empty() && longest <= limits_.max_line_bytes && !past_buffer_ &&
      decoded <= payload - std::min(decoded_, payload) && room_for(bytes)) {
    char* to = data_ + length_;
    *to++ = '\n';
    bool plain = true;
    for (const RunelFieldLine& f : fields) {
      *to++ = '\n';
      copy_name(f.name, to);
      to += f.name.size();
      *to++ = '=';
      // A long value checked for all but a DEL is looked at for that byte alone: far cheaper
      // than looking for every escaped one.
      if (!(f.controls_checked ? copy_checked(f.value, to) : copy_plain(f.value, to))) {
        plain = false;
        break;
      }
      to += f.value.size();
    }
    if (plain) {
      length_ += bytes;
      decoded_ += decoded;
      return {};
    }
  }
  open_record();
  bool first = true;
  for (const RunelFieldLine& f : fields) {
    if (auto w = field(f.name, f.value, first); !w) return w;
    first = false;
  }
  return {};
}

bool RunelTextWriter::plain_records(std::span<const RunelPlainRecord> records) {
  const std::array<KindBlock, kOxtKindCount>& blocks = kind_blocks();
  const std::size_t line_limit = limits_.max_line_bytes;
  std::size_t room = records.size() * kPlainRecordRoom;
  std::size_t decoded = 0;
  for (const RunelPlainRecord& r : records) {
    const KindBlock& block = blocks[static_cast<std::size_t>(r.kind)];
    const std::size_t value = block.carries_value ? r.value.size() : 0;
    // "path=", "kind=" and "value=" before the values.
    if (r.path.size() + 5 > line_limit || block.name_size + 5u > line_limit ||
        (block.carries_value && value + 6 > line_limit)) {
      return false;
    }
    room += r.path.size() + value;
    decoded += r.path.size() + block.name_size + value;
  }
  const std::uint64_t payload = limits_.max_decoded_payload_bytes;
  if (newlines_ != 0 || past_buffer_ || decoded > payload - std::min(decoded_, payload) ||
      !room_for(room)) {
    return false;
  }
  // The lines as far past these records' room as they lie past the write position.
  const std::size_t ahead = std::min(length_ + kLinesAhead, room_);
  const std::size_t ahead_end = std::min(ahead + room, room_);
  for (std::size_t at = ahead & ~(kCacheLine - 1); at < ahead_end; at += kCacheLine) {
    __builtin_prefetch(data_ + at, 1);
  }
  // Written at the end of the text, which only grows when all are written.
  char* to = data_ + length_;
  for (const RunelPlainRecord& r : records) {
    const KindBlock& block = blocks[static_cast<std::size_t>(r.kind)];
    std::memcpy(to, kRecordHead, sizeof(kRecordHead));
    to += sizeof(kRecordHead) - 1;
    if (!copy_plain(r.path, to)) return false;
    to += r.path.size();
    std::memcpy(to, block.text, kKindBlockBytes);
    to += block.size;
    if (block.carries_value) {
      if (!(r.value_checked ? copy_checked(r.value, to) : copy_plain(r.value, to))) return false;
      to += r.value.size();
    }
  }
  length_ = static_cast<std::size_t>(to - data_);
  decoded_ += decoded;
  return true;
}

std::expected<void, RunelError> RunelTextWriter::escaped_field(std::string_view name,
                                                               std::string_view value) {
  line_.clear();
  if (auto w = write_runel_field_line(line_, name, value, limits_.max_line_bytes); !w) return w;
  put_newlines();
  put(line_.data(), line_.size());
  return {};
}

void RunelTextWriter::put_newlines() {
  for (; newlines_ > kLineBreaks.size(); newlines_ -= kLineBreaks.size()) {
    put(kLineBreaks.data(), kLineBreaks.size());
  }
  put(kLineBreaks.data(), newlines_);
  newlines_ = 0;
}

std::expected<std::size_t, RunelError> RunelTextWriter::finish() {
  ++newlines_;
  put_newlines();
  if (length_ > limits_.max_input_bytes) {
    return limit_error("max_input_bytes", length_, limits_.max_input_bytes);
  }
  return length_;
}

}  // namespace ovra::oxt
