// The source identity of a portable event: the SHA-256 digest of the exact source bytes.
#include <openssl/evp.h>

#include <array>

#include "base/internal_fault.h"
#include "portable/projection.h"

namespace ovra::portable {

// Forms "sha256:" and 64 lowercase hex digits from a source's bytes, the hex helper appending to
// what its string already holds.
void append_hex_bytes(std::string& out, std::span<const unsigned char> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const unsigned char b : bytes) {
    // High digit first: 0xA7 gives "a7".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
}

std::string source_identity(std::string_view source) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // The size test holds the digest to the 32 bytes that fill the 64 digits reserved below.
  if (EVP_Digest(source.data(), source.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != 32) {
    base::internal_fault("SHA-256 digests every byte string");
  }
  std::string origin;
  origin.reserve(7 + 64);
  origin.append("sha256:");
  append_hex_bytes(origin, std::span<const unsigned char>(digest.data(), size));
  return origin;
}

}  // namespace ovra::portable
