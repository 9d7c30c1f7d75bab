// Metadata segments met while a header is read: the APP1 Exif and XMP
// segments, the APP2 ICC profile chunks and COM segments. Their places in the
// stream go into the record's JPEG_METADATA (nothing is copied); the Exif
// orientation is read on the way.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "codec/record_access.h"

namespace qrl {

// Forgets what an earlier header read found, notes the source kind and
// starts recording (codec_read stops it when the call ends).
void clear_metadata(JPEG_CODEC_RECORD *record);

// APP1 and APP2 handlers. While a header is read (metadata.recording set) the
// segment is read and, when it is Exif, XMP or an ICC chunk, its place is
// recorded; otherwise it is skipped by its length. Errors are those of
// reading the segment.
[[nodiscard]] int32_t read_app1(JPEG_PROPERTIES *props);
[[nodiscard]] int32_t read_app2(JPEG_PROPERTIES *props);

// The COM handler (read_comment) with the comment's place recorded.
[[nodiscard]] int32_t read_comment_recorded(JPEG_PROPERTIES *props);

} // namespace qrl
