/*
 * Hands the lossless path the source stream as one byte array and reads quantization tables
 * directly from it. load_stream_bytes either borrows the caller's memory buffer or reads a file in
 * 1 MiB chunks into a buffer that doubles when needed. That buffer is held through
 * StreamBytes::owned until release_stream_bytes. latch_quant_tables walks every marker segment and
 * updates a TableState from each DQT. At each SOS it copies the current table of each listed
 * component that has none yet. skip_entropy_data then steps past the scan data to the next marker.
 */
#include "lossless/source_stream.h"

#include <cstring>

#include "codec/memory.h"
#include "dispatch/platform.h"
#include "transform/zigzag.h"

namespace qrl {
namespace {

// Larger files than the decoder's memory sources can address are refused.
constexpr size_t kMaxStreamBytes = 0x7FFFFFFF;
constexpr uint32_t kReadChunk = 1u << 20;

struct TableState {
    bool defined[4];
    uint16_t values[4][64]; // natural order
};

// Reads the tables of one DQT payload into the state; false when malformed.
bool read_dqt(const uint8_t *p, size_t length, TableState *state) {
    size_t k = 0;
    while (k < length) {
        // The high nibble is the precision, where 1 means 16-bit entries and 128 bytes; the low
        // nibble is the table id.
        const int32_t precision = p[k] >> 4;
        const int32_t id = p[k] & 15;
        const size_t bytes = precision != 0 ? 128 : 64;
        // The whole table must fit in the payload. Example: a 65-byte payload holds one 8-bit
        // table, since 0+1+64 = 65, and the loop then ends at k = 65.
        if (precision > 1 || id > 3 || k + 1 + bytes > length) return false;
        for (int32_t z = 0; z < 64; ++z) {
            const uint8_t *e = p + k + 1 + (precision != 0 ? 2 * z : z);
            const uint16_t v = precision != 0 ? static_cast<uint16_t>(e[0] << 8 | e[1]) : e[0];
            // Entries arrive in zigzag order and are stored in natural order.
            state->values[id][zigzag_to_natural[z]] = v;
        }
        state->defined[id] = true;
        k += 1 + bytes;
    }
    return true;
}

// The offset of the first marker after entropy-coded data starting at i
// (stuffed zeros, restart markers and fill bytes pass by).
size_t skip_entropy_data(const StreamBytes &s, size_t i) {
    while (i + 1 < s.size) {
        if (s.data[i] == 0xFF) {
            const uint8_t m = s.data[i + 1];
            // FF00 (stuffed byte), FFFF (fill) and RST0–RST7 belong to the scan data. Any other
            // marker ends it, and the offset of its 0xFF is returned.
            if (m != 0x00 && m != 0xFF && !(m >= 0xD0 && m <= 0xD7)) return i;
        }
        ++i;
    }
    return s.size;
}

} // namespace

int32_t load_stream_bytes(const JPEG_CODEC_RECORD *source, StreamBytes *bytes) {
    *bytes = StreamBytes{nullptr, 0, nullptr};
    // A caller's buffer is borrowed; owned stays null, so release_stream_bytes frees nothing of
    // it.
    if (source->jpeg_buffer != nullptr) {
        if (source->jpeg_buffer_size < 1) return JPEG_INVALID_PROPERTIES;
        bytes->data = source->jpeg_buffer;
        bytes->size = static_cast<size_t>(source->jpeg_buffer_size);
        return JPEG_OK;
    }
    if (source->jpeg_file_name == nullptr) return JPEG_INVALID_FILE_NAME;
    void *file = open_file(source->jpeg_file_name, kGenericRead);
    if (file == nullptr) return JPEG_INVALID_FILE_NAME;
    size_t capacity = 0;
    size_t size = 0;
    uint8_t *data = nullptr;
    int32_t r = JPEG_OK;
    for (;;) {
        // The buffer grows whenever less than one chunk is free, so each read always has room for
        // a full chunk. Example: with 1 MiB used of 1 MiB, it grows to 2 MiB.
        if (capacity - size < kReadChunk) {
            // Doubling from 1 MiB reaches 2 GiB, which is at least the limit. A file that still
            // needs room at that point is refused.
            if (capacity >= kMaxStreamBytes) {
                r = JPEG_MEMORY_ERROR;
                break;
            }
            const size_t grown = capacity == 0 ? kReadChunk : capacity * 2;
            auto *more = static_cast<uint8_t *>(std::realloc(data, grown));
            if (more == nullptr) {
                r = JPEG_MEMORY_ERROR;
                break;
            }
            data = more;
            capacity = grown;
        }
        uint32_t got = 0;
        // A zero return from read_file is a read failure, while zero bytes read marks the end of
        // the file.
        if (read_file(file, data + size, kReadChunk, &got) == 0) {
            r = JPEG_FILE_ERROR;
            break;
        }
        if (got == 0) break;
        size += got;
    }
    (void)close_file(file);
    // Sizes are refused above kMaxStreamBytes, so that the int32_t buffer size passed to the
    // decoder cannot wrap.
    if (r == JPEG_OK && size > kMaxStreamBytes) r = JPEG_MEMORY_ERROR;
    if (r == JPEG_OK && size == 0) r = JPEG_ERR_EOF;
    if (r != JPEG_OK) {
        std::free(data);
        return r;
    }
    bytes->data = data;
    bytes->size = size;
    bytes->owned = data;
    return JPEG_OK;
}

void release_stream_bytes(StreamBytes *bytes) {
    release(bytes->owned);
    bytes->data = nullptr;
    bytes->size = 0;
}

int32_t latch_quant_tables(const StreamBytes &s, const COMPONENT_INFO *components, int32_t count,
                           uint16_t out[][64]) {
    TableState state{};
    bool latched[QRL_MAX_COMPONENTS] = {};
    // Starts past the two SOI bytes.
    size_t i = 2;
    while (i + 4 <= s.size) {
        // A non-marker byte at a segment boundary ends the walk; tables latched so far are kept.
        if (s.data[i] != 0xFF) break;
        const uint8_t m = s.data[i + 1];
        if (m == 0xFF) {
            ++i;
            continue;
        }
        // SOI, TEM and RST markers carry no length field.
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            i += 2;
            continue;
        }
        if (m == 0xD9) break;
        const size_t length = static_cast<size_t>(s.data[i + 2]) << 8 | s.data[i + 3];
        // The length must cover its own two bytes and fit in the stream.
        if (length < 2 || i + 2 + length > s.size) break;
        const uint8_t *payload = s.data + i + 4;
        const size_t payload_length = length - 2;
        if (m == 0xDB && !read_dqt(payload, payload_length, &state)) break;
        if (m == 0xDA) {
            // Ns, followed by two bytes per scan component, of which the first is the component
            // id; the bound stops at the payload's end.
            const int32_t ns = payload_length > 0 ? payload[0] : 0;
            for (int32_t k = 0; k < ns && static_cast<size_t>(1 + 2 * k) < payload_length; ++k) {
                for (int32_t c = 0; c < count; ++c) {
                    // A component latches only at its first usable scan, so later DQTs for the
                    // same id do not change its table.
                    if (latched[c] || components[c].id != payload[1 + 2 * k]) continue;
                    const int32_t t = components[c].quant_table;
                    // A bad or still-undefined table leaves the component unlatched, so a later
                    // scan may still latch it.
                    if (t < 0 || t > 3 || !state.defined[t]) continue;
                    std::memcpy(out[c], state.values[t], sizeof(state.values[t]));
                    latched[c] = true;
                }
            }
            // Jumps past the SOS and its entropy-coded data to the next marker.
            i = skip_entropy_data(s, i + 2 + length);
            continue;
        }
        i += 2 + length;
    }
    // Every frame component must have latched a table.
    for (int32_t c = 0; c < count; ++c)
        if (!latched[c]) return JPEG_NO_QUANT_TABLE;
    return JPEG_OK;
}

} // namespace qrl
