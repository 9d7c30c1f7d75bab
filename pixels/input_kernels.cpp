// Portable encoder input kernels: interleaved pixels of one full MCU to
// level-shifted sample blocks.
#include "pixels/input.h"

namespace qrl {
namespace {

// Channel offsets of red, green and blue inside a pixel.
struct Order {
    // Byte offsets of the three channels inside one pixel; Order is used as a template argument,
    // so the offsets are compile-time constants in every kernel.
    int32_t r, g, b;
};
constexpr Order kRgb{0, 1, 2};
// Green stays at offset 1 in both orders; only red and blue swap.
constexpr Order kBgr{2, 1, 0};

// Reads (R, G, B) of the pixel at p; Invert gives 255 - c (CMYK input).
template <Order O, bool Invert>
inline void rgb_at(const uint8_t *p, int32_t &r, int32_t &g, int32_t &b) {
    r = p[O.r];
    g = p[O.g];
    b = p[O.b];
    // CMYK input is read through kRgb with Invert, so C, M and Y become R, G and B as 255 - c; the
    // fourth byte is never inverted.
    if constexpr (Invert) {
        r = 255 - r;
        g = 255 - g;
        b = 255 - b;
    }
}

// Luma blocks of an (8*H) x (8*V) MCU lie in raster order: block (bx, by) at
// (by * H + bx) * 64.
template <int32_t H>
inline int16_t &luma_at(int16_t *c0, int32_t x, int32_t y) {
    // Example for H = 2: pixel (11, 9) is in block (1, 1), which starts at (1 * 2 + 1) * 64 = 192,
    // so the sample index is 192 + 1 * 8 + 3 = 203.
    return c0[((y >> 3) * H + (x >> 3)) * 64 + (y & 7) * 8 + (x & 7)];
}

// Reads a full (8*H) x (8*V) pixel MCU. It writes each pixel's luma, and the raw fourth channel
// when Bpp is 4, then turns the box's RGB sums into one Cb and Cr sample. c3 is touched only when
// Bpp is 4.
template <Order O, bool Invert, int32_t H, int32_t V, int32_t Bpp>
void convert_mcu(const uint8_t *pixels, int32_t line_bytes, int16_t *c0, int16_t *c1, int16_t *c2,
                 int16_t *c3) {
    // Chroma sums over an H x V box, then one rounding and shift for the box size.
    constexpr int32_t kExtra = (H - 1) + (V - 1);
    for (int32_t cy = 0; cy < 8; ++cy) {
        for (int32_t cx = 0; cx < 8; ++cx) {
            int32_t sr = 0, sg = 0, sb = 0;
            for (int32_t dy = 0; dy < V; ++dy) {
                // Widening to intptr_t before the multiply keeps row * line_bytes from overflowing
                // 32 bits on large strides.
                const uint8_t *row = pixels + static_cast<intptr_t>(cy * V + dy) * line_bytes;
                for (int32_t dx = 0; dx < H; ++dx) {
                    const int32_t x = cx * H + dx;
                    const int32_t y = cy * V + dy;
                    const uint8_t *p = row + x * Bpp;
                    int32_t r, g, b;
                    rgb_at<O, Invert>(p, r, g, b);
                    luma_at<H>(c0, x, y) = static_cast<int16_t>(luma_of(r, g, b));
                    // The fourth channel is only level-shifted, with no colour weighting.
                    if constexpr (Bpp == 4) luma_at<H>(c3, x, y) = static_cast<int16_t>(p[3] - 128);
                    sr += r;
                    sg += g;
                    sb += b;
                }
            }
            // Example: a 2x2 box of pure blue gives sb = 1020 and kExtra = 2, so (32768 * 1020 +
            // 2^17) >> 18 = 2^25 >> 18 = 128. That is the out-of-range chroma noted in the header.
            c1[cy * 8 + cx] = static_cast<int16_t>(cb_of(sr, sg, sb, kExtra));
            c2[cy * 8 + cx] = static_cast<int16_t>(cr_of(sr, sg, sb, kExtra));
        }
    }
}

// Copies component 0 at full resolution with no colour conversion and averages components 1 and 2
// over each H x V box, rounding half up.
template <int32_t H, int32_t V>
void deinterleave3_mcu(const uint8_t *pixels, int32_t line_bytes, int16_t *c0, int16_t *c1,
                       int16_t *c2) {
    constexpr int32_t kBox = H * V;
    for (int32_t cy = 0; cy < 8; ++cy) {
        for (int32_t cx = 0; cx < 8; ++cx) {
            int32_t s1 = 0, s2 = 0;
            for (int32_t dy = 0; dy < V; ++dy) {
                const uint8_t *row = pixels + static_cast<intptr_t>(cy * V + dy) * line_bytes;
                for (int32_t dx = 0; dx < H; ++dx) {
                    const int32_t x = cx * H + dx;
                    const uint8_t *p = row + x * 3;
                    luma_at<H>(c0, x, cy * V + dy) = static_cast<int16_t>(p[0] - 128);
                    s1 += p[1];
                    s2 += p[2];
                }
            }
            // H + V - 2 is log2 of the box size for H and V of 1 or 2. Example for 2x2: s1 = 7
            // gives (7 + 2) >> 2 = 2, which is level-shifted to -126.
            c1[cy * 8 + cx] = static_cast<int16_t>(((s1 + kBox / 2) >> (H + V - 2)) - 128);
            c2[cy * 8 + cx] = static_cast<int16_t>(((s2 + kBox / 2) >> (H + V - 2)) - 128);
        }
    }
}

} // namespace

// A single 8x8 block of one-byte samples, mapping 0..255 to -128..127.
void get_gray_8x8(const uint8_t *pixels, int32_t line_bytes, int16_t *block) {
    for (int32_t y = 0; y < 8; ++y) {
        const uint8_t *row = pixels + static_cast<intptr_t>(y) * line_bytes;
        for (int32_t x = 0; x < 8; ++x) block[y * 8 + x] = static_cast<int16_t>(row[x] - 128);
    }
}

void rgb_to_ycc_h1v1(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2) {
    // Three-byte layouts pass nullptr for c3, which convert_mcu never reads when Bpp is 3.
    convert_mcu<kRgb, false, 1, 1, 3>(p, lb, c0, c1, c2, nullptr);
}
void rgb_to_ycc_h2v1(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2) {
    convert_mcu<kRgb, false, 2, 1, 3>(p, lb, c0, c1, c2, nullptr);
}
void rgb_to_ycc_h2v2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2) {
    convert_mcu<kRgb, false, 2, 2, 3>(p, lb, c0, c1, c2, nullptr);
}
void bgr_to_ycc_h1v1(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2) {
    convert_mcu<kBgr, false, 1, 1, 3>(p, lb, c0, c1, c2, nullptr);
}
void bgr_to_ycc_h2v1(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2) {
    convert_mcu<kBgr, false, 2, 1, 3>(p, lb, c0, c1, c2, nullptr);
}
void bgr_to_ycc_h2v2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2) {
    convert_mcu<kBgr, false, 2, 2, 3>(p, lb, c0, c1, c2, nullptr);
}
void cmyk_to_ycck_h1v1(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2,
                       int16_t *c3) {
    // C, M and Y inverted and converted to Y, Cb and Cr; K goes to c3 unchanged apart from the
    // level shift.
    convert_mcu<kRgb, true, 1, 1, 4>(p, lb, c0, c1, c2, c3);
}
void cmyk_to_ycck_h2v1(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2,
                       int16_t *c3) {
    convert_mcu<kRgb, true, 2, 1, 4>(p, lb, c0, c1, c2, c3);
}
void cmyk_to_ycck_h2v2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2,
                       int16_t *c3) {
    convert_mcu<kRgb, true, 2, 2, 4>(p, lb, c0, c1, c2, c3);
}

void deinterleave3_h1v1(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2) {
    deinterleave3_mcu<1, 1>(p, lb, c0, c1, c2);
}
void deinterleave3_h2v1(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2) {
    deinterleave3_mcu<2, 1>(p, lb, c0, c1, c2);
}
void deinterleave3_h2v2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2) {
    deinterleave3_mcu<2, 2>(p, lb, c0, c1, c2);
}

// Each row holds 16 pixels in 32 bytes: luma at every even byte, component 1 at bytes 4k + 1 and
// component 2 at bytes 4k + 3. The chroma is already at half horizontal resolution, so it is
// copied without averaging.
void packed422_to_ycc(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2) {
    for (int32_t y = 0; y < 8; ++y) {
        const uint8_t *row = p + static_cast<intptr_t>(y) * lb;
        for (int32_t x = 0; x < 16; ++x)
            luma_at<2>(c0, x, y) = static_cast<int16_t>(row[2 * x] - 128);
        for (int32_t k = 0; k < 8; ++k) {
            c1[y * 8 + k] = static_cast<int16_t>(row[4 * k + 1] - 128);
            c2[y * 8 + k] = static_cast<int16_t>(row[4 * k + 3] - 128);
        }
    }
}

// Four one-byte channels are split into four 8x8 blocks with only the level shift, with no
// inversion or conversion.
void deinterleave4_h1v1(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2,
                        int16_t *c3) {
    for (int32_t y = 0; y < 8; ++y) {
        const uint8_t *row = p + static_cast<intptr_t>(y) * lb;
        for (int32_t x = 0; x < 8; ++x) {
            c0[y * 8 + x] = static_cast<int16_t>(row[4 * x] - 128);
            c1[y * 8 + x] = static_cast<int16_t>(row[4 * x + 1] - 128);
            c2[y * 8 + x] = static_cast<int16_t>(row[4 * x + 2] - 128);
            c3[y * 8 + x] = static_cast<int16_t>(row[4 * x + 3] - 128);
        }
    }
}

} // namespace qrl
