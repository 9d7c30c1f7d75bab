// Reading metadata: places of the Exif, XMP, ICC and COM segments recorded by
// a header read, the payloads handed out in place and copied (memory and file
// sources), ICC profiles assembled from chunks in any order, the EXIF
// orientation in both byte orders, and damaged EXIF or ICC data that is
// refused while the image still decodes.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/codec.h"
#include "decode/exif.h"
#include "decode_test_util.h"
#include "metadata_test_util.h"
#include "support/oracle.h"

namespace qrl_test {
namespace {

// Every metadata test splices its segments into this 37x21 image. With 4:2:0 sampling the MCU is
// 16x16, so neither dimension is a whole number of MCUs and the edge blocks are partial.
// DecodeWithoutAHeaderReadRecordsToo sizes its pixel buffer from the same 37 and 21.
Bytes base_jpeg() {
    TjEncodeOptions o;
    o.width = 37;
    o.height = 21;
    o.subsampling = TJSAMP_420;
    return tj_encode(o);
}

// Header read from memory (or from a file); the record keeps the result.
int32_t read_header(JPEG_CODEC_RECORD *r, Bytes &jpeg, const TempJpeg *file = nullptr) {
    // A file source wins: the buffer argument is then left unused and only the path is set. The
    // record holds the c_str pointer, so the TempJpeg must outlive the read, and every caller here
    // keeps it in scope.
    if (file != nullptr) {
        r->jpeg_file_name = file->path().c_str();
        return codec_read(r, JPEG_IO_READ_HEADER_FILE);
    }
    r->jpeg_buffer = jpeg.data();
    r->jpeg_buffer_size = static_cast<int32_t>(jpeg.size());
    return codec_read(r, JPEG_IO_READ_HEADER_MEM);
}

// Copies one payload with the two-call pattern and checks both calls. The probe passes no buffer
// and zero capacity, so it returns JPEG_OK only when the payload is empty, and
// JPEG_BUFFER_TOO_SMALL otherwise, with the needed size in size. Given exactly that capacity, the
// second call must succeed and report the same size. An absent payload comes back as an empty
// vector.
Bytes copy_of(const JPEG_CODEC_RECORD *r, int32_t kind, int32_t index = 0) {
    int32_t size = 0;
    const int32_t probe = codec_metadata_copy(r, kind, index, nullptr, 0, &size);
    EXPECT_EQ(probe, size == 0 ? JPEG_OK : JPEG_BUFFER_TOO_SMALL);
    Bytes out(static_cast<size_t>(size));
    // Starts at -1 so that a call which never writes the size fails the check below.
    int32_t again = -1;
    EXPECT_EQ(codec_metadata_copy(r, kind, index, out.data(), size, &again), JPEG_OK);
    EXPECT_EQ(again, size);
    return out;
}

// The image decodes whatever the metadata holds.
void expect_decodes(Bytes jpeg) {
    // expect_decodes takes its bytes by value, so callers keep their own jpeg; only this local
    // copy is moved into decode.
    DecodeRequest q;
    const DecodeResult d = decode(std::move(jpeg), q);
    EXPECT_EQ(d.result, JPEG_OK);
}

// Profile size and chunk length. With a piece of 65519 bytes, 65519 fits one chunk, 65520 needs
// two, and 300000 needs five (four full chunks and 37924 bytes). The last case cuts 1000 bytes
// into 143 chunks of 7 bytes, the last one holding 6.
struct IccCase {
    const char *name;
    size_t size;
    size_t piece;  // bytes per chunk
    bool shuffle;  // chunks in a scrambled order
};

class IccProfiles : public ::testing::TestWithParam<IccCase> {};

TEST_P(IccProfiles, AssembledFromChunksInMemoryAndFile) {
    const IccCase &c = GetParam();
    const Bytes profile = pattern_bytes(c.size, static_cast<uint32_t>(c.size));
    std::vector<Bytes> chunks = icc_chunks(profile, c.piece);
    // Reversing alone would give a plain descending order, and swapping the first two breaks that
    // as well. With five chunks the stream holds the fourth, fifth, third, second and first. The
    // size guard keeps a two-chunk list from being swapped back into its starting order.
    if (c.shuffle) std::reverse(chunks.begin(), chunks.end());
    if (c.shuffle && chunks.size() > 2) std::swap(chunks[0], chunks[1]);
    Bytes jpeg = splice_segments(base_jpeg(), chunks);
    for (bool from_file : {false, true}) {
        SCOPED_TRACE(from_file ? "file" : "memory");
        // Made on both passes, though only the file pass reads it.
        TempJpeg temp(jpeg);
        Record r = make_record();
        ASSERT_EQ(read_header(r.get(), jpeg, from_file ? &temp : nullptr), JPEG_OK);
        const JPEG_METADATA &m = r->metadata;
        EXPECT_EQ(m.icc_profile_size, static_cast<int32_t>(c.size));
        // icc_chunk_count is the number of APP2 chunks that make up the profile, here the length
        // of chunks.
        EXPECT_EQ(m.icc_chunk_count, static_cast<int32_t>(chunks.size()));
        EXPECT_EQ(m.from_file, from_file ? 1 : 0);
        EXPECT_EQ(copy_of(r.get(), METADATA_ICC_PROFILE), profile);
        // In place, chunk by chunk (memory only).
        const uint8_t *data = nullptr;
        int32_t size = 0;
        if (!from_file) {
            Bytes joined;
            // View index i is the i-th piece in sequence order, not file order: joining the views
            // by index must rebuild the profile even in the shuffled cases.
            for (int32_t i = 0; i < m.icc_chunk_count; ++i) {
                ASSERT_EQ(codec_metadata_view(r.get(), METADATA_ICC_PROFILE, i, &data, &size), JPEG_OK);
                joined.insert(joined.end(), data, data + size);
            }
            EXPECT_EQ(joined, profile);
        } else {
            // A file source keeps no caller buffer to point into, so the view call refuses with
            // JPEG_NOT_SUPPORTED, while the copy above still works.
            EXPECT_EQ(codec_metadata_view(r.get(), METADATA_ICC_PROFILE, 0, &data, &size), JPEG_NOT_SUPPORTED);
        }
        // Too small a buffer: the size needed and nothing copied.
        Bytes small(c.size - 1, 0x5A);
        EXPECT_EQ(codec_metadata_copy(r.get(), METADATA_ICC_PROFILE, 0, small.data(),
                                      static_cast<int32_t>(small.size()), &size),
                  JPEG_BUFFER_TOO_SMALL);
        // size is reused as the out-parameter and must now hold the full profile size, not the
        // capacity offered.
        EXPECT_EQ(size, static_cast<int32_t>(c.size));
        EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t b) { return b == 0x5A; }));
    }
    expect_decodes(jpeg);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, IccProfiles,
    ::testing::Values(IccCase{"one_byte", 1, 65519, false}, IccCase{"one_full_chunk", 65519, 65519, false},
                      IccCase{"one_past_a_chunk", 65520, 65519, false},
                      IccCase{"large", 300000, 65519, false}, IccCase{"large_out_of_order", 300000, 65519, true},
                      IccCase{"small_chunks_out_of_order", 1000, 7, true}),
    [](const ::testing::TestParamInfo<IccCase> &p) { return std::string(p.param.name); });

// Each pair is written as one ICC chunk of 50 bytes. chunk_count is the count the record must
// report: 3 when the chunks agree on a count but one is missing, and -1 when their sequences or
// counts contradict each other.
struct BrokenIccCase {
    const char *name;
    std::vector<std::pair<int, int>> chunks; // (sequence, count) of each chunk written
    int32_t chunk_count;                     // icc_chunk_count expected
};

class BrokenIcc : public ::testing::TestWithParam<BrokenIccCase> {};

TEST_P(BrokenIcc, NoProfileAndTheImageDecodes) {
    const BrokenIccCase &c = GetParam();
    std::vector<Bytes> segments;
    for (const auto &[sequence, count] : c.chunks) segments.push_back(icc_chunk(pattern_bytes(50, sequence), sequence, count));
    Bytes jpeg = splice_segments(base_jpeg(), segments);
    Record r = make_record();
    ASSERT_EQ(read_header(r.get(), jpeg), JPEG_OK);
    // No profile is assembled in any case, yet icc_chunks_seen still counts every ICC chunk read,
    // bad ones included.
    EXPECT_EQ(r->metadata.icc_profile_size, 0);
    EXPECT_EQ(r->metadata.icc_chunk_count, c.chunk_count);
    EXPECT_EQ(r->metadata.icc_chunks_seen, static_cast<int32_t>(c.chunks.size()));
    int32_t size = -1;
    uint8_t byte = 0;
    // With no profile, a copy succeeds and reports size 0 even when a one-byte buffer is offered.
    EXPECT_EQ(codec_metadata_copy(r.get(), METADATA_ICC_PROFILE, 0, &byte, 1, &size), JPEG_OK);
    EXPECT_EQ(size, 0);
    expect_decodes(jpeg);
}

// missing_chunk skips sequence 2 of 3, repeated_sequence writes sequence 1 twice, sequence_zero
// uses a sequence below 1, sequence_past_count writes 3 of 2, and counts_disagree gives the chunks
// totals of 2 and 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenIcc,
    ::testing::Values(BrokenIccCase{"missing_chunk", {{1, 3}, {3, 3}}, 3},
                      BrokenIccCase{"repeated_sequence", {{1, 2}, {1, 2}, {2, 2}}, -1},
                      BrokenIccCase{"sequence_zero", {{0, 1}}, -1},
                      BrokenIccCase{"sequence_past_count", {{1, 2}, {3, 2}}, -1},
                      BrokenIccCase{"counts_disagree", {{1, 2}, {2, 3}}, -1}),
    [](const ::testing::TestParamInfo<BrokenIccCase> &p) { return std::string(p.param.name); });

// orientation is the value written into the tag. expected is what both the record and
// codec_exif_orientation must report. damaged is the exif_damaged flag, and it also decides
// whether the direct call returns JPEG_DATA_ERROR.
struct ExifCase {
    const char *name;
    bool big_endian;
    int orientation; // written (0: no tag)
    ExifDamage damage;
    int32_t expected; // orientation reported
    int32_t damaged;  // exif_damaged reported
};

class ExifOrientation : public ::testing::TestWithParam<ExifCase> {};

TEST_P(ExifOrientation, ReadFromTheHeaderAndThroughTheFunction) {
    const ExifCase &c = GetParam();
    // The same TIFF bytes are checked twice: directly, and again after exif_app1 wraps them in an
    // APP1 segment spliced into the image.
    const Bytes tiff = exif_tiff(c.big_endian, c.orientation, c.damage);
    // Starts at -1 so the call must set the output even when it refuses the data; every damaged
    // case expects 0.
    int32_t orientation = -1;
    EXPECT_EQ(codec_exif_orientation(tiff.data(), static_cast<int32_t>(tiff.size()), &orientation),
              c.damaged != 0 ? JPEG_DATA_ERROR : JPEG_OK);
    EXPECT_EQ(orientation, c.expected);

    Bytes jpeg = splice_segments(base_jpeg(), {exif_app1(tiff)});
    Record r = make_record();
    ASSERT_EQ(read_header(r.get(), jpeg), JPEG_OK);
    EXPECT_EQ(r->metadata.orientation, c.expected);
    EXPECT_EQ(r->metadata.exif_damaged, c.damaged);
    // The copy holds exactly the bytes given to exif_app1, so the APP1 wrapping is not part of it,
    // and a damaged block is still handed out whole.
    EXPECT_EQ(copy_of(r.get(), METADATA_EXIF), tiff);
    expect_decodes(jpeg);
}

// Builds 26 cases. The first 18 cover orientations 0 to 8 in each byte order. Next comes value 9,
// which reads as 0 without counting as damage. Last are seven damage kinds, all refused with
// orientation 0 and exif_damaged 1 even though a valid value was written.
std::vector<ExifCase> exif_cases() {
    std::vector<ExifCase> cases;
    // Parameterized test names must be fixed identifiers, so they come from this table, indexed
    // [order][o] to match the loop below.
    static const char *const kNames[2][9] = {
        {"le_none", "le_1", "le_2", "le_3", "le_4", "le_5", "le_6", "le_7", "le_8"},
        {"be_none", "be_1", "be_2", "be_3", "be_4", "be_5", "be_6", "be_7", "be_8"}};
    for (int order = 0; order < 2; ++order)
        for (int o = 0; o <= 8; ++o) cases.push_back({kNames[order][o], order == 1, o, ExifDamage::none, o, 0});
    cases.push_back({"value_9_ignored", false, 9, ExifDamage::none, 0, 0});
    // The damage cases mix byte orders and written values, so a refusal does not hinge on one
    // order or one value.
    cases.push_back({"ifd0_outside", true, 6, ExifDamage::ifd0_outside, 0, 1});
    cases.push_back({"ifd1_outside", false, 6, ExifDamage::ifd1_outside, 0, 1});
    cases.push_back({"entries_cut", true, 6, ExifDamage::entries_cut, 0, 1});
    cases.push_back({"loop_to_ifd0", false, 6, ExifDamage::loop_to_ifd0, 0, 1});
    cases.push_back({"self_loop", true, 8, ExifDamage::self_loop, 0, 1});
    cases.push_back({"exif_ifd_loop", false, 3, ExifDamage::exif_ifd_loop, 0, 1});
    cases.push_back({"bad_byte_order", false, 3, ExifDamage::bad_order, 0, 1});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ExifOrientation, ::testing::ValuesIn(exif_cases()),
                         [](const ::testing::TestParamInfo<ExifCase> &p) { return std::string(p.param.name); });

TEST(ExifOrientation, CutShortAtEveryLength) {
    // Every proper prefix of a valid big-endian block with orientation 6 is tried, from empty up
    // to one byte short.
    const Bytes tiff = exif_tiff(true, 6);
    for (size_t n = 0; n < tiff.size(); ++n) {
        Bytes cut(tiff.begin(), tiff.begin() + static_cast<std::ptrdiff_t>(n));
        int32_t orientation = -1;
        // An empty prefix is passed as a null pointer with length 0, and that must be refused as
        // well.
        const int32_t result = codec_exif_orientation(cut.empty() ? nullptr : cut.data(), static_cast<int32_t>(n),
                                                      &orientation);
        // Whole IFDs are needed; a structure cut inside one is refused.
        EXPECT_EQ(result, JPEG_DATA_ERROR) << n;
        // Each refusal resets the output to 0.
        EXPECT_EQ(orientation, 0);
    }
}

TEST(MetadataRead, XmpCommentsAndExifTogether) {
    const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    const Bytes tiff = exif_tiff(false, 5);
    // Six segments in one stream: two comments around Exif and XMP, a second Exif block with
    // orientation 2, and an empty comment. The Exif copy must match the first block, and the three
    // comments keep their file order, the empty one included.
    Bytes jpeg = splice_segments(base_jpeg(), {com_segment("first"), exif_app1(tiff), xmp_app1(packet),
                                               exif_app1(exif_tiff(false, 2)), com_segment(""),
                                               com_segment("third comment")});
    // One temporary file serves both passes.
    TempJpeg temp(jpeg);
    for (bool from_file : {false, true}) {
        Record r = make_record();
        ASSERT_EQ(read_header(r.get(), jpeg, from_file ? &temp : nullptr), JPEG_OK);
        const JPEG_METADATA &m = r->metadata;
        EXPECT_EQ(m.orientation, 5); // the first Exif segment counts
        EXPECT_EQ(copy_of(r.get(), METADATA_EXIF), tiff);
        EXPECT_EQ(copy_of(r.get(), METADATA_XMP), Bytes(packet.begin(), packet.end()));
        ASSERT_EQ(m.comment_count, 3);
        EXPECT_EQ(copy_of(r.get(), METADATA_COMMENT, 0), Bytes({'f', 'i', 'r', 's', 't'}));
        EXPECT_EQ(copy_of(r.get(), METADATA_COMMENT, 1), Bytes());
        const std::string third = "third comment";
        EXPECT_EQ(copy_of(r.get(), METADATA_COMMENT, 2), Bytes(third.begin(), third.end()));
        // Index 3 is one past the three comments; copying it succeeds and yields nothing.
        EXPECT_EQ(copy_of(r.get(), METADATA_COMMENT, 3), Bytes());
        EXPECT_EQ(m.icc_profile_size, 0);
        if (!from_file) {
            const uint8_t *data = nullptr;
            int32_t size = 0;
            // Memory only: the XMP view points into the caller's jpeg bytes, which the bounds
            // checks below confirm.
            ASSERT_EQ(codec_metadata_view(r.get(), METADATA_XMP, 0, &data, &size), JPEG_OK);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(data), static_cast<size_t>(size)), packet);
            EXPECT_GE(data, jpeg.data());
            EXPECT_LE(data + size, jpeg.data() + jpeg.size());
        }
    }
}

// Each refused request leaves the record as it was read, so the orientation of 6 survives them. A
// second header read on the same record, from a stream without metadata, then clears the
// orientation, the Exif place and the comment count, and an Exif view succeeds with no data.
TEST(MetadataRead, BadRequestsAndAFreshStreamForgetsTheLastOne) {
    Bytes with = splice_segments(base_jpeg(), {exif_app1(exif_tiff(true, 6)), com_segment("x")});
    Bytes without = base_jpeg();
    Record r = make_record();
    ASSERT_EQ(read_header(r.get(), with), JPEG_OK);
    const uint8_t *data = nullptr;
    int32_t size = 0;
    uint8_t buffer[8];
    // Refused in turn: kind 0, Exif index 1 when only index 0 exists, a negative comment index, a
    // kind past METADATA_ICC_PROFILE (through copy), and a null record.
    EXPECT_EQ(codec_metadata_view(r.get(), 0, 0, &data, &size), JPEG_INVALID_PROPERTIES);
    EXPECT_EQ(codec_metadata_view(r.get(), METADATA_EXIF, 1, &data, &size), JPEG_INVALID_PROPERTIES);
    EXPECT_EQ(codec_metadata_view(r.get(), METADATA_COMMENT, -1, &data, &size), JPEG_INVALID_PROPERTIES);
    EXPECT_EQ(codec_metadata_copy(r.get(), METADATA_ICC_PROFILE + 1, 0, buffer, 8, &size), JPEG_INVALID_PROPERTIES);
    EXPECT_EQ(codec_metadata_view(nullptr, METADATA_EXIF, 0, &data, &size), JPEG_INVALID_PROPERTIES);
    EXPECT_EQ(r->metadata.orientation, 6);
    ASSERT_EQ(read_header(r.get(), without), JPEG_OK);
    EXPECT_EQ(r->metadata.orientation, 0);
    // exif.offset 0 means no Exif segment was recorded.
    EXPECT_EQ(r->metadata.exif.offset, 0);
    EXPECT_EQ(r->metadata.comment_count, 0);
    EXPECT_EQ(codec_metadata_view(r.get(), METADATA_EXIF, 0, &data, &size), JPEG_OK);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0);
}

// A decode from memory with no header read first fills the metadata too. The pixel buffer holds
// 37x21 RGB pixels, the size of base_jpeg.
TEST(MetadataRead, DecodeWithoutAHeaderReadRecordsToo) {
    Bytes jpeg = splice_segments(base_jpeg(), {exif_app1(exif_tiff(false, 7))});
    Record r = make_record();
    std::vector<uint8_t> pixels(37 * 21 * 3);
    r->jpeg_buffer = jpeg.data();
    r->jpeg_buffer_size = static_cast<int32_t>(jpeg.size());
    r->image_pixels = pixels.data();
    r->image_width = 37;
    r->image_height = 21;
    r->image_channels = 3;
    r->image_color = COLOR_RGB;
    ASSERT_EQ(codec_read(r.get(), JPEG_IO_DECODE_MEM), JPEG_OK);
    EXPECT_EQ(r->metadata.orientation, 7);
}

struct DescriptionCase {
    const char *name;
    bool unicode;
    std::string text;
};

TEST(IccDescription, AsciiAndUnicodeAndDamaged) {
    for (const DescriptionCase &c : {DescriptionCase{"ascii", false, "Display P3"},
                                     DescriptionCase{"unicode", true, "sRGB built-in"}}) {
        SCOPED_TRACE(c.name);
        // The same checks run on a profile whose description uses the ASCII form and on one that
        // uses the Unicode form.
        Bytes profile = icc_profile_with_description(c.text, c.unicode);
        char text[64];
        ASSERT_EQ(codec_icc_description(profile.data(), static_cast<int32_t>(profile.size()), text, sizeof text),
                  JPEG_OK);
        EXPECT_EQ(std::string(text), c.text);
        // Cut to the capacity.
        ASSERT_EQ(codec_icc_description(profile.data(), static_cast<int32_t>(profile.size()), text, 5), JPEG_OK);
        EXPECT_EQ(std::string(text), c.text.substr(0, 4));
        // Every shorter profile is read inside its bounds or refused.
        for (size_t n = 0; n < profile.size(); ++n) {
            Bytes cut(profile.begin(), profile.begin() + static_cast<std::ptrdiff_t>(n));
            const int32_t result =
                codec_icc_description(cut.data(), static_cast<int32_t>(n), text, sizeof text);
            EXPECT_TRUE(result == JPEG_OK || result == JPEG_DATA_ERROR);
        }
        // A tag offset past the end.
        Bytes bad = profile;
        put_be32(bad, 136, 0xFFFFFFF0u);
        EXPECT_EQ(codec_icc_description(bad.data(), static_cast<int32_t>(bad.size()), text, sizeof text),
                  JPEG_DATA_ERROR);
        // text still held the last description at this point, so the refusal must clear it to an
        // empty string.
        EXPECT_EQ(text[0], 0);
    }
}

// In-place updates of the EXIF block (for writers that turn or crop the
// image): orientation, image size in SHORT and LONG tags, IFD1 unlinked.
TEST(ExifUpdate, RewritesInPlaceInBothByteOrders) {
    for (bool big_endian : {false, true}) {
        SCOPED_TRACE(big_endian ? "big endian" : "little endian");
        // read_exif must find two IFDs in this block, a width of 640 read as a 32-bit value and a
        // height of 480 read as a 16-bit value. width_at and height_at are byte offsets into the
        // block, and 0 means the tag was not found.
        Bytes tiff = exif_tiff(big_endian, 6);
        qrl::ExifFacts facts;
        ASSERT_EQ(qrl::read_exif(tiff.data(), static_cast<uint32_t>(tiff.size()), &facts), JPEG_OK);
        EXPECT_EQ(facts.ifd_count, 2);
        ASSERT_NE(facts.width_at, 0u);
        ASSERT_NE(facts.height_at, 0u);
        EXPECT_EQ(qrl::exif_u32(tiff.data() + facts.width_at, big_endian), 640u);
        EXPECT_EQ(qrl::exif_u16(tiff.data() + facts.height_at, big_endian), 480u);

        const Bytes before = tiff;
        qrl::ExifUpdate too_tall;
        // 70000 is above 65535, the largest SHORT value, so the whole update is refused and the
        // block must stay byte for byte unchanged.
        too_tall.height = 70000; // a SHORT tag
        EXPECT_EQ(qrl::exif_update(tiff.data(), static_cast<uint32_t>(tiff.size()), too_tall), JPEG_DATA_ERROR);
        EXPECT_EQ(tiff, before);

        qrl::ExifUpdate update;
        update.orientation = 1;
        // 123456 needs the LONG width tag, while 777 fits the SHORT height. Dropping IFD1 unlinks
        // it, so a re-read counts one IFD and the block keeps its size.
        update.width = 123456;
        update.height = 777;
        update.drop_ifd1 = true;
        ASSERT_EQ(qrl::exif_update(tiff.data(), static_cast<uint32_t>(tiff.size()), update), JPEG_OK);
        ASSERT_EQ(qrl::read_exif(tiff.data(), static_cast<uint32_t>(tiff.size()), &facts), JPEG_OK);
        EXPECT_EQ(facts.orientation, 1);
        EXPECT_EQ(facts.ifd_count, 1);
        EXPECT_EQ(qrl::exif_u32(tiff.data() + facts.width_at, big_endian), 123456u);
        EXPECT_EQ(qrl::exif_u16(tiff.data() + facts.height_at, big_endian), 777u);
        EXPECT_EQ(tiff.size(), before.size());

        // An otherwise valid update is refused on a block whose IFD chain loops back to IFD0,
        // again without changing a byte.
        Bytes looped = exif_tiff(big_endian, 6, ExifDamage::loop_to_ifd0);
        const Bytes looped_before = looped;
        EXPECT_EQ(qrl::exif_update(looped.data(), static_cast<uint32_t>(looped.size()), update), JPEG_DATA_ERROR);
        EXPECT_EQ(looped, looped_before);
    }
}

} // namespace
} // namespace qrl_test
