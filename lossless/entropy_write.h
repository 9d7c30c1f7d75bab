// Entropy coding of a coefficient image: one interleaved sequential scan
// (standard or optimised Huffman tables) or a progressive scan script (tables
// optimised per scan), each scan with its DHT and SOS segments.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "lossless/coefficient_image.h"

namespace qrl {

// Calls fn(scan component k, frame component c, block) for every block of
// an interleaved scan of all components in MCU order (for one component: its
// blocks in raster order).
template <typename Fn>
void for_each_mcu_block(const CoefficientImage &image, Fn fn) {
    for (int32_t my = 0; my < image.mcu_rows; ++my)
        for (int32_t mx = 0; mx < image.mcus_per_row; ++mx)
            for (int32_t c = 0; c < image.component_count; ++c) {
                const int32_t h = image.components[c].h_sampling;
                const int32_t v = image.components[c].v_sampling;
                for (int32_t y = 0; y < v; ++y)
                    for (int32_t x = 0; x < h; ++x) fn(c, block_at(image.grid[c], mx * h + x, my * v + y));
            }
}

// JPEG_DATA_ERROR when a DC difference or an AC value of the sequential
// coding would need more bits than an 8-bit stream allows (11 and 10), or
// an interleaved MCU would hold more than 10 blocks (JPEG_UNSUPPORTED_SUBSAMPLING).
[[nodiscard]] int32_t check_codable(const CoefficientImage &image);

// The DHT, SOS and entropy-coded data of one sequential scan. optimize: tables
// built from the image's statistics; otherwise the standard tables (a table
// that lacks a code the image needs is optimised all the same).
[[nodiscard]] int32_t write_sequential_scan(JPEG_PROPERTIES *props, const CoefficientImage &image, bool optimize);

// Every scan of the progressive script, each with its tables.
[[nodiscard]] int32_t write_progressive_scans(JPEG_PROPERTIES *props, const CoefficientImage &image);

} // namespace qrl
