// Checks that a sequence of byte chunks forms UTF-8 text, carrying the bytes of a character
// that a chunk boundary cut in two over to the next chunk.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovra::core {

struct InvalidUtf8 {
  std::uint64_t valid_up_to = 0;          // offset in the whole input of the first bad byte
  std::optional<std::uint8_t> error_len;  // 1 to 3; absent when the input ended in a character

  friend bool operator==(const InvalidUtf8&, const InvalidUtf8&) = default;
};

// Where a text stops being UTF-8: absent when all of it is valid. An incomplete character at the
// very end is reported with `error_len` absent.
std::optional<InvalidUtf8> check_utf8(std::string_view text);

struct Utf8ChunkDecoder {
  std::uint64_t pending_length = 0;  // 0 to 3
  std::uint64_t pending_offset = 0;
  std::uint64_t total = 0;
  std::array<unsigned char, 4> pending_bytes{};
};

// Checks one more chunk; absent on success.
std::optional<InvalidUtf8> utf8_decoder_push(Utf8ChunkDecoder& decoder, std::string_view chunk);

std::string debug_text(const InvalidUtf8& error);

}  // namespace ovra::core
