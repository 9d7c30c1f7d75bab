// Writing a transformed coefficient image as a complete stream through the
// destination record's output stream (file or memory).
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "lossless/coefficient_image.h"
#include "lossless/source_stream.h"
#include "lossless/stream_header.h"

namespace qrl {

struct StreamOptions {
    bool progressive;
    bool optimize;
    SegmentCopy copy;
};

// io_mode: JPEG_IO_ENCODE_FILE or JPEG_IO_ENCODE_MEM. On success the
// destination's jpeg_buffer_size holds the stream's length.
[[nodiscard]] int32_t write_transformed_stream(JPEG_CODEC_RECORD *destination, int32_t io_mode,
                                               const CoefficientImage &image, const StreamBytes &source,
                                               const StreamOptions &options);

} // namespace qrl
