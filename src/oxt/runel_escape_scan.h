// The one byte class that Runel values escape (C0 controls, DEL and the backslash), tested
// sixteen bytes at a time where SSE2 is there; shared by the reader and the writers.
#pragma once

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ovra::oxt::runel_scan {

inline bool is_escaped_byte(unsigned char b) { return b < 0x20 || b == 0x7F || b == '\\'; }

#if defined(__SSE2__)
// One bit per byte of `x` in that class, lowest bit first in memory order.
[[gnu::always_inline]] inline unsigned escaped_bytes(__m128i x) {
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
  const __m128i hit = _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F)),
                                                         _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

}  // namespace ovra::oxt::runel_scan
