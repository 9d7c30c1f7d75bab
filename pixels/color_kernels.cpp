// Portable output kernels. One template per pixel format and chroma layout
// writes one 8x8 luma quadrant over a rectangle; the full kernels run it on
// every quadrant with the whole rectangle, the partial writers on the visible
// part, so both give the same bytes for every pixel by construction.
#include "pixels/color_kernels.h"

#include "pixels/color_constants.h"

namespace qrl {
namespace {

// The Rgb, Bgr, Rgba and Cmyk formats convert YCbCr through the chroma terms. The Copy formats
// write each component's sample as its low 8 bits; Copy3Alpha adds a fourth byte of 255, and Copy4
// adds the fourth component.
enum class PixelFormat { Rgb, Bgr, Rgba, Cmyk, Copy3, Copy3Alpha, Copy4 };
// Component 0's sampling relative to the chroma. H2V1 shares a chroma sample between two luma
// columns, H1V2 between two rows, H2V2 among a 2x2 group, and H1V1 shares none.
enum class ChromaLayout { H1V1, H2V1, H2V2, H1V2 };

// The 1x2 kernels stand in for the plane writers with their in-place
// conversion, so they follow its arithmetic: samples taken as their low 8
// bits and the green term with the bias added before the shift.
constexpr bool plane_rule(ChromaLayout l) { return l == ChromaLayout::H1V2; }

// 3 bytes for Rgb, Bgr and Copy3; 4 for Rgba, Cmyk, Copy3Alpha and Copy4.
constexpr int32_t bytes_per_pixel(PixelFormat f) {
    return (f == PixelFormat::Rgb || f == PixelFormat::Bgr || f == PixelFormat::Copy3) ? 3 : 4;
}
constexpr bool converts(PixelFormat f) {
    return f == PixelFormat::Rgb || f == PixelFormat::Bgr || f == PixelFormat::Rgba ||
           f == PixelFormat::Cmyk;
}

// Truncates rather than clamps: 256 gives 0 and -1 gives 255.
inline uint8_t low8(int16_t s) { return static_cast<uint8_t>(s); }

// Limits a rectangle edge to the quadrant: a right edge of 13 becomes 8, and a left edge of -3
// becomes 0.
inline int32_t clip8(int32_t v) { return v < 0 ? 0 : (v > 8 ? 8 : v); }

// Writes the pixels of `visible` (quadrant coordinates, clipped to 8x8) of one
// quadrant. c1 and c2 point at the quadrant's chroma origin; k is the
// quadrant's fourth-component block (Cmyk, Copy4) or unused.
template <PixelFormat F, ChromaLayout L>
inline void write_quadrant(const int16_t *y, const int16_t *c1, const int16_t *c2, const int16_t *k,
                           uint8_t *out, int32_t line_bytes, BLOCK_RECT visible) {
    constexpr int32_t bpp = bytes_per_pixel(F);
    // For H2V2 both shifts are 1, so a quadrant's chroma area is 4x4. For H1V2 only the row shift
    // is set, giving 8 columns by 4 rows.
    constexpr int32_t xs = (L == ChromaLayout::H2V1 || L == ChromaLayout::H2V2) ? 1 : 0; // chroma column shift
    constexpr int32_t ys = (L == ChromaLayout::H2V2 || L == ChromaLayout::H1V2) ? 1 : 0; // chroma row shift
    constexpr int32_t chroma_cols = 8 >> xs;
    constexpr int32_t chroma_rows = 8 >> ys;
    const int32_t left = clip8(visible.left), right = clip8(visible.right);
    const int32_t top = clip8(visible.top), bottom = clip8(visible.bottom);
    // A rectangle that clips to nothing writes no bytes.
    if (left >= right || top >= bottom) return;

    // Chroma terms once per chroma sample of the quadrant's chroma area.
    ChromaTerms terms[chroma_rows][chroma_cols];
    // The Copy formats skip the terms entirely and never read the array.
    if constexpr (converts(F)) {
        // Only the chroma rows that the visible luma rows reach are computed: with ys = 1, top 3
        // and bottom 7 give rows 1 to 3. Every column of those rows is computed even when the
        // rectangle is narrower, and the pixel loop reads no other row.
        for (int32_t cy = top >> ys; cy <= (bottom - 1) >> ys; ++cy)
            for (int32_t cx = 0; cx < chroma_cols; ++cx) {
                if constexpr (plane_rule(L)) {
                    // The row stride is 8 because the chroma pointers address whole 8x8 blocks
                    // from the quadrant's origin. Under the plane rule a stored Cb of 300 enters
                    // as 44, and g holds the negated in-place green term, so the pixel loop's s -
                    // t.g adds that term.
                    const int32_t cb = low8(c1[8 * cy + cx]), cr = low8(c2[8 * cy + cx]);
                    terms[cy][cx] = chroma_terms(cb, cr);
                    terms[cy][cx].g = -green_term_in_place(cb, cr);
                } else {
                    // The other layouts pass the samples at full width; only the final channel
                    // values go through clamp_sample.
                    terms[cy][cx] = chroma_terms(c1[8 * cy + cx], c2[8 * cy + cx]);
                }
            }
    }
    for (int32_t py = top; py < bottom; ++py) {
        // The row offset is computed in pointer width, so py * line_bytes is not formed as a
        // 32-bit product.
        uint8_t *o = out + static_cast<intptr_t>(py) * line_bytes + left * bpp;
        // With ys = 1, pixel rows 4 and 5 both read chroma row 2.
        const int32_t cy = py >> ys;
        for (int32_t px = left; px < right; ++px, o += bpp) {
            const int32_t cx = px >> xs;
            // Under the plane rule a luma of 260 becomes 4; otherwise 260 goes into the sums
            // unchanged.
            const int32_t s = plane_rule(L) ? low8(y[8 * py + px]) : y[8 * py + px];
            if constexpr (converts(F)) {
                const ChromaTerms &t = terms[cy][cx];
                const uint8_t r = clamp_sample(s + t.r);
                const uint8_t g = clamp_sample(s - t.g);
                const uint8_t b = clamp_sample(s + t.b);
                if constexpr (F == PixelFormat::Bgr) {
                    o[0] = b, o[1] = g, o[2] = r;
                } else if constexpr (F == PixelFormat::Cmyk) {
                    // The C, M and Y bytes are the inverted converted RGB, while K is the fourth
                    // component's low 8 bits with no inversion or clamping.
                    o[0] = static_cast<uint8_t>(~r), o[1] = static_cast<uint8_t>(~g);
                    o[2] = static_cast<uint8_t>(~b), o[3] = low8(k[8 * py + px]);
                } else {
                    o[0] = r, o[1] = g, o[2] = b;
                    // Rgba's fourth byte is always 255; there is no alpha source.
                    if constexpr (F == PixelFormat::Rgba) o[3] = 255;
                }
            } else {
                // No conversion here: chroma read at the pixel's cx and cy repeats one subsampled
                // sample over its 2 or 4 pixels.
                o[0] = low8(static_cast<int16_t>(s));
                o[1] = low8(c1[8 * cy + cx]);
                o[2] = low8(c2[8 * cy + cx]);
                if constexpr (F == PixelFormat::Copy3Alpha) o[3] = 255;
                if constexpr (F == PixelFormat::Copy4) o[3] = low8(k[8 * py + px]);
            }
        }
    }
}

// Its edges are 0 and 8, which clip8 leaves unchanged, so the full kernels write every pixel of
// each quadrant.
constexpr BLOCK_RECT kWholeQuadrant = {0, 0, 8, 8};

// The full MCU: quadrants top-left, top-right, bottom-left, bottom-right
// (top and bottom for 1x2).
template <PixelFormat F, ChromaLayout L>
inline void write_mcu(const int16_t *c0, const int16_t *c1, const int16_t *c2, const int16_t *c3,
                      uint8_t *out, int32_t line_bytes) {
    // Byte offset of the right-hand quadrant, 8 pixels times bpp: 24 for Rgb, 32 for Rgba and
    // Cmyk.
    constexpr int32_t right = 8 * bytes_per_pixel(F);
    write_quadrant<F, L>(c0, c1, c2, c3, out, line_bytes, kWholeQuadrant);
    // Luma and fourth-component blocks are 64 samples apiece in MCU order. For the right half,
    // chroma moves +4 samples to column 4.
    if constexpr (L == ChromaLayout::H2V1 || L == ChromaLayout::H2V2)
        write_quadrant<F, L>(c0 + 64, c1 + 4, c2 + 4, c3 + 64, out + right, line_bytes,
                             kWholeQuadrant);
    // For 1x2, the lower quadrant takes the second luma block and chroma from row 4 (+32), and
    // writes eight output rows down.
    if constexpr (L == ChromaLayout::H1V2)
        write_quadrant<F, L>(c0 + 64, c1 + 32, c2 + 32, c3 + 64, out + static_cast<intptr_t>(8) * line_bytes,
                             line_bytes, kWholeQuadrant);
    if constexpr (L == ChromaLayout::H2V2) {
        // lower points 8 output rows down, where the bottom quadrants start.
        uint8_t *lower = out + static_cast<intptr_t>(8) * line_bytes;
        write_quadrant<F, L>(c0 + 128, c1 + 32, c2 + 32, c3 + 128, lower, line_bytes,
                             kWholeQuadrant);
        // Bottom-right takes the fourth luma block and chroma at row 4, column 4 (+36).
        write_quadrant<F, L>(c0 + 192, c1 + 36, c2 + 36, c3 + 192, lower + right, line_bytes,
                             kWholeQuadrant);
    }
}

template <PixelFormat F, ChromaLayout L>
void put3(const int16_t *c0, const int16_t *c1, const int16_t *c2, uint8_t *out, int32_t line_bytes) {
    // c0 fills the unused fourth slot; only Cmyk and Copy4 read it, and those formats come through
    // put4.
    write_mcu<F, L>(c0, c1, c2, c0, out, line_bytes);
}
template <PixelFormat F, ChromaLayout L>
void put3_partial(const int16_t *c0, const int16_t *c1, const int16_t *c2, uint8_t *out,
                  BLOCK_RECT visible, int32_t line_bytes) {
    write_quadrant<F, L>(c0, c1, c2, c0, out, line_bytes, visible);
}
template <PixelFormat F, ChromaLayout L>
void put4(const int16_t *c0, const int16_t *c1, const int16_t *c2, const int16_t *c3, uint8_t *out,
          int32_t line_bytes) {
    write_mcu<F, L>(c0, c1, c2, c3, out, line_bytes);
}
template <PixelFormat F, ChromaLayout L>
void put4_partial(const int16_t *c0, const int16_t *c1, const int16_t *c2, const int16_t *c3,
                  uint8_t *out, BLOCK_RECT visible, int32_t line_bytes) {
    write_quadrant<F, L>(c0, c1, c2, c3, out, line_bytes, visible);
}

// Packed Y Cb Y Cr over one 8x8 luma quadrant of a 2x1 MCU: pixel x gets
// Y in byte 2x and, in byte 2x + 1, Cb of its pair when x is even, Cr when odd.
inline void packed422_quadrant(const int16_t *y, const int16_t *cb, const int16_t *cr, uint8_t *out,
                               int32_t line_bytes, BLOCK_RECT visible) {
    // No empty check is needed: an empty clipped rectangle leaves both loops without a pass.
    const int32_t left = clip8(visible.left), right = clip8(visible.right);
    const int32_t top = clip8(visible.top), bottom = clip8(visible.bottom);
    for (int32_t py = top; py < bottom; ++py) {
        uint8_t *o = out + static_cast<intptr_t>(py) * line_bytes;
        for (int32_t px = left; px < right; ++px) {
            o[2 * px] = low8(y[8 * py + px]);
            // Chroma keeps full vertical resolution here, so it uses row py and column px >> 1:
            // pixels 4 and 5 read Cb and Cr at column 2.
            o[2 * px + 1] = low8((px & 1) ? cr[8 * py + (px >> 1)] : cb[8 * py + (px >> 1)]);
        }
    }
}

} // namespace

// Each sample goes through clamp_sample, not through low8 as in the Copy formats.
void put_gray_8x8(const int16_t *block, uint8_t *out, int32_t line_bytes) {
    for (int32_t py = 0; py < 8; ++py) {
        uint8_t *o = out + static_cast<intptr_t>(py) * line_bytes;
        for (int32_t px = 0; px < 8; ++px) o[px] = clamp_sample(block[8 * py + px]);
    }
}

// Same per-pixel arithmetic as put_gray_8x8, limited to the clipped rectangle.
void put_gray_8x8_partial(const int16_t *block, uint8_t *out, BLOCK_RECT visible,
                          int32_t line_bytes) {
    const int32_t left = clip8(visible.left), right = clip8(visible.right);
    const int32_t top = clip8(visible.top), bottom = clip8(visible.bottom);
    for (int32_t py = top; py < bottom; ++py) {
        uint8_t *o = out + static_cast<intptr_t>(py) * line_bytes;
        for (int32_t px = left; px < right; ++px) o[px] = clamp_sample(block[8 * py + px]);
    }
}

void ycc_to_packed422(const int16_t *c0, const int16_t *c1, const int16_t *c2, uint8_t *out,
                      int32_t line_bytes) {
    packed422_quadrant(c0, c1, c2, out, line_bytes, kWholeQuadrant);
    // Right half of a 2x1 MCU: the second luma block (+64), chroma from column 4 (+4), and output
    // 16 bytes on (8 pixels of 2 bytes each).
    packed422_quadrant(c0 + 64, c1 + 4, c2 + 4, out + 16, line_bytes, kWholeQuadrant);
}
void ycc_to_packed422_partial(const int16_t *c0, const int16_t *c1, const int16_t *c2, uint8_t *out,
                              BLOCK_RECT visible, int32_t line_bytes) {
    packed422_quadrant(c0, c1, c2, out, line_bytes, visible);
}

// Named instances of the templates (the kernel slots and the fast routines
// refer to these).
using PF = PixelFormat;
using CL = ChromaLayout;

// Each name fixes one format and layout. The _partial instances below use the same template pair,
// which is what makes their bytes match the full kernels.
void ycc_to_rgb_h1v1(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { put3<PF::Rgb, CL::H1V1>(a, b, c, o, l); }
void ycc_to_rgb_h2v1(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { put3<PF::Rgb, CL::H2V1>(a, b, c, o, l); }
void ycc_to_rgb_h2v2(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { put3<PF::Rgb, CL::H2V2>(a, b, c, o, l); }
void ycc_to_bgr_h1v1(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { put3<PF::Bgr, CL::H1V1>(a, b, c, o, l); }
void ycc_to_bgr_h2v1(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { put3<PF::Bgr, CL::H2V1>(a, b, c, o, l); }
void ycc_to_bgr_h2v2(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { put3<PF::Bgr, CL::H2V2>(a, b, c, o, l); }
void ycc_to_rgba_h1v1(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { put3<PF::Rgba, CL::H1V1>(a, b, c, o, l); }
void ycc_to_rgba_h2v1(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { put3<PF::Rgba, CL::H2V1>(a, b, c, o, l); }
void ycc_to_rgba_h2v2(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { put3<PF::Rgba, CL::H2V2>(a, b, c, o, l); }
// Only these H1V2 instances take the plane_rule branches; the H1V1, H2V1 and H2V2 instances keep
// full-width samples.
void ycc_to_rgb_h1v2(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { put3<PF::Rgb, CL::H1V2>(a, b, c, o, l); }
void ycc_to_bgr_h1v2(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { put3<PF::Bgr, CL::H1V2>(a, b, c, o, l); }
void ycc_to_rgba_h1v2(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { put3<PF::Rgba, CL::H1V2>(a, b, c, o, l); }
void interleave3_h1v1(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { put3<PF::Copy3, CL::H1V1>(a, b, c, o, l); }
void interleave3_h2v1(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { put3<PF::Copy3, CL::H2V1>(a, b, c, o, l); }
void interleave3_h2v2(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { put3<PF::Copy3, CL::H2V2>(a, b, c, o, l); }
void interleave3_alpha_h1v1(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, int32_t l) { put3<PF::Copy3Alpha, CL::H1V1>(a, b, c, o, l); }
// The four-component instances pass the K blocks, which advance with the luma blocks in write_mcu.
void ycck_to_cmyk_h1v1(const int16_t *a, const int16_t *b, const int16_t *c, const int16_t *k, uint8_t *o, int32_t l) { put4<PF::Cmyk, CL::H1V1>(a, b, c, k, o, l); }
void ycck_to_cmyk_h2v1(const int16_t *a, const int16_t *b, const int16_t *c, const int16_t *k, uint8_t *o, int32_t l) { put4<PF::Cmyk, CL::H2V1>(a, b, c, k, o, l); }
void ycck_to_cmyk_h2v2(const int16_t *a, const int16_t *b, const int16_t *c, const int16_t *k, uint8_t *o, int32_t l) { put4<PF::Cmyk, CL::H2V2>(a, b, c, k, o, l); }
void ycck_to_cmyk_h1v2(const int16_t *a, const int16_t *b, const int16_t *c, const int16_t *k, uint8_t *o, int32_t l) { put4<PF::Cmyk, CL::H1V2>(a, b, c, k, o, l); }
// Copy3Alpha and Copy4 have only H1V1 instances.
void interleave4_h1v1(const int16_t *a, const int16_t *b, const int16_t *c, const int16_t *k, uint8_t *o, int32_t l) { put4<PF::Copy4, CL::H1V1>(a, b, c, k, o, l); }

void ycc_to_rgb_h1v1_partial(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, BLOCK_RECT v, int32_t l) { put3_partial<PF::Rgb, CL::H1V1>(a, b, c, o, v, l); }
void ycc_to_rgb_h2v1_partial(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, BLOCK_RECT v, int32_t l) { put3_partial<PF::Rgb, CL::H2V1>(a, b, c, o, v, l); }
void ycc_to_rgb_h2v2_partial(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, BLOCK_RECT v, int32_t l) { put3_partial<PF::Rgb, CL::H2V2>(a, b, c, o, v, l); }
void ycc_to_bgr_h1v1_partial(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, BLOCK_RECT v, int32_t l) { put3_partial<PF::Bgr, CL::H1V1>(a, b, c, o, v, l); }
void ycc_to_bgr_h2v1_partial(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, BLOCK_RECT v, int32_t l) { put3_partial<PF::Bgr, CL::H2V1>(a, b, c, o, v, l); }
void ycc_to_bgr_h2v2_partial(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, BLOCK_RECT v, int32_t l) { put3_partial<PF::Bgr, CL::H2V2>(a, b, c, o, v, l); }
void ycc_to_rgba_h1v1_partial(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, BLOCK_RECT v, int32_t l) { put3_partial<PF::Rgba, CL::H1V1>(a, b, c, o, v, l); }
void ycc_to_rgba_h2v1_partial(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, BLOCK_RECT v, int32_t l) { put3_partial<PF::Rgba, CL::H2V1>(a, b, c, o, v, l); }
void ycc_to_rgba_h2v2_partial(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, BLOCK_RECT v, int32_t l) { put3_partial<PF::Rgba, CL::H2V2>(a, b, c, o, v, l); }
void ycc_to_rgb_h1v2_partial(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, BLOCK_RECT v, int32_t l) { put3_partial<PF::Rgb, CL::H1V2>(a, b, c, o, v, l); }
void ycc_to_bgr_h1v2_partial(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, BLOCK_RECT v, int32_t l) { put3_partial<PF::Bgr, CL::H1V2>(a, b, c, o, v, l); }
void ycc_to_rgba_h1v2_partial(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, BLOCK_RECT v, int32_t l) { put3_partial<PF::Rgba, CL::H1V2>(a, b, c, o, v, l); }
void interleave3_h1v1_partial(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, BLOCK_RECT v, int32_t l) { put3_partial<PF::Copy3, CL::H1V1>(a, b, c, o, v, l); }
void interleave3_h2v1_partial(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, BLOCK_RECT v, int32_t l) { put3_partial<PF::Copy3, CL::H2V1>(a, b, c, o, v, l); }
void interleave3_h2v2_partial(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, BLOCK_RECT v, int32_t l) { put3_partial<PF::Copy3, CL::H2V2>(a, b, c, o, v, l); }
void interleave3_alpha_h1v1_partial(const int16_t *a, const int16_t *b, const int16_t *c, uint8_t *o, BLOCK_RECT v, int32_t l) { put3_partial<PF::Copy3Alpha, CL::H1V1>(a, b, c, o, v, l); }
void ycck_to_cmyk_h1v1_partial(const int16_t *a, const int16_t *b, const int16_t *c, const int16_t *k, uint8_t *o, BLOCK_RECT v, int32_t l) { put4_partial<PF::Cmyk, CL::H1V1>(a, b, c, k, o, v, l); }
void ycck_to_cmyk_h2v1_partial(const int16_t *a, const int16_t *b, const int16_t *c, const int16_t *k, uint8_t *o, BLOCK_RECT v, int32_t l) { put4_partial<PF::Cmyk, CL::H2V1>(a, b, c, k, o, v, l); }
void ycck_to_cmyk_h2v2_partial(const int16_t *a, const int16_t *b, const int16_t *c, const int16_t *k, uint8_t *o, BLOCK_RECT v, int32_t l) { put4_partial<PF::Cmyk, CL::H2V2>(a, b, c, k, o, v, l); }
void ycck_to_cmyk_h1v2_partial(const int16_t *a, const int16_t *b, const int16_t *c, const int16_t *k, uint8_t *o, BLOCK_RECT v, int32_t l) { put4_partial<PF::Cmyk, CL::H1V2>(a, b, c, k, o, v, l); }
void interleave4_h1v1_partial(const int16_t *a, const int16_t *b, const int16_t *c, const int16_t *k, uint8_t *o, BLOCK_RECT v, int32_t l) { put4_partial<PF::Copy4, CL::H1V1>(a, b, c, k, o, v, l); }

// red is 0 or 2 and blue = 2 - red, so red 0 writes R, G, B and red 2 writes B, G, R; green is
// always byte 1. The inputs are already bytes, so nothing is truncated first.
void ycc_row_to_rgb_in_place(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, int32_t count, uint8_t *out,
                             int32_t red) {
    const int32_t blue = 2 - red;
    for (int32_t x = 0; x < count; ++x, out += 3) {
        const int32_t luma = y[x], b = cb[x], r = cr[x];
        // The red and blue terms subtract their bias after the multiply, then shift right. The
        // green term comes from green_term_in_place, as in the plane-rule kernels.
        out[red] = clamp_sample(luma + ((kCrToR * r - kRBias) >> kColorShift));
        out[1] = clamp_sample(luma + green_term_in_place(b, r));
        out[blue] = clamp_sample(luma + ((kCbToB * b - kBBias) >> kColorShift));
    }
}

} // namespace qrl
