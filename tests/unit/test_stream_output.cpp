// quorrel decode writes its output strip by strip through a temporary file.
// The files must be the ones the whole-image path gives (decode_jpeg into one
// buffer, then write_image): byte for byte for PPM, PGM, PAM and BMP, pixel
// for pixel for PNG (whose compression settings differ). A failed decode
// leaves nothing under the requested name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cmd_test_util.h"
#include "support/corpus.h"
#include "tools/image_io.h"
#include "tools/jobs.h"

namespace {

namespace fs = std::filesystem;
using qrl_cmd_test::quote;
using qrl_cmd_test::run_cli;
using qrl_tools::DecodeRequest;
using qrl_tools::ImageFormat;
using qrl_tools::OutColor;

struct Variant {
    const char *args;
    DecodeRequest request;
};

// Sets only scale, color, fast and smooth; every other field keeps the DecodeRequest default, and
// gray=false selects RGB output.
DecodeRequest with(int scale, bool gray = false, bool fast = false, bool smooth = false) {
    DecodeRequest r;
    r.scale = scale;
    r.color = gray ? OutColor::gray : OutColor::rgb;
    r.fast = fast;
    r.smooth = smooth;
    return r;
}

// Starts from an RGB request at the given scale and adds the region rectangle exactly as given,
// with no clipping here.
DecodeRequest region(int scale, int x, int y, int w, int h) {
    DecodeRequest r = with(scale);
    r.region = true;
    r.region_x = x;
    r.region_y = y;
    r.region_w = w;
    r.region_h = h;
    return r;
}

// A default request except for CMYK color; the main test pairs such a request only with PAM
// output.
DecodeRequest cmyk() {
    DecodeRequest r;
    r.color = OutColor::cmyk;
    return r;
}

// Each args string must mean the same as its request, or the CLI run and the reference decode
// would differ for reasons unrelated to strips. The entry with empty args is the plain full
// decode, and the large-photo PNG filter below relies on that empty string.
const Variant kVariants[] = {
    {"", with(1)},
    {"--scale 2", with(2)},
    {"--scale 8", with(8)},
    {"--fast --smooth", with(1, false, true, true)},
    {"--color gray", with(1, true)},
    {"--region 5,13,301,1500", region(1, 5, 13, 301, 1500)},
    {"--scale 4 --region 3,7,90,2000", region(4, 3, 7, 90, 2000)},
    {"--color cmyk", cmyk()},
};

// The whole-image reference: decode_jpeg on a fresh record, write_image.
std::string reference(const std::string &jpeg_path, const DecodeRequest &request, ImageFormat format,
                      const fs::path &out) {
    // The reference path reads the whole JPEG into memory and decodes it into one Image buffer.
    std::vector<uint8_t> jpeg = qrl_test::read_file_bytes(jpeg_path);
    qrl_tools::Image image;
    const char *tuple_type = nullptr;
    uint64_t calls = 0;
    // The lambda's error string passes straight through on_fresh_record; an empty string means
    // success, which the check below relies on.
    std::string error = qrl_tools::on_fresh_record([&](JPEG_CODEC_RECORD *record) {
        return qrl_tools::decode_jpeg(record, jpeg, request, image, tuple_type, calls);
    });
    // A decode error is returned unchanged and nothing is written, and the caller then expects the
    // CLI to fail as well.
    if (!error.empty()) return error;
    return qrl_tools::write_image(out.string(), format, image.pixels.data(), 0, image.width, image.height,
                                  image.channels, tuple_type);
}

// Any read error on either file gives false. An unreadable or missing output therefore fails
// EXPECT_TRUE instead of passing unnoticed.
bool same_pixels(const fs::path &a, const fs::path &b) {
    qrl_tools::Image x, y;
    if (!qrl_tools::read_image(a.string(), x).empty() || !qrl_tools::read_image(b.string(), y).empty()) return false;
    return x.width == y.width && x.height == y.height && x.channels == y.channels && x.pixels == y.pixels;
}

// Files of several kinds, one of them large enough for many strips.
std::vector<std::string> sample_files() {
    std::vector<std::string> files;
    const char *categories[] = {"baseline",     "odd_size", "restart",    "gray", "odd_sampling",
                                "extended",     "progressive", "multiscan_sequential", "cmyk_adobe"};
    for (const char *category : categories) {
        const std::vector<std::string> all = qrl_test::corpus_files(category);
        // Takes at most three files per category, at indices 0, 2 and 4. A category of five files
        // gives 0, 2 and 4, one of two files gives only 0, and an empty category adds nothing.
        for (size_t i = 0; i < all.size() && i < 6; i += 2) files.push_back(all[i]);
    }
    // Adds every large_photo file whose path holds the given name fragment; if none matches, no
    // large file is tested.
    for (const std::string &f : qrl_test::corpus_files("large_photo"))
        if (f.find("Kodak_PIXPRO") != std::string::npos) files.push_back(f);
    return files;
}

TEST(StreamOutput, StripsGiveTheWholeImageFiles) {
    QRL_REQUIRE_CLI();
    // Skips the test when the corpus directory is not set.
    if (qrl_test::corpus_dir().empty()) GTEST_SKIP() << "the corpus is absent";
    const fs::path dir = qrl_cmd_test::work_dir("stream_output");
    const std::pair<const char *, ImageFormat> formats[] = {{"ppm", ImageFormat::ppm}, {"pgm", ImageFormat::pgm},
                                                            {"pam", ImageFormat::pam}, {"bmp", ImageFormat::bmp},
                                                            {"png", ImageFormat::png}};
    // Counts the pairs that were actually compared. The final check catches loops that skip
    // everything, for example when the corpus categories are empty.
    int compared = 0;
    for (const std::string &file : sample_files()) {
        // Marks the large file by its path, so the PNG shortcut below applies only to it.
        const bool large = file.find("large_photo") != std::string::npos;
        for (const Variant &v : kVariants) {
            for (const auto &[ext, format] : formats) {
                // Takes copies because the PGM branch changes both the request and the argument
                // string for this one run.
                DecodeRequest request = v.request;
                std::string args = v.args;
                // Four channels go to PAM only (the program refuses the rest).
                if (request.color == OutColor::cmyk && format != ImageFormat::pam) continue;
                // PGM holds one channel, so each non-gray variant is run as gray in both the
                // request and the CLI arguments. The gray variant itself is skipped, because the
                // empty-args variant turned gray is the same request. CMYK has already been
                // skipped for every format except PAM.
                if (format == ImageFormat::pgm) {
                    if (request.color == OutColor::gray) continue;
                    request.color = OutColor::gray;
                    args += " --color gray";
                }
                // PNG of the large photo at full size only once (compression time).
                if (large && format == ImageFormat::png && request.scale == 1 && std::string(v.args) != "") continue;
                const fs::path ours = dir / (std::string("ours.") + ext);
                const fs::path theirs = dir / (std::string("whole.") + ext);
                // Clears the outputs of the previous iteration, so that neither the existence
                // check nor the comparison can see a stale file.
                fs::remove(ours);
                fs::remove(theirs);
                // The reference is written before the CLI runs; a non-empty result means the
                // whole-image path refused this request.
                const std::string expected = reference(file, request, format, theirs);
                const auto run = run_cli(dir, "decode " + quote(file) + " -o " + quote(ours.string()) + " " + args);
                SCOPED_TRACE(file + " " + args + " ." + ext);
                // When the whole-image path fails, the streamed decode must fail too and leave no
                // file under the requested name.
                if (!expected.empty()) {
                    EXPECT_NE(run.exit_code, 0);
                    EXPECT_FALSE(fs::exists(ours));
                    continue;
                }
                // ASSERT stops the test at the first unexpected CLI failure, since comparing after
                // that would only add noise.
                ASSERT_EQ(run.exit_code, 0) << run.err;
                // PNG is compared by its decoded pixels, because the two writers may compress
                // differently; all other formats must match byte for byte.
                if (format == ImageFormat::png) {
                    EXPECT_TRUE(same_pixels(ours, theirs));
                } else {
                    EXPECT_EQ(qrl_test::read_file_bytes(ours.string()), qrl_test::read_file_bytes(theirs.string()));
                }
                ++compared;
            }
        }
    }
    // More than 100 comparisons must have run, given the sampled files times eight variants times
    // five formats minus the skips.
    EXPECT_GT(compared, 100);
}

// Every PNG level gives the same pixels; levels outside 0..9 are refused.
TEST(StreamOutput, PngLevels) {
    QRL_REQUIRE_CLI();
    const fs::path dir = qrl_cmd_test::work_dir("stream_output");
    const std::vector<std::string> files = qrl_test::corpus_files("baseline");
    if (files.empty()) GTEST_SKIP() << "the corpus is absent";
    // Only the first baseline file is used, and both reference outputs come from the CLI itself
    // rather than from reference().
    const std::string in = quote(files.front());
    ASSERT_EQ(run_cli(dir, "decode " + in + " -o " + quote((dir / "default.png").string())).exit_code, 0);
    ASSERT_EQ(run_cli(dir, "decode " + in + " -o " + quote((dir / "ref.ppm").string())).exit_code, 0);
    EXPECT_TRUE(same_pixels(dir / "default.png", dir / "ref.ppm"));
    // Covers both ends of the accepted range and two levels between them; every level must decode
    // to the same pixels as the PPM.
    for (const char *level : {"0", "1", "6", "9"}) {
        const fs::path out = dir / (std::string("level") + level + ".png");
        ASSERT_EQ(run_cli(dir, "decode " + in + " -o " + quote(out.string()) + " --png-level " + level).exit_code, 0);
        EXPECT_TRUE(same_pixels(out, dir / "ref.ppm")) << level;
    }
    // 10 and -1 lie just outside 0..9, and "x" is not a number. Each must fail, name the option in
    // stderr and leave no bad.png.
    for (const char *bad : {"10", "-1", "x"}) {
        const auto run = run_cli(dir, "decode " + in + " -o " + quote((dir / "bad.png").string()) +
                                          " --png-level " + bad);
        EXPECT_NE(run.exit_code, 0) << bad;
        EXPECT_TRUE(qrl_cmd_test::has(run.err, "--png-level")) << run.err;
        EXPECT_FALSE(fs::exists(dir / "bad.png"));
    }
}

// A damaged file that fails after the first strips: --strict leaves neither
// the requested file nor a temporary one, and an existing file of that name
// is kept as it was; without it the image decoded so far is written (exit 3).
TEST(StreamOutput, FailedDecodeLeavesNoFile) {
    QRL_REQUIRE_CLI();
    const fs::path dir = qrl_cmd_test::work_dir("stream_output");
    std::string broken; // 193 x 31423, a bad restart marker far down: several strips come first
    for (const std::string &f : qrl_test::corpus_files("corrupt"))
        if (f.find("jpegdec-imagetestsuite-194531363df5") != std::string::npos) broken = f;
    if (broken.empty()) GTEST_SKIP() << "the corpus is absent";
    for (const char *ext : {"ppm", "bmp", "png"}) {
        const fs::path out = dir / (std::string("out.") + ext);
        fs::remove(out);
        // With --strict the decode must exit 1 and create nothing under the requested name.
        const auto run = run_cli(dir, "decode " + quote(broken) + " -o " + quote(out.string()) + " --strict");
        EXPECT_EQ(run.exit_code, 1) << ext;
        EXPECT_FALSE(fs::exists(out)) << ext;
        // Places a three-byte file under the output name. A second strict failure must leave it
        // byte for byte, so the output is replaced only when the decode succeeds.
        qrl_cmd_test::write_bytes(out, {1, 2, 3});
        EXPECT_EQ(run_cli(dir, "decode " + quote(broken) + " -o " + quote(out.string()) + " --strict").exit_code, 1);
        EXPECT_EQ(qrl_test::read_file_bytes(out.string()), (std::vector<uint8_t>{1, 2, 3})) << ext;
        // Without --strict the partial image replaces the three-byte file, and exit code 3 marks
        // the partial result; a size above 3 shows the file was rewritten.
        const auto partial = run_cli(dir, "decode " + quote(broken) + " -o " + quote(out.string()));
        EXPECT_EQ(partial.exit_code, 3) << ext << ": " << partial.err;
        EXPECT_GT(fs::file_size(out), 3u) << ext;
    }
    // Any name in the work directory that contains ".part" counts here as a leftover temporary
    // file, whichever format or run produced it.
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

} // namespace

namespace {

// quorrel encode reads PPM, PGM and PAM inputs band by band: the JPEG files
// are the ones the whole image gives (read_image, then encode_to_file).
TEST(StreamOutput, BandedEncodeGivesTheWholeImageFiles) {
    QRL_REQUIRE_CLI();
    const fs::path dir = qrl_cmd_test::work_dir("stream_output");
    const std::vector<std::string> files = qrl_test::corpus_files("baseline");
    // Picks the large photo by a path fragment; if several match, the last one wins.
    std::string large;
    for (const std::string &f : qrl_test::corpus_files("large_photo"))
        if (f.find("Kodak_PIXPRO") != std::string::npos) large = f;
    if (files.empty() || large.empty()) GTEST_SKIP() << "the corpus is absent";
    // Inputs: RGB, gray and CMYK images in each format, made by our decoder.
    struct Input {
        std::string jpeg;
        const char *decode_args;
        const char *name;
    };
    // The six inputs cover RGB, gray and CMYK images across the three formats, plus one large RGB
    // image so that the encode reads many bands.
    const Input inputs[] = {{files.front(), "", "small.ppm"},       {files.front(), "--color gray", "small.pgm"},
                            {files.front(), "", "small.pam"},       {files.front(), "--color gray", "gray.pam"},
                            {files.front(), "--color cmyk", "cmyk.pam"}, {large, "", "large.ppm"}};
    // Each argument set here must be mirrored by the substring parsing below, or the reference
    // encode would use a different request.
    const char *encode_args[] = {"", "--quality 90 --subsampling 444", "--progressive", "--gray --restart 3",
                                 "--fast --subsampling 422", "--image-only"};
    int compared = 0;
    for (const Input &in : inputs) {
        const fs::path image = dir / in.name;
        // The inputs come from the CLI decoder; ASSERT stops the test if one cannot be made, since
        // every later encode of it would fail.
        ASSERT_EQ(run_cli(dir, "decode " + quote(in.jpeg) + " -o " + quote(image.string()) + " " + in.decode_args)
                      .exit_code,
                  0)
            << in.name;
        qrl_tools::Image whole;
        // The whole image read here is the common source for the reference encode of every
        // argument set.
        ASSERT_EQ(qrl_tools::read_image(image.string(), whole), "") << in.name;
        for (const char *args : encode_args) {
            // The large input runs only the default and the progressive encode.
            if (std::string(in.name) == "large.ppm" && std::string(args) != "" && std::string(args) != "--progressive")
                continue;
            SCOPED_TRACE(std::string(in.name) + " " + args);
            qrl_tools::EncodeRequest request;
            // Rebuilds the EncodeRequest by substring search, so "444" maps to SUBSAMPLING_NONE
            // and "422" to SUBSAMPLING_2X1; a new flag in encode_args needs a matching line here.
            const std::string a = args;
            if (a.find("--quality 90") != std::string::npos) request.quality = 90;
            if (a.find("444") != std::string::npos) request.subsampling = SUBSAMPLING_NONE;
            if (a.find("422") != std::string::npos) request.subsampling = SUBSAMPLING_2X1;
            request.progressive = a.find("--progressive") != std::string::npos;
            request.gray = a.find("--gray") != std::string::npos;
            if (a.find("--restart 3") != std::string::npos) request.restart = 3;
            request.fast = a.find("--fast") != std::string::npos;
            if (a.find("--image-only") != std::string::npos) request.mode = JPEG_IO_ENCODE_IMAGE_ONLY_FILE;
            const fs::path theirs = dir / "whole.jpg", ours = dir / "banded.jpg";
            // Each reference encode gets its own copy of whole, so whatever encode_to_file does to
            // its argument cannot reach the next argument set.
            qrl_tools::Image copy = whole;
            fs::remove(ours);
            const std::string expected = qrl_tools::on_fresh_record([&](JPEG_CODEC_RECORD *record) {
                return qrl_tools::encode_to_file(record, copy, request, theirs.string());
            });
            const auto run = run_cli(dir, "encode " + quote(image.string()) + " -o " + quote(ours.string()) + " " + args);
            // A refused request must make the CLI fail with the same message text in stderr and
            // leave no output file.
            if (!expected.empty()) { // a request the encoder refuses (CMYK to gray)
                EXPECT_NE(run.exit_code, 0);
                EXPECT_TRUE(qrl_cmd_test::has(run.err, expected)) << run.err;
                EXPECT_FALSE(fs::exists(ours));
                continue;
            }
            ASSERT_EQ(run.exit_code, 0) << run.err;
            // The banded JPEG must be byte-identical to the whole-image one.
            EXPECT_EQ(qrl_test::read_file_bytes(ours.string()), qrl_test::read_file_bytes(theirs.string()));
            ++compared;
        }
    }
    // More than 25 encodes must have been compared, out of the 31 input and argument pairs left
    // after the large-input filter.
    EXPECT_GT(compared, 25);
}

// An input cut short fails the encode, names the input, and leaves no output
// file (nor a temporary one); an existing output file is kept.
TEST(StreamOutput, BandedEncodeOfACutInputLeavesNoFile) {
    QRL_REQUIRE_CLI();
    const fs::path dir = qrl_cmd_test::work_dir("stream_output");
    // The header declares 40 x 60 RGB samples at maxval 255, which needs 7200 bytes of sample
    // data.
    const std::string header = "P6\n40 60\n255\n";
    // Only 5400 bytes of sample data follow (40 * 3 * 45), all 0x80; the copy then overwrites the
    // first bytes with the header.
    std::vector<uint8_t> ppm(header.size() + 40 * 3 * 45, 0x80); // 45 of 60 rows
    std::copy(header.begin(), header.end(), ppm.begin());
    const std::string input = qrl_cmd_test::write_bytes(dir / "cut.ppm", ppm);
    const fs::path out = dir / "out.jpg";
    auto run = run_cli(dir, "encode " + quote(input) + " -o " + quote(out.string()));
    EXPECT_NE(run.exit_code, 0);
    // The error message must name the input file.
    EXPECT_TRUE(qrl_cmd_test::has(run.err, "cut.ppm")) << run.err;
    EXPECT_FALSE(fs::exists(out));
    // A two-byte file placed at the output name must survive the failed progressive encode
    // unchanged.
    qrl_cmd_test::write_bytes(out, {7, 7});
    run = run_cli(dir, "encode " + quote(input) + " -o " + quote(out.string()) + " --progressive");
    EXPECT_NE(run.exit_code, 0);
    EXPECT_EQ(qrl_test::read_file_bytes(out.string()), (std::vector<uint8_t>{7, 7}));
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

} // namespace
