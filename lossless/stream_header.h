// The marker segments of a transformed stream: the source's application and
// comment segments, the quantization tables, the frame header and the scan
// headers with the source's component identifiers.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "lossless/coefficient_image.h"
#include "lossless/source_stream.h"

namespace qrl {

struct SegmentCopy {
    int32_t copy_segments;    // JPEG_COPY_*
    bool geometry_changed;    // a turn, flip or crop: thumbnails no longer hold
    bool transpose;           // the JFIF pixel densities swap
    int32_t width;            // the output's size, for the EXIF image size
    int32_t height;
};

// The source's APPn and COM segments before its first scan, as `copy` says.
// An EXIF segment copied after a change of geometry gets the new image size.
[[nodiscard]] int32_t write_source_segments(INPUT_SOURCE *stream, const StreamBytes &source,
                                            const SegmentCopy &copy);

// One DQT segment per table id in use; 16-bit entries for a table with a
// value above 255. Returns whether any table needed them (through wide).
[[nodiscard]] int32_t write_quant_tables(INPUT_SOURCE *stream, const CoefficientImage &image, bool *wide);

// marker: 0xC0, 0xC1 or 0xC2.
[[nodiscard]] int32_t write_frame_header(INPUT_SOURCE *stream, const CoefficientImage &image, uint8_t marker);

// A scan header: components by frame index, each with its DC and AC table ids.
struct ScanHeader {
    int32_t count;
    int32_t component[QRL_MAX_COMPONENTS];
    int32_t dc_table[QRL_MAX_COMPONENTS];
    int32_t ac_table[QRL_MAX_COMPONENTS];
    int32_t ss, se, ah, al;
};
[[nodiscard]] int32_t write_scan_header(INPUT_SOURCE *stream, const CoefficientImage &image, const ScanHeader &scan);

// Writes raw bytes through the stream's write kernel (pending bits first).
[[nodiscard]] int32_t write_bytes(INPUT_SOURCE *stream, const uint8_t *data, int32_t length);

} // namespace qrl
