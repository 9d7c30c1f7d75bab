// AVX2 accurate quantizer for set D on processors with AVX2: the SSE2
// kernel's arithmetic (one high multiply per lane) on sixteen lanes.
// Identical results to the portable kernel for every input.
#include <immintrin.h>

#include "transform/transform.h"

namespace qrl {
namespace {

inline __m256i load16(const int16_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

// Sixteen coefficients as two 8-lane loads: the forward transforms store the
// block in 8-lane rows, and a 16-lane load spanning two such stores would
// wait for them to reach the cache instead of taking their data directly.
inline __m256i load_rows(const int16_t *p) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8)), 1);
}

// h = (c * t) >> 16 for an unsigned reciprocal t (the signed product lacks
// c * 65536 where t's top bit is set), then (h + 2) >> 2 as (h >> 2) + bit 1.
inline __m256i quantize16(__m256i c, __m256i t) {
    const __m256i h = _mm256_add_epi16(_mm256_mulhi_epi16(c, t), _mm256_and_si256(c, _mm256_srai_epi16(t, 15)));
    const __m256i bit1 = _mm256_and_si256(_mm256_srli_epi16(h, 1), _mm256_set1_epi16(1));
    return _mm256_add_epi16(_mm256_srai_epi16(h, 2), bit1);
}

} // namespace

void quantize_accurate_avx2(int16_t *block, const int16_t *table) {
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(block + 16 * i),
                            quantize16(load_rows(block + 16 * i), load16(table + 16 * i)));
}

} // namespace qrl
