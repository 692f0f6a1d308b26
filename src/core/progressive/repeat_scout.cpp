// The repeat scout: the source read byte by byte as the lexer would split it, closely enough to
// follow bracket depth, texts, comments and the literals that may hold brackets or quotes, and
// the keys of the binding heads at depth zero put in a table of key hashes.
#include "core/progressive/repeat_scout.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "core/lexer/lexer_chars.h"
#include "core/lexer/token.h"
#include "core/validate/key_hash_set.h"

namespace ovra::core {

namespace {

using lexer_detail::has;
using lexer_detail::kEncodingChar;
using lexer_detail::kSeparatorChar;
using lexer_detail::skip_address_bytes;
using lexer_detail::skip_identifier_bytes;

// The stretch of source read between two looks at the table and at the stop request.
constexpr std::size_t kScoutStretch = 65536;

// The bytes the reader stops at outside texts and comments; every other byte belongs to a token
// that neither opens nor closes anything.
constexpr std::array<bool, 256> make_stops() {
  std::array<bool, 256> t{};
  for (char c : std::string_view("\n\r,{[(<}])>\"'`|/\\$?^&")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> kStops = make_stops();

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_line_break(char c) { return c == '\n' || c == '\r'; }
bool starts_identifier(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Follows the source in order, a stretch at a time, as the lexer splits it: the depth of the
// brackets open, and whether the next token starts a top-level binding. It is a hint's reader:
// where it and the lexer part (a quote inside a temporal text, say), it may see a repeat that is
// none or miss one, which costs the road time or memory, never its result.
class HeadScanner {
 public:
  explicit HeadScanner(std::string_view source) : s_(source) {
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    if (s_.substr(i_).starts_with("#!")) i_ = line_break_from(i_);
  }

  bool done() const { return i_ >= s_.size(); }

  // Reads on to the first token boundary at or past `limit`, the hashes of the binding keys met
  // appended to `keys`.
  void read_until(std::size_t limit, std::vector<std::uint64_t>& keys) {
    const std::size_t n = s_.size();
    const char* const d = s_.data();
    if (limit > n) limit = n;
    while (i_ < limit) {
      if (head_) {
        while (i_ < n && is_blank(d[i_])) ++i_;
        if (i_ >= n) return;
        // Comments the lexer drops leave the next token at the head.
        if (d[i_] == '/' && i_ + 1 < n && block_comment_closer(d[i_ + 1]) != 0) {
          i_ = block_comment_end(i_);
          continue;
        }
        head_ = false;
        read_key(keys);
        continue;
      }
      while (i_ < limit && !kStops[static_cast<unsigned char>(d[i_])]) ++i_;
      if (i_ >= limit) return;
      take_stop();
    }
  }

 private:
  // A key at i_, when one starts there: read past, and filed when "=" or ":" follows. Otherwise
  // i_ is left where it was, for the main loop.
  void read_key(std::vector<std::uint64_t>& keys) {
    const char c = s_[i_];
    std::size_t end;
    if (starts_identifier(c)) {
      end = skip_identifier_bytes(s_.data(), i_, s_.size());
    } else if (c == '"' || c == '\'') {
      end = quoted_end(i_, false);
    } else {
      return;
    }
    const std::string_view key = s_.substr(i_, end - i_);
    i_ = end;
    std::size_t j = end;
    while (j < s_.size() && is_blank(s_[j])) ++j;
    // Header fields ("ovra:...", "ovra:header = {...}") make no body events.
    if (j < s_.size() && (s_[j] == '=' || s_[j] == ':') && key != "ovra") {
      keys.push_back(KeyHashSet::stored_hash(key));
    }
  }

  void take_stop() {
    const char c = s_[i_];
    switch (c) {
      case '\n':
      case '\r':
      case ',':
        ++i_;
        head_ = depth_ == 0;
        return;
      case '{':
      case '[':
      case '(':
      case '<':
        ++depth_;
        ++i_;
        return;
      case '}':
      case ']':
      case ')':
        close();
        ++i_;
        return;
      case '>':
        // "~>" is an arrow, and a ">" before a backtick text is the trimtick marker: neither
        // closes a bracket.
        if (!(i_ > 0 && s_[i_ - 1] == '~') && next_token_byte(i_ + 1) != '`') close();
        ++i_;
        return;
      case '"':
      case '\'':
      case '`':
        i_ = quoted_end(i_, false);
        return;
      case '|':
        i_ = quoted_end(i_, true);
        return;
      case '/':
        if (i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
          i_ = line_break_from(i_ + 2);
        } else if (i_ + 1 < s_.size() && block_comment_closer(s_[i_ + 1]) != 0) {
          i_ = block_comment_end(i_);
        } else {
          ++i_;
        }
        return;
      case '\\': {
        // A structural identity runs to the next backslash wherever it is; alone it is a symbol.
        const void* close = std::memchr(s_.data() + i_ + 1, '\\', s_.size() - i_ - 1);
        i_ = close == nullptr ? i_ + 1
                              : static_cast<std::size_t>(static_cast<const char*>(close) -
                                                         s_.data()) + 1;
        return;
      }
      case '$':
        // After "~" or "~>" a "$" is a token of its own.
        if (follows_tilde()) {
          ++i_;
          return;
        }
        i_ = address_end(i_ + 1);
        return;
      case '?':
        i_ = address_end(i_ + 1);
        return;
      case '^':
        i_ = separator_end(i_ + 1);
        return;
      case '&': {
        // An encoding literal may hold "/" and "=".
        std::size_t j = i_ + 1;
        if (j < s_.size() && s_[j] != '=') {
          while (j < s_.size() && has(static_cast<unsigned char>(s_[j]), kEncodingChar)) ++j;
        }
        i_ = j;
        return;
      }
      default:
        ++i_;
        return;
    }
  }

  void close() { depth_ -= depth_ > 0 ? 1 : 0; }

  std::size_t line_break_from(std::size_t j) const {
    while (j < s_.size() && !is_line_break(s_[j])) ++j;
    return j;
  }

  char next_token_byte(std::size_t j) const {
    while (j < s_.size() && is_blank(s_[j])) ++j;
    return j < s_.size() ? s_[j] : '\0';
  }

  // Whether the token before i_ is "~" or "~>".
  bool follows_tilde() const {
    std::size_t j = i_;
    while (j > 0 && is_blank(s_[j - 1])) --j;
    if (j > 0 && s_[j - 1] == '>') --j;
    return j > 0 && s_[j - 1] == '~';
  }

  // Past the text whose quote is at `start`: its closing quote, or the source's end; a symbolic
  // text ends at a line break too, which it takes.
  std::size_t quoted_end(std::size_t start, bool symbolic) const {
    const char quote = s_[start];
    for (std::size_t j = start + 1; j < s_.size(); ++j) {
      j = lexer_detail::find_plain_string_end(s_.data(), j, s_.size(), quote);
      if (j >= s_.size()) break;
      const char c = s_[j];
      if (c == '\\') {
        ++j;
      } else if (c == quote || (symbolic && is_line_break(c))) {
        return j + 1;
      }
    }
    return s_.size();
  }

  // Past the block comment whose "/" is at `start`: its closer and "/", or the source's end.
  std::size_t block_comment_end(std::size_t start) const {
    const char closer = block_comment_closer(s_[start + 1]);
    for (std::size_t j = start + 3; j < s_.size(); ++j) {
      const void* slash = std::memchr(s_.data() + j, '/', s_.size() - j);
      if (slash == nullptr) break;
      j = static_cast<std::size_t>(static_cast<const char*>(slash) - s_.data());
      if (s_[j - 1] == closer) return j + 1;
    }
    return s_.size();
  }

  // The end of the address whose first byte past its sigil is at `j`: quoted parts and bracketed
  // parts held whole, and a terminator outside them.
  std::size_t address_end(std::size_t j) {
    closers_.clear();
    while (j < s_.size()) {
      if (closers_.empty()) j = skip_address_bytes(s_.data(), j, s_.size());
      if (j >= s_.size()) break;
      const char c = s_[j];
      if (c == '"') {
        j = quoted_end(j, false);
        continue;
      }
      if (c == '(' || c == '<' || c == '[') {
        closers_.push_back(c == '(' ? ')' : c == '<' ? '>' : ']');
      } else if (closers_.empty()) {
        if (is_blank(c) || is_line_break(c) || c == ')' || c == ',' || c == '/' || c == ']' ||
            c == '}') {
          return j;
        }
      } else if (c == closers_.back()) {
        closers_.pop_back();
      }
      ++j;
    }
    return s_.size();
  }

  // The end of the separator literal whose first byte past "^" is at `j`: its characters and
  // quoted parts, which a line break ends.
  std::size_t separator_end(std::size_t j) const {
    while (j < s_.size()) {
      const char c = s_[j];
      if (c == '"' || c == '\'') {
        std::size_t k = j + 1;
        while (k < s_.size() && s_[k] != c && !is_line_break(s_[k])) k += s_[k] == '\\' ? 2 : 1;
        if (k >= s_.size() || s_[k] != c) return k < s_.size() ? k : s_.size();
        j = k + 1;
      } else if (has(static_cast<unsigned char>(c), kSeparatorChar)) {
        ++j;
      } else {
        return j;
      }
    }
    return s_.size();
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::uint64_t depth_ = 0;
  bool head_ = true;  // the next token starts a top-level binding if it is a key
  std::string closers_;
};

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

// A stretch at a time, its keys put in the table in one pass whose slot loads overlap.
void RepeatScout::read(std::string_view source) {
  try {
    HeadScanner heads(source);
    KeyHashSet table;
    std::vector<std::uint64_t> keys;
    for (std::size_t limit = kScoutStretch; !heads.done(); limit += kScoutStretch) {
      if (stopping_.load(std::memory_order_relaxed)) return;
      heads.read_until(limit, keys);
      if (limit == kScoutStretch) {
        // Sized once for the keys the source holds if it goes on as it began (a sixteenth more):
        // the table's doublings would hold the old and the new table at once, and a pass to
        // count the source's lines cost a third of the reading.
        table.reserve(keys.size() * 17 / 16 * (source.size() / kScoutStretch + 1));
      }
      if (!table.insert_all(keys)) {
        repeat_seen_.store(true, std::memory_order_relaxed);
        return;
      }
      keys.clear();
    }
  } catch (...) {
    // Out of memory, say: a scout that cannot read gives no hint, which is always sound, and
    // the road reads the same source and reports whatever went wrong there.
  }
}

}  // namespace ovra::core
