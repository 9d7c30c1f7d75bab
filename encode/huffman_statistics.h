// Symbol statistics of sequential scans, for Huffman tables optimised for
// the image being encoded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encode/huffman_progressive.h"

namespace qrl {

// Counts the DC and AC symbols that encode_huffman_block would write for one
// block (64 quantized coefficients in natural order), with DC prediction.
// dc and ac have kStatisticsSymbols counters each.
void count_block_symbols(const int16_t *block, int16_t *dc_predictor, int32_t *dc, int32_t *ac);

// A block kept between counting and coding: its number of nonzero
// coefficients (one byte), then for each its natural position (one byte) and
// value (two bytes, host order). Most quantized blocks take a few dozen bytes
// instead of 128.
constexpr size_t kMaxPackedBlock = 1 + 64 * 3;
// count_block_symbols, also packing the block at out; returns the bytes written.
size_t count_and_pack_block(const int16_t *block, int16_t *dc_predictor, int32_t *dc, int32_t *ac, uint8_t *out);
// Unpacks one block (64 coefficients, natural order); returns the bytes read.
size_t unpack_block(const uint8_t *in, int16_t *block);

} // namespace qrl
