// Decoding upright: streams made here with each EXIF orientation decode, with
// apply_orientation set, to the reference decoder's stored-order pixels
// turned by the test (from the EXIF definition of where row 0 and column 0
// of the stored image are seen); scales, regions in upright coordinates,
// bottom-up and padded buffers, file sources; the default keeps the stored
// order; layouts that cannot be turned are refused.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/codec.h"
#include "decode_test_util.h"
#include "metadata_test_util.h"
#include "support/oracle.h"

namespace qrl_test {
namespace {

// Where the stored image's row 0 and column 0 are seen (EXIF, tag 0x0112).
enum Side { top, bottom, left, right };
struct Placement {
    Side row0, column0;
};
constexpr Placement kPlacement[9] = {{top, left},   {top, left},   {top, right}, {bottom, right}, {bottom, left},
                                     {left, top},   {right, top},  {right, bottom}, {left, bottom}};

// The stored image (w x h, tightly packed) as the viewer sees it.
Bytes turned(const Bytes &stored, int w, int h, int channels, int orientation, int *out_w, int *out_h) {
    // The table only covers orientations 0 through 8, so turned must not be given any other value.
    // Entry 0 repeats entry 1, which lets the orientation index the table directly.
    const Placement p = kPlacement[orientation];
    // When the stored row 0 is seen at the left or right edge, stored rows become upright columns
    // and the dimensions swap. That is the case for orientations 5 to 8.
    const bool rows_are_columns = p.row0 == left || p.row0 == right;
    const int uw = rows_are_columns ? h : w, uh = rows_are_columns ? w : h;
    Bytes out(static_cast<size_t>(uw) * uh * channels);
    for (int y = 0; y < uh; ++y)
        for (int x = 0; x < uw; ++x) {
            int sy, sx;
            if (rows_are_columns) {
                // Example, orientation 6 (right, top) with a 3x2 stored image: the upright image
                // is 2x3, and upright (x=0, y=0) takes sy = 2-1-0 = 1 and sx = 0. So the viewer's
                // top-left pixel is the stored bottom-left pixel.
                sy = p.row0 == left ? x : uw - 1 - x;
                sx = p.column0 == top ? y : uh - 1 - y;
            } else {
                // Without a swap, only flips remain. For orientation 3 (bottom, right), upright
                // (0, 0) reads stored row h-1, column w-1.
                sy = p.row0 == top ? y : uh - 1 - y;
                sx = p.column0 == left ? x : uw - 1 - x;
            }
            for (int c = 0; c < channels; ++c)
                out[(static_cast<size_t>(y) * uw + x) * channels + c] =
                    stored[(static_cast<size_t>(sy) * w + sx) * channels + c];
        }
    *out_w = uw;
    *out_h = uh;
    return out;
}

// Returns the stream with an EXIF APP1 segment holding the given orientation. The big_endian flag
// is passed straight to exif_tiff.
Bytes tagged(const Bytes &jpeg, int orientation, bool big_endian = false) {
    return splice_segments(jpeg, {exif_app1(exif_tiff(big_endian, orientation))});
}

// The decode's result code, the buffer size the test asked for, and the decoded rows copied out
// top-down with any padding removed.
struct Upright {
    int32_t result = 0;
    int width = 0, height = 0;
    Bytes pixels;
};

// The defaults ask for a full-size memory decode to top-down RGB with no row padding. The header
// is read first and the orientation is applied. An all-zero roi asks for the whole image.
struct Ask {
    int32_t scale = 1;
    int32_t roi[4] = {0, 0, 0, 0}; // upright
    int32_t color = COLOR_RGB;
    int32_t channels = 3;
    bool file = false;
    bool bottom_up = false;
    int32_t pad = 0;
    bool read_header = true;
    // Copied into apply_orientation. A value of 0 keeps the stored order.
    int32_t apply = 1;
};

int32_t mode_of(const Ask &a) {
    // Any scale other than 2, 4 or 8 falls back to a full-size decode.
    int32_t mode = a.scale == 2 ? JPEG_IO_DECODE_HALF_FILE
                   : a.scale == 4 ? JPEG_IO_DECODE_QUARTER_FILE
                   : a.scale == 8 ? JPEG_IO_DECODE_EIGHTH_FILE
                                  : JPEG_IO_DECODE_FILE;
    // This assumes each memory decode mode is the matching file mode plus one.
    return a.file ? mode : mode + 1;
}

// Decodes with apply_orientation into a buffer of the upright (region) size,
// given the stored size the test knows; returns tightly packed rows.
Upright decode_upright(Bytes jpeg, const Ask &a, int stored_w, int stored_h, int orientation) {
    Upright u;
    TempJpeg temp(jpeg);
    Record r = make_record();
    r->apply_orientation = a.apply;
    // The memory buffer is set for file decodes too. The temporary file is written in every case
    // but read only when a.file is set.
    if (a.file) r->jpeg_file_name = temp.path().c_str();
    r->jpeg_buffer = jpeg.data();
    r->jpeg_buffer_size = static_cast<int32_t>(jpeg.size());
    // With read_header false, the decode runs on a record whose header was never read.
    if (a.read_header) {
        u.result = codec_read(r.get(), a.file ? JPEG_IO_READ_HEADER_FILE : JPEG_IO_READ_HEADER_MEM);
        if (u.result != JPEG_OK) return u;
    }
    // The upright image takes its width from the stored height only when the orientation is
    // applied and is 5 or more.
    const bool swap = a.apply != 0 && orientation >= 5;
    // The scaled size rounds up. For example, 37x21 at 1/8 gives (37+7)/8 = 5 by (21+7)/8 = 3, and
    // a swapping orientation then asks for 3x5.
    const int sw = (stored_w + a.scale - 1) / a.scale, sh = (stored_h + a.scale - 1) / a.scale;
    const int full_w = swap ? sh : sw, full_h = swap ? sw : sh;
    // The roi is x0, y0, x1, y1 in upright coordinates with exclusive ends, so the width is roi[2]
    // - roi[0].
    const bool region = a.roi[0] || a.roi[1] || a.roi[2] || a.roi[3];
    u.width = region ? a.roi[2] - a.roi[0] : full_w;
    u.height = region ? a.roi[3] - a.roi[1] : full_h;
    const size_t line = static_cast<size_t>(u.width) * a.channels + a.pad;
    // Filling with 0xCD lets the loop below check that the decoder left every pad byte untouched.
    Bytes buffer(line * u.height, 0xCD);
    r->image_pixels = buffer.data();
    r->image_width = u.width;
    // A negative height asks for bottom-up rows. The copy below reads the rows in reverse, so
    // u.pixels is always top-down.
    r->image_height = a.bottom_up ? -u.height : u.height;
    r->image_pad_bytes = a.pad;
    r->image_channels = a.channels;
    r->image_color = a.color;
    for (int i = 0; i < 4; ++i) r->props.roi[i] = a.roi[i];
    u.result = codec_read(r.get(), mode_of(a));
    u.pixels.resize(static_cast<size_t>(u.width) * u.height * a.channels);
    for (int y = 0; y < u.height; ++y) {
        const uint8_t *row = buffer.data() + line * static_cast<size_t>(a.bottom_up ? u.height - 1 - y : y);
        std::copy(row, row + static_cast<size_t>(u.width) * a.channels,
                  u.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * u.width * a.channels));
        // Any byte written into the row padding fails the test.
        for (int k = 0; k < a.pad; ++k) EXPECT_EQ(row[static_cast<size_t>(u.width) * a.channels + k], 0xCD);
    }
    return u;
}

struct StreamCase {
    const char *name;
    int width, height;
    int subsampling; // TJSAMP_*
    int flags;
};

// None of these sizes is a multiple of 8, so partial blocks at the right and bottom edges are
// turned as well.
const StreamCase kStreams[] = {
    {"s420_odd", 37, 21, TJSAMP_420, 0},
    {"s444", 33, 19, TJSAMP_444, 0},
    {"s422_progressive", 45, 30, TJSAMP_422, TJFLAG_PROGRESSIVE},
    {"gray", 29, 17, TJSAMP_GRAY, 0},
};

Bytes make_stream(const StreamCase &c) {
    TjEncodeOptions o;
    o.width = c.width;
    o.height = c.height;
    o.subsampling = c.subsampling;
    o.pixel_format = c.subsampling == TJSAMP_GRAY ? TJPF_GRAY : TJPF_RGB;
    o.flags = c.flags;
    return tj_encode(o);
}

class EveryOrientation : public ::testing::TestWithParam<int> {};

TEST_P(EveryOrientation, MatchesTheReferenceTurned) {
    const int orientation = GetParam();
    for (const StreamCase &c : kStreams) {
        const bool gray = c.subsampling == TJSAMP_GRAY;
        const int channels = gray ? 1 : 3;
        const Bytes stored = make_stream(c);
        // Even orientations get a big-endian TIFF block and odd ones a little-endian block, so the
        // suite parses both byte orders.
        const Bytes jpeg = tagged(stored, orientation, orientation % 2 == 0);
        for (int scale : {1, 2, 4, 8}) {
            SCOPED_TRACE(std::string(c.name) + " 1/" + std::to_string(scale));
            // The reference decodes the untagged stream at the same scale, giving stored-order
            // pixels that the test then turns itself.
            const DecodedImage ref = tj_decode_scaled(stored.data(), stored.size(), gray ? TJPF_GRAY : TJPF_RGB,
                                                      kTjAccurate | kOracleNoBlockSmoothing, scale);
            ASSERT_TRUE(ref.ok()) << ref.error;
            int uw = 0, uh = 0;
            const Bytes expected = turned(ref.pixels, ref.width, ref.height, channels, orientation, &uw, &uh);
            Ask a;
            a.scale = scale;
            a.channels = channels;
            a.color = gray ? COLOR_GRAY : COLOR_RGB;
            // decode_upright is given the unscaled stored size and derives the scaled upright size
            // from it.
            const Upright u = decode_upright(jpeg, a, c.width, c.height, orientation);
            ASSERT_EQ(u.result, JPEG_OK) << codec_error_text(u.result);
            ASSERT_EQ(u.width, uw);
            ASSERT_EQ(u.height, uh);
            // Our transforms and colour conversion round a little differently
            // from the reference (the limits of every oracle test here); the
            // upright decode is held to those limits against the reference
            // turned, and exactly to our own stored-order decode turned.
            EXPECT_TRUE(images_close("orient" + std::to_string(orientation) + "_" + c.name + "_" +
                                         std::to_string(scale),
                                     u.pixels.data(), 0, expected.data(), 0, uw, uh, channels,
                                     Limits{4, 0.6, 0.0}));
            // The same tagged stream decoded with apply = 0 gives our own stored-order pixels.
            // Turning those must match the upright decode byte for byte.
            Ask stored_order = a;
            stored_order.apply = 0;
            const Upright ours = decode_upright(jpeg, stored_order, c.width, c.height, orientation);
            ASSERT_EQ(ours.result, JPEG_OK);
            int ow = 0, oh = 0;
            EXPECT_EQ(u.pixels, turned(ours.pixels, ours.width, ours.height, channels, orientation, &ow, &oh));
        }
    }
}

// Regions in upright coordinates equal the same rectangle of the whole
// upright image; in bottom-up, padded and file buffers too.
TEST_P(EveryOrientation, RegionsAreUprightRectangles) {
    const int orientation = GetParam();
    // s420_odd, a 37x21 stream with 4:2:0 subsampling.
    const StreamCase &c = kStreams[0];
    const Bytes jpeg = tagged(make_stream(c), orientation);
    for (int scale : {1, 2}) {
        Ask whole;
        whole.scale = scale;
        const Upright full = decode_upright(jpeg, whole, c.width, c.height, orientation);
        ASSERT_EQ(full.result, JPEG_OK);
        struct Region {
            int x0, y0, x1, y1;
        };
        // The regions are: the top-left quarter, a block reaching the right and bottom edges, an
        // inset rectangle, and the single last pixel.
        const Region regions[] = {{0, 0, full.width / 2, full.height / 2},
                                  {full.width / 3, full.height / 4, full.width, full.height},
                                  {1, 2, full.width - 1, full.height - 3},
                                  {full.width - 1, full.height - 1, full.width, full.height}};
        for (const Region &g : regions) {
            // Variant 0 is a top-down memory buffer, 1 is bottom-up with 3 pad bytes per row, and
            // 2 is a file source.
            for (int variant = 0; variant < 3; ++variant) {
                Ask a;
                a.scale = scale;
                a.roi[0] = g.x0;
                a.roi[1] = g.y0;
                a.roi[2] = g.x1;
                a.roi[3] = g.y1;
                a.bottom_up = variant == 1;
                a.pad = variant == 1 ? 3 : 0;
                a.file = variant == 2;
                SCOPED_TRACE("1/" + std::to_string(scale) + " region " + std::to_string(g.x0) + "," +
                             std::to_string(g.y0) + "-" + std::to_string(g.x1) + "," + std::to_string(g.y1) +
                             " variant " + std::to_string(variant));
                const Upright u = decode_upright(jpeg, a, c.width, c.height, orientation);
                // Either success code is accepted for a region decode.
                ASSERT_TRUE(u.result == JPEG_ROI_OK || u.result == JPEG_OK) << codec_error_text(u.result);
                const Bytes expected = crop(full.pixels, full.width, 3, g.x0, g.y0, g.x1, g.y1);
                EXPECT_EQ(u.pixels, expected);
            }
        }
    }
}

// Range(1, 9) yields orientations 1 through 8, and each test is named after its orientation.
INSTANTIATE_TEST_SUITE_P(Tags, EveryOrientation, ::testing::Range(1, 9),
                         [](const ::testing::TestParamInfo<int> &p) { return "orientation" + std::to_string(p.param); });

// Regions one after another on the same record (the second starts from the
// pending scan and its row index), for orientations whose upright rows run
// bottom to top or right to left in the stored image.
TEST(Orientation, SuccessiveRegionsOnOneRecord) {
    const StreamCase &c = kStreams[0];
    for (int orientation : {3, 6, 7, 8}) {
        SCOPED_TRACE(orientation);
        Bytes jpeg = tagged(make_stream(c), orientation);
        Ask whole;
        const Upright full = decode_upright(jpeg, whole, c.width, c.height, orientation);
        ASSERT_EQ(full.result, JPEG_OK);
        // The header is read once. The three region decodes below then reuse this record with no
        // header read in between.
        Record r = make_record();
        r->apply_orientation = 1;
        r->jpeg_buffer = jpeg.data();
        r->jpeg_buffer_size = static_cast<int32_t>(jpeg.size());
        ASSERT_EQ(codec_read(r.get(), JPEG_IO_READ_HEADER_MEM), JPEG_OK);
        // The second region lies at the bottom, and the third starts above where the second began.
        // The record must therefore handle a region that lies before one already decoded.
        const int32_t regions[3][4] = {{0, 0, full.width, 5},
                                       {2, full.height - 6, full.width - 1, full.height},
                                       {1, 3, 6, 9}};
        for (const auto &g : regions) {
            const int w = g[2] - g[0], h = g[3] - g[1];
            // Each buffer is exactly the region's size with no padding. Its image_height is
            // positive, so rows are top-down.
            Bytes pixels(static_cast<size_t>(w) * h * 3, 0);
            r->image_pixels = pixels.data();
            r->image_width = w;
            r->image_height = h;
            r->image_channels = 3;
            r->image_color = COLOR_RGB;
            for (int i = 0; i < 4; ++i) r->props.roi[i] = g[i];
            const int32_t result = codec_read(r.get(), JPEG_IO_DECODE_MEM);
            ASSERT_TRUE(result == JPEG_ROI_OK || result == JPEG_OK) << codec_error_text(result);
            EXPECT_EQ(pixels, crop(full.pixels, full.width, 3, g[0], g[1], g[2], g[3]));
        }
    }
}

TEST(Orientation, DefaultKeepsTheStoredOrderAndDamagedExifIsIgnored) {
    const StreamCase &c = kStreams[0];
    const Bytes stored = make_stream(c);
    Ask plain;
    // The untagged stream decoded with orientation on serves as the stored-order reference, since
    // there is nothing to turn.
    const Upright reference = decode_upright(stored, plain, c.width, c.height, 1);
    ASSERT_EQ(reference.result, JPEG_OK);
    Ask off;
    off.apply = 0;
    // Orientation 6 is in the tag, but with apply = 0 the pixels and size must match the untagged
    // decode.
    const Upright kept = decode_upright(tagged(stored, 6), off, c.width, c.height, 6);
    ASSERT_EQ(kept.result, JPEG_OK);
    EXPECT_EQ(kept.pixels, reference.pixels);
    // The damaged EXIF block still names orientation 6. The decode must succeed and keep the
    // stored order, which is why orientation 1 is passed for the size.
    const Bytes damaged = splice_segments(stored, {exif_app1(exif_tiff(false, 6, ExifDamage::loop_to_ifd0))});
    const Upright looped = decode_upright(damaged, plain, c.width, c.height, 1);
    ASSERT_EQ(looped.result, JPEG_OK);
    EXPECT_EQ(looped.pixels, reference.pixels);
}

TEST(Orientation, ADecodeWithoutAHeaderReadTurnsToo) {
    const StreamCase &c = kStreams[1];
    // s444 is 33x19, and orientation 8 swaps it to an upright 19x33.
    const Bytes jpeg = tagged(make_stream(c), 8);
    Ask with_header;
    const Upright a = decode_upright(jpeg, with_header, c.width, c.height, 8);
    Ask without;
    without.read_header = false;
    // Both memory and file sources must find the orientation without a prior header read.
    for (bool file : {false, true}) {
        without.file = file;
        const Upright b = decode_upright(jpeg, without, c.width, c.height, 8);
        ASSERT_EQ(b.result, JPEG_OK);
        // The upright width is the stored height, 19.
        EXPECT_EQ(b.width, c.height);
        EXPECT_EQ(b.pixels, a.pixels);
    }
}

TEST(Orientation, LayoutsThatCannotBeTurnedAreRefused) {
    TjEncodeOptions o;
    o.width = 32;
    o.height = 16;
    o.subsampling = TJSAMP_422;
    const Bytes jpeg = tagged(tj_encode(o), 6);
    Ask packed;
    // Two-channel YCbCr output together with orientation 6 is refused with JPEG_NOT_SUPPORTED.
    packed.color = COLOR_YCBCR;
    packed.channels = 2;
    EXPECT_EQ(decode_upright(jpeg, packed, 32, 16, 6).result, JPEG_NOT_SUPPORTED);
    // The same layout with orientation 1 decodes as before.
    EXPECT_EQ(decode_upright(tagged(tj_encode(o), 1), packed, 32, 16, 1).result, JPEG_OK);

    Bytes data = jpeg;
    // The record asks for a plain RGB layout sized for the upright 16x32 image, but also sets
    // interrupt_after_mcu. With the orientation applied, the decode is refused.
    Record r = make_record();
    r->apply_orientation = 1;
    r->jpeg_buffer = data.data();
    r->jpeg_buffer_size = static_cast<int32_t>(data.size());
    ASSERT_EQ(codec_read(r.get(), JPEG_IO_READ_HEADER_MEM), JPEG_OK);
    Bytes pixels(32 * 16 * 3);
    r->image_pixels = pixels.data();
    r->image_width = 16;
    r->image_height = 32;
    r->image_channels = 3;
    r->image_color = COLOR_RGB;
    r->props.interrupt_after_mcu = 1;
    EXPECT_EQ(codec_read(r.get(), JPEG_IO_DECODE_MEM), JPEG_NOT_SUPPORTED);
}

} // namespace
} // namespace qrl_test
