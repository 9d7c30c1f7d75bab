/*
 * Reads a source stream's quantized DCT coefficients into a CoefficientImage by running the
 * codec's decoder on the source record with coefficient planes attached. read_source_coefficients
 * saves the record's public bytes and the options that decode overrides. It restores them after
 * decode, whether decoding worked or not. decode reads the header, takes each component's
 * quantization table from the stream bytes and gives conflicting table ids ids of their own. It
 * then allocates block grids and one plane per component, decodes into the planes and copies them
 * block by block. A failed read releases the blocks.
 */
#include "lossless/source_read.h"

#include <cstddef>
#include <cstring>

#include "codec/memory.h"

namespace qrl {
namespace {

// The public fields and the decode options the coefficient read changes.
struct SavedSource {
    // Every byte of the record that lies before props, copied raw. restore then undoes whatever
    // the header read and name_pixel_layout change there.
    uint8_t public_fields[offsetof(JPEG_CODEC_RECORD, props)];
    int32_t roi[4];
    int32_t interrupt_after_mcu;
    int32_t smooth_upsampling;
    COEFFICIENT_PLANES *coefficient_planes;
};

void save(const JPEG_CODEC_RECORD *r, SavedSource *s) {
    std::memcpy(s->public_fields, r, sizeof(s->public_fields));
    std::memcpy(s->roi, r->props.roi, sizeof(s->roi));
    s->interrupt_after_mcu = r->props.interrupt_after_mcu;
    s->smooth_upsampling = r->props.smooth_upsampling;
    s->coefficient_planes = r->props.coefficient_planes;
}

void restore(JPEG_CODEC_RECORD *r, const SavedSource &s) {
    std::memcpy(static_cast<void *>(r), s.public_fields, sizeof(s.public_fields));
    std::memcpy(r->props.roi, s.roi, sizeof(s.roi));
    r->props.interrupt_after_mcu = s.interrupt_after_mcu;
    r->props.smooth_upsampling = s.smooth_upsampling;
    r->props.coefficient_planes = s.coefficient_planes;
}

// No pixels are produced, but validation pairs a pixel layout with the
// JPEG color.
void name_pixel_layout(JPEG_CODEC_RECORD *r) {
    // Gray stays gray with 1 channel, and CMYK or YCCK become CMYK with 4. Other stays other, and
    // any remaining color is named RGB; both of those keep the JPEG's channel count.
    const int32_t color = r->jpeg_color;
    const bool four = color == COLOR_CMYK || color == COLOR_YCCK;
    r->image_color = color == COLOR_GRAY ? COLOR_GRAY : four ? COLOR_CMYK : color == COLOR_OTHER ? COLOR_OTHER : COLOR_RGB;
    r->image_channels = color == COLOR_GRAY ? 1 : four ? 4 : r->jpeg_channels;
    r->image_width = r->jpeg_width;
    r->image_height = r->jpeg_height;
    r->image_pad_bytes = 0;
    r->image_subsampling = 0;
    r->image_pixels = nullptr;
}

// Table ids shared by components whose latched tables differ get ids of
// their own, so that each id names one table in the output.
int32_t separate_table_ids(CoefficientImage *image) {
    // For each component, looks at earlier components with the same id. If their latched
    // quantizers differ, the component takes the lowest id in 0..3 that no other component uses.
    // Example: ids 0,0,0 with component 2's table different gives ids 0,0,1.
    const int32_t n = image->component_count;
    for (int32_t i = 1; i < n; ++i) {
        for (int32_t j = 0; j < i; ++j) {
            if (image->components[j].quant_table != image->components[i].quant_table) continue;
            if (std::memcmp(image->quant[i], image->quant[j], sizeof(image->quant[i])) == 0) continue;
            int32_t free_id = -1;
            for (int32_t id = 0; id < 4 && free_id < 0; ++id) {
                bool used = false;
                for (int32_t k = 0; k < n; ++k)
                    if (k != i && image->components[k].quant_table == id) used = true;
                if (!used) free_id = id;
            }
            // All four ids are already in use by other components, so the two tables cannot be
            // told apart in the output.
            if (free_id < 0) return JPEG_BAD_QUANT_TABLE;
            image->components[i].quant_table = free_id;
            // The new id belongs to no other component, so no further earlier component can clash
            // with it.
            break;
        }
    }
    return JPEG_OK;
}

// Copies the decoder's planes (rows of 8 coefficients, whole MCUs wide) into
// the block grids.
void planes_to_blocks(int16_t *const *planes, CoefficientImage *image) {
    for (int32_t c = 0; c < image->component_count; ++c) {
        const BlockGrid &g = image->grid[c];
        // A plane row spans every block column, 8 coefficients each. Block (bx,by) starts at row
        // by*8, column bx*8. Example: 4 columns give stride 32, and block (1,2) starts at 2*8*32+8
        // = 520.
        const int64_t stride = static_cast<int64_t>(g.columns) * 8;
        for (int32_t by = 0; by < g.rows; ++by)
            for (int32_t bx = 0; bx < g.columns; ++bx) {
                int16_t *out = block_at(g, bx, by);
                const int16_t *in = planes[c] + static_cast<int64_t>(by) * 8 * stride + bx * 8;
                for (int32_t v = 0; v < 8; ++v) std::memcpy(out + v * 8, in + v * stride, 8 * sizeof(int16_t));
            }
    }
}

int32_t decode(JPEG_CODEC_RECORD *r, const StreamBytes &bytes, CoefficientImage *image) {
    r->jpeg_buffer = const_cast<uint8_t *>(bytes.data);
    r->jpeg_buffer_size = static_cast<int32_t>(bytes.size);
    r->use_internal_properties = 0;
    // No planes are attached while only the header is read.
    r->props.coefficient_planes = nullptr;
    int32_t rc = codec_read(r, JPEG_IO_READ_HEADER_MEM);
    if (rc != JPEG_OK) return rc;
    const JPEG_PROPERTIES &p = r->props;
    const int32_t n = p.frame_component_count;
    // The count bounds every later loop over the fixed-size component and plane arrays.
    if (n < 1 || n > QRL_MAX_COMPONENTS || p.frame_components == nullptr) return JPEG_ERR_COMP;
    image->width = r->jpeg_width;
    image->height = r->jpeg_height;
    image->component_count = n;
    image->color = r->jpeg_color;
    for (int32_t i = 0; i < n; ++i) image->components[i] = p.frame_components[i];
    // The quantizers come from walking the stream bytes, taken as each component's table stood at
    // its first scan. A DQT may redefine an id between scans.
    rc = latch_quant_tables(bytes, image->components, n, image->quant);
    if (rc != JPEG_OK) return rc;
    rc = separate_table_ids(image);
    if (rc != JPEG_OK) return rc;
    const int64_t limit = p.max_coefficient_bytes;
    rc = allocate_blocks(image, limit);
    if (rc != JPEG_OK) return rc;

    // The decoder writes planes of rows of 8 coefficients covering whole MCUs.
    COEFFICIENT_PLANES request{};
    request.planes_mode = 0;
    for (int32_t i = 0; i < n; ++i) {
        const BlockGrid &g = image->grid[i];
        // Each plane holds 64 zeroed coefficients per block of its component's grid. After a
        // failed allocation the loop goes on, and the loop at the end releases every plane slot.
        request.plane[i] = allocate_zeroed<int16_t>(static_cast<size_t>(g.columns) * g.rows * 64);
        if (request.plane[i] == nullptr) rc = JPEG_MEMORY_ERROR;
    }
    if (rc == JPEG_OK) {
        name_pixel_layout(r);
        // A zeroed region of interest, no interruption and no smoothing are the overrides that
        // SavedSource records and restore undoes.
        std::memset(r->props.roi, 0, sizeof(r->props.roi));
        r->props.interrupt_after_mcu = 0;
        r->props.smooth_upsampling = 0;
        r->props.coefficient_planes = &request;
        rc = codec_read(r, JPEG_IO_DECODE_MEM);
        // Detached before `request`, a local, goes out of scope.
        r->props.coefficient_planes = nullptr;
    }
    // The blocks are filled only after a full decode; otherwise the caller releases them.
    if (rc == JPEG_OK) planes_to_blocks(request.plane, image);
    for (int16_t *&plane : request.plane) release(plane);
    return rc;
}

} // namespace

int32_t read_source_coefficients(JPEG_CODEC_RECORD *source, const StreamBytes &bytes, CoefficientImage *image) {
    SavedSource saved;
    // Saved before decode, because decode replaces the buffer pointer, the size and the pixel
    // layout on the caller's record.
    save(source, &saved);
    const int32_t rc = decode(source, bytes, image);
    restore(source, saved);
    if (rc != JPEG_OK) release_blocks(image);
    return rc;
}

} // namespace qrl
