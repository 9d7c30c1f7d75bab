// Block steps of progressive Huffman scans (ITU-T T.81, G.1.2): DC first and
// refinement, AC first and refinement with end-of-band runs. Each returns 0
// (also when a marker cut the data short) or a negative reader error; the
// scan loops decode on either way.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "decode/block_decode.h"

namespace qrl {

// DC first scan: the predictor (16 bits) takes the decoded difference and
// coefficient 0 becomes predictor << al.
[[nodiscard]] int32_t decode_dc_first(INPUT_SOURCE *src, const HUFFMAN_DECODE_TABLE *dc, int16_t *block,
                                      int16_t *dc_predictor, int32_t al);
// DC refinement: one bit, ORed in at bit al.
[[nodiscard]] int32_t decode_dc_refine(INPUT_SOURCE *src, int16_t *block, int32_t al);
// AC first scan of band ss..se (1 <= ss <= se <= 63) at point transform al.
[[nodiscard]] int32_t decode_ac_first(INPUT_SOURCE *src, int16_t *block, const HUFFMAN_DECODE_TABLE *ac,
                                      int32_t ss, int32_t se, int32_t al);
// AC refinement of band ss..se: new coefficients of magnitude 1 << al and
// correction bits for those already nonzero.
[[nodiscard]] int32_t decode_ac_refine(INPUT_SOURCE *src, int16_t *block, const HUFFMAN_DECODE_TABLE *ac,
                                       int32_t ss, int32_t se, int32_t al);

// Blocks of one block row of a single-component scan, in scan order: the
// row's blocks come in groups of `group` adjacent blocks (a component's
// blocks side by side in one MCU), each group `group_stride` coefficients
// after the one before, the first group at `first`; the run is blocks
// `begin` to `end` - 1 of the row.
struct BLOCK_RUN {
    int16_t *first;
    intptr_t group_stride;
    int32_t group;
    int32_t begin;
    int32_t end;
};

// decode_ac_first and decode_ac_refine on every block of a run in turn, with
// the same reads and results (which are dropped, as the scan loops drop
// those of the single steps), the accumulator kept in registers throughout.
void decode_ac_first_run(INPUT_SOURCE *src, const BLOCK_RUN &run, const HUFFMAN_DECODE_TABLE *ac, int32_t ss,
                         int32_t se, int32_t al);
void decode_ac_refine_run(INPUT_SOURCE *src, const BLOCK_RUN &run, const HUFFMAN_DECODE_TABLE *ac, int32_t ss,
                          int32_t se, int32_t al);

// The MCUs of an interleaved DC scan between two points where the scan loop
// has nothing else to do (no restart step, no output, no interrupt): `mcus`
// MCUs, each `mcu_stride` coefficients after the one before, the first at
// `first`; in each, scan component i has blocks[i] adjacent blocks starting
// at block offset[i].
struct DC_MCU_RUN {
    int16_t *first;
    intptr_t mcu_stride;
    int32_t mcus;
    int32_t components;
    int32_t offset[QRL_MAX_COMPONENTS];
    int32_t blocks[QRL_MAX_COMPONENTS];
};

// For every block of the run in scan order: a first DC scan clears the block
// and runs decode_dc_first with the scan component's table and predictor
// (predictors hold 16-bit values, stored back sign-extended); a refinement
// runs decode_dc_refine. Results are dropped as the scan loops drop them.
void decode_dc_first_run(INPUT_SOURCE *src, const DC_MCU_RUN &run, const HUFFMAN_DECODE_TABLE *const *dc,
                         int32_t *predictors, int32_t al);
void decode_dc_refine_run(INPUT_SOURCE *src, const DC_MCU_RUN &run, int32_t al);

} // namespace qrl
