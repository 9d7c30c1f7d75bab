// SSE2 twins of the output kernels. They compute the green term exactly as
// the portable kernels do (32-bit multiply-adds), but the red and blue terms
// as high halves of 16-bit products:
//   r' = ((16 Cr) x 5744) >> 16, minus 179   (= floor(359 Cr / 256) - 179)
//   b' = ((16 Cb) x 7264) >> 16, minus 227   (= floor(454 Cb / 256) - 227)
// so R and B can be one lower than the portable result for some Cr and Cb
// values; everything else, including the byte layout, is identical. Pixels
// are saturated to 8 bits when packed (the same as clamping). The 1x2
// kernels are the exception: they give the portable 1x2 kernels' bytes.
#include "pixels/color_kernels.h"

#ifdef QRL_X86_SIMD

#include "pixels/color_kernels_simd.h"

namespace qrl {
namespace {

struct PackSse2 {
    // Four 4-byte pixels whose fourth bytes are zero -> their 12 bytes of three
    // channels at the bottom of the register (the top four bytes zero).
    static __m128i drop_fourth_bytes(__m128i q) {
        const __m128i low3 = _mm_set1_epi64x(0x0000000000FFFFFFll);
        const __m128i next3 = _mm_set1_epi64x(0x0000FFFFFF000000ll);
        // Within each 64-bit half: pixel 0 stays, pixel 1 moves down one byte.
        const __m128i six = _mm_or_si128(_mm_and_si128(q, low3), _mm_and_si128(_mm_srli_epi64(q, 8), next3));
        // The upper six bytes move down to follow the lower six.
        return _mm_or_si128(_mm_move_epi64(six), _mm_slli_si128(_mm_srli_si128(six, 8), 6));
    }

    // The sixteen pixels as 48 bytes of 3-byte pixels in three registers.
    static void interleave3(const Pixels16 &p, __m128i w[3]) {
        __m128i q[4];
        interleave4(p, q);
        const __m128i a = drop_fourth_bytes(q[0]), b = drop_fourth_bytes(q[1]);
        const __m128i c = drop_fourth_bytes(q[2]), d = drop_fourth_bytes(q[3]);
        w[0] = _mm_or_si128(a, _mm_slli_si128(b, 12));
        w[1] = _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8));
        w[2] = _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4));
    }
};

} // namespace

void put_gray_8x8_sse2(const int16_t *block, uint8_t *out, int32_t line_bytes) {
    for (int32_t y = 0; y < 8; ++y) {
        const __m128i v = _mm_packus_epi16(load8(block + 8 * y), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + static_cast<intptr_t>(y) * line_bytes), v);
    }
}

void ycc_to_packed422_sse2(const int16_t *c0, const int16_t *c1, const int16_t *c2, uint8_t *out,
                           int32_t line_bytes) {
    for (int32_t y = 0; y < 8; ++y) {
        const __m128i luma = _mm_packus_epi16(load8(c0 + 8 * y), load8(c0 + 64 + 8 * y));
        const __m128i cb = load8(c1 + 8 * y), cr = load8(c2 + 8 * y);
        const __m128i chroma = _mm_packus_epi16(_mm_unpacklo_epi16(cb, cr), _mm_unpackhi_epi16(cb, cr));
        uint8_t *o = out + static_cast<intptr_t>(y) * line_bytes;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_unpacklo_epi8(luma, chroma));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 16), _mm_unpackhi_epi8(luma, chroma));
    }
}

void ycc_to_rgb_h1v1_sse2(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { convert<Fmt::Rgb, Lay::H1V1, PackSse2>(a, b, c, a, o, l); }
void ycc_to_rgb_h2v1_sse2(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { convert<Fmt::Rgb, Lay::H2V1, PackSse2>(a, b, c, a, o, l); }
void ycc_to_rgb_h2v2_sse2(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { convert<Fmt::Rgb, Lay::H2V2, PackSse2>(a, b, c, a, o, l); }
void ycc_to_bgr_h1v1_sse2(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { convert<Fmt::Bgr, Lay::H1V1, PackSse2>(a, b, c, a, o, l); }
void ycc_to_bgr_h2v1_sse2(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { convert<Fmt::Bgr, Lay::H2V1, PackSse2>(a, b, c, a, o, l); }
void ycc_to_bgr_h2v2_sse2(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { convert<Fmt::Bgr, Lay::H2V2, PackSse2>(a, b, c, a, o, l); }
void ycc_to_rgba_h1v1_sse2(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { convert<Fmt::Rgba, Lay::H1V1, PackSse2>(a, b, c, a, o, l); }
void ycc_to_rgba_h2v1_sse2(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { convert<Fmt::Rgba, Lay::H2V1, PackSse2>(a, b, c, a, o, l); }
void ycc_to_rgba_h2v2_sse2(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { convert<Fmt::Rgba, Lay::H2V2, PackSse2>(a, b, c, a, o, l); }
void ycc_to_rgb_h1v2_sse2(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { convert<Fmt::Rgb, Lay::H1V2, PackSse2>(a, b, c, a, o, l); }
void ycc_to_bgr_h1v2_sse2(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { convert<Fmt::Bgr, Lay::H1V2, PackSse2>(a, b, c, a, o, l); }
void ycc_to_rgba_h1v2_sse2(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { convert<Fmt::Rgba, Lay::H1V2, PackSse2>(a, b, c, a, o, l); }
void ycck_to_cmyk_h1v2_sse2(const int16_t *a, const int16_t *b, const int16_t *c, const int16_t *k, uint8_t *o, int32_t l) { convert<Fmt::Cmyk, Lay::H1V2, PackSse2>(a, b, c, k, o, l); }
void ycck_to_cmyk_h1v1_sse2(const int16_t *a, const int16_t *b, const int16_t *c, const int16_t *k, uint8_t *o, int32_t l) { convert<Fmt::Cmyk, Lay::H1V1, PackSse2>(a, b, c, k, o, l); }
void ycck_to_cmyk_h2v1_sse2(const int16_t *a, const int16_t *b, const int16_t *c, const int16_t *k, uint8_t *o, int32_t l) { convert<Fmt::Cmyk, Lay::H2V1, PackSse2>(a, b, c, k, o, l); }
void ycck_to_cmyk_h2v2_sse2(const int16_t *a, const int16_t *b, const int16_t *c, const int16_t *k, uint8_t *o, int32_t l) { convert<Fmt::Cmyk, Lay::H2V2, PackSse2>(a, b, c, k, o, l); }

// The in-place formula in 16-bit lanes, eight pixels per register. Each term
// is split so that every intermediate fits 16 bits, with the same floors:
//   red   (359 Cr - 45813) >> 8         = Cr - 179 + ((103 Cr + 11) >> 8)
//   blue  (454 Cb - 57937) >> 8         = Cb - 227 + ((198 Cb + 175) >> 8)
//   green (34806 - 88 Cb - 183 Cr) >> 8 = ((34806 - 88 Cb + 73 Cr) >> 8) - Cr
// (359 = 256 + 103, 454 = 256 + 198, 183 = 256 - 73; the shifted sums lie in
// 0..65535 and are shifted as unsigned values).
static_assert(kCrToR == 256 + 103 && kRBias == 179 * 256 - 11, "red split");
static_assert(kCbToB == 256 + 198 && kBBias == 227 * 256 - 175, "blue split");
static_assert(kCrToG == 256 - 73 && kCbToG == 88 && kGBias == 34806, "green split");
static_assert(198 * 255 + 175 < 65536 && kGBias + 73 * 255 < 65536 && kGBias - 88 * 255 >= 0, "unsigned ranges");
void ycc_row_to_rgb_in_place_sse2(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, int32_t count,
                                  uint8_t *out, int32_t red) {
    const __m128i zero = _mm_setzero_si128();
    const auto load = [](const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    const __m128i k103 = _mm_set1_epi16(103), k11 = _mm_set1_epi16(11), k179 = _mm_set1_epi16(179);
    const __m128i k198 = _mm_set1_epi16(198), k175 = _mm_set1_epi16(175), k227 = _mm_set1_epi16(227);
    const __m128i k88 = _mm_set1_epi16(88), k73 = _mm_set1_epi16(73);
    const __m128i kg = _mm_set1_epi16(static_cast<int16_t>(kGBias - 65536));
    // Y plus the three terms of eight pixels (16-bit lanes, zero-extended inputs).
    const auto terms = [&](__m128i b, __m128i r, Terms *t) {
        t->r = _mm_add_epi16(_mm_sub_epi16(r, k179), _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(r, k103), k11), 8));
        t->b = _mm_add_epi16(_mm_sub_epi16(b, k227), _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(b, k198), k175), 8));
        const __m128i gs = _mm_add_epi16(_mm_sub_epi16(kg, _mm_mullo_epi16(b, k88)), _mm_mullo_epi16(r, k73));
        t->g = _mm_sub_epi16(r, _mm_srli_epi16(gs, 8)); // subtracted from Y
    };
    int32_t x = 0;
    for (; x + 16 <= count; x += 16, out += 48) {
        const __m128i yv = load(y + x), bv = load(cb + x), rv = load(cr + x);
        Terms t0, t1;
        terms(_mm_unpacklo_epi8(bv, zero), _mm_unpacklo_epi8(rv, zero), &t0);
        terms(_mm_unpackhi_epi8(bv, zero), _mm_unpackhi_epi8(rv, zero), &t1);
        const __m128i y0 = _mm_unpacklo_epi8(yv, zero), y1 = _mm_unpackhi_epi8(yv, zero);
        if (red == 0) {
            write_row16<Fmt::Rgb, PackSse2>(pixels16<Fmt::Rgb>(y0, y1, t0, t1, zero, zero), out);
        } else {
            write_row16<Fmt::Bgr, PackSse2>(pixels16<Fmt::Bgr>(y0, y1, t0, t1, zero, zero), out);
        }
    }
    if (x < count) ycc_row_to_rgb_in_place(y + x, cb + x, cr + x, count - x, out, red);
}

} // namespace qrl

#endif // QRL_X86_SIMD
