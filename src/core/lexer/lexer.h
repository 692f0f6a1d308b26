// The incremental lexer: source text arrives in chunks through lexer_push, each push returns what
// the chunk completed, and lexer_finish closes what is open and appends the one Eof token. Any
// chunking of the same bytes (cuts inside UTF-8 characters included) gives the same output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/internal_fault.h"
#include "base/pages.h"
#include "core/lexer/compact_token.h"
#include "core/lexer/token.h"
#include "core/options.h"

namespace ovra::core {

struct LexerConfig {
  bool emit_comments = false;
  bool emit_newlines = false;
  // When present, the retained input may not grow past this many bytes; a token that would need
  // more ends the run with "INCREMENTAL_TOKEN_RETENTION_EXCEEDED".
  std::optional<std::uint64_t> retained_token_budget;
  // The content length above which a structured comment is recorded as the breach.
  std::optional<std::uint64_t> structured_comment_limit;
  // Once the token list holds 65536 tokens, it grows by at least this many at a time (by an
  // eighth of the list, or to what the input read so far projects, when that is more).
  std::optional<std::uint64_t> growth_step;
};

class Lexer {
 public:
  explicit Lexer(const LexerConfig& config);
  Lexer(Lexer&&) noexcept = default;
  Lexer& operator=(Lexer&&) noexcept = default;
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  // Borrowed chunk: tokens lying inside it view it, so keep it alive while they are used.
  LexOutput push(std::string_view chunk);
  // Owned chunk: the returned output keeps it alive.
  LexOutput push(std::string&& chunk);
  LexOutput finish();

  // Readable state between pushes.
  std::size_t retained_length() const { return input_.size(); }
  std::uint64_t structured_comment_count() const { return structured_comment_count_; }
  const std::optional<StructuredCommentBreach>& breach() const { return breach_; }
  bool aborted() const { return aborted_; }
  bool finished() const { return finished_; }
  Position position() const { return {line_, column_, base_ + index_}; }

 private:
  friend LexOutput tokenize_source(std::string_view, const LexerConfig&);
  friend class SourceTokenStream;
  friend std::expected<void, Diagnostic> tokenize_compact_into(CompactLexOutput&,
                                                               std::string_view, bool, bool);

  enum class Scanner : std::uint8_t {
    kNone,
    kQuotedString,
    kComment,
    kNumber,
    kPrefixed,
    kSeparator,
    kIdentifier,
    kIdentity,
    kAddress,
    kShebang,
    kPendingCr,
  };
  enum class Outcome : std::uint8_t { kExtendable, kFixed, kPending };
  enum class Prefix : std::uint8_t { kHex, kRadix, kEncoding };

  // ---- input and positions
  int peek() const { return index_ < avail_ ? static_cast<unsigned char>(input_[index_]) : -1; }
  int peek_at(std::size_t i) const {
    return i < avail_ ? static_cast<unsigned char>(input_[i]) : -1;
  }
  void advance_ascii() {
    ++index_;
    ++column_;
  }
  // One character: ASCII inline, anything wider out of line.
  void advance_char() {
    const auto b = static_cast<unsigned char>(input_[index_]);
    if (b >= 0x80) return advance_wide_char();
    ++index_;
    if (b == '\n') {
      ++line_;
      column_ = 1;
      if (lines_ != nullptr) lines_->add_line_start(base_ + index_);
    } else {
      ++column_;
    }
  }
  void advance_wide_char();
  // Advances to `to`, over bytes of `input_` that are ASCII and never a line feed.
  void advance_ascii_to(std::size_t to) {
    column_ += to - index_;
    index_ = to;
  }
  // Advances over the run `skip(data, from, end)` finds from index_ (ASCII, no line feed).
  template <typename Skip>
  void advance_over(Skip skip) {
    advance_ascii_to(skip(input_.data(), index_, avail_));
  }
  Position here() const { return {line_, column_, base_ + index_}; }
  std::size_t rel(const Position& p) const { return static_cast<std::size_t>(p.offset - base_); }
  std::string_view text_from(const Position& start) const {
    if (start.offset < base_) base::internal_fault("token start precedes retained lexer input");
    return input_.substr(rel(start), index_ - rel(start));
  }

  // ---- output
  Token& emit(TokenKind kind, std::string_view text, const Position& start) {
    return emit_at(kind, text, start.line, start.column, start.offset);
  }
  // A new token filled field by field from scalars, into a list with room for it. A token or a
  // position built whole and copied in would be read back with wide loads right after narrow
  // stores, which stalls on store forwarding.
  static Token& append_token(std::vector<Token>& tokens, TokenKind kind, std::string_view text,
                             std::uint64_t start_line, std::uint64_t start_column,
                             std::uint64_t start_offset, std::uint64_t end_line,
                             std::uint64_t end_column, std::uint64_t end_offset) {
    Token& token = tokens.emplace_back();
    token.text = text;
    token.start.line = start_line;
    token.start.column = start_column;
    token.start.offset = start_offset;
    token.end.line = end_line;
    token.end.column = end_column;
    token.end.offset = end_offset;
    token.kind = kind;
    return token;
  }
  Token& emit_at(TokenKind kind, std::string_view text, std::uint64_t line, std::uint64_t column,
                 std::uint64_t offset) {
    if (compact_out_ != nullptr) return emit_compact(kind, offset);
    make_room_for_token();
    if (input_owned_) owned_referenced_ = true;
    last_kind_ = static_cast<std::uint8_t>(kind);
    return append_token(out_.tokens, kind, text, line, column, offset, line_, column_,
                        base_ + index_);
  }
  // Compact mode: the token goes to compact_out_; the record returned is scratch, and what a
  // caller marks on it reaches the compact token only through mark_quote and mark_comment.
  Token& emit_compact(TokenKind kind, std::uint64_t offset) {
    last_kind_ = static_cast<std::uint8_t>(kind);
    make_room_for_compact_token();
    compact_out_->push_back(CompactToken{static_cast<std::uint32_t>(offset),
                                         static_cast<std::uint32_t>(base_ + index_ - offset), kind,
                                         0});
    return compact_scratch_;
  }
  void mark_quote(Token& token, char quote) {
    token.quote = quote;
    if (compact_out_ != nullptr) compact_out_->back().flags = static_cast<std::uint8_t>(quote);
  }
  void mark_comment(Token& token, const CommentInfo& info) {
    token.comment = info;
    if (compact_out_ != nullptr) compact_out_->back().flags = compact_comment_flags(info);
  }
  std::size_t emitted_count() const {
    return compact_out_ != nullptr ? compact_out_->size() : out_.tokens.size();
  }
  void make_room_for_token() {
    if (out_.tokens.size() == out_.tokens.capacity()) grow_token_list();
  }
  void make_room_for_compact_token() {
    if (compact_out_->size() == compact_out_->capacity()) grow_compact_list(1);
  }
  void grow_token_list();
  void grow_compact_list(std::size_t more);
  void populate_compact_ahead();
  std::size_t projected_capacity(std::size_t wanted) const;
  void emit_text(TokenKind kind, const Position& start) { emit(kind, text_from(start), start); }
  void report(std::string_view code, std::string&& message, const Position& start,
              const Position& end);

  // ---- the loop
  void push_chunk(std::string_view chunk);
  void push_chunk_copied(std::string_view chunk);
  void own_tail();
  void reserve_tokens_for(std::size_t bytes);
  void scan(bool final);
  void scan_plain_run() {
    if (compact_out_ != nullptr) return scan_plain_run_as<true>();
    scan_plain_run_as<false>();
  }
  template <bool kCompact>
  void scan_plain_run_as();
  Outcome dispatch(bool final);
  bool resume(bool final);
  void compact();
  void abort_for_retention(std::uint64_t budget);
  LexOutput take_output();

  // ---- scanners: true when the token is complete, false when more input is needed
  bool scan_number(bool final);
  bool scan_comment(bool final);
  bool scan_line_comment(bool final);
  bool scan_block_comment(bool final);
  void finish_comment(bool structured, std::uint64_t content, bool block);
  bool scan_identifier(bool final);
  bool scan_quoted(bool final);
  bool scan_prefixed(bool final);
  bool scan_separator(bool final);
  bool scan_identity(bool final);
  bool scan_address(bool final);
  bool scan_shebang(bool final);
  bool scan_pending_cr(bool final);
  void complete_number();
  void complete_prefixed();
  void activate(Scanner which, const Position& start);
  bool scanner_holds_text() const;

  LexerConfig config_;
  bool keep_borrowed_ = false;  // the whole source outlives the lexer (tokenize)
  bool borrow_tail_ = false;    // inside a push: the caller's chunk outlives the retained tail

  // Input: a borrowed view, or the contents of owned_.
  std::string_view input_;
  std::shared_ptr<std::string> owned_;
  bool input_owned_ = false;
  bool owned_shared_ = false;      // an earlier output views owned_: never change it again
  bool owned_referenced_ = false;  // a token of the current output views owned_
  // Line, column and index are kept apart on purpose: side by side, the updates of two of them
  // are merged into one wide load and store (advance_ascii's index and column), and the wide
  // load stalls on the narrow stores the plain run ends with.
  std::uint64_t line_ = 1;
  std::uint64_t base_ = 0;
  std::uint64_t column_ = 1;
  std::size_t avail_ = 0;  // end of the readable input (a split UTF-8 tail waits)
  std::size_t index_ = 0;

  LexOutput out_;
  // Set by the compact whole-source entry: tokens are written here instead of into out_, and
  // every line feed read adds its line to lines_. Input skipped after the finding cap ended the
  // run (from skipped_from_ on) is left to the entry.
  std::vector<CompactToken>* compact_out_ = nullptr;
  // Past this many tokens in compact_out_, a line feed asks for the next stretch of its pages.
  std::size_t compact_populated_tokens_ = 0;
  base::PagesAhead compact_pages_;
  LineTable* lines_ = nullptr;
  std::uint64_t skipped_from_ = 0;
  Token compact_scratch_;
  std::uint64_t diagnostic_count_ = 0;
  std::uint64_t structured_comment_count_ = 0;
  std::optional<StructuredCommentBreach> breach_;
  // Kind of the last token emitted, kNoKind before the first (a plain byte: it is written per
  // token and read per dispatch, and an optional's two bytes stall the read).
  static constexpr std::uint8_t kNoKind = 0xFF;
  std::uint8_t last_kind_ = kNoKind;
  bool aborted_ = false;
  bool retention_aborted_ = false;  // the budget ended the run: later input is ignored
  bool bom_seen_ = false;
  bool finished_ = false;

  // The active scanner and its resume state.
  Scanner active_ = Scanner::kNone;
  Position start_;
  std::uint8_t number_state_ = 0;
  bool number_temporal_ = false;  // temporal texts allowed (states 0-6) / zone marker seen (7)
  bool comment_line_ = false;
  std::uint8_t line_decision_ = 0;  // 0 undecided, 1 structured, 2 plain
  char block_closer_ = 0;
  bool previous_was_closer_ = false;
  bool comment_structured_ = false;
  CommentInfo comment_info_;
  std::uint64_t comment_count_ = 0;
  char quote_ = 0;
  bool symbolic_ = false;
  bool escape_ = false;
  Prefix prefix_ = Prefix::kHex;
  bool separator_quoted_ = false;
  std::size_t identity_search_ = 0;
  std::string address_closers_;
  bool address_quoted_ = false;
};

// Whole-source tokenizing: one borrowed push (tokens view `source`), then the finish.
LexOutput tokenize(std::string_view source, bool emit_comments, bool emit_newlines);
// The same, with the token list growing by at least 24576 tokens at a time once it holds 65536.
LexOutput tokenize_with_growth_step(std::string_view source, bool emit_comments,
                                    bool emit_newlines);

// Whole-source tokenizing a window at a time: the tokens (which view `source`) and findings of
// each window are handed out as they are made, so a parser can take them without the list of
// all tokens ever existing. The outputs, joined, equal `tokenize` of the same source.
class SourceTokenStream {
 public:
  SourceTokenStream(std::string_view source, bool emit_comments, bool emit_newlines,
                    std::size_t window_bytes);

  bool done() const { return done_; }
  std::string_view source() const { return source_; }
  // The next window's output; the last one (after which `done`) ends with the Eof token.
  LexOutput next();

 private:
  Lexer lexer_;
  std::string_view source_;
  std::size_t window_bytes_;
  std::size_t pushed_ = 0;
  bool done_ = false;
};

// The progressive driver's lexer: newlines on, comments off, retention budget from the options.
Lexer new_progressive_lexer(const CompileOptions& options);
// The lexer that re-reads structured comments to measure them: both emit flags off.
Lexer new_structured_comment_lexer(const CompileOptions& options);
// The retention budget new_progressive_lexer uses (1024 bytes with the default options).
std::uint64_t progressive_retention_budget(const CompileOptions& options);

LexOutput lexer_push(Lexer& lexer, std::string_view chunk);
LexOutput lexer_push(Lexer& lexer, std::string&& chunk);
LexOutput lexer_finish(Lexer& lexer);

}  // namespace ovra::core
