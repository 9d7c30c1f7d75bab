/*
 * Writes the caller's EXIF block, XMP packet and ICC profile as APP segments through the stream's
 * writer. check_metadata_fields rejects a bad size or pointer before anything goes out. Each
 * segment is a small header buffer (marker, big-endian length, identifier) followed by the
 * caller's payload unchanged. The profile is split into numbered chunks that share one identifier
 * buffer.
 */
#include "encode/metadata_writer.h"

#include <cstring>

#include "decode/icc_profile.h"
#include "dispatch/kernel_table.h"
#include "encode/out_stream.h"

namespace qrl {
namespace {

constexpr uint8_t kExifId[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr char kXmpId[] = "http://ns.adobe.com/xap/1.0/"; // written with its terminating zero

int32_t emit(INPUT_SOURCE *stream, const uint8_t *data, int32_t length) {
    // The kernel table's writer is used when one is set, so pending bits leave in the stream's own
    // bit convention; otherwise the narrow writer is used.
    const OutWriteFn write = stream->kernel_table != nullptr && stream->kernel_table->out_stream_write
                                 ? stream->kernel_table->out_stream_write
                                 : &out_stream_write;
    return write(data, length, stream);
}

// Marker, length field and identifier, then the payload as the caller holds it.
int32_t write_segment(INPUT_SOURCE *stream, uint8_t marker, const uint8_t *id, int32_t id_size,
                      const uint8_t *data, int32_t size) {
    // Room for the marker, the two length bytes and an identifier of up to 32 bytes.
    uint8_t head[4 + 32];
    // The length counts its own two bytes, the identifier and the payload, but not the marker:
    // 1000 bytes of EXIF give 2 + 6 + 1000 = 1008.
    const int32_t length = 2 + id_size + size;
    head[0] = 0xFF;
    head[1] = marker;
    head[2] = static_cast<uint8_t>(length >> 8);
    head[3] = static_cast<uint8_t>(length);
    std::memcpy(head + 4, id, static_cast<size_t>(id_size));
    int32_t r = emit(stream, head, 4 + id_size);
    // An empty payload needs no second write.
    if (r != JPEG_OK || size == 0) return r;
    return emit(stream, data, size);
}

bool field_ok(const uint8_t *data, int32_t size, int64_t most) {
    if (size < 0 || size > most) return false;
    // A null pointer is accepted only with a size of zero.
    return size == 0 || data != nullptr;
}

} // namespace

int32_t check_metadata_fields(const JPEG_CODEC_RECORD *record) {
    if (!field_ok(record->write_exif, record->write_exif_size, kMaxExifData) ||
        !field_ok(record->write_xmp, record->write_xmp_size, kMaxXmpData) ||
        !field_ok(record->write_icc_profile, record->write_icc_profile_size, kMaxIccProfile))
        return JPEG_INVALID_PROPERTIES;
    return JPEG_OK;
}

int32_t write_metadata_segments(INPUT_SOURCE *stream, const JPEG_CODEC_RECORD *record) {
    int32_t r = check_metadata_fields(record);
    if (r != JPEG_OK) return r;
    if (record->write_exif_size > 0) {
        r = write_segment(stream, 0xE1, kExifId, sizeof(kExifId), record->write_exif, record->write_exif_size);
        if (r != JPEG_OK) return r;
    }
    if (record->write_xmp_size > 0) {
        r = write_segment(stream, 0xE1, reinterpret_cast<const uint8_t *>(kXmpId), sizeof(kXmpId),
                          record->write_xmp, record->write_xmp_size);
        if (r != JPEG_OK) return r;
    }
    const int32_t profile = record->write_icc_profile_size;
    if (profile <= 0) return JPEG_OK;
    // The division rounds up: a profile two and a half chunks long takes three chunks.
    const int32_t count = (profile + QRL_ICC_CHUNK_DATA - 1) / QRL_ICC_CHUNK_DATA;
    uint8_t id[kIccChunkHeader];
    std::memcpy(id, kIccChunkId, sizeof(kIccChunkId));
    // Byte 13 holds the chunk total and byte 12 the 1-based number of the current chunk.
    id[13] = static_cast<uint8_t>(count);
    for (int32_t k = 0; k < count; ++k) {
        const int32_t from = k * QRL_ICC_CHUNK_DATA;
        // Every chunk is full except possibly the last, which takes the remainder.
        const int32_t size = profile - from < QRL_ICC_CHUNK_DATA ? profile - from : QRL_ICC_CHUNK_DATA;
        id[12] = static_cast<uint8_t>(k + 1);
        r = write_segment(stream, 0xE2, id, kIccChunkHeader, record->write_icc_profile + from, size);
        if (r != JPEG_OK) return r;
    }
    return JPEG_OK;
}

} // namespace qrl
