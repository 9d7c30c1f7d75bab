// The encoder's choice of tables: quantization-table selectors of the frame
// components for every colour layout.
#include <gtest/gtest.h>

#include <vector>

#include "encode_test_util.h"
#include "jpeg_segments.h"

namespace {

using qrl_test::WriteSpec;

// Tq of each frame component in the stream's SOF segment.
std::vector<int32_t> quant_selectors(const std::vector<uint8_t> &jpeg) {
    for (const qrl_test::JpegSegment &s : qrl_test::split_segments(jpeg)) {
        if (s.code != 0xC0 && s.code != 0xC1 && s.code != 0xC2) continue;
        const int32_t n = s.bytes[9];
        std::vector<int32_t> out;
        for (int32_t i = 0; i < n; ++i) out.push_back(s.bytes[10 + 3 * i + 2]);
        return out;
    }
    return {};
}

TEST(EncoderTables, QuantizationSelectorsFollowTheColourLayout) {
    struct Case {
        const char *name;
        int32_t image_color, image_channels, jpeg_color, jpeg_channels, subsampling;
        bool progressive;
        std::vector<int32_t> selectors;
    };
    const Case cases[] = {
        {"cmyk", COLOR_CMYK, 4, COLOR_CMYK, 4, SUBSAMPLING_NONE, false, {0, 0, 0, 0}},
        {"cmyk 420", COLOR_CMYK, 4, COLOR_CMYK, 4, SUBSAMPLING_2X2_4, false, {0, 0, 0, 0}},
        {"cmyk progressive", COLOR_CMYK, 4, COLOR_CMYK, 4, SUBSAMPLING_NONE, true, {0, 0, 0, 0}},
        {"ycck", COLOR_CMYK, 4, COLOR_YCCK, 4, SUBSAMPLING_NONE, false, {0, 1, 1, 0}},
        {"ycck 420", COLOR_CMYK, 4, COLOR_YCCK, 4, SUBSAMPLING_2X2_4, false, {0, 1, 1, 0}},
        {"ycck 422 progressive", COLOR_CMYK, 4, COLOR_YCCK, 4, SUBSAMPLING_2X1_4, true, {0, 1, 1, 0}},
        // Other layouts keep their selectors.
        {"ycbcr 444", COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_NONE, false, {0, 1, 1}},
        {"ycbcr 420", COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_2X2, false, {0, 1, 1}},
        {"rgb", COLOR_RGB, 3, COLOR_RGB, 3, SUBSAMPLING_NONE, false, {0, 1, 1}},
        {"gray", COLOR_GRAY, 1, COLOR_GRAY, 1, SUBSAMPLING_NONE, false, {0}},
    };
    for (const Case &c : cases) {
        WriteSpec s;
        s.image_color = c.image_color;
        s.image_channels = c.image_channels;
        s.jpeg_color = c.jpeg_color;
        s.jpeg_channels = c.jpeg_channels;
        s.jpeg_subsampling = c.subsampling;
        s.progressive = c.progressive;
        const auto e = qrl_test::encode_memory(s, qrl_test::smooth_pixels(s.width, s.height, s.image_channels));
        ASSERT_EQ(e.result, JPEG_OK) << c.name;
        EXPECT_EQ(quant_selectors(e.bytes), c.selectors) << c.name;
    }
}

// Caller tables keep the selectors the caller's tables allow.
TEST(EncoderTables, CallerTablesKeepTheirSelectorsForCmyk) {
    qrl_test::Record r = qrl_test::make_record();
    WriteSpec s;
    s.image_color = COLOR_CMYK;
    s.image_channels = 4;
    s.jpeg_color = COLOR_CMYK;
    s.jpeg_channels = 4;
    std::vector<uint8_t> pixels = qrl_test::smooth_pixels(s.width, s.height, 4);
    std::vector<uint8_t> buffer(64 * 1024);
    qrl_test::describe(r.get(), s, pixels.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
    std::vector<uint8_t> q0(64, 4), q1(64, 9);
    r->props.raw_quant_tables[0] = {q0.data(), 0};
    r->props.raw_quant_tables[1] = {q1.data(), 1};
    r->props.custom_quant_tables = 1;
    ASSERT_EQ(codec_write(r.get(), JPEG_IO_ENCODE_MEM), JPEG_OK);
    buffer.resize(static_cast<size_t>(r->jpeg_buffer_size));
    EXPECT_EQ(quant_selectors(buffer), (std::vector<int32_t>{0, 1, 1, 1}));
}

} // namespace
