// The sequential block encoder of the SIMD kernel sets, shared by the SSE2
// kernel (huffman_encode_sse2.cpp) and the AVX2 one (huffman_encode_avx2.cpp),
// which is the same code compiled for AVX2 with the bit-manipulation
// instructions (BMI1, BMI2) that come with it: 256-bit compares find the zero
// coefficients, and trailing-zero counts, variable shifts and bit masks are
// single instructions. Both give the bits of the portable
// encode_huffman_block, but keep the stream's accumulator in the wide
// convention (bit_count = pending bits, first bit in bit 63). The code has
// internal linkage, so each file keeps a copy compiled for its own
// instruction set; only the constant table is shared.
//
// The block's nonzero positions are found with parallel compares in natural
// order, turned into a 64-bit mask in zig-zag order with one table look-up per
// row, and the mask walked with trailing-zero counts, each coefficient read
// through the zig-zag table. Each code goes out together with its value bits
// into a local 64-bit accumulator; a full accumulator leaves as eight bytes at
// once when none of them is 0xFF, byte by byte with stuffing otherwise. When
// the stream has room for a whole block, the bytes go there without checks.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "codec/codec.h"
#include "encode/out_stream.h"
#include "encode/zigzag_mask.h"
#include "transform/zigzag.h"

namespace qrl::huffman_simd {

namespace {

// Room the fast path wants before it stores a full accumulator: eight bytes,
// each possibly followed by a stuffed zero.
constexpr int64_t kWordRoom = 16;

// The stream's pending bits, held right-aligned while a block is encoded.
// `free_bits` (1..64) is 64 minus the number of pending bits; bits above the
// pending ones may hold stale values, which every use shifts out.
struct Accumulator {
    uint64_t bits;
    int32_t free_bits;
};

inline Accumulator load_accumulator(const INPUT_SOURCE *s) {
    const int32_t pending = s->bit_count;
    return {pending > 0 ? s->bit_buffer >> (64 - pending) : 0, 64 - pending};
}

inline void store_accumulator(INPUT_SOURCE *s, const Accumulator &a) {
    s->bit_buffer = a.free_bits < 64 ? a.bits << a.free_bits : 0;
    s->bit_count = 64 - a.free_bits;
}

// Writes the eight bytes of `word`, most significant first, with stuffing.
int32_t store_word(INPUT_SOURCE *s, uint64_t word) {
    if (s->end - s->cur < kWordRoom) {
        if (s->file == nullptr) {
            // Close to the end of a memory buffer: byte by byte, refusing when full.
            for (int32_t i = 56; i >= 0; i -= 8) {
                const int32_t r = put_stuffed_byte(s, static_cast<uint32_t>(word >> i));
                if (r != JPEG_OK) return r;
            }
            return JPEG_OK;
        }
        const int32_t r = out_stream_drain(s);
        if (r != JPEG_OK) return r;
    }
    uint8_t *p = s->cur;
    // A zero byte of ~word is a 0xFF byte of word.
    const uint64_t ones = ~word;
    const uint64_t has_ff = (ones - 0x0101010101010101ull) & ~ones & 0x8080808080808080ull;
    if (has_ff == 0) {
        const uint64_t big_endian = __builtin_bswap64(word);
        std::memcpy(p, &big_endian, 8);
        p += 8;
    } else {
        for (int32_t i = 56; i >= 0; i -= 8) {
            const auto b = static_cast<uint8_t>(word >> i);
            *p++ = b;
            if (b == 0xFF) *p++ = 0;
        }
    }
    s->position += static_cast<int32_t>(p - s->cur);
    s->cur = p;
    return JPEG_OK;
}

// Eight bytes of `word` at p, most significant first, with stuffing; p
// advances past them. Needs 16 bytes of room.
inline void store_word_direct(uint8_t *&p, uint64_t word) {
    const uint64_t big_endian = __builtin_bswap64(word);
    std::memcpy(p, &big_endian, 8);
    const uint64_t ones = ~word;
    if (((ones - 0x0101010101010101ull) & ~ones & 0x8080808080808080ull) == 0) {
        p += 8;
        return;
    }
    for (int32_t i = 56; i >= 0; i -= 8) {
        const auto b = static_cast<uint8_t>(word >> i);
        *p++ = b;
        if (b == 0xFF) *p++ = 0;
    }
}

// Writes the complete bytes of the accumulator's pending bits at p, with
// stuffing, and leaves fewer than eight pending; p advances past them. Done
// after every block written straight to the stream (and every few
// coefficients within it), so that a block starts with at least 57 free bits
// and most blocks fill no word at all: the check for a full accumulator, which
// depends on every code length before it, then rarely goes the other way.
// Needs 16 bytes of room.
inline void store_whole_bytes(uint8_t *&p, Accumulator &a) {
    const int32_t pending = 64 - a.free_bits;
    const int32_t whole = pending & ~7;
    // Left-aligned; a byte that is not complete ends in zero bits, so only
    // complete bytes can read 0xFF.
    const uint64_t word = pending != 0 ? a.bits << (a.free_bits & 63) : 0;
    const uint64_t big_endian = __builtin_bswap64(word);
    std::memcpy(p, &big_endian, 8);
    const uint64_t ones = ~word;
    if (((ones - 0x0101010101010101ull) & ~ones & 0x8080808080808080ull) == 0) [[likely]] {
        p += whole >> 3;
    } else {
        for (int32_t i = 0; i < whole; i += 8) {
            const auto b = static_cast<uint8_t>(word >> (56 - i));
            *p++ = b;
            if (b == 0xFF) *p++ = 0;
        }
    }
    a.free_bits += whole; // the bits written now lie above the pending ones
}

// Where full accumulators go: straight into a stream known to have room for
// the whole block, or through store_word's checks.
struct DirectSink {
    uint8_t *p;
    int32_t store(uint64_t word) {
        store_word_direct(p, word);
        return JPEG_OK;
    }
    void settle(Accumulator &a) { store_whole_bytes(p, a); }
};
struct CheckedSink {
    INPUT_SOURCE *s;
    int32_t store(uint64_t word) { return store_word(s, word); }
    void settle(Accumulator &) {}
};

// Room that always holds one block: at most 32 DC bits, 63 AC codes of up
// to 31 bits, 3 ZRLs and an EOB of up to 16 bits, with up to 63 pending bits:
// 2112 bits = 264 bytes, twice that with stuffing, and the 8 bytes the last
// store writes.
constexpr int64_t kBlockRoom = 2 * 264 + 8;

// Appends the low n (0..32) bits of `value` (no higher bits set).
template <typename Sink>
inline int32_t put(Sink &sink, Accumulator &a, uint64_t value, int32_t n) {
    if (n < a.free_bits) {
        a.bits = (a.bits << n) | value;
        a.free_bits -= n;
        return JPEG_OK;
    }
    // n >= free_bits and n <= 32, so free_bits <= 32 and both shifts are defined.
    const int32_t spill = n - a.free_bits;
    const uint64_t word = (a.bits << a.free_bits) | (value >> spill);
    a.bits = value;
    a.free_bits = 64 - spill;
    return sink.store(word);
}

// Code of a symbol followed by `size` value bits, in one put.
template <typename Sink>
inline int32_t put_coded(Sink &sink, Accumulator &a, const HUFFMAN_ENCODE_TABLE *t, int32_t symbol,
                         uint32_t value, int32_t size) {
    // A length of 0 (a symbol without a code, no value bits) appends nothing.
    const int32_t length = t->code_length[symbol] + size;
    // Codes fit their lengths (build_huffman_encode_table), so only the value is masked.
    const uint64_t mask = (uint64_t{1} << size) - 1;
    return put(sink, a, (static_cast<uint64_t>(t->code[symbol]) << size) | (value & mask), length);
}

// Number of significant bits of a magnitude 0..65535 (0 for 0): the index of
// the top bit of 2m + 1, one instruction after the doubling.
inline int32_t size_category(uint32_t magnitude) { return 31 ^ __builtin_clz(2 * magnitude + 1); }

#if defined(__AVX2__)
// Zero bits of rows v..v + 3 of the block, 32 bits: a byte per row, rows in
// the order v, v + 2, v + 1, v + 3, as the pack interleaves the lanes.
inline uint32_t zero_rows(const int16_t *block, int32_t v) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a = _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + 8 * v)), zero);
    const __m256i b = _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + 8 * v + 16)), zero);
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(a, b)));
}
// The row of each byte of zero_bits.
constexpr int32_t kRowOfByte[8] = {0, 2, 1, 3, 4, 6, 5, 7};

inline uint64_t zero_bits(const int16_t *block) {
    return uint64_t{zero_rows(block, 0)} | uint64_t{zero_rows(block, 4)} << 32;
}
#else
// Zero bits of rows v and v + 1 of the block (natural order), 16 bits.
inline uint32_t zero_rows(const int16_t *block, int32_t v) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 8 * v)), zero);
    const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 8 * v + 8)), zero);
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
}

inline uint64_t zero_bits(const int16_t *block) {
    return uint64_t{zero_rows(block, 0)} | uint64_t{zero_rows(block, 2)} << 16 |
           uint64_t{zero_rows(block, 4)} << 32 | uint64_t{zero_rows(block, 6)} << 48;
}
constexpr int32_t kRowOfByte[8] = {0, 1, 2, 3, 4, 5, 6, 7};
#endif

// The block's nonzero positions as bits in zig-zag order.
inline uint64_t nonzero_zigzag(const int16_t *block) {
    const uint64_t nonzero = ~zero_bits(block);
    uint64_t out = 0;
    #pragma GCC unroll 8
    for (int32_t j = 0; j < 8; ++j) out |= kRowToZigzag.mask[kRowOfByte[j]][(nonzero >> (8 * j)) & 0xFF];
    return out;
}

template <typename Sink>
int32_t encode_block(Sink &stream, Accumulator &acc, const HUFFMAN_ENCODE_TABLE *dc,
                     const HUFFMAN_ENCODE_TABLE *ac, int16_t *dc_predictor, const int16_t *block) {
    const uint64_t nonzero = nonzero_zigzag(block);

    const int32_t diff = block[0] - *dc_predictor;
    *dc_predictor = block[0];
    const int32_t dc_sign = diff >> 31;
    const auto dc_magnitude = static_cast<uint32_t>((diff ^ dc_sign) - dc_sign);
    const int32_t dc_size = size_category(dc_magnitude); // no branch on a zero difference
    int32_t r = put_coded(stream, acc, dc, dc_size, static_cast<uint32_t>(diff + dc_sign), dc_size);
    if (r != JPEG_OK) return r;

    uint64_t mask = nonzero & ~uint64_t{1}; // the AC positions
    int32_t next = 1;                        // first position not coded yet
    int32_t coded = 0;
    while (mask != 0) {
        // Every fourth coefficient the complete bytes go out (see
        // store_whole_bytes), so that dense blocks, too, rarely fill the
        // accumulator; a count decides, which the processor predicts.
        if ((++coded & 3) == 0) stream.settle(acc);
        const int32_t k = __builtin_ctzll(mask);
        mask &= mask - 1;
        int32_t run = k - next;
        next = k + 1;
        if (run > 15) [[unlikely]] {
            // Kept out of the loop's straight path: runs of 16 zeros are rare.
            do {
                r = put_coded(stream, acc, ac, 0xF0, 0, 0);
                if (r != JPEG_OK) return r;
                run -= 16;
            } while (run > 15);
        }
        // -32768 is taken as -32767, which keeps the size category at 15.
        const int32_t v = std::max(int32_t{block[zigzag_to_natural[k]]}, int32_t{-32767});
        const int32_t sign = v >> 31;
        const int32_t bits = v + sign; // v - 1 for a negative v, whose magnitude is then ~bits
        const int32_t size = size_category(static_cast<uint32_t>(bits ^ sign));
        r = put_coded(stream, acc, ac, (run << 4) | size, static_cast<uint32_t>(bits), size);
        if (r != JPEG_OK) return r;
    }
    if (next <= 63) return put_coded(stream, acc, ac, 0x00, 0, 0);
    return JPEG_OK;
}

// The whole slot encode_huffman_block, wide convention.
inline int32_t encode_block_wide(INPUT_SOURCE *stream, const HUFFMAN_ENCODE_TABLE *dc,
                                 const HUFFMAN_ENCODE_TABLE *ac, int16_t *dc_predictor,
                                 const int16_t *block) {
    if (stream->end - stream->cur < kBlockRoom && stream->file != nullptr) {
        const int32_t r = out_stream_drain(stream);
        if (r != JPEG_OK) return r;
    }
    Accumulator acc = load_accumulator(stream);
    int32_t r = JPEG_OK;
    if (stream->end - stream->cur >= kBlockRoom) {
        DirectSink sink{stream->cur};
        r = encode_block(sink, acc, dc, ac, dc_predictor, block);
        store_whole_bytes(sink.p, acc);
        stream->position += static_cast<int32_t>(sink.p - stream->cur);
        stream->cur = sink.p;
    } else {
        // Close to the end of a memory buffer.
        CheckedSink sink{stream};
        r = encode_block(sink, acc, dc, ac, dc_predictor, block);
    }
    store_accumulator(stream, acc);
    return r;
}

} // namespace
} // namespace qrl::huffman_simd
