// SipHash, the keyed 64-bit hash used where a value must be hashed the same way every time
// under given keys (path fingerprint basis, value hashes).
#pragma once

#include <cstdint>
#include <string_view>

namespace ovra::base {

// SipHash-c-d with `compression_rounds` and `finalization_rounds` over `bytes` under the 128-bit
// key (k0, k1), where k0 holds key bytes 0..7 and k1 bytes 8..15, both little-endian.
std::uint64_t siphash(int compression_rounds, int finalization_rounds, std::uint64_t k0,
                      std::uint64_t k1, std::string_view bytes);

// SipHash-1-3, the fast variant.
inline std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  return siphash(1, 3, k0, k1, bytes);
}

// SipHash-2-4, the variant of the original paper.
inline std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  return siphash(2, 4, k0, k1, bytes);
}

}  // namespace ovra::base
