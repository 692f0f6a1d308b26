// A fuzz input read as a document: its longest valid UTF-8 prefix, and for the targets whose
// first byte picks their options, that byte apart from the text after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/incremental/utf8_chunk_decoder.h"

namespace ovra::fuzz {

inline std::string_view utf8_text(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bad = core::check_utf8(text)) text = text.substr(0, bad->valid_up_to);
  return text;
}

struct PickedText {
  std::uint8_t pick;
  std::string_view text;
};

// None for an empty input.
inline std::optional<PickedText> picked_text(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return std::nullopt;
  return PickedText{data[0], utf8_text(data + 1, size - 1)};
}

}  // namespace ovra::fuzz
