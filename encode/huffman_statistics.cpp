/*
 * Counts, for each block, the DC size categories and AC run/size symbols that the sequential block
 * encoder would write, so that Huffman tables fitted to the image can be built before any coding.
 * count_block finds the nonzero coefficients as a zig-zag bit mask, then walks it lowest first,
 * deriving runs, ZRLs and EOB the way the encoder does. The DC predictor is shared with the
 * caller, so the blocks of a component must be counted in coding order. With packing, the same
 * walk also stores the nonzero coefficients compactly, and unpack_block restores them.
 */
#include "encode/huffman_statistics.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encode/huffman_encode.h"
#include "encode/zigzag_mask.h"
#include "transform/zigzag.h"

namespace qrl {
namespace {

// The block's nonzero positions as bits in zig-zag order.
inline uint64_t nonzero_zigzag(const int16_t *block) {
    uint64_t out = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int32_t v = 0; v < 8; v += 2) {
        const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 8 * v)), zero);
        const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 8 * v + 8)), zero);
        // The packed compares give one bit per coefficient, set where it is zero: the low byte is
        // row v and the next byte is row v + 1. Inverting turns these into nonzero bits, and the &
        // 0xFF at each look-up drops the ones above bit 16.
        const auto nonzero = static_cast<uint32_t>(~_mm_movemask_epi8(_mm_packs_epi16(a, b)));
        out |= huffman_simd::kRowToZigzag.mask[v][nonzero & 0xFF] |
               huffman_simd::kRowToZigzag.mask[v + 1][(nonzero >> 8) & 0xFF];
    }
#else
    for (int32_t v = 0; v < 8; ++v) {
        uint32_t bits = 0;
        for (int32_t u = 0; u < 8; ++u) bits |= (block[8 * v + u] != 0 ? 1u : 0u) << u;
        out |= huffman_simd::kRowToZigzag.mask[v][bits];
    }
#endif
    return out;
}

inline int32_t lowest_bit(uint64_t v) { return std::countr_zero(v); }

// Counts the block's symbols; with Pack, also writes its nonzero
// coefficients to *out (see pack_block) and advances *out.
template <bool Pack>
inline void count_block(const int16_t *block, int16_t *dc_predictor, int32_t *dc, int32_t *ac, uint8_t **out) {
    const int32_t diff = block[0] - *dc_predictor;
    *dc_predictor = block[0];
    // A difference of -5 has magnitude 5 and counts as category 3.
    ++dc[bit_length(static_cast<uint32_t>(diff < 0 ? -diff : diff))];

    const uint64_t nonzero = nonzero_zigzag(block);
    uint8_t *p = nullptr;
    if constexpr (Pack) {
        // The first byte is the count of nonzero coefficients, including a nonzero DC, whose entry
        // then comes first at position 0.
        p = *out;
        *p++ = static_cast<uint8_t>(std::popcount(nonzero));
        if ((nonzero & 1) != 0) {
            *p++ = 0;
            std::memcpy(p, block, 2);
            p += 2;
        }
    }
    // The AC positions that hold a coefficient, walked lowest first.
    uint64_t mask = nonzero & ~uint64_t{1};
    int32_t next = 1; // first position not counted yet
    while (mask != 0) {
        const int32_t k = lowest_bit(mask);
        mask &= mask - 1;
        int32_t run = k - next;
        next = k + 1;
        // Each 16 zeros before a coefficient count as one ZRL. With next 1 and k 40, the run of 39
        // gives two ZRLs and leaves 7.
        for (; run > 15; run -= 16) ++ac[0xF0];
        const int32_t at = zigzag_to_natural[k];
        int32_t v = block[at];
        if constexpr (Pack) {
            *p++ = static_cast<uint8_t>(at);
            std::memcpy(p, block + at, 2);
            p += 2;
        }
        // A magnitude of 32768 would give category 16.
        if (v < -32767) v = -32767; // as the block encoder codes it
        // The symbol is the run in the high nibble and the size in the low one: run 7 with v = -3
        // gives 0x72.
        ++ac[(run << 4) + bit_length(static_cast<uint32_t>(v < 0 ? -v : v))];
    }
    // EOB is counted unless position 63 holds the last coefficient, which sets next to 64. A block
    // with no AC coefficients still counts one EOB.
    if (next <= 63) ++ac[0x00];
    if constexpr (Pack) *out = p;
}

} // namespace

void count_block_symbols(const int16_t *block, int16_t *dc_predictor, int32_t *dc, int32_t *ac) {
    count_block<false>(block, dc_predictor, dc, ac, nullptr);
}

size_t count_and_pack_block(const int16_t *block, int16_t *dc_predictor, int32_t *dc, int32_t *ac, uint8_t *out) {
    uint8_t *p = out;
    count_block<true>(block, dc_predictor, dc, ac, &p);
    return static_cast<size_t>(p - out);
}

size_t unpack_block(const uint8_t *in, int16_t *block) {
    std::memset(block, 0, 64 * sizeof(int16_t));
    const int32_t n = in[0];
    const uint8_t *p = in + 1;
    // The & 63 keeps every write within the block. Values are copied in host order, as packed.
    for (int32_t i = 0; i < n; ++i, p += 3) std::memcpy(block + (p[0] & 63), p + 1, 2);
    return static_cast<size_t>(p - in);
}

} // namespace qrl
