// The accurate SIMD forward DCT's range check, column pass and row-pass
// constants, shared by the SSE2 kernel (fdct_sse2.cpp, where the arithmetic is
// described) and the AVX2 one (fdct_avx2.cpp), which differ only in the width
// of their row-pass multiply-adds. Everything here has internal linkage, so
// each file keeps copies compiled for its own instruction set.
#pragma once

#include <cstdint>

#include <emmintrin.h>

#include "transform/fixed_point.h"
#include "transform/simd_common_sse2.h"
#include "transform/transform.h"

namespace qrl::fdct_simd {
namespace {

using namespace sse2;

// Accurate row pass matrices by row group: (u0, u2, u4, u6) at x = 0, 1 and
// x = 2, 3, then (u1, u3, u5, u7) likewise, as multiply-add pairs.
alignas(16) constexpr int16_t kForwardRowMatrix[4][4][8] = {
    {
        {16384, 16384, 21407, 8867, 16384, -16384, 8867, -21407},
        {16384, 16384, -8867, -21407, -16384, 16384, 21407, -8867},
        {22725, 19266, 19266, -4520, 12873, -22725, 4520, -12873},
        {12873, 4520, -22725, -12873, 4520, 19266, 19266, -22725},
    },
    {
        {22725, 22725, 29692, 12299, 22725, -22725, 12299, -29692},
        {22725, 22725, -12299, -29692, -22725, 22725, 29692, -12299},
        {31521, 26722, 26722, -6270, 17855, -31521, 6270, -17855},
        {17855, 6270, -31521, -17855, 6270, 26722, 26722, -31521},
    },
    {
        {21407, 21407, 27969, 11585, 21407, -21407, 11585, -27969},
        {21407, 21407, -11585, -27969, -21407, 21407, 27969, -11585},
        {29692, 25172, 25172, -5906, 16819, -29692, 5906, -16819},
        {16819, 5906, -29692, -16819, 5906, 25172, 25172, -29692},
    },
    {
        {19266, 19266, 25172, 10426, 19266, -19266, 10426, -25172},
        {19266, 19266, -10426, -25172, -19266, 19266, 25172, -10426},
        {26722, 22654, 22654, -5315, 15137, -26722, 5315, -15137},
        {15137, 5315, -26722, -15137, 5315, 22654, 22654, -26722},
    },
};
constexpr int kForwardRowGroup[8] = {0, 1, 2, 3, 0, 3, 2, 1};

// The row pass with the block transposed (lanes = rows v): for output column
// u, the multiply-add pairs of M_v(u, x) at x = (0, 1) and x = (2, 3), lanes
// v = 0..3 and v = 4..7. Even u weight the sums G(v, x) + G(v, 7 - x), odd u
// the differences.
struct RowPassPairs {
    int16_t v[8][2][2][8]; // [u][pair][lane half][4 pairs]
};
constexpr RowPassPairs make_row_pass_pairs() {
    RowPassPairs t{};
    for (int u = 0; u < 8; ++u)
        for (int pair = 0; pair < 2; ++pair)
            for (int half = 0; half < 2; ++half)
                for (int i = 0; i < 4; ++i) {
                    const int v = 4 * half + i;
                    const int16_t *m = kForwardRowMatrix[kForwardRowGroup[v]][(u & 1) * 2 + pair];
                    t.v[u][pair][half][2 * i] = m[2 * (u >> 1)];
                    t.v[u][pair][half][2 * i + 1] = m[2 * (u >> 1) + 1];
                }
    return t;
}
alignas(32) constexpr RowPassPairs kRowPassPairs = make_row_pass_pairs();

// True when some lane lies outside -limit - 1..limit.
inline bool any_over(const __m128i r[8], int32_t limit) {
    __m128i high = r[0], low = r[0];
    #pragma GCC unroll 8
    for (int k = 1; k < 8; ++k) {
        high = _mm_max_epi16(high, r[k]);
        low = _mm_min_epi16(low, r[k]);
    }
    const __m128i over = _mm_or_si128(_mm_cmpgt_epi16(high, _mm_set1_epi16(static_cast<int16_t>(limit))),
                                      _mm_cmplt_epi16(low, _mm_set1_epi16(static_cast<int16_t>(-limit - 1))));
    return _mm_movemask_epi8(over) != 0;
}

// Loads the block's rows; false when an input lies outside the range the
// lanes hold (such blocks take the portable kernel).
inline bool load_in_range(const int16_t *block, __m128i x[8]) {
    #pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        x[k] = load8(block + 8 * k);
    }
    return !any_over(x, kSimdFdctAccurateInputLimit);
}

// Column pass on the rows x (clobbered): g[v] = row v of G, lanes = columns x.
inline void column_butterflies(__m128i x[8], __m128i g[8]) {
    #pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        x[k] = _mm_slli_epi16(x[k], 3);
    }
    const __m128i t1 = _mm_set1_epi16(static_cast<int16_t>(kSimdTan1));
    const __m128i t2 = _mm_set1_epi16(static_cast<int16_t>(kSimdTan2));
    const __m128i t3m1 = _mm_set1_epi16(static_cast<int16_t>(kSimdTan3m1));
    const __m128i c4m1 = _mm_set1_epi16(static_cast<int16_t>(kSimdCos4m1));

    const __m128i s07 = _mm_adds_epi16(x[0], x[7]), d07 = _mm_subs_epi16(x[0], x[7]);
    const __m128i s16 = _mm_adds_epi16(x[1], x[6]), d16 = _mm_subs_epi16(x[1], x[6]);
    const __m128i s25 = _mm_adds_epi16(x[2], x[5]), d25 = _mm_subs_epi16(x[2], x[5]);
    const __m128i s34 = _mm_adds_epi16(x[3], x[4]), d34 = _mm_subs_epi16(x[3], x[4]);

    const __m128i a0 = _mm_adds_epi16(s07, s34), b0 = _mm_subs_epi16(s07, s34);
    const __m128i a1 = _mm_adds_epi16(s16, s25), b1 = _mm_subs_epi16(s16, s25);
    g[0] = _mm_adds_epi16(a0, a1);
    g[4] = _mm_subs_epi16(a0, a1);
    g[2] = _mm_adds_epi16(b0, _mm_mulhi_epi16(b1, t2));
    g[6] = _mm_subs_epi16(_mm_mulhi_epi16(b0, t2), b1);

    const __m128i sum = _mm_adds_epi16(d16, d25), dif = _mm_subs_epi16(d16, d25);
    const __m128i u = _mm_adds_epi16(_mm_mulhi_epi16(sum, c4m1), sum);
    const __m128i w = _mm_adds_epi16(_mm_mulhi_epi16(dif, c4m1), dif);
    const __m128i a = _mm_adds_epi16(d07, u), c = _mm_subs_epi16(d07, u);
    const __m128i b = _mm_adds_epi16(d34, w), d = _mm_subs_epi16(w, d34);
    g[1] = _mm_adds_epi16(a, _mm_mulhi_epi16(b, t1));
    g[7] = _mm_subs_epi16(_mm_mulhi_epi16(a, t1), b);
    g[3] = _mm_adds_epi16(c, _mm_adds_epi16(_mm_mulhi_epi16(d, t3m1), d));
    g[5] = _mm_subs_epi16(_mm_adds_epi16(_mm_mulhi_epi16(c, t3m1), c), d);
}

// Column pass on the rows x (clobbered), then the sums and differences of
// columns x and 7 - x of its transposed result as multiply-add pairs:
// pairs[sums, differences][x = (0, 1), (2, 3)][lane half: rows 0..3, 4..7].
inline void column_pass(__m128i x[8], __m128i pairs[2][2][2]) {
    __m128i g[8];
    column_butterflies(x, g);
    transpose8(g); // g[x]: column x of G, lanes = rows v
    #pragma GCC unroll 8
    for (int p = 0; p < 2; ++p) {
        const __m128i sa = _mm_adds_epi16(g[2 * p], g[7 - 2 * p]);
        const __m128i sb = _mm_adds_epi16(g[2 * p + 1], g[6 - 2 * p]);
        const __m128i da = _mm_subs_epi16(g[2 * p], g[7 - 2 * p]);
        const __m128i db = _mm_subs_epi16(g[2 * p + 1], g[6 - 2 * p]);
        pairs[0][p][0] = _mm_unpacklo_epi16(sa, sb);
        pairs[0][p][1] = _mm_unpackhi_epi16(sa, sb);
        pairs[1][p][0] = _mm_unpacklo_epi16(da, db);
        pairs[1][p][1] = _mm_unpackhi_epi16(da, db);
    }
}

// The column pass of the block into pairs; false when an input lies outside
// the lanes' range, in which case the portable kernel has transformed it.
inline bool column_pass_or_portable(int16_t *block, __m128i pairs[2][2][2]) {
    __m128i x[8];
    if (!load_in_range(block, x)) {
        fdct_accurate(block);
        return false;
    }
    column_pass(x, pairs);
    return true;
}

// Transposes the row-pass results f[u] (lanes = rows v) and stores the block.
inline void store_transposed(int16_t *block, __m128i f[8]) {
    transpose8(f); // f[v]: row v
    #pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) {
        store8(block + 8 * v, f[v]);
    }
}

} // namespace
} // namespace qrl::fdct_simd
