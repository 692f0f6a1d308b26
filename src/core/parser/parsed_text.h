// The texts of a parse tree in 16 bytes rather than std::string's 32 (or an optional's 40):
// texts of up to 14 bytes sit inside the record, longer ones in one heap block, or in a text
// arena while a parse fills one. Parse trees hold millions of them (a key and a literal per
// binding), so the record size is most of a tree's memory. Reads go through std::string_view;
// the type converts to std::string where one is wanted, so readers written against std::string
// keep compiling.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovra::core {

class OptionalParsedText;

// Bump storage for the long texts of one parse tree, released at once with it: a tree of a
// million long texts then costs a few large blocks rather than a million allocations and
// releases. Texts copied into it are never freed one by one; the arena must outlive every
// ParsedText that points into it (the tree's owner keeps both).
class TextArena {
 public:
  TextArena() = default;
  // A moved-from arena is empty: its room went with its blocks.
  TextArena(TextArena&& other) noexcept
      : blocks_(std::move(other.blocks_)),
        next_(std::exchange(other.next_, nullptr)),
        left_(std::exchange(other.left_, 0)),
        block_bytes_(std::exchange(other.block_bytes_, 0)) {}
  TextArena& operator=(TextArena&& other) noexcept {
    if (this != &other) {
      blocks_ = std::move(other.blocks_);
      next_ = std::exchange(other.next_, nullptr);
      left_ = std::exchange(other.left_, 0);
      block_bytes_ = std::exchange(other.block_bytes_, 0);
    }
    return *this;
  }
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;

  // A copy of `text` followed by a zero byte.
  const char* copy(std::string_view text) {
    const std::size_t need = text.size() + 1;
    if (need > left_) return copy_into_new_block(text);
    char* at = next_;
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = '\0';
    next_ += need;
    left_ -= need;
    return at;
  }
  bool empty() const noexcept { return blocks_.empty(); }

 private:
  const char* copy_into_new_block(std::string_view text);

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t block_bytes_ = 0;
};

namespace text_arena_detail {
// The arena long texts made on this thread go to; none outside a TextArenaScope.
inline thread_local TextArena* current = nullptr;
}  // namespace text_arena_detail

// While alive, the long texts of ParsedTexts made on this thread are copied into `arena`
// instead of heap blocks. Only a parse that hands its tree to the arena's owner opens one.
class TextArenaScope {
 public:
  explicit TextArenaScope(TextArena& arena) : outer_(text_arena_detail::current) {
    text_arena_detail::current = &arena;
  }
  ~TextArenaScope() { text_arena_detail::current = outer_; }
  TextArenaScope(const TextArenaScope&) = delete;
  TextArenaScope& operator=(const TextArenaScope&) = delete;

 private:
  TextArena* outer_;
};

class ParsedText {
 public:
  ParsedText() noexcept { set_small(0); }
  ParsedText(std::string_view text) { assign_new(text); }  // NOLINT: implicit from texts
  ParsedText(const std::string& text) : ParsedText(std::string_view(text)) {}  // NOLINT
  ParsedText(const char* text) : ParsedText(std::string_view(text)) {}         // NOLINT
  ParsedText(const ParsedText& other) : ParsedText(other.view()) {}
  ParsedText(ParsedText&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.set_small(0);
  }
  ParsedText& operator=(const ParsedText& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  ParsedText& operator=(ParsedText&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      other.set_small(0);
    }
    return *this;
  }
  ParsedText& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  ParsedText& operator=(const std::string& text) { return *this = std::string_view(text); }
  ParsedText& operator=(const char* text) { return *this = std::string_view(text); }
  ~ParsedText() { release(); }

  std::size_t size() const noexcept { return has_block() ? large_size() : tag(); }
  std::size_t length() const noexcept { return size(); }
  bool empty() const noexcept { return size() == 0; }
  const char* data() const noexcept { return has_block() ? large_ptr() : bytes_; }
  const char* c_str() const noexcept { return data(); }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  char operator[](std::size_t i) const noexcept { return data()[i]; }
  char front() const noexcept { return data()[0]; }
  char back() const noexcept { return data()[size() - 1]; }

  std::string_view view() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: implicit view
  std::string str() const { return std::string(view()); }
  operator std::string() const { return str(); }  // NOLINT: readers written for std::string

  std::size_t find(std::string_view what, std::size_t from = 0) const noexcept {
    return view().find(what, from);
  }
  std::size_t find(char c, std::size_t from = 0) const noexcept { return view().find(c, from); }
  std::size_t rfind(char c, std::size_t from = std::string_view::npos) const noexcept {
    return view().rfind(c, from);
  }
  std::string substr(std::size_t pos, std::size_t count = std::string_view::npos) const {
    return std::string(view().substr(pos, count));
  }
  bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }
  bool starts_with(char c) const noexcept { return view().starts_with(c); }
  bool ends_with(std::string_view suffix) const noexcept { return view().ends_with(suffix); }
  bool ends_with(char c) const noexcept { return view().ends_with(c); }
  int compare(std::string_view other) const noexcept { return view().compare(other); }

  void assign(std::string_view text) {
    if (is_large() || text.size() > kSmallCapacity) {
      // The text may lie inside this one's own block; build the new one before freeing it.
      ParsedText fresh(text);
      *this = std::move(fresh);
      return;
    }
    if (!text.empty()) std::memmove(bytes_, text.data(), text.size());
    set_small(text.size());
  }
  // Makes this text equal to `other`, a text of the same tree: one held in the tree's arena is
  // shared rather than copied (both live exactly as long as the arena); any other is copied.
  void assign_sibling(const ParsedText& other) {
    if (other.tag() != kArenaTag || this == &other) {
      assign(other.view());
      return;
    }
    release();
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  }
  void clear() noexcept {
    release();
    set_small(0);
  }

  friend bool operator==(const ParsedText& a, const ParsedText& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const ParsedText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const ParsedText& a, const std::string& b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend bool operator==(const ParsedText& a, const char* b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const ParsedText& a, const ParsedText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const ParsedText& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }
  friend std::strong_ordering operator<=>(const ParsedText& a, const std::string& b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const ParsedText& a, const char* b) noexcept {
    return a.view() <=> std::string_view(b);
  }

  friend std::string operator+(const ParsedText& a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out.append(a.view()).append(b);
    return out;
  }
  friend std::string operator+(std::string_view a, const ParsedText& b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out.append(a).append(b.view());
    return out;
  }
  friend std::string operator+(const ParsedText& a, const char* b) {
    return a + std::string_view(b);
  }
  friend std::string operator+(const char* a, const ParsedText& b) {
    return std::string_view(a) + b;
  }
  friend std::string operator+(const ParsedText& a, const std::string& b) {
    return a + std::string_view(b);
  }
  friend std::string operator+(const std::string& a, const ParsedText& b) {
    return std::string_view(a) + b;
  }
  friend std::string operator+(const ParsedText& a, const ParsedText& b) {
    return a + b.view();
  }
  friend std::string operator+(const ParsedText& a, char b) {
    std::string out = a.str();
    out.push_back(b);
    return out;
  }
  friend std::string operator+(char a, const ParsedText& b) {
    std::string out(1, a);
    out.append(b.view());
    return out;
  }
  friend std::ostream& operator<<(std::ostream& os, const ParsedText& text) {
    return os << text.view();
  }

 private:
  friend class OptionalParsedText;

  // Byte 15 is the tag: 0 to 14 is the length of a text held in bytes 0 to 13 (a zero byte
  // follows it), kLargeTag marks a heap block this text owns and kArenaTag one in a text arena
  // (either: pointer in bytes 0 to 7, length in 8 to 14), kAbsentTag marks an absent optional
  // text.
  static constexpr std::size_t kSmallCapacity = 14;
  static constexpr unsigned char kLargeTag = 0x80;
  static constexpr unsigned char kArenaTag = 0x81;
  static constexpr unsigned char kAbsentTag = 0xFF;
  static constexpr std::uint64_t kSizeMask = (std::uint64_t{1} << 56) - 1;

  unsigned char tag() const noexcept { return static_cast<unsigned char>(bytes_[15]); }
  // An owned heap block, released with the text.
  bool is_large() const noexcept { return tag() == kLargeTag; }
  // A heap or arena block.
  bool has_block() const noexcept { return (tag() & 0xFE) == kLargeTag; }
  const char* large_ptr() const noexcept {
    const char* p;
    std::memcpy(&p, bytes_, sizeof p);
    return p;
  }
  std::size_t large_size() const noexcept {
    std::uint64_t word;
    std::memcpy(&word, bytes_ + 8, sizeof word);
    return static_cast<std::size_t>(word & kSizeMask);
  }
  void set_small(std::size_t size) noexcept {
    bytes_[size] = '\0';
    bytes_[15] = static_cast<char>(size);
  }
  void set_absent() noexcept {
    bytes_[0] = '\0';
    bytes_[15] = static_cast<char>(kAbsentTag);
  }
  void assign_new(std::string_view text) {
    if (text.size() <= kSmallCapacity) {
      if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
      set_small(text.size());
      return;
    }
    const char* block;
    unsigned char block_tag;
    if (TextArena* arena = text_arena_detail::current) {
      block = arena->copy(text);
      block_tag = kArenaTag;
    } else {
      char* owned = new char[text.size() + 1];
      std::memcpy(owned, text.data(), text.size());
      owned[text.size()] = '\0';
      block = owned;
      block_tag = kLargeTag;
    }
    std::memcpy(bytes_, &block, sizeof block);
    std::uint64_t word = static_cast<std::uint64_t>(text.size()) |
                         (static_cast<std::uint64_t>(block_tag) << 56);
    std::memcpy(bytes_ + 8, &word, sizeof word);
  }
  void release() noexcept {
    if (is_large()) delete[] large_ptr();
  }

  alignas(8) char bytes_[16] = {};
};

static_assert(sizeof(ParsedText) == 16);

// An optional text in the same 16 bytes: the tag byte marks absence.
class OptionalParsedText {
 public:
  OptionalParsedText() noexcept { text_.set_absent(); }
  OptionalParsedText(std::nullopt_t) noexcept : OptionalParsedText() {}  // NOLINT
  OptionalParsedText(std::string_view text) : text_(text) {}             // NOLINT
  OptionalParsedText(const std::string& text) : text_(text) {}           // NOLINT
  OptionalParsedText(const char* text) : text_(text) {}                  // NOLINT
  OptionalParsedText(const ParsedText& text) : text_(text) {}            // NOLINT
  OptionalParsedText(ParsedText&& text) noexcept : text_(std::move(text)) {}  // NOLINT
  OptionalParsedText(const std::optional<std::string>& text) {  // NOLINT
    if (text) {
      new (&text_) ParsedText(*text);
    } else {
      text_.set_absent();
    }
  }
  OptionalParsedText(const std::optional<std::string_view>& text) {  // NOLINT
    if (text) {
      new (&text_) ParsedText(*text);
    } else {
      text_.set_absent();
    }
  }
  OptionalParsedText(const OptionalParsedText& other) {
    if (other) {
      new (&text_) ParsedText(other.text_);
    } else {
      text_.set_absent();
    }
  }
  OptionalParsedText(OptionalParsedText&& other) noexcept {
    std::memcpy(text_.bytes_, other.text_.bytes_, sizeof text_.bytes_);
    other.text_.set_absent();
  }
  OptionalParsedText& operator=(const OptionalParsedText& other) {
    if (this != &other) {
      if (!other) {
        reset();
      } else {
        emplace(other.text_.view());
      }
    }
    return *this;
  }
  OptionalParsedText& operator=(OptionalParsedText&& other) noexcept {
    if (this != &other) {
      reset();
      std::memcpy(text_.bytes_, other.text_.bytes_, sizeof text_.bytes_);
      other.text_.set_absent();
    }
    return *this;
  }
  OptionalParsedText& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  OptionalParsedText& operator=(std::string_view text) {
    emplace(text);
    return *this;
  }
  OptionalParsedText& operator=(const std::string& text) { return *this = std::string_view(text); }
  OptionalParsedText& operator=(const char* text) { return *this = std::string_view(text); }
  OptionalParsedText& operator=(const std::optional<std::string>& text) {
    if (text) {
      emplace(*text);
    } else {
      reset();
    }
    return *this;
  }
  ~OptionalParsedText() {
    if (has_value()) text_.release();
    text_.set_absent();  // keeps ParsedText's own destructor from reading a stale block
  }

  bool has_value() const noexcept { return text_.tag() != ParsedText::kAbsentTag; }
  explicit operator bool() const noexcept { return has_value(); }
  const ParsedText& operator*() const noexcept { return text_; }
  const ParsedText* operator->() const noexcept { return &text_; }
  const ParsedText& value() const noexcept { return text_; }
  std::string value_or(std::string_view fallback) const {
    return std::string(has_value() ? text_.view() : fallback);
  }
  // The text, or an empty view when absent.
  std::string_view view_or_empty() const noexcept {
    return has_value() ? text_.view() : std::string_view();
  }

  void reset() noexcept {
    if (has_value()) text_.release();
    text_.set_absent();
  }
  const ParsedText& emplace(std::string_view text) {
    if (has_value()) {
      text_.assign(text);
    } else {
      new (&text_) ParsedText(text);
    }
    return text_;
  }

  operator std::optional<std::string>() const {  // NOLINT: readers written for std::optional
    if (!has_value()) return std::nullopt;
    return text_.str();
  }
  operator std::optional<std::string_view>() const noexcept {  // NOLINT
    if (!has_value()) return std::nullopt;
    return text_.view();
  }

  friend bool operator==(const OptionalParsedText& a, const OptionalParsedText& b) noexcept {
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || a.text_ == b.text_;
  }
  friend bool operator==(const OptionalParsedText& a, std::nullopt_t) noexcept {
    return !a.has_value();
  }
  friend bool operator==(const OptionalParsedText& a, std::string_view b) noexcept {
    return a.has_value() && a.text_ == b;
  }
  friend bool operator==(const OptionalParsedText& a, const std::string& b) noexcept {
    return a == std::string_view(b);
  }
  friend bool operator==(const OptionalParsedText& a, const char* b) noexcept {
    return a == std::string_view(b);
  }
  friend bool operator==(const OptionalParsedText& a,
                         const std::optional<std::string>& b) noexcept {
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || a.text_ == *b;
  }

 private:
  ParsedText text_;
};

static_assert(sizeof(OptionalParsedText) == 16);

}  // namespace ovra::core

template <>
struct std::hash<ovra::core::ParsedText> {
  std::size_t operator()(const ovra::core::ParsedText& text) const noexcept {
    return std::hash<std::string_view>{}(text.view());
  }
};
