// The compact token: kind, flags, offset and length into the source, 12 bytes. Positions come
// from the source's line-start table, texts from the source itself; the documented `Token`
// record is built from the two only where one is handed out.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "core/diagnostic.h"
#include "core/lexer/token.h"

namespace ovra::core {

// Offsets and lengths are 32-bit: the compact forms serve sources below 4 GiB, and the
// whole-source entries that build them refuse larger ones with the input-size finding.
inline constexpr std::uint64_t kCompactSourceLimit = std::uint64_t{1} << 32;

struct CompactToken {
  std::uint32_t offset = 0;  // of the token's first byte
  std::uint32_t length = 0;  // bytes up to the position just after its last character
  TokenKind kind = TokenKind::kEof;
  // QuotedString: the opening quote byte. LineComment, BlockComment: the comment description
  // (bit 0 block, bits 1-2 bracket, bits 3-5 marker). Otherwise 0.
  std::uint8_t flags = 0;
  // What the lexer's common-token run learned of the text while reading it (kCompactPlainText,
  // kCompactPlainDecimal), so that walks over the tokens need not read it again. A hint only:
  // tokens read another way leave it 0, and equal tokens may differ in it.
  std::uint8_t hints = 0;

  friend bool operator==(const CompactToken& a, const CompactToken& b) {
    return a.offset == b.offset && a.length == b.length && a.kind == b.kind && a.flags == b.flags;
  }
};
// A double-quoted string of ASCII bytes from 0x20 up and no backslash: its text is its inside.
inline constexpr std::uint8_t kCompactPlainText = 1;
// A number of decimal digits, without a leading zero before another digit, and at most one
// fraction of digits.
inline constexpr std::uint8_t kCompactPlainDecimal = 2;
static_assert(sizeof(CompactToken) == 12);

// The offsets at which lines begin: 0, then the offset after each line feed (a carriage return
// alone ends no line, as the lexer counts them). Lines are looked up by offset; columns count
// scalar values from the line start, stepping as the lexer does (an invalid sequence is one
// column), with ASCII runs counted by length.
class LineTable {
 public:
  LineTable() : starts_{0} {}
  // The table of an empty source again, its capacity kept.
  void clear() {
    starts_.assign(1, 0);
    size_hint_ = 0;
    cached_line_ = 0;
    cached_offset_ = 0;
    cached_column_ = 1;
  }
  // The table of a whole source below kCompactSourceLimit, read with one byte search per line.
  static LineTable of(std::string_view source);

  // Room for the lines of a source of `size` bytes, by estimate; past it the table grows to what
  // the lines added so far project for that size.
  void reserve_for(std::uint64_t size);
  // A line begins at `offset` (one past a line feed); offsets arrive in increasing order.
  // Forced inline: the lexer calls it once a line, and left to itself the compiler keeps it out
  // of line for the vector's growth path, which grow() has already made unreachable here.
  [[gnu::always_inline]] void add_line_start(std::uint64_t offset) {
    if (starts_.size() == starts_.capacity()) [[unlikely]] grow(offset);
    starts_.push_back(static_cast<std::uint32_t>(offset));
  }
  // The lines begun by the line feeds of `source` from `from` on.
  void add_line_starts_of(std::string_view source, std::size_t from);
  std::size_t line_count() const { return starts_.size(); }
  // Where line `index` (from 0, below line_count()) begins.
  std::uint64_t line_start(std::size_t index) const { return starts_[index]; }
  // The index of the line that holds `offset`.
  std::size_t line_of(std::uint64_t offset) const;
  std::size_t memory_bytes() const { return starts_.capacity() * sizeof(std::uint32_t); }

  // The position of `offset`, which must lie on a character boundary of `source` (the bytes the
  // table describes, at least up to `offset`). Lookups moving forward along one line resume
  // from the previous one, so reading a line's tokens in order costs the line's length once.
  Position position(std::string_view source, std::uint64_t offset) const;

  // Same line starts (the lookup cache aside).
  friend bool operator==(const LineTable& a, const LineTable& b) { return a.starts_ == b.starts_; }

 private:
  void grow(std::uint64_t offset);

  std::vector<std::uint32_t> starts_;
  std::uint64_t size_hint_ = 0;  // the size reserve_for was given
  // The last lookup: its line index, offset and column.
  mutable std::size_t cached_line_ = 0;
  mutable std::uint64_t cached_offset_ = 0;
  mutable std::uint64_t cached_column_ = 1;
};

// Positions of one source read forward through its line table, as LineTable::position gives
// them: the line is carried from one lookup to the next (the following line is the usual step),
// and on a line of ASCII only, checked once when it is entered, the column is the distance from
// the line's start. Lookups may go backwards; they then search the table.
class LineCursor {
 public:
  LineCursor() = default;
  // `source` holds at least the bytes `lines` describes; both outlive the cursor's use.
  LineCursor(std::string_view source, const LineTable& lines) : source_(source), lines_(&lines) {}

  Position position(std::uint64_t offset) {
    if (offset < start_ || offset >= next_) enter(offset);
    if (ascii_) return Position{index_ + 1, offset - start_ + 1, offset};
    return lines_->position(source_, offset);
  }

 private:
  void enter(std::uint64_t offset);

  std::string_view source_;
  const LineTable* lines_ = nullptr;
  std::size_t index_ = 0;    // the current line's, from 0
  std::uint64_t start_ = 1;  // its first offset (past next_: no line entered yet)
  std::uint64_t next_ = 0;   // the next line's first offset, or past the source
  bool ascii_ = false;
};

// A comment description in a compact token's flags.
inline std::uint8_t compact_comment_flags(const CommentInfo& info) {
  return static_cast<std::uint8_t>((info.block & 1) | (static_cast<unsigned>(info.bracket) << 1) |
                                   (static_cast<unsigned>(info.marker) << 3));
}

// The compact form of a token of `source` (whose text views `source` or equals its span's text),
// which lies below kCompactSourceLimit. Inline: it runs once per token of every compact tokenize.
inline CompactToken compact_token(const Token& token) {
  CompactToken c;
  c.offset = static_cast<std::uint32_t>(token.start.offset);
  c.length = static_cast<std::uint32_t>(token.end.offset - token.start.offset);
  c.kind = token.kind;
  if (token.kind == TokenKind::kQuotedString) {
    c.flags = static_cast<std::uint8_t>(token.quote.value_or('\0'));
  } else if ((token.kind == TokenKind::kLineComment || token.kind == TokenKind::kBlockComment) &&
             token.comment) {
    c.flags = compact_comment_flags(*token.comment);
  }
  return c;
}

// The token's text: its span's bytes, without the backslashes for a structural identity.
std::string_view compact_token_text(std::string_view source, const CompactToken& token);

// The documented record, positions resolved through `lines`; its text views `source`.
Token materialize_token(std::string_view source, const LineTable& lines,
                        const CompactToken& token);

// A whole source lexed to compact tokens: the tokens (ending with Eof), the source's line table
// and the lexer's findings, exactly those `tokenize` makes of the same source.
struct CompactLexOutput {
  std::vector<CompactToken> tokens;
  LineTable lines;
  std::vector<LexerDiagnostic> diagnostics;
};

// The lexer writes compact tokens straight away; no token record is made. A source of 4 GiB or
// more is refused with "INPUT_SIZE_EXCEEDED".
std::expected<CompactLexOutput, Diagnostic> tokenize_compact(std::string_view source,
                                                             bool emit_comments,
                                                             bool emit_newlines);
// The same into `out`, whose lists keep their capacity: a caller lexing one source after another
// (windows of one document, say) writes memory it already holds rather than fresh pages, which
// cost more than the lexing. On a refused source `out` is left empty.
std::expected<void, Diagnostic> tokenize_compact_into(CompactLexOutput& out,
                                                      std::string_view source, bool emit_comments,
                                                      bool emit_newlines);

}  // namespace ovra::core
