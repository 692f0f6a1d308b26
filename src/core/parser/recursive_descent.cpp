// The recursive-descent parser: bindings, keys, identities, attribute blocks, values,
// containers, references and datatype annotations over one token list.
#include "core/parser/recursive_descent.h"

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <string_view>

#include "base/pages.h"
#include "base/internal_fault.h"
#include "core/lexer/lexer.h"
#include "core/number_text.h"
#include "core/parser/datatype_text.h"
#include "core/parser/datatype_tokens.h"
#include "core/parser/literals.h"
#include "core/parser/parser_diagnostics.h"
#include "core/parser/token_rules.h"

namespace ovra::core {

std::string datatype_text_of_tokens(std::span<const Token> tokens) {
  std::size_t size = 0;
  for (const Token& t : tokens) size += t.text.size();
  std::string text;
  text.reserve(size);
  auto append_visible = [&text](std::string_view piece) {
    for (char c : piece)
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  };
  for (const Token& t : tokens) {
    if (t.kind == TokenKind::kNumber) {
      append_visible(canonical_number_text(t.text));
    } else {
      append_visible(t.text);
    }
  }
  return text;
}

namespace {

using K = TokenKind;
using Id = ParserDiagnosticId;
template <typename T>
using Result = std::expected<T, Diagnostic>;

struct Block {
  AttributeMap map;
  std::vector<std::string> order;
};

absl::string_view absl_view(std::string_view s) { return absl::string_view(s.data(), s.size()); }

// A level buffer larger than this leaves with its container instead of being copied from.
constexpr std::size_t kKeptLevelBytes = std::size_t{1} << 20;

// Blocks up to this many entries look for a repeated key by scanning the keys before; larger
// ones switch to a hash set so a huge block stays linear.
constexpr std::size_t kLinearKeyScanLimit = 16;

// Element lists for the containers being parsed, one per container nesting level. A
// container adds each element to its level's list and parses it in place there: deeper
// containers only touch deeper levels, so the element does not move while it is being built
// (the outer list of levels may reallocate, which moves no element). At the end the elements
// leave as one list of the exact size, or, for a very large container, the level's buffer
// itself leaves (no element moves; its spare tail was never touched). After a failure they are
// dropped. Each level keeps a modest buffer for the next container of that level.
template <typename T>
struct Levels {
  std::vector<std::vector<T>> lists;
  std::size_t active = 0;  // frames open now; the innermost owns lists[active - 1]
};

template <typename T>
class LevelFrame {
 public:
  explicit LevelFrame(Levels<T>& levels) : levels_(levels), level_(levels.active++) {
    if (level_ == levels.lists.size()) levels.lists.emplace_back();
  }
  LevelFrame(const LevelFrame&) = delete;
  LevelFrame& operator=(const LevelFrame&) = delete;
  ~LevelFrame() {
    std::vector<T>& mine = levels_.lists[level_];
    if (mine.capacity() * sizeof(T) > kKeptLevelBytes) {
      std::vector<T>().swap(mine);
    } else {
      mine.clear();
    }
    --levels_.active;
  }

  T& add() { return levels_.lists[level_].emplace_back(); }
  T& last() { return levels_.lists[level_].back(); }
  std::size_t size() const { return levels_.lists[level_].size(); }
  std::span<T> elements() { return levels_.lists[level_]; }

  std::vector<T> take() {
    std::vector<T>& mine = levels_.lists[level_];
    if (mine.capacity() * sizeof(T) > kKeptLevelBytes) return std::move(mine);
    std::vector<T> out;
    out.reserve(mine.size());
    out.insert(out.end(), std::make_move_iterator(mine.begin()),
               std::make_move_iterator(mine.end()));
    mine.clear();
    return out;
  }

 private:
  Levels<T>& levels_;
  std::size_t level_;
};

// A run of container openers longer than this fails wherever it starts: at its first opener over
// the depth limit, or within the nesting ceiling's levels inside it. The parser reads no further
// into it than that (only recovery walks it, looking for a binding head), so past these tokens a
// streamed run's windows made of openers alone are counted, not queued.
constexpr std::size_t kHeldRunTokens = 2 * kParserNestingCeiling;

// The tokens the parser reads: a whole list from the caller, or a source lexed a window at a
// time into a queue. The queue only grows at its end between releases, so a reference to a token
// stays valid while the parser holds it; tokens before the binding in progress are released.
// Inside a long run of openers, whole windows of openers may be counted without being queued
// (the gap): any token there reads as the run's opener before the gap.
class ParserTokens {
 public:
  explicit ParserTokens(std::span<const Token> all) : fixed_(all) {}
  ParserTokens(SourceTokenStream& stream, std::vector<LexerDiagnostic>& findings)
      : stream_(&stream), findings_(&findings) {
    refill();
  }

  bool streaming() const { return stream_ != nullptr; }

  // Token `i`, or the final Eof for any index past it. The parser reads near its cursor, so
  // the window it last read from answers nearly every call.
  const Token& operator[](std::size_t i) {
    if (!streaming()) return fixed_[std::min(i, fixed_.size() - 1)];
    if (i - window_start_ < window_size_) return window_[i - window_start_];
    if (i - gap_start_ < gap_end_ - gap_start_) return gap_stand_in_;
    return locate(i);
  }
  // True when token `i` exists (the final Eof included).
  bool has(std::size_t i) {
    if (!streaming()) return i < fixed_.size();
    if (i - window_start_ < window_size_) return true;
    fill_to(i);
    return i < end_;
  }
  bool is_last(std::size_t i) { return !has(i + 1); }

  // The end of the run of container openers that starts at token `from`. Once `held` of its
  // tokens are queued, a streamed window holding only openers is counted into the gap instead.
  std::size_t opener_run_end(std::size_t from, std::size_t held) {
    std::size_t i = from;
    while (true) {
      if (streaming() && i == end_ && i - from >= held && !stream_->done() &&
          (gap_end_ == end_ || gap_end_ <= base_)) {
        count_opener_window((*this)[i - 1]);
        continue;
      }
      if (!has(i) || !is_container_opener((*this)[i].kind)) return i;
      ++i;
    }
  }

  // Tokens `from` to `to` (exclusive) as one span; `scratch` holds them when they are queued.
  std::span<const Token> range(std::size_t from, std::size_t to, std::vector<Token>& scratch) {
    if (stream_ == nullptr) return fixed_.subspan(from, to - from);
    scratch.clear();
    for (std::size_t i = from; i < to; ++i) scratch.push_back((*this)[i]);
    return scratch;
  }

  // Nothing before token `i` is read again.
  // Nothing before token `i` is read again; the last token queued always stays.
  void release_before(std::size_t i) {
    if (end_ == 0) return;
    base_ = std::max(base_, std::min(i, end_ - 1));
    while (chunks_.size() > 1 && chunks_.front().start + chunks_.front().tokens.size() <= base_) {
      if (window_ == chunks_.front().tokens.data()) window_size_ = 0;
      chunks_.pop_front();
    }
  }

  // A bound on the number of top-level bindings, for reserving their list: newlines and commas
  // outside brackets part them (generic commas only raise the sum), and each takes at least
  // three tokens. Reserving it keeps the large binding list from regrowing. A streamed source,
  // whose tokens do not exist yet, takes the estimate read off its line starts: a bound there
  // would reserve a binding for every line of every nested object. (The identity set is left to
  // grow: sizing it up front for every identity measured slower.)
  std::size_t binding_bound() const {
    if (streaming()) return source_binding_estimate(stream_->source());
    std::size_t partings = 1;
    std::size_t depth = 0;
    for (const Token& t : fixed_) {
      switch (t.kind) {
        case TokenKind::kNewline:
          ++partings;
          break;
        case TokenKind::kComma:
          partings += depth == 0;
          break;
        case TokenKind::kLeftBrace:
        case TokenKind::kLeftBracket:
        case TokenKind::kLeftParen:
          ++depth;
          break;
        case TokenKind::kRightBrace:
        case TokenKind::kRightBracket:
        case TokenKind::kRightParen:
          depth -= depth > 0;
          break;
        default:
          break;
      }
    }
    return std::min(partings, fixed_.size() / 3 + 1);
  }

 private:
  // The tokens of one lexed window, kept as the lexer made them: they never move, so a token
  // read stays valid while later windows are queued.
  struct Chunk {
    std::vector<Token> tokens;
    std::size_t start = 0;  // index of tokens[0]
  };

  // Lexes windows until token `i` is queued or the source is done.
  void fill_to(std::size_t i) {
    if (i < base_) base::internal_fault("parser read a released token");
    while (i >= end_ && !stream_->done()) refill();
  }

  // The slow road of operator[]: queues windows as needed and reads from the chunk holding `i`.
  [[gnu::noinline]] const Token& locate(std::size_t i) {
    fill_to(i);
    if (end_ == 0) base::internal_fault("parser read an empty token stream");
    i = std::min(i, end_ - 1);
    if (i - gap_start_ < gap_end_ - gap_start_) return gap_stand_in_;
    auto chunk = std::upper_bound(chunks_.begin(), chunks_.end(), i,
                                  [](std::size_t at, const Chunk& c) { return at < c.start; });
    --chunk;
    window_ = chunk->tokens.data();
    window_start_ = chunk->start;
    window_size_ = chunk->tokens.size();
    return window_[i - window_start_];
  }

  void refill() { queue(stream_->next()); }

  void queue(LexOutput&& part) {
    for (LexerDiagnostic& finding : part.diagnostics) findings_->push_back(std::move(finding));
    if (!part.tokens.empty()) {
      const std::size_t count = part.tokens.size();
      chunks_.push_back(Chunk{std::move(part.tokens), end_});
      end_ += count;
    }
    for (auto& buffer : part.text_storage) storage_.push_back(std::move(buffer));
  }

  // Lexes the next window: openers alone lengthen the gap (which `opener`, a token of the run
  // just before it, stands in for); anything else is queued.
  void count_opener_window(const Token& opener) {
    LexOutput part = stream_->next();
    const bool openers_only =
        !part.tokens.empty() &&
        std::all_of(part.tokens.begin(), part.tokens.end(),
                    [](const Token& t) { return is_container_opener(t.kind); });
    if (!openers_only) {
      queue(std::move(part));
      return;
    }
    if (gap_end_ != end_) {
      gap_stand_in_ = opener;
      gap_start_ = end_;
    }
    end_ += part.tokens.size();
    gap_end_ = end_;
    for (LexerDiagnostic& finding : part.diagnostics) findings_->push_back(std::move(finding));
    for (auto& buffer : part.text_storage) storage_.push_back(std::move(buffer));
  }

  std::span<const Token> fixed_;
  SourceTokenStream* stream_ = nullptr;
  std::vector<LexerDiagnostic>* findings_ = nullptr;
  std::deque<Chunk> chunks_;
  std::size_t base_ = 0;  // tokens before it are released
  std::size_t end_ = 0;   // tokens queued so far
  const Token* window_ = nullptr;  // the chunk read last
  std::size_t window_start_ = 0;
  std::size_t window_size_ = 0;
  std::size_t gap_start_ = 0;  // the gap: tokens counted, not queued
  std::size_t gap_end_ = 0;
  Token gap_stand_in_;
  std::vector<std::shared_ptr<const std::string>> storage_;
};

class Parser {
 public:
  Parser(ParserTokens tokens, const ParserLimits& limits)
      : tokens_(std::move(tokens)), limits_(limits) {}

  ParseOutput parse_recovering() {
    ParseOutput out;
    out.bindings.reserve(binding_bound());
    base::PagesAhead pages;
    while (true) {
      skip_newlines();
      release_done_tokens();
      if (at(K::kEof)) break;
      const std::size_t start = pos_;
      // Each binding is built in its final place; a failed one is dropped again.
      ParsedBinding& binding = out.bindings.emplace_back();
      pages.follow_list(out.bindings);
      auto parsed = parse_binding(binding);
      if (parsed) {
        if (auto delimiter = expect_binding_delimiter(); !delimiter) {
          out.diagnostics.push_back(std::move(delimiter.error()));
          recover(start);
        }
      } else {
        out.bindings.pop_back();
        out.diagnostics.push_back(std::move(parsed.error().diagnostic));
        recover(start);
      }
    }
    return out;
  }

  Result<std::vector<ParsedBinding>> parse_strict() {
    std::vector<ParsedBinding> bindings;
    bindings.reserve(binding_bound());
    base::PagesAhead pages;
    while (true) {
      skip_newlines();
      release_done_tokens();
      if (at(K::kEof)) return bindings;
      if (at(K::kColon)) return std::unexpected(error_here(Id::kExpectedKey));
      const std::size_t start = pos_;
      ParsedBinding& fresh = bindings.emplace_back();
      pages.follow_list(bindings);
      auto binding = parse_binding(fresh);
      if (!binding) {
        bindings.pop_back();
        // A stray token where a binding should start is skipped; an "Expected key" raised
        // anywhere else (inside a value, an object, an attribute block) is a real error.
        const ParserFailure& f = binding.error();
        const bool stray_start = f.id == Id::kExpectedKey && f.diagnostic.span &&
                                 f.diagnostic.span->start == tok(start).start;
        if (!stray_start) return std::unexpected(std::move(binding.error().diagnostic));
        recover(start);
        if (at(K::kEof)) return std::unexpected(std::move(binding.error().diagnostic));
        continue;
      }
      if (auto delimiter = expect_binding_delimiter(); !delimiter)
        return std::unexpected(std::move(delimiter.error()));
    }
  }

 private:
  std::size_t binding_bound() const { return tokens_.binding_bound(); }

  // Between top-level bindings: what comes before is never read again, except the last token
  // ahead of the newlines that end it (a span may name it).
  void release_done_tokens() {
    if (!tokens_.streaming()) return;
    std::size_t keep = pos_;
    while (keep > 0 && tok(keep - 1).kind == K::kNewline) --keep;
    tokens_.release_before(keep == 0 ? 0 : keep - 1);
  }

  // ---- Token operations ----------------------------------------------------------------------

  const Token& tok(std::size_t i) const { return tokens_[i]; }
  const Token& cur() const { return tokens_[pos_]; }  // advance() keeps pos_ in range
  const Token& next() const { return tok(pos_ + 1); }
  const Token& prev() const { return tok(pos_ == 0 ? 0 : pos_ - 1); }
  const Token& prev_non_newline() const {
    std::size_t i = pos_;
    while (i > 0 && tok(i - 1).kind == K::kNewline) --i;
    return tok(i == 0 ? 0 : i - 1);
  }
  bool at(K k) const { return cur().kind == k; }
  void advance() {
    if (!tokens_.is_last(pos_)) ++pos_;
  }
  std::size_t skip_newlines() {
    std::size_t n = 0;
    while (at(K::kNewline)) {
      advance();
      ++n;
    }
    return n;
  }
  Diagnostic error_here(Id id, std::initializer_list<MessageArg> args = {}) const {
    return parser_diagnostic(id, span_of(cur()), args);
  }
  std::unexpected<Diagnostic> fail(Id id, std::initializer_list<MessageArg> args = {}) const {
    return std::unexpected(error_here(id, args));
  }

  // Skips to the next key-start token followed by "=", ":" or "@", or to Eof. A failure that
  // consumed nothing moves on by one token first, so the loop always advances. The tokens passed
  // are released on the way, as far as the next binding would release them (the last token
  // ahead of newlines stays): a skipped stretch of any length holds a window or two.
  void recover(std::size_t start) {
    if (pos_ == start) advance();
    std::size_t significant = start;  // the last token passed that is not a newline
    for (std::size_t passed = 1; !at(K::kEof); ++passed) {
      if (is_binding_head(cur(), next())) return;
      if (!at(K::kNewline)) significant = pos_;
      advance();
      if (passed % kReleaseStride == 0 && tokens_.streaming()) tokens_.release_before(significant);
    }
  }
  static constexpr std::size_t kReleaseStride = 4096;

  // Bounds the call stack for any input: every recursive entry passes through here.
  Result<bool> enter() {
    if (recursion_ >= kParserNestingCeiling)
      return fail(Id::kNestingCeilingExceeded, {recursion_ + 1, kParserNestingCeiling});
    ++recursion_;
    return true;
  }
  void leave() { --recursion_; }

  // ---- Bindings ------------------------------------------------------------------------------

  Result<bool> expect_binding_delimiter() {
    if (at(K::kComma)) {
      advance();
      skip_newlines();
      return true;
    }
    if (skip_newlines() > 0 || at(K::kEof)) return true;
    return fail(Id::kExpectedBindingDelimiter);
  }

  Result<bool> expect_member_delimiter(K closing, Id message) {
    const bool newline = skip_newlines() > 0;
    if (at(K::kComma)) {
      const Token& before = prev();
      const Token& comma = cur();
      advance();
      if (is_separator_comma(before, comma, cur()))
        return std::unexpected(parser_diagnostic(Id::kInvalidSeparatorComma, span_of(comma)));
      skip_newlines();
      return true;
    }
    if (newline || at(closing)) return true;
    return fail(message);
  }

  // Writes the key into `key` (empty on entry); `header` tells an "ovra:" header field.
  // `key` is a binding's ParsedText or an attribute item's std::string.
  template <typename KeyText>
  std::expected<bool, ParserFailure> parse_key(KeyText& key, bool& header) {
    const Token& t = cur();
    header = false;
    if (is_bare_key_kind(t.kind)) {
      advance();
      key.assign(t.text);
      if (t.text != "ovra") return true;
      const std::size_t after = pos_;
      skip_newlines();
      if (!at(K::kColon)) {
        pos_ = after;
        return true;
      }
      advance();
      skip_newlines();
      if (!at(K::kIdentifier)) return fail(Id::kExpectedHeaderField);
      std::string header_key(t.text);
      header_key.push_back(':');
      header_key.append(cur().text);
      key = header_key;
      header = true;
      advance();
      return true;
    }
    if (t.kind == K::kQuotedString) {
      if (t.quote == '`') return fail(Id::kBacktickKey);
      // A quoted key is taken whether or not it decodes: a bad one left at the cursor would
      // head the next binding again and report the same finding twice.
      advance();
      auto decoded = decode_string_token(t.text, span_of(t));
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      if (decoded->empty()) return std::unexpected(parser_diagnostic(Id::kEmptyKey, span_of(t)));
      key = std::move(*decoded);
      return true;
    }
    return std::unexpected(parser_failure(Id::kExpectedKey, span_of(cur())));
  }

  // An identity at the cursor, written into `identity`; nothing happens without one.
  template <typename OptionalText>
  Result<bool> parse_structural_identity(OptionalText& identity) {
    if (!at(K::kStructuralIdentity)) return true;
    const Token& t = cur();
    advance();
    if (!identities_.insert(absl_view(t.text)).second)
      return std::unexpected(parser_diagnostic(Id::kDuplicateIdentity, span_of(t), {t.text}));
    identity.emplace(t.text);
    return true;
  }

  // ":" already consumed and newlines skipped; the annotation, checked as a binding datatype.
  Result<std::string> parse_checked_datatype() {
    std::uint64_t components = 0;
    auto text = parse_datatype_annotation(0, components);
    if (!text) return text;
    if (auto bad = check_node_binding_datatype(*text, span_of(prev_non_newline())))
      return std::unexpected(std::move(*bad));
    return text;
  }

  // Fills `b`, which starts empty; on a failure `b` holds a partial binding the caller drops.
  [[gnu::noinline]] std::expected<bool, ParserFailure> parse_binding(ParsedBinding& b) {
    const Position start = cur().start;
    if (auto key = parse_key(b.key, b.is_header); !key) return key;
    skip_newlines();
    if (at(K::kStructuralIdentity)) {
      OptionalParsedText identity;
      if (auto parsed = parse_structural_identity(identity); !parsed)
        return std::unexpected(std::move(parsed.error()));
      b.extras().identity = std::move(identity);
    }
    skip_newlines();
    if (at(K::kAt)) {
      auto block = parse_attribute_block(1);
      if (!block) return std::unexpected(std::move(block.error()));
      BindingExtras& extras = b.extras();
      extras.attributes = std::move(block->map);
      extras.attribute_order = std::move(block->order);
      skip_newlines();
      if (at(K::kAt)) return fail(Id::kSecondBindingBlock);
    }
    if (at(K::kColon)) {
      advance();
      skip_newlines();
      if (at(K::kColon)) return fail(Id::kExpectedDatatype);
      auto datatype = parse_checked_datatype();
      if (!datatype) return std::unexpected(std::move(datatype.error()));
      b.extras().datatype = std::move(*datatype);
    }
    skip_newlines();
    if (!at(K::kEquals)) return fail(Id::kExpectedEqualsAfterKey, {b.key.view()});
    advance();
    skip_newlines();
    if (auto value = parse_nested_value(b.value); !value)
      return std::unexpected(std::move(value.error()));
    b.span = Span{start, prev().end};
    return true;
  }

  // ---- Attribute blocks ----------------------------------------------------------------------

  Result<Block> parse_attribute_block(std::uint64_t depth) {
    if (depth > limits_.max_attribute_depth)
      return fail(Id::kAttributeDepthExceeded, {depth, limits_.max_attribute_depth});
    advance();  // "@"
    skip_newlines();
    if (!at(K::kLeftBrace)) return fail(Id::kExpectedBraceAfterAt);
    advance();
    auto entered = enter();
    if (!entered) return std::unexpected(std::move(entered.error()));
    auto block = parse_attribute_entries(Id::kExpectedAttributeDelimiter,
                                         Id::kExpectedEqualsAfterAttributeKey, depth);
    leave();
    if (block) advance();  // "}"
    return block;
  }

  [[gnu::noinline]] Result<Block> parse_attribute_entries(Id delimiter, Id equals,
                                                          std::uint64_t depth) {
    LevelFrame<AttributeMapItem> items(item_levels_);
    // Keys seen so far, kept only once a block outgrows the linear scan.
    std::optional<absl::flat_hash_set<std::string>> seen;
    while (true) {
      skip_newlines();
      if (at(K::kRightBrace)) break;
      const Token& key_token = cur();
      AttributeMapItem& item = items.add();
      bool header = false;
      if (auto key = parse_key(item.key, header); !key)
        return std::unexpected(std::move(key.error().diagnostic));
      if (is_reserved_attribute_key(item.key)) return fail(Id::kReservedAttributeKey, {item.key});
      AttributeEntry& entry = item.entry;
      skip_newlines();
      if (auto identity = parse_structural_identity(entry.identity); !identity)
        return std::unexpected(std::move(identity.error()));
      skip_newlines();
      if (at(K::kAt)) {
        auto block = parse_attribute_block(depth + 1);
        if (!block) return std::unexpected(std::move(block.error()));
        entry.attributes = std::move(block->map);
        entry.attribute_order = std::move(block->order);
        skip_newlines();
        if (at(K::kAt)) return fail(Id::kSecondEntryBlock);
      }
      if (at(K::kColon)) {
        advance();
        skip_newlines();
        auto datatype = parse_checked_datatype();
        if (!datatype) return std::unexpected(std::move(datatype.error()));
        entry.datatype = std::move(*datatype);
      }
      skip_newlines();
      if (!at(K::kEquals)) return fail(equals);
      advance();
      skip_newlines();
      if (at(K::kLeftBrace)) {
        advance();
        auto entered = enter();
        if (!entered) return std::unexpected(std::move(entered.error()));
        auto members = parse_attribute_entries(Id::kExpectedObjectMemberDelimiter,
                                               Id::kExpectedEqualsAfterMemberKey, 0);
        leave();
        if (!members) return std::unexpected(std::move(members.error()));
        advance();  // "}"
        entry.object_members = std::move(members->map);
        entry.object_member_order = std::move(members->order);
      } else {
        entry.value = Box<ParsedValue>(ParsedValue());
        if (auto value = parse_nested_value(*entry.value); !value)
          return std::unexpected(std::move(value.error()));
      }
      entry.span = Span{key_token.start, prev().end};
      if (key_repeats(items, seen))
        return std::unexpected(
            parser_diagnostic(Id::kDuplicateKey, span_of(key_token), {items.last().key}));
      auto delimited = expect_member_delimiter(K::kRightBrace, delimiter);
      if (!delimited) return std::unexpected(std::move(delimited.error()));
    }
    std::vector<std::string> order;
    order.reserve(items.size());
    for (const AttributeMapItem& item : items.elements()) order.push_back(item.key);
    return Block{AttributeMap::from_items(items.take()), std::move(order)};
  }

  // True when the last entry's key is among the keys before it; records it once the set is
  // in use.
  static bool key_repeats(LevelFrame<AttributeMapItem>& items,
                          std::optional<absl::flat_hash_set<std::string>>& seen) {
    const std::span<AttributeMapItem> all = items.elements();
    const std::string& key = all.back().key;
    const std::span<AttributeMapItem> before = all.first(all.size() - 1);
    if (!seen && before.size() < kLinearKeyScanLimit) {
      for (const AttributeMapItem& item : before)
        if (item.key == key) return true;
      return false;
    }
    if (!seen) {
      seen.emplace();
      seen->reserve(before.size() * 2);
      for (const AttributeMapItem& item : before) seen->insert(item.key);
    }
    return !seen->insert(key).second;
  }

  // ---- Values --------------------------------------------------------------------------------
  //
  // Every value is parsed into a slot its container (or binding, or entry) already holds, so a
  // value is never moved on its way up; on a failure the slot holds a partial value that its
  // owner drops.

  // Length of the run of opening tokens at the cursor; the run's end is kept so a deep run is
  // measured once, not once per level.
  std::uint64_t opening_run() {
    if (pos_ < run_start_ || pos_ >= run_end_) {
      run_start_ = pos_;
      run_end_ = tokens_.opener_run_end(pos_, kHeldRunTokens);
    }
    return run_end_ - pos_;
  }

  Result<bool> parse_nested_value(ParsedValue& out) {
    if (!is_container_opener(cur().kind)) return parse_scalar(out);
    const std::uint64_t reach = depth_ + opening_run();
    if (reach > limits_.max_value_nesting_depth)
      return fail(Id::kNestingDepthExceeded, {reach, limits_.max_value_nesting_depth});
    auto entered = enter();
    if (!entered) return entered;
    ++depth_;
    auto parsed = parse_container(out);
    --depth_;
    leave();
    return parsed;
  }

  // The recursive path (containers) and the scalar path live in separate frames so that each
  // level of nesting costs the stack as little as possible.
  Result<bool> parse_container(ParsedValue& out) {
    switch (cur().kind) {
      case K::kLeftBrace:
        return parse_object(out);
      case K::kLeftBracket:
        return parse_list(out);
      case K::kLeftParen:
        return parse_tuple(out);
      case K::kLeftAngle:
        return parse_node(out);
      default:
        return parse_scalar(out);
    }
  }

  [[gnu::noinline]] Result<bool> parse_list(ParsedValue& out) {
    advance();
    auto& list = out.node.emplace<ListNode>();
    if (auto items = parse_value_sequence(K::kRightBracket, Id::kExpectedListDelimiter, list.items);
        !items)
      return items;
    advance();
    return true;
  }

  [[gnu::noinline]] Result<bool> parse_scalar(ParsedValue& out) {
    const Token& t = cur();
    switch (t.kind) {
      case K::kRightAngle: {
        advance();
        const Token& s = cur();
        if (s.kind != K::kQuotedString || s.quote != '`') return fail(Id::kTrimtickNeedsBacktick);
        advance();
        auto value = trimtick_literal_value(s.text, span_of(s));
        if (!value) return std::unexpected(std::move(value.error()));
        out = std::move(*value);
        return true;
      }
      case K::kTilde:
      case K::kTildeArrow:
        return parse_reference(out);
      case K::kSymbol:
        if (t.text == "-") {
          if (auto v = signed_special_literal(t, next())) {
            advance();
            advance();
            out = std::move(*v);
            return true;
          }
        } else if (t.text == "!") {
          return parse_null_literal(out);
        }
        break;
      default: {
        // A literal token is consumed even when it draws a finding.
        auto written = write_single_token_literal(t, out);
        if (!written || *written) {
          advance();
          return written;
        }
        break;
      }
    }
    return fail(Id::kUnexpectedToken, {t.text});
  }

  // On a failure the cursor stays on a bad sentinel word, or past a quoted reason.
  Result<bool> parse_null_literal(ParsedValue& out) {
    const Token& bang = cur();
    advance();
    const Token& t = cur();
    auto value = null_literal_value(bang, t);
    if (t.kind == K::kQuotedString || (t.kind == K::kIdentifier && value)) advance();
    if (!value) return std::unexpected(std::move(value.error()));
    out = std::move(*value);
    return true;
  }

  [[gnu::noinline]] Result<bool> parse_object(ParsedValue& out) {
    advance();  // "{"
    skip_newlines();
    auto& object = out.node.emplace<ObjectNode>();
    LevelFrame<ParsedBinding> members(member_levels_);
    while (!at(K::kRightBrace)) {
      if (auto member = parse_binding(members.add()); !member)
        return std::unexpected(std::move(member.error().diagnostic));
      auto delimited = expect_member_delimiter(K::kRightBrace, Id::kExpectedObjectMemberDelimiter);
      if (!delimited) return delimited;
    }
    advance();
    object.members = members.take();
    return true;
  }

  Result<bool> parse_value_sequence(K closing, Id delimiter, std::vector<ParsedValue>& target) {
    LevelFrame<ParsedValue> items(value_levels_);
    skip_newlines();
    while (!at(closing)) {
      if (auto item = parse_anonymous_value(items.add()); !item) return item;
      auto delimited = expect_member_delimiter(closing, delimiter);
      if (!delimited) return delimited;
    }
    target = items.take();
    return true;
  }

  [[gnu::noinline]] Result<bool> parse_tuple(ParsedValue& out) {
    advance();  // "("
    skip_newlines();
    auto& tuple = out.node.emplace<TupleLiteral>();
    LevelFrame<ParsedValue> items(value_levels_);
    while (!at(K::kRightParen)) {
      if (auto item = parse_anonymous_value(items.add()); !item) return item;
      if (at(K::kComma)) {
        advance();
        skip_newlines();
        if (at(K::kComma)) return fail(Id::kExpectedTupleDelimiter);
      } else if (at(K::kNewline)) {
        skip_newlines();
      } else if (!at(K::kRightParen)) {
        return fail(Id::kExpectedTupleDelimiter);
      }
    }
    advance();
    tuple.items = items.take();
    return true;
  }

  Result<bool> parse_anonymous_value(ParsedValue& out) {
    if (!at(K::kColon) && !at(K::kAt) && !at(K::kStructuralIdentity))
      return parse_nested_value(out);
    return parse_typed_value(out);
  }

  [[gnu::noinline]] Result<bool> parse_typed_value(ParsedValue& out) {
    TypedValue& typed = *out.node.emplace<Box<TypedValue>>(TypedValue{});
    if (auto identity = parse_structural_identity(typed.identity); !identity) return identity;
    skip_newlines();
    if (at(K::kAt)) {
      auto block = parse_attribute_block(1);
      if (!block) return std::unexpected(std::move(block.error()));
      typed.attributes = std::move(block->map);
      typed.attribute_order = std::move(block->order);
      skip_newlines();
      if (at(K::kAt)) return fail(Id::kSecondAnonymousBlock);
    }
    if (at(K::kColon)) {
      advance();
      skip_newlines();
      auto datatype = parse_checked_datatype();
      if (!datatype) return std::unexpected(std::move(datatype.error()));
      typed.datatype = std::move(*datatype);
    }
    skip_newlines();
    if (!at(K::kEquals)) return fail(Id::kExpectedEqualsAfterHead);
    advance();
    skip_newlines();
    typed.value = Box<ParsedValue>(ParsedValue());
    return parse_nested_value(*typed.value);
  }

  [[gnu::noinline]] Result<bool> parse_node(ParsedValue& out) {
    const std::size_t open = pos_;
    advance();  // "<"
    skip_newlines();
    NodeLiteral& node = *out.node.emplace<Box<NodeLiteral>>(NodeLiteral{});
    const Token& tag = cur();
    if (is_bare_key_kind(tag.kind)) {
      node.tag.assign(tag.text);
      advance();
    } else if (tag.kind == K::kQuotedString) {
      if (tag.quote == '`') return fail(Id::kBacktickNodeTag);
      advance();  // taken even when it fails, like a quoted key
      auto decoded = decode_string_token(tag.text, span_of(tag));
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      if (decoded->empty())
        return std::unexpected(parser_diagnostic(Id::kEmptyNodeTag, span_of(tag)));
      node.tag = std::move(*decoded);
    } else {
      return fail(Id::kExpectedNodeTag);
    }
    node.head_span = span_of(tag);
    skip_newlines();
    if (auto identity = parse_structural_identity(node.identity); !identity) return identity;
    if (node.identity) node.head_span.end = prev().end;
    skip_newlines();
    if (at(K::kAt)) {
      auto block = parse_attribute_block(1);
      if (!block) return std::unexpected(std::move(block.error()));
      node.attribute_blocks.push_back(std::move(block->map));
      node.attribute_order = std::move(block->order);
      node.head_span.end = prev().end;
      skip_newlines();
      if (at(K::kAt)) return fail(Id::kSecondNodeBlock);
    }
    if (at(K::kColon)) {
      advance();
      std::uint64_t components = 0;
      auto datatype = parse_datatype_annotation(0, components);
      if (!datatype) return std::unexpected(std::move(datatype.error()));
      node.head_span.end = prev_non_newline().end;
      if (!is_valid_node_head_datatype(*datatype)) return fail(Id::kNodeHeadDatatype);
      node.datatype = std::move(*datatype);
    }
    skip_newlines();
    if (at(K::kRightAngle)) {
      advance();
    } else {
      if (!at(K::kLeftParen)) return fail(Id::kExpectedNodeOpen);
      advance();
      if (auto children =
              parse_value_sequence(K::kRightParen, Id::kExpectedNodeChildDelimiter, node.children);
          !children)
        return children;
      advance();  // ")"
      skip_newlines();
      if (!at(K::kRightAngle)) return fail(Id::kExpectedNodeClose);
      advance();
    }
    std::size_t raw_size = 0;
    for (std::size_t i = open; i < pos_; ++i) raw_size += tokens_[i].text.size();
    node.raw.reserve(raw_size);
    for (std::size_t i = open; i < pos_; ++i) node.raw.append(tokens_[i].text);
    return true;
  }

  // ---- References ----------------------------------------------------------------------------

  // A quoted segment at the cursor, decoded; empty text is rejected. The token is taken even
  // when it fails, like a quoted key, so recovery never restarts on it.
  Result<std::string> quoted_segment() {
    const Token& t = cur();
    advance();
    auto decoded = decode_string_token(t.text, span_of(t));
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    if (decoded->empty())
      return std::unexpected(parser_diagnostic(Id::kEmptyQuotedSegment, span_of(t)));
    return decoded;
  }

  // "[" consumed: a quoted key and "]".
  Result<std::string> bracketed_key(Id expected_quoted, Id expected_close) {
    if (!at(K::kQuotedString)) return fail(expected_quoted);
    auto key = quoted_segment();
    if (!key) return key;
    if (!at(K::kRightBracket)) return fail(expected_close);
    advance();
    return key;
  }

  Result<std::string> parse_reference_name() {
    const Token& t = cur();
    if (is_bare_key_kind(t.kind)) {
      advance();
      return std::string(t.text);
    }
    if (t.kind == K::kQuotedString) return quoted_segment();
    return fail(Id::kExpectedReferenceSegment);
  }

  [[gnu::noinline]] Result<bool> parse_reference(ParsedValue& out) {
    const Token& sigil = cur();
    const bool pointer = sigil.kind == K::kTildeArrow;
    advance();
    // Segments gather in a reused list and leave in one of the exact size.
    std::vector<ReferenceSegment>& path = segments_;
    path.clear();
    auto member = [&](Result<std::string>&& key) -> Result<bool> {
      if (!key) return std::unexpected(std::move(key.error()));
      path.push_back(ReferenceSegment{ReferenceSegmentKind::kMember, std::move(*key), 0});
      return true;
    };
    Result<bool> step = true;
    if (at(K::kLeftBracket)) {
      advance();
      step = member(
          bracketed_key(Id::kExpectedQuotedReferenceKey, Id::kExpectedCloseQuotedReferenceKey));
    } else if (at(K::kDollar)) {
      advance();
      if (!at(K::kDot)) return fail(Id::kExpectedDotAfterDollar);
      advance();
      if (at(K::kLeftBracket)) {
        advance();
        step =
            member(bracketed_key(Id::kExpectedQuotedMemberKey, Id::kExpectedCloseQuotedMemberKey));
      } else {
        step = member(parse_reference_name());
      }
    } else {
      step = member(parse_reference_name());
    }
    if (!step) return std::unexpected(std::move(step.error()));
    while (true) {
      if (at(K::kDot)) {
        const K after = next().kind;
        advance();
        if (after == K::kLeftBracket) {
          advance();
          step = member(
              bracketed_key(Id::kExpectedQuotedMemberKey, Id::kExpectedCloseQuotedMemberKey));
        } else if (after == K::kAt) {
          advance();
          if (!at(K::kDot)) return fail(Id::kExpectedDotAfterAttributeMarker);
          advance();
          Result<std::string> key =
              at(K::kLeftBracket) ? (advance(), bracketed_key(Id::kExpectedQuotedAttributeKey,
                                                              Id::kExpectedCloseQuotedAttributeKey))
                                  : parse_reference_name();
          if (!key) return std::unexpected(std::move(key.error()));
          path.push_back(ReferenceSegment{ReferenceSegmentKind::kAttribute, std::move(*key), 0});
        } else {
          step = member(parse_reference_name());
        }
      } else if (at(K::kLeftBracket)) {
        advance();
        if (at(K::kQuotedString)) {
          auto key = quoted_segment();
          if (!key) return std::unexpected(std::move(key.error()));
          if (!at(K::kRightBracket)) return fail(Id::kExpectedCloseQuotedKey);
          advance();
          step = member(std::move(key));
        } else if (at(K::kNumber)) {
          const Token& number = cur();
          advance();
          const auto index = reference_index_value(number.text);
          if (!index) return fail(Id::kInvalidIndexSegment);
          if (!at(K::kRightBracket)) return fail(Id::kExpectedCloseIndexSegment);
          advance();
          path.push_back(ReferenceSegment{ReferenceSegmentKind::kIndex, std::string(), *index});
        } else {
          return fail(Id::kExpectedIndexSegment);
        }
      } else {
        break;
      }
      if (!step) return std::unexpected(std::move(step.error()));
    }
    const Span span{sigil.start, prev().end};
    std::vector<ReferenceSegment> exact(std::make_move_iterator(path.begin()),
                                        std::make_move_iterator(path.end()));
    path.clear();
    if (pointer) {
      out = ParsedValue(PointerReference{std::move(exact), span});
    } else {
      out = ParsedValue(CloneReference{std::move(exact), span});
    }
    return true;
  }

  // ---- Datatype annotations ------------------------------------------------------------------

  Result<bool> count_component(std::uint64_t& components, const Token& t) {
    ++components;
    if (components > limits_.max_datatype_components)
      return std::unexpected(parser_diagnostic(Id::kDatatypeComponentsExceeded, span_of(t),
                                               {components, limits_.max_datatype_components}));
    return true;
  }

  [[gnu::noinline]] Result<std::string> parse_datatype_annotation(std::uint64_t depth,
                                                                  std::uint64_t& components) {
    if (auto counted = count_component(components, cur()); !counted)
      return std::unexpected(std::move(counted.error()));
    if (at(K::kQuotedString)) return fail(Id::kQuotedTypeName);
    if (!is_bare_key_kind(cur().kind)) return fail(Id::kExpectedDatatype);
    const std::size_t name_index = pos_;
    const std::string_view name = cur().text;
    advance();
    skip_newlines();
    if (at(K::kLeftAngle)) {
      const Token& open = cur();
      advance();
      if (depth > limits_.max_generic_depth)
        return std::unexpected(parser_diagnostic(Id::kGenericDepthExceeded, span_of(open),
                                                 {depth, limits_.max_generic_depth}));
      if (name == "radix")
        return std::unexpected(parser_diagnostic(Id::kRadixAngle, span_of(open)));
      skip_newlines();
      std::uint64_t arguments = 0;
      while (true) {
        if (is_bare_key_kind(cur().kind)) {
          auto entered = enter();
          if (!entered) return std::unexpected(std::move(entered.error()));
          auto nested = parse_datatype_annotation(depth + 1, components);
          leave();
          if (!nested) return nested;
        } else if (at(K::kNumber)) {
          if (auto counted = count_component(components, cur()); !counted)
            return std::unexpected(std::move(counted.error()));
          advance();
        } else {
          return fail(Id::kExpectedGenericArgument);
        }
        ++arguments;
        if (arguments > limits_.max_generic_arguments)
          return std::unexpected(parser_diagnostic(Id::kGenericArgumentsExceeded,
                                                   span_of(prev_non_newline()),
                                                   {arguments, limits_.max_generic_arguments}));
        skip_newlines();
        if (at(K::kRightAngle)) {
          advance();
          break;
        }
        if (!at(K::kComma)) return fail(Id::kExpectedGenericComma);
        advance();
        skip_newlines();
      }
    }
    skip_newlines();
    if (at(K::kLeftBracket)) {
      advance();
      skip_newlines();
      std::uint64_t values = 0;
      while (true) {
        const Token& v = cur();
        if (v.kind == K::kQuotedString || v.kind == K::kNumber) {
          if (v.kind == K::kNumber && !is_valid_number_text(v.text))
            return std::unexpected(parser_diagnostic(Id::kInvalidNumber, span_of(v), {v.text}));
          ++values;
          if (values > limits_.max_clarifier_values)
            return std::unexpected(parser_diagnostic(Id::kClarifierValuesExceeded, span_of(v),
                                                     {values, limits_.max_clarifier_values}));
          if (auto counted = count_component(components, v); !counted)
            return std::unexpected(std::move(counted.error()));
          advance();
        } else if (v.kind == K::kRightBracket && values == 0) {
          return fail(Id::kEmptyClarifier);
        } else {
          return fail(Id::kExpectedClarifierValue);
        }
        skip_newlines();
        if (at(K::kComma)) {
          advance();
          skip_newlines();
          continue;
        }
        if (at(K::kRightBracket)) {
          advance();
          break;
        }
        return fail(Id::kExpectedClarifierComma);
      }
      skip_newlines();
      if (at(K::kLeftBracket)) return fail(Id::kSecondClarifierList);
    }
    std::string text = datatype_text_of_tokens(tokens_.range(name_index, pos_, datatype_tokens_));
    if (auto unsupported = check_generic_support(text, span_of(prev_non_newline())))
      return std::unexpected(std::move(*unsupported));
    return text;
  }

  // Mutable: reading a token may lex the next window.
  mutable ParserTokens tokens_;
  std::vector<Token> datatype_tokens_;
  ParserLimits limits_;
  std::size_t pos_ = 0;
  absl::flat_hash_set<absl::string_view> identities_;
  // Items of the sequences, members of the objects and entries of the blocks being parsed.
  Levels<ParsedValue> value_levels_;
  Levels<ParsedBinding> member_levels_;
  Levels<AttributeMapItem> item_levels_;
  std::vector<ReferenceSegment> segments_;
  std::uint64_t depth_ = 0;
  std::uint64_t recursion_ = 0;
  std::size_t run_start_ = 0;
  std::size_t run_end_ = 0;
};

}  // namespace

ParseOutput rd_parse_recovering(std::span<const Token> tokens, const ParserLimits& limits) {
  return Parser(ParserTokens(tokens), limits).parse_recovering();
}

std::expected<std::vector<ParsedBinding>, Diagnostic> rd_parse_strict(std::span<const Token> tokens,
                                                                      const ParserLimits& limits) {
  return Parser(ParserTokens(tokens), limits).parse_strict();
}

ParseOutput rd_parse_stream_recovering(SourceTokenStream& stream,
                                       std::vector<LexerDiagnostic>& findings,
                                       const ParserLimits& limits) {
  return Parser(ParserTokens(stream, findings), limits).parse_recovering();
}

std::expected<std::vector<ParsedBinding>, Diagnostic> rd_parse_stream_strict(
    SourceTokenStream& stream, std::vector<LexerDiagnostic>& findings, const ParserLimits& limits) {
  return Parser(ParserTokens(stream, findings), limits).parse_strict();
}

}  // namespace ovra::core
