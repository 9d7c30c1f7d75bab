// A whole image of quantized coefficients, component by component, each
// component a grid of 8x8 blocks covering whole MCUs. This is what the
// source is read into and what the transformed stream is written from.
#pragma once

#include <cstdint>

#include "codec/codec.h"

namespace qrl {

struct BlockGrid {
    int32_t columns;      // blocks per row, whole MCUs
    int32_t rows;
    int32_t real_columns; // blocks that hold image samples (a scan of this component alone codes these)
    int32_t real_rows;
    int16_t *blocks;      // block (x, y) at (y * columns + x) * 64, natural order
};

struct CoefficientImage {
    int32_t width;
    int32_t height;
    int32_t component_count;
    int32_t color;          // COLOR_* of the JPEG side
    int32_t max_h;          // largest sampling factors; 1 and 1 for one component
    int32_t max_v;
    int32_t mcus_per_row;
    int32_t mcu_rows;
    COMPONENT_INFO components[QRL_MAX_COMPONENTS]; // id, sampling, quantization table id
    uint16_t quant[QRL_MAX_COMPONENTS][64];        // each component's table, natural order
    BlockGrid grid[QRL_MAX_COMPONENTS];
};

// Fills the MCU grid and allocates zeroed block grids from width, height,
// component_count and the components' sampling factors (taken as 1x1 for one
// component). JPEG_MEMORY_ERROR when an allocation fails or the image would
// take more than max_bytes.
[[nodiscard]] int32_t allocate_blocks(CoefficientImage *image, int64_t max_bytes);
void release_blocks(CoefficientImage *image);

inline int16_t *block_at(const BlockGrid &grid, int32_t x, int32_t y) {
    return grid.blocks + (static_cast<int64_t>(y) * grid.columns + x) * 64;
}

} // namespace qrl
