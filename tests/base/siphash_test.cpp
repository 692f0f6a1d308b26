// SipHash against the SipHash-2-4 paper's vectors and SipHash-1-3 goldens from the independent
// Python reference beside this file (siphash_reference.py, which also checks the paper vector).
#include "base/siphash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace ovra::base {
namespace {

constexpr std::uint64_t kKey0 = 0x0706050403020100ULL;  // key bytes 00..07
constexpr std::uint64_t kKey1 = 0x0F0E0D0C0B0A0908ULL;  // key bytes 08..0f

std::string counting_bytes(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

struct Vector {
  int length;
  std::uint64_t sip24;
  std::uint64_t sip13;
};

// Lengths straddle the 8-byte word boundary and the tail handling.
TEST(SipHashTest, MatchesReferenceVectors) {
  const Vector vectors[] = {
      {0, 0x726FDB47DD0E0E31ULL, 0xABAC0158050FC4DCULL},
      {1, 0x74F839C593DC67FDULL, 0xC9F49BF37D57CA93ULL},
      {7, 0xAB0200F58B01D137ULL, 0xD3927D989BB11140ULL},
      {8, 0x93F5F5799A932462ULL, 0x369095118D299A8EULL},
      {15, 0xA129CA6149BE45E5ULL, 0xD320D86D2A519956ULL},
      {63, 0x958A324CEB064572ULL, 0x9D199062B7BBB3A8ULL},
  };
  for (const Vector& v : vectors) {
    const std::string msg = counting_bytes(v.length);
    EXPECT_EQ(siphash24(kKey0, kKey1, msg), v.sip24) << "length " << v.length;
    EXPECT_EQ(siphash13(kKey0, kKey1, msg), v.sip13) << "length " << v.length;
  }
  EXPECT_EQ(siphash13(kKey0, kKey1, counting_bytes(9)), 0x25A48EB36C063DE4ULL);
  EXPECT_EQ(siphash13(kKey0, kKey1, counting_bytes(16)), 0xCC4FDD1A7D908B66ULL);
}

TEST(SipHashTest, ZeroKeys) {
  EXPECT_EQ(siphash13(0, 0, ""), 0xD1FBA762150C532CULL);
  EXPECT_EQ(siphash13(0, 0, "a"), 0x407448D2B89B1813ULL);
  EXPECT_EQ(siphash13(0, 0, "oxt.canonical-path-fingerprint.v1"), 0x99A833E852CC4C4FULL);
}

}  // namespace
}  // namespace ovra::base
