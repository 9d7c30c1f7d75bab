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
    __m128i f[8];
#pragma GCC unroll 4
    for (int u = 0; u < 8; u += 2) {
        // Packing columns u and u + 1 gives per lane (u rows, u + 1 rows);
        // the 64-bit permutation puts column u in the low half.
        const __m256i both = _mm256_permute4x64_epi64(_mm256_packs_epi32(column(u), column(u + 1)), 0xD8);
        f[u] = _mm256_castsi256_si128(both);
        f[u + 1] = _mm256_extracti128_si256(both, 1);
    }
    store_transposed(block, f);
}

} // namespace qrl
