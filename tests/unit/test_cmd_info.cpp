// `quorrel info` and `quorrel thumbnail` end to end (runs the built program).
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd_test_util.h"
#include "metadata_test_util.h"
#include "stream_builder.h"
#include "support/corpus.h"
#include "support/oracle.h"

namespace {

using namespace qrl_cmd_test;
using namespace qrl_stream;

// Runs the built program's info and thumbnail commands on JPEG streams assembled from
// stream_builder segments, metadata helpers and a libjpeg encoder. The checks search the output
// text for substrings. info --json prints one line per file, and lines() splits the output so each
// file's facts are checked separately. A file that cannot be read still gets its own line, and it
// makes the exit status 1. thumbnail writes the JFIF thumbnail out as a PPM.
fs::path dir() { return work_dir("test_cmd_info"); }

CliRun run(const std::string &args) { return run_cli(dir(), args); }

// Keeps only lines ended by '\n'. Text after the last newline is dropped, and an empty string
// gives no lines.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

class CmdInfo : public ::testing::Test {
protected:
    void SetUp() override { QRL_REQUIRE_CLI(); }
};

// SOI, a JFIF APP0 carrying a 4 x 3 thumbnail, a COM segment containing a double quote, and a
// restart interval of 5. A minimal 33 x 17 stream follows without its own first two bytes (its
// SOI), so the file has a single start marker.
Bytes thumbnail_stream() {
    Bytes s = marker(0xD8);
    append(s, segment(0xE0, jfif_payload(4, 3)));
    append(s, segment(0xFE, {'h', 'i', '"', '!'}));
    append(s, segment(0xDD, {0x00, 0x05}));
    const Bytes rest = minimal_stream(33, 17);
    s.insert(s.end(), rest.begin() + 2, rest.end());
    return s;
}

TEST_F(CmdInfo, JsonLinesCarryTheHeaderFacts) {
    const std::string thumb = write_bytes(dir() / "thumb.jpg", thumbnail_stream());
    qrl_test::LibjpegEncodeOptions o;
    o.width = 24;
    o.height = 16;
    o.layout = qrl_test::JpegLayout::cmyk;
    const std::string cmyk = write_bytes(dir() / "cmyk.jpg", qrl_test::libjpeg_encode(o));
    // Only SOI and a lossless (0xC3) frame header. info still reports the frame type, but with a
    // nonzero result.
    Bytes lossless = marker(0xD8);
    append(lossless, segment(0xC3, sof_payload(16, 16, {{1, 0x11, 0}})));
    const std::string refused = write_bytes(dir() / "lossless.jpg", lossless);

    const CliRun r = run("info --json '" + thumb + "' '" + cmyk + "'");
    EXPECT_EQ(r.exit_code, 0);
    const std::vector<std::string> l = lines(r.out);
    ASSERT_EQ(l.size(), 2u) << r.out;
    for (const char *key : {"\"file\":", "\"width\":", "\"height\":", "\"channels\":", "\"color\":",
                            "\"subsampling\":", "\"thumbnail_width\":", "\"thumbnail_height\":", "\"result\":",
                            "\"message\":"})
        EXPECT_TRUE(has(l[0], key)) << key << " in " << l[0];
    EXPECT_TRUE(has(l[0], "\"width\":33,\"height\":17,\"channels\":3,\"color\":3,\"subsampling\":1")) << l[0];
    EXPECT_TRUE(has(l[0], "\"thumbnail_width\":4,\"thumbnail_height\":3")) << l[0];
    EXPECT_TRUE(has(l[0], "\"frame_type\":\"baseline\"")) << l[0];
    EXPECT_TRUE(has(l[0], "\"restart_interval\":5")) << l[0];
    EXPECT_TRUE(has(l[0], "{\"id\":1,\"h\":2,\"v\":2,\"quant_table\":0}")) << l[0];
    EXPECT_TRUE(has(l[0], "\"jfif_version\":\"1.02\"")) << l[0];
    // The comment's double quote must appear JSON-escaped with a backslash.
    EXPECT_TRUE(has(l[0], "\"comment\":\"hi\\\"!\"")) << l[0];
    EXPECT_TRUE(has(l[0], "\"result\":0,\"message\":\"Success\"")) << l[0];
    EXPECT_TRUE(has(l[1], "\"channels\":4,\"color\":5")) << l[1];
    EXPECT_TRUE(has(l[1], "\"adobe_transform\":0")) << l[1];

    const CliRun bad = run("info --json '" + refused + "' '" + thumb + "'");
    // Exit status 1 when any file fails, even though the second file reads and gets its own line.
    EXPECT_EQ(bad.exit_code, 1) << "one file could not be read";
    const std::vector<std::string> bl = lines(bad.out);
    ASSERT_EQ(bl.size(), 2u);
    EXPECT_TRUE(has(bl[0], "\"result\":-29")) << bl[0];
    EXPECT_TRUE(has(bl[0], "\"frame_type\":\"lossless\"")) << bl[0];
    EXPECT_TRUE(has(bl[1], "\"result\":0")) << bl[1];

    const CliRun text = run("info '" + thumb + "'");
    EXPECT_EQ(text.exit_code, 0);
    EXPECT_TRUE(has(text.out, "33 x 17")) << text.out;
    EXPECT_TRUE(has(text.out, "thumbnail:        4 x 3")) << text.out;
}

TEST_F(CmdInfo, ThumbnailIsWrittenAsPpm) {
    const std::string thumb = write_bytes(dir() / "thumb2.jpg", thumbnail_stream());
    const std::string out = (dir() / "thumb.ppm").string();
    const CliRun r = run("thumbnail '" + thumb + "' -o '" + out + "'");
    ASSERT_EQ(r.exit_code, 0);
    const std::vector<uint8_t> ppm = qrl_test::read_file_bytes(out);
    const std::string header = "P6\n4 3\n255\n";
    // A 4 x 3 RGB thumbnail is 36 bytes after the header, and the test expects them to be 0, 1,
    // ..., 35 in order.
    ASSERT_EQ(ppm.size(), header.size() + 36);
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + static_cast<long>(header.size())), header);
    for (int i = 0; i < 36; ++i) EXPECT_EQ(ppm[header.size() + static_cast<size_t>(i)], i) << i;

    const std::string none = write_bytes(dir() / "none.jpg", minimal_stream());
    // A stream without a JFIF thumbnail makes the command exit with status 1.
    EXPECT_EQ(run("thumbnail '" + none + "' -o '" + out + "'").exit_code, 1) << "no thumbnail";
}

TEST_F(CmdInfo, MetadataKeys) {
    namespace mt = qrl_test;
    // A 70000-byte profile exceeds the 65535-byte limit of one segment length, so it must span
    // several APP2 segments that info has to join.
    const Bytes profile = mt::icc_profile_with_description("Wide Test RGB", false, 70000);
    std::vector<Bytes> segments = mt::icc_chunks(profile);
    segments.push_back(mt::exif_app1(mt::exif_tiff(true, 6)));
    segments.push_back(mt::xmp_app1("<x:xmpmeta/>"));
    segments.push_back(mt::com_segment("one"));
    segments.push_back(mt::com_segment("two"));
    const std::string tagged = write_bytes(dir() / "tagged.jpg", mt::splice_segments(minimal_stream(33, 17), segments));
    const std::string plain = write_bytes(dir() / "plain.jpg", minimal_stream(33, 17));

    const CliRun r = run("info --json '" + tagged + "' '" + plain + "'");
    EXPECT_EQ(r.exit_code, 0);
    const std::vector<std::string> l = lines(r.out);
    ASSERT_EQ(l.size(), 2u) << r.out;
    EXPECT_TRUE(has(l[0], "\"orientation\":6,\"icc_profile_size\":70000,\"icc_description\":\"Wide Test RGB\","
                          "\"exif_size\":" + std::to_string(mt::exif_tiff(true, 6).size()) +
                          ",\"xmp_size\":12,\"comments\":[\"one\",\"two\"]"))
        << l[0];
    // A file with none of the metadata still lists every key, with null values and an empty
    // comment array.
    EXPECT_TRUE(has(l[1], "\"orientation\":null,\"icc_profile_size\":null,\"icc_description\":null,"
                          "\"exif_size\":null,\"xmp_size\":null,\"comments\":[]"))
        << l[1];

    const CliRun text = run("info '" + tagged + "'");
    EXPECT_EQ(text.exit_code, 0);
    EXPECT_TRUE(has(text.out, "orientation:      6 (rotated 90 clockwise to view)")) << text.out;
    EXPECT_TRUE(has(text.out, "ICC profile:      70000 bytes, \"Wide Test RGB\"")) << text.out;
    EXPECT_TRUE(has(text.out, "XMP:              12 bytes")) << text.out;
    EXPECT_TRUE(has(text.out, "comments:         2\n    one\n    two\n")) << text.out;
}

} // namespace
