/*
 * Records where the Exif, XMP, ICC profile chunk and comment payloads lie in the stream while a
 * header is read, storing offsets and sizes in the record's JPEG_METADATA instead of copying
 * bytes. Each APP handler reads its segment through read_payload, which notes the payload's stream
 * offset, then matches the identifier prefix and stores a SEGMENT_PLACE that begins after the
 * identifier header. clear_metadata must run first: it zeroes the metadata, so an offset of 0
 * means "not seen yet", and it sets recording; while recording is 0 the handlers only skip. ICC
 * chunks collect until every sequence number has arrived, and only then is a profile size set.
 */
#include "decode/metadata.h"

#include <cstddef>
#include <cstring>

#include "decode/app_segments.h"
#include "decode/exif.h"
#include "decode/icc_profile.h"
#include "decode/input_source.h"

namespace qrl {
namespace {

constexpr uint8_t kExifId[5] = {'E', 'x', 'i', 'f', 0}; // then one pad byte (normally 0)
// Payload bytes before the TIFF data: the five identifier bytes plus the pad byte.
constexpr uint32_t kExifHeader = 6;
constexpr char kXmpId[] = "http://ns.adobe.com/xap/1.0/"; // with its terminating zero
// sizeof counts the terminating zero, so the XMP place starts after it.
constexpr uint32_t kXmpHeader = sizeof(kXmpId);

// Offset of the next unread byte from the start of the stream: the memory
// source's address against the caller's buffer, the byte count of a file
// source (which a header read starts at the file's first byte).
int64_t stream_offset(const JPEG_PROPERTIES *props) {
    const INPUT_SOURCE *src = &props->input;
    if (src->file != nullptr) return src->position;
    return src->cur - props->jpeg_buffer;
}

// Owns the segment buffer (block, allocated) and frees it on destruction; data is the payload,
// size excludes the length field, and offset is the stream offset of data[0].
struct Payload {
    uint8_t *block = nullptr;
    int32_t allocated = 0;
    uint8_t *data = nullptr;
    uint32_t size = 0;
    int64_t offset = 0;
    ~Payload() { release_segment(&block, &allocated); }
};

int32_t read_payload(JPEG_PROPERTIES *props, Payload *p) {
    uint32_t length = 0;
    const int32_t result = read_u16(&props->input, &length);
    if (result != JPEG_OK) return result;
    // The length field counts its own two bytes, so a length of 18 gives a 16-byte payload.
    if (length < 2) return JPEG_DATA_ERROR;
    p->size = length - 2;
    // Taken after the length is read and before the payload is read, so it is the offset of the
    // payload's first byte.
    p->offset = stream_offset(props);
    return read_segment(&props->input, p->size, &p->block, &p->data, &p->allocated);
}

bool starts_with(const Payload &p, const void *id, uint32_t n) {
    // The size is tested first, so memcmp never reads past the payload.
    return p.size >= n && std::memcmp(p.data, id, n) == 0;
}

SEGMENT_PLACE place(const Payload &p, uint32_t header) {
    // Callers check size >= header, so the subtraction cannot wrap; a 100-byte payload at offset
    // 500 with the 6-byte Exif header gives {506, 94}.
    return SEGMENT_PLACE{p.offset + header, static_cast<int32_t>(p.size - header)};
}

// A profile is complete when every sequence number 1..count has its chunk.
void settle_icc_profile(JPEG_METADATA *m) {
    m->icc_profile_size = 0;
    if (m->icc_chunk_count <= 0) return;
    int64_t total = 0;
    for (int32_t i = 0; i < m->icc_chunk_count; ++i) {
        // Chunks were zeroed by clear_metadata, so offset 0 marks a chunk that has not arrived.
        if (m->icc_chunks[i].offset == 0) return;
        total += m->icc_chunks[i].size;
    }
    if (total > 0 && total <= INT32_MAX) m->icc_profile_size = static_cast<int32_t>(total);
}

void record_icc_chunk(JPEG_METADATA *m, const Payload &p) {
    ++m->icc_chunks_seen;
    // The sequence number and the chunk count, one byte each.
    const uint32_t sequence = p.data[12];
    const uint32_t count = p.data[13];
    const bool fits = sequence >= 1 && sequence <= count;
    const bool agrees = m->icc_chunks_seen == 1 || static_cast<int32_t>(count) == m->icc_chunk_count;
    // !fits is tested first, so icc_chunks is indexed only when sequence >= 1.
    if (!fits || !agrees || m->icc_chunks[sequence - 1].offset != 0) {
        // A chunk out of range, a count that changes, or a sequence number met
        // twice: no profile can be trusted.
        m->icc_chunk_count = -1;
        m->icc_profile_size = 0;
        return;
    }
    if (m->icc_chunk_count < 0) return;
    m->icc_chunk_count = static_cast<int32_t>(count);
    m->icc_chunks[sequence - 1] = place(p, kIccChunkHeader);
    // Settled after every chunk: with count 3 and chunks 1 and 3 seen the size stays 0; once chunk
    // 2 arrives it becomes the sum.
    settle_icc_profile(m);
}

} // namespace

void clear_metadata(JPEG_CODEC_RECORD *record) {
    JPEG_METADATA *m = &record->metadata;
    // Zeroing makes every place unseen and every count 0.
    std::memset(m, 0, sizeof(*m));
    const JPEG_PROPERTIES *props = &record->props;
    m->from_file = props->input.file != nullptr ? 1 : 0;
    if (m->from_file == 0) {
        m->memory_source = props->jpeg_buffer;
        m->memory_source_size = props->jpeg_buffer_size;
    }
    m->recording = 1;
}

int32_t read_app1(JPEG_PROPERTIES *props) {
    // Not recording: the segment is skipped by its length without being read.
    if (record_of(props)->metadata.recording == 0) return skip_segment(&props->input);
    Payload p;
    const int32_t result = read_payload(props, &p);
    if (result != JPEG_OK) return result;
    JPEG_METADATA *m = &record_of(props)->metadata;
    if (starts_with(p, kExifId, sizeof(kExifId)) && p.size >= kExifHeader) {
        // Only the first Exif segment is kept; later ones are read and dropped.
        if (m->exif.offset != 0) return JPEG_OK;
        m->exif = place(p, kExifHeader);
        ExifFacts facts;
        if (read_exif(p.data + kExifHeader, p.size - kExifHeader, &facts) == JPEG_OK) {
            m->orientation = facts.orientation;
        } else {
            // The place stays recorded; orientation keeps its cleared value.
            m->exif_damaged = 1;
        }
    } else if (starts_with(p, kXmpId, kXmpHeader)) {
        if (m->xmp.offset == 0) m->xmp = place(p, kXmpHeader);
    }
    return JPEG_OK;
}

int32_t read_app2(JPEG_PROPERTIES *props) {
    if (record_of(props)->metadata.recording == 0) return skip_segment(&props->input);
    Payload p;
    const int32_t result = read_payload(props, &p);
    if (result != JPEG_OK) return result;
    if (starts_with(p, kIccChunkId, sizeof(kIccChunkId)) && p.size >= kIccChunkHeader)
        record_icc_chunk(&record_of(props)->metadata, p);
    return JPEG_OK;
}

int32_t read_comment_recorded(JPEG_PROPERTIES *props) {
    const bool recording = record_of(props)->metadata.recording != 0;
    // The offset before the handler runs is that of the length field; the text starts 2 bytes
    // later, so before 1000 and after 1012 record {1002, 10}.
    const int64_t before = stream_offset(props);
    const int32_t result = read_comment(props);
    // A JPEG_COMMENT_ACCESS_ERROR result is still recorded, then returned.
    if (!recording || (result != JPEG_OK && result != JPEG_COMMENT_ACCESS_ERROR)) return result;
    JPEG_METADATA *m = &record_of(props)->metadata;
    const int64_t after = stream_offset(props);
    // Comments past QRL_MAX_COMMENTS are not recorded.
    if (m->comment_count < QRL_MAX_COMMENTS && after >= before + 2) {
        m->comments[m->comment_count++] =
            SEGMENT_PLACE{before + 2, static_cast<int32_t>(after - before - 2)};
    }
    return result;
}

} // namespace qrl
