// Whole-MCU Huffman decoding for the sequential scan loop. It gives exactly
// the results of the block kernel it stands in for (the portable kernel, or
// the SIMD sets' kernels), but keeps the accumulator in registers across the
// blocks of an MCU, decodes a code together with its value bits from one
// per-scan look-up table, and takes several bytes at once where none of them
// is 0xFF.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "decode/bit_reader.h"
#include "decode/scan_common.h"
#include "dispatch/kernel_table.h"

namespace qrl {

// Bits that index the per-scan look-up table.
constexpr int32_t kFastLookupBits = 10;

// One entry per value of the next kFastLookupBits bits, 0 when those bits
// begin no code of kFastLookupBits bits or fewer. Bits 0-4: the bits consumed.
// Bit 5 clear: bits 8-15 hold the symbol, whose value bits follow. Bit 5 set:
// the bits consumed include the value bits, bits 16-31 hold the extended
// value (0 for s = 0) and bits 7-13 the zig-zag advance of an AC symbol
// (r + 1; 64 for an end of block).
constexpr uint32_t kFastLengthMask = 31;
constexpr uint32_t kFastValueIncluded = 32;
constexpr int32_t kFastAdvanceShift = 7;
constexpr uint32_t kFastAdvanceMask = 127;
struct FAST_HUFFMAN {
    uint32_t entry[1u << kFastLookupBits];
};

constexpr uint32_t kFastMask = (1u << kFastLookupBits) - 1u;

// Derives the look-up table from a decode table, code by code as the kernels
// decode (8-bit look-ahead first, then the canonical search). Usable in
// constant expressions.
constexpr void build_fast_huffman(const HUFFMAN_DECODE_TABLE *t, FAST_HUFFMAN *fast) {
    constexpr int32_t K = kFastLookupBits;
    for (uint32_t i = 0; i <= kFastMask; ++i) {
        int32_t length = 0;
        uint32_t sym = 0;
        const uint32_t e8 = t->lookahead[i >> (K - 8)];
        if (e8 != 0) {
            length = static_cast<int32_t>(e8 >> 16);
            sym = e8 & 0xFFFFu;
        } else {
            for (int32_t l = 9; l <= K; ++l) {
                const uint32_t code = i >> (K - l);
                const int32_t max = t->max_code[l];
                if (max != -1 && code <= static_cast<uint16_t>(max)) {
                    length = l;
                    const int32_t index =
                        static_cast<int32_t>(t->value_index[l]) + static_cast<int32_t>(code) - t->min_code[l];
                    sym = (index >= 0 && index < 257) ? t->values[index] : 0;
                    break;
                }
            }
        }
        if (length <= 0 || length > K || sym > 0xFFu) {
            fast->entry[i] = 0;
            continue;
        }
        const int32_t s = static_cast<int32_t>(sym & 15);
        uint32_t e = static_cast<uint32_t>(length) | (sym << 8);
        if (length + s <= K) {
            int32_t value = 0;
            if (s != 0) value = extend_value((i >> (K - length - s)) & ((1u << s) - 1u), s);
            const uint32_t r = sym >> 4;
            const uint32_t advance = (s == 0 && r != 15) ? 64 : r + 1; // end of block: past the end
            e = static_cast<uint32_t>(length + s) | kFastValueIncluded | (advance << kFastAdvanceShift) |
                (static_cast<uint32_t>(static_cast<uint16_t>(value)) << 16);
        }
        fast->entry[i] = e;
    }
}

// Skip table for blocks read for their DC alone: one entry per value of the
// next kFastSkipBits bits, 0 when those bits do not hold a whole AC code with
// its value bits. Otherwise the entry covers the longest run of whole codes
// (with value bits) in those bits that ends at the first end of block or
// once the zig-zag advance reaches 64: bits 0-4 the bits consumed, bits 8-15
// the total advance, bits 16-23 the advance before the run's last code (the
// run may be taken only while the position plus that stays below 64).
constexpr int32_t kFastSkipBits = 11;
constexpr uint32_t kFastSkipEntries = 1u << kFastSkipBits;
void build_fast_skip(const FAST_HUFFMAN *ac, uint32_t *skip);

// Per-call state of the whole-MCU decoder for one scan.
struct FAST_SCAN {
    FastDecoder decoder;
    int32_t count; // scan components
    int32_t blocks[QRL_MAX_COMPONENTS];
    const HUFFMAN_DECODE_TABLE *dc[QRL_MAX_COMPONENTS];
    const HUFFMAN_DECODE_TABLE *ac[QRL_MAX_COMPONENTS];
    const FAST_HUFFMAN *fast_dc[QRL_MAX_COMPONENTS];
    const FAST_HUFFMAN *fast_ac[QRL_MAX_COMPONENTS];
    // 1: decode_mcus_fast reads the component's blocks for their DC value
    // alone (a 1/8 scale transform): only coefficient 0 is written, the other
    // 63 entries keep whatever they held; the AC codes and value bits are
    // consumed exactly as for a whole block. setup_fast_scan clears these;
    // decode_mcu_fast always decodes whole blocks.
    int32_t dc_only[QRL_MAX_COMPONENTS];
    // For a dc_only component, optionally a skip table of its AC table
    // (build_fast_skip), which the SIMD sets' reader uses to pass over several
    // AC codes at once. setup_fast_scan clears these.
    const uint32_t *skip_ac[QRL_MAX_COMPONENTS];
    int32_t ended;        // SIMD behaviour: the data ran out during this call
    int32_t mcu_repeated; // every block of the last unit was a repeated one
    // Once every further bit of the scan reads as 0 (the data ended, or a
    // marker stopped it), each block of a component decodes the same way; the
    // first such block is decoded and recorded, later ones are copies of it.
    int32_t repeat_state[QRL_MAX_COMPONENTS]; // state it was recorded in, 0 = none
    int32_t repeat_sets_dc[QRL_MAX_COMPONENTS];
    int16_t repeat_diff[QRL_MAX_COMPONENTS];
    alignas(16) int16_t repeat_block[QRL_MAX_COMPONENTS][64];
    int32_t table_count;
    const HUFFMAN_DECODE_TABLE *table_source[2 * QRL_MAX_COMPONENTS];
    FAST_HUFFMAN tables[2 * QRL_MAX_COMPONENTS];
};

// Prepares `fs` for a scan whose blocks `kernel` would decode. False when the
// kernel is not one whose behaviour is reproduced here (the caller then calls
// it block by block).
[[nodiscard]] bool setup_fast_scan(const SCAN_LAYOUT &layout, FastDecoder decoder, FAST_SCAN *fs);

// Decodes the blocks of one unit into `mcu` as the kernel would, updating the
// predictors (16-bit values kept sign-extended). Returns 0 or the kernel's
// negative result; after an error the unit's later blocks are not decoded.
[[nodiscard]] int32_t decode_mcu_fast(INPUT_SOURCE *src, FAST_SCAN *fs, int32_t *dc_predictors, int16_t *mcu);

// decode_mcu_fast on `count` consecutive units (none of which ends a restart
// interval, except perhaps the last), unit m into mcu + m * stride, keeping
// the accumulator in registers between them. ac_flags[m] receives unit m's
// AC flags: bit b set when block b may hold a nonzero AC coefficient (clear:
// its 63 AC entries are 0, or it was read for its DC alone). Returns 0 or the first negative result; *done counts the units
// decoded completely (those before the failing one).
[[nodiscard]] int32_t decode_mcus_fast(INPUT_SOURCE *src, FAST_SCAN *fs, int32_t *dc_predictors, int16_t *mcu,
                                       int32_t count, int32_t stride, uint64_t *ac_flags, int32_t *done);

} // namespace qrl
