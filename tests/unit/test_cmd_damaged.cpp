// `quorrel decode` on everyday files: a missing EOI, cut-short data (written
// with a warning and exit status 3, refused with --strict), four-component
// files converted to RGB, and RGB-coded three-component files.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd_test_util.h"
#include "codec/codec.h"
#include "support/corpus.h"
#include "support/oracle.h"

#ifdef QRL_CLI_PATH
#include "tools/image_io.h"

namespace qrl_test {
namespace {

using namespace qrl_cmd_test;
using qrl_tools::Image;

// The folder work_dir gives for this file's name; every input and output of these tests is written
// there.
fs::path dir() { return work_dir("test_cmd_damaged"); }

CliRun run_decode(const std::string &args) { return run_cli(dir(), "decode " + args); }

// A read error is reported as a test failure, but the possibly empty Image is still returned, so
// the caller's size assertions stop the test.
Image load(const std::string &path) {
    Image img;
    const std::string error = qrl_tools::read_image(path, img);
    EXPECT_TRUE(error.empty()) << path << ": " << error;
    return img;
}

std::string out(const std::string &name) { return (dir() / name).string(); }

// A 120x96 image from tj_encode, baseline or progressive, with every other option at its default.
// The 96 rows reappear in the warning checked below.
std::vector<uint8_t> photo(bool progressive) {
    TjEncodeOptions o;
    o.width = 120;
    o.height = 96;
    o.flags = progressive ? TJFLAG_PROGRESSIVE : 0;
    return tj_encode(o);
}

// Dropping the last two bytes must not matter: exit 0 and nothing at all on stderr, not even a
// warning.
TEST(CmdDamaged, MissingEoiDecodesCleanly) {
    QRL_REQUIRE_CLI();
    for (bool progressive : {false, true}) {
        std::vector<uint8_t> jpeg = photo(progressive);
        // Guards the erase below, which removes the last two bytes.
        ASSERT_GT(jpeg.size(), 2u);
        jpeg.erase(jpeg.end() - 2, jpeg.end()); // the EOI marker
        const std::string in = write_bytes(dir() / "no_eoi.jpg", jpeg);
        const CliRun r = run_decode(quote(in) + " -o " + quote(out("no_eoi.png")));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
}

// The whole baseline file is decoded first, giving the pixels the rows of the cut file must match.
TEST(CmdDamaged, CutShortIsWrittenWithAWarning) {
    QRL_REQUIRE_CLI();
    const std::vector<uint8_t> whole = photo(false);
    const std::string whole_path = write_bytes(dir() / "whole.jpg", whole);
    ASSERT_EQ(run_decode(quote(whole_path) + " -o " + quote(out("whole.ppm"))).exit_code, 0);
    const Image full = load(out("whole.ppm"));
    // Keeps 60% of the bytes: a 10000-byte file would keep 6000.
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 6 / 10));
    const std::string in = write_bytes(dir() / "cut.jpg", cut);

    const CliRun r = run_decode(quote(in) + " -o " + quote(out("cut.ppm")));
    // Status 3 means the image was written, but with a warning.
    EXPECT_EQ(r.exit_code, 3) << r.err;
    const std::string prefix = "quorrel decode: " + in + ": warning: the data ends before the image is complete (row ";
    ASSERT_TRUE(has(r.err, prefix)) << r.err;
    // atoi parses the row number right after the prefix and stops at the " of 96)" that follows.
    const int row = std::atoi(r.err.c_str() + r.err.find(prefix) + prefix.size());
    EXPECT_TRUE(has(r.err, " of 96)")) << r.err;
    // Some rows, but not all, must be reported complete.
    EXPECT_GT(row, 0);
    EXPECT_LT(row, 96);
    const Image part = load(out("cut.ppm"));
    ASSERT_EQ(part.width, full.width);
    ASSERT_EQ(part.height, full.height);
    // Only the rows reported complete are compared. At row 40 that is 40 * 120 * 3 = 14400 bytes.
    const size_t valid = static_cast<size_t>(row) * full.width * 3;
    EXPECT_TRUE(std::equal(part.pixels.begin(), part.pixels.begin() + static_cast<long>(valid), full.pixels.begin()))
        << "the rows reported complete differ from the whole file's";

    // --strict: an error, nothing written.
    const CliRun strict = run_decode(quote(in) + " -o " + quote(out("strict.ppm")) + " --strict");
    // --strict turns the same condition into status 1 with the same wording, and no file is
    // written.
    EXPECT_EQ(strict.exit_code, 1);
    EXPECT_TRUE(has(strict.err, "the data ends before the image is complete")) << strict.err;
    EXPECT_FALSE(fs::exists(out("strict.ppm")));
    // A whole file is no error with --strict.
    EXPECT_EQ(run_decode(quote(whole_path) + " -o " + quote(out("strict_whole.ppm")) + " --strict").exit_code, 0);
}

TEST(CmdDamaged, FailuresAreToldInPlainWords) {
    QRL_REQUIRE_CLI();
    // 100 bytes of a whole photo are kept, per the comment below still inside the headers.
    const std::vector<uint8_t> whole = photo(false);
    // Cut inside the headers: nothing can be written.
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + 100);
    const std::string in = write_bytes(dir() / "headers.jpg", cut);
    const CliRun r = run_decode(quote(in) + " -o " + quote(out("headers.png")));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "the data ends inside the file's headers")) << r.err;
    // The message must be the plain wording above; the text "Memory error:" must not appear.
    EXPECT_FALSE(has(r.err, "Memory error:")) << r.err;
    // No partial file is left behind.
    EXPECT_FALSE(fs::exists(out("headers.png")));
}

// libjpeg-turbo's CMYK output converted with the naive formula.
std::vector<uint8_t> reference_rgb(const std::vector<uint8_t> &jpeg, bool inverted) {
    // libjpeg-turbo's accurate decode to CMYK is the starting point of the reference.
    const DecodedImage cmyk = tj_decode(jpeg, TJPF_CMYK, kTjAccurate);
    EXPECT_TRUE(cmyk.ok()) << cmyk.error;
    // Three output bytes for every four-byte CMYK pixel.
    std::vector<uint8_t> rgb(cmyk.pixels.size() / 4 * 3);
    for (size_t i = 0; i < cmyk.pixels.size() / 4; ++i) {
        int k = cmyk.pixels[4 * i + 3];
        // With inverted (the Adobe cases) the stored values are used as they are. Otherwise every
        // channel, K included, is flipped to 255 - v first.
        if (!inverted) k = 255 - k;
        for (int c = 0; c < 3; ++c) {
            int v = cmyk.pixels[4 * i + c];
            if (!inverted) v = 255 - v;
            // Rounded product scaled back to 0..255: v = 200 and k = 100 give (20000 + 127) / 255
            // = 78.
            rgb[3 * i + c] = static_cast<uint8_t>((v * k + 127) / 255);
        }
    }
    return rgb;
}

// Drops the APP14 segment: four components without it are plain CMYK.
std::vector<uint8_t> without_adobe_segment(const std::vector<uint8_t> &jpeg) {
    // The same segment walk as in the batch tests' DHT helper. Here 0xEE (APP14) is the segment
    // dropped.
    std::vector<uint8_t> outb(jpeg.begin(), jpeg.begin() + 2);
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
        const size_t length = static_cast<size_t>(jpeg[i + 2]) * 256 + jpeg[i + 3];
        if (jpeg[i + 1] != 0xEE)
            outb.insert(outb.end(), jpeg.begin() + static_cast<long>(i),
                        jpeg.begin() + static_cast<long>(i + 2 + length));
        i += 2 + length;
    }
    outb.insert(outb.end(), jpeg.begin() + static_cast<long>(i), jpeg.end());
    return outb;
}

// Each four-component kind must come out as three channels in png, ppm and bmp, close to the
// naive-formula reference.
TEST(CmdDamaged, FourComponentFilesBecomeRgb) {
    QRL_REQUIRE_CLI();
    struct Case {
        const char *name;
        JpegLayout layout;
        bool adobe;
    };
    // Adobe-marked CMYK, Adobe-marked YCCK, and CMYK with APP14 removed.
    const Case cases[] = {
        {"cmyk_adobe", JpegLayout::cmyk, true},
        {"ycck_adobe", JpegLayout::ycck, true},
        {"cmyk_plain", JpegLayout::cmyk, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LibjpegEncodeOptions o;
        o.layout = c.layout;
        o.width = 53;
        o.height = 37;
        std::vector<uint8_t> jpeg = libjpeg_encode(o);
        ASSERT_FALSE(jpeg.empty());
        if (!c.adobe) jpeg = without_adobe_segment(jpeg);
        const std::string in = write_bytes(dir() / (std::string(c.name) + ".jpg"), jpeg);
        // Adobe files use the stored values directly; the plain file is flipped first, as the
        // inverted flag selects.
        const std::vector<uint8_t> ref = reference_rgb(jpeg, c.adobe);
        for (const char *ext : {".png", ".ppm", ".bmp"}) {
            const std::string path = out(std::string(c.name) + ext);
            const CliRun r = run_decode(quote(in) + " -o " + quote(path));
            ASSERT_EQ(r.exit_code, 0) << r.err;
            const Image img = load(path);
            ASSERT_EQ(img.channels, 3);
            ASSERT_EQ(img.width, o.width);
            ASSERT_EQ(img.height, o.height);
            EXPECT_TRUE(images_close(std::string("cmd_") + c.name, img.pixels.data(), 0, ref.data(), 0, o.width,
                                     o.height, 3, Limits{2, 1.0, 0.0}))
                << ext;
        }
        // --color cmyk keeps the four channels.
        const CliRun r = run_decode(quote(in) + " -o " + quote(out(std::string(c.name) + ".pam")) + " --color cmyk");
        // With --color cmyk and a .pam output, the four channels are kept.
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(load(out(std::string(c.name) + ".pam")).channels, 4);
    }
}

// Two streams from one encode: with the Adobe segment and without it. Both must decode close to
// libjpeg-turbo's RGB decode of the same bytes.
TEST(CmdDamaged, RgbCodedFilesDecodeAsRgb) {
    QRL_REQUIRE_CLI();
    LibjpegEncodeOptions o;
    o.layout = JpegLayout::rgb;
    o.width = 44;
    o.height = 30;
    const std::vector<uint8_t> adobe = libjpeg_encode(o);
    ASSERT_FALSE(adobe.empty());
    for (const auto &[name, jpeg] :
         {std::pair<std::string, std::vector<uint8_t>>{"rgb_adobe", adobe},
          std::pair<std::string, std::vector<uint8_t>>{"rgb_ids", without_adobe_segment(adobe)}}) {
        SCOPED_TRACE(name);
        const std::string in = write_bytes(dir() / (name + ".jpg"), jpeg);
        ASSERT_EQ(run_decode(quote(in) + " -o " + quote(out(name + ".ppm"))).exit_code, 0);
        const Image img = load(out(name + ".ppm"));
        const DecodedImage ref = tj_decode(jpeg, TJPF_RGB, kTjAccurate);
        ASSERT_TRUE(ref.ok()) << ref.error;
        EXPECT_TRUE(images_close("cmd_" + name, img.pixels.data(), 0, ref.pixels.data(), 0, o.width, o.height, 3,
                                 Limits{4, 0.5, 0.0}));
    }
}

} // namespace
} // namespace qrl_test

#else

// Builds without QRL_CLI_PATH compile only this skipped test.
TEST(CmdDamaged, Skipped) { GTEST_SKIP() << "skipped: the command-line program is not built"; }

#endif
