// A record that has decoded a stream decodes it again (or another one)
// exactly as a fresh record does: tables a stream defines after a scan do not
// serve that scan in the next decode, and a file left open by a region decode
// is read again from its first byte.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/codec.h"
#include "decode_test_util.h"
#include "support/corpus.h"
#include "support/oracle.h"

namespace qrl_test {
namespace {

std::vector<uint8_t> regress_input(const std::string &name) {
    return read_file_bytes(std::string(QRL_SOURCE_DIR) + "/tests/regress/inputs/" + name);
}

// A progressive stream cut after its first scan (the DC scan), EOI appended.
std::vector<uint8_t> first_scan_only() {
    TjEncodeOptions o;
    o.width = 90;
    o.height = 70;
    o.flags = TJFLAG_PROGRESSIVE;
    std::vector<uint8_t> jpeg = tj_encode(o);
    // The first marker after the first scan's entropy-coded data ends it.
    size_t i = 2;
    while (i + 4 < jpeg.size() && !(jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA))
        i += 2 + (static_cast<size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3]);
    i += 2 + (static_cast<size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3]);
    while (i + 1 < jpeg.size() &&
           !(jpeg[i] == 0xFF && jpeg[i + 1] != 0x00 && !(jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7)))
        ++i;
    jpeg.resize(i);
    jpeg.push_back(0xFF);
    jpeg.push_back(0xD9);
    return jpeg;
}

// The kept fuzz input uses an AC table that the stream defines only after the
// scan: on a fresh record the scan decodes with an empty table. A second
// decode on the same record must not use the table the first one read later.
TEST(RecordReuse, TablesDefinedAfterTheScanDoNotServeIt) {
    std::vector<uint8_t> jpeg = regress_input("fuzz-roi-progressive-c.jpg");
    ASSERT_FALSE(jpeg.empty());
    for (bool file : {false, true}) {
        SCOPED_TRACE(file ? "file" : "memory");
        DecodeRequest q;
        q.file = file;
        const DecodeResult fresh = decode(jpeg, q);
        ASSERT_EQ(fresh.result, JPEG_OK) << codec_error_text(fresh.result);
        TempJpeg temp(jpeg);
        Record rec = make_record();
        for (int round = 0; round < 3; ++round) {
            // With a header read before each decode, and without one.
            const DecodeResult again = decode_with(rec.get(), jpeg, q, temp.path().c_str(), round != 1);
            EXPECT_EQ(again.result, fresh.result) << "round " << round;
            EXPECT_EQ(again.pixels, fresh.pixels) << "round " << round;
        }
    }
}

// Regions in memory and file modes, then a whole decode from the file, on
// one record: the whole decode equals a fresh record's (it used to read on
// from where the file region stopped and fail with JPEG_FILE_ERROR).
TEST(RecordReuse, WholeFileDecodeAfterRegions) {
    std::vector<uint8_t> jpeg = first_scan_only();
    TempJpeg temp(jpeg);
    DecodeRequest whole_q;
    whole_q.file = true;
    const DecodeResult fresh = decode(jpeg, whole_q);
    ASSERT_EQ(fresh.result, JPEG_OK) << codec_error_text(fresh.result);
    for (int modes = 0; modes < 4; ++modes) {
        SCOPED_TRACE("region modes " + std::to_string(modes));
        Record rec = make_record();
        DecodeRequest region;
        region.roi[0] = 0;
        region.roi[1] = 0;
        region.roi[2] = fresh.width / 2;
        region.roi[3] = fresh.height / 2;
        region.file = (modes & 1) != 0;
        const DecodeResult a = decode_with(rec.get(), jpeg, region, temp.path().c_str(), true);
        EXPECT_EQ(a.result, JPEG_ROI_OK);
        region.file = (modes & 2) != 0;
        const DecodeResult b = decode_with(rec.get(), jpeg, region, temp.path().c_str(), false);
        EXPECT_EQ(b.result, JPEG_ROI_OK);
        EXPECT_EQ(b.pixels, crop(fresh.pixels, fresh.width, 3, 0, 0, fresh.width / 2, fresh.height / 2));
        const DecodeResult c = decode_with(rec.get(), jpeg, whole_q, temp.path().c_str(), false);
        EXPECT_EQ(c.result, JPEG_OK) << codec_error_text(c.result);
        EXPECT_EQ(c.pixels, fresh.pixels);
    }
}

} // namespace
} // namespace qrl_test
