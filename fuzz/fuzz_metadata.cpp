// Metadata readers: the EXIF orientation and ICC description readers and the
// in-place EXIF update on the raw input (and on it after the option bytes), then a header read from
// memory and from a file with every recorded payload fetched in place and
// copied into exact heap blocks, and the two answers compared; then a decode
// with the orientation applied.
#include <cstring>
#include <vector>

#include "decode/exif.h"
#include "fuzz/fuzz_common.h"

using namespace qrl_fuzz;

namespace {

void read_structures(const uint8_t *data, std::size_t size) {
    const int32_t n = size > 1u << 24 ? 1 << 24 : static_cast<int32_t>(size);
    int32_t orientation = -1;
    const int32_t exif = codec_exif_orientation(data, n, &orientation);
    if (exif != JPEG_OK && exif != JPEG_DATA_ERROR) finding("EXIF reader result", exif);
    if (orientation < 0 || orientation > 8) finding("orientation out of range", orientation);
    // An exact text block: a byte written past the capacity is caught.
    const int32_t capacity = 1 + (n & 63);
    std::vector<char> text(static_cast<std::size_t>(capacity));
    const int32_t icc = codec_icc_description(data, n, text.data(), capacity);
    if (icc != JPEG_OK && icc != JPEG_DATA_ERROR) finding("ICC description result", icc);
    if (std::memchr(text.data(), 0, text.size()) == nullptr) finding("description not terminated", capacity);
    // In-place update of an exact copy: a write outside it is caught. (A
    // hostile structure whose IFDs overlap may read differently afterwards.)
    std::vector<uint8_t> copy(data, data + n);
    qrl::ExifUpdate update;
    update.orientation = 1 + (n % 8);
    update.width = static_cast<uint32_t>(n) * 3;
    update.height = 70000 - static_cast<uint32_t>(n % 2);
    update.drop_ifd1 = (n & 1) != 0;
    if (qrl::exif_update(copy.data(), static_cast<uint32_t>(n), update) == JPEG_OK) {
        qrl::ExifFacts facts;
        (void)qrl::read_exif(copy.data(), static_cast<uint32_t>(n), &facts);
    }
}

// Every payload of the record: the memory view (when the source is memory)
// and the copy must hold the same bytes.
void fetch_all(const JPEG_CODEC_RECORD *record, bool memory) {
    const JPEG_METADATA &m = record->metadata;
    struct Item {
        int32_t kind;
        int32_t index;
    };
    std::vector<Item> items = {{METADATA_EXIF, 0}, {METADATA_XMP, 0}, {METADATA_ICC_PROFILE, 0}};
    for (int32_t i = 0; i < m.comment_count; ++i) items.push_back({METADATA_COMMENT, i});
    for (const Item &item : items) {
        int32_t size = -1;
        int32_t result = codec_metadata_copy(record, item.kind, item.index, nullptr, 0, &size);
        if (result != JPEG_OK && result != JPEG_BUFFER_TOO_SMALL) finding("metadata size query", result);
        if (size < 0) finding("negative metadata size", size);
        std::vector<uint8_t> copy(static_cast<std::size_t>(size));
        int32_t copied = -1;
        result = codec_metadata_copy(record, item.kind, item.index, copy.data(), size, &copied);
        if (result != JPEG_OK || copied != size) finding("metadata copy", result);
        touch(copy.data(), copy.size());
        if (item.kind == METADATA_ICC_PROFILE) {
            char text[80];
            (void)codec_icc_description(copy.data(), size, text, sizeof text);
        }
        if (!memory || item.kind == METADATA_ICC_PROFILE) continue;
        const uint8_t *data = nullptr;
        int32_t viewed = -1;
        result = codec_metadata_view(record, item.kind, item.index, &data, &viewed);
        if (result != JPEG_OK || viewed != size) finding("metadata view", result);
        if (size > 0 && std::memcmp(data, copy.data(), copy.size()) != 0) finding("view and copy differ", size);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    read_structures(data, size);
    const Input input = split_input(data, size);
    read_structures(input.stream, input.size);
    StreamCopy stream(input);
    if (stream.size() == 0) return 0;
    const Options &options = input.options;

    JPEG_CODEC_RECORD record;
    init_record(&record, options);
    point_at_memory(&record, stream);
    int32_t result = codec_read(&record, JPEG_IO_READ_HEADER_MEM);
    check_code(result, "header read from memory");
    if (result == JPEG_OK) {
        const JPEG_METADATA &m = record.metadata;
        if (m.orientation < 0 || m.orientation > 8) finding("recorded orientation out of range", m.orientation);
        fetch_all(&record, true);
        // The same stream from a file gives the same payloads.
        const JPEG_METADATA from_memory = record.metadata;
        record.jpeg_file_name = write_temp_file(input.stream, input.size);
        result = codec_read(&record, JPEG_IO_READ_HEADER_FILE);
        check_code(result, "header read from a file");
        if (result == JPEG_OK) {
            if (record.metadata.icc_profile_size != from_memory.icc_profile_size ||
                record.metadata.exif.size != from_memory.exif.size ||
                record.metadata.comment_count != from_memory.comment_count)
                finding("file and memory reads record different metadata", result);
            fetch_all(&record, false);
        }
        // A decode with the orientation applied, into a buffer of the
        // upright size (exact, so a turn past it is caught).
        point_at_memory(&record, stream);
        result = codec_read(&record, JPEG_IO_READ_HEADER_MEM);
        const bool turned = record.metadata.orientation >= 5;
        const int32_t w = turned ? record.jpeg_height : record.jpeg_width;
        const int32_t h = turned ? record.jpeg_width : record.jpeg_height;
        PixelBuffer pixels;
        if (result == JPEG_OK && prepare_output(&record, options, w, h, &pixels)) {
            record.apply_orientation = 1;
            record.props.interrupt_after_mcu = 0;
            result = codec_read(&record, JPEG_IO_DECODE_MEM);
            check_code(result, "decode with the orientation applied");
            touch(pixels.bytes.data(), pixels.bytes.size());
            record.apply_orientation = 0;
        }
    }
    free_record(&record);
    return 0;
}
