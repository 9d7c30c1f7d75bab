// `quorrel encode` on the image files users have: 16-bit PNM and PNG (rounded
// to 8 bits as cjpeg rounds PNM samples), gray + alpha and RGBA PNG (alpha
// dropped with a note, or composited on --background), palette PNG.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd_test_util.h"
#include "support/corpus.h"
#include "support/oracle.h"

#ifdef QRL_CLI_PATH
#include "tools/image_io.h"

namespace qrl_test {
namespace {

using namespace qrl_cmd_test;

// Tests how quorrel reads images beyond plain 8-bit RGB: PNM files with a maximum value above 255,
// and PNGs that are 16-bit, gray plus alpha, palette or 2-bit gray. Files are written with small
// PPM writers and with libpng. Some checks call qrl_tools::read_image in-process; others run the
// encode command and compare its output bytes with an encode of an equivalent 8-bit file. When
// cjpeg runs, its outputs for the same pair of files are compared too. The whole file compiles
// only when QRL_CLI_PATH is defined; otherwise a single test reports the skip.
fs::path dir() { return work_dir("test_cmd_image_input"); }
std::string path(const std::string &name) { return (dir() / name).string(); }

// Writes a PNG with libpng: `samples` holds width x height x channels
// samples of `depth` bits (16-bit ones as values up to 65535); a palette
// file takes indices and the palette.
bool write_png(const std::string &file, int width, int height, int color_type, int depth,
               const std::vector<uint32_t> &samples, const std::vector<png_color> &palette = {}) {
    // libpng reports errors by longjmp back to the setjmp point, where the structs are freed and
    // the file closed, so a failed write returns false instead of aborting.
    std::FILE *f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    // png_get_channels gives the samples per pixel for the colour type just set (1 for palette and
    // gray, 2 for gray plus alpha, 3 for RGB, 4 for RGBA), and `samples` must hold that many per
    // pixel.
    const int channels = png_get_channels(png, info);
    const size_t row_samples = static_cast<size_t>(width) * channels;
    std::vector<uint8_t> row(row_samples * (depth == 16 ? 2 : 1));
    for (int y = 0; y < height; ++y) {
        for (size_t i = 0; i < row_samples; ++i) {
            const uint32_t v = samples[y * row_samples + i];
            // 16-bit samples are stored high byte first, two bytes each, as PNG requires.
            if (depth == 16) {
                row[2 * i] = static_cast<uint8_t>(v >> 8);
                row[2 * i + 1] = static_cast<uint8_t>(v);
            } else {
                row[i] = static_cast<uint8_t>(v);
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

// Writes one byte per sample when maxval is at most 255, and two bytes, high first, above that,
// matching the binary PNM layout.
void write_ppm16(const std::string &file, int width, int height, int maxval, const std::vector<uint32_t> &samples) {
    std::FILE *f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "P6\n%d %d\n%d\n", width, height, maxval);
    for (uint32_t v : samples) {
        if (maxval > 255) std::fputc(static_cast<int>(v >> 8), f);
        std::fputc(static_cast<int>(v & 0xFF), f);
    }
    std::fclose(f);
}

void write_ppm8(const std::string &file, int width, int height, const std::vector<uint8_t> &samples) {
    std::FILE *f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    std::fwrite(samples.data(), 1, samples.size(), f);
    std::fclose(f);
}

std::vector<uint8_t> bytes_of(const std::string &file) { return read_file_bytes(file); }

// Runs the command through the shell so the > redirections in the cjpeg commands work. Only a zero
// status is tested.
int run_tool(const std::string &command) { return std::system(command.c_str()); }

constexpr int kW = 37, kH = 23;

// Spreads sample values over 0..maxval by multiplying the index by a fixed constant and taking the
// remainder, so neighbouring samples differ. Index 0 always gives 0.
std::vector<uint32_t> ramp(int channels, uint32_t maxval) {
    std::vector<uint32_t> v(static_cast<size_t>(kW) * kH * channels);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint32_t>((i * 2654435761u) % (maxval + 1));
    return v;
}

// Scales to 0..255 with round-to-nearest. For maxval 1023 and v = 512: (130560 + 511) / 1023 =
// 128. With v at most 65535, v * 255 still fits in 32 bits.
std::vector<uint8_t> rounded(const std::vector<uint32_t> &v, uint32_t maxval) {
    std::vector<uint8_t> out(v.size());
    for (size_t i = 0; i < v.size(); ++i) out[i] = static_cast<uint8_t>((v[i] * 255u + maxval / 2) / maxval);
    return out;
}

// 16-bit (and other maximum values) PPM: our rounding is cjpeg's (cjpeg of
// the 16-bit file equals cjpeg of our 8-bit rounding), and quorrel encode of
// the 16-bit file equals its encode of the rounded 8-bit file.
TEST(CmdImageInput, WidePnmSamplesRoundAsCjpeg) {
    QRL_REQUIRE_CLI();
    // 100 checks a maximum value that is not one less than a power of two.
    for (uint32_t maxval : {65535u, 4095u, 1023u, 100u}) {
        SCOPED_TRACE("maxval " + std::to_string(maxval));
        const std::vector<uint32_t> wide = ramp(3, maxval);
        write_ppm16(path("wide.ppm"), kW, kH, static_cast<int>(maxval), wide);
        write_ppm8(path("narrow.ppm"), kW, kH, rounded(wide, maxval));
        // The cjpeg outputs are compared only when both runs succeed, so a system without cjpeg
        // does not fail the test.
        if (run_tool("cjpeg -quality 90 " + quote(path("wide.ppm")) + " > " + quote(path("cj_wide.jpg"))) == 0 &&
            run_tool("cjpeg -quality 90 " + quote(path("narrow.ppm")) + " > " + quote(path("cj_narrow.jpg"))) == 0) {
            EXPECT_EQ(bytes_of(path("cj_wide.jpg")), bytes_of(path("cj_narrow.jpg")))
                << "the rounding differs from cjpeg's";
        }
        const CliRun a = run_cli(dir(), "encode " + quote(path("wide.ppm")) + " -o " + quote(path("q_wide.jpg")));
        ASSERT_EQ(a.exit_code, 0) << a.err;
        ASSERT_EQ(run_cli(dir(), "encode " + quote(path("narrow.ppm")) + " -o " + quote(path("q_narrow.jpg"))).exit_code,
                  0);
        // Equal bytes mean quorrel reduced the wide samples exactly as rounded() does.
        EXPECT_EQ(bytes_of(path("q_wide.jpg")), bytes_of(path("q_narrow.jpg")));
    }
}

// The PNG reader's 8-bit samples for each kind of file.
qrl_tools::Image read(const std::string &file) {
    qrl_tools::Image img;
    const std::string error = qrl_tools::read_image(file, img);
    EXPECT_TRUE(error.empty()) << error;
    return img;
}

// Calls the reader in-process, so unlike the other tests it does not need QRL_REQUIRE_CLI.
TEST(CmdImageInput, PngOfEveryKindReads) {
    // 16-bit RGB: rounded as PNM samples are.
    const std::vector<uint32_t> rgb16 = ramp(3, 65535);
    ASSERT_TRUE(write_png(path("rgb16.png"), kW, kH, PNG_COLOR_TYPE_RGB, 16, rgb16));
    qrl_tools::Image img = read(path("rgb16.png"));
    EXPECT_EQ(img.channels, 3);
    EXPECT_EQ(img.pixels, rounded(rgb16, 65535));
    // 16-bit gray + alpha.
    const std::vector<uint32_t> ga16 = ramp(2, 65535);
    ASSERT_TRUE(write_png(path("ga16.png"), kW, kH, PNG_COLOR_TYPE_GRAY_ALPHA, 16, ga16));
    img = read(path("ga16.png"));
    EXPECT_EQ(img.channels, 2);
    EXPECT_EQ(img.pixels, rounded(ga16, 65535));
    // Palette: expanded to RGB.
    std::vector<png_color> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};
    std::vector<uint32_t> indices = ramp(1, 3);
    ASSERT_TRUE(write_png(path("palette.png"), kW, kH, PNG_COLOR_TYPE_PALETTE, 8, indices, palette));
    img = read(path("palette.png"));
    ASSERT_EQ(img.channels, 3);
    // ramp(1, 3) keeps indices in 0..3, inside the four palette entries. Red and blue are checked
    // for every pixel.
    for (size_t i = 0; i < indices.size(); ++i) {
        EXPECT_EQ(img.pixels[3 * i], palette[indices[i]].red);
        EXPECT_EQ(img.pixels[3 * i + 2], palette[indices[i]].blue);
    }
    // 2-bit gray: expanded to 8 bits.
    ASSERT_TRUE(write_png(path("gray2.png"), kW, kH, PNG_COLOR_TYPE_GRAY, 2, ramp(1, 3)));
    img = read(path("gray2.png"));
    ASSERT_EQ(img.channels, 1);
    // 2-bit levels scale by 255 / 3 = 85. ramp's first value is 0, so the first pixel must read 0.
    EXPECT_EQ(img.pixels[0], ramp(1, 3)[0] * 85);
}

TEST(CmdImageInput, AlphaIsDroppedWithANoteOrComposited) {
    QRL_REQUIRE_CLI();
    std::vector<uint32_t> rgba = ramp(4, 255);
    ASSERT_TRUE(write_png(path("rgba.png"), kW, kH, PNG_COLOR_TYPE_RGBA, 8, rgba));
    const CliRun dropped = run_cli(dir(), "encode " + quote(path("rgba.png")) + " -o " + quote(path("dropped.jpg")));
    ASSERT_EQ(dropped.exit_code, 0) << dropped.err;
    EXPECT_TRUE(has(dropped.err, "note: the alpha channel is dropped")) << dropped.err;

    // Composited on a colour: equals the encode of the composited RGB image.
    const CliRun composited = run_cli(dir(), "encode " + quote(path("rgba.png")) + " -o " +
                                                 quote(path("composited.jpg")) + " --background '#204080'");
    ASSERT_EQ(composited.exit_code, 0) << composited.err;
    EXPECT_FALSE(has(composited.err, "note:")) << composited.err;
    // The background '#204080' gives red 0x20, green 0x40 and blue 0x80.
    const uint8_t bg[3] = {0x20, 0x40, 0x80};
    std::vector<uint8_t> flat(static_cast<size_t>(kW) * kH * 3);
    for (size_t i = 0; i < flat.size() / 3; ++i)
        for (int c = 0; c < 3; ++c) {
            const uint32_t a = rgba[4 * i + 3];
            // Blends each channel over the background by alpha and rounds to nearest. For c = 200,
            // a = 128 and bg = 32: (25600 + 4064 + 127) / 255 = 116.
            flat[3 * i + c] = static_cast<uint8_t>((rgba[4 * i + c] * a + bg[c] * (255 - a) + 127) / 255);
        }
    write_ppm8(path("flat.ppm"), kW, kH, flat);
    ASSERT_EQ(run_cli(dir(), "encode " + quote(path("flat.ppm")) + " -o " + quote(path("flat.jpg"))).exit_code, 0);
    // A byte-equal match requires quorrel's compositing to round exactly as this loop does.
    EXPECT_EQ(bytes_of(path("composited.jpg")), bytes_of(path("flat.jpg")));

    // Gray + alpha on white stays gray.
    ASSERT_TRUE(write_png(path("ga.png"), kW, kH, PNG_COLOR_TYPE_GRAY_ALPHA, 8, ramp(2, 255)));
    const CliRun gray = run_cli(dir(), "encode " + quote(path("ga.png")) + " -o " + quote(path("ga.jpg")) +
                                           " --background white");
    ASSERT_EQ(gray.exit_code, 0) << gray.err;
    const DecodedImage decoded = tj_decode(bytes_of(path("ga.jpg")), TJPF_GRAY, kTjAccurate);
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    // An unparsable background colour is refused as a usage error with status 2.
    EXPECT_EQ(run_cli(dir(), "encode " + quote(path("ga.png")) + " -o x.jpg --background nope").exit_code, 2);
}

} // namespace
} // namespace qrl_test

#else

// Registers one test that reports a skip when QRL_CLI_PATH is undefined, so the file still
// compiles without tools/image_io.h.
TEST(CmdImageInput, Skipped) { GTEST_SKIP() << "skipped: the command-line program is not built"; }

#endif
