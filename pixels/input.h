// Encoder input stage: reads one MCU of the caller's pixels into level-shifted
// 16-bit sample blocks in mcu_buffer (component 0's blocks, then component 1,
// 2 and 3), converting color and downsampling chroma on the way.
#pragma once

#include <cstdint>

#include "codec/codec.h"

namespace qrl {

// Installs the MCU input routine for the frame and pixel layout in the kernel
// slot mcu_reader. JPEG_ERR_COMP for a component count outside 1..4;
// JPEG_INVALID_PROPERTIES for a combination no routine serves (or a call
// while partial_scan is set).
[[nodiscard]] int32_t select_input(JPEG_PROPERTIES *props);

// ---- Input kernels (portable). ------------------------------------------------
// c0 points at the first of component 0's blocks (1, 2 or 4 back to back);
// c3 likewise for the fourth component.
void get_gray_8x8(const uint8_t *pixels, int32_t line_bytes, int16_t *block);
void rgb_to_ycc_h1v1(const uint8_t *p, int32_t line_bytes, int16_t *c0, int16_t *c1, int16_t *c2);
void rgb_to_ycc_h2v1(const uint8_t *p, int32_t line_bytes, int16_t *c0, int16_t *c1, int16_t *c2);
void rgb_to_ycc_h2v2(const uint8_t *p, int32_t line_bytes, int16_t *c0, int16_t *c1, int16_t *c2);
void bgr_to_ycc_h1v1(const uint8_t *p, int32_t line_bytes, int16_t *c0, int16_t *c1, int16_t *c2);
void bgr_to_ycc_h2v1(const uint8_t *p, int32_t line_bytes, int16_t *c0, int16_t *c1, int16_t *c2);
void bgr_to_ycc_h2v2(const uint8_t *p, int32_t line_bytes, int16_t *c0, int16_t *c1, int16_t *c2);
void deinterleave3_h1v1(const uint8_t *p, int32_t line_bytes, int16_t *c0, int16_t *c1,
                        int16_t *c2);
void deinterleave3_h2v1(const uint8_t *p, int32_t line_bytes, int16_t *c0, int16_t *c1,
                        int16_t *c2);
void deinterleave3_h2v2(const uint8_t *p, int32_t line_bytes, int16_t *c0, int16_t *c1,
                        int16_t *c2);
void packed422_to_ycc(const uint8_t *p, int32_t line_bytes, int16_t *c0, int16_t *c1, int16_t *c2);
void cmyk_to_ycck_h1v1(const uint8_t *p, int32_t line_bytes, int16_t *c0, int16_t *c1,
                       int16_t *c2, int16_t *c3);
void cmyk_to_ycck_h2v1(const uint8_t *p, int32_t line_bytes, int16_t *c0, int16_t *c1,
                       int16_t *c2, int16_t *c3);
void cmyk_to_ycck_h2v2(const uint8_t *p, int32_t line_bytes, int16_t *c0, int16_t *c1,
                       int16_t *c2, int16_t *c3);
void deinterleave4_h1v1(const uint8_t *p, int32_t line_bytes, int16_t *c0, int16_t *c1,
                        int16_t *c2, int16_t *c3);

// SSE2 twins (x86 only): the same samples as the portable kernels.
void get_gray_8x8_sse2(const uint8_t *pixels, int32_t line_bytes, int16_t *block);
void rgb_to_ycc_h1v1_sse2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2);
void rgb_to_ycc_h2v1_sse2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2);
void rgb_to_ycc_h2v2_sse2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2);
void bgr_to_ycc_h1v1_sse2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2);
void bgr_to_ycc_h2v1_sse2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2);
void bgr_to_ycc_h2v2_sse2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2);
void packed422_to_ycc_sse2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2);
void cmyk_to_ycck_h1v1_sse2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2,
                            int16_t *c3);
void cmyk_to_ycck_h2v1_sse2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2,
                            int16_t *c3);
void cmyk_to_ycck_h2v2_sse2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2,
                            int16_t *c3);
// AVX2 twins of the 3-byte converters (set D where the processor has AVX2):
// the same samples, two rows at a time.
void rgb_to_ycc_h1v1_avx2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2);
void rgb_to_ycc_h2v1_avx2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2);
void rgb_to_ycc_h2v2_avx2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2);
void bgr_to_ycc_h1v1_avx2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2);
void bgr_to_ycc_h2v1_avx2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2);
void bgr_to_ycc_h2v2_avx2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2);

// ---- Colour weights of the input stage. ---------------------------------------
// RGB -> YCbCr in 16-bit fixed point (weights x 2^16, rounded):
//   Y  =  0.29900 R + 0.58700 G + 0.11400 B
//   Cb = -0.16874 R - 0.33126 G + 0.5 B + 128
//   Cr =  0.5 R - 0.41869 G - 0.08131 B + 128
// Each row of weights sums to 2^16 (luma) or 0 (chroma), so a term can be
// formed from channel differences, which is how the SIMD kernels keep every
// product in 16-bit x 16-bit -> 32-bit multiplies:
//   Y  = G + (kYR (R - G) + kYB (B - G) + half) >> 16
//   Cb = (kCbR (R - B) + kCbG (G - B) + half) >> 16
//   Cr = (kCrG (G - R) + kCrB (B - R) + half) >> 16
// All three round half up (level-shifted chroma of pure blue or red is 128,
// one past the 8-bit range, which the forward transform takes as it is).
constexpr int32_t kColorWeightShift = 16;
constexpr int32_t kYR = 19595;
constexpr int32_t kYG = 38470;
constexpr int32_t kYB = 7471;
constexpr int32_t kCbR = -11059;
constexpr int32_t kCbG = -21709;
constexpr int32_t kCrG = -27439;
constexpr int32_t kCrB = -5329;
constexpr int32_t kChromaUnit = 32768; // the 0.5 of Cb's blue and Cr's red
static_assert(kYR + kYG + kYB == 1 << kColorWeightShift, "luma weights sum to one");
static_assert(kCbR + kCbG + kChromaUnit == 0 && kCrG + kCrB + kChromaUnit == 0, "chroma weights sum to zero");

// Rounding constant for sums over boxes of 2^extra_shift pixels.
constexpr int32_t color_round(int32_t extra_shift) { return 1 << (kColorWeightShift - 1 + extra_shift); }

// ---- Per-pixel color formulas (level-shifted). ------------------------------
inline int32_t luma_of(int32_t r, int32_t g, int32_t b) {
    return ((kYR * r + kYG * g + kYB * b + color_round(0)) >> kColorWeightShift) - 128;
}
// Chroma of channel sums over a box of 2^extra_shift pixels (0 for one pixel).
inline int32_t cb_of(int32_t r, int32_t g, int32_t b, int32_t extra_shift = 0) {
    return (kCbR * r + kCbG * g + kChromaUnit * b + color_round(extra_shift)) >>
           (kColorWeightShift + extra_shift);
}
inline int32_t cr_of(int32_t r, int32_t g, int32_t b, int32_t extra_shift = 0) {
    return (kChromaUnit * r + kCrG * g + kCrB * b + color_round(extra_shift)) >>
           (kColorWeightShift + extra_shift);
}

// ---- MCU input routines (values for the mcu_reader slot). ---------------------
// Fast routines: full MCUs go to the kernel slot, edge MCUs to a partial
// reader that replicates the last valid column and row.
enum class FastInput { Gray, Rgb, Bgr, Cmyk, Deinterleave3, Deinterleave4, Packed422 };
// Generic routines for layouts without a fast kernel.
enum class GenericInput { Copy, GrayFromColor, Downsample, Convert };

using McuInputFn = int32_t (*)(JPEG_PROPERTIES *props, int32_t mcu_column, int32_t mcu_row);
// The fast routine of a kind for an MCU of h x v luma blocks (1x1, 2x1, 2x2;
// Gray, Deinterleave4 and Packed422 only in their one layout). Null when the
// kind has no routine for that layout.
[[nodiscard]] McuInputFn fast_input_reader(FastInput kind, int32_t h, int32_t v);
[[nodiscard]] McuInputFn generic_input_reader(GenericInput kind);

// Valid area of one MCU and the advance of pixel_cursor (shared by every
// routine). Returns the MCU's first pixel.
struct McuArea {
    const uint8_t *pixels;
    int32_t width;  // valid columns
    int32_t height; // valid rows
};
[[nodiscard]] McuArea begin_mcu(JPEG_PROPERTIES *props, int32_t mcu_column, int32_t mcu_row,
                                int32_t mcu_width, int32_t mcu_height, int32_t bytes_per_pixel);

} // namespace qrl
