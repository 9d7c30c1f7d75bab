// SSE2 accurate 4x4 and 2x2 reduced inverse transforms, bit-exact with the
// portable idct_accurate_4x4 and idct_accurate_2x2 for every input block.
// They have no kernel slot (every set holds the portable kernels); the
// reduced-size strips call them where the record's kernel set is a SIMD one.
//
// Pass 1 runs on the eight columns at once: pairs of rows are interleaved and
// multiplied with _mm_madd_epi16 into 32-bit lanes. Each pair sum is exact
// (at most 32768 x (20995 + 7373) resp. 32768 x (29692 + 10426), below 2^31),
// and every further sum and shift is done on 32-bit lanes, which wrap as the
// portable wrap32 arithmetic does, so each lane holds the portable value.
//
// 4x4 pass 2 runs on the four rows at once (lanes = rows, after a transpose)
// with the same multiply-adds, which needs the pass-1 outputs it multiplies
// in 16 bits: a block with one outside -32768..32767 (possible only for
// coefficients far beyond what 8-bit JPEG data produces) is handed unchanged
// to the portable kernel. A row whose AC inputs are zero takes the portable
// shortcut value, selected per lane. The 2x2 pass 2 (two rows) is scalar.
#include "transform/fixed_point.h"
#include "transform/simd_common_sse2.h"
#include "transform/transform.h"

namespace qrl {
namespace {

using namespace sse2;

static_assert(kIdct4_one == 1 << 14 && kIdct2_one == 1 << 15, "the DC scales are shifts");
static_assert(kIdct4_c2 < 32768 && kIdct4_u2_1 < 32768 && kIdct4_u0_3 < 32768 && kIdct2_1 < 32768,
              "the constants fit signed 16-bit lanes");

// Sign-extended 32-bit lanes of the low (lo = true) or high four 16-bit lanes.
inline __m128i widen(__m128i v, bool lo) {
    const __m128i w = lo ? _mm_unpacklo_epi16(v, v) : _mm_unpackhi_epi16(v, v);
    return _mm_srai_epi32(w, 16);
}

inline void transpose4(__m128i &a, __m128i &b, __m128i &c, __m128i &d) {
    const __m128i ab_lo = _mm_unpacklo_epi32(a, b), cd_lo = _mm_unpacklo_epi32(c, d);
    const __m128i ab_hi = _mm_unpackhi_epi32(a, b), cd_hi = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(ab_lo, cd_lo);
    b = _mm_unpackhi_epi64(ab_lo, cd_lo);
    c = _mm_unpacklo_epi64(ab_hi, cd_hi);
    d = _mm_unpackhi_epi64(ab_hi, cd_hi);
}

// 0xFFFFFFFF in the lanes whose value fits a signed 16-bit lane.
inline __m128i fits16(__m128i v) {
    const __m128i p = _mm_packs_epi32(v, v);
    return _mm_cmpeq_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(p, p), 16), v);
}

// Low four lanes of 16-bit pairs (a_i, b_i) from the 32-bit lanes of a and b
// (both fitting 16 bits).
inline __m128i pairs16(__m128i a, __m128i b) {
    return _mm_unpacklo_epi16(_mm_packs_epi32(a, a), _mm_packs_epi32(b, b));
}

// Four 32-bit samples, clamped to 0..255, as 16-bit entries at out[0..3].
inline void store_row4(int16_t *out, __m128i v) {
    const __m128i p = _mm_packs_epi32(v, v); // saturation keeps the clamp's result
    const __m128i c = _mm_max_epi16(_mm_min_epi16(p, _mm_set1_epi16(255)), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), c);
}

} // namespace

void idct_accurate_4x4_sse2(int16_t *block) {
    const __m128i r0 = load8(block), r1 = load8(block + 8), r2 = load8(block + 16), r3 = load8(block + 24);
    const __m128i r5 = load8(block + 40), r6 = load8(block + 48), r7 = load8(block + 56);
    const __m128i c_t2 = pair(kIdct4_c2, -kIdct4_c6);
    const __m128i c_u0_13 = pair(kIdct4_u0_1, -kIdct4_u0_3), c_u0_57 = pair(kIdct4_u0_5, -kIdct4_u0_7);
    const __m128i c_u2_13 = pair(kIdct4_u2_1, kIdct4_u2_3), c_u2_57 = pair(-kIdct4_u2_5, -kIdct4_u2_7);
    const __m128i round1 = _mm_set1_epi32(2048);
    // Pass 1: w[r] for columns 0..3 (half 0) and 4..7 (half 1).
    __m128i w[2][4];
    for (int32_t half = 0; half < 2; ++half) {
        const bool lo = half == 0;
        const __m128i p26 = lo ? _mm_unpacklo_epi16(r2, r6) : _mm_unpackhi_epi16(r2, r6);
        const __m128i p13 = lo ? _mm_unpacklo_epi16(r1, r3) : _mm_unpackhi_epi16(r1, r3);
        const __m128i p57 = lo ? _mm_unpacklo_epi16(r5, r7) : _mm_unpackhi_epi16(r5, r7);
        const __m128i t0 = _mm_slli_epi32(widen(r0, lo), 14);
        const __m128i t2 = _mm_madd_epi16(p26, c_t2);
        const __m128i u0 = _mm_add_epi32(_mm_madd_epi16(p13, c_u0_13), _mm_madd_epi16(p57, c_u0_57));
        const __m128i u2 = _mm_add_epi32(_mm_madd_epi16(p13, c_u2_13), _mm_madd_epi16(p57, c_u2_57));
        const __m128i t10 = _mm_add_epi32(_mm_add_epi32(t0, t2), round1);
        const __m128i t12 = _mm_add_epi32(_mm_sub_epi32(t0, t2), round1);
        w[half][0] = _mm_srai_epi32(_mm_add_epi32(t10, u2), 12);
        w[half][3] = _mm_srai_epi32(_mm_sub_epi32(t10, u2), 12);
        w[half][1] = _mm_srai_epi32(_mm_add_epi32(t12, u0), 12);
        w[half][2] = _mm_srai_epi32(_mm_sub_epi32(t12, u0), 12);
    }
    // Lanes = rows: x[k] holds w[0..3][k].
    __m128i x[8] = {w[0][0], w[0][1], w[0][2], w[0][3], w[1][0], w[1][1], w[1][2], w[1][3]};
    transpose4(x[0], x[1], x[2], x[3]);
    transpose4(x[4], x[5], x[6], x[7]);
    const __m128i fit = _mm_and_si128(_mm_and_si128(_mm_and_si128(fits16(x[1]), fits16(x[2])), fits16(x[3])),
                                      _mm_and_si128(_mm_and_si128(fits16(x[5]), fits16(x[6])), fits16(x[7])));
    if (_mm_movemask_epi8(fit) != 0xFFFF) {
        idct_accurate_4x4(block); // the block is not written yet
        return;
    }
    // Pass 2.
    const __m128i p26 = pairs16(x[2], x[6]), p13 = pairs16(x[1], x[3]), p57 = pairs16(x[5], x[7]);
    const __m128i t0 = _mm_slli_epi32(x[0], 14);
    const __m128i t2 = _mm_madd_epi16(p26, c_t2);
    const __m128i u0 = _mm_add_epi32(_mm_madd_epi16(p13, c_u0_13), _mm_madd_epi16(p57, c_u0_57));
    const __m128i u2 = _mm_add_epi32(_mm_madd_epi16(p13, c_u2_13), _mm_madd_epi16(p57, c_u2_57));
    const __m128i round2 = _mm_set1_epi32(262144);
    const __m128i t10 = _mm_add_epi32(_mm_add_epi32(t0, t2), round2);
    const __m128i t12 = _mm_add_epi32(_mm_sub_epi32(t0, t2), round2);
    const __m128i bias = _mm_set1_epi32(128);
    __m128i s[4] = {
        _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(t10, u2), 19), bias),
        _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(t12, u0), 19), bias),
        _mm_add_epi32(_mm_srai_epi32(_mm_sub_epi32(t12, u0), 19), bias),
        _mm_add_epi32(_mm_srai_epi32(_mm_sub_epi32(t10, u2), 19), bias),
    };
    // Rows whose AC inputs are zero: the shortcut value.
    const __m128i ac = _mm_or_si128(_mm_or_si128(_mm_or_si128(x[1], x[2]), x[3]),
                                    _mm_or_si128(_mm_or_si128(x[5], x[6]), x[7]));
    const __m128i zero_row = _mm_cmpeq_epi32(ac, _mm_setzero_si128());
    const __m128i flat = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(x[0], _mm_set1_epi32(16)), 5), bias);
    for (__m128i &v : s) v = _mm_or_si128(_mm_and_si128(zero_row, flat), _mm_andnot_si128(zero_row, v));
    transpose4(s[0], s[1], s[2], s[3]); // s[r] = samples 0..3 of row r
    for (int32_t r = 0; r < 4; ++r) store_row4(block + 8 * r, s[r]);
}

void idct_accurate_2x2_sse2(int16_t *block) {
    const __m128i r0 = load8(block), r1 = load8(block + 8), r3 = load8(block + 24);
    const __m128i r5 = load8(block + 40), r7 = load8(block + 56);
    const __m128i c13 = pair(kIdct2_1, -kIdct2_3), c57 = pair(kIdct2_5, -kIdct2_7);
    const __m128i round1 = _mm_set1_epi32(4096);
    // Pass 1 on all eight columns; w[r][u] as in the portable kernel.
    alignas(16) int32_t w[2][8];
    for (int32_t half = 0; half < 2; ++half) {
        const bool lo = half == 0;
        const __m128i p13 = lo ? _mm_unpacklo_epi16(r1, r3) : _mm_unpackhi_epi16(r1, r3);
        const __m128i p57 = lo ? _mm_unpacklo_epi16(r5, r7) : _mm_unpackhi_epi16(r5, r7);
        const __m128i t10 = _mm_add_epi32(_mm_slli_epi32(widen(r0, lo), 15), round1);
        const __m128i u = _mm_add_epi32(_mm_madd_epi16(p13, c13), _mm_madd_epi16(p57, c57));
        _mm_store_si128(reinterpret_cast<__m128i *>(&w[0][4 * half]), _mm_srai_epi32(_mm_add_epi32(t10, u), 13));
        _mm_store_si128(reinterpret_cast<__m128i *>(&w[1][4 * half]), _mm_srai_epi32(_mm_sub_epi32(t10, u), 13));
    }
    for (int32_t r = 0; r < 2; ++r) {
        const int32_t *x = w[r];
        if ((x[1] | x[3] | x[5] | x[7]) == 0) {
            const int16_t sample = clamp_sample(((wrap32(x[0]) + 16) >> 5) + 128);
            block[8 * r] = sample;
            block[8 * r + 1] = sample;
            continue;
        }
        const wrap32 t10 = wrap32(x[0]) * kIdct2_one;
        const wrap32 o = wrap32(x[1]) * kIdct2_1 - wrap32(x[3]) * kIdct2_3 + wrap32(x[5]) * kIdct2_5 -
                         wrap32(x[7]) * kIdct2_7;
        block[8 * r] = clamp_sample(((t10 + o + 524288) >> 20) + 128);
        block[8 * r + 1] = clamp_sample(((t10 - o + 524288) >> 20) + 128);
    }
}

} // namespace qrl
