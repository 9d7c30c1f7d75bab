// codec_read with apply_orientation set: the image decoded in stored order
// into a block of the library's, then turned into the caller's buffer as the
// EXIF orientation says.
#pragma once

#include <cstdint>

#include "codec/codec.h"

namespace qrl {

// The read entry as it is without the orientation (codec_read's body).
[[nodiscard]] int32_t read_stored_order(JPEG_CODEC_RECORD *record, int32_t io_mode);

// The read entry with the orientation applied. Modes other than the image
// decodes, coefficient-plane decodes and orientation 1 (or none) go straight
// to read_stored_order. A decode mode on a record that holds no header yet
// reads the header first (from the same source), to learn the orientation.
[[nodiscard]] int32_t read_upright(JPEG_CODEC_RECORD *record, int32_t io_mode);

} // namespace qrl
