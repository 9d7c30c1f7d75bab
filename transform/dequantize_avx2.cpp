// AVX2 dequantizers for set D on processors with AVX2: sixteen coefficients
// per instruction, identical results to dequantize_accurate and
// dequantize_fast.
#include <immintrin.h>

#include "transform/transform.h"

namespace qrl {

void dequantize_accurate_avx2(int16_t *block, const int16_t *table) {
#pragma GCC unroll 4
    for (int32_t i = 0; i < 64; i += 16) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + i));
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(table + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(block + i), _mm256_mullo_epi16(c, q));
    }
}

// The low 16 bits of (c*q + 64) >> 7. With c*q = hi * 65536 + lo (hi the
// signed high half, lo the unsigned low half), (c*q + 64) >> 7 is
// hi * 512 + ((lo + 64) >> 7), and (lo + 64) >> 7 = ((lo >> 6) + 1) >> 1,
// which the unsigned average with zero forms without leaving 16 bits (it can
// reach 512, the carry into hi). So the product never needs widening.
void dequantize_fast_avx2(int16_t *block, const int16_t *table) {
    const __m256i zero = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (int32_t i = 0; i < 64; i += 16) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + i));
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(table + i));
        const __m256i low = _mm256_avg_epu16(_mm256_srli_epi16(_mm256_mullo_epi16(c, q), 6), zero);
        const __m256i result = _mm256_add_epi16(_mm256_slli_epi16(_mm256_mulhi_epi16(c, q), 9), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(block + i), result);
    }
}

} // namespace qrl
