// Streams that end early: a complete image whose EOI marker is missing
// decodes with JPEG_OK; an image cut short keeps the rows the data reached,
// reports them in valid_rows and still fails with the code of the end.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/codec.h"
#include "decode_test_util.h"
#include "support/oracle.h"

namespace qrl_test {
namespace {

struct StreamCase {
    const char *name;
    std::vector<uint8_t> (*make)();
};

std::vector<uint8_t> baseline_420() {
    TjEncodeOptions o;
    o.width = 77;
    o.height = 61;
    return tj_encode(o);
}
std::vector<uint8_t> progressive_420() {
    TjEncodeOptions o;
    o.width = 77;
    o.height = 61;
    o.flags = TJFLAG_PROGRESSIVE;
    return tj_encode(o);
}
std::vector<uint8_t> restart_444() {
    LibjpegEncodeOptions o;
    o.width = 50;
    o.height = 43;
    o.h_samp[0] = o.v_samp[0] = 1;
    o.restart_interval = 3;
    return libjpeg_encode(o);
}
std::vector<uint8_t> scan_per_component() {
    LibjpegEncodeOptions o;
    o.width = 45;
    o.height = 38;
    o.scan_per_component = true;
    return libjpeg_encode(o);
}
std::vector<uint8_t> gray_progressive() {
    LibjpegEncodeOptions o;
    o.width = 40;
    o.height = 70;
    o.layout = JpegLayout::gray;
    o.progressive = true;
    return libjpeg_encode(o);
}

const StreamCase kStreams[] = {
    {"baseline_420", baseline_420},
    {"progressive_420", progressive_420},
    {"restart_444", restart_444},
    {"scan_per_component", scan_per_component},
    {"gray_progressive", gray_progressive},
};

bool is_gray(const std::vector<uint8_t> &jpeg) {
    for (size_t i = 0; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC1 || jpeg[i + 1] == 0xC2))
            return jpeg[i + 9] == 1;
    return false;
}

DecodeRequest request_for(const std::vector<uint8_t> &jpeg, bool file, bool interrupt) {
    DecodeRequest q;
    if (is_gray(jpeg)) {
        q.image_color = COLOR_GRAY;
        q.channels = 1;
    }
    q.file = file;
    q.interrupt_every_mcu = interrupt;
    return q;
}

// Decodes on a fresh record; returns the result and the record's valid_rows.
DecodeResult decode_counting(std::vector<uint8_t> jpeg, const DecodeRequest &q, int32_t *valid_rows) {
    Record rec = make_record();
    DecodeResult d = decode_with(rec.get(), jpeg, q);
    *valid_rows = rec->props.valid_rows;
    return d;
}

TEST(DamagedData, MissingEoiIsAWholeImage) {
    for (const StreamCase &c : kStreams) {
        const std::vector<uint8_t> whole = c.make();
        ASSERT_GE(whole.size(), 4u) << c.name;
        ASSERT_EQ(whole[whole.size() - 2], 0xFF);
        ASSERT_EQ(whole[whole.size() - 1], 0xD9);
        const std::vector<uint8_t> no_eoi(whole.begin(), whole.end() - 2);
        for (bool file : {false, true}) {
            for (bool interrupt : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (file ? " file" : " memory") +
                             (interrupt ? " interrupted" : ""));
                const DecodeRequest q = request_for(whole, file, interrupt);
                int32_t rows_whole = 0, rows_cut = 0;
                const DecodeResult expected = decode_counting(whole, q, &rows_whole);
                ASSERT_EQ(expected.result, JPEG_OK);
                EXPECT_EQ(rows_whole, expected.height);
                const DecodeResult got = decode_counting(no_eoi, q, &rows_cut);
                EXPECT_EQ(got.result, JPEG_OK) << codec_error_text(got.result);
                EXPECT_EQ(rows_cut, expected.height);
                EXPECT_EQ(got.pixels, expected.pixels);
            }
        }
    }
}

// The same with the portable kernels (the processor class is read at
// codec_init), whose bit reader meets the end of the data differently.
class PortableKernels {
public:
    PortableKernels() {
        const char *old = std::getenv("QUORREL_USECPU");
        had_ = old != nullptr;
        if (had_) saved_ = old;
        setenv("QUORREL_USECPU", "0", 1);
    }
    ~PortableKernels() {
        if (had_) setenv("QUORREL_USECPU", saved_.c_str(), 1);
        else unsetenv("QUORREL_USECPU");
    }

private:
    bool had_ = false;
    std::string saved_;
};

TEST(DamagedData, MissingEoiIsAWholeImagePortable) {
    PortableKernels portable;
    for (const StreamCase &c : kStreams) {
        const std::vector<uint8_t> whole = c.make();
        const std::vector<uint8_t> no_eoi(whole.begin(), whole.end() - 2);
        for (bool file : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (file ? " file" : " memory"));
            const DecodeRequest q = request_for(whole, file, false);
            int32_t rows = 0;
            const DecodeResult expected = decode_counting(whole, q, &rows);
            const DecodeResult got = decode_counting(no_eoi, q, &rows);
            EXPECT_EQ(got.result, JPEG_OK) << codec_error_text(got.result);
            EXPECT_EQ(rows, expected.height);
            EXPECT_EQ(got.pixels, expected.pixels);
        }
    }
}

// A stream cut inside its entropy-coded data: the decode fails with the code
// of the end (JPEG_MEMORY_ERROR, JPEG_FILE_ERROR), the rows it reports valid
// are those of the whole image (a sequential image; a progressive one holds
// the coefficients received so far everywhere), and the output never stays
// as the caller's buffer held it.
void check_cut_short(bool portable_kernels) {
    for (const StreamCase &c : kStreams) {
        const std::vector<uint8_t> whole = c.make();
        const bool progressive = std::string(c.name).find("progressive") != std::string::npos;
        for (int percent : {50, 70, 90, 97}) {
            const size_t size = whole.size() * static_cast<size_t>(percent) / 100;
            const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(size));
            for (int variant = 0; variant < 3; ++variant) {
                // Memory and file modes at full size, memory mode at 1/2.
                const bool file = variant == 1;
                SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(percent) + "%" +
                             (file ? " file" : " memory") + (variant == 2 ? " half" : "") +
                             (portable_kernels ? " portable" : ""));
                DecodeRequest q = request_for(whole, file, false);
                if (variant == 2) q.scale = 2;
                int32_t rows_whole = 0, rows = 0;
                const DecodeResult expected = decode_counting(whole, q, &rows_whole);
                const DecodeResult got = decode_counting(cut, q, &rows);
                if (got.result == JPEG_OK) {
                    // A cut after the last scan's data (a progressive image
                    // whose last scans are missing can end at a scan).
                    EXPECT_EQ(rows, expected.height);
                    continue;
                }
                // The end of the data inside entropy-coded data; a cut inside
                // a segment between scans gives that segment's failure.
                EXPECT_LT(got.result, 0);
                if (got.result == JPEG_MEMORY_ERROR || got.result == JPEG_FILE_ERROR) {
                    EXPECT_EQ(got.result, file ? JPEG_FILE_ERROR : JPEG_MEMORY_ERROR);
                }
                EXPECT_GE(rows, 0);
                EXPECT_LT(rows, expected.height);
                if (!progressive) {
                    const size_t row_bytes = static_cast<size_t>(expected.width) * q.channels;
                    const size_t valid = row_bytes * static_cast<size_t>(rows);
                    EXPECT_TRUE(std::equal(got.pixels.begin(), got.pixels.begin() + static_cast<long>(valid),
                                           expected.pixels.begin()))
                        << "rows reported valid differ from the whole image";
                }
                // The decode went on to the last row: the output is not the
                // untouched buffer of zeros there.
                const size_t last_row = static_cast<size_t>(expected.width) * q.channels * (expected.height - 1);
                bool written = false;
                for (size_t i = last_row; i < got.pixels.size(); ++i) written = written || got.pixels[i] != 0;
                EXPECT_TRUE(written) << "the last row was never written";
            }
        }
    }
}

TEST(DamagedData, CutShortKeepsTheRowsReached) { check_cut_short(false); }

TEST(DamagedData, CutShortKeepsTheRowsReachedPortable) {
    PortableKernels portable;
    check_cut_short(true);
}

// A header read or a decode that fails before any scan reports no row; the
// other modes leave valid_rows at -1.
TEST(DamagedData, ValidRowsOutsideImageDecodes) {
    std::vector<uint8_t> jpeg = baseline_420();
    Record rec = make_record();
    EXPECT_EQ(rec->props.valid_rows, -1);
    rec->jpeg_buffer = jpeg.data();
    rec->jpeg_buffer_size = static_cast<int32_t>(jpeg.size());
    ASSERT_EQ(codec_read(rec.get(), JPEG_IO_READ_HEADER_MEM), JPEG_OK);
    EXPECT_EQ(rec->props.valid_rows, -1);
    // Cut inside the frame header: nothing was decoded.
    std::vector<uint8_t> header_only(jpeg.begin(), jpeg.begin() + 200);
    int32_t rows = 7;
    const DecodeResult d = decode_counting(header_only, request_for(jpeg, false, false), &rows);
    if (d.result != JPEG_OK) {
        EXPECT_TRUE(rows == 0 || rows == -1) << rows;
    }
}

} // namespace
} // namespace qrl_test
