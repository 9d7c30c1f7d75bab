// EXIF orientations as pixel maps. The orientation says how the stored
// pixels must be turned to be seen upright: 1 as stored, 2 mirrored left to
// right, 3 turned 180 degrees, 4 mirrored top to bottom, 5 transposed (rows
// become columns), 6 turned 90 degrees clockwise, 7 transversed, 8 turned
// 90 degrees anticlockwise. 5 to 8 swap width and height.
#pragma once

#include <cstdint>

namespace qrl {

// A rectangle [x0, x1) x [y0, y1).
struct PixelRect {
    int32_t x0, y0, x1, y1;
};

[[nodiscard]] constexpr bool orientation_swaps_axes(int32_t orientation) { return orientation >= 5 && orientation <= 8; }

// The rectangle of the stored image (stored_width x stored_height) that the
// upright rectangle `upright` shows.
[[nodiscard]] PixelRect stored_rect(int32_t orientation, int32_t stored_width, int32_t stored_height,
                                    PixelRect upright);

// Writes the upright rectangle `upright` into `out` (rows out_stride bytes
// apart, may be negative) from `stored`, which holds the stored rectangle
// `block` (rows stored_stride bytes apart) and must cover what `upright`
// shows.
struct TurnJob {
    int32_t orientation;
    int32_t stored_width, stored_height; // the whole stored image
    PixelRect upright;                   // the rectangle written
    int32_t channels;
    const uint8_t *stored;
    PixelRect block;
    intptr_t stored_stride;
    uint8_t *out;
    intptr_t out_stride;
};
void turn_pixels(const TurnJob &job);

} // namespace qrl
