// Round trips of the encoder: streams written by codec_write decoded with the
// reference decoder and compared with the source pixels and with the
// reference encoder's result at the same settings; abbreviated pairs,
// interrupted encodes, bottom-up and padded sources, refused requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "encode_test_util.h"
#include "support/corpus.h"
#include "support/oracle.h"

using namespace qrl_test;

namespace {

// Exercises the encoder behind codec_write. Pictures are encoded, decoded with the reference
// decoder tj_decode, and compared in PSNR with the source and with the reference encoder's result
// at the same settings. Most tests either call encode_memory in one step, or build a Record with
// make_record, lay_out_rows and describe, change fields after describe and then call codec_write
// or codec_read. Other tests compare whole streams byte for byte: interrupted against whole,
// bottom-up and padded against plain, tables plus image against complete, file against memory,
// coefficient planes against pixels. Refused requests are checked by their return code and by an
// output buffer that keeps its 0x5A fill. swap_rb exchanges the first and third byte of each
// 3-byte pixel, turning RGB order into BGR and back, and leaves a trailing partial pixel as it is.
std::vector<uint8_t> swap_rb(std::vector<uint8_t> px) {
    for (size_t i = 0; i + 2 < px.size(); i += 3) std::swap(px[i], px[i + 2]);
    return px;
}

TEST(EncoderRoundTrip, SmoothRgb444Quality90ReachesForty) {
    // The request's defaults supply quality, subsampling and DCT method here; only the size is
    // set.
    WriteRequest s;
    s.width = 64;
    s.height = 48;
    const auto rgb = smooth_pixels(s.width, s.height, 3);
    const Encoded e = encode_memory(s, rgb);
    ASSERT_EQ(e.result, JPEG_OK);
    const DecodedImage d = tj_decode(e.bytes, TJPF_RGB, kTjAccurate);
    ASSERT_TRUE(d.ok()) << d.error;
    ASSERT_EQ(d.width, s.width);
    ASSERT_EQ(d.height, s.height);
    // Both buffers hold width * height * 3 bytes of RGB, so PSNR is over all three channels of
    // every pixel.
    const DiffStats st = compare_images(d.pixels.data(), 0, rgb.data(), 0, s.width, s.height, 3);
    EXPECT_GE(st.psnr, 40.0);
}

// A stream decoded and written again with the settings it was made with
// (quality 90, 4:4:4, same tables) comes back almost unchanged when the
// encoder rounds each coefficient once: the decoded picture's coefficients lie
// close to the multiples of the quantizers they came from. Rounding the
// transform's output to whole coefficients before quantizing moved a share of
// them to the next multiple (found on a 33-megapixel photo at 11 dB below the
// reference encoder).
TEST(EncoderRoundTrip, ReencodingAtTheStreamsOwnSettingsKeepsItsPixels) {
    WriteRequest s;
    s.width = 128;
    s.height = 96;
    const std::vector<uint8_t> source = smooth_pixels(s.width, s.height, 3);
    // The source first passes through the reference encoder at the request's quality, 4:4:4 and
    // accurate DCT. Its decoded picture, not the smooth source, is what both encoders then write
    // again.
    const std::vector<uint8_t> first_jpeg =
        tj_encode_pixels(source.data(), s.width, s.height, TJPF_RGB, TJSAMP_444, s.quality, TJFLAG_ACCURATEDCT);
    const DecodedImage first = tj_decode(first_jpeg, TJPF_RGB, kTjAccurate);
    ASSERT_TRUE(first.ok()) << first.error;
    // Our encoder re-encodes the decoded picture with the request's own settings, which match the
    // first stream's.
    const Encoded ours = encode_memory(s, first.pixels);
    ASSERT_EQ(ours.result, JPEG_OK);
    const DecodedImage again = tj_decode(ours.bytes, TJPF_RGB, kTjAccurate);
    ASSERT_TRUE(again.ok()) << again.error;
    // The reference encoder re-encodes the same decoded picture, giving the baseline the relative
    // check uses.
    const std::vector<uint8_t> their_jpeg = tj_encode_pixels(first.pixels.data(), s.width, s.height, TJPF_RGB,
                                                             TJSAMP_444, s.quality, TJFLAG_ACCURATEDCT);
    const DecodedImage their_again = tj_decode(their_jpeg, TJPF_RGB, kTjAccurate);
    ASSERT_TRUE(their_again.ok()) << their_again.error;
    // Both re-encodes are measured against the first decode rather than the source, so only the
    // loss of the second encode counts.
    const DiffStats st = compare_images(again.pixels.data(), 0, first.pixels.data(), 0, s.width, s.height, 3);
    const DiffStats ref = compare_images(their_again.pixels.data(), 0, first.pixels.data(), 0, s.width, s.height, 3);
    // Measured: 65.9 dB against the reference encoder's 68.3; 61.8 with the
    // coefficients rounded twice.
    EXPECT_GE(st.psnr, 63.5);
    // The relative bound ties the result to the reference: with the measured 68.3 dB it asks for
    // at least 64.3, above the absolute 63.5 floor.
    EXPECT_GE(st.psnr, ref.psnr - 4.0);
}

// One layout: what we write, how the reference decodes it, and the reference
// encoder's equivalent (tj_subsampling -1: none, then min_psnr applies alone).
struct LayoutCase {
    // Test name; also used by INSTANTIATE_TEST_SUITE_P as the gtest parameter name, so it may hold
    // only letters, digits and underscores.
    const char *name;
    // image_* describe the caller's pixels, jpeg_* the stream's components, and subsampling is the
    // encoder's own code, not the reference's TJSAMP value.
    int32_t image_color, image_channels, jpeg_color, jpeg_channels, subsampling;
    bool progressive;
    int32_t restart;
    // 1 selects accurate DCT and 0 fast DCT, both for our encode and for the reference encode and
    // decode.
    int32_t dct_method;
    int tj_format;      // decode (and reference input) format
    int tj_subsampling; // reference encode, -1 = none
    double min_psnr;    // against the source
};

// The subsampled rows get lower floors (22 or 24 dB) than 4:4:4 (28 or 30). The two gray-output
// rows from colour sources have min_psnr 0 because a one-channel decode can't be compared with a
// three-channel source. Rows with tj_subsampling -1 have no reference equivalent, so only their
// floor is checked.
const LayoutCase kLayouts[] = {
    {"rgb444", COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_NONE, false, 0, 1, TJPF_RGB, TJSAMP_444, 30},
    {"rgb420", COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_2X2, false, 0, 1, TJPF_RGB, TJSAMP_420, 24},
    {"rgb422", COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_2X1, false, 0, 1, TJPF_RGB, TJSAMP_422, 24},
    {"bgr420", COLOR_BGR, 3, COLOR_YCBCR, 3, SUBSAMPLING_2X2, false, 0, 1, TJPF_BGR, TJSAMP_420, 24},
    {"bgr444fast", COLOR_BGR, 3, COLOR_YCBCR, 3, SUBSAMPLING_NONE, false, 0, 0, TJPF_BGR, TJSAMP_444, 30},
    {"rgb420fast", COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_2X2, false, 0, 0, TJPF_RGB, TJSAMP_420, 24},
    {"rgb_to_gray", COLOR_RGB, 3, COLOR_GRAY, 1, SUBSAMPLING_NONE, false, 0, 1, TJPF_RGB, TJSAMP_GRAY, 0},
    {"gray", COLOR_GRAY, 1, COLOR_GRAY, 1, SUBSAMPLING_NONE, false, 0, 1, TJPF_GRAY, TJSAMP_GRAY, 30},
    {"cmyk_ycck", COLOR_CMYK, 4, COLOR_YCCK, 4, SUBSAMPLING_NONE, false, 0, 1, TJPF_CMYK, TJSAMP_444, 30},
    {"cmyk_ycck420", COLOR_CMYK, 4, COLOR_YCCK, 4, SUBSAMPLING_2X2_4, false, 0, 1, TJPF_CMYK, TJSAMP_420, 24},
    {"cmyk_ycck422", COLOR_CMYK, 4, COLOR_YCCK, 4, SUBSAMPLING_2X1_4, false, 0, 1, TJPF_CMYK, TJSAMP_422, 24},
    {"cmyk_cmyk", COLOR_CMYK, 4, COLOR_CMYK, 4, SUBSAMPLING_NONE, false, 0, 1, TJPF_CMYK, -1, 28},
    {"rgb_rgb", COLOR_RGB, 3, COLOR_RGB, 3, SUBSAMPLING_NONE, false, 0, 1, TJPF_RGB, -1, 28},
    {"restart1", COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_2X2, false, 1, 1, TJPF_RGB, TJSAMP_420, 24},
    {"restart7", COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_NONE, false, 7, 1, TJPF_RGB, TJSAMP_444, 30},
    {"prog420", COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_2X2, true, 0, 1, TJPF_RGB, TJSAMP_420, 24},
    {"prog444", COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_NONE, true, 0, 1, TJPF_RGB, TJSAMP_444, 30},
    {"prog_gray", COLOR_GRAY, 1, COLOR_GRAY, 1, SUBSAMPLING_NONE, true, 0, 1, TJPF_GRAY, TJSAMP_GRAY, 30},
    {"prog_ycck", COLOR_CMYK, 4, COLOR_YCCK, 4, SUBSAMPLING_2X2_4, true, 0, 1, TJPF_CMYK, TJSAMP_420, 24},
    {"prog_cmyk", COLOR_CMYK, 4, COLOR_CMYK, 4, SUBSAMPLING_NONE, true, 0, 1, TJPF_CMYK, -1, 28},
    {"prog_rgb", COLOR_RGB, 3, COLOR_RGB, 3, SUBSAMPLING_NONE, true, 0, 1, TJPF_RGB, -1, 28},
    {"prog_restart", COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_2X2, true, 3, 1, TJPF_RGB, TJSAMP_420, 24},
    {"gray_to_ycc420", COLOR_GRAY, 1, COLOR_YCBCR, 3, SUBSAMPLING_2X2, false, 0, 1, TJPF_GRAY, -1, 30},
    {"gray_to_ycc444", COLOR_GRAY, 1, COLOR_YCBCR, 3, SUBSAMPLING_NONE, true, 0, 1, TJPF_GRAY, -1, 30},
    {"bgr_to_rgb", COLOR_BGR, 3, COLOR_RGB, 3, SUBSAMPLING_NONE, false, 0, 1, TJPF_BGR, -1, 28},
    {"bgr_to_rgb420", COLOR_BGR, 3, COLOR_RGB, 3, SUBSAMPLING_2X2, false, 0, 1, TJPF_BGR, -1, 22},
    {"bgr_to_gray", COLOR_BGR, 3, COLOR_GRAY, 1, SUBSAMPLING_NONE, false, 0, 0, TJPF_BGR, TJSAMP_GRAY, 0},
    {"cmyk_cmyk420", COLOR_CMYK, 4, COLOR_CMYK, 4, SUBSAMPLING_2X2_4, false, 0, 1, TJPF_CMYK, -1, 22},
};

// Parameterized over kLayouts; each row runs DecodesLikeTheReferenceEncoder once.
class EncoderLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(EncoderLayouts, DecodesLikeTheReferenceEncoder) {
    const LayoutCase &c = GetParam();
    // Odd sizes make the right and bottom MCUs partial.
    WriteRequest s;
    // 53 x 37 fits whole MCUs neither at 8 nor at 16 pixels.
    s.width = 53;
    s.height = 37;
    s.image_color = c.image_color;
    s.image_channels = c.image_channels;
    s.jpeg_color = c.jpeg_color;
    s.jpeg_channels = c.jpeg_channels;
    s.jpeg_subsampling = c.subsampling;
    s.progressive = c.progressive;
    s.restart_interval = c.restart;
    s.dct_method = c.dct_method;
    // Pixel size of the decode format: 1 for gray, 4 for CMYK, 3 for RGB and BGR.
    const int ch = tj_pixel_size(c.tj_format);
    // The source has the channel count of the decode format, so the reference encoder can take the
    // same buffer.
    std::vector<uint8_t> source = synthetic_pixels(s.width, s.height, c.tj_format == TJPF_GRAY ? 1 : ch == 4 ? 4 : 3);
    // The synthetic buffer is made in RGB order; swapping gives the same picture in BGR order, and
    // both encoders read these same bytes.
    if (c.tj_format == TJPF_BGR) source = swap_rb(source);
    const Encoded e = encode_memory(s, source);
    ASSERT_EQ(e.result, JPEG_OK) << c.name;
    // A one-component stream from a colour source is decoded as gray: rgb_to_gray has
    // jpeg_channels 1 and tj_format TJPF_RGB, so out_format becomes TJPF_GRAY.
    const int out_format = c.jpeg_channels == 1 && c.tj_format != TJPF_GRAY ? TJPF_GRAY : c.tj_format;
    // The decoder's DCT follows the encode's method, so fast-DCT layouts aren't judged through the
    // accurate inverse.
    const DecodedImage d = tj_decode(e.bytes, out_format, c.dct_method == 1 ? kTjAccurate : kTjFast);
    ASSERT_TRUE(d.ok()) << c.name << ": " << d.error;
    ASSERT_EQ(d.width, s.width);
    ASSERT_EQ(d.height, s.height);
    // Guarantees that the decode and every buffer compared with it share one channel count.
    ASSERT_EQ(d.channels, tj_pixel_size(out_format));
    if (c.tj_subsampling >= 0) {
        // The flags mirror progressive and DCT method. The restart interval isn't passed, which is
        // harmless because restart markers don't change the decoded pixels.
        const std::vector<uint8_t> ref_jpeg =
            tj_encode_pixels(source.data(), s.width, s.height, c.tj_format, c.tj_subsampling, s.quality,
                             (c.progressive ? TJFLAG_PROGRESSIVE : 0) |
                                 (c.dct_method == 1 ? TJFLAG_ACCURATEDCT : TJFLAG_FASTDCT));
        const DecodedImage ref = tj_decode(ref_jpeg, out_format, c.dct_method == 1 ? kTjAccurate : kTjFast);
        ASSERT_TRUE(ref.ok()) << ref.error;
        // Same pixels within the rounding differences of two encoders.
        const DiffStats between = compare_images(d.pixels.data(), 0, ref.pixels.data(), 0, s.width, s.height,
                                                 d.channels);
        // 36 dB between the two decodes allows for rounding differences between the encoders but
        // not for a swapped channel or a misplaced block.
        EXPECT_GE(between.psnr, 36.0) << c.name << " max " << between.max_abs;
        // A gray decode can't be compared with a colour source, so the source comparison runs only
        // for multi-component streams.
        if (c.jpeg_channels != 1) {
            const DiffStats ours = compare_images(d.pixels.data(), 0, source.data(), 0, s.width, s.height, d.channels);
            const DiffStats theirs = compare_images(ref.pixels.data(), 0, source.data(), 0, s.width, s.height, d.channels);
            // Ours may lose at most 0.5 dB more than the reference against the source.
            EXPECT_GE(ours.psnr, theirs.psnr - 0.5) << c.name;
        }
    }
    // A floor of 0 turns the source comparison off for the gray-output rows.
    if (c.min_psnr > 0) {
        const DiffStats st = compare_images(d.pixels.data(), 0, source.data(), 0, s.width, s.height, d.channels);
        EXPECT_GE(st.psnr, c.min_psnr) << c.name;
    }
}

// The lambda names each instance after its row, e.g.
// Layouts/EncoderLayouts.DecodesLikeTheReferenceEncoder/rgb420.
INSTANTIATE_TEST_SUITE_P(Layouts, EncoderLayouts, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutCase> &p) { return std::string(p.param.name); });

} // namespace

namespace {

// Encodes `s` on the given record into `buffer`, returning the result.
int32_t write_with(JPEG_CODEC_RECORD *r, const WriteRequest &s, std::vector<uint8_t> &laid,
                   std::vector<uint8_t> &buffer, int32_t mode) {
    // describe fills the record from the request, the laid-out pixels and the output buffer, so a
    // record reused for a second mode gets the new buffer and size before codec_write runs.
    describe(r, s, laid.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
    return codec_write(r, mode);
}

// The plain encode uses the request's default row order with no padding, and every variant must
// reproduce its bytes.
TEST(EncoderStreams, BottomUpAndPaddedSourcesGiveTheSameStream) {
    WriteRequest s;
    s.width = 37;
    s.height = 29;
    s.jpeg_subsampling = SUBSAMPLING_2X2;
    const auto rgb = synthetic_pixels(s.width, s.height, 3);
    const Encoded plain = encode_memory(s, rgb);
    ASSERT_EQ(plain.result, JPEG_OK);
    // Variant 0 is bottom-up without padding, 1 top-down with 5 pad bytes, 2 bottom-up with 5 pad
    // bytes. Only the memory layout of the source changes, so each stream must match byte for
    // byte.
    for (int variant = 0; variant < 3; ++variant) {
        WriteRequest v = s;
        v.bottom_up = variant != 1;
        v.pad_bytes = variant == 0 ? 0 : 5;
        const Encoded e = encode_memory(v, rgb);
        ASSERT_EQ(e.result, JPEG_OK);
        EXPECT_EQ(e.bytes, plain.bytes) << "variant " << variant;
    }
}

TEST(EncoderStreams, InterruptedEncodeGivesTheSameBytes) {
    // Interval 0 writes no restart markers and 2 writes one after every two MCUs, so the interrupt
    // point falls both inside and at the edge of a restart interval.
    for (const int32_t restart : {0, 2}) {
        WriteRequest s;
        s.width = 40;
        s.height = 24;
        s.jpeg_subsampling = SUBSAMPLING_2X1;
        s.restart_interval = restart;
        const auto rgb = synthetic_pixels(s.width, s.height, 3);
        const Encoded whole = encode_memory(s, rgb);
        ASSERT_EQ(whole.result, JPEG_OK);

        // The interrupted encode keeps one record for every call, so its state carries from one
        // MCU to the next.
        Record r = make_record();
        std::vector<uint8_t> laid = lay_out_rows(rgb, s);
        std::vector<uint8_t> buffer(65536);
        describe(r.get(), s, laid.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
        // At 2X1 an MCU is 16 x 8: ceil(40 / 16) = 3 columns and 24 / 8 = 3 rows.
        const int32_t mcus = 3 * 3; // 16x8 MCUs: 3 columns, 3 rows
        int32_t calls = 0, result = JPEG_INTERRUPT_OK;
        // The 100-call cap ends the loop if the encoder never stops returning JPEG_INTERRUPT_OK,
        // which shows up as a wrong call count.
        while (result == JPEG_INTERRUPT_OK && calls < 100) {
            // Set before every call, so each call encodes exactly one MCU before returning.
            r->props.interrupt_after_mcu = 1;
            result = codec_write(r.get(), JPEG_IO_ENCODE_MEM);
            ++calls;
            if (result == JPEG_INTERRUPT_OK) {
                // While interrupted, the third and fourth roi entries must stay within the image
                // width and height.
                EXPECT_GT(r->props.roi[2], 0);
                EXPECT_LE(r->props.roi[2], s.width);
                EXPECT_LE(r->props.roi[3], s.height);
            }
        }
        EXPECT_EQ(result, JPEG_OK);
        // Nine calls: the first eight return JPEG_INTERRUPT_OK and the ninth, after the last MCU,
        // returns JPEG_OK with the stream finished.
        EXPECT_EQ(calls, mcus); // the last MCU's call completes the stream
        // After completion jpeg_buffer_size holds the number of bytes written, which trims the
        // 65536-byte buffer to the stream.
        buffer.resize(static_cast<size_t>(r->jpeg_buffer_size));
        EXPECT_EQ(buffer, whole.bytes) << "restart " << restart;
    }
}

// Abbreviated pair: a tables-only stream and an image-only stream written from one record must
// join into the complete stream.
TEST(EncoderStreams, TablesOnlyThenImageOnlyConcatenateToTheCompleteStream) {
    WriteRequest s;
    s.width = 33;
    s.height = 17;
    s.jpeg_subsampling = SUBSAMPLING_2X2;
    const auto rgb = synthetic_pixels(s.width, s.height, 3);
    const Encoded whole = encode_memory(s, rgb);
    ASSERT_EQ(whole.result, JPEG_OK);

    Record r = make_record();
    std::vector<uint8_t> laid = lay_out_rows(rgb, s);
    std::vector<uint8_t> tables(4096), image(65536);
    // The tables-only stream ends with EOI (FF D9), which the join below removes.
    ASSERT_EQ(write_with(r.get(), s, laid, tables, JPEG_IO_WRITE_TABLES_MEM), JPEG_OK);
    tables.resize(static_cast<size_t>(r->jpeg_buffer_size));
    ASSERT_GE(tables.size(), 4u);
    EXPECT_EQ(tables[tables.size() - 2], 0xFF);
    EXPECT_EQ(tables[tables.size() - 1], 0xD9);
    // The same record writes the image-only stream. It starts with SOI and goes straight to the
    // SOF0 frame marker FF C0.
    ASSERT_EQ(write_with(r.get(), s, laid, image, JPEG_IO_ENCODE_IMAGE_ONLY_MEM), JPEG_OK);
    image.resize(static_cast<size_t>(r->jpeg_buffer_size));
    ASSERT_GE(image.size(), 4u);
    EXPECT_EQ(image[0], 0xFF);
    EXPECT_EQ(image[1], 0xD8);
    EXPECT_EQ(image[2], 0xFF);
    EXPECT_EQ(image[3], 0xC0); // no tables in the image-only stream

    // Worked join: drop the last two bytes (EOI) of the tables stream and the first two (SOI) of
    // the image stream, then append.
    std::vector<uint8_t> joined(tables.begin(), tables.end() - 2);
    joined.insert(joined.end(), image.begin() + 2, image.end());
    EXPECT_EQ(joined, whole.bytes);
    // The joined bytes must also decode on their own, not just match the complete stream.
    const DecodedImage d = tj_decode(joined, TJPF_RGB, kTjAccurate);
    EXPECT_TRUE(d.ok()) << d.error;
}

// Too-small buffers are refused without writing past their declared size, for both encoders.
TEST(EncoderStreams, BufferOneByteShortIsRefusedWithoutWritingPastIt) {
    WriteRequest s;
    s.width = 24;
    s.height = 16;
    const auto rgb = synthetic_pixels(s.width, s.height, 3);
    const Encoded whole = encode_memory(s, rgb);
    ASSERT_EQ(whole.result, JPEG_OK);
    const int32_t n = static_cast<int32_t>(whole.bytes.size());
    for (const bool progressive : {false, true}) {
        WriteRequest v = s;
        v.progressive = progressive;
        const Encoded ref = encode_memory(v, rgb);
        ASSERT_EQ(ref.result, JPEG_OK);
        // len is the stream length of this mode, sequential or progressive, so the sizes below fit
        // each encoder.
        const int32_t len = static_cast<int32_t>(ref.bytes.size());
        // Even a buffer exactly len bytes long is refused; only len + 1 succeeds below. Sizes 3
        // and 1 are smaller than the first markers.
        for (const int32_t size : {len, len - 1, len / 2, 3, 1}) {
            Record r = make_record();
            std::vector<uint8_t> laid = lay_out_rows(rgb, v);
            // Allocated 64 bytes beyond the size given to describe and filled with 0x5A, so any
            // write past the declared end shows in the check below.
            std::vector<uint8_t> buffer(static_cast<size_t>(size) + 64, 0x5A);
            describe(r.get(), v, laid.data(), buffer.data(), size);
            EXPECT_EQ(codec_write(r.get(), JPEG_IO_ENCODE_MEM), JPEG_BUFFER_TOO_SMALL) << size;
            for (size_t i = static_cast<size_t>(size); i < buffer.size(); ++i)
                ASSERT_EQ(buffer[i], 0x5A) << "byte " << i << " written past a buffer of " << size;
        }
        // With one spare byte the encode succeeds and reports len as the written length.
        Record r = make_record();
        std::vector<uint8_t> laid = lay_out_rows(rgb, v);
        std::vector<uint8_t> buffer(static_cast<size_t>(len) + 1);
        describe(r.get(), v, laid.data(), buffer.data(), len + 1);
        EXPECT_EQ(codec_write(r.get(), JPEG_IO_ENCODE_MEM), JPEG_OK);
        EXPECT_EQ(r->jpeg_buffer_size, len);
    }
    (void)n;
}

TEST(EncoderStreams, FileModesWriteTheMemoryStream) {
    WriteRequest s;
    s.width = 120;
    // At 120 x 100 with 2X2 subsampling the stream is larger than the file buffer, so the file is
    // written in more than one flush.
    s.height = 100; // more than one 4096-byte file buffer
    s.jpeg_subsampling = SUBSAMPLING_2X2;
    const auto rgb = synthetic_pixels(s.width, s.height, 3);
    for (const bool progressive : {false, true}) {
        s.progressive = progressive;
        const Encoded mem = encode_memory(s, rgb);
        ASSERT_EQ(mem.result, JPEG_OK);
        // Without this guard the file path would never cross a buffer boundary.
        ASSERT_GT(mem.bytes.size(), 4096u);
        const std::string path = std::string(QRL_BINARY_DIR) + "/encoder_file_mode.jpg";
        Record r = make_record();
        std::vector<uint8_t> laid = lay_out_rows(rgb, s);
        // File mode takes no memory buffer: a null pointer and size 0, with the file name set
        // after describe.
        describe(r.get(), s, laid.data(), nullptr, 0);
        // The record keeps only the pointer, so path must outlive the codec_write call.
        r->jpeg_file_name = path.c_str();
        ASSERT_EQ(codec_write(r.get(), JPEG_IO_ENCODE_FILE), JPEG_OK);
        // Even in file mode jpeg_buffer_size reports the number of bytes written.
        EXPECT_EQ(r->jpeg_buffer_size, static_cast<int32_t>(mem.bytes.size()));
        EXPECT_EQ(read_file_bytes(path), mem.bytes);
        std::remove(path.c_str());
    }
}

// Uses the request's default size; only the file name matters.
TEST(EncoderStreams, FileThatCannotBeCreatedIsRefused) {
    WriteRequest s;
    const auto rgb = synthetic_pixels(s.width, s.height, 3);
    Record r = make_record();
    std::vector<uint8_t> laid = lay_out_rows(rgb, s);
    describe(r.get(), s, laid.data(), nullptr, 0);
    // A file can't be created in a folder that doesn't exist, so codec_write must return
    // JPEG_INVALID_FILE_NAME.
    r->jpeg_file_name = "/nonexistent-folder/x.jpg";
    EXPECT_EQ(codec_write(r.get(), JPEG_IO_ENCODE_FILE), JPEG_INVALID_FILE_NAME);
}

// Requests that would read outside the pixel buffer or overflow the record's
// component arrays.
TEST(EncoderStreams, UnservableRequestsAreRefused) {
    // change runs after describe and overrides valid fields, so each case differs from a servable
    // request in one respect.
    struct Case {
        const char *name;
        void (*change)(JPEG_CODEC_RECORD *);
        int32_t expected;
    };
    // Five components exceed the record's component arrays (JPEG_ERR_COMP). Frames larger than the
    // pixels would read outside them. A height of 0, or a restart interval above the 16-bit DRI
    // field, is invalid. The packed cases give YCbCr input with image_subsampling 2: one with odd
    // width 23, which leaves a pixel pair incomplete, and one asking for stream subsampling 1.
    // "read mode" changes nothing but passes a decode mode.
    const Case cases[] = {
        {"five components", [](JPEG_CODEC_RECORD *r) {
             r->image_color = COLOR_OTHER; r->jpeg_color = COLOR_OTHER;
             r->image_channels = 5; r->jpeg_channels = 5; r->jpeg_subsampling = 0; }, JPEG_ERR_COMP},
        {"frame wider than pixels", [](JPEG_CODEC_RECORD *r) { r->jpeg_width += 1; }, JPEG_INVALID_PROPERTIES},
        {"frame taller than pixels", [](JPEG_CODEC_RECORD *r) { r->jpeg_height += 8; }, JPEG_INVALID_PROPERTIES},
        {"height 0", [](JPEG_CODEC_RECORD *r) { r->image_height = 0; }, JPEG_INVALID_PROPERTIES},
        {"restart above 65535", [](JPEG_CODEC_RECORD *r) { r->props.restart_interval = 70000; }, JPEG_INVALID_PROPERTIES},
        {"packed odd width", [](JPEG_CODEC_RECORD *r) {
             r->image_color = COLOR_YCBCR; r->image_subsampling = 2; r->jpeg_subsampling = 2;
             r->image_width = 23; r->jpeg_width = 23; }, JPEG_INVALID_PROPERTIES},
        {"packed into 4:2:0", [](JPEG_CODEC_RECORD *r) {
             r->image_color = COLOR_YCBCR; r->image_subsampling = 2; r->jpeg_subsampling = 1; }, JPEG_INVALID_PROPERTIES},
        {"read mode", [](JPEG_CODEC_RECORD *) {}, JPEG_INVALID_PROPERTIES},
    };
    for (const Case &c : cases) {
        WriteRequest s;
        s.width = 24;
        s.height = 16;
        // Eight bytes per pixel covers any channel count the cases set, so a refusal can't come
        // from the test's own buffer being short.
        std::vector<uint8_t> pixels(static_cast<size_t>(s.width) * s.height * 8, 100);
        std::vector<uint8_t> buffer(65536, 0x5A);
        Record r = make_record();
        describe(r.get(), s, pixels.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
        c.change(r.get());
        // Only the read-mode case passes JPEG_IO_DECODE_MEM; every other case uses the normal
        // memory encode.
        const int32_t mode = std::string(c.name) == "read mode" ? JPEG_IO_DECODE_MEM : JPEG_IO_ENCODE_MEM;
        EXPECT_EQ(codec_write(r.get(), mode), c.expected) << c.name;
        // A refused request must leave even the first output byte at its 0x5A fill.
        EXPECT_EQ(buffer[0], 0x5A) << c.name << ": nothing may be written";
    }
}

TEST(EncoderStreams, PackedYcbcrInputEncodesAs422) {
    WriteRequest s;
    s.width = 34;
    s.height = 20;
    // Y Cb Y Cr pairs from a smooth picture.
    std::vector<uint8_t> packed(static_cast<size_t>(s.width) * s.height * 2);
    // Two bytes per pixel: byte 0 is Y, byte 1 is Cb at even x and Cr at odd x. For example x = 0,
    // y = 0 gives Y 30 and Cb 100, and x = 1 gives Y 35 and Cr 158.
    for (int32_t y = 0; y < s.height; ++y)
        for (int32_t x = 0; x < s.width; ++x) {
            uint8_t *p = packed.data() + (y * s.width + x) * 2;
            p[0] = static_cast<uint8_t>(30 + 5 * x + 2 * y);
            p[1] = (x & 1) == 0 ? static_cast<uint8_t>(100 + 3 * y) : static_cast<uint8_t>(160 - 2 * x);
        }
    Record r = make_record();
    std::vector<uint8_t> buffer(65536);
    WriteRequest v = s;
    v.image_color = COLOR_YCBCR;
    // describe sets the colour and sizes; the subsampling fields are written afterwards so
    // describe doesn't overwrite them.
    describe(r.get(), v, packed.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
    r->image_subsampling = SUBSAMPLING_2X1;
    r->jpeg_subsampling = SUBSAMPLING_2X1;
    ASSERT_EQ(codec_write(r.get(), JPEG_IO_ENCODE_MEM), JPEG_OK);
    buffer.resize(static_cast<size_t>(r->jpeg_buffer_size));
    // Luma decoded as gray must follow the Y bytes.
    const DecodedImage d = tj_decode(buffer, TJPF_GRAY, kTjAccurate);
    ASSERT_TRUE(d.ok()) << d.error;
    std::vector<uint8_t> luma(static_cast<size_t>(s.width) * s.height);
    // Luma is every even byte of the packed buffer.
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = packed[2 * i];
    const DiffStats st = compare_images(d.pixels.data(), 0, luma.data(), 0, s.width, s.height, 1);
    EXPECT_GE(st.psnr, 38.0);
}

// Fast DCT at quality 100 must keep a pattern with the highest spatial frequency within 40 dB.
TEST(EncoderStreams, FastQuality100KeepsACheckerboardNearlyLossless) {
    WriteRequest s;
    s.width = 32;
    s.height = 32;
    s.image_color = COLOR_GRAY;
    s.image_channels = 1;
    s.jpeg_color = COLOR_GRAY;
    s.jpeg_channels = 1;
    s.quality = 100;
    s.dct_method = 0;
    std::vector<uint8_t> board(32 * 32);
    // (i + i / 32) & 1 alternates along each row and flips on each new row because the width, 32,
    // is even. This gives a 50/200 checkerboard with opposite colours at every neighbour.
    for (int i = 0; i < 32 * 32; ++i) board[static_cast<size_t>(i)] = ((i + i / 32) & 1) != 0 ? 200 : 50;
    const Encoded e = encode_memory(s, board);
    ASSERT_EQ(e.result, JPEG_OK);
    // Decoded with the accurate inverse DCT, so the loss measured is the fast forward transform's.
    const DecodedImage d = tj_decode(e.bytes, TJPF_GRAY, kTjAccurate);
    ASSERT_TRUE(d.ok()) << d.error;
    const DiffStats st = compare_images(d.pixels.data(), 0, board.data(), 0, 32, 32, 1);
    EXPECT_GE(st.psnr, 40.0);
}

// Without a caller comment the encoder writes a COM segment holding a fixed text.
TEST(EncoderStreams, DefaultCommentNamesOurVersion) {
    WriteRequest s;
    const auto rgb = synthetic_pixels(s.width, s.height, 3);
    const Encoded e = encode_memory(s, rgb);
    ASSERT_EQ(e.result, JPEG_OK);
    const std::string text = "quorrel 1.51.12 [1.51.12.44]";
    // The stream is copied into a string so that find can locate the text among arbitrary bytes.
    const std::string stream(e.bytes.begin(), e.bytes.end());
    const size_t at = stream.find(text);
    ASSERT_NE(at, std::string::npos);
    // FF FE, length = text + 3, text, zero byte.
    ASSERT_GE(at, 4u);
    EXPECT_EQ(static_cast<uint8_t>(stream[at - 4]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(stream[at - 3]), 0xFE);
    EXPECT_EQ((static_cast<uint8_t>(stream[at - 2]) << 8) | static_cast<uint8_t>(stream[at - 1]),
              static_cast<int>(text.size()) + 3);
    EXPECT_EQ(stream[at + text.size()], '\0');
}

TEST(EncoderStreams, CallerCommentIsWrittenAndLongOnesCut) {
    WriteRequest s;
    const auto rgb = synthetic_pixels(s.width, s.height, 3);
    // 5 fits whole. 65535 is longer than a COM segment can carry after its length bytes and must
    // be cut.
    for (const int32_t size : {5, 65535}) {
        std::vector<uint8_t> comment(static_cast<size_t>(size), 'c');
        comment[0] = 'Q';
        Record r = make_record();
        std::vector<uint8_t> laid = lay_out_rows(rgb, s);
        // 200000 bytes hold a 65535-byte comment plus the image.
        std::vector<uint8_t> buffer(200000);
        describe(r.get(), s, laid.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
        r->props.jpeg_comment = comment.data();
        // 65535 still fits uint16_t, so the cut is the encoder's doing, not the cast's.
        r->props.jpeg_comment_size = static_cast<uint16_t>(size);
        ASSERT_EQ(codec_write(r.get(), JPEG_IO_ENCODE_MEM), JPEG_OK);
        // The encoder keeps at most 65531 bytes. For size 65535 that gives kept 65531 and a length
        // field of 65533.
        const int32_t kept = size > 65531 ? 65531 : size;
        // The record's comment size is updated to the number of bytes actually written.
        EXPECT_EQ(r->props.jpeg_comment_size, kept);
        // SOI (2) + JFIF (18) + FF FE length.
        ASSERT_EQ(buffer[20], 0xFF);
        ASSERT_EQ(buffer[21], 0xFE);
        // Unlike the default comment, the length is kept + 2: no terminating zero is added to a
        // caller's comment.
        EXPECT_EQ((buffer[22] << 8) | buffer[23], kept + 2);
        // The comment's first byte was set to 'Q', so finding it here shows the comment is written
        // from its start.
        EXPECT_EQ(buffer[24], 'Q');
        buffer.resize(static_cast<size_t>(r->jpeg_buffer_size));
        EXPECT_TRUE(tj_decode(buffer, TJPF_RGB, kTjAccurate).ok());
    }
}

// With the default subsampling an MCU is 8 x 8 here, giving 20 MCUs and, at interval 1, a restart
// marker after every one, the last included.
TEST(EncoderStreams, RestartMarkersCycleAndFollowTheLastMcu) {
    WriteRequest s;
    s.width = 80; // 10 x 2 MCUs of 8x8 = 20 MCUs
    s.height = 16;
    s.restart_interval = 1;
    const auto rgb = synthetic_pixels(s.width, s.height, 3);
    const Encoded e = encode_memory(s, rgb);
    ASSERT_EQ(e.result, JPEG_OK);
    std::vector<int> markers;
    // Byte stuffing puts 00 after every FF inside entropy-coded data, so only real RSTn markers
    // (FF D0 to FF D7) match.
    for (size_t i = 0; i + 1 < e.bytes.size(); ++i)
        if (e.bytes[i] == 0xFF && e.bytes[i + 1] >= 0xD0 && e.bytes[i + 1] <= 0xD7) markers.push_back(e.bytes[i + 1] - 0xD0);
    ASSERT_EQ(markers.size(), 20u);
    // Marker numbers cycle 0 to 7: the 20th marker has index 19 and must be RST3.
    for (size_t i = 0; i < markers.size(); ++i) EXPECT_EQ(markers[i], static_cast<int>(i % 8));
    EXPECT_TRUE(tj_decode(e.bytes, TJPF_RGB, kTjAccurate).ok());
}

// A restart interval asked for together with progressive output must not produce a DRI segment,
// and the stream must still decode.
TEST(EncoderStreams, ProgressiveWithRestartIntervalWritesNoDri) {
    WriteRequest s;
    s.progressive = true;
    s.restart_interval = 2;
    const auto rgb = synthetic_pixels(s.width, s.height, 3);
    const Encoded e = encode_memory(s, rgb);
    ASSERT_EQ(e.result, JPEG_OK);
    // DRI is FF DD; a stuffed FF is always followed by 00, so a match can only be a real marker.
    for (size_t i = 0; i + 1 < e.bytes.size(); ++i) EXPECT_FALSE(e.bytes[i] == 0xFF && e.bytes[i + 1] == 0xDD);
    EXPECT_TRUE(tj_decode(e.bytes, TJPF_RGB, kTjAccurate).ok());
}

// Our own decoder, given RGB output room for a stream; max difference against
// the reference decode, or -1 when the decode fails.
int32_t our_decode_difference(const std::vector<uint8_t> &jpeg, int32_t width, int32_t height,
                              int32_t *result) {
    // The reference decodes first; if it fails, -1 is returned without *result being set, so
    // callers initialise it to JPEG_OK.
    const DecodedImage ref = tj_decode(jpeg, TJPF_RGB, kTjAccurate);
    if (!ref.ok()) return -1;
    Record r = make_record();
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3);
    // Output is tightly packed RGB of the given size, the same layout the reference decode
    // produces.
    r->image_pixels = out.data();
    r->image_width = width;
    r->image_height = height;
    r->image_channels = 3;
    r->image_color = COLOR_RGB;
    // The record's buffer field takes a non-const pointer, so the cast lets the caller's const
    // vector be passed.
    r->jpeg_buffer = const_cast<uint8_t *>(jpeg.data());
    r->jpeg_buffer_size = static_cast<int32_t>(jpeg.size());
    *result = codec_read(r.get(), JPEG_IO_DECODE_MEM);
    if (*result != JPEG_OK) return -1;
    // Returns the largest per-byte difference, not PSNR, so a single badly decoded pixel shows.
    return compare_images(out.data(), 0, ref.pixels.data(), 0, width, height, 3).max_abs;
}

// Our own decoder reads what we write as the reference decoder does, and
// reads the reference encoder's stream of the same layout as well (a failure
// there is a decoder fault, reported, never a skipped case).
TEST(EncoderStreams, OurDecoderReadsOurStreams) {
    struct Case {
        int32_t subsampling;
        int tj_subsampling;
        bool progressive;
    };
    // Each case pairs our subsampling code with the reference's TJSAMP value for the same layout,
    // so both encoders write matching streams.
    const Case cases[] = {{SUBSAMPLING_NONE, TJSAMP_444, false}, {SUBSAMPLING_2X2, TJSAMP_420, false},
                          {SUBSAMPLING_2X1, TJSAMP_422, false},  {SUBSAMPLING_NONE, TJSAMP_444, true},
                          {SUBSAMPLING_2X2, TJSAMP_420, true}};
    for (const Case &c : cases) {
        WriteRequest s;
        s.width = 45;
        s.height = 31;
        s.jpeg_subsampling = c.subsampling;
        s.progressive = c.progressive;
        const auto rgb = synthetic_pixels(s.width, s.height, 3);
        const Encoded e = encode_memory(s, rgb);
        ASSERT_EQ(e.result, JPEG_OK);
        // The reference encoder gets quality 90 literally; the request's quality isn't read here.
        const std::vector<uint8_t> theirs =
            tj_encode_pixels(rgb.data(), s.width, s.height, TJPF_RGB, c.tj_subsampling, 90,
                             TJFLAG_ACCURATEDCT | (c.progressive ? TJFLAG_PROGRESSIVE : 0));
        SCOPED_TRACE(::testing::Message() << "subsampling " << c.subsampling << " progressive " << c.progressive);
        int32_t reference_result = JPEG_OK;
        // The reference stream tests our decoder alone: ≥ 0 means it decoded, and ≤ 4 bounds its
        // difference from the reference decode.
        const int32_t reference_difference = our_decode_difference(theirs, s.width, s.height, &reference_result);
        EXPECT_EQ(reference_result, JPEG_OK) << "the reference encoder's stream";
        EXPECT_GE(reference_difference, 0) << "the reference encoder's stream";
        EXPECT_LE(reference_difference, 4) << "the reference encoder's stream";
        int32_t result = JPEG_OK;
        // Our own stream must decode within the same 4-level bound.
        const int32_t difference = our_decode_difference(e.bytes, s.width, s.height, &result);
        EXPECT_EQ(result, JPEG_OK);
        EXPECT_GE(difference, 0);
        EXPECT_LE(difference, 4);
    }
}

TEST(EncoderStreams, CallerTablesAreWrittenAndUsed) {
    WriteRequest s;
    s.width = 24;
    s.height = 16;
    s.image_color = COLOR_GRAY;
    s.image_channels = 1;
    s.jpeg_color = COLOR_GRAY;
    s.jpeg_channels = 1;
    // Quality 50 gives scale factor 100, so the caller's quantizer values go into the stream
    // unchanged.
    s.quality = 50; // scale 100: the caller's values as given
    std::vector<uint8_t> gray(static_cast<size_t>(s.width) * s.height);
    // i * 5 % 251 keeps every sample below 251 and gives neighbouring pixels widely different
    // values.
    for (size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<uint8_t>(i * 5 % 251);
    // Every quantizer is 3, so the DQT check below can test each of the 64 entries against one
    // value.
    std::vector<uint8_t> quant(64, 3);
    // Codes per length from 1 to 16 bits: 0 + 1 + 5 + 1 + 1 + 1 + 1 + 1 + 1 = 12, matching the 12
    // DC values.
    static const uint8_t dc_bits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    static const uint8_t dc_values[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // AC: every symbol a code of 8 or 9 bits.
    static uint8_t ac_bits[16] = {0, 0, 0, 0, 0, 0, 0, 255, 1, 0, 0, 0, 0, 0, 0, 0};
    static uint8_t ac_values[256];
    // The values are 0 to 255 in order, so every possible run/size byte has a code.
    for (int i = 0; i < 256; ++i) ac_values[i] = static_cast<uint8_t>(i);

    Record r = make_record();
    std::vector<uint8_t> laid = lay_out_rows(gray, s);
    std::vector<uint8_t> buffer(65536);
    describe(r.get(), s, laid.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
    // Given as raw table 0 and switched on by custom_quant_tables; the caller's table replaces the
    // scaled default.
    r->props.raw_quant_tables[0] = {quant.data(), 0};
    r->props.custom_quant_tables = 1;
    // Both Huffman tables are the caller's, switched on by custom_huffman_tables below.
    r->props.raw_huffman_tables[0] = {const_cast<uint8_t *>(dc_bits), const_cast<uint8_t *>(dc_values), 0, 0};
    r->props.raw_huffman_tables[1] = {ac_bits, ac_values, 1, 0};
    r->props.custom_huffman_tables = 1;
    ASSERT_EQ(codec_write(r.get(), JPEG_IO_ENCODE_MEM), JPEG_OK);
    buffer.resize(static_cast<size_t>(r->jpeg_buffer_size));
    const std::string stream(buffer.begin(), buffer.end());
    // One DQT of id 0 with every entry 3, one DHT of one pair.
    const size_t dqt = stream.find("\xFF\xDB");
    ASSERT_NE(dqt, std::string::npos);
    // stream[dqt + 3] is the low byte of the length: 67 = 2 length bytes + 1 precision/id byte +
    // 64 entries. The entries start at dqt + 5.
    EXPECT_EQ(static_cast<uint8_t>(stream[dqt + 3]), 67);
    for (int k = 0; k < 64; ++k) EXPECT_EQ(static_cast<uint8_t>(stream[dqt + 5 + k]), 3);
    EXPECT_EQ(stream.find("\xFF\xDB", dqt + 2), std::string::npos);
    const size_t dht = stream.find("\xFF\xC4");
    ASSERT_NE(dht, std::string::npos);
    // One DHT segment holds both tables: 2 length bytes + (1 + 16 + 12) for DC + (1 + 16 + 256)
    // for AC = 304.
    EXPECT_EQ((static_cast<uint8_t>(stream[dht + 2]) << 8) | static_cast<uint8_t>(stream[dht + 3]),
              2 + 17 + 12 + 17 + 256);
    const DecodedImage d = tj_decode(buffer, TJPF_GRAY, kTjAccurate);
    ASSERT_TRUE(d.ok()) << d.error;
    // Quantizers of 3 keep the decode within 38 dB of the source, showing the tables were used and
    // not just written.
    EXPECT_GE(compare_images(d.pixels.data(), 0, gray.data(), 0, s.width, s.height, 1).psnr, 38.0);
}

// A plane of samples (planes_mode 1) must encode to the same bytes as the pixels it was made from.
TEST(EncoderStreams, SamplePlanesEncodeLikePixels) {
    WriteRequest s;
    s.width = 21;
    s.height = 13;
    s.image_color = COLOR_GRAY;
    s.image_channels = 1;
    s.jpeg_color = COLOR_GRAY;
    s.jpeg_channels = 1;
    std::vector<uint8_t> gray(static_cast<size_t>(s.width) * s.height);
    for (size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<uint8_t>(40 + (i * 3) % 170);
    // The plane covers whole blocks (24 x 16); outside the image it repeats
    // the last column and row, as the pixel readers do.
    const int32_t pw = 24, ph = 16;
    // 24 x 16 covers the 21 x 13 image in whole 8 x 8 blocks: 3 x 2 blocks.
    std::vector<int16_t> plane(static_cast<size_t>(pw) * ph);
    for (int32_t y = 0; y < ph; ++y)
        for (int32_t x = 0; x < pw; ++x)
            plane[static_cast<size_t>(y * pw + x)] =
                gray[static_cast<size_t>(std::min(y, s.height - 1) * s.width + std::min(x, s.width - 1))];
    const Encoded from_pixels = encode_memory(s, gray);
    ASSERT_EQ(from_pixels.result, JPEG_OK);

    COEFFICIENT_PLANES planes{};
    planes.planes_mode = 1;
    planes.plane[0] = plane.data();
    Record r = make_record();
    std::vector<uint8_t> buffer(65536);
    // No pixels are given; the encoder reads the samples from the plane attached below.
    describe(r.get(), s, nullptr, buffer.data(), static_cast<int32_t>(buffer.size()));
    r->props.coefficient_planes = &planes;
    ASSERT_EQ(codec_write(r.get(), JPEG_IO_ENCODE_MEM), JPEG_OK);
    buffer.resize(static_cast<size_t>(r->jpeg_buffer_size));
    // Byte equality shows the plane path and the pixel path give identical blocks.
    EXPECT_EQ(buffer, from_pixels.bytes);
}

TEST(EncoderStreams, QualitiesScaleTheTables) {
    WriteRequest s;
    const auto rgb = synthetic_pixels(s.width, s.height, 3);
    size_t previous = 0;
    // -5 and 130 lie outside 1 to 100 and must behave as the nearest limit.
    for (const int32_t quality : {-5, 1, 50, 75, 100, 130}) {
        s.quality = quality;
        const Encoded e = encode_memory(s, rgb);
        ASSERT_EQ(e.result, JPEG_OK) << quality;
        ASSERT_TRUE(tj_decode(e.bytes, TJPF_RGB, kTjAccurate).ok()) << quality;
        // The luminance DQT: first entry of Table K.1 is 16, scaled.
        const std::string stream(e.bytes.begin(), e.bytes.end());
        const size_t dqt = stream.find("\xFF\xDB");
        ASSERT_NE(dqt, std::string::npos);
        // Clamps like the encoder: -5 becomes 1 and 130 becomes 100.
        const int q = quality < 1 ? 1 : quality > 100 ? 100 : quality;
        // Worked values: q 50 gives 100, q 75 gives 50, q 1 gives 5000, q 100 gives 0.
        const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
        // The first luminance entry becomes 16 at q 50, (800 + 50) / 100 = 8 at q 75, 800 capped
        // to 255 at q 1, and 0 raised to 1 at q 100.
        const int expected = std::max(1, std::min(255, (16 * scale + 50) / 100));
        // dqt + 5 is the first entry of the first table written, the luminance one.
        EXPECT_EQ(static_cast<uint8_t>(stream[dqt + 5]), expected) << quality;
        if (quality == -5 || quality == 130) continue; // same as 1 and 100
        // Over qualities 1, 50, 75 and 100 the stream must not shrink as quality rises.
        EXPECT_GE(e.bytes.size(), previous) << quality;
        previous = e.bytes.size();
    }
}

// A fourth channel in RGB pixels must not change the picture, with or without 2X2 subsampling.
TEST(EncoderStreams, FourChannelRgbSourceIgnoresTheFourthChannel) {
    for (const int32_t sub : {SUBSAMPLING_NONE, SUBSAMPLING_2X2}) {
        WriteRequest s;
        s.width = 29;
        s.height = 19;
        s.image_channels = 4;
        s.jpeg_subsampling = sub;
        const auto rgb = smooth_pixels(s.width, s.height, 3);
        std::vector<uint8_t> rgbx(static_cast<size_t>(s.width) * s.height * 4);
        for (size_t i = 0; i < rgb.size() / 3; ++i) {
            for (int c = 0; c < 3; ++c) rgbx[4 * i + static_cast<size_t>(c)] = rgb[3 * i + static_cast<size_t>(c)];
            // The fourth channel gets i * 13, which wraps through all byte values, so any leak of
            // it into the picture would show.
            rgbx[4 * i + 3] = static_cast<uint8_t>(i * 13);
        }
        const Encoded e = encode_memory(s, rgbx);
        ASSERT_EQ(e.result, JPEG_OK);
        const DecodedImage d = tj_decode(e.bytes, TJPF_RGB, kTjAccurate);
        ASSERT_TRUE(d.ok()) << d.error;
        // Like the three-channel source through its fast reader.
        WriteRequest three = s;
        three.image_channels = 3;
        const Encoded e3 = encode_memory(three, rgb);
        ASSERT_EQ(e3.result, JPEG_OK);
        const DecodedImage d3 = tj_decode(e3.bytes, TJPF_RGB, kTjAccurate);
        ASSERT_TRUE(d3.ok());
        EXPECT_GE(compare_images(d.pixels.data(), 0, d3.pixels.data(), 0, s.width, s.height, 3).psnr, 40.0) << sub;
    }
}

// A two-component COLOR_OTHER progressive encode must use only spectral-selection scans.
TEST(EncoderStreams, TwoComponentProgressiveUsesSpectralSelectionOnly) {
    WriteRequest s;
    s.image_color = COLOR_OTHER;
    s.image_channels = 2;
    s.jpeg_color = COLOR_OTHER;
    s.jpeg_channels = 2;
    s.progressive = true;
    const auto px = synthetic_pixels(s.width, s.height, 2);
    const Encoded e = encode_memory(s, px);
    ASSERT_EQ(e.result, JPEG_OK);
    int scans = 0;
    // In each SOS, byte i + 4 is Ns, followed by 2 * Ns component bytes, Ss and Se; the Ah/Al byte
    // is at i + 5 + 2 * Ns + 2. With Ns at most 2 that read stays below i + 12.
    for (size_t i = 0; i + 12 < e.bytes.size(); ++i) {
        if (e.bytes[i] != 0xFF || e.bytes[i + 1] != 0xDA) continue;
        ++scans;
        const size_t ns = e.bytes[i + 4];
        // Ah/Al 0 means neither a refinement scan nor a point transform.
        EXPECT_EQ(e.bytes[i + 5 + 2 * ns + 2], 0x00) << "scan " << scans << ": no successive approximation";
    }
    // The expected scan plan for two components has exactly five scans.
    EXPECT_EQ(scans, 5);
}

} // namespace

namespace {

// Test files are created in the build directory, so no source folder is written.
std::string work_path(const char *name) { return std::string(QRL_BINARY_DIR) + "/" + name; }

// An interrupted file encode (the file stays open between the calls) writes
// the bytes of the memory encode; so do the abbreviated file modes 10 and 12.
TEST(EncoderFiles, InterruptedAndAbbreviatedFileEncodesWriteTheMemoryStreams) {
    WriteRequest s;
    s.width = 120;
    s.height = 72; // more than one 4096-byte file buffer
    s.jpeg_subsampling = SUBSAMPLING_2X2;
    // Restart interval 3 is used here, so restart markers must also survive the pauses between
    // file writes.
    s.restart_interval = 3;
    const auto rgb = synthetic_pixels(s.width, s.height, 3);
    const Encoded whole = encode_memory(s, rgb);
    ASSERT_EQ(whole.result, JPEG_OK);
    ASSERT_GT(whole.bytes.size(), 4096u);
    std::vector<uint8_t> laid = lay_out_rows(rgb, s);

    const std::string path = work_path("encoder_interrupted.jpg");
    Record r = make_record();
    describe(r.get(), s, laid.data(), nullptr, 0);
    r->jpeg_file_name = path.c_str();
    // The file stays open between calls; only the record carries the encode from one MCU to the
    // next.
    int32_t result = JPEG_INTERRUPT_OK, calls = 0;
    while (result == JPEG_INTERRUPT_OK && calls < 1000) {
        // Set again before every call, so each call encodes one MCU.
        r->props.interrupt_after_mcu = 1;
        result = codec_write(r.get(), JPEG_IO_ENCODE_FILE);
        ++calls;
    }
    EXPECT_EQ(result, JPEG_OK);
    // With 2X2, MCUs are 16 x 16: ceil(120 / 16) = 8 columns and ceil(72 / 16) = 5 rows, so 40
    // calls.
    EXPECT_EQ(calls, 8 * 5); // 16x16 MCUs: 8 columns, 5 rows
    EXPECT_EQ(read_file_bytes(path), whole.bytes);

    const std::string tables_path = work_path("encoder_tables.jpg"), image_path = work_path("encoder_image.jpg");
    Record a = make_record();
    // One record writes both abbreviated files; only the file name changes between the two calls.
    describe(a.get(), s, laid.data(), nullptr, 0);
    a->jpeg_file_name = tables_path.c_str();
    ASSERT_EQ(codec_write(a.get(), JPEG_IO_WRITE_TABLES_FILE), JPEG_OK);
    a->jpeg_file_name = image_path.c_str();
    ASSERT_EQ(codec_write(a.get(), JPEG_IO_ENCODE_IMAGE_ONLY_FILE), JPEG_OK);
    const std::vector<uint8_t> tables = read_file_bytes(tables_path), image = read_file_bytes(image_path);
    ASSERT_GE(tables.size(), 4u);
    ASSERT_GE(image.size(), 4u);
    // Same join as the memory test: the tables file loses EOI and the image file loses SOI.
    std::vector<uint8_t> joined(tables.begin(), tables.end() - 2); // without EOI
    joined.insert(joined.end(), image.begin() + 2, image.end());   // without SOI
    EXPECT_EQ(joined, whole.bytes);
    // Removes all three test files, including the interrupted encode's.
    for (const std::string &p : {path, tables_path, image_path}) std::remove(p.c_str());
}

// A file whose writes fail (no space left) gives JPEG_FILE_ERROR, never
// success, in both encoders; the progressive one keeps the error of a write
// inside a scan until the scan ends.
TEST(EncoderFiles, FailedFileWritesAreReported) {
    // /dev/full accepts an open but fails every write for lack of space; the test skips where it
    // can't be opened.
    std::FILE *probe = std::fopen("/dev/full", "wb");
    if (probe == nullptr) GTEST_SKIP() << "skipped: no /dev/full on this system";
    std::fclose(probe);
    WriteRequest s;
    s.width = 160;
    s.height = 120;
    const auto rgb = synthetic_pixels(s.width, s.height, 3);
    std::vector<uint8_t> laid = lay_out_rows(rgb, s);
    // Both encoders are run: the progressive one must keep an error from a write inside a scan and
    // report it.
    for (const bool progressive : {false, true}) {
        s.progressive = progressive;
        Record r = make_record();
        describe(r.get(), s, laid.data(), nullptr, 0);
        // Every write to this file fails, so success from either encoder would be wrong.
        r->jpeg_file_name = "/dev/full";
        EXPECT_EQ(codec_write(r.get(), JPEG_IO_ENCODE_FILE), JPEG_FILE_ERROR) << "progressive " << progressive;
    }
}

// Quantized coefficients given through planes (planes_mode 0), here our
// decoder's own, encode to the stream they came from, sequential and
// progressive.
TEST(EncoderStreams, QuantizedCoefficientPlanesReproduceTheStream) {
    WriteRequest s;
    s.width = 21;
    s.height = 13;
    s.image_color = COLOR_GRAY;
    s.image_channels = 1;
    s.jpeg_color = COLOR_GRAY;
    s.jpeg_channels = 1;
    // The reference stream and the re-encode share quality 75, so their quantization tables agree.
    s.quality = 75;
    const auto gray = synthetic_pixels(s.width, s.height, 1);
    for (const bool progressive : {false, true}) {
        s.progressive = progressive;
        const Encoded from_pixels = encode_memory(s, gray);
        ASSERT_EQ(from_pixels.result, JPEG_OK);
        // Decode to quantized coefficients: one plane of 24 x 16 values.
        std::vector<int16_t> plane(24 * 16, 0x7777);
        std::vector<uint8_t> pixels(static_cast<size_t>(s.width) * s.height);
        COEFFICIENT_PLANES planes{};
        planes.planes_mode = 0;
        planes.plane[0] = plane.data();
        Record d = make_record();
        std::vector<uint8_t> jpeg = from_pixels.bytes;
        d->jpeg_buffer = jpeg.data();
        d->jpeg_buffer_size = static_cast<int32_t>(jpeg.size());
        d->image_pixels = pixels.data();
        d->image_width = s.width;
        d->image_height = s.height;
        d->image_channels = 1;
        d->image_color = COLOR_GRAY;
        d->props.coefficient_planes = &planes;
        // With planes_mode 0 the decode writes the stream's quantized coefficients into the plane,
        // as well as pixels.
        ASSERT_EQ(codec_read(d.get(), JPEG_IO_DECODE_MEM), JPEG_OK);
        // The first coefficient must have been overwritten by the decoder.
        EXPECT_NE(plane[0], 0x7777);

        Record r = make_record();
        std::vector<uint8_t> buffer(65536);
        // No pixels: the encoder takes the quantized coefficients from the plane, with tables from
        // the same request.
        describe(r.get(), s, nullptr, buffer.data(), static_cast<int32_t>(buffer.size()));
        r->props.coefficient_planes = &planes;
        ASSERT_EQ(codec_write(r.get(), JPEG_IO_ENCODE_MEM), JPEG_OK) << "progressive " << progressive;
        buffer.resize(static_cast<size_t>(r->jpeg_buffer_size));
        // Byte equality with the pixel encode shows that no step requantizes or reorders the given
        // coefficients, for sequential and progressive output.
        EXPECT_EQ(buffer, from_pixels.bytes) << "progressive " << progressive;
    }
}

// A decode on the record leaves nothing that changes a following encode
// that sets its fields: quantization-table selectors and partial_scan come
// from the write alone.
TEST(EncoderStreams, EncodeAfterADecodeOnTheSameRecordEqualsAFreshEncode) {
    struct Case {
        const char *name;
        JpegLayout decoded;
        bool decoded_progressive;
        int32_t image_color, image_channels, jpeg_color, jpeg_channels;
    };
    // Each case decodes one layout on a record, then encodes a different or the same layout on it.
    // The cases cover leftovers from progressive decodes, from table-0 RGB and from gray.
    const Case cases[] = {
        {"ycbcr progressive, then rgb", JpegLayout::ycbcr, true, COLOR_RGB, 3, COLOR_RGB, 3},
        {"rgb (tables 0), then rgb", JpegLayout::rgb, false, COLOR_RGB, 3, COLOR_RGB, 3},
        {"cmyk progressive, then cmyk", JpegLayout::cmyk, true, COLOR_CMYK, 4, COLOR_CMYK, 4},
        {"gray, then ycbcr", JpegLayout::gray, false, COLOR_RGB, 3, COLOR_YCBCR, 3},
    };
    for (const Case &c : cases) {
        LibjpegEncodeOptions o;
        o.width = 40;
        o.height = 24;
        o.layout = c.decoded;
        o.progressive = c.decoded_progressive;
        // The stream to decode is built by libjpeg_encode with the case's layout and
        // progressiveness; an empty result means it couldn't be made.
        std::vector<uint8_t> jpeg = libjpeg_encode(o);
        ASSERT_FALSE(jpeg.empty()) << c.name;
        // The output channel count follows the decoded layout: 1 for gray, 4 for CMYK, 3
        // otherwise.
        const int32_t channels = c.decoded == JpegLayout::gray ? 1 : c.decoded == JpegLayout::cmyk ? 4 : 3;
        std::vector<uint8_t> decoded(static_cast<size_t>(o.width) * o.height * static_cast<size_t>(channels));
        Record r = make_record();
        r->jpeg_buffer = jpeg.data();
        r->jpeg_buffer_size = static_cast<int32_t>(jpeg.size());
        r->image_pixels = decoded.data();
        r->image_width = o.width;
        r->image_height = o.height;
        r->image_channels = channels;
        // The decode's output colour follows its channel count, so the record's image fields are
        // those of a complete decode.
        r->image_color = channels == 1 ? COLOR_GRAY : channels == 4 ? COLOR_CMYK : COLOR_RGB;
        ASSERT_EQ(codec_read(r.get(), JPEG_IO_DECODE_MEM), JPEG_OK) << c.name;
        // scans_done selects the progressive encoder: a finished decode,
        // progressive or not, leaves it at 0.
        EXPECT_EQ(r->props.scans_done, 0) << c.name;

        WriteRequest s;
        s.width = 24;
        s.height = 16;
        s.image_color = c.image_color;
        s.image_channels = c.image_channels;
        s.jpeg_color = c.jpeg_color;
        s.jpeg_channels = c.jpeg_channels;
        const auto px = synthetic_pixels(s.width, s.height, s.image_channels);
        // The fresh encode runs on its own new record and is what the reused record must match.
        const Encoded fresh = encode_memory(s, px);
        ASSERT_EQ(fresh.result, JPEG_OK) << c.name;
        std::vector<uint8_t> laid = lay_out_rows(px, s);
        std::vector<uint8_t> buffer(65536);
        // The record that just decoded is described again for the write, over whatever the decode
        // left in it.
        describe(r.get(), s, laid.data(), buffer.data(), static_cast<int32_t>(buffer.size())); // scans_done 0
        ASSERT_EQ(codec_write(r.get(), JPEG_IO_ENCODE_MEM), JPEG_OK) << c.name;
        buffer.resize(static_cast<size_t>(r->jpeg_buffer_size));
        // Any field left by the decode that still reached the encoder would change these bytes.
        EXPECT_EQ(buffer, fresh.bytes) << c.name;
    }
}

} // namespace

namespace {

// COLOR_OTHER pixels with more channels than the stream has components: each
// component takes its channel of every pixel (the four-channel deinterleaving
// kernel serves four-channel pixels only; wider ones go to the generic reader).
TEST(EncoderStreams, WiderOtherPixelsGiveTheirFirstChannels) {
    struct Case {
        int32_t image_channels, jpeg_channels;
        int tj_format;
    };
    // 4 into 4 uses the four-channel kernel; 5 and 7 into 4 and 5 into 1 go through the generic
    // reader.
    const Case cases[] = {{4, 4, TJPF_CMYK}, {5, 4, TJPF_CMYK}, {7, 4, TJPF_CMYK}, {5, 1, TJPF_GRAY}};
    for (const Case &c : cases) {
        WriteRequest s;
        s.width = 27;
        s.height = 18;
        s.image_color = COLOR_OTHER;
        s.image_channels = c.image_channels;
        s.jpeg_color = COLOR_OTHER;
        s.jpeg_channels = c.jpeg_channels;
        s.quality = 95;
        // A smooth picture with every source channel, extra ones included, at quality 95.
        const auto px = smooth_pixels(s.width, s.height, c.image_channels);
        const Encoded e = encode_memory(s, px);
        ASSERT_EQ(e.result, JPEG_OK) << c.image_channels;
        const DecodedImage d = tj_decode(e.bytes, c.tj_format, kTjAccurate);
        ASSERT_TRUE(d.ok()) << d.error;
        // Reference pixels: the first jpeg_channels bytes of each source pixel, packed tightly.
        std::vector<uint8_t> first(static_cast<size_t>(s.width) * s.height * static_cast<size_t>(c.jpeg_channels));
        for (size_t i = 0; i < static_cast<size_t>(s.width) * s.height; ++i)
            for (int32_t k = 0; k < c.jpeg_channels; ++k)
                first[i * static_cast<size_t>(c.jpeg_channels) + static_cast<size_t>(k)] =
                    px[i * static_cast<size_t>(c.image_channels) + static_cast<size_t>(k)];
        // 38 dB at quality 95 distinguishes the first channels from any other pick of the source's
        // channels.
        EXPECT_GE(compare_images(d.pixels.data(), 0, first.data(), 0, s.width, s.height, c.jpeg_channels).psnr, 38.0)
            << c.image_channels << " channels into " << c.jpeg_channels;
    }
}

} // namespace
