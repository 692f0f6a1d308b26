// Where the canonical writer appends its text: the end of a std::string, reached through a raw
// cursor so that an append is a bounds test and a copy (of a constant size for literals). The
// string grows a chunk at a time ahead of the cursor and is cut to what was written when the
// sink closes.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace ovra::canonical {

class CanonicalSink {
 public:
  explicit CanonicalSink(std::string& text)
      : text_(text), data_(text.data()), size_(text.size()), capacity_(text.size()) {}
  ~CanonicalSink() { close(); }
  CanonicalSink(const CanonicalSink&) = delete;
  CanonicalSink& operator=(const CanonicalSink&) = delete;

  // Appends are forced in line: they are the writer's most frequent step, and most copy a few
  // bytes, which fixed-size moves do faster than a call.
  [[gnu::always_inline]] void push_back(char c) {
    ensure(1);
    data_[size_++] = c;
  }
  [[gnu::always_inline]] void append(const char* bytes, std::size_t count) {
    ensure(count);
    char* to = data_ + size_;
    if (count > 16) {
      std::memcpy(to, bytes, count);
    } else if (count >= 8) {
      copy_overlapping<8>(to, bytes, count);
    } else if (count >= 4) {
      copy_overlapping<4>(to, bytes, count);
    } else if (count > 0) {
      // One to three bytes: first, middle and last cover them all.
      to[0] = bytes[0];
      to[count / 2] = bytes[count / 2];
      to[count - 1] = bytes[count - 1];
    }
    size_ += count;
  }
  [[gnu::always_inline]] void append(std::string_view text) { append(text.data(), text.size()); }
  template <std::size_t N>
  [[gnu::always_inline]] void append(const char (&literal)[N]) {
    ensure(N - 1);
    std::memcpy(data_ + size_, literal, N - 1);
    size_ += N - 1;
  }
  // An indent: short ones are one store of sixteen bytes, the rest past `count` overwritten by
  // what comes next.
  [[gnu::always_inline]] void append(std::size_t count, char c) {
    if (count <= 16) {
      ensure(16);
      std::memset(data_ + size_, c, 16);
    } else {
      ensure(count);
      std::memset(data_ + size_, c, count);
    }
    size_ += count;
  }

  std::size_t size() const { return size_; }

  // The string holds exactly what was written (done on destruction if not before); the sink
  // is not written to afterwards.
  void close() {
    if (open_) text_.resize(size_);
    open_ = false;
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{64} << 10;

  // The first and the last `Width` bytes, which overlap for fewer than 2 * Width.
  template <std::size_t Width>
  [[gnu::always_inline]] static void copy_overlapping(char* to, const char* from,
                                                      std::size_t count) {
    char head[Width];
    char tail[Width];
    std::memcpy(head, from, Width);
    std::memcpy(tail, from + count - Width, Width);
    std::memcpy(to, head, Width);
    std::memcpy(to + count - Width, tail, Width);
  }

  [[gnu::always_inline]] void ensure(std::size_t count) {
    if (capacity_ - size_ < count) grow(count);
  }
  // Growing by a chunk keeps the filling of the new bytes next to their writing.
  [[gnu::noinline]] void grow(std::size_t count) {
    text_.resize(size_ + (count > kChunk ? count : kChunk));
    data_ = text_.data();
    capacity_ = text_.size();
  }

  std::string& text_;
  char* data_;
  std::size_t size_;
  std::size_t capacity_;
  bool open_ = true;
};

// What `write` appends to a sink, as a string.
template <typename Write>
std::string written(Write&& write) {
  std::string text;
  CanonicalSink sink(text);
  write(sink);
  sink.close();
  return text;
}

}  // namespace ovra::canonical
