// The SIMD fast 8x8 inverse DCT, shared by the SSE2 kernel (idct_fast_sse2.cpp)
// and the AVX2 one (idct_fast_avx2.cpp): the AAN dataflow in 16-bit lanes,
// eight columns (then eight rows) per register group; the arithmetic and the
// range that sends a block to the portable kernel are described in
// transform.h. The files differ only in the instruction encoding and in how
// the samples are widened and stored. Everything here has internal linkage,
// so each file keeps copies compiled for its own instruction set.
#pragma once

#include <cstdint>

#include <emmintrin.h>
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "transform/fixed_point.h"
#include "transform/simd_common_sse2.h"
#include "transform/transform.h"

namespace qrl::idct_fast_simd {
namespace {

using namespace sse2;

// Operand limits of the multiplications: z10 is pre-shifted by 3, so its
// check runs on 2 * z10 against the limit of the others (pre-shifted by 2).
// 2 * z10 cannot wrap in a pass whose inputs pass their own check.
constexpr int32_t kOperandLimit = 8191;
static_assert(4 * kSimdFastInputLimit + 3 <= 32767, "2 * z10 and z10 + z12 fit 16 bits for checked inputs");
static_assert(2 * (kSimdFastInputLimit + 1) <= kOperandLimit, "x1 - x3 and 2 * x3 need no check of their own");

// Running extremes of the checked values of both passes: a block stays on the
// SIMD path exactly when every input lies in -kSimdFastInputLimit - 1 ..
// kSimdFastInputLimit (magnitude |x|, or -x-1 for negative x, at most the
// limit) and every multiplication operand in -8192..8191 (z10: -4096..4095).
struct Extremes {
    __m128i in_max, in_min, op_max, op_min;
};

inline Extremes no_extremes() {
    const __m128i zero = _mm_setzero_si128();
    return Extremes{zero, zero, zero, zero};
}

inline bool out_of_range(const Extremes &e) {
    const __m128i in_high = _mm_set1_epi16(static_cast<int16_t>(kSimdFastInputLimit));
    const __m128i in_low = _mm_set1_epi16(static_cast<int16_t>(-kSimdFastInputLimit - 1));
    const __m128i op_high = _mm_set1_epi16(static_cast<int16_t>(kOperandLimit));
    const __m128i op_low = _mm_set1_epi16(static_cast<int16_t>(-kOperandLimit - 1));
    const __m128i bad = _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi16(e.in_max, in_high), _mm_cmpgt_epi16(in_low, e.in_min)),
                                     _mm_or_si128(_mm_cmpgt_epi16(e.op_max, op_high), _mm_cmpgt_epi16(op_low, e.op_min)));
    return _mm_movemask_epi8(bad) != 0;
}

template <int Shift>
inline __m128i mul(__m128i x, __m128i c) {
    return _mm_mulhi_epi16(_mm_slli_epi16(x, Shift), c);
}

// One pass over eight lanes in parallel; x[k] is input k of every lane.
// Widens *e by the pass's inputs and multiplication operands. Inlined, so
// that x stays in registers.
//
// With UpperZero the caller knows inputs 4..7 to be zero in every lane and
// they are not read: the pass then leaves out the additions of zero and the
// products of zero (zero in these lanes), which changes no result. The range
// decision stays the same: zero inputs cannot move the extremes (they start
// at zero), and the operands -x3 (z10) and x1 - x3 (the others) lie within
// their limits whenever x1 and x3 lie within the input limit, so only the
// inputs need checking.
template <bool UpperZero>
[[gnu::always_inline]] inline void fast_pass(__m128i x[8], Extremes *e) {
    const __m128i k1_40625 = _mm_set1_epi16(static_cast<int16_t>(kSimdFast_1_40625));
    const __m128i k1_847656 = _mm_set1_epi16(static_cast<int16_t>(kSimdFast_1_847656));
    const __m128i k1_082031 = _mm_set1_epi16(static_cast<int16_t>(kSimdFast_1_082031));
    const __m128i km2_613281 = _mm_set1_epi16(static_cast<int16_t>(kSimdFast_m2_613281));

    __m128i in_max = _mm_max_epi16(_mm_max_epi16(x[0], x[1]), _mm_max_epi16(x[2], x[3]));
    __m128i in_min = _mm_min_epi16(_mm_min_epi16(x[0], x[1]), _mm_min_epi16(x[2], x[3]));
    if constexpr (!UpperZero) {
        in_max = _mm_max_epi16(in_max, _mm_max_epi16(_mm_max_epi16(x[4], x[5]), _mm_max_epi16(x[6], x[7])));
        in_min = _mm_min_epi16(in_min, _mm_min_epi16(_mm_min_epi16(x[4], x[5]), _mm_min_epi16(x[6], x[7])));
    }
    e->in_max = _mm_max_epi16(e->in_max, in_max);
    e->in_min = _mm_min_epi16(e->in_min, in_min);

    // Odd part. With UpperZero: z10 = -x3, z13 = x3, z11 = z12 = x1, and
    // z10 + z12 = z11 - z13 = x1 - x3.
    __m128i z10, z11, z12, z13, z10_12, z11_13;
    if constexpr (UpperZero) {
        z10 = _mm_sub_epi16(_mm_setzero_si128(), x[3]);
        z13 = x[3];
        z11 = z12 = x[1];
        z10_12 = z11_13 = _mm_sub_epi16(x[1], x[3]);
    } else {
        z10 = _mm_sub_epi16(x[5], x[3]);
        z13 = _mm_add_epi16(x[5], x[3]);
        z11 = _mm_add_epi16(x[1], x[7]);
        z12 = _mm_sub_epi16(x[1], x[7]);
        z10_12 = _mm_add_epi16(z10, z12);
        z11_13 = _mm_sub_epi16(z11, z13);
    }
    if constexpr (!UpperZero) {
        const __m128i z10_2 = _mm_add_epi16(z10, z10);
        e->op_max = _mm_max_epi16(e->op_max, _mm_max_epi16(z10_2, _mm_max_epi16(z10_12, z11_13)));
        e->op_min = _mm_min_epi16(e->op_min, _mm_min_epi16(z10_2, _mm_min_epi16(z10_12, z11_13)));
    }

    const __m128i z5 = mul<kSimdFastShift>(z10_12, k1_847656);
    const __m128i t10 = _mm_sub_epi16(mul<kSimdFastShift>(z12, k1_082031), z5);
    const __m128i t12 = _mm_add_epi16(mul<kSimdFastShiftNeg>(z10, km2_613281), z5);
    const __m128i t7 = _mm_add_epi16(z11, z13);
    const __m128i t6 = _mm_sub_epi16(t12, t7);
    const __m128i t5 = _mm_sub_epi16(mul<kSimdFastShift>(z11_13, k1_40625), t6);
    const __m128i t4 = _mm_add_epi16(t10, t5);

    // Even part. With UpperZero: e10 = e11 = x0, e13 = x2 - x6 = x2.
    __m128i e10, e11, e13, d26;
    if constexpr (UpperZero) {
        e10 = e11 = x[0];
        e13 = d26 = x[2];
    } else {
        e10 = _mm_add_epi16(x[0], x[4]);
        e11 = _mm_sub_epi16(x[0], x[4]);
        e13 = _mm_add_epi16(x[2], x[6]);
        d26 = _mm_sub_epi16(x[2], x[6]);
    }
    const __m128i e12 = _mm_sub_epi16(mul<kSimdFastShift>(d26, k1_40625), e13);
    const __m128i t0 = _mm_add_epi16(e10, e13);
    const __m128i t3 = _mm_sub_epi16(e10, e13);
    const __m128i t1 = _mm_add_epi16(e11, e12);
    const __m128i t2 = _mm_sub_epi16(e11, e12);

    x[0] = _mm_add_epi16(t0, t7);
    x[7] = _mm_sub_epi16(t0, t7);
    x[1] = _mm_add_epi16(t1, t6);
    x[6] = _mm_sub_epi16(t1, t6);
    x[2] = _mm_add_epi16(t2, t5);
    x[5] = _mm_sub_epi16(t2, t5);
    x[4] = _mm_add_epi16(t3, t4);
    x[3] = _mm_sub_epi16(t3, t4);
}

// The transpose for a block whose lanes 4..7 are zero in every r[k]: r[0..3]
// receive lanes 0..3 of r[0..7] as rows (the transposed r[4..7] would be
// zero and are not formed).
inline void transpose8_left_half(__m128i r[8]) {
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a2 = _mm_unpacklo_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a6 = _mm_unpacklo_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
}

// Stores eight rows of samples given as bytes, two rows per register (row
// 2i in the low half of rows[i]), widened to 16-bit entries.
inline void store_byte_rows(int16_t *block, const __m128i rows[4]) {
#if defined(__AVX2__)
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(block + 16 * i), _mm256_cvtepu8_epi16(rows[i]));
    }
#else
    const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        store8(block + 16 * i, _mm_unpacklo_epi8(rows[i], zero));
        store8(block + 16 * i + 8, _mm_unpackhi_epi8(rows[i], zero));
    }
#endif
}

inline void fill_block(int16_t *block, int16_t sample) {
#if defined(__AVX2__)
    const __m256i samples = _mm256_set1_epi16(sample);
    for (int i = 0; i < 4; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i *>(block + 16 * i), samples);
#else
    const __m128i samples = _mm_set1_epi16(sample);
    for (int k = 0; k < 8; ++k) store8(block + 8 * k, samples);
#endif
}

[[gnu::always_inline]] inline void idct_fast_8x8_simd(int16_t *block) {
    __m128i r[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        r[k] = load8(block + 8 * k);
    }
    // A block with only a DC coefficient within the input limit: both passes
    // carry the DC unchanged to every position (no multiplication sees a
    // nonzero operand), so all 64 samples are clamp((DC >> 4) + 128).
    const __m128i rows_1_3 = _mm_or_si128(_mm_or_si128(r[1], r[2]), r[3]);
    const __m128i rows_4_7 = _mm_or_si128(_mm_or_si128(r[4], r[5]), _mm_or_si128(r[6], r[7]));
    const __m128i zero = _mm_setzero_si128();
    const __m128i rest = _mm_or_si128(_mm_or_si128(rows_1_3, rows_4_7), _mm_srli_si128(r[0], 2));
    const int32_t dc = block[0];
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(rest, zero)) == 0xffff && dc >= -kSimdFastInputLimit - 1 &&
        dc <= kSimdFastInputLimit) {
        int32_t sample = (dc >> 4) + 128;
        sample = sample < 0 ? 0 : (sample > 255 ? 255 : sample);
        fill_block(block, static_cast<int16_t>(sample));
        return;
    }
    // Most other blocks of photographs have no coefficients in rows 4..7,
    // and many none in columns 4..7 either; such zero inputs are left out of
    // the passes (the first pass then gives zero columns 4..7, which are the
    // second pass's inputs 4..7).
    Extremes extremes = no_extremes();
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(rows_4_7, zero)) != 0xffff) {
        fast_pass<false>(r, &extremes); // columns: lane u, r[k] = row k
        transpose8(r);
        fast_pass<false>(r, &extremes); // rows: lane v, r[k] = column k
    } else if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_unpackhi_epi64(_mm_or_si128(rows_1_3, r[0]), zero), zero)) !=
               0xffff) {
        fast_pass<true>(r, &extremes);
        transpose8(r);
        fast_pass<false>(r, &extremes);
    } else {
        fast_pass<true>(r, &extremes);
        transpose8_left_half(r);
        fast_pass<true>(r, &extremes);
    }
    if (out_of_range(extremes)) {
        idct_fast_8x8(block); // the block itself is still untouched
        return;
    }
    // Descale and level-shift with signed saturation, pack columns k and
    // k + 4 to bytes with unsigned saturation, and transpose the bytes back
    // to rows: pairs of columns, then quads, then whole rows.
    const __m128i shift = _mm_set1_epi16(128);
    __m128i p[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        p[k] = _mm_packus_epi16(_mm_adds_epi16(_mm_srai_epi16(r[k], 4), shift),
                                _mm_adds_epi16(_mm_srai_epi16(r[k + 4], 4), shift));
    }
    const __m128i c01 = _mm_unpacklo_epi8(p[0], p[1]), c45 = _mm_unpackhi_epi8(p[0], p[1]);
    const __m128i c23 = _mm_unpacklo_epi8(p[2], p[3]), c67 = _mm_unpackhi_epi8(p[2], p[3]);
    const __m128i lo_top = _mm_unpacklo_epi16(c01, c23), lo_bottom = _mm_unpackhi_epi16(c01, c23);
    const __m128i hi_top = _mm_unpacklo_epi16(c45, c67), hi_bottom = _mm_unpackhi_epi16(c45, c67);
    const __m128i rows[4] = {_mm_unpacklo_epi32(lo_top, hi_top), _mm_unpackhi_epi32(lo_top, hi_top),
                             _mm_unpacklo_epi32(lo_bottom, hi_bottom), _mm_unpackhi_epi32(lo_bottom, hi_bottom)};
    store_byte_rows(block, rows);
}

} // namespace
} // namespace qrl::idct_fast_simd
