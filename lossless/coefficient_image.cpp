/*
 * Sizes and allocates the block grids of a coefficient image. allocate_blocks checks the component
 * count and sampling factors and derives the MCU grid from the largest factors. It gives each
 * component a grid of whole MCUs, plus the count of blocks that actually hold samples. Only after
 * the total bytes pass the limit does it allocate the zeroed blocks. release_blocks frees the
 * grids.
 */
#include "lossless/coefficient_image.h"

#include "codec/memory.h"

namespace qrl {
namespace {

// The sum is taken in 64 bits so a + b - 1 cannot overflow. For example, ceil_div(17, 16) = 2.
int32_t ceil_div(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) + b - 1) / b); }

} // namespace

int32_t allocate_blocks(CoefficientImage *image, int64_t max_bytes) {
    const int32_t n = image->component_count;
    if (n < 1 || n > QRL_MAX_COMPONENTS || image->width < 1 || image->height < 1) return JPEG_ERR_COMP;
    // A lone component is always taken as 1x1, whatever factors it declares.
    if (n == 1) image->components[0].h_sampling = image->components[0].v_sampling = 1;
    image->max_h = 1;
    image->max_v = 1;
    for (int32_t i = 0; i < n; ++i) {
        const COMPONENT_INFO &c = image->components[i];
        if (c.h_sampling < 1 || c.h_sampling > QRL_MAX_SAMPLING || c.v_sampling < 1 ||
            c.v_sampling > QRL_MAX_SAMPLING)
            return JPEG_ERR_COMP;
        if (c.h_sampling > image->max_h) image->max_h = c.h_sampling;
        if (c.v_sampling > image->max_v) image->max_v = c.v_sampling;
    }
    // For example, a width of 40 with max_h = 2 gives ceil(40 / 16) = 3 MCUs per row.
    image->mcus_per_row = ceil_div(image->width, 8 * image->max_h);
    image->mcu_rows = ceil_div(image->height, 8 * image->max_v);
    int64_t total = 0;
    for (int32_t i = 0; i < n; ++i) {
        const COMPONENT_INFO &c = image->components[i];
        BlockGrid &g = image->grid[i];
        g.columns = image->mcus_per_row * c.h_sampling;
        g.rows = image->mcu_rows * c.v_sampling;
        // Samples of the component: the image size scaled by its share of the
        // largest factors, rounded up (T.81 A.1.1).
        const int32_t samples_x = ceil_div(image->width * c.h_sampling, image->max_h);
        // With that width of 40, the luminance with h = 2 has columns = 6 but 40 samples, so only
        // 5 real columns. The padding block past the edge is not real.
        const int32_t samples_y = ceil_div(image->height * c.v_sampling, image->max_v);
        g.real_columns = ceil_div(samples_x, 8);
        g.real_rows = ceil_div(samples_y, 8);
        // Each block is 64 coefficients of 2 bytes. The total is kept in 64 bits.
        total += static_cast<int64_t>(g.columns) * g.rows * 64 * 2;
    }
    // A max_bytes of zero or less sets no limit.
    if (max_bytes > 0 && total > max_bytes) return JPEG_MEMORY_ERROR;
    for (int32_t i = 0; i < n; ++i) {
        BlockGrid &g = image->grid[i];
        g.blocks = allocate_zeroed<int16_t>(static_cast<size_t>(g.columns) * static_cast<size_t>(g.rows) * 64);
        if (g.blocks == nullptr) {
            release_blocks(image);
            return JPEG_MEMORY_ERROR;
        }
    }
    return JPEG_OK;
}

void release_blocks(CoefficientImage *image) {
    // Every grid slot of the array is passed to release, not only the first component_count.
    for (BlockGrid &g : image->grid) release(g.blocks);
}

} // namespace qrl
