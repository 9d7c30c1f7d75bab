// ICC profiles as APP2 segments carry them: the chunk header, and the
// profile's description tag for reports.
#pragma once

#include <cstdint>

namespace qrl {

// "ICC_PROFILE\0", then the chunk's sequence number (1..count) and count.
constexpr uint8_t kIccChunkId[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
constexpr uint32_t kIccChunkHeader = 14;

// The 'desc' tag of a profile as zero-terminated text, cut to capacity - 1
// bytes. JPEG_OK, or JPEG_DATA_ERROR when it has none that can be read.
[[nodiscard]] int32_t icc_description(const uint8_t *profile, uint32_t size, char *text,
                                      uint32_t capacity);

} // namespace qrl
