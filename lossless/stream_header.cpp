/*
 * Writes the output stream's marker segments: the source's APPn and COM segments as SegmentCopy
 * selects and edits them, DQT tables, the frame header and scan headers. Every byte goes through
 * write_bytes, which uses the stream's kernel-table writer when one is set and out_stream_write
 * otherwise. write_source_segments walks the source header up to its first SOS. For each segment
 * it copies it whole, copies it with its JFIF fields or EXIF image size changed, or drops it.
 */
#include "lossless/stream_header.h"

#include <cstdlib>
#include <cstring>

#include "dispatch/kernel_table.h"
#include "encode/marker_writer.h"
#include "encode/out_stream.h"
#include "lossless/exif_size.h"
#include "transform/zigzag.h"

namespace qrl {
namespace {

constexpr uint8_t kApp0 = 0xE0;
constexpr uint8_t kApp1 = 0xE1;
constexpr uint8_t kApp14 = 0xEE;
// "Exif" and two zero bytes, then the TIFF structure.
constexpr size_t kExifHeaderBytes = 6;
constexpr uint8_t kCom = 0xFE;
// A JFIF segment up to its thumbnail: marker, length, "JFIF\0", version,
// units, two densities, thumbnail width and height.
constexpr size_t kJfifBytes = 2 + 2 + 5 + 2 + 1 + 4 + 2;

// The identifier starts 4 bytes in, after the marker and length, and the segment must be long
// enough to hold it.
bool has_identifier(const StreamBytes &s, const Segment &g, const char *id, size_t n) {
    return g.length >= 4 + n && std::memcmp(s.data + g.offset + 4, id, n) == 0;
}

// The JFIF segment without its thumbnail, the densities swapped when asked.
int32_t write_jfif_without_thumbnail(INPUT_SOURCE *stream, const uint8_t *segment, bool swap_densities) {
    uint8_t b[kJfifBytes];
    std::memcpy(b, segment, kJfifBytes);
    b[2] = 0;
    // The length becomes 16, which covers exactly the 18 bytes written, so no thumbnail data is
    // claimed.
    b[3] = static_cast<uint8_t>(kJfifBytes - 2);
    if (swap_densities) {
        // X density is at bytes 12–13 and Y density at 14–15; a transpose swaps which axis each
        // describes.
        std::memcpy(b + 12, segment + 14, 2);
        std::memcpy(b + 14, segment + 12, 2);
    }
    // Zero thumbnail width and height, to match the shortened length.
    b[16] = 0;
    b[17] = 0;
    return write_bytes(stream, b, static_cast<int32_t>(kJfifBytes));
}

// A copy of the EXIF segment with the image size it records rewritten.
int32_t write_exif_with_size(INPUT_SOURCE *stream, const uint8_t *segment, size_t length, int32_t width,
                             int32_t height) {
    // Edits a copy, so the source bytes stay unchanged.
    auto *copy = static_cast<uint8_t *>(std::malloc(length));
    if (copy == nullptr) return JPEG_MEMORY_ERROR;
    std::memcpy(copy, segment, length);
    // The TIFF starts 10 bytes in, after the marker, the length and the six-byte Exif header. The
    // segment is written whatever the count of rewritten values.
    const size_t tiff = 4 + kExifHeaderBytes;
    (void)update_exif_image_size(copy + tiff, length - tiff, width, height);
    const int32_t r = write_bytes(stream, copy, static_cast<int32_t>(length));
    std::free(copy);
    return r;
}

void put16(uint8_t *p, int32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

} // namespace

int32_t write_bytes(INPUT_SOURCE *stream, const uint8_t *data, int32_t length) {
    const OutWriteFn write = stream->kernel_table != nullptr && stream->kernel_table->out_stream_write != nullptr
                                 ? stream->kernel_table->out_stream_write
                                 : &out_stream_write;
    return write(data, length, stream);
}

int32_t write_source_segments(INPUT_SOURCE *stream, const StreamBytes &source, const SegmentCopy &copy) {
    int32_t r = JPEG_OK;
    walk_header_segments(source, [&](const Segment &g) {
        const bool app = g.marker >= 0xE0 && g.marker <= 0xEF;
        // Only APPn (0xE0–0xEF) and COM segments are candidates; tables, frame and other segments
        // are skipped here.
        if (!app && g.marker != kCom) return true;
        // A JFIF segment is treated as JFIF only when it has all 18 bytes that the thumbnail-less
        // rewrite copies.
        const bool jfif = g.marker == kApp0 && has_identifier(source, g, "JFIF\0", 5) && g.length >= kJfifBytes;
        const bool jfxx = g.marker == kApp0 && has_identifier(source, g, "JFXX\0", 5);
        const bool adobe = g.marker == kApp14 && has_identifier(source, g, "Adobe", 5);
        const bool exif = g.marker == kApp1 && has_identifier(source, g, "Exif\0\0", kExifHeaderBytes);
        const uint8_t *bytes = source.data + g.offset;
        if (jfif) {
            // The thumbnail goes when it no longer shows the image, and with
            // nothing else copied.
            if (copy.geometry_changed || copy.copy_segments == JPEG_COPY_NONE)
                r = write_jfif_without_thumbnail(stream, bytes, copy.transpose);
            else
                r = write_bytes(stream, bytes, static_cast<int32_t>(g.length));
        } else if (exif && copy.geometry_changed && copy.copy_segments == JPEG_COPY_ALL) {
            // Only under JPEG_COPY_ALL, and only when the geometry changed, is the recorded size
            // rewritten; an unchanged EXIF is copied whole by the next branch.
            r = write_exif_with_size(stream, bytes, g.length, copy.width, copy.height);
        } else if (adobe || (copy.copy_segments == JPEG_COPY_ALL && !(jfxx && copy.geometry_changed))) {
            // Adobe segments are copied in every copy mode. All others only under JPEG_COPY_ALL,
            // minus a JFXX extension once the geometry changes.
            r = write_bytes(stream, bytes, static_cast<int32_t>(g.length));
        }
        // Returning false ends the walk at the first failed write, and r carries the error out.
        return r == JPEG_OK;
    });
    return r;
}

int32_t write_quant_tables(INPUT_SOURCE *stream, const CoefficientImage &image, bool *wide) {
    bool written[4] = {};
    *wide = false;
    for (int32_t c = 0; c < image.component_count; ++c) {
        // Each table id is written once, taken from the first component that uses it; & 3 keeps
        // the index inside written.
        const int32_t id = image.components[c].quant_table & 3;
        if (written[id]) continue;
        written[id] = true;
        int16_t zigzag[64];
        int32_t precision = 0;
        for (int32_t k = 0; k < 64; ++k) {
            const uint16_t q = image.quant[c][zigzag_to_natural[k]];
            zigzag[k] = static_cast<int16_t>(q);
            // Any quantizer above 255 makes the whole table 16-bit, and wide reports whether any
            // table needed that.
            if (q > 255) precision = 1;
        }
        if (precision != 0) *wide = true;
        const int32_t r = write_dqt(stream, id, precision, zigzag);
        if (r != JPEG_OK) return r;
    }
    return JPEG_OK;
}

int32_t write_frame_header(INPUT_SOURCE *stream, const CoefficientImage &image, uint8_t marker) {
    uint8_t b[10 + 3 * QRL_MAX_COMPONENTS];
    const int32_t n = image.component_count;
    b[0] = 0xFF;
    b[1] = marker;
    // The length is 8 + 3 per component. Example: 3 components give 17, and 19 bytes are written
    // with the marker.
    put16(b + 2, 8 + 3 * n);
    // Sample precision is always written as 8.
    b[4] = 8;
    put16(b + 5, image.height);
    put16(b + 7, image.width);
    b[9] = static_cast<uint8_t>(n);
    for (int32_t c = 0; c < n; ++c) {
        const COMPONENT_INFO &k = image.components[c];
        b[10 + 3 * c] = static_cast<uint8_t>(k.id);
        // Horizontal sampling goes in the high nibble and vertical in the low nibble.
        b[11 + 3 * c] = static_cast<uint8_t>(k.h_sampling << 4 | k.v_sampling);
        b[12 + 3 * c] = static_cast<uint8_t>(k.quant_table);
    }
    return write_bytes(stream, b, 10 + 3 * n);
}

int32_t write_scan_header(INPUT_SOURCE *stream, const CoefficientImage &image, const ScanHeader &scan) {
    uint8_t b[8 + 2 * QRL_MAX_COMPONENTS];
    b[0] = 0xFF;
    b[1] = 0xDA;
    // The length is 6 + 2 per scan component. Example: one component gives 8, at = 7, and 10 bytes
    // are written.
    put16(b + 2, 6 + 2 * scan.count);
    b[4] = static_cast<uint8_t>(scan.count);
    for (int32_t k = 0; k < scan.count; ++k) {
        b[5 + 2 * k] = static_cast<uint8_t>(image.components[scan.component[k]].id);
        // The DC table id goes in the high nibble and the AC id in the low nibble, as with Ah and
        // Al below.
        b[6 + 2 * k] = static_cast<uint8_t>(scan.dc_table[k] << 4 | scan.ac_table[k]);
    }
    const int32_t at = 5 + 2 * scan.count;
    b[at] = static_cast<uint8_t>(scan.ss);
    b[at + 1] = static_cast<uint8_t>(scan.se);
    b[at + 2] = static_cast<uint8_t>(scan.ah << 4 | scan.al);
    return write_bytes(stream, b, at + 3);
}

} // namespace qrl
