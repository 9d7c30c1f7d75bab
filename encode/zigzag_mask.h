// Nonzero masks of quantized blocks in zig-zag order, shared by the SIMD block
// encoders and the symbol statistics.
#pragma once

#include <cstdint>

#include "transform/zigzag.h"

namespace qrl::huffman_simd {

// Nonzero bits of a block in zig-zag order from those in natural order, one
// look-up per row: kRowToZigzag[v][bits of row v] has bit k set for each
// zig-zag position k of a set bit.
struct RowToZigzag {
    uint64_t mask[8][256];
};
constexpr RowToZigzag make_row_to_zigzag() {
    int32_t natural_to_zigzag[64] = {};
    for (int32_t k = 0; k < 64; ++k) natural_to_zigzag[zigzag_to_natural[k]] = k;
    RowToZigzag t{};
    for (int32_t v = 0; v < 8; ++v)
        for (int32_t bits = 0; bits < 256; ++bits)
            for (int32_t u = 0; u < 8; ++u)
                if ((bits >> u) & 1) t.mask[v][bits] |= uint64_t{1} << natural_to_zigzag[8 * v + u];
    return t;
}
inline constexpr RowToZigzag kRowToZigzag = make_row_to_zigzag();

} // namespace qrl::huffman_simd
