/*
 * Keeps each image's coefficient buffer, plus one spare left over from an earlier image.
 * stash_coefficient_buffer retires the current buffer, and provide_coefficient_buffer calls it
 * before either reusing the spare or allocating a zeroed buffer. coefficient_clear_blocks counts
 * the leading blocks known to be zero, so clear_coefficient_tail zeroes only the part of a reused
 * buffer that is not yet cleared.
 */
#include "decode/coefficient_store.h"

#include <cstring>

#include "codec/memory.h"

namespace qrl {
namespace {

// Largest spare, in multiples of the image's own size, that an image reuses.
constexpr uint64_t kMaxSpareRatio = 4;

} // namespace

void stash_coefficient_buffer(JPEG_PROPERTIES *props) {
    if (props->coefficient_buffer != nullptr) {
        // The larger of the two buffers is kept as the spare; for example, a 600-block buffer
        // replaces a 400-block spare, while a 300-block one is released.
        if (props->coefficient_spare == nullptr ||
            props->coefficient_spare_blocks < props->coefficient_buffer_blocks) {
            release(props->coefficient_spare);
            props->coefficient_spare = props->coefficient_buffer;
            props->coefficient_spare_blocks = props->coefficient_buffer_blocks;
            props->coefficient_buffer = nullptr;
        } else {
            release(props->coefficient_buffer);
        }
    }
    props->coefficient_buffer_blocks = 0;
    props->coefficient_clear_blocks = 0;
}

int32_t provide_coefficient_buffer(JPEG_PROPERTIES *props, uint64_t blocks, uint64_t limit_bytes) {
    stash_coefficient_buffer(props);
    constexpr uint64_t kBlockBytes = 64 * sizeof(int16_t);
    // A spare recorded with zero blocks counts as no spare, so it is never reused.
    const uint64_t spare = props->coefficient_spare != nullptr && props->coefficient_spare_blocks > 0
                               ? static_cast<uint64_t>(props->coefficient_spare_blocks)
                               : 0;
    // A spare far larger than the image is given back rather than kept
    // for images of its own size that may never come.
    if (spare >= blocks && spare / kMaxSpareRatio <= blocks && spare * kBlockBytes <= limit_bytes) {
        // Holds an earlier image's coefficients: cleared as this one goes.
        props->coefficient_buffer = props->coefficient_spare;
        props->coefficient_spare = nullptr;
        props->coefficient_spare_blocks = 0;
        // Nothing in the reused buffer is known to be zero, so clear_coefficient_tail would zero
        // all of it. With a ratio of 4, a 4000-block spare serves a 1000-block image but not a
        // 999-block one.
        props->coefficient_clear_blocks = 0;
    } else {
        release(props->coefficient_spare);
        props->coefficient_spare_blocks = 0;
        props->coefficient_buffer = allocate_zeroed<int16_t>(static_cast<std::size_t>(blocks * 64));
        if (props->coefficient_buffer == nullptr) return JPEG_MEMORY_ERROR;
        // The buffer is freshly zeroed, so every block already counts as cleared.
        props->coefficient_clear_blocks = static_cast<int32_t>(blocks);
    }
    props->coefficient_buffer_blocks = static_cast<int32_t>(blocks);
    return JPEG_OK;
}

void clear_coefficient_tail(JPEG_PROPERTIES *props) {
    // A negative count is treated as no blocks cleared.
    const int32_t clear = props->coefficient_clear_blocks < 0 ? 0 : props->coefficient_clear_blocks;
    if (props->coefficient_buffer == nullptr || clear >= props->coefficient_buffer_blocks) return;
    std::memset(props->coefficient_buffer + static_cast<std::size_t>(clear) * 64, 0,
                static_cast<std::size_t>(props->coefficient_buffer_blocks - clear) * 64 * sizeof(int16_t));
    // The whole buffer is now zero, so a second call does nothing.
    props->coefficient_clear_blocks = props->coefficient_buffer_blocks;
}

} // namespace qrl
