// Lossless transforms (codec_transform and `quorrel transform`) against
// jpegtran: for every transform, with and without trimming, on the usual
// sampling layouts, restart-interval and progressive inputs, at sizes that
// are and are not whole MCUs, our output decodes (TurboJPEG) to exactly the
// pixels of jpegtran's output. A transform followed by its inverse gives back
// the coefficients (read with the libjpeg API).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "cmd_test_util.h"
#include "codec/codec.h"
#include "support/corpus.h"
#include "support/oracle.h"

namespace {

using namespace qrl_cmd_test;
using qrl_test::JpegLayout;
using qrl_test::LibjpegEncodeOptions;

// Fixed path to the reference tool; the fixture below fails every test in the suite when it is
// absent instead of skipping it.
constexpr const char *kJpegtran = "/usr/bin/jpegtran";

// Every call returns the same directory, so the jpegtran helper and the CLI test reuse fixed file
// names inside it and each run overwrites the previous one's files.
fs::path dir() { return work_dir("test_lossless_transform"); }

// Owns one codec record: the constructor initialises it and checks for JPEG_OK, and the destructor
// frees it. Each helper that needs a source or a destination makes its own Record, so no state is
// carried from one transform to the next.
struct Record {
    std::unique_ptr<JPEG_CODEC_RECORD> r = std::make_unique<JPEG_CODEC_RECORD>();
    Record() { EXPECT_EQ(codec_init(r.get()), JPEG_OK); }
    ~Record() { (void)codec_free(r.get()); }
    JPEG_CODEC_RECORD *operator->() { return r.get(); }
    JPEG_CODEC_RECORD *get() { return r.get(); }
};

// The code starts as JPEG_INTERNAL_ERROR, so a Result that transform() never filled in fails any
// check against JPEG_OK.
struct Result {
    int32_t code = JPEG_INTERNAL_ERROR;
    std::vector<uint8_t> jpeg;
};

// Runs codec_transform from memory to memory and returns the status, plus the output bytes only on
// success. On failure the jpeg vector is left empty.
Result transform(const std::vector<uint8_t> &in, const JPEG_TRANSFORM &t) {
    Record source, destination;
    // The source record is given a pointer to a local copy, so the caller's vector is not handed
    // to the codec.
    std::vector<uint8_t> in_copy = in;
    source->jpeg_buffer = in_copy.data();
    source->jpeg_buffer_size = static_cast<int32_t>(in_copy.size());
    // The output buffer is twice the input plus 4096 bytes. For a 2000-byte input that is 8096
    // bytes.
    std::vector<uint8_t> out(in.size() * 2 + 4096);
    destination->jpeg_buffer = out.data();
    destination->jpeg_buffer_size = static_cast<int32_t>(out.size());
    Result r;
    r.code = codec_transform(source.get(), destination.get(), JPEG_IO_ENCODE_MEM, &t);
    if (r.code == JPEG_OK) {
        // On success the destination's buffer size has been replaced by the number of bytes
        // written, so the vector is trimmed to exactly the output stream.
        out.resize(static_cast<size_t>(destination->jpeg_buffer_size));
        r.jpeg = out;
    }
    return r;
}

// jpegtran's output for these arguments (empty when it fails).
std::vector<uint8_t> jpegtran(const std::vector<uint8_t> &in, const std::string &args) {
    // Input and output go through files because jpegtran is run as a separate process.
    const fs::path d = dir();
    const std::string src = write_bytes(d / "in.jpg", in);
    const std::string out = (d / "jt.jpg").string();
    std::error_code ec;
    // Removes any earlier output, so the bytes read back can only come from this run. The
    // error_code overload keeps a missing file from throwing.
    fs::remove(out, ec);
    const std::string cmd = std::string(kJpegtran) + " " + args + " -outfile " + quote(out) + " " + quote(src) +
                            " 2>/dev/null";
    // A non-zero exit becomes an empty vector. That is how callers tell a refusal (for example
    // under -perfect) from a result. The tool's error output is discarded.
    if (std::system(cmd.c_str()) != 0) return {};
    return qrl_test::read_file_bytes(out);
}

// Picks the TurboJPEG pixel format used to decode both streams. Gray stays gray, CMYK and YCCK
// decode to four channels, and every other layout decodes as RGB.
int pixel_format_of(JpegLayout layout) {
    return layout == JpegLayout::gray ? TJPF_GRAY
           : layout == JpegLayout::cmyk || layout == JpegLayout::ycck ? TJPF_CMYK
                                                                      : TJPF_RGB;
}

// ---- Inputs ------------------------------------------------------------------
struct Input {
    const char *name;
    JpegLayout layout;
    // Ignored for gray. For YCCK, make_input also gives component 3 the same sampling as component
    // 0.
    int h0, v0;        // sampling of component 0 (the others 1x1)
    int restart;       // MCUs per restart interval
    bool progressive;
    bool scan_per_component = false;
};

// Later tests pick entries by index: 0 is 444, 1 is 420, 2 is 422, 3 is 440, 4 is gray, 6 is
// 422-progressive, 8 is ycck-420 and 9 is 420-scan-per-component.
constexpr Input kInputs[] = {
    {"444", JpegLayout::ycbcr, 1, 1, 0, false},
    {"420", JpegLayout::ycbcr, 2, 2, 0, false},
    {"422", JpegLayout::ycbcr, 2, 1, 0, false},
    {"440", JpegLayout::ycbcr, 1, 2, 0, false},
    {"gray", JpegLayout::gray, 1, 1, 0, false},
    {"420-restart", JpegLayout::ycbcr, 2, 2, 3, false},
    {"422-progressive", JpegLayout::ycbcr, 2, 1, 0, true},
    {"gray-progressive", JpegLayout::gray, 1, 1, 0, true},
    {"ycck-420", JpegLayout::ycck, 2, 2, 0, false},
    {"420-scan-per-component", JpegLayout::ycbcr, 2, 2, 0, false, true},
};

struct Size {
    int width, height;
};
// 48x32 is a whole number of 16-pixel MCUs for every layout here. 37x29 leaves partial MCUs on the
// right and bottom edges.
constexpr Size kSizes[] = {{48, 32}, {37, 29}};

std::vector<uint8_t> make_input(const Input &in, const Size &size) {
    LibjpegEncodeOptions o;
    o.width = size.width;
    o.height = size.height;
    o.layout = in.layout;
    // Gray keeps the encoder's default sampling. Other layouts set component 0 from the table and
    // reset components 1 to 3 to 1x1 before the YCCK case overrides component 3.
    if (in.layout != JpegLayout::gray) {
        o.h_samp[0] = in.h0;
        o.v_samp[0] = in.v0;
        for (int c = 1; c < 4; ++c) o.h_samp[c] = o.v_samp[c] = 1;
        if (in.layout == JpegLayout::ycck) {
            o.h_samp[3] = in.h0;
            o.v_samp[3] = in.v0;
        }
    }
    o.restart_interval = in.restart;
    o.progressive = in.progressive;
    o.scan_per_component = in.scan_per_component;
    // Fixed quality, so every test encodes the same input for a given layout and size.
    o.quality = 85;
    return qrl_test::libjpeg_encode(o);
}

// ---- Operations ----------------------------------------------------------------
struct Operation {
    // Used only in trace messages. The transform code and crop fields below are what the library
    // receives.
    const char *ours; // description
    const char *args; // jpegtran's arguments
    int32_t transform;
    int crop, x, y, w, h;
};

// The crop rectangles are given twice and must agree: once as jpegtran's WxH+X+Y argument and once
// as the x, y, w, h fields. In flip-h-crop-to-edge on 37x29, 17+20 reaches the full width of 37
// and 17+12 reaches the full height of 29.
constexpr Operation kOperations[] = {
    {"none", "", JPEG_TRANSFORM_NONE, 0, 0, 0, 0, 0},
    {"flip-h", "-flip horizontal", JPEG_TRANSFORM_FLIP_H, 0, 0, 0, 0, 0},
    {"flip-v", "-flip vertical", JPEG_TRANSFORM_FLIP_V, 0, 0, 0, 0, 0},
    {"transpose", "-transpose", JPEG_TRANSFORM_TRANSPOSE, 0, 0, 0, 0, 0},
    {"transverse", "-transverse", JPEG_TRANSFORM_TRANSVERSE, 0, 0, 0, 0, 0},
    {"rot90", "-rotate 90", JPEG_TRANSFORM_ROT_90, 0, 0, 0, 0, 0},
    {"rot180", "-rotate 180", JPEG_TRANSFORM_ROT_180, 0, 0, 0, 0, 0},
    {"rot270", "-rotate 270", JPEG_TRANSFORM_ROT_270, 0, 0, 0, 0, 0},
    {"crop", "-crop 21x13+5+3", JPEG_TRANSFORM_NONE, 1, 5, 3, 21, 13},
    {"rot90-crop", "-rotate 90 -crop 20x18+9+17", JPEG_TRANSFORM_ROT_90, 1, 9, 17, 20, 18},
    {"flip-h-crop-to-edge", "-flip horizontal -crop 20x12+17+17", JPEG_TRANSFORM_FLIP_H, 1, 17, 17, 20, 12},
    {"transverse-crop", "-transverse -crop 9x9+18+1", JPEG_TRANSFORM_TRANSVERSE, 1, 18, 1, 9, 9},
};

// Value-initialising the request leaves every field not set here at zero, including progressive,
// optimize and perfect. Segments are always copied in full.
JPEG_TRANSFORM request(const Operation &op, bool trim) {
    JPEG_TRANSFORM t{};
    t.transform = op.transform;
    t.crop = op.crop;
    t.crop_x = op.x;
    t.crop_y = op.y;
    t.crop_width = op.w;
    t.crop_height = op.h;
    t.trim = trim ? 1 : 0;
    t.copy_segments = JPEG_COPY_ALL;
    return t;
}

// Both streams decode, to the same size and exactly the same pixels.
::testing::AssertionResult same_pixels(const std::vector<uint8_t> &ours, const std::vector<uint8_t> &ref,
                                       int pixel_format) {
    // Both streams are decoded with the accurate DCT into the same pixel format. Differences from
    // decoder approximation therefore cancel out, and the test compares what the coefficients
    // produce, not the file bytes.
    const qrl_test::DecodedImage a = qrl_test::tj_decode(ours, pixel_format, TJFLAG_ACCURATEDCT);
    const qrl_test::DecodedImage b = qrl_test::tj_decode(ref, pixel_format, TJFLAG_ACCURATEDCT);
    if (!a.ok()) return ::testing::AssertionFailure() << "ours does not decode: " << a.error;
    if (!b.ok()) return ::testing::AssertionFailure() << "reference does not decode: " << b.error;
    // The sizes are checked before the pixel vectors. A cropping or trimming difference therefore
    // reports the two sizes rather than a count of differing samples.
    if (a.width != b.width || a.height != b.height)
        return ::testing::AssertionFailure() << "size " << a.width << "x" << a.height << ", reference " << b.width
                                             << "x" << b.height;
    if (a.pixels != b.pixels) {
        // Only runs on a mismatch, to report how many samples differ and where the largest
        // difference is.
        const qrl_test::DiffStats d =
            qrl_test::compare_images(a.pixels.data(), 0, b.pixels.data(), 0, a.width, a.height, a.channels);
        return ::testing::AssertionFailure() << d.differing << " samples differ, worst at (" << d.worst_x << ", "
                                             << d.worst_y << ")";
    }
    return ::testing::AssertionSuccess();
}

bool contains(const std::vector<uint8_t> &hay, const std::string &needle) {
    // Matches bytes against the chars of a std::string. The char is cast to uint8_t so that bytes
    // of 0x80 and above compare equal whether or not char is signed.
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                       [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }) != hay.end();
}

class LosslessTransform : public ::testing::Test {
protected:
    void SetUp() override {
        // Uses GTEST_FAIL, so a missing jpegtran shows up as a failure of every fixture test, not
        // as a pass.
        if (!fs::exists(kJpegtran)) GTEST_FAIL() << kJpegtran << " is missing (Debian package libjpeg-turbo-progs)";
    }
};

TEST_F(LosslessTransform, MatchesJpegtranForEveryTransformLayoutAndSize) {
    // 10 inputs by 2 sizes by 12 operations by 2 trim settings gives 480 comparisons. Each one
    // requires our transform to succeed, jpegtran to succeed with the matching arguments, and the
    // decoded pixels to be identical.
    for (const Input &in : kInputs)
        for (const Size &size : kSizes) {
            const std::vector<uint8_t> src = make_input(in, size);
            ASSERT_FALSE(src.empty()) << in.name;
            for (const Operation &op : kOperations)
                for (const bool trim : {false, true}) {
                    SCOPED_TRACE(std::string(in.name) + " " + std::to_string(size.width) + "x" +
                                 std::to_string(size.height) + " " + op.ours + (trim ? " trim" : ""));
                    const Result ours = transform(src, request(op, trim));
                    ASSERT_EQ(ours.code, JPEG_OK);
                    const std::vector<uint8_t> ref = jpegtran(src, std::string(op.args) + (trim ? " -trim" : ""));
                    ASSERT_FALSE(ref.empty());
                    EXPECT_TRUE(same_pixels(ours.jpeg, ref, pixel_format_of(in.layout)));
                }
        }
}

// Re-coding options change the entropy data only.
TEST_F(LosslessTransform, ProgressiveAndOptimizedOutputsDecodeAlike) {
    // Uses 420, 440, gray, 422-progressive and ycck-420 at the partial-MCU size. The reference is
    // plain jpegtran rotate 270, matching kOperations[7] below.
    for (const Input &in : {kInputs[1], kInputs[3], kInputs[4], kInputs[6], kInputs[8]}) {
        const std::vector<uint8_t> src = make_input(in, {37, 29});
        const std::vector<uint8_t> ref = jpegtran(src, "-rotate 270");
        // Mode 1 asks for progressive output and mode 2 for optimized output. Each must carry the
        // frame marker for its mode and still decode to the reference pixels.
        for (const int mode : {1, 2}) {
            SCOPED_TRACE(std::string(in.name) + (mode == 1 ? " progressive" : " optimize"));
            JPEG_TRANSFORM t = request(kOperations[7], false);
            t.progressive = mode == 1;
            t.optimize = mode == 2;
            const Result ours = transform(src, t);
            ASSERT_EQ(ours.code, JPEG_OK);
            EXPECT_TRUE(contains(ours.jpeg, mode == 1 ? "\xFF\xC2" : "\xFF\xC0"));
            EXPECT_TRUE(same_pixels(ours.jpeg, ref, pixel_format_of(in.layout)));
        }
    }
}

TEST_F(LosslessTransform, PerfectRefusesWhereJpegtranDoes) {
    // Covers 420 and gray at both sizes, skipping the crop operations.
    for (const Input &in : {kInputs[1], kInputs[4]})
        for (const Size &size : kSizes)
            for (const Operation &op : kOperations) {
                if (op.crop != 0) continue;
                SCOPED_TRACE(std::string(in.name) + " " + std::to_string(size.width) + " " + op.ours);
                const std::vector<uint8_t> src = make_input(in, size);
                JPEG_TRANSFORM t = request(op, false);
                t.perfect = 1;
                const Result ours = transform(src, t);
                const std::vector<uint8_t> ref = jpegtran(src, std::string(op.args) + " -perfect");
                // Our transform must succeed exactly when jpegtran -perfect does, and a refusal
                // must be reported as JPEG_NOT_SUPPORTED rather than any other error.
                EXPECT_EQ(ours.code == JPEG_OK, !ref.empty());
                if (ours.code != JPEG_OK) {
                    EXPECT_EQ(ours.code, JPEG_NOT_SUPPORTED);
                }
            }
}

// ---- Coefficients through the libjpeg API --------------------------------------------
struct Coefficients {
    int width = 0, height = 0;
    // The 64 coefficients of each block, appended block after block and row after row across
    // width_in_blocks and height_in_blocks.
    std::vector<std::vector<int16_t>> blocks; // per component, real blocks in raster order
    std::vector<std::vector<uint16_t>> tables; // per component, natural order
    // For example 2x2 sampling is stored as 34 and 1x1 as 17, so a single comparison covers both
    // factors of every component.
    std::vector<int> sampling;                // h * 16 + v per component
};

Coefficients read_coefficients(const std::vector<uint8_t> &jpeg) {
    Coefficients c;
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // Uses libjpeg's standard error manager with no recovery point. A stream it cannot read
    // therefore ends through the library's default error exit, not through a test assertion.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr *arrays = jpeg_read_coefficients(&cinfo);
    c.width = static_cast<int>(cinfo.image_width);
    c.height = static_cast<int>(cinfo.image_height);
    for (int i = 0; i < cinfo.num_components; ++i) {
        jpeg_component_info *comp = &cinfo.comp_info[i];
        std::vector<int16_t> all;
        for (JDIMENSION y = 0; y < comp->height_in_blocks; ++y) {
            // Reads one block row at a time, read-only, from the coefficient arrays that
            // jpeg_read_coefficients filled.
            JBLOCKARRAY row = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[i],
                                                                 y, 1, FALSE);
            for (JDIMENSION x = 0; x < comp->width_in_blocks; ++x)
                all.insert(all.end(), row[0][x], row[0][x] + 64);
        }
        c.blocks.push_back(all);
        // Copies the component's quantization table as libjpeg holds it. Comparing tables
        // alongside blocks catches a transform that keeps the coefficients but rewrites the
        // tables.
        std::vector<uint16_t> table(comp->quant_table->quantval, comp->quant_table->quantval + 64);
        c.tables.push_back(table);
        c.sampling.push_back(comp->h_samp_factor * 16 + comp->v_samp_factor);
    }
    // Finishes and destroys the decompressor before returning, so the coefficient arrays are no
    // longer valid and only the copies in c remain.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return c;
}

// No transform at all copies the coefficients, whatever the scans they came in
// (a scan of one component of a subsampled frame fills its plane with the
// frame's MCU width, not the scan's).
TEST_F(LosslessTransform, NoTransformKeepsTheCoefficients) {
    for (const Input &in : kInputs)
        for (const Size &size : kSizes) {
            SCOPED_TRACE(std::string(in.name) + " " + std::to_string(size.width));
            const std::vector<uint8_t> src = make_input(in, size);
            // A zeroed request: no transform, no crop and no trim.
            JPEG_TRANSFORM t{};
            const Result same = transform(src, t);
            ASSERT_EQ(same.code, JPEG_OK);
            const Coefficients a = read_coefficients(src), b = read_coefficients(same.jpeg);
            EXPECT_EQ(a.tables, b.tables);
            // EXPECT_TRUE on == is used so that a failure does not print every coefficient vector.
            EXPECT_TRUE(a.blocks == b.blocks);
        }
}

TEST_F(LosslessTransform, InverseGivesBackTheCoefficients) {
    struct Pair {
        int32_t forward, inverse;
        bool any_size; // also at sizes that are not whole MCUs
    };
    constexpr Pair kPairs[] = {
        {JPEG_TRANSFORM_ROT_90, JPEG_TRANSFORM_ROT_270, false}, {JPEG_TRANSFORM_ROT_270, JPEG_TRANSFORM_ROT_90, false},
        {JPEG_TRANSFORM_ROT_180, JPEG_TRANSFORM_ROT_180, true}, {JPEG_TRANSFORM_FLIP_H, JPEG_TRANSFORM_FLIP_H, true},
        {JPEG_TRANSFORM_FLIP_V, JPEG_TRANSFORM_FLIP_V, true},   {JPEG_TRANSFORM_TRANSPOSE, JPEG_TRANSFORM_TRANSPOSE, true},
        {JPEG_TRANSFORM_TRANSVERSE, JPEG_TRANSFORM_TRANSVERSE, false},
    };
    // Covers 444, 422, 440, gray, 422-progressive, ycck-420 and scan-per-component at both sizes.
    for (const Input &in : {kInputs[0], kInputs[2], kInputs[3], kInputs[4], kInputs[6], kInputs[8], kInputs[9]})
        for (const Size &size : kSizes) {
            const std::vector<uint8_t> src = make_input(in, size);
            const Coefficients original = read_coefficients(src);
            // Only 48x32 counts as whole. At 37x29, the pairs marked any_size false (the two
            // quarter rotations and transverse) are skipped.
            const bool whole = size.width % 16 == 0 && size.height % 16 == 0;
            for (const Pair &p : kPairs) {
                if (!whole && !p.any_size) continue;
                SCOPED_TRACE(std::string(in.name) + " " + std::to_string(size.width) + " " +
                             std::to_string(p.forward));
                JPEG_TRANSFORM t{};
                t.transform = p.forward;
                const Result there = transform(src, t);
                ASSERT_EQ(there.code, JPEG_OK);
                t.transform = p.inverse;
                // The second transform reads the first one's output. A 440 input, for instance,
                // comes back from a transpose with its sampling swapped, and must return to its
                // original sampling here.
                const Result back = transform(there.jpeg, t);
                ASSERT_EQ(back.code, JPEG_OK);
                const Coefficients again = read_coefficients(back.jpeg);
                // Dimensions, per-component sampling, tables and every block must all match the
                // original exactly.
                EXPECT_EQ(again.width, original.width);
                EXPECT_EQ(again.height, original.height);
                EXPECT_EQ(again.sampling, original.sampling);
                EXPECT_EQ(again.tables, original.tables);
                EXPECT_TRUE(again.blocks == original.blocks);
            }
        }
}

TEST(LosslessTransformApi, ComposeFollowsTheNaturalOrder) {
    // The first argument is applied first. Rotating 90 and then flipping horizontally gives
    // TRANSPOSE, the same composition the CLI test below relies on.
    EXPECT_EQ(codec_transform_compose(JPEG_TRANSFORM_ROT_90, JPEG_TRANSFORM_ROT_90), JPEG_TRANSFORM_ROT_180);
    EXPECT_EQ(codec_transform_compose(JPEG_TRANSFORM_ROT_90, JPEG_TRANSFORM_ROT_180), JPEG_TRANSFORM_ROT_270);
    EXPECT_EQ(codec_transform_compose(JPEG_TRANSFORM_ROT_270, JPEG_TRANSFORM_ROT_90), JPEG_TRANSFORM_NONE);
    EXPECT_EQ(codec_transform_compose(JPEG_TRANSFORM_FLIP_H, JPEG_TRANSFORM_FLIP_V), JPEG_TRANSFORM_ROT_180);
    EXPECT_EQ(codec_transform_compose(JPEG_TRANSFORM_FLIP_H, JPEG_TRANSFORM_ROT_90), JPEG_TRANSFORM_TRANSVERSE);
    EXPECT_EQ(codec_transform_compose(JPEG_TRANSFORM_TRANSPOSE, JPEG_TRANSFORM_FLIP_H), JPEG_TRANSFORM_ROT_90);
    EXPECT_EQ(codec_transform_compose(JPEG_TRANSFORM_ROT_90, JPEG_TRANSFORM_FLIP_H), JPEG_TRANSFORM_TRANSPOSE);
    // A transform code outside 0 to 7 gives -1 instead of a composed code.
    EXPECT_EQ(codec_transform_compose(8, 0), -1);
    // Composing any valid transform with NONE leaves it unchanged.
    for (int32_t a = 0; a < 8; ++a) EXPECT_EQ(codec_transform_compose(a, JPEG_TRANSFORM_NONE), a);
}

// Inserts a segment right after SOI.
std::vector<uint8_t> with_segment(std::vector<uint8_t> jpeg, uint8_t marker, const std::string &payload) {
    // The length field counts the payload plus its own two bytes, high byte first. The
    // 17-character comment payload gives a length of 19, written as 0x00 and 0x13.
    std::vector<uint8_t> seg = {0xFF, marker, static_cast<uint8_t>((payload.size() + 2) >> 8),
                                static_cast<uint8_t>(payload.size() + 2)};
    seg.insert(seg.end(), payload.begin(), payload.end());
    // Inserts at offset 2, straight after SOI. A later call therefore puts its segment ahead of
    // earlier ones, so below the EXIF segment ends up before the comment, which comes before the
    // encoder's JFIF segment.
    jpeg.insert(jpeg.begin() + 2, seg.begin(), seg.end());
    return jpeg;
}

TEST(LosslessTransformApi, CopiesSegmentsAsAsked) {
    std::vector<uint8_t> src = make_input(kInputs[1], {48, 32});
    src = with_segment(src, 0xFE, "a comment to keep");
    src = with_segment(src, 0xE1, std::string("Exif\0\0MM", 8));
    JPEG_TRANSFORM t{};
    t.transform = JPEG_TRANSFORM_ROT_90;
    t.copy_segments = JPEG_COPY_ALL;
    const Result all = transform(src, t);
    ASSERT_EQ(all.code, JPEG_OK);
    EXPECT_TRUE(contains(all.jpeg, "a comment to keep"));
    EXPECT_TRUE(contains(all.jpeg, std::string("Exif\0\0MM", 8)));
    // The JFIF segment is expected in the output under both copy modes, while the comment and the
    // EXIF block appear only with JPEG_COPY_ALL.
    EXPECT_TRUE(contains(all.jpeg, std::string("JFIF\0", 5)));
    t.copy_segments = JPEG_COPY_NONE;
    const Result none = transform(src, t);
    ASSERT_EQ(none.code, JPEG_OK);
    EXPECT_FALSE(contains(none.jpeg, "a comment to keep"));
    EXPECT_FALSE(contains(none.jpeg, "Exif"));
    EXPECT_TRUE(contains(none.jpeg, std::string("JFIF\0", 5)));
}

// An EXIF block whose Exif IFD records the image size (tags A002 and A003),
// in either byte order, as SHORT (3) or LONG (4) values; exif_offset moves
// the Exif IFD pointer (outside the block: a malformed one).
std::string exif_block(bool big_endian, int type, uint32_t width, uint32_t height, uint32_t exif_offset = 26) {
    // Offsets inside the block count from the byte-order mark. The header takes 8 bytes, IFD0 sits
    // at 8 and takes 2 for its count, 12 for its single entry and 4 for the next-IFD link, so the
    // Exif IFD starts at 26.
    std::string b;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            // Big-endian writes the most significant byte first. For example, 42 in two bytes is
            // written as 0x00 0x2A under MM and 0x2A 0x00 under II.
            const int shift = 8 * (big_endian ? bytes - 1 - i : i);
            b.push_back(static_cast<char>((v >> shift) & 0xFF));
        }
    };
    // A SHORT value sits in the first two bytes of the four-byte field.
    auto put_value = [&](uint32_t v) {
        if (type == 3) {
            put(v, 2);
            put(0, 2);
        } else {
            put(v, 4);
        }
    };
    b += std::string("Exif\0\0", 6);
    b += big_endian ? "MM" : "II";
    put(42, 2);
    put(8, 4);
    put(1, 2); // IFD0: one entry, the Exif IFD pointer
    // The entry is tag 0x8769, type 4 (a LONG), count 1, and its value is the pointer to the Exif
    // IFD.
    put(0x8769, 2);
    put(4, 2);
    put(1, 4);
    put(exif_offset, 4);
    put(0, 4);
    put(2, 2); // Exif IFD at 26
    put(0xA002, 2);
    put(static_cast<uint32_t>(type), 2);
    put(1, 4);
    put_value(width);
    put(0xA003, 2);
    put(static_cast<uint32_t>(type), 2);
    put(1, 4);
    put_value(height);
    put(0, 4);
    return b;
}

TEST(LosslessTransformApi, ExifImageSizeFollowsTheGeometry) {
    struct Case {
        bool big_endian;
        int type;
        int32_t transform;
        int crop_w, crop_h; // 0: no crop
        uint32_t exif_offset;
        uint32_t want_w, want_h;
    };
    // Quarter rotations and transpose swap the recorded 48x32 to 32x48, and a crop records its own
    // 16x8. When the pointer lies far outside the block, the size must come back unchanged as
    // 48x32 even though the image was rotated.
    constexpr Case kCases[] = {
        {false, 3, JPEG_TRANSFORM_ROT_90, 0, 0, 26, 32, 48},
        {true, 3, JPEG_TRANSFORM_TRANSPOSE, 0, 0, 26, 32, 48},
        {false, 4, JPEG_TRANSFORM_FLIP_H, 16, 8, 26, 16, 8},
        {true, 4, JPEG_TRANSFORM_ROT_270, 0, 0, 26, 32, 48},
        {false, 3, JPEG_TRANSFORM_ROT_90, 0, 0, 5000, 48, 32}, // pointer outside: left alone
        {true, 4, JPEG_TRANSFORM_ROT_90, 0, 0, 0xFFFFFFF0u, 48, 32},
    };
    const std::vector<uint8_t> plain = make_input(kInputs[1], {48, 32});
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::to_string(c.transform) + (c.big_endian ? " MM " : " II ") + std::to_string(c.type) + " " +
                     std::to_string(c.exif_offset));
        const std::vector<uint8_t> src = with_segment(plain, 0xE1, exif_block(c.big_endian, c.type, 48, 32, c.exif_offset));
        JPEG_TRANSFORM t{};
        t.transform = c.transform;
        t.copy_segments = JPEG_COPY_ALL;
        if (c.crop_w != 0) {
            t.crop = 1;
            t.crop_width = c.crop_w;
            t.crop_height = c.crop_h;
        }
        const Result r = transform(src, t);
        ASSERT_EQ(r.code, JPEG_OK);
        // The whole rebuilt block, including the byte order, type and pointer, must appear byte
        // for byte in the output. Only the two size values may differ from the input block.
        EXPECT_TRUE(contains(r.jpeg, exif_block(c.big_endian, c.type, c.want_w, c.want_h, c.exif_offset)));
    }
}

TEST(LosslessTransformApi, TransposeSwapsJfifDensitiesAndDropsTheThumbnail) {
    std::vector<uint8_t> src = make_input(kInputs[0], {16, 16});
    ASSERT_GE(src.size(), 20u);
    // Confirms the encoder put an APP0 segment carrying JFIF first, which the body slice below
    // depends on.
    ASSERT_EQ(std::memcmp(src.data() + 6, "JFIF", 4), 0);
    // A JFIF segment with densities 72 x 300 and a 1x1 thumbnail.
    std::string jfif("JFIF\0\1\2\0\0\x48\1\x2C\1\1\xAA\xBB\xCC", 17);
    // Skips SOI, the APP0 marker and 16 bytes of APP0 length and payload. This assumes the
    // encoder's JFIF segment has the size checked above, and keeps everything after it.
    std::vector<uint8_t> body(src.begin() + 2 + 2 + 16, src.end());
    std::vector<uint8_t> with_thumb = {0xFF, 0xD8};
    with_thumb = with_segment(with_thumb, 0xE0, jfif);
    with_thumb.insert(with_thumb.end(), body.begin(), body.end());
    JPEG_TRANSFORM t{};
    t.transform = JPEG_TRANSFORM_TRANSPOSE;
    t.copy_segments = JPEG_COPY_ALL;
    const Result r = transform(with_thumb, t);
    ASSERT_EQ(r.code, JPEG_OK);
    // The output's first segment must be a JFIF APP0 with length 16, which is 14 bytes of payload
    // with no thumbnail bytes. Its version matches the input, its two density fields are swapped
    // and its thumbnail size is 0x0.
    const uint8_t expected[] = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 2, 0, 1, 0x2C, 0, 0x48, 0, 0};
    ASSERT_GE(r.jpeg.size(), 2 + sizeof(expected));
    EXPECT_EQ(std::memcmp(r.jpeg.data() + 2, expected, sizeof(expected)), 0);
    // Besides the header, the pixels must still match jpegtran's transpose of the same input.
    EXPECT_TRUE(same_pixels(r.jpeg, jpegtran(with_thumb, "-transpose"), TJPF_RGB));
}

TEST(LosslessTransformApi, RefusesBadRequestsAndBadInput) {
    const std::vector<uint8_t> src = make_input(kInputs[1], {37, 29});
    JPEG_TRANSFORM t{};
    t.crop = 1;
    // With width 37, an x offset of 37 leaves no column to keep.
    t.crop_x = 37; // past the right edge
    EXPECT_EQ(transform(src, t).code, JPEG_INVALID_PROPERTIES);
    t.crop_x = 30;
    // 30 plus 8 is 38, one column past the width of 37.
    t.crop_width = 8;
    EXPECT_EQ(transform(src, t).code, JPEG_INVALID_PROPERTIES);
    t = JPEG_TRANSFORM{};
    // Each invalid request is checked on its own: the crop is cleared before the bad transform
    // code, and the transform is valid again before the bad copy mode.
    t.transform = 8;
    EXPECT_EQ(transform(src, t).code, JPEG_INVALID_PROPERTIES);
    t.transform = JPEG_TRANSFORM_NONE;
    t.copy_segments = 5;
    EXPECT_EQ(transform(src, t).code, JPEG_INVALID_PROPERTIES);
    t.copy_segments = JPEG_COPY_ALL;

    Record source, destination;
    std::vector<uint8_t> in = src;
    source->jpeg_buffer = in.data();
    source->jpeg_buffer_size = static_cast<int32_t>(in.size());
    std::vector<uint8_t> small(100);
    destination->jpeg_buffer = small.data();
    destination->jpeg_buffer_size = static_cast<int32_t>(small.size());
    // The 100-byte destination cannot hold the output, which must be reported as
    // JPEG_BUFFER_TOO_SMALL.
    EXPECT_EQ(codec_transform(source.get(), destination.get(), JPEG_IO_ENCODE_MEM, &t), JPEG_BUFFER_TOO_SMALL);
    // Only JPEG_IO_ENCODE_MEM is accepted as the mode, and the same record cannot be both source
    // and destination.
    EXPECT_EQ(codec_transform(source.get(), destination.get(), JPEG_IO_DECODE_MEM, &t), JPEG_INVALID_PROPERTIES);
    EXPECT_EQ(codec_transform(source.get(), source.get(), JPEG_IO_ENCODE_MEM, &t), JPEG_INVALID_PROPERTIES);
    // The source record's public fields are left as they were.
    EXPECT_EQ(source->jpeg_buffer, in.data());
    EXPECT_EQ(source->jpeg_width, 0);

    // Truncated streams fail cleanly or give a stream that decodes.
    for (size_t cut = 0; cut < src.size(); cut += 97) {
        std::vector<uint8_t> part(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(cut));
        if (part.empty()) part.push_back(0);
        const Result r = transform(part, t);
        // A cut stream may fail with any code. Only a result reported as JPEG_OK is required to
        // decode.
        if (r.code == JPEG_OK) {
            EXPECT_TRUE(qrl_test::tj_decode(r.jpeg, TJPF_RGB, 0).ok());
        }
    }
}

TEST(LosslessTransformCli, WritesWhatTheLibraryWrites) {
    QRL_REQUIRE_CLI();
    const fs::path d = dir();
    const std::vector<uint8_t> src = make_input(kInputs[2], {37, 29});
    const std::string in = write_bytes(d / "cli-in.jpg", src);
    const std::string out = (d / "cli-out.jpg").string();
    // The CLI's rotate-then-flip must write the same bytes as the library given the composed
    // TRANSPOSE with trim and all segments copied.
    CliRun r = run_cli(d, "transform " + quote(in) + " -o " + quote(out) + " --rotate 90 --flip horizontal --trim");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    JPEG_TRANSFORM t{};
    t.transform = JPEG_TRANSFORM_TRANSPOSE; // rotate 90 then flip horizontal
    t.trim = 1;
    t.copy_segments = JPEG_COPY_ALL;
    EXPECT_EQ(qrl_test::read_file_bytes(out), transform(src, t).jpeg);

    r = run_cli(d, "transform " + quote(in) + " -o " + quote(out) + " --rotate 90 --perfect");
    // Exit code 1 is checked both for a transform refused under --perfect and for a missing input
    // file. Rejected arguments (a 45-degree rotation, the crop given as 10x10) exit with 2.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "not a perfect transform")) << r.err;
    r = run_cli(d, "transform " + quote(in) + " -o " + quote(out) + " --rotate 45");
    EXPECT_EQ(r.exit_code, 2);
    r = run_cli(d, "transform " + quote(in) + " -o " + quote(out) + " --crop 10x10");
    EXPECT_EQ(r.exit_code, 2);
    r = run_cli(d, "transform " + quote((d / "missing.jpg").string()) + " -o " + quote(out));
    EXPECT_EQ(r.exit_code, 1);
    // Progressive output with no copied segments can only be compared by pixels against a plain
    // jpegtran crop, since the bytes differ.
    r = run_cli(d, "transform " + quote(in) + " -o " + quote(out) + " --crop 16x8+8+4 --copy none --progressive");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(same_pixels(qrl_test::read_file_bytes(out), jpegtran(src, "-crop 16x8+8+4"), TJPF_RGB));
}

} // namespace
