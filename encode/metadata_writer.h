// The caller's metadata written by a complete-stream encode, after the JFIF
// or Adobe segment: the EXIF block (APP1 "Exif\0\0"), the XMP packet (APP1
// with its namespace name) and the ICC profile (APP2 "ICC_PROFILE" chunks of
// at most QRL_ICC_CHUNK_DATA bytes, numbered 1..count).
#pragma once

#include <cstdint>

#include "codec/codec.h"

namespace qrl {

// Largest EXIF block and XMP packet one APP1 segment holds.
constexpr int32_t kMaxExifData = 65533 - 6;
constexpr int32_t kMaxXmpData = 65533 - 29;
constexpr int64_t kMaxIccProfile = int64_t{QRL_MAX_ICC_CHUNKS} * QRL_ICC_CHUNK_DATA;

// JPEG_INVALID_PROPERTIES when a size is negative, given without data, or
// too large for its segments; otherwise JPEG_OK.
[[nodiscard]] int32_t check_metadata_fields(const JPEG_CODEC_RECORD *record);

// Writes the segments of the record's write_* fields (none when all are
// empty). Errors are those of check_metadata_fields and of the stream.
[[nodiscard]] int32_t write_metadata_segments(INPUT_SOURCE *stream, const JPEG_CODEC_RECORD *record);

} // namespace qrl
