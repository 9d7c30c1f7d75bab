// Reduced-size decoding by strips against the MCU-by-MCU loop: a decode that
// stops after every MCU goes through the MCU-by-MCU writers, one that runs to
// the end through the strips where the layout allows; both must give the
// same result and the same pixels, on sound and on damaged streams, at every
// scale, in both transform families and for RGB and BGR output.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode_test_util.h"
#include "support/oracle.h"
#include "transform/transform.h"

namespace qrl_test {
namespace {

// A DC-only block gives the 1x1 transform's value at every reduced size, for
// every dequantized DC value: the strips reduce such blocks at their DC alone.
TEST(ScaledStrips, DcOnlyBlocksReduceToTheOneByOneValue) {
    struct Family {
        const char *name;
        void (*one)(int16_t *);
        void (*two)(int16_t *);
        void (*four)(int16_t *);
    };
    const Family families[] = {
        {"accurate", qrl::idct_accurate_1x1, qrl::idct_accurate_2x2, qrl::idct_accurate_4x4},
        {"fast", qrl::idct_fast_1x1, qrl::idct_fast_2x2, qrl::idct_fast_4x4},
    };
    for (const Family &f : families) {
        for (int32_t d = -32768; d <= 32767; ++d) {
            int16_t one[64] = {static_cast<int16_t>(d)};
            f.one(one);
            for (int32_t size : {2, 4}) {
                int16_t b[64] = {static_cast<int16_t>(d)};
                (size == 2 ? f.two : f.four)(b);
                for (int32_t y = 0; y < size; ++y)
                    for (int32_t x = 0; x < size; ++x)
                        ASSERT_EQ(b[8 * y + x], one[0]) << f.name << " " << size << "x" << size << " DC " << d;
            }
        }
    }
}

struct StripCase {
    const char *name;
    int h0, v0; // luma sampling; chroma 1x1
    int width, height;
    int quality;
    int restart_interval;
};

const StripCase kCases[] = {
    {"h1v1_q90", 1, 1, 77, 45, 90, 0},     {"h1v1_q20_rst3", 1, 1, 64, 40, 20, 3},
    {"h2v1_q90", 2, 1, 83, 37, 90, 0},     {"h2v1_q40_rst1", 2, 1, 50, 30, 40, 1},
    {"h2v2_q95", 2, 2, 70, 51, 95, 0},     {"h2v2_q30_rst5", 2, 2, 97, 66, 30, 5},
    {"h2v2_wide", 2, 2, 530, 18, 75, 0},   {"h1v1_tiny", 1, 1, 5, 3, 90, 0},
    // Quality 100: blocks whose AC codes run to position 63 without an end
    // of block, where the 1/8 skip runs must stop at the block's end.
    {"h1v1_q100", 1, 1, 48, 40, 100, 0},   {"h2v1_q100_rst2", 2, 1, 48, 40, 100, 2},
};

std::vector<uint8_t> make_jpeg(const StripCase &c) {
    LibjpegEncodeOptions o;
    o.width = c.width;
    o.height = c.height;
    o.layout = JpegLayout::ycbcr;
    o.quality = c.quality;
    o.restart_interval = c.restart_interval;
    o.h_samp[0] = c.h0;
    o.v_samp[0] = c.v0;
    o.h_samp[1] = o.v_samp[1] = o.h_samp[2] = o.v_samp[2] = 1;
    return libjpeg_encode(o);
}

// The same decode run to the end and stopped after every MCU.
void expect_same_decode(const std::vector<uint8_t> &jpeg, const std::string &what, bool file = false) {
    for (int32_t scale : {2, 4, 8})
        for (int32_t dct : {0, 1})
            for (int32_t color : {COLOR_RGB, COLOR_BGR}) {
                DecodeRequest q;
                q.scale = scale;
                q.dct_method = dct;
                q.image_color = color;
                q.file = file;
                const DecodeResult whole = decode(jpeg, q);
                q.interrupt_every_mcu = true;
                const DecodeResult pieces = decode(jpeg, q);
                const std::string where = what + " at 1/" + std::to_string(scale) + (dct ? " accurate" : " fast") +
                                          (color == COLOR_BGR ? " bgr" : " rgb") + (file ? " file" : " memory");
                ASSERT_EQ(whole.result, pieces.result) << where;
                ASSERT_EQ(whole.width, pieces.width) << where;
                ASSERT_EQ(whole.pixels, pieces.pixels) << where;
            }
}

TEST(ScaledStrips, SoundStreamsMatchTheMcuByMcuDecode) {
    for (const StripCase &c : kCases) {
        const std::vector<uint8_t> jpeg = make_jpeg(c);
        ASSERT_FALSE(jpeg.empty()) << c.name;
        expect_same_decode(jpeg, c.name);
    }
    expect_same_decode(make_jpeg(kCases[5]), kCases[5].name, true);
}

// Offset of the first entropy-coded byte (after the SOS segment).
size_t scan_data_start(const std::vector<uint8_t> &jpeg) {
    for (size_t i = 2; i + 3 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return i + 2 + (static_cast<size_t>(jpeg[i + 2]) << 8) + jpeg[i + 3];
    return jpeg.size();
}

TEST(ScaledStrips, DamagedStreamsMatchTheMcuByMcuDecode) {
    for (const StripCase &c : kCases) {
        const std::vector<uint8_t> jpeg = make_jpeg(c);
        ASSERT_FALSE(jpeg.empty()) << c.name;
        const size_t start = scan_data_start(jpeg);
        ASSERT_LT(start, jpeg.size()) << c.name;
        const size_t span = jpeg.size() - start;
        // Cut short (inside the data, just before EOI, and ending on 0xFF).
        for (size_t cut : {start + span / 3, start + 2 * span / 3, jpeg.size() - 2}) {
            const std::vector<uint8_t> cut_jpeg(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(cut));
            expect_same_decode(cut_jpeg, std::string(c.name) + " cut at " + std::to_string(cut));
            std::vector<uint8_t> ff = cut_jpeg;
            ff.push_back(0xFF);
            expect_same_decode(ff, std::string(c.name) + " cut at " + std::to_string(cut) + " + FF");
        }
        // A restart marker and an unrelated marker inside the data.
        for (uint8_t marker : {uint8_t{0xD3}, uint8_t{0xC4}}) {
            std::vector<uint8_t> marked = jpeg;
            const size_t at = start + span / 2;
            marked.insert(marked.begin() + static_cast<std::ptrdiff_t>(at), {0xFF, marker});
            expect_same_decode(marked, std::string(c.name) + " marker inserted");
        }
        // Garbage in the middle of the data.
        std::vector<uint8_t> flipped = jpeg;
        for (size_t i = start + span / 4; i < start + span / 4 + 16 && i < jpeg.size() - 2; ++i)
            flipped[i] = static_cast<uint8_t>(flipped[i] ^ 0x5A);
        expect_same_decode(flipped, std::string(c.name) + " bytes flipped");
    }
}

} // namespace
} // namespace qrl_test
