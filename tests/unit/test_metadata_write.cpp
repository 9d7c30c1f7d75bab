// Writing metadata: the encoder's ICC profile (APP2 chunks of at most 65519
// bytes), EXIF block and XMP packet, placed after the JFIF or Adobe segment,
// read back by our reader and by libjpeg's ICC reader; refusals of sizes that
// do not fit; abbreviated streams carry none.
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "codec/codec.h"
#include "encode_test_util.h"
#include "metadata_test_util.h"
#include "support/oracle.h"

namespace qrl_test {
namespace {

// The payloads to write. An empty vector means none and is passed as a null pointer with size 0.
struct Metadata {
    Bytes icc, exif, xmp;
};

// Encodes smooth pixels with the given metadata. The output buffer allows 8 bytes per pixel plus
// 4096, twice the profile size, and the Exif and XMP sizes. For 16x8 pixels and a 65527-byte Exif
// block that is 1024 + 4096 + 65527 = 70647 bytes. On success the buffer is cut to
// jpeg_buffer_size, the length written; on failure it is emptied.
Encoded encode_with(const WriteRequest &s, const Metadata &m, int32_t mode = JPEG_IO_ENCODE_MEM) {
    Record r = make_record();
    const std::vector<uint8_t> pixels = smooth_pixels(s.width, s.height, s.image_channels);
    std::vector<uint8_t> buffer(static_cast<size_t>(s.width) * s.height * 8 + 4096 + m.icc.size() * 2 +
                                m.exif.size() + m.xmp.size());
    std::vector<uint8_t> laid = lay_out_rows(pixels, s);
    describe(r.get(), s, laid.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
    // This is why a null pointer with a nonzero size never comes from this helper;
    // SizesThatDoNotFitAreRefused builds that case itself.
    r->write_icc_profile = m.icc.empty() ? nullptr : m.icc.data();
    r->write_icc_profile_size = static_cast<int32_t>(m.icc.size());
    r->write_exif = m.exif.empty() ? nullptr : m.exif.data();
    r->write_exif_size = static_cast<int32_t>(m.exif.size());
    r->write_xmp = m.xmp.empty() ? nullptr : m.xmp.data();
    r->write_xmp_size = static_cast<int32_t>(m.xmp.size());
    Encoded e;
    e.result = codec_write(r.get(), mode);
    if (e.result == JPEG_OK) buffer.resize(static_cast<size_t>(r->jpeg_buffer_size));
    else buffer.clear();
    e.bytes = std::move(buffer);
    return e;
}

// Markers and payload sizes of the segments before SOS.
struct Segment {
    uint8_t marker;
    size_t size;
    size_t at; // payload offset
};
// Walks from offset 2, past SOI. Each length is big-endian and counts its own two bytes, so an
// APP0 of length 16 has 14 payload bytes at i + 4, and the next marker is at i + 18. The walk
// stops at SOS, at a byte that is not 0xFF, or when fewer than four bytes remain.
std::vector<Segment> segments_of(const Bytes &jpeg) {
    std::vector<Segment> out;
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
        const size_t length = static_cast<size_t>(jpeg[i + 2] << 8 | jpeg[i + 3]);
        out.push_back({jpeg[i + 1], length - 2, i + 4});
        i += 2 + length;
    }
    return out;
}

// The probe's result is ignored because only the size it reports matters; the copy into that
// capacity must then succeed.
Bytes read_back(Bytes &jpeg, int32_t kind) {
    Record r = make_record();
    r->jpeg_buffer = jpeg.data();
    r->jpeg_buffer_size = static_cast<int32_t>(jpeg.size());
    EXPECT_EQ(codec_read(r.get(), JPEG_IO_READ_HEADER_MEM), JPEG_OK);
    int32_t size = 0;
    (void)codec_metadata_copy(r.get(), kind, 0, nullptr, 0, &size);
    Bytes out(static_cast<size_t>(size));
    EXPECT_EQ(codec_metadata_copy(r.get(), kind, 0, out.data(), size, &size), JPEG_OK);
    return out;
}

// manager is the first member, so the err pointer libjpeg hands back points at the whole struct
// and on_error can reach jump. The jump replaces libjpeg's default error_exit, which would end the
// process.
struct ErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};
void on_error(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorJump *>(info->err)->jump, 1); }

// The profile as libjpeg's own ICC reader assembles it (empty when none).
Bytes libjpeg_icc(const Bytes &jpeg) {
    jpeg_decompress_struct info;
    ErrorJump error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = on_error;
    JOCTET *profile = nullptr;
    unsigned int length = 0;
    Bytes out;
    // setjmp returns 0 on the way in. A libjpeg error jumps back with 1 and lands in the else
    // branch, and the decompressor is destroyed either way.
    if (setjmp(error.jump) == 0) {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        // APP2 markers must be saved before the header read, or jpeg_read_icc_profile finds no
        // chunks; 0xFFFF keeps each one whole.
        jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
        jpeg_read_header(&info, TRUE);
        if (jpeg_read_icc_profile(&info, &profile, &length)) out.assign(profile, profile + length);
        // libjpeg allocates the profile with malloc; when no profile was found the pointer is null
        // and freeing it does nothing.
        std::free(profile);
    } else {
        ADD_FAILURE() << "libjpeg refused the stream";
    }
    jpeg_destroy_decompress(&info);
    return out;
}

// chunks is the APP2 count expected: 65519 bytes fill one chunk, 65520 spill one byte into a
// second, and 300000 need five.
struct IccWriteCase {
    const char *name;
    size_t size;
    size_t chunks;
};

class IccWrite : public ::testing::TestWithParam<IccWriteCase> {};

TEST_P(IccWrite, ChunksReadBackByUsAndByLibjpeg) {
    const IccWriteCase &c = GetParam();
    Metadata m;
    m.icc = pattern_bytes(c.size, 99);
    Encoded e = encode_with(WriteRequest{}, m);
    ASSERT_EQ(e.result, JPEG_OK);
    const std::vector<Segment> segs = segments_of(e.bytes);
    ASSERT_FALSE(segs.empty());
    EXPECT_EQ(segs[0].marker, 0xE0) << "JFIF first";
    size_t chunks = 0;
    for (const Segment &s : segs) {
        if (s.marker != 0xE2) continue;
        ++chunks;
        // Each APP2 payload starts with a 12-byte identifier, then the sequence number at byte 12
        // and the chunk count at byte 13, so 14 bytes come before the profile data.
        EXPECT_LE(s.size - 14, 65519u);
        // Sequence numbers start at 1 and follow file order.
        EXPECT_EQ(e.bytes[s.at + 12], chunks) << "sequence number";
        EXPECT_EQ(e.bytes[s.at + 13], c.chunks) << "count";
    }
    EXPECT_EQ(chunks, c.chunks);
    EXPECT_EQ(read_back(e.bytes, METADATA_ICC_PROFILE), m.icc);
    EXPECT_EQ(libjpeg_icc(e.bytes), m.icc);
    const DecodedImage d = tj_decode(e.bytes, TJPF_RGB, kTjAccurate);
    EXPECT_TRUE(d.ok()) << d.error;
}

INSTANTIATE_TEST_SUITE_P(Sizes, IccWrite,
                         ::testing::Values(IccWriteCase{"one_byte", 1, 1}, IccWriteCase{"one_chunk", 65519, 1},
                                           IccWriteCase{"two_chunks", 65520, 2},
                                           IccWriteCase{"five_chunks", 300000, 5}),
                         [](const ::testing::TestParamInfo<IccWriteCase> &p) { return std::string(p.param.name); });

// first_marker is 0xE0, the APP0 JFIF segment, for YCbCr and gray, and 0xEE, the APP14 Adobe
// segment, for CMYK.
struct LayoutCase {
    const char *name;
    int32_t jpeg_color;
    int32_t jpeg_channels;
    int32_t image_color;
    int32_t image_channels;
    bool progressive;
    uint8_t first_marker; // the JFIF or Adobe segment
};

class AllMetadataWrite : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(AllMetadataWrite, ExifXmpAndIccAfterTheFirstSegment) {
    const LayoutCase &c = GetParam();
    WriteRequest s;
    s.jpeg_color = c.jpeg_color;
    s.jpeg_channels = c.jpeg_channels;
    s.image_color = c.image_color;
    s.image_channels = c.image_channels;
    s.progressive = c.progressive;
    for (bool big_endian : {false, true}) {
        Metadata m;
        m.icc = icc_profile_with_description("written", true, 700);
        m.exif = exif_tiff(big_endian, 8);
        const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>quorrel</x:xmpmeta>";
        m.xmp.assign(packet.begin(), packet.end());
        Encoded e = encode_with(s, m);
        ASSERT_EQ(e.result, JPEG_OK);
        const std::vector<Segment> segs = segments_of(e.bytes);
        // The first segment must be followed by two APP1 segments for Exif and XMP and then an
        // APP2 chunk; the segments after those are not checked here.
        ASSERT_GE(segs.size(), 5u);
        EXPECT_EQ(segs[0].marker, c.first_marker);
        EXPECT_EQ(segs[1].marker, 0xE1);
        EXPECT_EQ(segs[2].marker, 0xE1);
        EXPECT_EQ(segs[3].marker, 0xE2);
        Record r = make_record();
        r->jpeg_buffer = e.bytes.data();
        r->jpeg_buffer_size = static_cast<int32_t>(e.bytes.size());
        ASSERT_EQ(codec_read(r.get(), JPEG_IO_READ_HEADER_MEM), JPEG_OK);
        EXPECT_EQ(r->metadata.orientation, 8);
        EXPECT_EQ(read_back(e.bytes, METADATA_EXIF), m.exif);
        EXPECT_EQ(read_back(e.bytes, METADATA_XMP), m.xmp);
        EXPECT_EQ(read_back(e.bytes, METADATA_ICC_PROFILE), m.icc);
        // CMYK streams are decoded to CMYK pixels, the others to RGB.
        const DecodedImage d = tj_decode(e.bytes, c.jpeg_channels == 4 ? TJPF_CMYK : TJPF_RGB, kTjAccurate);
        EXPECT_TRUE(d.ok()) << d.error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, AllMetadataWrite,
    ::testing::Values(LayoutCase{"ycbcr", COLOR_YCBCR, 3, COLOR_RGB, 3, false, 0xE0},
                      LayoutCase{"ycbcr_progressive", COLOR_YCBCR, 3, COLOR_RGB, 3, true, 0xE0},
                      LayoutCase{"gray", COLOR_GRAY, 1, COLOR_GRAY, 1, false, 0xE0},
                      LayoutCase{"cmyk_adobe", COLOR_CMYK, 4, COLOR_CMYK, 4, false, 0xEE}),
    [](const ::testing::TestParamInfo<LayoutCase> &p) { return std::string(p.param.name); });

TEST(MetadataWrite, SizesThatDoNotFitAreRefused) {
    // Exif and XMP each go into one APP1 segment and have a largest size that fits. The profile
    // may use at most 255 chunks, since the count is one byte, of 65519 bytes each: 16707345 bytes
    // in all.
    struct Case {
        const char *name;
        size_t icc, exif, xmp;
        bool null_data;
        int32_t expected;
    };
    const Case cases[] = {
        {"largest_exif", 0, 65527, 0, false, JPEG_OK},
        {"exif_too_large", 0, 65528, 0, false, JPEG_INVALID_PROPERTIES},
        {"largest_xmp", 0, 0, 65504, false, JPEG_OK},
        {"xmp_too_large", 0, 0, 65505, false, JPEG_INVALID_PROPERTIES},
        {"largest_profile", 255 * 65519, 0, 0, false, JPEG_OK},
        {"profile_too_large", 255 * 65519 + 1, 0, 0, false, JPEG_INVALID_PROPERTIES},
        {"size_without_data", 10, 0, 0, true, JPEG_INVALID_PROPERTIES},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Metadata m;
        m.icc = pattern_bytes(c.icc, 1);
        m.exif = pattern_bytes(c.exif, 2);
        m.xmp = pattern_bytes(c.xmp, 3);
        WriteRequest s;
        s.width = 16;
        s.height = 8;
        // encode_with would pass an empty profile as null with size 0, so this case builds its own
        // record in order to send a null pointer with a size of 10.
        if (c.null_data) {
            Record r = make_record();
            const std::vector<uint8_t> pixels = smooth_pixels(s.width, s.height, 3);
            std::vector<uint8_t> buffer(8192);
            std::vector<uint8_t> laid = lay_out_rows(pixels, s);
            describe(r.get(), s, laid.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
            r->write_icc_profile = nullptr;
            r->write_icc_profile_size = static_cast<int32_t>(c.icc);
            EXPECT_EQ(codec_write(r.get(), JPEG_IO_ENCODE_MEM), c.expected);
            continue;
        }
        Encoded e = encode_with(s, m);
        EXPECT_EQ(e.result, c.expected);
        // Only a profile that was written is read back; the Exif and XMP limits are checked by
        // result alone.
        if (e.result == JPEG_OK && c.icc > 0) {
            EXPECT_EQ(read_back(e.bytes, METADATA_ICC_PROFILE), m.icc);
        }
    }
}

// With no metadata, the stream must equal a plain encode byte for byte, so unset metadata fields
// change nothing. With metadata set, neither a tables-only stream nor an image-only stream may
// contain an APP1 or APP2 segment.
TEST(MetadataWrite, AbbreviatedStreamsAndTheDefaultCarryNone) {
    Metadata m;
    m.icc = pattern_bytes(300, 4);
    m.exif = exif_tiff(true, 3);
    const WriteRequest s;
    const Encoded plain = encode_with(s, Metadata{});
    ASSERT_EQ(plain.result, JPEG_OK);
    const Encoded reference = encode_memory(s, smooth_pixels(s.width, s.height, 3));
    EXPECT_EQ(plain.bytes, reference.bytes) << "no metadata: the stream of an encode that knows none";
    for (int32_t mode : {JPEG_IO_WRITE_TABLES_MEM, JPEG_IO_ENCODE_IMAGE_ONLY_MEM}) {
        const Encoded e = encode_with(s, m, mode);
        if (mode == JPEG_IO_ENCODE_IMAGE_ONLY_MEM && e.result != JPEG_OK) continue; // needs tables first
        ASSERT_EQ(e.result, JPEG_OK) << mode;
        for (const Segment &seg : segments_of(e.bytes)) {
            EXPECT_NE(seg.marker, 0xE1) << mode;
            EXPECT_NE(seg.marker, 0xE2) << mode;
        }
    }
}

} // namespace
} // namespace qrl_test
