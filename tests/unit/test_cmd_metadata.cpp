// `quorrel encode --icc/--exif/--xmp` and a PNG input's iCCP profile carried
// into the JPEG file by default (runs the built program).
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "cmd_test_util.h"
#include "codec/codec.h"
#include "metadata_test_util.h"
#include "support/oracle.h"

namespace {

using namespace qrl_cmd_test;
using qrl_test::Bytes;

fs::path dir() { return work_dir("test_cmd_metadata"); }

CliRun run(const std::string &args) { return run_cli(dir(), args); }

// An 8 x 4 RGB PNG, with an iCCP chunk when `profile` is not empty.
bool write_png_with_profile(const std::string &path, const Bytes &profile) {
    // If the file cannot be opened the function returns false before any libpng structure exists,
    // so nothing needs to be destroyed on that path.
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    // setjmp returns 0 on the direct call; if libpng reports an error it jumps back here with a
    // nonzero value, skipping the rest of the block so that ok stays false and control falls
    // through to the cleanup below.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, 8, 4, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        // An empty profile writes no iCCP chunk at all, which gives the untagged PNG the second
        // test needs; "test" is the profile name stored in the chunk.
        if (!profile.empty())
            png_set_iCCP(png, info, "test", PNG_COMPRESSION_TYPE_BASE, profile.data(),
                         static_cast<png_uint_32>(profile.size()));
        png_write_info(png, info);
        std::vector<uint8_t> row(8 * 3);
        for (int y = 0; y < 4; ++y) {
            // The sample values wrap through the uint8_t cast: for y = 3 and i = 23, 23 * 9 + 3 *
            // 40 = 327, stored as 71.
            for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 9 + y * 40);
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    // Runs on success and after a libpng error alike, so the structures and the file are released
    // on both paths.
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return ok;
}

// Holds what read_metadata gets from one JPEG: the header read's result code, the three metadata
// blobs and the orientation taken from the record.
struct Found {
    int32_t result = 0;
    Bytes icc, exif, xmp;
    int32_t orientation = 0;
};

// Reads only the header, then copies out each metadata kind; the record is zero-filled by calloc
// before codec_init and is freed by codec_free before std::free releases the allocation itself.
Found read_metadata(const std::string &path) {
    Found found;
    auto *r = static_cast<JPEG_CODEC_RECORD *>(std::calloc(1, sizeof(JPEG_CODEC_RECORD)));
    EXPECT_EQ(codec_init(r), JPEG_OK);
    r->jpeg_file_name = path.c_str();
    found.result = codec_read(r, JPEG_IO_READ_HEADER_FILE);
    // Two calls per kind: the first passes no buffer and a capacity of 0 and is used only for the
    // size it writes; the second fills a buffer of exactly that size and must return JPEG_OK.
    auto fetch = [&](int32_t kind, Bytes &out) {
        int32_t size = 0;
        (void)codec_metadata_copy(r, kind, 0, nullptr, 0, &size);
        out.resize(static_cast<size_t>(size));
        EXPECT_EQ(codec_metadata_copy(r, kind, 0, out.data(), size, &size), JPEG_OK);
    };
    fetch(METADATA_ICC_PROFILE, found.icc);
    fetch(METADATA_EXIF, found.exif);
    fetch(METADATA_XMP, found.xmp);
    // The orientation is copied out of the record here, before codec_free releases it.
    found.orientation = r->metadata.orientation;
    (void)codec_free(r);
    std::free(r);
    return found;
}

class CmdMetadata : public ::testing::Test {
protected:
    void SetUp() override { QRL_REQUIRE_CLI(); }
};

// The same ICC and XMP files go with two EXIF files, one holding the bare TIFF data and one with
// the six-byte Exif identifier in front; both must read back as the bare TIFF, so the identifier
// is not written twice.
TEST_F(CmdMetadata, EncodeWritesTheGivenFiles) {
    const std::string png = (dir() / "plain.png").string();
    ASSERT_TRUE(write_png_with_profile(png, {}));
    const Bytes icc = qrl_test::icc_profile_with_description("From a file", false, 70000);
    // The orientation of 6 given here is what the read-back orientation is checked against below.
    const Bytes tiff = qrl_test::exif_tiff(false, 6);
    Bytes exif_with_id = {'E', 'x', 'i', 'f', 0, 0};
    exif_with_id.insert(exif_with_id.end(), tiff.begin(), tiff.end());
    const std::string packet = "<x:xmpmeta/>";
    const std::string icc_file = write_bytes(dir() / "p.icc", icc);
    const std::string exif_file = write_bytes(dir() / "e.exif", tiff);
    const std::string exif_id_file = write_bytes(dir() / "e_id.exif", exif_with_id);
    const std::string xmp_file = write_bytes(dir() / "x.xmp", Bytes(packet.begin(), packet.end()));
    // Both passes write the same out.jpg, so each read checks only the file written by that pass.
    for (const std::string &exif : {exif_file, exif_id_file}) {
        const std::string out = (dir() / "out.jpg").string();
        const CliRun r = run("encode " + quote(png) + " -o " + quote(out) + " --icc " + quote(icc_file) +
                             " --exif " + quote(exif) + " --xmp " + quote(xmp_file));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const Found f = read_metadata(out);
        ASSERT_EQ(f.result, JPEG_OK);
        EXPECT_EQ(f.icc, icc);
        EXPECT_EQ(f.exif, tiff) << "the identifier is written once";
        EXPECT_EQ(f.xmp, Bytes(packet.begin(), packet.end()));
        EXPECT_EQ(f.orientation, 6);
    }
    // A missing --icc file must end with exit code 1 and an error message naming the file.
    const CliRun missing = run("encode " + quote(png) + " -o " + quote((dir() / "x.jpg").string()) +
                               " --icc " + quote((dir() / "none.icc").string()));
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("none.icc"), std::string::npos) << missing.err;
}

// Three encodes: the PNG's own iCCP profile is carried over by default, a profile given with --icc
// replaces it, and a PNG without iCCP gives a JPEG with no profile.
TEST_F(CmdMetadata, PngProfileIsKeptUnlessAnotherIsGiven) {
    const Bytes profile = qrl_test::icc_profile_with_description("PNG profile", true, 3000);
    const std::string png = (dir() / "tagged.png").string();
    ASSERT_TRUE(write_png_with_profile(png, profile));
    const std::string out = (dir() / "tagged.jpg").string();
    CliRun r = run("encode " + quote(png) + " -o " + quote(out));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_metadata(out).icc, profile);

    const Bytes other = qrl_test::pattern_bytes(500, 3);
    const std::string other_file = write_bytes(dir() / "other.icc", other);
    r = run("encode " + quote(png) + " -o " + quote(out) + " --icc " + quote(other_file));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_metadata(out).icc, other);

    const std::string plain = (dir() / "plain.png").string();
    ASSERT_TRUE(write_png_with_profile(plain, {}));
    r = run("encode " + quote(plain) + " -o " + quote(out));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(read_metadata(out).icc.empty());
}

// A 24 x 10 JPEG is decoded untagged and with an orientation 6 EXIF block spliced in; --no-orient
// must give the same bytes as the untagged file, and the default decode must give the turned 10 x
// 24 image.
TEST_F(CmdMetadata, DecodeTurnsByDefaultAndNoOrientKeepsTheStoredOrder) {
    qrl_test::TjEncodeOptions o;
    o.width = 24;
    o.height = 10;
    o.subsampling = TJSAMP_444;
    const Bytes stored = qrl_test::tj_encode(o);
    const std::string plain = write_bytes(dir() / "plain.jpg", stored);
    const std::string tagged =
        write_bytes(dir() / "tagged.jpg", qrl_test::splice_segments(stored, {qrl_test::exif_app1(qrl_test::exif_tiff(true, 6))}));
    const std::string a = (dir() / "a.ppm").string(), b = (dir() / "b.ppm").string(), c = (dir() / "c.ppm").string();
    ASSERT_EQ(run("decode " + quote(plain) + " -o " + quote(a)).exit_code, 0);
    ASSERT_EQ(run("decode " + quote(tagged) + " -o " + quote(b) + " --no-orient").exit_code, 0);
    ASSERT_EQ(run("decode " + quote(tagged) + " -o " + quote(c)).exit_code, 0);
    const Bytes stored_ppm = qrl_test::read_file_bytes(a);
    EXPECT_EQ(qrl_test::read_file_bytes(b), stored_ppm);
    const Bytes upright = qrl_test::read_file_bytes(c);
    // Width and height are swapped in the turned output: 10 wide and 24 tall, so the file is this
    // header plus 24 * 10 * 3 bytes.
    const std::string header = "P6\n10 24\n255\n";
    ASSERT_EQ(upright.size(), header.size() + 24 * 10 * 3);
    EXPECT_EQ(std::string(upright.begin(), upright.begin() + static_cast<std::ptrdiff_t>(header.size())), header);
    // Turned 90 degrees clockwise: the stored row 0 is the right column.
    const size_t skip = std::string("P6\n24 10\n255\n").size();
    for (int x = 0; x < 24; ++x)
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(upright[header.size() + (static_cast<size_t>(x) * 10 + 9) * 3 + ch],
                      stored_ppm[skip + static_cast<size_t>(x) * 3 + ch]);
    // A region counts in upright pixels.
    const std::string d = (dir() / "d.ppm").string();
    // A region of 5,3,4,7 gives a 4 x 7 output, so its last two numbers are taken as width and
    // height in upright coordinates.
    ASSERT_EQ(run("decode " + quote(tagged) + " -o " + quote(d) + " --region 5,3,4,7").exit_code, 0);
    const Bytes region = qrl_test::read_file_bytes(d);
    EXPECT_EQ(std::string(region.begin(), region.begin() + 10), "P6\n4 7\n255");
}

} // namespace
