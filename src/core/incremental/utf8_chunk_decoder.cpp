// Chunked UTF-8 checking on the shared scalar decoder.
#include "core/incremental/utf8_chunk_decoder.h"

#include "base/text.h"
#include "base/utf8.h"

namespace ovra::core {

// Validates UTF-8 that arrives in arbitrary chunks, with error offsets counted over the whole
// input. The push first completes the character left pending by earlier chunks, then runs the
// whole-text check on the rest and stores an incomplete tail for the next call. A cut-off tail
// counts as success there, so after the last chunk a nonzero pending_length is the only sign of
// truncated input.
std::optional<InvalidUtf8> check_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const base::Utf8Step step = base::decode_utf8(text, i);
    if (!step.valid) {
      if (i + step.size >= text.size() && step.size == text.size() - i && step.size < 4) {
        // Ran out of bytes: an incomplete character, unless the lead byte alone is invalid.
        const auto lead = static_cast<unsigned char>(text[i]);
        // Bytes outside this range cannot begin a character, so more input would not help and they
        // get an error length instead.
        if (lead >= 0xC2 && lead <= 0xF4) return InvalidUtf8{i, std::nullopt};
      }
      return InvalidUtf8{i, static_cast<std::uint8_t>(step.size)};
    }
    i += step.size;
  }
  return std::nullopt;
}

// For "a" E2, then 82 AC, the first call leaves one pending byte at offset 1; the second consumes
// both bytes, clears it and checks an empty rest.
std::optional<InvalidUtf8> utf8_decoder_push(Utf8ChunkDecoder& decoder, std::string_view chunk) {
  const std::uint64_t chunk_start = decoder.total;
  decoder.total += chunk.size();
  std::size_t used = 0;
  while (decoder.pending_length > 0) {
    if (used == chunk.size()) return std::nullopt;  // still incomplete: a longer pending tail
    // At most three bytes are pending, and four are never reported as incomplete, so the array
    // cannot overflow.
    decoder.pending_bytes[decoder.pending_length++] = static_cast<unsigned char>(chunk[used++]);
    const std::string_view pending(reinterpret_cast<const char*>(decoder.pending_bytes.data()),
                                   decoder.pending_length);
    const auto problem = check_utf8(pending);
    if (!problem) {
      decoder.pending_length = 0;
    } else if (problem->error_len) {
      return InvalidUtf8{decoder.pending_offset, problem->error_len};
    }
  }
  const std::string_view rest = chunk.substr(used);
  const auto problem = check_utf8(rest);
  if (!problem) return std::nullopt;
  if (problem->error_len)
    return InvalidUtf8{chunk_start + used + problem->valid_up_to, problem->error_len};
  const std::size_t tail = rest.size() - problem->valid_up_to;
  decoder.pending_length = tail;
  decoder.pending_offset = chunk_start + used + problem->valid_up_to;
  for (std::size_t k = 0; k < tail; ++k)
    decoder.pending_bytes[k] = static_cast<unsigned char>(rest[problem->valid_up_to + k]);
  return std::nullopt;
}

// An absent length prints as None, a length of 1 as Some(1).
std::string debug_text(const InvalidUtf8& error) {
  std::string out = "InvalidUtf8 { valid_up_to: ";
  base::append_decimal(out, error.valid_up_to);
  out += ", error_len: ";
  if (error.error_len) {
    out += "Some(";
    base::append_decimal(out, *error.error_len);
    out += ")";
  } else {
    out += "None";
  }
  out += " }";
  return out;
}

}  // namespace ovra::core
