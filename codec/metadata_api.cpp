// codec_metadata_view and codec_metadata_copy: the metadata payloads a header
// read recorded, handed out in place (memory source) or copied (either
// source; a file is opened again by name and read at the recorded offsets).
#include <cstdint>

#include "codec/codec.h"
#include "dispatch/platform.h"

namespace qrl {
namespace {

// The payload places of one request: a single place, or every chunk of
// the ICC profile in sequence order.
struct Request {
    // Points into the record's metadata and is not owned, so a Request is valid only while the
    // record is unchanged; count 0 is the empty answer.
    const SEGMENT_PLACE *places = nullptr;
    int32_t count = 0;
    // The sum of the place sizes, kept in 64 bits so that many profile chunks can add up before
    // codec_metadata_copy checks the sum against INT32_MAX.
    int64_t total = 0;
};

// Returns JPEG_INVALID_PROPERTIES for an unknown kind or an index outside the fixed range; an
// absent payload gives JPEG_OK with count 0. whole_profile matters only for the ICC profile.
int32_t select_places(const JPEG_METADATA *m, int32_t kind, int32_t index, bool whole_profile,
                      Request *r) {
    switch (kind) {
    case METADATA_EXIF:
    case METADATA_XMP:
        // EXIF and XMP each have one recorded place, so index 0 is the only valid index.
        if (index != 0) return JPEG_INVALID_PROPERTIES;
        r->places = kind == METADATA_EXIF ? &m->exif : &m->xmp;
        r->count = 1;
        break;
    case METADATA_COMMENT:
        if (index < 0 || index >= QRL_MAX_COMMENTS) return JPEG_INVALID_PROPERTIES;
        // An index inside the array but past the recorded comments is not an error; the caller
        // gets an empty answer.
        if (index >= m->comment_count) return JPEG_OK;
        r->places = &m->comments[index];
        r->count = 1;
        break;
    case METADATA_ICC_PROFILE:
        if (m->icc_profile_size <= 0 || m->icc_chunk_count <= 0) return JPEG_OK;
        if (whole_profile) {
            if (index != 0) return JPEG_INVALID_PROPERTIES;
            r->places = m->icc_chunks;
            r->count = m->icc_chunk_count;
            break;
        }
        // Chunk by chunk (the view path), index picks one ICC chunk in sequence order.
        if (index < 0 || index >= QRL_MAX_ICC_CHUNKS) return JPEG_INVALID_PROPERTIES;
        if (index >= m->icc_chunk_count) return JPEG_OK;
        r->places = &m->icc_chunks[index];
        r->count = 1;
        break;
    default:
        return JPEG_INVALID_PROPERTIES;
    }
    for (int32_t i = 0; i < r->count; ++i) {
        // An offset of 0 or less means the place was never recorded. For a three-chunk profile
        // whose second chunk has offset 0, the whole request becomes empty.
        if (r->places[i].offset <= 0 || r->places[i].size < 0) {
            // A single place not found is an empty answer; a profile always
            // has all its chunks here.
            r->count = 0;
            r->total = 0;
            return JPEG_OK;
        }
        r->total += r->places[i].size;
    }
    return JPEG_OK;
}

// A place passes only if it ends at or before memory_source_size. With offset 10 and size 5 in a
// 14-byte source, it fails.
bool inside_memory(const JPEG_METADATA *m, const SEGMENT_PLACE &place) {
    return m->memory_source != nullptr && place.offset >= 0 && place.size >= 0 &&
           place.offset + place.size <= m->memory_source_size;
}

struct CopyJob {
    const JPEG_CODEC_RECORD *record;
    const Request *request;
    uint8_t *dest;
};

// Writes the places back to back: chunks of 10 and 20 bytes fill dest[0..9] and then dest[10..29].
int32_t copy_from_memory(void *context) {
    auto *job = static_cast<CopyJob *>(context);
    const JPEG_METADATA *m = &job->record->metadata;
    uint8_t *out = job->dest;
    for (int32_t i = 0; i < job->request->count; ++i) {
        const SEGMENT_PLACE &place = job->request->places[i];
        // A chunk outside the source stops the copy, and the chunks already written stay in dest.
        if (!inside_memory(m, place)) return JPEG_DATA_ERROR;
        copy_memory(out, m->memory_source + place.offset, static_cast<uint32_t>(place.size));
        out += place.size;
    }
    return JPEG_OK;
}

int32_t copy_from_file(void *context) {
    auto *job = static_cast<CopyJob *>(context);
    // Opens the file again by the name in props, independently of any input file the decoder
    // holds.
    void *file = open_file(job->record->props.jpeg_file_name, kGenericRead);
    if (file == nullptr) return JPEG_INVALID_FILE_NAME;
    uint8_t *out = job->dest;
    int32_t result = JPEG_OK;
    for (int32_t i = 0; i < job->request->count && result == JPEG_OK; ++i) {
        const SEGMENT_PLACE &place = job->request->places[i];
        uint32_t got = 0;
        // seek_file takes a 32-bit offset, so a larger offset fails instead of being truncated.
        if (place.offset > INT32_MAX || seek_file(file, static_cast<int32_t>(place.offset), kSeekFromStart) == 0 ||
            read_file(file, out, static_cast<uint32_t>(place.size), &got) == 0 ||
            got != static_cast<uint32_t>(place.size))
            result = JPEG_FILE_ERROR;
        out += place.size;
    }
    (void)close_file(file);
    return result;
}

} // namespace
} // namespace qrl

// Chunk by chunk only, since a profile spread over several places cannot be one pointer.
extern "C" int32_t codec_metadata_view(const JPEG_CODEC_RECORD *record, int32_t kind, int32_t index,
                                       const uint8_t **data, int32_t *size) {
    using namespace qrl;
    if (record == nullptr || data == nullptr || size == nullptr) return JPEG_INVALID_PROPERTIES;
    *data = nullptr;
    *size = 0;
    const JPEG_METADATA *m = &record->metadata;
    Request request;
    const int32_t result = select_places(m, kind, index, false, &request);
    if (result != JPEG_OK || request.count == 0) return result;
    // File-sourced metadata has no bytes in memory to point at.
    if (m->from_file != 0) return JPEG_NOT_SUPPORTED;
    if (!inside_memory(m, request.places[0])) return JPEG_DATA_ERROR;
    *data = m->memory_source + request.places[0].offset;
    *size = request.places[0].size;
    return JPEG_OK;
}

// *size is set to the total before the capacity check, so a caller can pass a null dest to learn
// the size and then allocate.
extern "C" int32_t codec_metadata_copy(const JPEG_CODEC_RECORD *record, int32_t kind, int32_t index,
                                       uint8_t *dest, int32_t capacity, int32_t *size) {
    using namespace qrl;
    if (record == nullptr || size == nullptr) return JPEG_INVALID_PROPERTIES;
    *size = 0;
    const JPEG_METADATA *m = &record->metadata;
    Request request;
    int32_t result = select_places(m, kind, index, true, &request);
    if (result != JPEG_OK || request.count == 0) return result;
    if (request.total > INT32_MAX) return JPEG_DATA_ERROR;
    *size = static_cast<int32_t>(request.total);
    if (*size == 0) return JPEG_OK;
    if (dest == nullptr || capacity < *size) return JPEG_BUFFER_TOO_SMALL;
    CopyJob job{record, &request, dest};
    // from_file chooses between the file copier and the memory copier, and both run under
    // run_guarded.
    result = run_guarded(m->from_file != 0 ? copy_from_file : copy_from_memory, &job,
                         JPEG_EXCEPTION_DETECTED);
    return result;
}
