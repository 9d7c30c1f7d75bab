// Orientation is applied after the decode, as a second pass: the output
// stages (full-scale MCU writers, SIMD colour kernels, scaled writers, smooth
// upsampling, whole-image conversion) all write rows left to right, and a
// turn inside each of them would multiply those paths. The stored-order
// rectangle that the upright request shows is decoded into a block of its
// own and then turned into the caller's rows.
#include "codec/oriented_read.h"

#include <cstdlib>

#include "pixels/orientation.h"

namespace qrl {
namespace {

bool is_pixel_decode_mode(int32_t mode) {
    return mode == 2 || mode == 3 || mode == 6 || mode == 7 || (mode >= 14 && mode <= 19);
}

int32_t scale_of(int32_t mode) {
    if (mode == 14 || mode == 15) return 2;
    if (mode == 16 || mode == 17) return 4;
    if (mode == 18 || mode == 19) return 8;
    return 1;
}

// The caller's fields the stored-order decode borrows.
struct CallerImage {
    uint8_t *pixels;
    int32_t width, height, pad;
    int32_t roi[4];
};

CallerImage save(const JPEG_CODEC_RECORD *r) {
    CallerImage c{r->image_pixels, r->image_width, r->image_height, r->image_pad_bytes, {}};
    for (int i = 0; i < 4; ++i) c.roi[i] = r->props.roi[i];
    return c;
}

void restore(JPEG_CODEC_RECORD *r, const CallerImage &c) {
    r->image_pixels = c.pixels;
    r->image_width = c.width;
    r->image_height = c.height;
    r->image_pad_bytes = c.pad;
}

// The upright rectangle a roi asks for, clipped as the region decode clips
// (0 or past the edge: the edge; negative left or top: 0).
PixelRect requested_rect(const int32_t roi[4], int32_t width, int32_t height) {
    PixelRect u{roi[0] < 0 ? 0 : roi[0], roi[1] < 0 ? 0 : roi[1], roi[2], roi[3]};
    if (u.x1 <= 0 || u.x1 > width) u.x1 = width;
    if (u.y1 <= 0 || u.y1 > height) u.y1 = height;
    return u;
}

// valid_rows of the upright image from that of the stored-order decode: the
// whole image when every stored row was decoded from the data; otherwise the
// rows reached stay rows from the top only when the turn keeps the top row
// in place (a left-right mirror), and none count for the other turns.
int32_t upright_valid_rows(int32_t orientation, int32_t stored_valid, int32_t stored_h, int32_t upright_h) {
    if (stored_valid < 0) return stored_valid;
    if (stored_valid >= stored_h) return upright_h;
    return orientation == 2 ? stored_valid : 0;
}

} // namespace

int32_t read_upright(JPEG_CODEC_RECORD *record, int32_t mode) {
    if (!is_pixel_decode_mode(mode) || record->props.coefficient_planes != nullptr)
        return read_stored_order(record, mode);
    if (record->props.expect_frame != 0 && mode != 6 && mode != 7) {
        const int32_t header = read_stored_order(record, (mode & 1) != 0 ? 1 : 0);
        if (header != JPEG_OK) return header;
    }
    const int32_t orientation = record->metadata.orientation;
    if (orientation < 2 || orientation > 8) return read_stored_order(record, mode);
    // Packed Y Cb Y Cr pairs cannot be turned; an interrupted decode would
    // have to keep the stored-order block between calls; the internal
    // properties skip the public fields this pass works through.
    if ((record->image_color == COLOR_YCBCR && record->image_channels == 2) ||
        record->props.interrupt_after_mcu != 0 || record->use_internal_properties != 0)
        return JPEG_NOT_SUPPORTED;
    if (record->image_pixels == nullptr || record->image_channels < 1 || record->image_width < 1 ||
        record->image_height == 0)
        return read_stored_order(record, mode); // refused there as it would be without the orientation

    const int32_t scale = scale_of(mode);
    // The frame size the library holds (the public copies are the caller's to change).
    const int32_t stored_w = (record->props.jpeg_width + scale - 1) / scale;
    const int32_t stored_h = (record->props.jpeg_height + scale - 1) / scale;
    if (stored_w < 1 || stored_h < 1) return read_stored_order(record, mode);
    const bool swap = orientation_swaps_axes(orientation);
    const int32_t upright_w = swap ? stored_h : stored_w;
    const int32_t upright_h = swap ? stored_w : stored_h;

    const CallerImage caller = save(record);
    const bool region = caller.roi[0] != 0 || caller.roi[1] != 0 || caller.roi[2] != 0 || caller.roi[3] != 0;
    PixelRect upright = region ? requested_rect(caller.roi, upright_w, upright_h)
                               : PixelRect{0, 0, upright_w, upright_h};
    if (upright.x0 >= upright.x1 || upright.y0 >= upright.y1) return read_stored_order(record, mode);
    const PixelRect stored = stored_rect(orientation, stored_w, stored_h, upright);
    const int32_t block_w = stored.x1 - stored.x0;
    const int32_t block_h = stored.y1 - stored.y0;
    const int64_t block_bytes = int64_t{block_w} * block_h * record->image_channels;
    if (block_bytes > (int64_t{1} << 31)) return JPEG_MEMORY_ERROR;
    // Cleared: a damaged decode may leave parts of it unwritten.
    auto *block = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(block_bytes), 1));
    if (block == nullptr) return JPEG_MEMORY_ERROR;

    record->image_pixels = block;
    record->image_width = block_w;
    record->image_height = block_h;
    record->image_pad_bytes = 0;
    if (region) {
        record->props.roi[0] = stored.x0;
        record->props.roi[1] = stored.y0;
        record->props.roi[2] = stored.x1;
        record->props.roi[3] = stored.y1;
    }
    const int32_t result = read_stored_order(record, mode);
    // A damaged stream whose decode went on past the failure (data_end_row
    // set) left a defined image: it is turned as a complete one is.
    const bool partial = result < 0 && record->props.data_end_row >= 0;
    record->props.valid_rows = upright_valid_rows(orientation, record->props.valid_rows, stored_h, upright_h);
    // A region that covers the whole image is decoded as the image (roi 0).
    const bool whole = record->props.roi[0] == 0 && record->props.roi[1] == 0 && record->props.roi[2] == 0 &&
                       record->props.roi[3] == 0;
    restore(record, caller);
    for (int i = 0; i < 4; ++i) record->props.roi[i] = whole ? 0 : caller.roi[i];
    if (result == JPEG_OK || result == JPEG_ROI_OK || partial) {
        // Never more than the caller's buffer holds.
        PixelRect written = upright;
        if (written.x1 - written.x0 > caller.width) written.x1 = written.x0 + caller.width;
        const int32_t rows = caller.height < 0 ? -caller.height : caller.height;
        if (written.y1 - written.y0 > rows) written.y1 = written.y0 + rows;
        const intptr_t line = static_cast<intptr_t>(caller.width) * record->image_channels + caller.pad;
        TurnJob job{};
        job.orientation = orientation;
        job.stored_width = stored_w;
        job.stored_height = stored_h;
        job.upright = written;
        job.channels = record->image_channels;
        job.stored = block;
        job.block = stored;
        job.stored_stride = static_cast<intptr_t>(block_w) * record->image_channels;
        job.out = caller.height < 0 ? caller.pixels + (rows - 1) * line : caller.pixels;
        job.out_stride = caller.height < 0 ? -line : line;
        turn_pixels(job);
    }
    std::free(block);
    return result;
}

} // namespace qrl
