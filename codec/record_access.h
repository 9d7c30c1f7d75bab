// The codec record around the JPEG_PROPERTIES the library's stages are
// handed, for the extension fields appended after it.
#pragma once

#include <cstddef>

#include "codec/codec.h"

namespace qrl {

// Every JPEG_PROPERTIES the library works on is the `props` of a record.
[[nodiscard]] inline JPEG_CODEC_RECORD *record_of(JPEG_PROPERTIES *props) {
    return reinterpret_cast<JPEG_CODEC_RECORD *>(reinterpret_cast<char *>(props) -
                                                 offsetof(JPEG_CODEC_RECORD, props));
}

[[nodiscard]] inline const JPEG_CODEC_RECORD *record_of(const JPEG_PROPERTIES *props) {
    return reinterpret_cast<const JPEG_CODEC_RECORD *>(reinterpret_cast<const char *>(props) -
                                                       offsetof(JPEG_CODEC_RECORD, props));
}

} // namespace qrl
