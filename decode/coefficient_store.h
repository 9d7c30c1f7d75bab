// The whole-image coefficient buffer of a record across images: a finished
// image's buffer is kept as a spare and serves the next image that fits in
// it, and a reused buffer is cleared only where the image's own scans do not
// write first (its first DC scan clears every block it decodes).
#pragma once

#include <cstdint>

#include "codec/codec.h"

namespace qrl {

// Moves the current buffer aside for the next image (keeping the larger of it
// and an earlier spare); the record then has no coefficient buffer.
void stash_coefficient_buffer(JPEG_PROPERTIES *props);

// Makes coefficient_buffer hold `blocks` blocks for a new image, reusing the
// spare when it is large enough and within `limit_bytes`. The caller has
// checked `blocks` against the limit. Returns 0 or JPEG_MEMORY_ERROR.
[[nodiscard]] int32_t provide_coefficient_buffer(JPEG_PROPERTIES *props, uint64_t blocks, uint64_t limit_bytes);

// Zeroes the blocks after the leading ones known to be clear, so that every
// block reads as zero until this image writes it.
void clear_coefficient_tail(JPEG_PROPERTIES *props);

} // namespace qrl
