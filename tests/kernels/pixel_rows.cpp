// Rows of the encoder's input kernels, the decoder's output kernels and the
// strips' row converter: generated pixels or samples through a set's kernel
// and the portable one, into poisoned buffers with padded lines, compared by
// the row's rule.
#include <algorithm>
#include <sstream>
#include <vector>

#include "kernels/kernel_harness.h"

namespace kernel_harness {
namespace {

constexpr uint8_t kPoisonByte = 0xA5;
constexpr int16_t kPoisonSample = 0x5A5A;

uint8_t random_byte(std::mt19937 &rng) { return static_cast<uint8_t>(rng() & 0xFF); }

// ---- Encoder input ------------------------------------------------------------
// One MCU of pixels, case n: random, only 0 and 255, or a smooth ramp; with a
// line longer than the MCU by 0..16 bytes and the first pixel at any of 16
// alignments.
struct PixelMcu {
    std::vector<uint8_t> bytes;
    int32_t offset;
    int32_t line;
};

PixelMcu pixel_mcu(const Shape &s, std::mt19937 &rng, int32_t n) {
    PixelMcu p;
    p.offset = n % 16;
    p.line = 8 * s.qx * s.bpp + n % 17;
    p.bytes.assign(static_cast<size_t>(p.offset + p.line * 8 * s.qy), 0);
    const int32_t base = static_cast<int32_t>(rng() % 256), step = static_cast<int32_t>(rng() % 7) - 3;
    for (size_t i = static_cast<size_t>(p.offset); i < p.bytes.size(); ++i) {
        const int32_t k = static_cast<int32_t>(i) - p.offset;
        switch (n % 3) {
        case 0: p.bytes[i] = random_byte(rng); break;
        case 1: p.bytes[i] = (rng() & 1) != 0 ? 255 : 0; break;
        default: p.bytes[i] = static_cast<uint8_t>(std::clamp(base + step * (k % p.line + k / p.line), 0, 255)); break;
        }
    }
    return p;
}

std::vector<int16_t> read_mcu(const Row &row, uintptr_t kernel, const PixelMcu &p) {
    const int32_t luma = row.shape.qx * row.shape.qy;
    std::vector<int16_t> out(static_cast<size_t>(64 * (2 * luma + 2) + 16), kPoisonSample);
    int16_t *c0 = out.data(), *c1 = c0 + 64 * luma, *c2 = c1 + 64, *c3 = c2 + 64;
    const uint8_t *pixels = p.bytes.data() + p.offset;
    switch (row.kind) {
    case Kind::Get1: kernel_as<qrl::GetGrayFn>(kernel)(pixels, p.line, c0); break;
    case Kind::Get3: kernel_as<qrl::Get3Fn>(kernel)(pixels, p.line, c0, c1, c2); break;
    default: kernel_as<qrl::Get4Fn>(kernel)(pixels, p.line, c0, c1, c2, c3); break;
    }
    return out;
}

Outcome run_input(const Row &row, uintptr_t kernel, uintptr_t portable, std::mt19937 &rng) {
    Outcome o;
    for (int32_t n = 0; n < 1500; ++n) {
        const PixelMcu p = pixel_mcu(row.shape, rng, n);
        const std::vector<int16_t> want = read_mcu(row, portable, p), got = read_mcu(row, kernel, p);
        ++o.cases;
        const auto [w, g] = std::mismatch(want.begin(), want.end(), got.begin());
        if (w != want.end()) {
            std::ostringstream s;
            s << "pixels " << n << " (line " << p.line << ", offset " << p.offset << "): sample "
              << (w - want.begin()) << " is " << *g << ", portable " << *w;
            o.failure = s.str();
            return o;
        }
    }
    return o;
}

// ---- Decoder output -------------------------------------------------------------
// One MCU of sample blocks as the MCU buffer holds them (luma blocks, Cb, Cr,
// then as many fourth-component blocks as luma), case n: random samples in
// 0..255 (or, for WideSampleBlocks, every other MCU in -300..600), the even
// cases covering every (Cb, Cr) pair, 64 per MCU, over 1024 MCUs.
std::vector<int16_t> sample_mcu(const Row &row, std::mt19937 &rng, int32_t n) {
    const int32_t luma = row.shape.qx * row.shape.qy;
    const bool wide = row.input == Input::WideSampleBlocks && n % 4 == 1;
    std::uniform_int_distribution<int32_t> d(wide ? -300 : 0, wide ? 600 : 255);
    std::vector<int16_t> mcu(static_cast<size_t>(64 * (2 * luma + 2)));
    for (int16_t &v : mcu) v = static_cast<int16_t>(d(rng));
    if (n % 2 == 0) {
        const int32_t first = (n / 2 % 1024) * 64;
        for (int32_t i = 0; i < 64; ++i) {
            mcu[static_cast<size_t>(64 * luma + i)] = static_cast<int16_t>((first + i) & 255);
            mcu[static_cast<size_t>(64 * luma + 64 + i)] = static_cast<int16_t>((first + i) >> 8);
        }
    }
    return mcu;
}

struct PixelOut {
    int32_t line;
    std::vector<uint8_t> bytes;
};

PixelOut write_mcu(const Row &row, uintptr_t kernel, const std::vector<int16_t> &mcu) {
    const Shape &s = row.shape;
    const int32_t luma = s.qx * s.qy;
    PixelOut o{8 * s.qx * s.bpp + 7, {}};
    o.bytes.assign(static_cast<size_t>(o.line * 8 * s.qy), kPoisonByte);
    const int16_t *c0 = mcu.data(), *c1 = c0 + 64 * luma, *c2 = c1 + 64, *c3 = c2 + 64;
    switch (row.kind) {
    case Kind::Put1: kernel_as<qrl::Put1Fn>(kernel)(c0, o.bytes.data(), o.line); break;
    case Kind::Put3: kernel_as<qrl::Put3Fn>(kernel)(c0, c1, c2, o.bytes.data(), o.line); break;
    default: kernel_as<qrl::Put4Fn>(kernel)(c0, c1, c2, c3, o.bytes.data(), o.line); break;
    }
    return o;
}

uint8_t clamp_byte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The SIMD sets' red and blue bytes put into the portable output: for pixel
// (x, y), R = Y + floor(359 Cr / 256) - 179 and B = Y + floor(454 Cb / 256) - 227,
// clamped (inverted for CMYK).
void apply_red_blue_floor(const Row &row, const std::vector<int16_t> &mcu, PixelOut &want) {
    const Shape &s = row.shape;
    const int32_t luma = s.qx * s.qy;
    for (int32_t y = 0; y < 8 * s.qy; ++y) {
        for (int32_t x = 0; x < 8 * s.qx; ++x) {
            const int32_t block = (x >= 8 ? 1 : 0) + (y >= 8 ? s.qx : 0);
            const int32_t chroma = 8 * (s.qy == 2 ? y >> 1 : y) + (s.qx == 2 ? x >> 1 : x);
            const int32_t luma_sample = mcu[static_cast<size_t>(64 * block + 8 * (y % 8) + x % 8)];
            const int32_t cb = mcu[static_cast<size_t>(64 * luma + chroma)];
            const int32_t cr = mcu[static_cast<size_t>(64 * luma + 64 + chroma)];
            uint8_t red = clamp_byte(luma_sample + (359 * cr >> 8) - 179);
            uint8_t blue = clamp_byte(luma_sample + (454 * cb >> 8) - 227);
            if (s.inverted) {
                red = static_cast<uint8_t>(255 - red);
                blue = static_cast<uint8_t>(255 - blue);
            }
            uint8_t *pixel = want.bytes.data() + y * want.line + x * s.bpp;
            pixel[s.red] = red;
            pixel[s.blue] = blue;
        }
    }
}

Outcome run_output(const Row &row, uintptr_t kernel, uintptr_t portable, std::mt19937 &rng) {
    Outcome o;
    for (int32_t n = 0; n < 2600; ++n) {
        const std::vector<int16_t> mcu = sample_mcu(row, rng, n);
        PixelOut want = write_mcu(row, portable, mcu);
        const PixelOut got = write_mcu(row, kernel, mcu);
        if (row.rule == Rule::RedBlueFloor) apply_red_blue_floor(row, mcu, want);
        ++o.cases;
        const auto [w, g] = std::mismatch(want.bytes.begin(), want.bytes.end(), got.bytes.begin());
        if (w != want.bytes.end()) {
            const auto at = w - want.bytes.begin();
            std::ostringstream s;
            s << "MCU " << n << ": byte " << at % want.line << " of line " << at / want.line << " is " << int{*g}
              << ", expected " << int{*w};
            o.failure = s.str();
            return o;
        }
    }
    return o;
}

// ---- Row converter ----------------------------------------------------------------
// Rows of every length 0..70 (whole groups and tails), then 4096-sample rows
// covering every (Cb, Cr) pair; red first and last.
Outcome run_row_converter(uintptr_t kernel, uintptr_t portable, std::mt19937 &rng) {
    Outcome o;
    const auto convert = [](uintptr_t fn, const std::vector<uint8_t> &y, const std::vector<uint8_t> &cb,
                            const std::vector<uint8_t> &cr, int32_t count, int32_t red) {
        std::vector<uint8_t> out(static_cast<size_t>(count) * 3 + 7, kPoisonByte);
        kernel_as<qrl::RowConvertFn>(fn)(y.data(), cb.data(), cr.data(), count, out.data(), red);
        return out;
    };
    for (int32_t n = 0; n < 71 + 16; ++n) {
        const int32_t count = n <= 70 ? n : 4096;
        std::vector<uint8_t> y(static_cast<size_t>(count) + 1), cb(y.size()), cr(y.size());
        for (size_t i = 0; i < y.size(); ++i) {
            y[i] = random_byte(rng);
            const int32_t pair = (n - 71) * 4096 + static_cast<int32_t>(i);
            cb[i] = n <= 70 ? random_byte(rng) : static_cast<uint8_t>(pair & 255);
            cr[i] = n <= 70 ? random_byte(rng) : static_cast<uint8_t>(pair >> 8);
        }
        for (const int32_t red : {0, 2}) {
            ++o.cases;
            if (convert(kernel, y, cb, cr, count, red) != convert(portable, y, cb, cr, count, red)) {
                o.failure = "row of " + std::to_string(count) + " (case " + std::to_string(n) + "), red at " +
                            std::to_string(red) + " differs from the portable bytes";
                return o;
            }
        }
    }
    return o;
}

} // namespace

Outcome run_pixel_row(const Row &row, const KERNEL_TABLE &set, const KERNEL_TABLE &portable, std::mt19937 &rng) {
    const uintptr_t kernel = kernel_address(set, row.kernel), reference = kernel_address(portable, row.kernel);
    switch (row.kind) {
    case Kind::Get1:
    case Kind::Get3:
    case Kind::Get4: return run_input(row, kernel, reference, rng);
    case Kind::RowConvert: return run_row_converter(kernel, reference, rng);
    default: return run_output(row, kernel, reference, rng);
    }
}

} // namespace kernel_harness
