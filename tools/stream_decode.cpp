/*
 * Decides whether a JPEG decode can go strip by strip and, if it can, runs it. A header read comes
 * first, then one region decode per strip into a reused buffer, and each strip goes to a
 * StreamWriter before the next is decoded. Whenever the whole-image path should take over,
 * decode_in_strips sets `declined` instead of returning an error. It clears the record's pixel
 * pointer and region so the record can be reused.
 */
#include "stream_decode.h"

#include "pixel_convert.h"

#include <algorithm>
#include <cstring>

namespace qrl_tools {

namespace {

// The first frame header's marker, or 0 when none is found.
uint8_t frame_marker(const std::vector<uint8_t> &data) {
    // Starts just after the SOI marker. Each step expects a marker at i, and a byte that is not
    // 0xFF means the walk has lost sync, so it gives up with 0.
    size_t i = 2;
    while (i + 3 < data.size()) {
        if (data[i] != 0xFF) return 0;
        const uint8_t code = data[i + 1];
        if (code == 0xFF) {
            ++i;
            continue;
        }
        // The range SOF0 to SOF15, leaving out C4, C8 and CC, which share that range but are not
        // frame headers.
        if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) return code;
        if (code == 0xD8 || (code >= 0xD0 && code <= 0xD7) || code == 0x01) {
            i += 2;
            continue;
        }
        if (code == 0xDA || code == 0xD9) return 0;
        // Skips the segment's two-byte big-endian length, which counts itself: bytes 00 10 move i
        // by 2 + 16 = 18.
        i += 2 + (static_cast<size_t>(data[i + 2]) << 8 | data[i + 3]);
    }
    return 0;
}

int32_t full_mode(int scale) {
    switch (scale) {
    case 2: return JPEG_IO_DECODE_HALF_MEM;
    case 4: return JPEG_IO_DECODE_QUARTER_MEM;
    case 8: return JPEG_IO_DECODE_EIGHTH_MEM;
    default: return JPEG_IO_DECODE_MEM;
    }
}

} // namespace

bool can_decode_in_strips(const std::vector<uint8_t> &jpeg, const DecodeRequest &o) {
    if (o.color == OutColor::ycbcr || o.bottom_up || o.pad != 0 || o.incremental) return false;
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
    const uint8_t sof = frame_marker(jpeg);
    return sof == 0xC0 || sof == 0xC1 || sof == 0xC2;
}

std::string decode_in_strips(JPEG_CODEC_RECORD *rec, std::vector<uint8_t> &jpeg, const DecodeRequest &o,
                             const std::string &path, ImageFormat format, int png_level, int &width, int &height,
                             int &channels_out, bool &write_failed, bool &declined) {
    write_failed = false;
    declined = false;
    if (jpeg.empty()) return "the file is empty";
    if (jpeg.size() > 0x7FFFFFFFu) return "the file is too large";
    rec->jpeg_buffer = jpeg.data();
    rec->jpeg_buffer_size = static_cast<int32_t>(jpeg.size());
    int32_t rc = codec_read(rec, JPEG_IO_READ_HEADER_MEM);
    const int32_t orientation = rec->metadata.orientation;
    if (rc != JPEG_OK || (o.orient && orientation >= 2 && orientation <= 8) ||
        (rec->jpeg_channels == 4 && o.color != OutColor::cmyk)) {
        declined = true;
        return {};
    }
    // Colour coding the header read leaves open (no Adobe segment), as the
    // whole-image path settles it.
    if (rgb_component_ids(rec)) rec->jpeg_color = COLOR_RGB;
    else if (rec->jpeg_channels == 4 && rec->props.adobe_found == 0) rec->jpeg_color = COLOR_CMYK;

    int channels = 3;
    int32_t color = COLOR_RGB;
    const char *tuple_type = nullptr;
    switch (o.color) {
    case OutColor::rgb: break;
    case OutColor::bgr: color = COLOR_BGR; break;
    case OutColor::gray: color = COLOR_GRAY; channels = 1; break;
    case OutColor::cmyk: color = COLOR_CMYK; channels = 4; tuple_type = "CMYK"; break;
    case OutColor::ycbcr: return "YCbCr output is not decoded in strips";
    }

    // The scaled size rounds up: a width of 1001 at scale 8 gives (1001 + 7) / 8 = 126.
    const int full_w = (rec->jpeg_width + o.scale - 1) / o.scale;
    const int full_h = (rec->jpeg_height + o.scale - 1) / o.scale;
    int x0 = 0, y0 = 0, w = full_w, h = full_h;
    if (o.region) {
        if (o.region_x >= full_w || o.region_y >= full_h)
            return "the region starts outside the " + std::to_string(full_w) + "x" + std::to_string(full_h) +
                   " image";
        x0 = o.region_x;
        y0 = o.region_y;
        // The region is clipped to the scaled image, so a width or height that is too large
        // shrinks instead of failing.
        w = std::min(o.region_w, full_w - o.region_x);
        h = std::min(o.region_h, full_h - o.region_y);
    }
    if (w < 1 || h < 1) return "the image is empty";

    const size_t stride = static_cast<size_t>(w) * channels;
    const uint64_t rows_for_bytes = kStripBytes / stride;
    // Takes the rows that fit in kStripBytes, rounded down to a multiple of 16 and kept between 16
    // and 65536. A 3000-pixel RGB row is 9000 bytes, and 4194304 / 9000 = 466, which rounds down
    // to 464 rows.
    const int strip_rows = static_cast<int>(std::clamp<uint64_t>(rows_for_bytes & ~uint64_t{15}, 16, 1u << 16));
    const int first_rows = std::min(h, strip_rows);

    StreamWriter writer;
    std::string error = writer.open(path, format, w, h, channels, tuple_type, png_level);
    if (!error.empty()) {
        write_failed = true;
        return error;
    }
    // Sized once. Later strips never exceed strip_rows, and first_rows equals strip_rows unless
    // the whole image is shorter than one strip.
    std::vector<uint8_t> strip(stride * static_cast<size_t>(first_rows));
    const int32_t mode = full_mode(o.scale);
    rec->image_pad_bytes = 0;
    rec->image_channels = channels;
    rec->image_color = color;
    rec->image_subsampling = SUBSAMPLING_NONE;
    rec->props.dct_method = o.fast ? 0 : 1;
    rec->props.smooth_upsampling = o.smooth ? 1 : 0;
    rec->props.interrupt_after_mcu = 0;
    for (int y = 0; y < h && error.empty();) {
        // Strips end on multiples of 16 rows of the output image.
        int rows = std::min(h - y, strip_rows - ((y0 + y) % 16 == 0 ? 0 : (y0 + y) % 16));
        rows = std::max(1, std::min(rows, h - y));
        rec->image_pixels = strip.data();
        rec->image_width = w;
        rec->image_height = rows;
        // Left, top, right and bottom, with exclusive ends, in the same scaled coordinates as
        // full_w and full_h.
        const int32_t roi[4] = {x0, y0 + y, x0 + w, y0 + y + rows};
        std::memcpy(rec->props.roi, roi, sizeof(roi));
        rc = codec_read(rec, mode);
        // A strip that met the end of the data may still succeed (the rest
        // decodes from zero bits); valid_rows then falls short of the image.
        const bool cut_short = rec->props.valid_rows >= 0 && rec->props.valid_rows < full_h;
        if ((rc != JPEG_OK && rc != JPEG_ROI_OK) || cut_short) {
            // Removes the partial temporary file, so a declined decode leaves no output behind.
            writer.abandon();
            rec->image_pixels = nullptr;
            std::memset(rec->props.roi, 0, sizeof(rec->props.roi));
            declined = true;
            return {};
        }
        error = writer.write_rows(strip.data(), stride, rows);
        write_failed = !error.empty();
        y += rows;
    }
    // Cleared after success and after a write failure alike, so the record keeps no pointer into
    // the local strip buffer.
    rec->image_pixels = nullptr;
    std::memset(rec->props.roi, 0, sizeof(rec->props.roi));
    if (error.empty()) {
        error = writer.finish();
        write_failed = !error.empty();
    }
    if (!error.empty()) {
        writer.abandon();
        return error;
    }
    width = w;
    height = h;
    channels_out = channels;
    return {};
}

} // namespace qrl_tools
