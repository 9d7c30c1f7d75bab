// The portable bit reader held in registers: the accumulator of the
// INPUT_SOURCE loaded into a local word (oldest valid bit at the top, zeros
// below the valid bits) for a run of reads and stored back afterwards. It
// fills exactly when and as far as the portable reader (fill_bit_buffer,
// get_bits, decode_huffman_symbol) does, so markers, the end of memory data,
// a 0xFF as the last byte and file refill failures are met at the same reads
// with the same results; where it cannot take the bytes of a fill four at a
// time it calls fill_bit_buffer itself.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/codec.h"
#include "decode/bit_reader.h"

namespace qrl {

// The per-read steps are inlined into the decoding loops; the rare cases
// (long codes, refills near markers and at the end of the data) are not.
#define QRL_HOT_INLINE inline __attribute__((always_inline))
#define QRL_COLD __attribute__((noinline, cold))

inline uint32_t load_be32(const uint8_t *p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return __builtin_bswap32(w);
}

// Bytes of w (first stream byte in the top byte) before its first 0xFF, 0..8.
inline int32_t bytes_before_ff(uint64_t w) {
    const uint64_t v = ~w; // 0xFF bytes of w are the zero bytes of v
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    // High bit of each byte set exactly where v has a zero byte (no carries
    // cross byte borders).
    const uint64_t zero_bytes = ~(((v & kLow7) + kLow7) | v | kLow7);
    return zero_bytes == 0 ? 8 : __builtin_clzll(zero_bytes) >> 3;
}

inline void advance(INPUT_SOURCE *src, int32_t n) {
    src->cur += n;
    src->avail -= n;
    src->position += n;
}

// INPUT_SOURCE holds the valid bits at the bottom of bit_buffer; the
// register readers hold them at the top. load_bits and store_bits convert.
inline uint64_t load_bits(const INPUT_SOURCE *src) {
    const int32_t n = src->bit_count;
    return n > 0 ? src->bit_buffer << (64 - n) : 0;
}
inline void store_bits(INPUT_SOURCE *src, uint64_t buf, int32_t cnt) {
    src->bit_buffer = cnt > 0 ? buf >> (64 - cnt) : 0;
    src->bit_count = cnt;
}

// Adds the top n bytes of w (1 <= n, 8 * n + cnt <= 63) below the cnt valid bits.
inline uint64_t append_bytes(uint64_t buf, int32_t cnt, uint64_t w, int32_t n) {
    return buf | ((w >> (64 - 8 * n)) << (64 - 8 * n - cnt));
}

// The accumulator of a register reader, handed to the out-of-line steps by
// address so that the reader itself never leaves registers in the loops.
struct HELD_BITS {
    uint64_t buf;
    int32_t cnt;
};

// A symbol (and its value) from an out-of-line step, returned in registers.
struct SYMBOL_RESULT {
    int32_t status;
    int32_t sym;
    int32_t value;
};

// The portable reader's out-of-line steps on held bits: they store the bits
// into the source, run the portable code and load them back.
// fill_bit_buffer(wanted):
[[nodiscard]] QRL_COLD int32_t held_fill(INPUT_SOURCE *src, HELD_BITS *bits, int32_t wanted);
// decode_huffman_symbol_slow:
[[nodiscard]] QRL_COLD SYMBOL_RESULT held_slow_symbol(INPUT_SOURCE *src, HELD_BITS *bits,
                                                      const HUFFMAN_DECODE_TABLE *t);
// decode_huffman_symbol, then the symbol's value bits:
[[nodiscard]] QRL_COLD SYMBOL_RESULT held_symbol_and_value(INPUT_SOURCE *src, HELD_BITS *bits,
                                                           const HUFFMAN_DECODE_TABLE *t);

// The words of a register reader: its source and the accumulator.
struct RegisterBits {
    INPUT_SOURCE *src;
    uint64_t buf;
    int32_t cnt;

    void flush() const { store_bits(src, buf, cnt); }
    void reload() {
        buf = load_bits(src);
        cnt = src->bit_count;
    }

    QRL_HOT_INLINE void consume(int32_t n) {
        buf <<= n;
        cnt -= n;
    }
};

struct PortableReader : RegisterBits {

    // Runs an out-of-line step on a copy of the accumulator, so that the
    // reader's own words stay in registers.
    template <typename Step>
    QRL_HOT_INLINE auto out_of_line(Step step) {
        HELD_BITS held{buf, cnt};
        const auto result = step(&held);
        buf = held.buf;
        cnt = held.cnt;
        return result;
    }

    // fill_bit_buffer(wanted), taking the bytes it would take at once when
    // they are there and none is 0xFF.
    QRL_HOT_INLINE int32_t fill(int32_t wanted) {
        if (cnt >= 0 && cnt <= 24 && src->avail >= 4 && src->pending_marker == 0) {
            const uint64_t w = static_cast<uint64_t>(load_be32(src->cur)) << 32;
            const int32_t n = ((24 - cnt) >> 3) + 1; // bytes the fill takes
            if (bytes_before_ff(w) >= n) {
                buf = append_bytes(buf, cnt, w, n);
                cnt += 8 * n;
                advance(src, n);
                return 0;
            }
        }
        return out_of_line([&](HELD_BITS *h) { return held_fill(src, h, wanted); });
    }

    // get_bits(n), n 1..16.
    QRL_HOT_INLINE uint32_t get(int32_t n) {
        const int32_t left = cnt - n;
        if (left < 0) {
            cnt = left < kBitCountFloor ? kBitCountFloor : left;
            buf = 0;
            return 0;
        }
        cnt = left;
        const uint32_t v = static_cast<uint32_t>(buf >> (64 - n));
        buf <<= n;
        return v;
    }

    // ensure_bits(n).
    QRL_HOT_INLINE int32_t ensure(int32_t n) { return cnt < n ? fill(n) : 0; }

    // One bit as the progressive steps read it: a fill when none is held;
    // 0 when the data ended.
    QRL_HOT_INLINE int32_t bit(uint32_t *b) {
        if (cnt <= 0) {
            const int32_t status = fill(1);
            if (status != 0) return status;
        }
        *b = get(1);
        return 0;
    }

    // decode_huffman_symbol. With fewer than 8 bits held its slow path
    // begins with fill_bit_buffer(0); that fill is made here, and when it
    // leaves fewer than 8 bits (a marker, the end of the data) the slow
    // path's own fill changes nothing.
    QRL_HOT_INLINE int32_t symbol(const HUFFMAN_DECODE_TABLE *t, int32_t *sym) {
        if (cnt < 8) {
            const int32_t status = fill(0);
            if (status != 0) return status;
        }
        if (cnt >= 8) {
            const uint32_t entry = t->lookahead[buf >> 56];
            if (entry != 0) {
                consume(static_cast<int32_t>(entry >> 16));
                *sym = static_cast<int32_t>(entry & 0xFFFFu);
                return 0;
            }
        }
        const SYMBOL_RESULT r = out_of_line([&](HELD_BITS *h) { return held_slow_symbol(src, h, t); });
        *sym = r.sym;
        return r.status;
    }

    // The value bits of a symbol whose code was consumed.
    QRL_HOT_INLINE int32_t value_bits(int32_t s, int32_t *value) {
        *value = 0;
        if (s == 0) return 0;
        if (cnt < s) {
            const int32_t status = fill(s);
            if (status != 0) return status;
        }
        *value = extend_value(get(s), s);
        return 0;
    }

    // A symbol and its value bits by the portable reader's code.
    QRL_HOT_INLINE int32_t uncommon_symbol(const HUFFMAN_DECODE_TABLE *t, int32_t *sym, int32_t *value) {
        const SYMBOL_RESULT r = out_of_line([&](HELD_BITS *h) { return held_symbol_and_value(src, h, t); });
        *sym = r.sym;
        *value = r.value;
        return r.status;
    }
};

} // namespace qrl
