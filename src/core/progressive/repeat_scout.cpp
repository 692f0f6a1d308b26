// The repeat scout: the source lexed a window at a time, bracket depth followed, and the keys of
// the binding heads at depth zero put in a table of key hashes.
#include "core/progressive/repeat_scout.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "core/lexer/compact_token.h"
#include "core/parser/token_rules.h"
#include "core/validate/key_hash_set.h"

namespace ovra::core {

namespace {

using K = TokenKind;

constexpr std::size_t kScoutWindowBytes = 65536;
// A window cut inside a token (a text or comment over many lines) is lexed again twice as long,
// up to this length; a finding that longer windows do not end is the road's to report, and the
// scout gives up.
constexpr std::size_t kLongestScoutWindow = std::size_t{1} << 18;

// Follows the tokens of a source in order, across windows: the depth of the brackets open, and
// whether the token at hand starts a top-level binding.
class HeadReader {
 public:
  // Sized once for the bindings `source` seems to hold: the table's doublings would hold the old
  // and the new table at once, at the end of a large document.
  explicit HeadReader(std::string_view source) { keys_.reserve(source_binding_estimate(source)); }

  // Reads one token; `quote` is a quoted text's opening quote.
  void take(TokenKind kind, std::string_view text, char quote) {
    if (key_pending_) {
      key_pending_ = false;
      if (kind == K::kEquals || kind == K::kColon) batch_.push_back(key_hash_);
    }
    if (pending_closer_) {
      // A ">" before a backtick text is the trimtick marker, not a closing bracket.
      pending_closer_ = false;
      if (kind != K::kQuotedString || quote != '`') close();
    }
    switch (kind) {
      case K::kLeftBrace:
      case K::kLeftBracket:
      case K::kLeftParen:
      case K::kLeftAngle:
        ++depth_;
        at_head_ = false;
        break;
      case K::kRightBrace:
      case K::kRightBracket:
      case K::kRightParen:
        close();
        at_head_ = false;
        break;
      case K::kRightAngle:
        pending_closer_ = true;
        at_head_ = false;
        break;
      case K::kNewline:
      case K::kComma:
        at_head_ = depth_ == 0;
        break;
      case K::kEof:
        break;  // the end of a window
      default:
        // Header fields ("ovra:...", "ovra:header = {...}") make no body events.
        if (at_head_ && (is_bare_key_kind(kind) || (kind == K::kQuotedString && quote != '`')) &&
            text != "ovra") {
          key_hash_ = KeyHashSet::stored_hash(text);
          key_pending_ = true;
        }
        at_head_ = false;
        break;
    }
  }

  // Puts the keys read since the last call in the table, in one pass whose slot loads overlap;
  // false once a key has repeated.
  bool register_keys() {
    const bool fresh = keys_.insert_all(batch_);
    batch_.clear();
    return fresh;
  }

 private:
  void close() { depth_ -= depth_ > 0 ? 1 : 0; }

  KeyHashSet keys_;
  std::vector<std::uint64_t> batch_;
  std::uint64_t depth_ = 0;
  bool at_head_ = true;
  bool pending_closer_ = false;
  bool key_pending_ = false;  // a key whose next token decides, of hash key_hash_
  std::uint64_t key_hash_ = 0;
};

// The end of the window that starts at `start`: just past the first line feed `length` bytes
// on, or the source's end; nothing when that lies past kLongestScoutWindow (a line that long is
// not worth its tokens).
std::optional<std::size_t> scout_window_end(std::string_view source, std::size_t start,
                                            std::size_t length) {
  const std::size_t reach = std::min(source.size() - start, kLongestScoutWindow);
  if (reach <= length) {
    if (start + reach == source.size()) return source.size();
    length = reach;
  }
  const void* line_feed = std::memchr(source.data() + start + length, '\n', reach - length);
  if (line_feed == nullptr) return std::nullopt;
  return static_cast<std::size_t>(static_cast<const char*>(line_feed) - source.data()) + 1;
}

}  // namespace

RepeatScout::RepeatScout(std::string_view source) {
  if (source.size() < kScoutedBytes) return;
  try {
    reader_ = std::thread([this, source] { read(source); });
  } catch (const std::system_error&) {
    // No thread to be had: no hint either, and the roads go on as they would without it.
  }
}

bool RepeatScout::read_through() {
  if (reader_.joinable()) reader_.join();
  return repeat_seen();
}

RepeatScout::~RepeatScout() {
  if (!reader_.joinable()) return;
  stopping_.store(true, std::memory_order_relaxed);
  reader_.join();
}

// Windows that end with a whole line, each lexed on its own into compact tokens that the next
// one reuses: a window starts a line outside any token, so it lexes as the whole source does
// there, unless a token runs past its end (then it has a finding and is lexed longer).
void RepeatScout::read(std::string_view source) {
  try {
    CompactLexOutput lexed;
    HeadReader heads(source);
    std::size_t length = kScoutWindowBytes;
    for (std::size_t start = 0; start < source.size();) {
      if (stopping_.load(std::memory_order_relaxed)) return;
      const std::optional<std::size_t> cut = scout_window_end(source, start, length);
      if (!cut.has_value()) return;
      const std::size_t end = *cut;
      const std::string_view window = source.substr(start, end - start);
      if (!tokenize_compact_into(lexed, window, /*emit_comments=*/false, /*emit_newlines=*/true)) {
        return;
      }
      if (!lexed.diagnostics.empty()) {
        if (end == source.size() || length >= kLongestScoutWindow) return;
        length *= 2;
        continue;
      }
      for (const CompactToken& token : lexed.tokens) {
        heads.take(token.kind, window.substr(token.offset, token.length),
                   static_cast<char>(token.flags));
      }
      if (!heads.register_keys()) {
        repeat_seen_.store(true, std::memory_order_relaxed);
        return;
      }
      start = end;
      length = kScoutWindowBytes;
    }
  } catch (...) {
    // Out of memory, say: a scout that cannot read gives no hint, which is always sound, and
    // the road reads the same source and reports whatever went wrong there.
  }
}

}  // namespace ovra::core
