// Band-wise pixel input of codec_write (image_row_source): the encoder asks
// for each MCU row's pixels in turn and writes the stream the whole image
// gives, for every input layout, subsampling, padding, restart interval and
// progressive frames, also when interrupted after every MCU.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "encode_test_util.h"

namespace {

using namespace qrl_test;

// Height of the band buffer encode_banded hands the encoder, and the most rows give_rows accepts
// in one request.
constexpr int32_t kBandRows = 16;

// State shared with give_rows through the context pointer. next_row advances only after a copy, so
// it equals height at the end only when every row was delivered.
struct Source {
    const std::vector<uint8_t> *laid; // the whole image, rows with pad bytes
    size_t stride;
    int32_t height;
    int32_t next_row = 0;   // rows must be asked for in order
    int32_t fail_at = -1;   // answer 1 when asked for this row
    bool out_of_order = false;
};

// Serves one band: it checks the request against the expected next row and the image bounds,
// copies row_count rows of stride bytes from laid, and returns 0. Returning 1 makes codec_write
// fail.
int32_t give_rows(void *context, int32_t first_row, int32_t row_count, uint8_t *rows) {
    auto *s = static_cast<Source *>(context);
    // A bad request is only recorded, not refused. The copy still runs, so the test sees both the
    // flag and the resulting stream.
    if (first_row != s->next_row || row_count < 1 || row_count > kBandRows || first_row + row_count > s->height)
        s->out_of_order = true;
    // The failure fires only when a band starts exactly at fail_at. A fail_at no band starts at
    // never fails; fail_at 0 fails on the first request.
    if (first_row == s->fail_at) return 1;
    std::memcpy(rows, s->laid->data() + s->stride * first_row, s->stride * row_count);
    s->next_row = first_row + row_count;
    return 0;
}

// Outcome of one band-wise encode. calls counts codec_write calls, and source stays here so the
// test can read next_row and out_of_order afterwards.
struct Banded {
    int32_t result = 0;
    std::vector<uint8_t> bytes;
    int32_t calls = 0;
    Source source{};
};

// Encodes from a band buffer instead of the whole image. Rows reach the encoder only through
// give_rows, so rows it never asked for cannot appear in the stream.
Banded encode_banded(const WriteRequest &s, const std::vector<uint8_t> &pixels, bool interrupt, int32_t fail_at = -1) {
    Record r = make_record();
    Banded out;
    std::vector<uint8_t> laid = lay_out_rows(pixels, s);
    const size_t stride = static_cast<size_t>(s.width) * s.image_channels + s.pad_bytes;
    // Filled with 0xCD, so band bytes the encoder reads without asking give_rows differ from the
    // image's pixels.
    std::vector<uint8_t> band(stride * kBandRows, 0xCD);
    // Room for the stream: for 53x37 that is 53*37*8 + 4096 = 19784 bytes.
    std::vector<uint8_t> buffer(static_cast<size_t>(s.width) * s.height * 8 + 4096);
    describe(r.get(), s, band.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
    out.source = Source{&laid, stride, s.height, 0, fail_at, false};
    r->image_row_source = give_rows;
    r->image_row_context = &out.source;
    out.result = JPEG_INTERRUPT_OK;
    // With interrupt set, each call stops after one MCU and returns JPEG_INTERRUPT_OK, so the loop
    // resumes the encode. The 100000-call cap ends an encode that never finishes.
    while (out.result == JPEG_INTERRUPT_OK && out.calls < 100000) {
        r->props.interrupt_after_mcu = interrupt ? 1 : 0;
        out.result = codec_write(r.get(), JPEG_IO_ENCODE_MEM);
        ++out.calls;
    }
    // On success jpeg_buffer_size holds the stream length, so the buffer is trimmed to it. On
    // failure bytes stays empty.
    if (out.result == JPEG_OK) buffer.resize(static_cast<size_t>(r->jpeg_buffer_size));
    out.bytes = out.result == JPEG_OK ? buffer : std::vector<uint8_t>{};
    return out;
}

struct BandCase {
    const char *name;
    int32_t image_color, image_channels, jpeg_color, jpeg_channels, subsampling;
    bool progressive;
    int32_t restart, pad, dct_method;
};

const BandCase kCases[] = {
    {"rgb444", COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_NONE, false, 0, 0, 1},
    {"rgb420", COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_2X2, false, 0, 0, 1},
    {"rgb422_pad", COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_2X1, false, 0, 3, 1},
    {"bgr420_fast", COLOR_BGR, 3, COLOR_YCBCR, 3, SUBSAMPLING_2X2, false, 0, 0, 0},
    {"gray", COLOR_GRAY, 1, COLOR_GRAY, 1, SUBSAMPLING_NONE, false, 0, 1, 1},
    {"rgb_to_gray", COLOR_RGB, 3, COLOR_GRAY, 1, SUBSAMPLING_NONE, false, 0, 0, 1},
    {"gray_to_ycc420", COLOR_GRAY, 1, COLOR_YCBCR, 3, SUBSAMPLING_2X2, false, 0, 0, 1},
    {"cmyk_ycck420", COLOR_CMYK, 4, COLOR_YCCK, 4, SUBSAMPLING_2X2_4, false, 0, 0, 1},
    {"cmyk_cmyk", COLOR_CMYK, 4, COLOR_CMYK, 4, SUBSAMPLING_NONE, false, 0, 2, 1},
    {"restart3_420", COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_2X2, false, 3, 0, 1},
    {"prog420", COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_2X2, true, 0, 0, 1},
    {"prog_gray", COLOR_GRAY, 1, COLOR_GRAY, 1, SUBSAMPLING_NONE, true, 0, 0, 1},
};

class EncodeBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(EncodeBands, SameStreamAsTheWholeImage) {
    const BandCase &c = GetParam();
    // 53x37 leaves partial MCUs on both edges, 64x48 has none, and 9x70 is narrower than one
    // 16-pixel MCU.
    for (const auto &[width, height] : {std::pair{53, 37}, std::pair{64, 48}, std::pair{9, 70}}) {
        WriteRequest s;
        s.width = width;
        s.height = height;
        s.image_color = c.image_color;
        s.image_channels = c.image_channels;
        s.jpeg_color = c.jpeg_color;
        s.jpeg_channels = c.jpeg_channels;
        s.jpeg_subsampling = c.subsampling;
        s.progressive = c.progressive;
        s.restart_interval = c.restart;
        s.pad_bytes = c.pad;
        s.dct_method = c.dct_method;
        const std::vector<uint8_t> pixels = smooth_pixels(width, height, c.image_channels);
        const Encoded whole = encode_memory(s, pixels);
        ASSERT_EQ(whole.result, JPEG_OK) << c.name;
        const Banded banded = encode_banded(s, pixels, false);
        ASSERT_EQ(banded.result, JPEG_OK) << c.name << " " << width << "x" << height;
        EXPECT_EQ(banded.bytes, whole.bytes) << c.name << " " << width << "x" << height;
        EXPECT_FALSE(banded.source.out_of_order);
        // Proves every row up to the last was asked for.
        EXPECT_EQ(banded.source.next_row, height);
        // Only sequential cases run interrupted. calls above 1 shows the interruption really split
        // the encode.
        if (!c.progressive) {
            const Banded step = encode_banded(s, pixels, true);
            ASSERT_EQ(step.result, JPEG_OK) << c.name;
            EXPECT_EQ(step.bytes, whole.bytes) << c.name << " interrupted";
            EXPECT_GT(step.calls, 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, EncodeBands, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BandCase> &p) { return std::string(p.param.name); });

TEST(EncodeBandsRefused, SourceFailureEndsTheEncode) {
    WriteRequest s;
    s.width = 40;
    s.height = 50;
    s.jpeg_subsampling = SUBSAMPLING_2X2;
    const std::vector<uint8_t> pixels = smooth_pixels(s.width, s.height, 3);
    // A failure at the first band and one inside the image must both end the encode with
    // JPEG_FILE_ERROR.
    for (const int32_t fail_at : {0, 32}) {
        const Banded b = encode_banded(s, pixels, false, fail_at);
        EXPECT_EQ(b.result, JPEG_FILE_ERROR) << fail_at;
    }
}

TEST(EncodeBandsRefused, BottomUpBandIsRefused) {
    WriteRequest s;
    s.width = 16;
    s.height = 16;
    s.bottom_up = true;
    Record r = make_record();
    std::vector<uint8_t> band(16 * 16 * 3), buffer(65536);
    describe(r.get(), s, band.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
    // Stride 48 is 16 pixels of 3 bytes. Encoding bottom-up with a row source is refused before
    // any row is asked for.
    Source source{&band, 48, 16};
    r->image_row_source = give_rows;
    r->image_row_context = &source;
    EXPECT_EQ(codec_write(r.get(), JPEG_IO_ENCODE_MEM), JPEG_INVALID_PROPERTIES);
}

// make_record fills the record with garbage before codec_init, so null here shows that init clears
// both fields.
TEST(EncodeBandsRefused, InitClearsTheExtensionFields) {
    Record r = make_record(); // poisoned before codec_init
    EXPECT_EQ(r->image_row_source, nullptr);
    EXPECT_EQ(r->image_row_context, nullptr);
}

} // namespace
