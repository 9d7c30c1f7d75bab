// SSE2 output kernels against the portable kernels: identical bytes except
// the documented rounding of the red and blue terms, which a scalar model of
// the SIMD arithmetic reproduces exactly. Skips where the kernels are not
// built (not x86) or the processor lacks SSE2.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "dispatch/kernel_table.h"
#include "pixels/color_kernels.h"
#include "pixel_test_props.h"

namespace {

using namespace qrl;
using qrl_test::kPoison;

// Compares the SIMD colour-output kernels with a scalar model of their arithmetic and with the
// portable kernels. Each slot pairs a kernel with its output layout and MCU shape. run() lays out
// the MCU's blocks as luma, Cb, Cr and then K, and calls the kernel into a buffer whose lines end
// in poisoned padding; the first test then checks every pixel against simd_model_pixel and every
// padding byte against kPoison. Other tests sweep all 65536 (Cb, Cr) pairs to find where the SIMD
// and portable red and blue differ by one, and require exact agreement for the 1x2 kernels and the
// row converter. Every test skips unless the SSE2 kernels are compiled in and the processor
// reports SSE2, and the AVX2 kernels run only where cpu_has_avx2 holds.
bool cpu_has_sse2() {
#if defined(QRL_X86_SIMD) && (defined(__GNUC__) || defined(__clang__))
    return __builtin_cpu_supports("sse2");
#else
    return false;
#endif
}

// Output pixel layouts; bpp_of maps each one to its bytes per pixel.
enum class Fmt { Rgb, Bgr, Rgba, Cmyk, Gray, Packed };

// Only one of simd3, simd4 and simd1 is set per slot, and run() calls the first non-null one in
// that order. qx and qy are the number of luma blocks across and down one MCU, so a slot's output
// covers 8*qx by 8*qy pixels.
struct Slot {
    const char *name;
    Put3Fn simd3;
    Put4Fn simd4;
    Put1Fn simd1;
    Fmt fmt;
    int32_t qx, qy;
};

#ifdef QRL_X86_SIMD

// The 2x1 and 2x2 entries cover subsampled chroma, and the 1x1 entries cover full-resolution
// chroma; packed output uses a 2x1 MCU, and gray uses a single block.
const Slot kSlots[] = {
    {"ycc_to_rgb_h1v1", ycc_to_rgb_h1v1_sse2, nullptr, nullptr, Fmt::Rgb, 1, 1},
    {"ycc_to_rgb_h2v1", ycc_to_rgb_h2v1_sse2, nullptr, nullptr, Fmt::Rgb, 2, 1},
    {"ycc_to_rgb_h2v2", ycc_to_rgb_h2v2_sse2, nullptr, nullptr, Fmt::Rgb, 2, 2},
    {"ycc_to_bgr_h1v1", ycc_to_bgr_h1v1_sse2, nullptr, nullptr, Fmt::Bgr, 1, 1},
    {"ycc_to_bgr_h2v1", ycc_to_bgr_h2v1_sse2, nullptr, nullptr, Fmt::Bgr, 2, 1},
    {"ycc_to_bgr_h2v2", ycc_to_bgr_h2v2_sse2, nullptr, nullptr, Fmt::Bgr, 2, 2},
    {"ycc_to_rgba_h1v1", ycc_to_rgba_h1v1_sse2, nullptr, nullptr, Fmt::Rgba, 1, 1},
    {"ycc_to_rgba_h2v1", ycc_to_rgba_h2v1_sse2, nullptr, nullptr, Fmt::Rgba, 2, 1},
    {"ycc_to_rgba_h2v2", ycc_to_rgba_h2v2_sse2, nullptr, nullptr, Fmt::Rgba, 2, 2},
    {"ycck_to_cmyk_h1v1", nullptr, ycck_to_cmyk_h1v1_sse2, nullptr, Fmt::Cmyk, 1, 1},
    {"ycck_to_cmyk_h2v1", nullptr, ycck_to_cmyk_h2v1_sse2, nullptr, Fmt::Cmyk, 2, 1},
    {"ycck_to_cmyk_h2v2", nullptr, ycck_to_cmyk_h2v2_sse2, nullptr, Fmt::Cmyk, 2, 2},
    {"ycc_to_packed422", ycc_to_packed422_sse2, nullptr, nullptr, Fmt::Packed, 2, 1},
    {"put_gray_8x8", nullptr, nullptr, put_gray_8x8_sse2, Fmt::Gray, 1, 1},
};
// Set D's twins on processors with AVX2 (run only there).
const Slot kAvx2Slots[] = {
    {"ycc_to_rgb_h1v1_avx2", ycc_to_rgb_h1v1_avx2, nullptr, nullptr, Fmt::Rgb, 1, 1},
    {"ycc_to_rgb_h2v1_avx2", ycc_to_rgb_h2v1_avx2, nullptr, nullptr, Fmt::Rgb, 2, 1},
    {"ycc_to_rgb_h2v2_avx2", ycc_to_rgb_h2v2_avx2, nullptr, nullptr, Fmt::Rgb, 2, 2},
    {"ycc_to_bgr_h1v1_avx2", ycc_to_bgr_h1v1_avx2, nullptr, nullptr, Fmt::Bgr, 1, 1},
    {"ycc_to_bgr_h2v1_avx2", ycc_to_bgr_h2v1_avx2, nullptr, nullptr, Fmt::Bgr, 2, 1},
    {"ycc_to_bgr_h2v2_avx2", ycc_to_bgr_h2v2_avx2, nullptr, nullptr, Fmt::Bgr, 2, 2},
};
#else
// Non-x86 builds get one placeholder row, because an unsized array needs at least one element; its
// null simd3 makes REQUIRE_SIMD_OUTPUT skip.
const Slot kSlots[] = {{"none", nullptr, nullptr, nullptr, Fmt::Gray, 1, 1}};
const Slot kAvx2Slots[] = {{"none", nullptr, nullptr, nullptr, Fmt::Gray, 1, 1}};
#endif

bool cpu_has_avx2() {
#if defined(QRL_X86_SIMD) && (defined(__GNUC__) || defined(__clang__))
    // As the library decides: AVX2 with BMI1 and BMI2.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#else
    return false;
#endif
}

// Rgba and Cmyk both take the default of four bytes.
int32_t bpp_of(Fmt f) {
    switch (f) {
    case Fmt::Rgb: case Fmt::Bgr: return 3;
    case Fmt::Gray: return 1;
    case Fmt::Packed: return 2;
    default: return 4;
    }
}

// Saturates to the byte range, so out-of-range colour terms become 0 or 255 before the narrowing
// casts.
int32_t clampi(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The SIMD rule: red and blue terms without the portable rounding offsets.
void simd_model_pixel(Fmt fmt, int32_t qx, int32_t qy, const int16_t *mcu, int32_t x, int32_t y, uint8_t *out) {
    // The luma blocks come first in mcu, followed by one Cb block, one Cr block, and then K blocks
    // laid out the same way as luma.
    const int32_t luma = qx * qy;
    // Picks the luma block in row-major order. For 2x2, pixel (9, 10) is in block 1 + 2 = 3, at
    // index 8*2 + 1 = 17.
    const int32_t q = (x >= 8 ? 1 : 0) + (y >= 8 ? qx : 0);
    const int32_t i = 8 * (y % 8) + (x % 8);
    // Chroma coordinates are halved on each subsampled axis, so that pixel reads chroma (4, 5): Cb
    // at index 64*4 + 8*5 + 4 = 300, and Cr 64 further on.
    const int32_t cx = qx == 2 ? x >> 1 : x, cy = qy == 2 ? y >> 1 : y;
    const int32_t Y = mcu[64 * q + i], Cb = mcu[64 * luma + 8 * cy + cx], Cr = mcu[64 * luma + 64 + 8 * cy + cx];
    // K is read for every format but used only by Cmyk. With 2*luma+2 blocks allocated, its
    // highest index is 128*luma + 127, which stays inside the buffer.
    const int32_t K = mcu[64 * luma + 128 + 64 * q + i];
    // With Cr = 128, (2048*5744) >> 16 = 179 and red equals Y. With Cb = 128, (2048*7264) >> 16 =
    // 227 and blue equals Y. With both at 128, green is Y - ((34688 - 34806) >> 8) = Y + 1, which
    // gives the 128, 129, 128 in DocumentedExamples.
    const int32_t R = clampi(Y + (((16 * Cr) * 5744) >> 16) - 179);
    const int32_t G = clampi(Y - ((88 * Cb + 183 * Cr - 34806) >> 8));
    const int32_t B = clampi(Y + (((16 * Cb) * 7264) >> 16) - 227);
    auto b8 = [](int32_t v) { return static_cast<uint8_t>(v); };
    switch (fmt) {
    case Fmt::Rgb: out[0] = b8(R), out[1] = b8(G), out[2] = b8(B); break;
    case Fmt::Bgr: out[0] = b8(B), out[1] = b8(G), out[2] = b8(R); break;
    case Fmt::Rgba: out[0] = b8(R), out[1] = b8(G), out[2] = b8(B), out[3] = 255; break;
    // CMYK output is the inverted RGB, with K passed through clamped.
    case Fmt::Cmyk: out[0] = b8(255 - R), out[1] = b8(255 - G), out[2] = b8(255 - B), out[3] = b8(clampi(K)); break;
    // Gray slots are 1x1, so the sample is luma block 0 at index i.
    case Fmt::Gray: out[0] = b8(clampi(mcu[i])); break;
    // Y goes first, then Cb on even pixels and Cr on odd ones, each cut to its low 8 bits with no
    // clamping.
    case Fmt::Packed: out[0] = b8(Y), out[1] = b8((x & 1) ? Cr : Cb); break;
    }
}

// Bytes added after each line's pixels and filled with kPoison. Because the line stride is wider
// than the row, a kernel must step by the stride it is given, and any stray write into the padding
// shows up.
constexpr int32_t kPad = 7;

// The stride used for the call and the whole written buffer.
struct Output {
    int32_t line;
    std::vector<uint8_t> bytes;
};

Output run(const Slot &s, const std::vector<int16_t> &mcu) {
    const int32_t luma = s.qx * s.qy;
    // The stride is the pixel bytes plus kPad; for example, rgb h2v2 uses 8*2*3 + 7 = 55 bytes,
    // and the buffer has 8*qy such lines.
    Output o{8 * s.qx * bpp_of(s.fmt) + kPad, {}};
    o.bytes.assign(static_cast<size_t>(o.line) * 8 * s.qy, kPoison);
    // The component pointers follow the same block order that simd_model_pixel indexes: luma
    // blocks, then Cb, Cr and K.
    const int16_t *c0 = mcu.data(), *c1 = c0 + 64 * luma, *c2 = c1 + 64, *c3 = c2 + 64;
    if (s.simd3) s.simd3(c0, c1, c2, o.bytes.data(), o.line);
    else if (s.simd4) s.simd4(c0, c1, c2, c3, o.bytes.data(), o.line);
    else s.simd1(c0, o.bytes.data(), o.line);
    return o;
}

// This skips both on processors without SSE2 and on builds where kSlots holds only the null
// placeholder.
#define REQUIRE_SIMD_OUTPUT()                                                                      \
    do {                                                                                           \
        if (!cpu_has_sse2() || kSlots[0].simd3 == nullptr) {                                      \
            GTEST_SKIP() << "SSE2 output kernels not built or SSE2 not available";                 \
        }                                                                                          \
    } while (0)

TEST(OutputSimd, MatchTheModelOfTheirArithmeticAndWriteNothingElse) {
    REQUIRE_SIMD_OUTPUT();
    std::vector<Slot> slots(std::begin(kSlots), std::end(kSlots));
    // The AVX2 kernels are added to the run only when the processor has AVX2 with BMI1 and BMI2.
    if (cpu_has_avx2()) slots.insert(slots.end(), std::begin(kAvx2Slots), std::end(kAvx2Slots));
    {
        for (const Slot &s : slots) {
            for (uint32_t seed = 1; seed <= 20; ++seed) {
                // 2*qx*qy + 2 blocks covers the luma blocks, Cb, Cr and as many K blocks as luma
                // blocks, which is enough for any format's reads.
                const auto mcu = qrl_test::random_blocks(seed, 2 * s.qx * s.qy + 2);
                const Output o = run(s, mcu);
                const int32_t bpp = bpp_of(s.fmt);
                for (int32_t y = 0; y < 8 * s.qy; ++y) {
                    for (int32_t x = 0; x < 8 * s.qx; ++x) {
                        uint8_t want[4];
                        simd_model_pixel(s.fmt, s.qx, s.qy, mcu.data(), x, y, want);
                        // Stops at the first wrong byte and reports the slot, the pixel and which
                        // byte of the pixel is wrong.
                        for (int32_t b = 0; b < bpp; ++b)
                            ASSERT_EQ(o.bytes[static_cast<size_t>(y * o.line + x * bpp + b)], want[b])
                                << s.name << " x=" << x << " y=" << y << " byte " << b;
                    }
                    // Every padding byte of every line must still be kPoison after the call.
                    for (int32_t p = 0; p < kPad; ++p)
                        ASSERT_EQ(o.bytes[static_cast<size_t>(y * o.line + 8 * s.qx * bpp + p)], kPoison) << s.name;
                }
            }
        }
    }
}

// Every (Cb, Cr) pair through ycc_to_rgb_h1v1 of set A and the portable set,
// at several Y values so that clamping hides no difference.
TEST(OutputSimd, OnlyRedAndBlueDifferAndOnlyForTheDocumentedValues) {
    REQUIRE_SIMD_OUTPUT();
    const Put3Fn simd = kSlots[0].simd3;
    const Put3Fn port = ycc_to_rgb_h1v1;
    std::set<int32_t> red_lower, blue_lower;
    // One 1x1 MCU made of three blocks: Y, then Cb, then Cr.
    std::vector<int16_t> mcu(3 * 64);
    // The Y values spread across the range, so a red or blue difference hidden by clamping at one
    // Y still shows at another.
    for (int32_t y : {0, 100, 128, 250}) {
        // The step of 64 plus the 64 pixels per block visits each pair from 0 to 65535 once per Y,
        // with Cb as the low byte and Cr as the high byte.
        for (int32_t pair = 0; pair < 256 * 256; pair += 64) {
            for (int32_t i = 0; i < 64; ++i) {
                mcu[static_cast<size_t>(i)] = static_cast<int16_t>(y);
                mcu[static_cast<size_t>(64 + i)] = static_cast<int16_t>((pair + i) & 255);
                mcu[static_cast<size_t>(128 + i)] = static_cast<int16_t>((pair + i) >> 8);
            }
            // A stride of 24 is exactly 8 pixels of 3 bytes, so the eight rows are packed with no
            // padding and pixel i sits at byte 3*i.
            uint8_t a[8 * 24], b[8 * 24];
            simd(mcu.data(), mcu.data() + 64, mcu.data() + 128, a, 24);
            port(mcu.data(), mcu.data() + 64, mcu.data() + 128, b, 24);
            for (int32_t i = 0; i < 64; ++i) {
                const int32_t cb = (pair + i) & 255, cr = (pair + i) >> 8;
                const uint8_t *ps = a + 3 * i, *pp = b + 3 * i;
                ASSERT_EQ(ps[1], pp[1]) << "green differs for Cb " << cb << " Cr " << cr;
                // The uint8 operands promote to int, so a negative difference would fail. The
                // portable red and blue are never below the SIMD values and never more than one
                // above them.
                ASSERT_LE(pp[0] - ps[0], 1);
                ASSERT_GE(pp[0] - ps[0], 0);
                ASSERT_LE(pp[2] - ps[2], 1);
                ASSERT_GE(pp[2] - ps[2], 0);
                // In the model, red depends only on Cr and blue only on Cb, so the sets record
                // which chroma values produce the lower result.
                if (pp[0] != ps[0]) red_lower.insert(cr);
                if (pp[2] != ps[2]) blue_lower.insert(cb);
            }
        }
    }
    // Red drops for exactly these eleven Cr values, and blue drops for 174 distinct Cb values.
    EXPECT_EQ(red_lower, (std::set<int32_t>{67, 72, 77, 82, 154, 159, 164, 169, 241, 246, 251}));
    EXPECT_EQ(blue_lower.size(), 174u);
}

TEST(OutputSimd, DocumentedExamples) {
    REQUIRE_SIMD_OUTPUT();
    const Put3Fn simd = kSlots[0].simd3;
    const Put3Fn port = ycc_to_rgb_h1v1;
    struct Example {
        int16_t y, cb, cr;
        uint8_t simd_rgb[3], portable_rgb[3];
    };
    // Traced through the model: for Y=100 and Cr=67, (1072*5744) >> 16 = 93 and red is 100 + 93 -
    // 179 = 14, against 15 in the portable kernel. For Y=250 and Cb=1, (16*7264) >> 16 = 1 and
    // blue is 24, against 25. The middle bytes of each row are only used for the green equality
    // check and the mid-gray check.
    const Example examples[] = {
        {100, 128, 67, {14, 0, 100}, {15, 0, 100}},
        {250, 1, 128, {250, 0, 24}, {250, 0, 25}},
        {128, 128, 128, {128, 129, 128}, {128, 129, 128}},
    };
    for (const Example &e : examples) {
        std::vector<int16_t> mcu(3 * 64);
        for (int32_t i = 0; i < 64; ++i) mcu[static_cast<size_t>(i)] = e.y, mcu[static_cast<size_t>(64 + i)] = e.cb,
                                         mcu[static_cast<size_t>(128 + i)] = e.cr;
        uint8_t a[8 * 24], b[8 * 24];
        simd(mcu.data(), mcu.data() + 64, mcu.data() + 128, a, 24);
        port(mcu.data(), mcu.data() + 64, mcu.data() + 128, b, 24);
        EXPECT_EQ(a[0], e.simd_rgb[0]);
        EXPECT_EQ(a[2], e.simd_rgb[2]);
        EXPECT_EQ(b[0], e.portable_rgb[0]);
        EXPECT_EQ(b[2], e.portable_rgb[2]);
        EXPECT_EQ(a[1], b[1]);
        // Only the mid-gray row has its green checked against a fixed value.
        if (e.y == 128) {
            EXPECT_EQ(std::vector<uint8_t>(a, a + 3), (std::vector<uint8_t>{128, 129, 128}));
        }
    }
}

// The 1x2 twins give the portable 1x2 kernels' bytes exactly (they have no
// slot and stand in for the plane writers), for every pair of chroma values
// and for samples outside 0..255, and write nothing else.
TEST(OutputSimd, OneByTwoTwinsGiveThePortableBytes) {
    REQUIRE_SIMD_OUTPUT();
#ifdef QRL_X86_SIMD
    // A portable kernel and its SIMD twin, taking either three planes or four planes with K. bpp
    // is the output bytes per pixel.
    struct Twin {
        const char *name;
        Put3Fn portable3, simd3;
        Put4Fn portable4, simd4;
        int32_t bpp;
        bool needs_avx2;
    };
    const Twin twins[] = {
        {"rgb", ycc_to_rgb_h1v2, ycc_to_rgb_h1v2_sse2, nullptr, nullptr, 3, false},
        {"bgr", ycc_to_bgr_h1v2, ycc_to_bgr_h1v2_sse2, nullptr, nullptr, 3, false},
        {"rgba", ycc_to_rgba_h1v2, ycc_to_rgba_h1v2_sse2, nullptr, nullptr, 4, false},
        {"cmyk", nullptr, nullptr, ycck_to_cmyk_h1v2, ycck_to_cmyk_h1v2_sse2, 4, false},
        {"rgb avx2", ycc_to_rgb_h1v2, ycc_to_rgb_h1v2_avx2, nullptr, nullptr, 3, true},
        {"bgr avx2", ycc_to_bgr_h1v2, ycc_to_bgr_h1v2_avx2, nullptr, nullptr, 3, true},
    };
    // A 1x2 MCU is 8 pixels wide and 16 tall. Its two luma blocks fill 128 samples, followed by Cb
    // at 128, Cr at 192 and K at 256; the whole poisoned buffer, padding included, is returned for
    // comparison.
    const auto run_twin = [](const Twin &t, bool simd, const std::vector<int16_t> &mcu) {
        const int32_t line = 8 * t.bpp + kPad;
        std::vector<uint8_t> out(static_cast<size_t>(line) * 16, kPoison);
        const int16_t *y = mcu.data(), *cb = y + 128, *cr = cb + 64, *k = cr + 64;
        if (t.portable3 != nullptr) (simd ? t.simd3 : t.portable3)(y, cb, cr, out.data(), line);
        else (simd ? t.simd4 : t.portable4)(y, cb, cr, k, out.data(), line);
        return out;
    };
    for (const Twin &t : twins) {
        if (t.needs_avx2 && !cpu_has_avx2()) continue;
        // Every (Cb, Cr) pair, 64 per MCU, then random samples in and out of range.
        for (int32_t pair = 0; pair < 256 * 256; pair += 64) {
            // The six blocks are two luma, Cb, Cr and two K. Luma and K stay random, while Cb and
            // Cr are overwritten to sweep the pairs.
            std::vector<int16_t> mcu = qrl_test::random_blocks(static_cast<uint32_t>(pair + 1), 6);
            for (int32_t i = 0; i < 64; ++i) {
                mcu[static_cast<size_t>(128 + i)] = static_cast<int16_t>((pair + i) & 255);
                mcu[static_cast<size_t>(192 + i)] = static_cast<int16_t>((pair + i) >> 8);
            }
            // Whole buffers are compared, so the twins must also agree on every padding byte.
            ASSERT_EQ(run_twin(t, true, mcu), run_twin(t, false, mcu)) << t.name << " pairs from " << pair;
        }
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            // Even seeds draw samples from -300 to 600, so both kernels meet values outside
            // 0..255; odd seeds stay within 0..255.
            const auto mcu = qrl_test::random_blocks(seed, 6, seed % 2 == 0 ? -300 : 0, seed % 2 == 0 ? 600 : 255);
            ASSERT_EQ(run_twin(t, true, mcu), run_twin(t, false, mcu)) << t.name << " seed " << seed;
        }
    }
#endif
}

// The strips' row converter: the SSE2 twin gives the portable bytes for
// every (Cb, Cr) pair and any Y, at every count (whole groups of sixteen and
// the tail), and writes nothing past the count's pixels.
TEST(OutputSimd, RowConverterTwinGivesThePortableBytes) {
    REQUIRE_SIMD_OUTPUT();
#ifdef QRL_X86_SIMD
    // A fixed seed keeps the random Y values and the random counts' inputs the same from run to
    // run.
    std::mt19937 rng(5);
    const auto run = [](RowConvertFn fn, const std::vector<uint8_t> &y, const std::vector<uint8_t> &cb,
                        const std::vector<uint8_t> &cr, int32_t count, int32_t red) {
        // count*3 output bytes followed by kPad poisoned bytes, so any write past the count's
        // pixels shows up as a difference.
        std::vector<uint8_t> out(static_cast<size_t>(count) * 3 + kPad, kPoison);
        fn(y.data(), cb.data(), cr.data(), count, out.data(), red);
        return out;
    };
    // Every pair, 4096 per row.
    const int32_t row = 4096;
    // Sixteen rows of 4096 cover all 65536 pairs, with Cb as the low byte, Cr as the high byte and
    // Y random.
    for (int32_t first = 0; first < 256 * 256; first += row) {
        std::vector<uint8_t> y(row), cb(row), cr(row);
        for (int32_t i = 0; i < row; ++i) {
            cb[static_cast<size_t>(i)] = static_cast<uint8_t>((first + i) & 255);
            cr[static_cast<size_t>(i)] = static_cast<uint8_t>((first + i) >> 8);
            y[static_cast<size_t>(i)] = static_cast<uint8_t>(rng());
        }
        // Both converters run with each of the two red values, and their outputs must match byte
        // for byte.
        for (int32_t red : {0, 2})
            ASSERT_EQ(run(ycc_row_to_rgb_in_place_sse2, y, cb, cr, row, red),
                      run(ycc_row_to_rgb_in_place, y, cb, cr, row, red))
                << "pairs from " << first << " red at " << red;
    }
    // Counts from 0 to 70 include zero, whole groups of sixteen up to 64, and every tail length.
    // The inputs stay 80 long whatever the count.
    for (int32_t count = 0; count <= 70; ++count) {
        std::vector<uint8_t> y(80), cb(80), cr(80);
        for (size_t i = 0; i < 80; ++i) {
            y[i] = static_cast<uint8_t>(rng());
            cb[i] = static_cast<uint8_t>(rng());
            cr[i] = static_cast<uint8_t>(rng());
        }
        for (int32_t red : {0, 2})
            ASSERT_EQ(run(ycc_row_to_rgb_in_place_sse2, y, cb, cr, count, red),
                      run(ycc_row_to_rgb_in_place, y, cb, cr, count, red))
                << "count " << count << " red at " << red;
    }
#endif
}

} // namespace
