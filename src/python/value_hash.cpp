// Value hash encoding and its SipHash-1-3 core.
#include "python/value_hash.h"

#include <bit>
#include <cstring>

namespace ovra::python {

void ValueHasher::add_unsigned(std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void ValueHasher::add_text(std::string_view text) {
  bytes_.append(text);
  bytes_.push_back(static_cast<char>(0xFF));
}

void ValueHasher::add_optional_text(const std::optional<std::string>& text) {
  add_presence(text.has_value());
  if (text) add_text(*text);
}

void ValueHasher::add_optional_unsigned(const std::optional<std::uint64_t>& value) {
  add_presence(value.has_value());
  if (value) add_unsigned(*value);
}

void ValueHasher::add_span(const core::Span& span) {
  for (const core::Position* p : {&span.start, &span.end}) {
    add_unsigned(p->line);
    add_unsigned(p->column);
    add_unsigned(p->offset);
  }
}

void ValueHasher::add_optional_span(const std::optional<core::Span>& span) {
  add_presence(span.has_value());
  if (span) add_span(*span);
}

Py_hash_t ValueHasher::finish() const {
  const auto hash = static_cast<std::int64_t>(siphash13_zero_keys(bytes_));
  if (hash == -1 || hash == -2) return -2;
  return static_cast<Py_hash_t>(hash);
}

// Kept local until the shared base implementation is available; both keys are zero.
std::uint64_t siphash13_zero_keys(std::string_view bytes) {
  const std::uint64_t k0 = 0, k1 = 0;
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
  std::uint64_t v1 = 0x646f72616e646f6dULL ^ k1;
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
  std::uint64_t v3 = 0x7465646279746573ULL ^ k1;
  auto round = [&] {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  };
  const std::size_t size = bytes.size();
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t m = 0;
    for (int b = 0; b < 8; ++b) m |= std::uint64_t{data[i + b]} << (8 * b);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  std::uint64_t last = static_cast<std::uint64_t>(size & 0xFF) << 56;
  for (std::size_t b = 0; i + b < size; ++b) last |= std::uint64_t{data[i + b]} << (8 * b);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xFF;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace ovra::python
