// `quorrel encode` end to end (runs the built program): every input format,
// the options, abbreviated pairs and refused requests.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include "cmd_test_util.h"
#include "support/corpus.h"
#include "support/oracle.h"

namespace qrl_test {
namespace {

using namespace qrl_cmd_test;

// Drives the built quorrel program's encode command end to end. Helpers write test images as PPM,
// PGM, PAM, BMP and PNG files in a per-test work directory, and run_encode runs the command there
// and returns its exit status. The checks read the output JPEG back with TurboJPEG: header_of and
// has_marker inspect the header fields and marker bytes, while tj_decode and compare_images
// measure the decoded pixels against the source. Several runs reuse the same output file names, so
// each output is read before the next run overwrites it.
std::string in_work_dir(const std::string &name) { return (work_dir("test_cmd_encode") / name).string(); }

// Writes the header bytes, then the body, as one binary file. ASSERT_NE in a void helper only
// returns from this helper on failure, so the calling test carries on and fails at a later step.
void write_file(const std::string &path, const std::string &header, const std::vector<uint8_t> &body) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(header.data(), 1, header.size(), f);
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
}

// Appends the low `bytes` bytes of v, least significant first: v = 54 with bytes = 4 appends 0x36,
// 0, 0, 0.
void put_le(std::string &s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A 24-bit BMP: bottom-up rows of B, G, R, each padded to four bytes.
void write_bmp(const std::string &path, const std::vector<uint8_t> &rgb, int w, int h) {
    // Each stored row is padded to a multiple of four bytes: with w = 45 a row holds 135 pixel
    // bytes and is stored as 136.
    const int row = (w * 3 + 3) / 4 * 4;
    std::vector<uint8_t> body(static_cast<size_t>(row) * h, 0);
    // Source row y goes to stored row h - 1 - y, and stored channel c takes source channel 2 - c,
    // so RGB comes out as B, G, R.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                body[static_cast<size_t>((h - 1 - y) * row + x * 3 + c)] = rgb[static_cast<size_t>((y * w + x) * 3 + 2 - c)];
    // The 14-byte file header holds the signature, the total file size, a reserved word and the
    // pixel offset. 14 plus the 40-byte info header gives 54, where the pixel data starts.
    std::string hdr = "BM";
    put_le(hdr, static_cast<uint32_t>(54 + body.size()), 4);
    put_le(hdr, 0, 4);
    put_le(hdr, 54, 4);
    // Info header: its size (40), the width, a positive height (which marks bottom-up rows), one
    // plane, 24 bits per pixel, no compression, the pixel data size, two resolution fields, and
    // zero palette counts.
    put_le(hdr, 40, 4);
    put_le(hdr, static_cast<uint32_t>(w), 4);
    put_le(hdr, static_cast<uint32_t>(h), 4);
    put_le(hdr, 1, 2);
    put_le(hdr, 24, 2);
    put_le(hdr, 0, 4);
    put_le(hdr, static_cast<uint32_t>(body.size()), 4);
    put_le(hdr, 2835, 4);
    put_le(hdr, 2835, 4);
    put_le(hdr, 0, 4);
    put_le(hdr, 0, 4);
    write_file(path, hdr, body);
}

// Uses libpng's simplified API. A channel count of 4 writes RGBA, 1 writes gray and any other
// count writes RGB. A row stride of 0 lets libpng assume tightly packed rows.
void write_png(const std::string &path, const std::vector<uint8_t> &pixels, int w, int h, int channels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = channels == 4 ? PNG_FORMAT_RGBA : channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    ASSERT_NE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr), 0) << path;
}

// Runs `quorrel encode ARGS`; returns the exit status (-1 when it did not exit).
int run_encode(const std::string &args) { return run_cli(work_dir("test_cmd_encode"), "encode " + args).exit_code; }

// SetUp runs QRL_REQUIRE_CLI before each test, because every test in this fixture runs the built
// program.
class CmdEncode : public ::testing::Test {
protected:
    void SetUp() override { QRL_REQUIRE_CLI(); }
};

// Width 0 marks a stream that TurboJPEG could not parse. A value of -1 in subsampling or
// colorspace means the field was never filled in.
struct Header {
    int width = 0, height = 0, subsampling = -1, colorspace = -1;
};
// Reads only the frame header through tjDecompressHeader3. On failure the width is forced to 0, so
// any width check fails instead of passing on stale values.
Header header_of(const std::vector<uint8_t> &jpeg) {
    Header h;
    tjhandle tj = tjInitDecompress();
    if (tjDecompressHeader3(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &h.width, &h.height,
                            &h.subsampling, &h.colorspace) != 0)
        h.width = 0;
    tjDestroy(tj);
    return h;
}

// Scans every adjacent byte pair, so the marker is found wherever it sits. JPEG byte stuffing
// keeps 0xFF followed by these marker codes out of the entropy-coded data.
bool has_marker(const std::vector<uint8_t> &jpeg, uint8_t marker) {
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return true;
    return false;
}

// Neither 45 nor 29 is a multiple of 8 or 16, so the encoder must fill partial blocks at the right
// and bottom edges.
constexpr int kW = 45, kH = 29;

// Each case writes one source format and encodes it at quality 95 with 4:4:4, so no chroma is
// averaged away. It then checks the dimensions, the JPEG colour space and a PSNR of at least 30 dB
// against the source.
TEST_F(CmdEncode, EveryInputFormat) {
    const std::vector<uint8_t> rgb = synthetic_pixels(kW, kH, 3);
    const std::vector<uint8_t> gray = synthetic_pixels(kW, kH, 1);
    const std::vector<uint8_t> four = synthetic_pixels(kW, kH, 4);
    const std::string dims = std::to_string(kW) + " " + std::to_string(kH);
    const std::string pam_dims = "WIDTH " + std::to_string(kW) + "\nHEIGHT " + std::to_string(kH) + "\n";
    struct Case {
        const char *name;
        int channels;        // of the source
        int jpeg_colorspace; // TJCS_* of the result
        int tj_format;       // to compare with the source
    };
    // CMYK PAM stays four-channel and becomes a CMYK JPEG. RGBA PNG becomes a three-channel YCbCr
    // JPEG and is compared on RGB only.
    const Case cases[] = {
        {"in.ppm", 3, TJCS_YCbCr, TJPF_RGB},   {"in.pgm", 1, TJCS_GRAY, TJPF_GRAY},
        {"rgb.pam", 3, TJCS_YCbCr, TJPF_RGB},  {"cmyk.pam", 4, TJCS_CMYK, TJPF_CMYK},
        {"in.bmp", 3, TJCS_YCbCr, TJPF_RGB},   {"rgb.png", 3, TJCS_YCbCr, TJPF_RGB},
        {"rgba.png", 4, TJCS_YCbCr, TJPF_RGB}, {"gray.png", 1, TJCS_GRAY, TJPF_GRAY},
    };
    for (const Case &c : cases) {
        const std::string name = c.name, in = in_work_dir(name), out = in_work_dir(name + ".jpg");
        // Every source file is written from these same three arrays, so src matches whatever was
        // written for this case.
        const std::vector<uint8_t> &src = c.channels == 1 ? gray : c.channels == 4 ? four : rgb;
        if (name == "in.ppm") write_file(in, "P6\n" + dims + "\n255\n", rgb);
        if (name == "in.pgm") write_file(in, "P5\n" + dims + "\n255\n", gray);
        if (name == "rgb.pam") write_file(in, "P7\n" + pam_dims + "DEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", rgb);
        if (name == "cmyk.pam") write_file(in, "P7\n" + pam_dims + "DEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n", four);
        if (name == "in.bmp") write_bmp(in, rgb, kW, kH);
        // Covers rgb.png, rgba.png and gray.png, each written from src with the case's channel
        // count.
        if (name.find(".png") != std::string::npos) write_png(in, src, kW, kH, c.channels);
        // Paths are wrapped in single quotes so the shell keeps them as single arguments.
        ASSERT_EQ(run_encode("'" + in + "' -o '" + out + "' --quality 95 --subsampling 444"), 0) << name;
        const std::vector<uint8_t> jpeg = read_file_bytes(out);
        const Header h = header_of(jpeg);
        EXPECT_EQ(h.width, kW) << name;
        EXPECT_EQ(h.height, kH) << name;
        EXPECT_EQ(h.colorspace, c.jpeg_colorspace) << name;
        const DecodedImage d = tj_decode(jpeg, c.tj_format, kTjAccurate);
        ASSERT_TRUE(d.ok()) << name << ": " << d.error;
        // The source's colour channels (the alpha of RGBA is dropped).
        const int channels = tj_pixel_size(c.tj_format);
        // Copies the first `channels` samples of each source pixel. For an RGBA source (4)
        // compared as RGB (3), pixel i takes src[4i] to src[4i+2] and skips src[4i+3].
        std::vector<uint8_t> expected(static_cast<size_t>(kW) * kH * static_cast<size_t>(channels));
        for (size_t i = 0; i < static_cast<size_t>(kW) * kH; ++i)
            for (int k = 0; k < channels; ++k)
                expected[i * static_cast<size_t>(channels) + static_cast<size_t>(k)] =
                    src[i * static_cast<size_t>(c.channels) + static_cast<size_t>(k)];
        EXPECT_GE(compare_images(d.pixels.data(), 0, expected.data(), 0, kW, kH, channels).psnr, 30.0) << name;
    }
}

// With no options the stream is 4:2:0 and baseline, has no restart interval, and carries the
// comment "quorrel". Each other case checks that its option changes the matching header field or
// marker.
TEST_F(CmdEncode, OptionsReachTheStream) {
    const std::vector<uint8_t> rgb = synthetic_pixels(kW, kH, 3);
    const std::string in = in_work_dir("in.ppm");
    write_file(in, "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n", rgb);
    struct Case {
        const char *options;
        int subsampling; // TJSAMP_*
        bool progressive, restart;
        const char *comment;
    };
    const Case cases[] = {
        {"", TJSAMP_420, false, false, "quorrel"},
        {"--subsampling 444", TJSAMP_444, false, false, nullptr},
        {"--subsampling 422", TJSAMP_422, false, false, nullptr},
        {"--subsampling 420 --fast --quality 40", TJSAMP_420, false, false, nullptr},
        {"--gray", TJSAMP_GRAY, false, false, nullptr},
        {"--progressive", TJSAMP_420, true, false, nullptr},
        {"--choose-scans", TJSAMP_420, true, false, nullptr},
        {"--restart 2", TJSAMP_420, false, true, nullptr},
        {"--comment 'made by a test'", TJSAMP_420, false, false, "made by a test"},
    };
    for (const Case &c : cases) {
        const std::string out = in_work_dir("out.jpg");
        ASSERT_EQ(run_encode("'" + in + "' -o '" + out + "' " + c.options), 0) << c.options;
        const std::vector<uint8_t> jpeg = read_file_bytes(out);
        EXPECT_EQ(header_of(jpeg).subsampling, c.subsampling) << c.options;
        // 0xC2 starts a progressive frame and 0xDD defines a restart interval, so these check
        // --progressive, --choose-scans and --restart.
        EXPECT_EQ(has_marker(jpeg, 0xC2), c.progressive) << c.options;
        EXPECT_EQ(has_marker(jpeg, 0xDD), c.restart) << c.options;
        if (c.comment != nullptr) {
            // The comment is searched for as a plain substring of the whole file, not parsed out
            // of a COM segment.
            EXPECT_NE(std::string(jpeg.begin(), jpeg.end()).find(c.comment), std::string::npos) << c.options;
        }
        EXPECT_TRUE(tj_decode(jpeg, TJPF_RGB, kTjAccurate).ok()) << c.options;
    }
}

// --optimize: a smaller stream with the same pixels, restart markers kept.
TEST_F(CmdEncode, OptimizeGivesASmallerStreamWithTheSamePixels) {
    const std::vector<uint8_t> rgb = synthetic_pixels(kW, kH, 3);
    const std::string in = in_work_dir("in.ppm");
    write_file(in, "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n", rgb);
    // The first option string is empty, and the others start with a space that separates them from
    // the quoted output name.
    for (const std::string options : {"", " --restart 2 --subsampling 444", " --gray"}) {
        const std::string plain = in_work_dir("plain.jpg"), optimized = in_work_dir("optimized.jpg");
        ASSERT_EQ(run_encode("'" + in + "' -o '" + plain + "'" + options), 0) << options;
        ASSERT_EQ(run_encode("'" + in + "' -o '" + optimized + "' --optimize" + options), 0) << options;
        const std::vector<uint8_t> a = read_file_bytes(plain), b = read_file_bytes(optimized);
        // The optimized stream must be strictly smaller, yet decode to exactly the same pixels,
        // not merely close ones.
        EXPECT_LT(b.size(), a.size()) << options;
        EXPECT_EQ(has_marker(b, 0xDD), has_marker(a, 0xDD)) << options;
        const auto da = tj_decode(a, TJPF_RGB, kTjAccurate), db = tj_decode(b, TJPF_RGB, kTjAccurate);
        ASSERT_TRUE(da.ok() && db.ok()) << options;
        EXPECT_EQ(da.pixels, db.pixels) << options;
    }
}

// A tables-only file joined with an image-only file must reproduce the full stream byte for byte.
TEST_F(CmdEncode, TablesOnlyAndImageOnlyMakeTheCompleteStream) {
    const std::vector<uint8_t> rgb = synthetic_pixels(kW, kH, 3);
    const std::string in = in_work_dir("in.ppm");
    write_file(in, "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n", rgb);
    const std::string whole = in_work_dir("whole.jpg"), tables = in_work_dir("tables.jpg"),
                      image = in_work_dir("image.jpg");
    ASSERT_EQ(run_encode("'" + in + "' -o '" + whole + "'"), 0);
    ASSERT_EQ(run_encode("'" + in + "' -o '" + tables + "' --tables-only"), 0);
    ASSERT_EQ(run_encode("'" + in + "' -o '" + image + "' --image-only"), 0);
    const std::vector<uint8_t> w = read_file_bytes(whole), t = read_file_bytes(tables), i = read_file_bytes(image);
    // At least four bytes each, so the two-byte trims below stay inside the vectors.
    ASSERT_GE(t.size(), 4u);
    ASSERT_GE(i.size(), 4u);
    EXPECT_FALSE(has_marker(i, 0xDB)) << "the image-only stream has no tables";
    // Drops the tables file's final two bytes (EOI) and the image file's first two (SOI), so the
    // joined stream has one SOI at its start and one EOI at its end.
    std::vector<uint8_t> joined(t.begin(), t.end() - 2);
    joined.insert(joined.end(), i.begin() + 2, i.end());
    EXPECT_EQ(joined, w);
}

// Usage errors exit with status 2: quality 0, subsampling 411, a restart of 70000, an unknown
// flag, or no -o. A missing input or an output in a nonexistent folder exits with status 1.
TEST_F(CmdEncode, RefusedRequestsExitWithAnError) {
    const std::string in = in_work_dir("in.ppm");
    // An 8 x 8 flat-grey PPM. It only has to be a valid input, because every case is refused for
    // its arguments or paths.
    write_file(in, "P6\n8 8\n255\n", std::vector<uint8_t>(8 * 8 * 3, 90));
    const std::string out = "'" + in_work_dir("out.jpg") + "'";
    struct Case {
        std::string args;
        int status;
    };
    const Case cases[] = {
        {"'" + in + "' -o " + out + " --quality 0", 2},
        {"'" + in + "' -o " + out + " --subsampling 411", 2},
        {"'" + in + "' -o " + out + " --restart 70000", 2},
        {"'" + in + "' -o " + out + " --frobnicate", 2},
        {"'" + in + "'", 2},
        {"'" + in_work_dir("missing.ppm") + "' -o " + out, 1},
        {"'" + in + "' -o '" + in_work_dir("no/such/folder/out.jpg") + "'", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(run_encode(c.args), c.status) << c.args;
}

} // namespace
} // namespace qrl_test
