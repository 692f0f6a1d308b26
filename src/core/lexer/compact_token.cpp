// Line lookups and the conversions between compact tokens and the documented token record.
#include "core/lexer/compact_token.h"

#include <algorithm>
#include <cstring>

#include "base/internal_fault.h"
#include "base/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ovra::core {

LineTable LineTable::of(std::string_view source) {
  LineTable table;
  table.reserve_for(source.size());
  table.add_line_starts_of(source, 0);
  return table;
}

// Room for lines of sixteen bytes on average: only the pages written are ever touched, so a
// generous estimate costs address space, not memory, and spares most sources any regrowth.
void LineTable::reserve_for(std::uint64_t size) {
  size_hint_ = size;
  starts_.reserve(static_cast<std::size_t>(size / 16 + 16));
}

void LineTable::grow(std::uint64_t offset) {
  const std::size_t lines = starts_.size();
  std::size_t wanted = lines + lines / 8 + 16;
  if (offset > 0 && size_hint_ > offset) {
    const double projected = static_cast<double>(lines) * static_cast<double>(size_hint_) /
                             static_cast<double>(offset) * (17.0 / 16.0);
    if (projected > static_cast<double>(wanted) &&
        projected < static_cast<double>(starts_.max_size())) {
      wanted = static_cast<std::size_t>(projected);
    }
  }
  starts_.reserve(wanted);
}

void LineTable::add_line_starts_of(std::string_view source, std::size_t from) {
  const char* data = source.data();
  const std::size_t size = source.size();
  std::size_t i = from;
#if defined(__SSE2__)
  // Sixty-four bytes at a time, one bit a line feed: lines are short, so a byte search per line
  // would pay its call and setup for a couple of dozen bytes.
  const __m128i line_feeds = _mm_set1_epi8('\n');
  auto mask16 = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    return static_cast<std::uint64_t>(
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, line_feeds))));
  };
  for (; size - i >= 64; i += 64) {
    std::uint64_t mask = mask16(i) | (mask16(i + 16) << 16) | (mask16(i + 32) << 32) |
                         (mask16(i + 48) << 48);
    while (mask != 0) {
      add_line_start(i + static_cast<std::size_t>(__builtin_ctzll(mask)) + 1);
      mask &= mask - 1;
    }
  }
#endif
  for (; i < size; ++i) {
    if (data[i] == '\n') add_line_start(i + 1);
  }
}

std::size_t LineTable::line_of(std::uint64_t offset) const {
  const auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
  return static_cast<std::size_t>(it - starts_.begin()) - 1;
}

namespace {

// Whether `bytes` are all ASCII; sixteen at a time where SSE2 is there, then eight, the last
// block overlapping the one before (most lines are a few dozen bytes: a byte loop over their
// ends cost as much as the rest).
bool all_ascii(const char* bytes, std::size_t size) {
#if defined(__SSE2__)
  if (size >= 16) {
    __m128i high = _mm_setzero_si128();
    for (std::size_t i = 0; size - i > 16; i += 16) {
      high = _mm_or_si128(high, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)));
    }
    high = _mm_or_si128(high, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + size - 16)));
    return _mm_movemask_epi8(high) == 0;
  }
#endif
  std::uint64_t high = 0;
  if (size >= 8) {
    for (std::size_t i = 0; size - i > 8; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, sizeof word);
      high |= word;
    }
    std::uint64_t last;
    std::memcpy(&last, bytes + size - 8, sizeof last);
    high |= last;
  } else {
    for (std::size_t i = 0; i < size; ++i) high |= static_cast<unsigned char>(bytes[i]);
  }
  return (high & 0x8080808080808080) == 0;
}

}  // namespace

void LineCursor::enter(std::uint64_t offset) {
  const std::size_t count = lines_->line_count();
  // The next line is the usual step; else a search.
  if (offset >= next_ && index_ + 1 < count && start_ <= next_ &&
      (index_ + 2 == count || offset < lines_->line_start(index_ + 2))) {
    ++index_;
  } else {
    index_ = lines_->line_of(offset);
  }
  start_ = lines_->line_start(index_);
  next_ = index_ + 1 < count ? lines_->line_start(index_ + 1) : UINT64_MAX;
  const std::uint64_t end = std::min<std::uint64_t>(next_, source_.size());
  ascii_ = all_ascii(source_.data() + start_, static_cast<std::size_t>(end - start_));
}

Position LineTable::position(std::string_view source, std::uint64_t offset) const {
  if (offset > source.size()) base::internal_fault("line lookup past the end of its source");
  std::size_t line = cached_line_;
  const bool on_cached_line = starts_[line] <= offset &&
                              (line + 1 == starts_.size() || offset < starts_[line + 1]);
  if (!on_cached_line) {
    // The next line is the usual case (a newline token's end); otherwise a binary search.
    if (line + 1 < starts_.size() && starts_[line + 1] <= offset &&
        (line + 2 == starts_.size() || offset < starts_[line + 2])) {
      ++line;
    } else {
      const auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
      line = static_cast<std::size_t>(it - starts_.begin()) - 1;
    }
  }
  std::uint64_t from = starts_[line];
  std::uint64_t column = 1;
  if (line == cached_line_ && cached_offset_ <= offset && cached_offset_ >= from) {
    from = cached_offset_;
    column = cached_column_;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(source.data());
  std::uint64_t i = from;
  while (i < offset) {
    if (bytes[i] < 0x80) {
      ++i;
    } else {
      i += base::decode_utf8(source, static_cast<std::size_t>(i)).size;
    }
    ++column;
  }
  cached_line_ = line;
  cached_offset_ = offset;
  cached_column_ = column;
  return Position{line + 1, column, offset};
}

namespace {

CommentInfo comment_of_flags(std::uint8_t flags) {
  CommentInfo info;
  info.block = flags & 1;
  info.bracket = static_cast<CommentBracket>((flags >> 1) & 3);
  info.marker = static_cast<CommentMarker>((flags >> 3) & 7);
  return info;
}

bool is_comment(TokenKind kind) {
  return kind == TokenKind::kLineComment || kind == TokenKind::kBlockComment;
}

}  // namespace

std::string_view compact_token_text(std::string_view source, const CompactToken& token) {
  if (token.kind == TokenKind::kStructuralIdentity && token.length >= 2)
    return source.substr(token.offset + 1, token.length - 2);
  return source.substr(token.offset, token.length);
}

Token materialize_token(std::string_view source, const LineTable& lines,
                        const CompactToken& token) {
  Token t;
  t.text = compact_token_text(source, token);
  t.start = lines.position(source, token.offset);
  t.end = lines.position(source, std::uint64_t{token.offset} + token.length);
  t.kind = token.kind;
  if (token.kind == TokenKind::kQuotedString) t.quote = static_cast<char>(token.flags);
  if (is_comment(token.kind)) t.comment = comment_of_flags(token.flags);
  return t;
}

}  // namespace ovra::core
