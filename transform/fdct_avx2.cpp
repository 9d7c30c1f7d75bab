// AVX2 accurate forward DCT for set D on processors with AVX2: the SSE2
// kernel's column pass, then its row pass with each output column's two lane
// halves (rows 0..3 and 4..7) in one 256-bit multiply-add. The same
// arithmetic, so the same coefficients as fdct_accurate_sse2.
#include <immintrin.h>

#include "transform/fdct_accurate_simd.h"
#include "transform/transform.h"

namespace qrl {
namespace {

inline __m256i two(__m128i low, __m128i high) { return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1); }

} // namespace

void fdct_accurate_avx2(int16_t *block) {
    using namespace fdct_simd;
    __m128i pairs[2][2][2];
    if (!column_pass_or_portable(block, pairs)) return;
    __m256i in[2][2]; // [sums, differences][x = (0, 1), (2, 3)], rows 0..3 low, 4..7 high
    for (int s = 0; s < 2; ++s)
        for (int p = 0; p < 2; ++p) in[s][p] = two(pairs[s][p][0], pairs[s][p][1]);
    const __m256i round = _mm256_set1_epi32(65536);
    // 32-bit results of output column u, rows 0..3 in the low lane, 4..7 in the high.
    const auto column = [&](int u) {
        const auto k = [u](int pair) {
            return _mm256_load_si256(reinterpret_cast<const __m256i *>(kRowPassPairs.v[u][pair]));
        };
        const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(in[u & 1][0], k(0)), _mm256_madd_epi16(in[u & 1][1], k(1)));
        return _mm256_srai_epi32(_mm256_add_epi32(sum, round), 17);
    };
    // q[p]: columns 2p and 2p + 1, per 128-bit lane (rows 0..3 low, 4..7
    // high) column 2p's four rows, then column 2p + 1's.
    __m256i q[4];
#pragma GCC unroll 4
    for (int p = 0; p < 4; ++p) q[p] = _mm256_packs_epi32(column(2 * p), column(2 * p + 1));
    // Transpose within the lanes: row[r] holds row r (low) and row r + 4 (high).
    const __m256i a = _mm256_unpacklo_epi16(q[0], q[1]); // columns 0, 2 of rows 0..3
    const __m256i b = _mm256_unpackhi_epi16(q[0], q[1]); // columns 1, 3
    const __m256i c = _mm256_unpacklo_epi16(q[2], q[3]); // columns 4, 6
    const __m256i d = _mm256_unpackhi_epi16(q[2], q[3]); // columns 5, 7
    const __m256i e = _mm256_unpacklo_epi16(a, b);       // columns 0..3 of rows 0, 1
    const __m256i f = _mm256_unpackhi_epi16(a, b);       // rows 2, 3
    const __m256i g = _mm256_unpacklo_epi16(c, d);       // columns 4..7 of rows 0, 1
    const __m256i h = _mm256_unpackhi_epi16(c, d);       // rows 2, 3
    const __m256i row[4] = {_mm256_unpacklo_epi64(e, g), _mm256_unpackhi_epi64(e, g), _mm256_unpacklo_epi64(f, h),
                            _mm256_unpackhi_epi64(f, h)};
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(block + 8 * r), _mm256_castsi256_si128(row[r]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(block + 8 * (r + 4)), _mm256_extracti128_si256(row[r], 1));
    }
}

} // namespace qrl
