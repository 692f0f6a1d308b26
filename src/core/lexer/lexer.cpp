// The lexer's state machine: chunk intake, the scan loop with its roll-back of tokens a chunk
// boundary may still extend, the first-character dispatch, the finding cap, compaction of the
// retained input and the retention budget.
#include "core/lexer/lexer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

#include "base/internal_fault.h"
#include "base/pages.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/lexer/compact_token.h"
#include "core/lexer/lexer_chars.h"
#include "core/lexer/lexer_messages.h"
#include "core/temporal.h"

namespace ovra::core {

using lexer_detail::find_line_break_or_wide;
using lexer_detail::find_printable_string_end;
using lexer_detail::is_digit_byte;
using lexer_detail::skip_address_bytes;
using lexer_detail::skip_digits;
using lexer_detail::skip_identifier_bytes;
using lexer_detail::skip_temporal_bytes;
using lexer_detail::keyword_kind;
using lexer_detail::lex_code;
using lexer_detail::lex_message;
using lexer_detail::LexId;
using lexer_detail::saturating_add;

namespace lexer_detail {
namespace {
struct Row {
  std::string_view code;
  std::string_view message_template;
};
constexpr std::array kRows = {
#define OVRA_LEXER_DIAGNOSTIC(id, code, message_template) Row{code, message_template},
#include "core/lexer/lexer_diagnostics.def"
#undef OVRA_LEXER_DIAGNOSTIC
};
}  // namespace

std::string_view lex_code(LexId id) { return kRows[static_cast<std::size_t>(id)].code; }
std::string_view lex_template(LexId id) {
  return kRows[static_cast<std::size_t>(id)].message_template;
}
std::string lex_message(LexId id, std::initializer_list<MessageArg> args) {
  return fill_message(lex_template(id), args);
}
}  // namespace lexer_detail

namespace {

constexpr std::uint64_t kFindingCap = 256;
constexpr std::size_t kGrowthThreshold = 65536;
constexpr std::uint64_t kZeltoGrowthStep = 24576;

constexpr std::array<std::string_view, kTokenKindCount> kKindNames = {
    "LeftBrace",   "RightBrace",
    "LeftBracket", "RightBracket",
    "LeftParen",   "RightParen",
    "LeftAngle",   "RightAngle",
    "Equals",      "Colon",
    "Comma",       "Dot",
    "At",          "Tilde",
    "TildeArrow",  "Caret",
    "Hash",        "Dollar",
    "Percent",     "Ampersand",
    "Semicolon",   "StructuralIdentity",
    "Address",     "QuotedString",
    "Number",      "Hex",
    "Radix",       "Encoding",
    "Separator",   "Symbolic",
    "True",        "False",
    "Yes",         "No",
    "On",          "Off",
    "Identifier",  "Symbol",
    "LineComment", "BlockComment",
    "Newline",     "Eof",
};

// Length of a UTF-8 character split by the end of `text` (its bytes so far), else 0.
std::size_t split_character_tail(std::string_view text) {
  const std::size_t n = text.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(text[n - back]);
    if (base::is_utf8_continuation(b)) continue;
    if (b < 0xC2 || b > 0xF4) return 0;
    const base::Utf8Step step = base::decode_utf8(text, n - back);
    return (!step.valid && step.size == back) ? back : 0;
  }
  return 0;
}

}  // namespace

std::string_view token_kind_name(TokenKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kKindNames.size() ? kKindNames[i] : std::string_view("?");
}

void LexOutput::append(LexOutput&& more) {
  if (tokens.empty()) {
    tokens = std::move(more.tokens);
  } else {
    tokens.insert(tokens.end(), more.tokens.begin(), more.tokens.end());
  }
  if (diagnostics.empty()) {
    diagnostics = std::move(more.diagnostics);
  } else {
    for (auto& d : more.diagnostics) diagnostics.push_back(std::move(d));
  }
  for (auto& s : more.text_storage) text_storage.push_back(std::move(s));
  more = LexOutput{};
}

Lexer::Lexer(const LexerConfig& config) : config_(config) {}

// ---- positions and output ----------------------------------------------------------------

void Lexer::advance_wide_char() {
  index_ += base::decode_utf8(input_.substr(0, avail_), index_).size;
  ++column_;
}

// Lists keep ordinary pages: huge-page advice made repeated tokenizing in one process faster but
// first touches in a fresh one, the usual case of a program loading its documents, several
// times slower.
void Lexer::grow_token_list() {
  auto& list = out_.tokens;
  if (list.capacity() >= kGrowthThreshold && config_.growth_step.value_or(0) != 0) {
    // A fixed step alone would copy the list once per step, quadratic in the token count; the
    // step is the floor and an eighth of the list the usual increment, which keeps the
    // overshoot small and the copying linear.
    const std::size_t step = static_cast<std::size_t>(
        std::min<std::uint64_t>(*config_.growth_step, std::numeric_limits<std::size_t>::max() / 2));
    list.reserve(projected_capacity(list.capacity() + std::max(step, list.capacity() / 8)));
    return;
  }
  list.reserve(projected_capacity(std::max<std::size_t>(list.capacity() * 2, 16)));
}

void Lexer::grow_compact_list(std::size_t more) {
  auto& list = *compact_out_;
  list.reserve(projected_capacity(std::max({list.capacity() * 2, list.size() + more, std::size_t{16}})));
  // New storage: the copy wrote its first pages; the next line feed asks for those after them.
  compact_populated_tokens_ = 0;
}

// A large token list is the lexer's main fresh memory: its pages are asked for a stretch at a
// time ahead of the writing (looked at once a line), one call for what would be a fault a page,
// which costs more than lexing the page's tokens. A small one faults in its few pages for less
// than the calls; so does the rest of a line longer than a stretch.
void Lexer::populate_compact_ahead() {
  auto& list = *compact_out_;
  compact_pages_.follow_list(list);
  compact_populated_tokens_ = (compact_pages_.next() + sizeof(CompactToken) - 1) / sizeof(CompactToken);
}

std::size_t Lexer::projected_capacity(std::size_t wanted) const {
  // The input in hand is likely to hold tokens as densely as the part read so far: room for
  // that (and a sixteenth more) at once spares a large list its repeated copies (and the page
  // faults of every intermediate buffer), which made big sources cost more than their share.
  const std::size_t size = emitted_count();
  if (index_ > 0 && input_.size() > index_) {
    const double projected = static_cast<double>(size) * static_cast<double>(input_.size()) /
                             static_cast<double>(index_) * (17.0 / 16.0);
    if (projected > static_cast<double>(wanted) &&
        projected < static_cast<double>(out_.tokens.max_size())) {
      wanted = static_cast<std::size_t>(projected);
    }
  }
  return wanted;
}

void Lexer::report(std::string_view code, std::string&& message, const Position& start,
                   const Position& end) {
  if (diagnostic_count_ >= kFindingCap) return;
  out_.diagnostics.push_back(LexerDiagnostic{std::string(code), std::move(message), start, end});
  ++diagnostic_count_;
  if (diagnostic_count_ == kFindingCap && !aborted_) {
    out_.diagnostics.push_back(
        LexerDiagnostic{std::string(lex_code(LexId::kErrorLimitExceeded)),
                        lex_message(LexId::kErrorLimitExceeded, {kFindingCap}), start, end});
    aborted_ = true;
    skipped_from_ = base_ + index_;
    index_ = input_.size();
  }
}

LexOutput Lexer::take_output() {
  LexOutput result = std::move(out_);
  out_ = LexOutput{};
  return result;
}

// ---- pushing and finishing ---------------------------------------------------------------

// Tokens are about this many bytes apart in typical documents; reserving for them up front
// spares the list its doublings (the list is the lexer's main memory traffic).
// The reservation is capped so that a huge source made of few tokens reserves no more than a
// bounded amount; past it the list grows as usual.
constexpr std::size_t kBytesPerTokenEstimate = 3;
constexpr std::size_t kMaxReservedTokens = std::size_t{1} << 22;
// Compact tokens are six times smaller: the same address space holds four times as many, enough
// for the sources of tens of MiB that the lexer usually sees.
constexpr std::size_t kMaxReservedCompactTokens = std::size_t{1} << 24;

void Lexer::reserve_tokens_for(std::size_t bytes) {
  // In compact mode the records are scratch and the compact list is reserved by its caller.
  if (compact_out_ == nullptr && out_.tokens.capacity() == 0) {
    out_.tokens.reserve(std::min(bytes / kBytesPerTokenEstimate + 8, kMaxReservedTokens));
  }
}

LexOutput Lexer::push(std::string&& chunk) {
  auto owned = std::make_shared<const std::string>(std::move(chunk));
  LexOutput result = push(std::string_view(*owned));
  result.text_storage.push_back(std::move(owned));
  return result;
}

LexOutput Lexer::push(std::string_view chunk) {
  if (finished_) base::internal_fault("cannot push input after lexer finish");
  // Within this call the chunk is alive, so a tail kept between its pieces can stay a view of
  // it; only what is left at the end is copied.
  borrow_tail_ = true;
  // Once the finding cap has ended the run, input is skipped whole, budget or not, so that the
  // end offset is the end of the source however the source was cut.
  if (!config_.retained_token_budget.has_value() || (aborted_ && !retention_aborted_)) {
    push_chunk(chunk);
    own_tail();
    return take_output();
  }
  // The pieces below all fill one list: size it for the whole chunk.
  reserve_tokens_for(chunk.size());
  const std::uint64_t budget = *config_.retained_token_budget;
  std::size_t pos = 0;
  while (pos < chunk.size()) {
    if (aborted_) {
      if (!retention_aborted_) push_chunk(chunk.substr(pos));
      break;
    }
    const std::uint64_t cap = saturating_add(budget, 1);
    const std::uint64_t retained = input_.size();
    const std::uint64_t room = retained < cap ? cap - retained : 0;
    const std::size_t rest = chunk.size() - pos;
    std::size_t piece = 0;
    if (room > 0) {
      piece = static_cast<std::size_t>(std::min<std::uint64_t>(room, rest));
      // Back to a character boundary (at most the three continuation bytes of one character).
      for (int k = 0; k < 3 && piece > 0 && pos + piece < chunk.size() &&
                      base::is_utf8_continuation(static_cast<unsigned char>(chunk[pos + piece]));
           ++k) {
        --piece;
      }
      if (pos + piece < chunk.size() &&
          base::is_utf8_continuation(static_cast<unsigned char>(chunk[pos + piece]))) {
        piece = static_cast<std::size_t>(std::min<std::uint64_t>(room, rest));
      }
    }
    if (piece == 0) {
      const auto b = static_cast<unsigned char>(chunk[pos]);
      piece = b < 0x80 ? 1 : base::decode_utf8(chunk, pos).size;
    }
    push_chunk(chunk.substr(pos, piece));
    pos += piece;
    if (input_.size() > budget) abort_for_retention(budget);
  }
  own_tail();
  return take_output();
}

void Lexer::abort_for_retention(std::uint64_t budget) {
  const Position from = active_ != Scanner::kNone ? start_ : here();
  const Position to = here();
  out_.diagnostics.push_back(LexerDiagnostic{
      std::string(lex_code(LexId::kRetentionExceeded)),
      lex_message(LexId::kRetentionExceeded, {static_cast<std::uint64_t>(input_.size()), budget}),
      from, to});
  active_ = Scanner::kNone;
  aborted_ = true;
  retention_aborted_ = true;
  skipped_from_ = base_ + index_;
  index_ = input_.size();
  compact();
}

void Lexer::own_tail() {
  borrow_tail_ = false;
  if (input_owned_ || input_.empty() || keep_borrowed_) return;
  // Same bytes at the same offsets, now in a buffer of the lexer's own.
  auto fresh = std::make_shared<std::string>();
  fresh->reserve(std::max<std::size_t>(input_.size() * 2, 256));
  fresh->assign(input_);
  owned_ = std::move(fresh);
  input_owned_ = true;
  owned_shared_ = false;
  input_ = *owned_;
}

void Lexer::push_chunk(std::string_view chunk) {
  reserve_tokens_for(chunk.size());
  if (!input_owned_ && !input_.empty() && input_.data() + input_.size() == chunk.data()) {
    // A borrowed tail the chunk continues in the same buffer: one longer view, nothing copied.
    input_ = std::string_view(input_.data(), input_.size() + chunk.size());
  } else if (!input_owned_ && input_.empty()) {
    input_ = chunk;
  } else {
    // An owned tail takes the chunk's bytes only up to the first line feed, which usually ends
    // the token in progress; the rest can then be read where it lies.
    const void* line_feed =
        borrow_tail_ && !chunk.empty() ? std::memchr(chunk.data(), '\n', chunk.size()) : nullptr;
    const std::size_t joined =
        line_feed == nullptr
            ? chunk.size()
            : static_cast<std::size_t>(static_cast<const char*>(line_feed) - chunk.data()) + 1;
    push_chunk_copied(chunk.substr(0, joined));
    if (joined == chunk.size()) return;
    chunk.remove_prefix(joined);
    if (input_owned_ || !input_.empty()) {
      push_chunk_copied(chunk);  // a token is still open: the rest joins the tail as well
      return;
    }
    input_ = chunk;
  }
  avail_ = input_.size() - split_character_tail(input_);
  scan(false);
  compact();
}

// Appends the whole chunk to the owned tail, then scans.
void Lexer::push_chunk_copied(std::string_view chunk) {
  if (!input_owned_ || owned_shared_) {
    auto fresh = std::make_shared<std::string>();
    fresh->reserve(input_.size() + chunk.size());
    fresh->assign(input_);
    owned_ = std::move(fresh);
    input_owned_ = true;
    owned_shared_ = false;
  }
  owned_->append(chunk);
  input_ = *owned_;
  avail_ = input_.size() - split_character_tail(input_);
  scan(false);
  compact();
}

LexOutput Lexer::finish() {
  if (finished_) base::internal_fault("cannot finish lexer more than once");
  avail_ = input_.size();
  scan(true);
  active_ = Scanner::kNone;
  const Position at = here();
  if (compact_out_ != nullptr) {
    emit_compact(TokenKind::kEof, at.offset);
  } else {
    make_room_for_token();
    out_.tokens.push_back(
        Token{std::string_view(), at, at, std::nullopt, std::nullopt, TokenKind::kEof});
  }
  finished_ = true;
  compact();
  return take_output();
}

bool Lexer::scanner_holds_text() const {
  switch (active_) {
    case Scanner::kNone:
    case Scanner::kShebang:
    case Scanner::kPendingCr:
      return false;
    case Scanner::kComment:
      return config_.emit_comments;
    default:
      return true;
  }
}

// Drops every byte no scanner still needs. Buffers an output already views are never changed:
// the retained tail moves to a fresh buffer instead, so no token text is ever copied.
void Lexer::compact() {
  if (owned_referenced_) {
    out_.text_storage.push_back(owned_);
    owned_shared_ = true;
    owned_referenced_ = false;
  }
  if (keep_borrowed_ && !input_owned_) return;
  std::size_t needed = index_;
  if (scanner_holds_text()) {
    if (start_.offset < base_) base::internal_fault("retained lexer start precedes input buffer");
    needed = rel(start_);
  }
  needed = std::min(needed, input_.size());
  const std::string_view tail = input_.substr(needed);
  if (tail.empty()) {
    owned_.reset();
    input_owned_ = false;
    owned_shared_ = false;
    input_ = std::string_view();
  } else if (input_owned_ && !owned_shared_) {
    if (needed > 0) owned_->erase(0, needed);
    input_ = *owned_;
  } else if (!input_owned_ && borrow_tail_) {
    input_ = tail;
  } else {
    auto fresh = std::make_shared<std::string>();
    fresh->reserve(std::max<std::size_t>(tail.size() * 2, 256));
    fresh->assign(tail);
    owned_ = std::move(fresh);
    input_owned_ = true;
    owned_shared_ = false;
    input_ = *owned_;
  }
  base_ += needed;
  index_ -= needed;
  avail_ = avail_ > needed ? avail_ - needed : 0;
  if (active_ == Scanner::kIdentity) identity_search_ -= needed;
}

// ---- the scan loop -----------------------------------------------------------------------

void Lexer::scan(bool final) {
  for (;;) {
    if (aborted_) {
      index_ = input_.size();
      return;
    }
    if (active_ != Scanner::kNone) {
      if (!resume(final)) return;
      continue;
    }
    scan_plain_run();
    if (index_ >= avail_) return;
    const std::size_t saved_index = index_;
    const std::uint64_t saved_line = line_;
    const std::uint64_t saved_column = column_;
    const std::size_t saved_tokens = emitted_count();
    const std::size_t saved_findings = out_.diagnostics.size();
    const std::uint64_t saved_count = diagnostic_count_;
    const std::uint8_t saved_kind = last_kind_;
    const Outcome outcome = dispatch(final);
    if (outcome == Outcome::kPending) {
      if (!final) return;
      continue;
    }
    // A chunk boundary may still extend what was just read ("~" then ">"): read it again with
    // the next chunk. Never undo a dispatch that aborted the lexer: the cap's findings stand.
    if (!final && outcome == Outcome::kExtendable && index_ == avail_ && !aborted_) {
      // Such a token never takes a line feed, so the line table has nothing to take back.
      if (line_ != saved_line) base::internal_fault("lexer roll-back over a line feed");
      index_ = saved_index;
      line_ = saved_line;
      column_ = saved_column;
      if (compact_out_ != nullptr) {
        compact_out_->resize(saved_tokens);
      } else {
        out_.tokens.resize(saved_tokens);
      }
      out_.diagnostics.resize(saved_findings);
      diagnostic_count_ = saved_count;
      last_kind_ = saved_kind;
      return;
    }
  }
}

namespace {

enum : std::uint8_t {
  kRunOther = 0,
  kRunBlank,
  kRunIdentifier,
  kRunPunctuation,
  kRunLineFeed,
  kRunQuote,
  kRunDigit,
  kRunAddress,
  kRunSlash,
};

constexpr std::array<std::uint8_t, 256> make_run_classes() {
  std::array<std::uint8_t, 256> t{};
  t[' '] = t['\t'] = kRunBlank;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kRunIdentifier;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kRunIdentifier;
  t['_'] = kRunIdentifier;
  for (int c = '0'; c <= '9'; ++c) t[c] = kRunDigit;
  for (char c : std::string_view("{}[]()<>=:,;@"))
    t[static_cast<unsigned char>(c)] = kRunPunctuation;
  t['\n'] = kRunLineFeed;
  t['"'] = t['\''] = t['`'] = kRunQuote;
  t['$'] = t['?'] = kRunAddress;
  t['/'] = kRunSlash;
  return t;
}
constexpr std::array<std::uint8_t, 256> kRunClasses = make_run_classes();

constexpr std::array<TokenKind, 128> make_punctuation_kinds() {
  std::array<TokenKind, 128> t{};
  t['{'] = TokenKind::kLeftBrace;
  t['}'] = TokenKind::kRightBrace;
  t['['] = TokenKind::kLeftBracket;
  t[']'] = TokenKind::kRightBracket;
  t['('] = TokenKind::kLeftParen;
  t[')'] = TokenKind::kRightParen;
  t['<'] = TokenKind::kLeftAngle;
  t['>'] = TokenKind::kRightAngle;
  t['='] = TokenKind::kEquals;
  t[':'] = TokenKind::kColon;
  t[','] = TokenKind::kComma;
  t[';'] = TokenKind::kSemicolon;
  t['@'] = TokenKind::kAt;
  return t;
}
constexpr std::array<TokenKind, 128> kPunctuationKinds = make_punctuation_kinds();

// Characters that keep a digit run going or turn it into a fraction, exponent or temporal text.
inline bool continues_number(unsigned char c) {
  return kRunClasses[c] == kRunDigit || c == '_' || c == '.' || c == 'e' || c == 'E' || c == '-' ||
         c == ':';
}

// The bytes that end a temporal text (begun by a digit, no "&" in it) or an address outside
// quotes and brackets, where their scanners complete them: the two share their terminators.
inline bool ends_temporal_or_address(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ')' || c == ',' || c == ']' ||
         c == '}' || c == '/';
}

// What after "//" makes a structured line comment, which counts its characters.
inline bool opens_structured_line_comment(char c) {
  return c == '!' || c == '#' || c == '(' || c == '?' || c == '@' || c == '[' || c == '{';
}

}  // namespace

// The common tokens, decided entirely inside the available input, read in one tight loop. Each
// is exactly what the dispatch would make of it and none could be undone (a character follows
// it), so the loop only has to stop at anything else and leave it to the dispatch.
template <bool kCompact>
void Lexer::scan_plain_run_as() {
  const char* const data = input_.data();
  const std::size_t end = avail_;
  const std::uint64_t base = base_;
  const bool newlines = config_.emit_newlines;
  const bool keep_comments = config_.emit_comments;
  std::vector<Token>& tokens = out_.tokens;
  // The position lives in locals for the whole run: token stores cannot alias them, so they stay
  // in registers, and they go back to the members once at the end. Every byte the loop takes is
  // ASCII, one column each, so a column is its offset less the line's origin: the offset where
  // column 1 is (or would be, had the line's earlier characters been ASCII).
  std::size_t i = index_;
  std::uint64_t line = line_;
  std::size_t origin = i - static_cast<std::size_t>(column_ - 1);  // modular: may wrap
  auto column_at = [&](std::size_t at) __attribute__((always_inline)) {
    return std::uint64_t{1} + (at - origin);
  };
  std::size_t emitted = 0;
  TokenKind last = TokenKind::kEof;
  // The lists and the populate mark in locals too: a token's flags byte may alias any member, so
  // read through `this` they would be loaded again after every token.
  std::vector<CompactToken>* const compact = compact_out_;
  LineTable* const lines = lines_;
  std::size_t populate_at = kCompact ? compact_populated_tokens_ : 0;
  auto put_compact = [&](CompactToken token) __attribute__((always_inline)) {
    if (compact->size() == compact->capacity()) [[unlikely]] {
      grow_compact_list(1);
      populate_at = compact_populated_tokens_;
    }
    compact->push_back(token);
    ++emitted;
  };
  // A token from byte `from` to `to` of the current line.
  auto put = [&](TokenKind kind, std::size_t from, std::size_t to, std::uint8_t flags,
                 std::uint8_t hints = 0) __attribute__((always_inline)) {
    last = kind;
    if constexpr (kCompact) {
      put_compact(CompactToken{static_cast<std::uint32_t>(base + from),
                               static_cast<std::uint32_t>(to - from), kind, flags, hints});
    } else {
      if (tokens.size() == tokens.capacity()) grow_token_list();
      Token& token = append_token(tokens, kind, std::string_view(data + from, to - from), line,
                                  column_at(from), base + from, line, column_at(to), base + to);
      if (kind == TokenKind::kQuotedString) token.quote = static_cast<char>(flags);
      ++emitted;
    }
  };
  // Blanks after a token are taken here rather than by another turn of the switch; the last
  // byte before `end` stays for the dispatch, as in the loop itself. When that byte is no blank
  // (a source usually ends with a line feed), a blank run ends before it unbounded.
  auto is_blank_at = [&](std::size_t at) __attribute__((always_inline)) {
    return kRunClasses[static_cast<unsigned char>(data[at])] == kRunBlank;
  };
  const bool blank_last = end > 0 && is_blank_at(end - 1);
  auto skip_blanks = [&] __attribute__((always_inline)) {
    if (!blank_last) [[likely]] {
      while (is_blank_at(i)) ++i;
    } else {
      while (i + 1 < end && is_blank_at(i)) ++i;
    }
  };
  // A name or a value is usually followed by punctuation ("=", ":", ",", a closer): taken here
  // by one branch rather than another turn of the switch, whose jump predicts worse.
  auto take_punctuation = [&] __attribute__((always_inline)) {
    const auto p = static_cast<unsigned char>(data[i]);
    if (i + 1 < end && kRunClasses[p] == kRunPunctuation) {
      put(kPunctuationKinds[p], i, i + 1, 0);
      ++i;
      skip_blanks();
    }
  };
  while (i + 1 < end) {
    const auto c = static_cast<unsigned char>(data[i]);
    switch (kRunClasses[c]) {
      case kRunBlank:
        ++i;
        skip_blanks();
        continue;
      case kRunIdentifier: {
        const std::size_t j = skip_identifier_bytes(data, i + 1, end);
        if (j >= end) break;
        put(keyword_kind(std::string_view(data + i, j - i)), i, j, 0);
        i = j;
        skip_blanks();
        take_punctuation();
        continue;
      }
      case kRunDigit: {
        std::size_t j = skip_digits(data, i + 1, end);
        // Digits and at most a fraction, no zero leading another digit: a plain decimal.
        std::uint8_t hints = c != '0' || j == i + 1 ? kCompactPlainDecimal : 0;
        if (j + 1 < end && data[j] == '.' && is_digit_byte(static_cast<unsigned char>(data[j + 1]))) {
          // A fraction: it ends at anything but a digit, "_" or an exponent mark.
          j = skip_digits(data, j + 2, end);
          if (j >= end || data[j] == '_' || data[j] == 'e' || data[j] == 'E') break;
        } else if (j < end && (data[j] == '-' || data[j] == ':')) {
          // A date or time: the temporal scanner's text, when its end is in sight and it holds
          // no finding (those, and texts with "&", take the long way).
          const std::size_t k = skip_temporal_bytes(data, j, end);
          const std::string_view text(data + i, k - i);
          if (k >= end || !ends_temporal_or_address(data[k]) ||
              (!temporal_plainly_valid(text) && validate_temporal_literal(text).has_value())) {
            break;
          }
          j = k;
          hints = 0;
        } else if (j >= end || continues_number(static_cast<unsigned char>(data[j]))) {
          break;
        }
        put(TokenKind::kNumber, i, j, 0, hints);
        i = j;
        skip_blanks();
        take_punctuation();
        continue;
      }
      case kRunPunctuation:
        put(kPunctuationKinds[c], i, i + 1, 0);
        ++i;
        skip_blanks();
        continue;
      case kRunLineFeed:
        if (newlines) {
          last = TokenKind::kNewline;
          if constexpr (kCompact) {
            put_compact(CompactToken{static_cast<std::uint32_t>(base + i), 1, TokenKind::kNewline, 0});
          } else {
            if (tokens.size() == tokens.capacity()) grow_token_list();
            append_token(tokens, TokenKind::kNewline, "\n", line, column_at(i), base + i, line + 1,
                         1, base + i + 1);
            ++emitted;
          }
        }
        ++line;
        ++i;
        origin = i;
        if (lines != nullptr) lines->add_line_start(base + i);
        if constexpr (kCompact) {
          if (compact->size() >= populate_at) [[unlikely]] {
            populate_compact_ahead();
            populate_at = compact_populated_tokens_;
          }
        }
        skip_blanks();
        continue;
      case kRunQuote: {
        // Only strings of plain characters; escapes, control and wide characters go the long
        // way, and so does one that ends the input (the run reads on past each token).
        const std::size_t j = find_printable_string_end(data, i + 1, end, static_cast<char>(c));
        if (j + 1 >= end || data[j] != static_cast<char>(c)) break;
        put(TokenKind::kQuotedString, i, j + 1, c, c == '"' ? kCompactPlainText : 0);
        i = j + 1;
        skip_blanks();
        take_punctuation();
        continue;
      }
      case kRunAddress: {
        // "$" after "~" or "~>" is a token of its own; no token of this loop is either.
        if (c == '$' && emitted == 0 &&
            (last_kind_ == static_cast<std::uint8_t>(TokenKind::kTilde) ||
             last_kind_ == static_cast<std::uint8_t>(TokenKind::kTildeArrow))) {
          break;
        }
        // Quotes and brackets in an address, or an end out of sight, take the long way.
        const std::size_t j = skip_address_bytes(data, i + 1, end);
        if (j >= end || !ends_temporal_or_address(data[j])) break;
        put(TokenKind::kAddress, i, j, 0);
        i = j;
        skip_blanks();
        take_punctuation();
        continue;
      }
      case kRunSlash: {
        // A plain line comment that is not kept leaves nothing: skipped to its line break. Kept
        // comments, structured ones, block comments and lines with wide characters go the long
        // way.
        if (keep_comments || data[i + 1] != '/' || i + 2 >= end ||
            opens_structured_line_comment(data[i + 2])) {
          break;
        }
        const std::size_t j = find_line_break_or_wide(data, i + 2, end);
        if (j >= end || static_cast<unsigned char>(data[j]) >= 0x80) break;
        i = j;
        continue;
      }
      default:
        break;
    }
    break;
  }
  index_ = i;
  line_ = line;
  column_ = column_at(i);
  if (emitted != 0) {
    last_kind_ = static_cast<std::uint8_t>(last);
    if (input_owned_) owned_referenced_ = true;
  }
}

bool Lexer::resume(bool final) {
  switch (active_) {
    case Scanner::kQuotedString:
      return scan_quoted(final);
    case Scanner::kComment:
      return scan_comment(final);
    case Scanner::kNumber:
      return scan_number(final);
    case Scanner::kPrefixed:
      return scan_prefixed(final);
    case Scanner::kSeparator:
      return scan_separator(final);
    case Scanner::kIdentifier:
      return scan_identifier(final);
    case Scanner::kIdentity:
      return scan_identity(final);
    case Scanner::kAddress:
      return scan_address(final);
    case Scanner::kShebang:
      return scan_shebang(final);
    case Scanner::kPendingCr:
      return scan_pending_cr(final);
    case Scanner::kNone:
      break;
  }
  base::internal_fault("lexer scanner resumed while inactive");
}

void Lexer::activate(Scanner which, const Position& start) {
  active_ = which;
  start_ = start;
}

// ---- the first-character dispatch --------------------------------------------------------

Lexer::Outcome Lexer::dispatch(bool final) {
  const Position start = here();
  const auto c = static_cast<unsigned char>(input_[index_]);
  const int next = peek_at(index_ + 1);
  auto single = [&](TokenKind kind) {
    advance_ascii();
    emit_text(kind, start);
    return Outcome::kExtendable;
  };
  switch (c) {
    case ' ':
    case '\t':
      // A run of blanks at once; the last blank of a chunk is left to the roll-back as if each
      // blank had been dispatched alone.
      advance_ascii();
      while (index_ < avail_ && (input_[index_] == ' ' || input_[index_] == '\t') &&
             (final || index_ + 1 < avail_)) {
        advance_ascii();
      }
      return Outcome::kExtendable;
    case '\n':
      advance_char();
      if (config_.emit_newlines) emit(TokenKind::kNewline, "\n", start);
      return Outcome::kFixed;
    case '\r':
      advance_ascii();
      activate(Scanner::kPendingCr, start);
      return scan_pending_cr(final) ? Outcome::kFixed : Outcome::kPending;
    case '"':
    case '\'':
    case '`':
    case '|':
      quote_ = static_cast<char>(c);
      symbolic_ = c == '|';
      escape_ = false;
      advance_ascii();
      activate(Scanner::kQuotedString, start);
      return scan_quoted(final) ? Outcome::kFixed : Outcome::kPending;
    case '#':
      if (start.line == 1 && next == '!' &&
          (start.offset == 0 || (start.offset == 3 && bom_seen_))) {
        advance_ascii();
        advance_ascii();
        activate(Scanner::kShebang, start);
        return scan_shebang(final) ? Outcome::kFixed : Outcome::kPending;
      }
      if (next >= 0 && base::is_ascii_hex_digit(static_cast<char>(next))) {
        advance_ascii();
        prefix_ = Prefix::kHex;
        activate(Scanner::kPrefixed, start);
        return scan_prefixed(final) ? Outcome::kFixed : Outcome::kPending;
      }
      return single(TokenKind::kHash);
    case '$':
      if (last_kind_ == static_cast<std::uint8_t>(TokenKind::kTilde) ||
          last_kind_ == static_cast<std::uint8_t>(TokenKind::kTildeArrow)) {
        return single(TokenKind::kDollar);
      }
      [[fallthrough]];
    case '?':
      advance_ascii();
      address_closers_.clear();
      address_quoted_ = false;
      escape_ = false;
      activate(Scanner::kAddress, start);
      return scan_address(final) ? Outcome::kFixed : Outcome::kPending;
    case '%':
      if (next >= 0 && (base::is_ascii_alnum(static_cast<char>(next)) || next == '!' ||
                        next == '&' || next == '+' || next == '-' || next == '.')) {
        advance_ascii();
        prefix_ = Prefix::kRadix;
        activate(Scanner::kPrefixed, start);
        return scan_prefixed(final) ? Outcome::kFixed : Outcome::kPending;
      }
      return single(TokenKind::kPercent);
    case '&':
      if (next >= 0 && next != '=' &&
          (base::is_ascii_alnum(static_cast<char>(next)) || next == '+' || next == '-' ||
           next == '/' || next == '_')) {
        advance_ascii();
        prefix_ = Prefix::kEncoding;
        activate(Scanner::kPrefixed, start);
        return scan_prefixed(final) ? Outcome::kFixed : Outcome::kPending;
      }
      return single(TokenKind::kAmpersand);
    case '(':
      return single(TokenKind::kLeftParen);
    case ')':
      return single(TokenKind::kRightParen);
    case ',':
      return single(TokenKind::kComma);
    case ':':
      return single(TokenKind::kColon);
    case ';':
      return single(TokenKind::kSemicolon);
    case '<':
      return single(TokenKind::kLeftAngle);
    case '=':
      return single(TokenKind::kEquals);
    case '>':
      return single(TokenKind::kRightAngle);
    case '@':
      return single(TokenKind::kAt);
    case '[':
      return single(TokenKind::kLeftBracket);
    case ']':
      return single(TokenKind::kRightBracket);
    case '{':
      return single(TokenKind::kLeftBrace);
    case '}':
      return single(TokenKind::kRightBrace);
    case '~':
      if (next == '>') {
        advance_ascii();
        return single(TokenKind::kTildeArrow);
      }
      return single(TokenKind::kTilde);
    case '+':
    case '-':
      if (next >= 0 && (base::is_ascii_digit(static_cast<char>(next)) || next == '.')) {
        advance_ascii();
        number_state_ = 0;
        number_temporal_ = false;
        activate(Scanner::kNumber, start);
        return scan_number(final) ? Outcome::kFixed : Outcome::kPending;
      }
      return single(TokenKind::kSymbol);
    case '.':
      if (next >= 0 && base::is_ascii_digit(static_cast<char>(next))) {
        advance_ascii();
        number_state_ = 2;
        number_temporal_ = false;
        activate(Scanner::kNumber, start);
        return scan_number(final) ? Outcome::kFixed : Outcome::kPending;
      }
      return single(TokenKind::kDot);
    case '/':
      if (next == '/') {
        advance_ascii();
        advance_ascii();
        comment_line_ = true;
        line_decision_ = 0;
        comment_count_ = 0;
        activate(Scanner::kComment, start);
        return scan_comment(final) ? Outcome::kFixed : Outcome::kPending;
      }
      {
        CommentInfo info{1, CommentBracket::kUnbracketed, CommentMarker::kPlain};
        char closer = 0;
        switch (next) {
          case '*':
            closer = '*';
            break;
          case '#':
            closer = '#';
            info.marker = CommentMarker::kHashMark;
            break;
          case '@':
            closer = '@';
            info.marker = CommentMarker::kAtMark;
            break;
          case '?':
            closer = '?';
            info.marker = CommentMarker::kQuestionMark;
            break;
          case '(':
            closer = ')';
            info = {1, CommentBracket::kParens, CommentMarker::kBracketForm};
            break;
          case '[':
            closer = ']';
            info = {1, CommentBracket::kBrackets, CommentMarker::kBracketForm};
            break;
          case '{':
            closer = '}';
            info = {1, CommentBracket::kBraces, CommentMarker::kBracketForm};
            break;
          default:
            return single(TokenKind::kSymbol);
        }
        advance_ascii();
        advance_ascii();
        comment_line_ = false;
        block_closer_ = closer;
        previous_was_closer_ = false;
        comment_structured_ = closer != '*';
        comment_info_ = info;
        comment_count_ = 0;
        activate(Scanner::kComment, start);
        return scan_comment(final) ? Outcome::kFixed : Outcome::kPending;
      }
    case '\\':
      advance_ascii();
      identity_search_ = index_;
      activate(Scanner::kIdentity, start);
      return scan_identity(final) ? Outcome::kFixed : Outcome::kPending;
    case '^':
      advance_ascii();
      separator_quoted_ = false;
      escape_ = false;
      activate(Scanner::kSeparator, start);
      return scan_separator(final) ? Outcome::kFixed : Outcome::kPending;
    case '!':
    case '*':
      return single(TokenKind::kSymbol);
    default:
      break;
  }
  if (base::is_ascii_digit(static_cast<char>(c))) {
    number_state_ = 0;
    number_temporal_ = true;
    activate(Scanner::kNumber, start);
    return scan_number(final) ? Outcome::kFixed : Outcome::kPending;
  }
  if (base::is_ascii_alpha(static_cast<char>(c)) || c == '_') {
    activate(Scanner::kIdentifier, start);
    return scan_identifier(final) ? Outcome::kFixed : Outcome::kPending;
  }
  // Control characters, DEL and every non-ASCII character; a byte-order mark only at offset 0.
  std::string shown;
  if (c < 0x80) {
    shown.push_back(static_cast<char>(c));
  } else {
    const base::Utf8Step step = base::decode_utf8(input_.substr(0, avail_), index_);
    if (step.valid && step.scalar == 0xFEFF && start.offset == 0) {
      advance_char();
      bom_seen_ = true;
      return Outcome::kFixed;
    }
    base::append_utf8(shown, step.scalar);  // the replacement character for invalid bytes
  }
  advance_char();
  report(lex_code(LexId::kUnexpectedCharacter),
         lex_message(LexId::kUnexpectedCharacter, {std::string_view(shown)}), start, here());
  return Outcome::kExtendable;
}

// ---- entry points ------------------------------------------------------------------------

LexOutput tokenize_source(std::string_view source, const LexerConfig& config) {
  Lexer lexer(config);
  lexer.keep_borrowed_ = true;
  // One list for the push and the finish, so the Eof joins without another growth.
  lexer.push_chunk(source);
  return lexer.finish();
}

namespace {

LexerConfig emit_config(bool emit_comments, bool emit_newlines) {
  LexerConfig config;
  config.emit_comments = emit_comments;
  config.emit_newlines = emit_newlines;
  return config;
}

}  // namespace

SourceTokenStream::SourceTokenStream(std::string_view source, bool emit_comments,
                                     bool emit_newlines, std::size_t window_bytes)
    : lexer_(emit_config(emit_comments, emit_newlines)),
      source_(source),
      window_bytes_(window_bytes == 0 ? 1 : window_bytes) {
  // The source outlives the stream: the lexer's view only grows over it, nothing is copied.
  lexer_.keep_borrowed_ = true;
}

LexOutput SourceTokenStream::next() {
  if (done_) return {};
  if (pushed_ < source_.size()) {
    const std::size_t piece = std::min(window_bytes_, source_.size() - pushed_);
    lexer_.push_chunk(source_.substr(pushed_, piece));
    pushed_ += piece;
    return lexer_.take_output();
  }
  done_ = true;
  return lexer_.finish();
}

std::expected<void, Diagnostic> tokenize_compact_into(CompactLexOutput& out,
                                                      std::string_view source, bool emit_comments,
                                                      bool emit_newlines) {
  out.tokens.clear();
  out.lines.clear();
  out.diagnostics.clear();
  if (source.size() >= kCompactSourceLimit) {
    Diagnostic d = make_diagnostic(DiagnosticId::kInputSizeExceeded,
                                   {static_cast<std::uint64_t>(source.size()),
                                    kCompactSourceLimit - 1});
    d.span = kOriginSpan;
    d.path = std::string("$");
    return std::unexpected(std::move(d));
  }
  // The lexer reads every byte up to the finding cap, if one ends the run: the line table is
  // filled as it goes, and only what it skips is searched for line feeds apart.
  out.lines.reserve_for(source.size());
  out.tokens.reserve(
      std::min(source.size() / kBytesPerTokenEstimate + 8, kMaxReservedCompactTokens));
  Lexer lexer(emit_config(emit_comments, emit_newlines));
  lexer.keep_borrowed_ = true;
  lexer.compact_out_ = &out.tokens;
  lexer.lines_ = &out.lines;
  lexer.push_chunk(source);
  out.diagnostics = lexer.finish().diagnostics;
  if (lexer.aborted_) {
    out.lines.add_line_starts_of(source, static_cast<std::size_t>(lexer.skipped_from_));
  }
  return {};
}

std::expected<CompactLexOutput, Diagnostic> tokenize_compact(std::string_view source,
                                                             bool emit_comments,
                                                             bool emit_newlines) {
  CompactLexOutput result;
  if (auto lexed = tokenize_compact_into(result, source, emit_comments, emit_newlines); !lexed)
    return std::unexpected(std::move(lexed.error()));
  return result;
}

LexOutput tokenize(std::string_view source, bool emit_comments, bool emit_newlines) {
  return tokenize_source(source, emit_config(emit_comments, emit_newlines));
}

LexOutput tokenize_with_growth_step(std::string_view source, bool emit_comments,
                                    bool emit_newlines) {
  LexerConfig config = emit_config(emit_comments, emit_newlines);
  config.growth_step = kZeltoGrowthStep;
  return tokenize_source(source, config);
}

std::uint64_t progressive_retention_budget(const CompileOptions& options) {
  const std::uint64_t widest =
      std::max({options.max_string_codepoints, options.max_key_segment_codepoints,
                options.max_path_characters});
  const std::uint64_t scaled = widest > (std::numeric_limits<std::uint64_t>::max() - 2) / 10
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : widest * 10 + 2;
  std::uint64_t budget = std::min(scaled, options.max_numeric_literal_characters);
  if (options.max_input_bytes.has_value()) budget = std::min(budget, *options.max_input_bytes);
  return budget;
}

Lexer new_progressive_lexer(const CompileOptions& options) {
  LexerConfig config;
  config.emit_newlines = true;
  config.structured_comment_limit = options.max_structured_comment_characters;
  config.retained_token_budget = progressive_retention_budget(options);
  return Lexer(config);
}

Lexer new_structured_comment_lexer(const CompileOptions& options) {
  LexerConfig config;
  config.structured_comment_limit = options.max_structured_comment_characters;
  return Lexer(config);
}

LexOutput lexer_push(Lexer& lexer, std::string_view chunk) { return lexer.push(chunk); }
LexOutput lexer_push(Lexer& lexer, std::string&& chunk) { return lexer.push(std::move(chunk)); }
LexOutput lexer_finish(Lexer& lexer) { return lexer.finish(); }

}  // namespace ovra::core
