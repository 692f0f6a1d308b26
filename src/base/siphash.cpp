// SipHash-c-d: ARX rounds over 64-bit little-endian words of the message.
#include "base/siphash.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace ovra::base {
namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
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
  }

  // The word goes into v3 before the rounds and into v0 after them; moving either xor changes
  // every hash.
  void absorb(std::uint64_t m, int rounds) {
    v3 ^= m;
    for (int i = 0; i < rounds; ++i) round();
    v0 ^= m;
  }
};

// Built from byte 7 down to byte 0, so the result is the same on any host byte order and `p` needs
// no alignment; eight bytes must be readable.
std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t m = 0;
  for (int i = 7; i >= 0; --i) m = (m << 8) | p[i];
  return m;
}

}  // namespace

std::uint64_t siphash(int compression_rounds, int finalization_rounds, std::uint64_t k0,
                      std::uint64_t k1, std::string_view bytes) {
  // The four constants differ, so the state words start out different even when k0 equals k1.
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const std::size_t full = n - n % 8;
  for (std::size_t i = 0; i < full; i += 8) s.absorb(load_le64(p + i), compression_rounds);
  // Length modulo 256 fills the top byte, the 0 to 7 leftover bytes the low ones: for 11 bytes,
  // `full` is 8, bytes 8 to 10 take bits 0 to 23. Empty input still absorbs this word.
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xFF) << 56;
  for (std::size_t i = 0; i < n - full; ++i)
    last |= static_cast<std::uint64_t>(p[full + i]) << (8 * i);
  s.absorb(last, compression_rounds);
  s.v2 ^= 0xFF;
  for (int i = 0; i < finalization_rounds; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace ovra::base
