// Reduced-size (1/2, 1/4, 1/8) decoding of a whole sequential scan by strips
// of MCUs. It stands in for the MCU-by-MCU loop where write_scaled_mcu would
// take one of its fused passes (three-component YCbCr to 3-byte RGB or BGR;
// 1x1, 2x1 or 2x2 luma): each MCU's blocks are reduced into rows of one-byte
// samples, and the rows of a strip are then converted together. The pixels,
// predictors, reader state and results are the MCU-by-MCU loop's.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "decode/block_decode_fast.h"
#include "decode/scan_common.h"

namespace qrl {

// True when decode_scan_scaled_strips may take the scan: scale 2, 4 or 8, no
// coefficient planes, region, smoothing or interruption, a fused layout, and
// the kernel families whose DC-only results it forms itself.
[[nodiscard]] bool scaled_strips_apply(const JPEG_PROPERTIES *props, const SCAN_LAYOUT &layout, int32_t scale);

// True when the strips can form the DC-only results of the family the scan
// set-up made active in the table (after set_active_decode_kernels).
[[nodiscard]] bool strips_serve_active_family(const KERNEL_TABLE *kt);

// Decodes the scan from its resume point to its end with the whole-MCU
// decoder `fast` (prepared for the scan). Returns JPEG_OK or the first
// negative result of the decoder or the restart step; the MCUs before it are
// written as the MCU-by-MCU loop writes them.
[[nodiscard]] int32_t decode_scan_scaled_strips(INPUT_SOURCE *src, SCAN_INFO *scan, JPEG_PROPERTIES *props,
                                                const SCAN_LAYOUT &layout, FAST_SCAN *fast, int32_t scale);

} // namespace qrl
