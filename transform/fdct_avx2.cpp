// AVX2 accurate forward DCT for set D on processors with AVX2: the SSE2
// kernel's column pass, then its row pass with each output column's two lane
// halves (rows 0..3 and 4..7) in one 256-bit multiply-add; the transposes
// between and after the passes work within 256-bit lanes. The same
// arithmetic, so the same coefficients as fdct_accurate_sse2.
#include <immintrin.h>

#include "transform/fdct_accurate_simd.h"
#include "transform/transform.h"

namespace qrl {
namespace {

inline __m256i two(__m128i low, __m128i high) { return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1); }

// The column pass's rows g[v] (lanes = columns x) as the row pass's
// multiply-add pairs in[sums, differences][x = (0, 1), (2, 3)], rows 0..3 in
// the low lane, 4..7 in the high: rows v and v + 4 side by side, transposed
// within the lanes (t[j]: columns 2j and 2j + 1, four rows each).
inline void row_pass_input(const __m128i g[8], __m256i in[2][2]) {
    const __m256i h0 = two(g[0], g[4]), h1 = two(g[1], g[5]), h2 = two(g[2], g[6]), h3 = two(g[3], g[7]);
    const __m256i a = _mm256_unpacklo_epi16(h0, h1), b = _mm256_unpackhi_epi16(h0, h1);
    const __m256i c = _mm256_unpacklo_epi16(h2, h3), d = _mm256_unpackhi_epi16(h2, h3);
    const __m256i t[4] = {_mm256_unpacklo_epi32(a, c), _mm256_unpackhi_epi32(a, c), _mm256_unpacklo_epi32(b, d),
                          _mm256_unpackhi_epi32(b, d)};
    for (int p = 0; p < 2; ++p) {
        // Columns 7 - 2p and 6 - 2p, to meet 2p and 2p + 1.
        const __m256i mirror = _mm256_shuffle_epi32(t[3 - p], 0x4E);
        const __m256i sums = _mm256_adds_epi16(t[p], mirror);
        const __m256i differences = _mm256_subs_epi16(t[p], mirror);
        // Multiply-add pairs: (column 2p, column 2p + 1) per row.
        in[0][p] = _mm256_unpacklo_epi16(sums, _mm256_srli_si256(sums, 8));
        in[1][p] = _mm256_unpacklo_epi16(differences, _mm256_srli_si256(differences, 8));
    }
}

} // namespace

void fdct_accurate_avx2(int16_t *block) {
    using namespace fdct_simd;
    __m128i x[8];
    if (!load_in_range(block, x)) {
        fdct_accurate(block);
        return;
    }
    __m128i g[8];
    column_butterflies(x, g);
    __m256i in[2][2];
    row_pass_input(g, in);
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
    const __m256i k = _mm256_unpacklo_epi16(c, d);       // columns 4..7 of rows 0, 1
    const __m256i m = _mm256_unpackhi_epi16(c, d);       // rows 2, 3
    const __m256i row[4] = {_mm256_unpacklo_epi64(e, k), _mm256_unpackhi_epi64(e, k), _mm256_unpacklo_epi64(f, m),
                            _mm256_unpackhi_epi64(f, m)};
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(block + 8 * r), _mm256_castsi256_si128(row[r]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(block + 8 * (r + 4)), _mm256_extracti128_si256(row[r], 1));
    }
}

} // namespace qrl
