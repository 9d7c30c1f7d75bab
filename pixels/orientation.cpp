/*
 * Maps an upright view onto the stored pixels for each EXIF orientation. stored_point finds the
 * stored pixel behind an upright pixel, stored_rect turns an upright rectangle into the stored
 * rectangle it needs, and turn_pixels copies row by row. Each upright row starts at the stored
 * point of its first pixel and then walks the stored buffer by one fixed byte step. For
 * orientation 1, 4 and unknown values that step is one pixel forward, so a row is a single memcpy.
 */
#include "pixels/orientation.h"

#include <cstring>

namespace qrl {
namespace {

// Where the upright pixel (x, y) lies in the stored image.
struct StoredPoint {
    int32_t x, y;
};

// w and h are the stored size. For orientation 6, upright (x, y) comes from stored column y, row
// h-1-x.
StoredPoint stored_point(int32_t orientation, int32_t w, int32_t h, int32_t x, int32_t y) {
    switch (orientation) {
    case 2: return {w - 1 - x, y};
    case 3: return {w - 1 - x, h - 1 - y};
    case 4: return {x, h - 1 - y};
    case 5: return {y, x};
    case 6: return {y, h - 1 - x};
    case 7: return {w - 1 - y, h - 1 - x};
    case 8: return {w - 1 - y, x};
    default: return {x, y};
    }
}

// Byte step in the stored rectangle for one step right in the upright image.
intptr_t stored_step(int32_t orientation, int32_t channels, intptr_t stride) {
    // Follows stored_point as upright x grows by one. Under 2 and 3 the stored x falls, under 5
    // and 8 the stored y rises, and under 6 and 7 the stored y falls.
    switch (orientation) {
    case 2:
    case 3: return -channels;
    case 5:
    case 8: return stride;
    case 6:
    case 7: return -stride;
    default: return channels;
    }
}

} // namespace

PixelRect stored_rect(int32_t orientation, int32_t w, int32_t h, PixelRect u) {
    // The stored points of two opposite corners span the rectangle.
    const StoredPoint a = stored_point(orientation, w, h, u.x0, u.y0);
    // x1 and y1 are exclusive, so the far corner is the last pixel. Example: orientation 3, stored
    // 10x6, upright [2,5)x[1,3) gives corners (7,4) and (5,3), so the stored rectangle is
    // [5,8)x[3,5).
    const StoredPoint b = stored_point(orientation, w, h, u.x1 - 1, u.y1 - 1);
    PixelRect s;
    s.x0 = a.x < b.x ? a.x : b.x;
    s.x1 = (a.x < b.x ? b.x : a.x) + 1;
    s.y0 = a.y < b.y ? a.y : b.y;
    s.y1 = (a.y < b.y ? b.y : a.y) + 1;
    return s;
}

void turn_pixels(const TurnJob &job) {
    const PixelRect &s = job.block;
    const intptr_t step = stored_step(job.orientation, job.channels, job.stored_stride);
    const int32_t columns = job.upright.x1 - job.upright.x0;
    for (int32_t y = job.upright.y0; y < job.upright.y1; ++y) {
        const StoredPoint p = stored_point(job.orientation, job.stored_width, job.stored_height, job.upright.x0, y);
        // Offsets are taken from the block's origin, since `stored` holds only that rectangle and
        // not the whole image.
        const uint8_t *in = job.stored + (p.y - s.y0) * job.stored_stride + static_cast<intptr_t>(p.x - s.x0) * job.channels;
        uint8_t *out = job.out + (y - job.upright.y0) * job.out_stride;
        if (step == job.channels) {
            std::memcpy(out, in, static_cast<size_t>(columns) * static_cast<size_t>(job.channels));
            continue;
        }
        for (int32_t x = 0; x < columns; ++x, in += step, out += job.channels)
            for (int32_t c = 0; c < job.channels; ++c) out[c] = in[c];
    }
}

} // namespace qrl
