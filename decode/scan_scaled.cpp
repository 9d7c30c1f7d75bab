// Reduced-size decoding by strips (see scan_scaled.h).
//
// A block whose 63 AC coefficients are zero (the whole-MCU decoder tells
// which) gives one flat value at every reduced size of its family (the
// accurate 4x4 and 2x2 transforms give clamp(((4 x0 + 16) >> 5) + 128) =
// clamp(((x0 + 4) >> 3) + 128), the fast ones clamp(((x0 + 8) >> 4) + 128),
// as the 1x1 transforms do), so such a block is dequantized and transformed
// at its DC alone. At 1/8 the blocks reduced to one sample are decoded for
// their DC alone as well.
#include "decode/scan_scaled.h"

#include <cstring>

#include "dispatch/kernel_table.h"
#include "pixels/color_kernels.h"
#include "pixels/scaled_output.h"
#include "pixels/smooth_upsampling.h"
#include "transform/fixed_point.h"
#include "transform/transform.h"

namespace qrl {
namespace {

constexpr int32_t kStripMcus = 32;    // MCUs converted together
constexpr int32_t kMaxMcuSide = 8;    // pixels: two 4-sample blocks at 1/2 scale
constexpr int32_t kStripWidth = kStripMcus * kMaxMcuSide;
constexpr int32_t kMaxStripBlocks = 6; // blocks per MCU of the strip layouts (2x2 luma and two chroma)

// One-byte sample rows of a strip: plane p (Y, Cb, Cr), row r starts at
// byte (p * kMaxMcuSide + r) * kStripWidth. Chroma is stored at the luma's
// resolution.
constexpr int32_t kPlaneBytes = kMaxMcuSide * kStripWidth;
struct STRIP_ROWS {
    alignas(16) uint8_t bytes[3 * kPlaneBytes];
    const uint8_t *row(int32_t plane, int32_t r) const { return bytes + plane * kPlaneBytes + r * kStripWidth; }
};

enum class Family { kAccurate, kFast };

// Where one block of the MCU goes.
struct BLOCK_PLACE {
    int32_t offset;  // of its top-left sample in the strip, for the strip's first MCU
    int32_t size;    // samples per side after its transform
    int32_t repeat;  // 2: each sample covers two columns (2x1 chroma)
    int32_t dc_only; // one sample: decoded for its DC alone
    const int16_t *quant;
};

struct STRIP_PLAN {
    Family family;
    int32_t mcu_width, mcu_height; // pixels
    int32_t blocks;
    BLOCK_PLACE place[kMaxStripBlocks];
    BlockFn transform[4]; // by size 1, 2, 4, 8
    TableBlockFn dequantize;
    RowConvertFn convert;
    int32_t red; // 0: RGB, 2: BGR
};

int32_t size_index(int32_t size) { return size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3; }

} // namespace

bool strips_serve_active_family(const KERNEL_TABLE *kt) { return kt != nullptr && kt->choice.decode_method >= 0; }

namespace {

// The family the scan set-up made active; its DC-only results are formed
// here (every set holds the portable reduced transforms in the slots).
bool active_family(const KERNEL_TABLE *kt, Family *family) {
    if (!strips_serve_active_family(kt)) return false;
    *family = kt->choice.decode_method == 1 ? Family::kAccurate : Family::kFast;
    return true;
}

// The sample of a block whose AC coefficients are all zero: its DC
// dequantized and put through the family's 1x1 transform.
inline uint8_t flat_sample(Family family, int16_t dc, int16_t quant) {
    if (family == Family::kAccurate) {
        const wrap32 d = store16(wrap32(dc) * quant);
        return static_cast<uint8_t>(clamp_sample(((d + 4) >> 3) + 128));
    }
    const wrap32 d = store16((wrap32(dc) * quant + 64) >> 7);
    return static_cast<uint8_t>(clamp_sample(((d + 8) >> 4) + 128));
}

bool make_plan(const JPEG_PROPERTIES *props, const SCAN_LAYOUT &L, int32_t scale, STRIP_PLAN *plan) {
    const int32_t n = 8 / scale;
    const ScaledFusedPass pass = scaled_fused_pass(props, n, L.uniform);
    if (pass == ScaledFusedPass::kNone || L.count != 3 || L.single != 0) return false;
    if (L.blocks[1] != 1 || L.blocks[2] != 1) return false;
    int32_t luma_h = 1, luma_v = 1;
    if (pass == ScaledFusedPass::kPlanesConvert) {
        const COMPONENT_INFO &c0 = props->frame_components[0];
        luma_h = c0.h_sampling;
        luma_v = c0.v_sampling;
        if (luma_h != 2 || L.h[0] != luma_h || L.v[0] != luma_v) return false;
    }
    if (L.blocks[0] != luma_h * luma_v || (L.uniform != 0) != (luma_v == 2)) return false;
    plan->mcu_width = luma_h * n;
    plan->mcu_height = luma_v * n;
    if (plan->mcu_width > kMaxMcuSide || plan->mcu_height > kMaxMcuSide) return false;
    plan->blocks = L.blocks_per_mcu;
    if (plan->blocks > kMaxStripBlocks) return false;
    int32_t b = 0;
    for (int32_t i = 0; i < 3; ++i) {
        // reconstruct_mcu's choice: one size larger for a one-block
        // component of a uniform frame.
        const int32_t size = (L.uniform != 0 && L.h[i] * L.v[i] == 1) ? 2 * n : n;
        for (int32_t k = 0; k < L.blocks[i]; ++k, ++b) {
            BLOCK_PLACE &p = plan->place[b];
            p.size = size;
            p.dc_only = size == 1 ? 1 : 0;
            p.quant = L.quant[i];
            const int32_t x = i == 0 ? (k % luma_h) * n : 0;
            const int32_t y = i == 0 ? (k / luma_h) * n : 0;
            p.offset = i * kPlaneBytes + y * kStripWidth + x;
            // Chroma covers the MCU: one for one when it was enlarged to it,
            // else each sample over luma_h columns (luma_v is then 1).
            p.repeat = (i == 0 || size == plan->mcu_width) ? 1 : luma_h;
            if (i != 0 && (size * p.repeat != plan->mcu_width || size != plan->mcu_height)) return false;
        }
    }
    const KERNEL_TABLE *kt = props->kernel_table;
    if (!active_family(kt, &plan->family)) return false;
    plan->transform[0] = kt->idct_active_1x1;
    plan->transform[1] = kt->idct_active_2x2;
    plan->transform[2] = kt->idct_active_4x4;
    plan->transform[3] = kt->idct_active_8x8;
    plan->dequantize = kt->dequantize_active;
    if (plan->transform[3] == nullptr || plan->dequantize == nullptr) return false;
    plan->red = props->image_color == COLOR_BGR ? 2 : 0;
    plan->convert = scaled_row_converter(props);
    // The set's slotless twins of the accurate reduced transforms (the same
    // results) stand in for the slots.
    if (plan->family == Family::kAccurate) {
        plan->transform[1] = kt->choice.strip_accurate_2x2.run;
        plan->transform[2] = kt->choice.strip_accurate_4x4.run;
    }
    return true;
}

template <int32_t kWidth>
inline void fill_rows(uint8_t *dst, uint8_t v, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r) std::memset(dst + r * kStripWidth, v, kWidth);
}

// The samples' low 8 bits, each over kRepeat columns.
template <int32_t kSize, int32_t kRepeat>
inline void copy_samples(const int16_t *block, uint8_t *dst) {
    for (int32_t r = 0; r < kSize; ++r) {
        uint8_t *o = dst + r * kStripWidth;
        for (int32_t x = 0; x < kSize; ++x)
            for (int32_t k = 0; k < kRepeat; ++k) o[kRepeat * x + k] = static_cast<uint8_t>(block[8 * r + x]);
    }
}

// Reduces one decoded block into the strip at `dst` (its top-left sample).
// flat: the block's AC coefficients are all 0 or not needed.
template <Family F>
inline void reduce_block(const STRIP_PLAN &plan, const BLOCK_PLACE &p, bool flat, int16_t *block, uint8_t *dst) {
    const int32_t size = p.size;
    const int16_t *quant = p.quant;
    if (flat && size < 8) {
        const uint8_t v = flat_sample(F, block[0], quant[0]);
        switch (size * p.repeat) { // fixed-size stores for each width
        case 1: dst[0] = v; break;
        case 2: fill_rows<2>(dst, v, size); break;
        case 4: fill_rows<4>(dst, v, size); break;
        default: fill_rows<8>(dst, v, size); break;
        }
        return;
    }
    plan.dequantize(block, quant);
    plan.transform[size_index(size)](block);
    switch (4 * size + p.repeat) { // fixed sizes for each shape
    case 4 * 2 + 1: copy_samples<2, 1>(block, dst); break;
    case 4 * 2 + 2: copy_samples<2, 2>(block, dst); break;
    case 4 * 4 + 1: copy_samples<4, 1>(block, dst); break;
    case 4 * 4 + 2: copy_samples<4, 2>(block, dst); break;
    case 4 * 8 + 1: copy_samples<8, 1>(block, dst); break;
    default: copy_samples<1, 1>(block, dst); break; // not reached: one sample is always flat
    }
}

// Converts the strip's first `count` MCUs, the MCUs from `first_column` of
// MCU row `row`, into the visible part of the output.
void flush_strip(JPEG_PROPERTIES *props, const STRIP_PLAN &plan, const STRIP_ROWS &strip, int32_t row,
                 int32_t first_column, int32_t count) {
    if (count <= 0) return;
    const int32_t x0 = first_column * plan.mcu_width;
    const int32_t y0 = row * plan.mcu_height;
    const intptr_t line = props->line_bytes;
    // As place_block sets it for the last MCU written.
    props->input.pixel_cursor = props->image_pixels + static_cast<intptr_t>(x0 + (count - 1) * plan.mcu_width) * 3 +
                                static_cast<intptr_t>(y0) * line;
    const int32_t width = props->image_width - x0 < count * plan.mcu_width ? props->image_width - x0
                                                                          : count * plan.mcu_width;
    const int32_t abs_height = props->image_height < 0 ? -props->image_height : props->image_height;
    if (width <= 0) return;
    for (int32_t r = 0; r < plan.mcu_height && y0 + r < abs_height; ++r) {
        uint8_t *out = props->image_pixels + static_cast<intptr_t>(x0) * 3 + static_cast<intptr_t>(y0 + r) * line;
        plan.convert(strip.row(0, r), strip.row(1, r), strip.row(2, r), width, out, plan.red);
    }
}

} // namespace

bool scaled_strips_apply(const JPEG_PROPERTIES *props, const SCAN_LAYOUT &layout, int32_t scale) {
    if (scale != 2 && scale != 4 && scale != 8) return false;
    if (props->coefficient_planes != nullptr || props->interrupt_after_mcu != 0 || props->scans_done != 0) return false;
    if (props->roi[0] != 0 || props->roi[1] != 0 || props->roi[2] != 0 || props->roi[3] != 0) return false;
    if (layout.column_lag != 0 || layout.row_lag != 0 || smoothing_active(props)) return false;
    if (props->image_pixels == nullptr || props->image_channels != 3 || props->kernel_table == nullptr) return false;
    STRIP_PLAN plan;
    return make_plan(props, layout, scale, &plan);
}

namespace {

template <Family F>
int32_t run_strips(INPUT_SOURCE *src, SCAN_INFO *scan, JPEG_PROPERTIES *props, const SCAN_LAYOUT &L,
                   FAST_SCAN *fast, const STRIP_PLAN &plan) {
    alignas(32) int16_t units[kStripMcus * kMaxStripBlocks * 64];
    uint64_t ac_flags[kStripMcus];
    const int32_t stride = plan.blocks * 64;
    const int32_t interval = scan->restart_interval;
    STRIP_ROWS strip;
    int32_t first_column = scan->next_mcu_column;
    // Full-size pixel rows per unit row, for the rows the data reached.
    const int32_t row_pixels = 8 * props->max_v_sampling / (L.single ? L.v[0] : 1);
    for (int32_t row = scan->next_mcu_row; row < L.rows; ++row) {
        const DATA_WATCH row_start = watch_data(src);
        int32_t strip_start = first_column, in_strip = 0;
        for (int32_t column = first_column; column < L.columns;) {
            // A run of units of which only the last may end a restart
            // interval, so that the restart step after each of the others
            // does nothing and is left out.
            int32_t count = kStripMcus - in_strip < L.columns - column ? kStripMcus - in_strip : L.columns - column;
            if (interval > 0) {
                const int64_t before = static_cast<int64_t>(row) * L.columns + column; // units decoded so far
                const int64_t to_end = interval - before % interval;
                if (to_end < count) count = static_cast<int32_t>(to_end);
            }
            int16_t *const first = units + static_cast<intptr_t>(in_strip) * stride;
            int32_t done = 0;
            int32_t status =
                decode_mcus_fast(src, fast, scan->dc_predictors, first, count, stride, ac_flags + in_strip, &done);
            int32_t written = done; // units passed to the output
            if (status == 0) {
                status = process_restart(src, scan, L.columns, L.rows, column + count - 1, row);
                if (status != 0) written = count - 1; // the run's last unit is not output
            }
            for (int32_t m = 0; m < written; ++m) {
                uint8_t *const slot = strip.bytes + (in_strip + m) * plan.mcu_width;
                int16_t *const unit = first + static_cast<intptr_t>(m) * stride;
                const uint64_t ac_blocks = ac_flags[in_strip + m];
                for (int32_t b = 0; b < plan.blocks; ++b) {
                    const BLOCK_PLACE &p = plan.place[b];
                    const bool flat = p.dc_only != 0 || ((ac_blocks >> b) & 1) == 0;
                    reduce_block<F>(plan, p, flat, unit + 64 * b, slot + p.offset);
                }
            }
            if (status != 0) {
                flush_strip(props, plan, strip, row, strip_start, in_strip + written);
                return status;
            }
            column += count;
            in_strip += count;
            if (in_strip == kStripMcus) {
                flush_strip(props, plan, strip, row, strip_start, in_strip);
                strip_start = column;
                in_strip = 0;
            }
        }
        check_data_reached(props, src, row_start, row * row_pixels, (row > 0 ? row - 1 : 0) * row_pixels);
        flush_strip(props, plan, strip, row, strip_start, in_strip);
        first_column = 0;
    }
    return JPEG_OK;
}

} // namespace

int32_t decode_scan_scaled_strips(INPUT_SOURCE *src, SCAN_INFO *scan, JPEG_PROPERTIES *props,
                                  const SCAN_LAYOUT &L, FAST_SCAN *fast, int32_t scale) {
    STRIP_PLAN plan;
    if (!make_plan(props, L, scale, &plan)) return JPEG_INTERNAL_ERROR;
    // A component's blocks all have one size; those of one sample need only
    // their DC, and their AC codes are passed over with a skip table.
    uint32_t skip[2][kFastSkipEntries];
    const FAST_HUFFMAN *skip_source[2] = {nullptr, nullptr};
    for (int32_t i = 0, b = 0; i < L.count; b += L.blocks[i], ++i) {
        fast->dc_only[i] = plan.place[b].dc_only;
        if (fast->dc_only[i] == 0) continue;
        for (int32_t t = 0; t < 2; ++t) {
            if (skip_source[t] == nullptr) {
                skip_source[t] = fast->fast_ac[i];
                build_fast_skip(skip_source[t], skip[t]);
            }
            if (skip_source[t] == fast->fast_ac[i]) {
                fast->skip_ac[i] = skip[t];
                break;
            }
        }
    }
    return plan.family == Family::kAccurate ? run_strips<Family::kAccurate>(src, scan, props, L, fast, plan)
                                            : run_strips<Family::kFast>(src, scan, props, L, fast, plan);
}

} // namespace qrl
