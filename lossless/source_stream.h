// The source stream as bytes: loading a file source into memory, walking its
// marker segments, and the quantization tables each component was coded
// with. The entropy-coded data itself is read by the decoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/codec.h"

namespace qrl {

struct StreamBytes {
    const uint8_t *data;
    size_t size;
    uint8_t *owned; // the loaded file, released by release_stream_bytes
};

// The caller's memory source, or the whole file read into memory.
[[nodiscard]] int32_t load_stream_bytes(const JPEG_CODEC_RECORD *source, StreamBytes *bytes);
void release_stream_bytes(StreamBytes *bytes);

// One marker segment: its marker byte and where it lies (from the 0xFF
// before the marker to the end of its payload).
struct Segment {
    uint8_t marker;
    size_t offset;
    size_t length; // marker bytes included
};

// Calls fn(segment) for every segment with a length field before the first
// SOS (in stream order); stops early when fn returns false. Malformed
// structure ends the walk quietly: the decoder reports what is wrong.
template <typename Fn>
void walk_header_segments(const StreamBytes &s, Fn fn) {
    size_t i = 2; // past SOI
    while (i + 4 <= s.size) {
        if (s.data[i] != 0xFF) return;
        const uint8_t m = s.data[i + 1];
        if (m == 0xFF) {
            ++i;
            continue;
        }
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            i += 2;
            continue;
        }
        if (m == 0xDA || m == 0xD9) return;
        const size_t length = static_cast<size_t>(s.data[i + 2]) << 8 | s.data[i + 3];
        if (length < 2 || i + 2 + length > s.size) return;
        if (!fn(Segment{m, i, 2 + length})) return;
        i += 2 + length;
    }
}

// The 64 quantizers (natural order) of each frame component's table as it
// stood when the first scan holding that component began, found by walking
// the whole stream. JPEG_NO_QUANT_TABLE when a component has none.
[[nodiscard]] int32_t latch_quant_tables(const StreamBytes &s, const COMPONENT_INFO *components,
                                         int32_t count, uint16_t out[][64]);

} // namespace qrl
