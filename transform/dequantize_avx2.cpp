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

// The low 16 bits of (c*q + 64) >> 7 are bits 7..22 of the 32-bit c*q + 64.
// With lo and hi the low and high halves of c*q, they are the top 9 bits of
// lo + 64 (16-bit wrap) below the low 7 bits of hi plus the carry out of
// lo + 64, so the product never needs widening to 32-bit lanes.
void dequantize_fast_avx2(int16_t *block, const int16_t *table) {
    const __m256i round = _mm256_set1_epi16(64);
#pragma GCC unroll 4
    for (int32_t i = 0; i < 64; i += 16) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + i));
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(table + i));
        const __m256i lo = _mm256_mullo_epi16(c, q);
        const __m256i hi = _mm256_mulhi_epi16(c, q);
        const __m256i lo_rounded = _mm256_add_epi16(lo, round);
        // Adding 64 carries out exactly when lo has its top bit set and the sum has not.
        const __m256i carry = _mm256_srli_epi16(_mm256_andnot_si256(lo_rounded, lo), 15);
        const __m256i result = _mm256_or_si256(_mm256_srli_epi16(lo_rounded, 7),
                                               _mm256_slli_epi16(_mm256_add_epi16(hi, carry), 9));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(block + i), result);
    }
}

} // namespace qrl
