// Fast look-up tables of the four Huffman tables most encoders write (the
// example tables of ITU-T T.81 Annex K), built at compile time, so that a scan
// coded with them needs no table build.
#pragma once

#include "codec/codec.h"
#include "decode/block_decode_fast.h"

namespace qrl {

// The compile-time look-up table of `table` when it holds the same codes and
// symbols as one of the four standard tables, else null.
[[nodiscard]] const FAST_HUFFMAN *standard_fast_table(const HUFFMAN_DECODE_TABLE *table);

} // namespace qrl
