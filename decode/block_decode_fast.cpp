// Whole-MCU Huffman decoding (see block_decode_fast.h). Two readers share the
// look-up table, both held in registers (their rare steps take copies of the
// words by address, so the readers themselves never go to memory):
// - the portable reader (decode/portable_reader.h) fills exactly when and as
//   far as the portable kernel does (to more than 24 bits when fewer than a
//   read needs are held), so markers, the end of memory data, a 0xFF as the
//   last byte and file refill failures are met at the same reads; where it
//   cannot take the bytes four at a time it calls the portable fill itself;
// - the wide reader follows the SIMD sets' kernels: it tops the accumulator up
//   to 56 bits and more, eight bytes at a time where none is 0xFF, and hands
//   the cases at markers and at the end of the data to the kernels' reader.
#include "decode/block_decode_fast.h"

#include <cstring>
#include <type_traits>

#include "decode/bit_reader.h"
#include "decode/block_decode.h"
#include "decode/block_decode_wide.h"
#include "decode/huffman_standard.h"
#include "decode/input_source.h"
#include "decode/portable_reader.h"
#include "transform/transform.h"
#include "transform/zigzag.h"

namespace qrl {
namespace {

static_assert(QRL_MCU_MAX_BLOCKS <= 64, "one bit of a unit's AC flags per block");

inline uint64_t load_be64(const uint8_t *p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return __builtin_bswap64(w);
}

// States in which every further bit reads as 0 until the restart step.
constexpr int32_t kNotRepeating = 0;
constexpr int32_t kDataEnded = 1;        // no byte left (and none after a marker)
constexpr int32_t kZerosAfterMarker = 2; // SIMD behaviour: a marker stopped the data
constexpr int32_t kStoppedAtMarker = 3;  // portable behaviour: no bit left before a marker

// ---- Portable reader -------------------------------------------------------

// The register-held portable reader (decode/portable_reader.h) with the
// per-scan look-up table.
struct FastPortableReader : PortableReader {
    // The look-up entry for the next bits after the fill the portable kernel
    // makes before a symbol; *e = 0 when fewer than kFastLookupBits bits are
    // held. Returns 0 or the fill's status.
    QRL_HOT_INLINE int32_t next_entry(const FAST_HUFFMAN *f, uint32_t *e) {
        if (cnt < 8) {
            const int32_t status = fill(0);
            if (status != 0) return status;
        }
        *e = cnt >= kFastLookupBits ? f->entry[buf >> (64 - kFastLookupBits)] : 0;
        return 0;
    }

    int32_t repeat_state() const {
        if (cnt > 0) return kNotRepeating;
        if (src->pending_marker != 0) return kStoppedAtMarker; // every block ends at once
        return (src->file == nullptr && src->avail <= 0) ? kDataEnded : kNotRepeating;
    }
};

// ---- Wide reader (SIMD sets) -------------------------------------------------

// The wide reader's words, handed to its out-of-line steps by address.
struct WIDE_BITS {
    uint64_t buf;
    int32_t cnt;
    int32_t ended;
};

// The kernels' reader on the held bits: fills (past markers with 0-bits;
// `ended` once the data ran out).
QRL_COLD void wide_fill(INPUT_SOURCE *src, WIDE_BITS *w) {
    store_bits(src, w->buf, w->cnt);
    WideReader<true> r{src};
    r.ended = w->ended != 0;
    r.fill();
    w->ended = r.ended ? 1 : 0;
    w->buf = load_bits(src);
    w->cnt = src->bit_count;
}

// Canonical search from length 9 with at least 32 bits held; no match up to
// 16 bits consumes 17 bits and gives symbol 0.
int32_t wide_long_code(WIDE_BITS *w, const HUFFMAN_DECODE_TABLE *t) {
    const uint32_t bits16 = static_cast<uint32_t>(w->buf >> 48);
    for (int32_t length = 9; length <= 16; ++length) {
        const uint32_t code = bits16 >> (16 - length);
        const int32_t max = t->max_code[length];
        if (max != -1 && code <= static_cast<uint16_t>(max)) {
            w->buf <<= length;
            w->cnt -= length;
            const int32_t index =
                static_cast<int32_t>(t->value_index[length]) + static_cast<int32_t>(code) - t->min_code[length];
            return (index >= 0 && index < 257) ? t->values[index] : 0;
        }
    }
    w->buf <<= 17;
    w->cnt -= 17;
    return 0;
}

// A code longer than the table with 32 bits held, or any code when the data
// ended. Status 0, or FILL_AT_MARKER when the data no longer hold the symbol
// and its value (the block then ends as the kernel's does).
QRL_COLD SYMBOL_RESULT wide_uncommon_symbol(INPUT_SOURCE *src, WIDE_BITS *w, const HUFFMAN_DECODE_TABLE *t) {
    SYMBOL_RESULT r{0, 0, 0};
    if (w->cnt >= 32) {
        r.sym = wide_long_code(w, t);
        const int32_t s = r.sym & 15;
        if (s != 0) {
            const uint32_t v = static_cast<uint32_t>(w->buf >> (64 - s));
            w->buf <<= s;
            w->cnt -= s;
            r.value = extend_value(v, s);
        }
        return r;
    }
    store_bits(src, w->buf, w->cnt);
    WideReader<true> rd{src};
    rd.ended = w->ended != 0;
    bool ok = rd.symbol(t, &r.sym);
    if (ok) {
        const int32_t s = r.sym & 15;
        if (s != 0) {
            ok = rd.need_value(s);
            if (ok) r.value = extend_value(rd.take_bits(s), s);
        }
    }
    w->ended = rd.ended ? 1 : 0;
    w->buf = load_bits(src);
    w->cnt = src->bit_count;
    r.status = ok ? 0 : FILL_AT_MARKER;
    return r;
}

struct WideFastReader : RegisterBits {
    int32_t ended;

    // Runs an out-of-line step on a copy of the reader's words, so that they
    // stay in registers.
    template <typename Step>
    QRL_HOT_INLINE auto out_of_line(Step step) {
        WIDE_BITS held{buf, cnt, ended};
        const auto result = step(&held);
        buf = held.buf;
        cnt = held.cnt;
        ended = held.ended;
        return result;
    }

    // Called with fewer than 32 bits held.
    QRL_HOT_INLINE void top_up() {
        if (src->pending_marker == 0 && src->avail >= 8) {
            const uint64_t w = load_be64(src->cur);
            int32_t n = (63 - cnt) >> 3;
            const int32_t clear = bytes_before_ff(w);
            if (clear < n) n = clear;
            if (n > 0) {
                buf = append_bytes(buf, cnt, w, n);
                cnt += 8 * n;
                advance(src, n);
                if (cnt >= 32) return;
            }
        }
        out_of_line([&](WIDE_BITS *h) {
            wide_fill(src, h);
            return 0;
        });
    }

    QRL_HOT_INLINE uint32_t take(int32_t n) {
        const uint32_t v = static_cast<uint32_t>(buf >> (64 - n));
        consume(n);
        return v;
    }

    // The look-up entry for the next bits, or 0 when the table cannot be used
    // (fewer than 32 bits left, or no code of kFastLookupBits bits or fewer).
    QRL_HOT_INLINE int32_t next_entry(const FAST_HUFFMAN *f, uint32_t *e) {
        if (cnt < 32) top_up();
        *e = cnt >= 32 ? f->entry[buf >> (64 - kFastLookupBits)] : 0;
        return 0;
    }

    // With 32 bits held a symbol and its value bits are there.
    QRL_HOT_INLINE int32_t value_bits(int32_t s, int32_t *value) {
        *value = s != 0 ? extend_value(take(s), s) : 0;
        return 0;
    }

    QRL_HOT_INLINE int32_t uncommon_symbol(const HUFFMAN_DECODE_TABLE *t, int32_t *sym, int32_t *value) {
        const SYMBOL_RESULT r = out_of_line([&](WIDE_BITS *h) { return wide_uncommon_symbol(src, h, t); });
        *sym = r.sym;
        *value = r.value;
        return r.status;
    }

    int32_t repeat_state() const {
        if (src->pending_marker != 0) return buf == 0 ? kZerosAfterMarker : kNotRepeating;
        const bool no_byte = src->avail <= 0 && (src->file == nullptr || ended != 0);
        return (no_byte && cnt == 0) ? kDataEnded : kNotRepeating;
    }
};

// zigzag_to_natural[k - 1] for k from 1, and 63 up to 127: the AC loop adds
// r + 1 to k before storing, and an end of block adds 64.
struct NaturalBefore {
    int32_t index[128];
};
constexpr NaturalBefore make_natural_before() {
    NaturalBefore t{};
    for (int32_t k = 0; k < 128; ++k) t.index[k] = (k >= 1 && k <= kZigzagTableEntries) ? zigzag_to_natural[k - 1] : 63;
    t.index[0] = 0;
    return t;
}
constexpr NaturalBefore kNaturalBefore = make_natural_before();
static_assert(kNaturalBefore.index[64] == 63 && kNaturalBefore.index[2] == 1 && kNaturalBefore.index[127] == 63);

// A symbol with its value from the entry, the table's fallback or the kernel's code.
template <typename Reader>
QRL_HOT_INLINE int32_t entry_symbol(Reader &rd, uint32_t e, const HUFFMAN_DECODE_TABLE *t, int32_t *sym,
                                    int32_t *value) {
    if (e == 0) return rd.uncommon_symbol(t, sym, value);
    rd.consume(static_cast<int32_t>(e & kFastLengthMask));
    *sym = static_cast<int32_t>((e >> 8) & 0xFFu);
    return rd.value_bits(*sym & 15, value);
}

// One block as the kernel decodes it; *dc_set tells whether coefficient 0
// was written (it is not when the block ends before its DC value). kDcOnly:
// the same reads, but only coefficient 0 is stored (the block is not
// cleared either). kTrackAc: *ac_seen becomes nonzero when a nonzero AC
// coefficient is stored (a coefficient's value is never 0).
template <bool kDcOnly, bool kTrackAc, typename Reader>
QRL_HOT_INLINE int32_t decode_block(Reader &rd, const FAST_SCAN *fs, int32_t i, int16_t *pred, int16_t *out,
                                    int32_t *dc_set, uint32_t *ac_seen) {
    if constexpr (kDcOnly) {
        out[0] = 0; // a block that ends before its DC value reads as 0
    } else {
        clear_block(out);
    }
    uint32_t e;
    int32_t sym, value;
    int32_t status = rd.next_entry(fs->fast_dc[i], &e);
    if (status == 0) {
        if ((e & kFastValueIncluded) != 0) {
            rd.consume(static_cast<int32_t>(e & kFastLengthMask));
            value = static_cast<int16_t>(e >> 16);
        } else {
            status = entry_symbol(rd, e, fs->dc[i], &sym, &value);
        }
    }
    if (status != 0) return status == FILL_AT_MARKER ? 0 : status;
    *pred = static_cast<int16_t>(*pred + value);
    out[0] = *pred;
    *dc_set = 1;
    const HUFFMAN_DECODE_TABLE *ac = fs->ac[i];
    const FAST_HUFFMAN *fac = fs->fast_ac[i];
    int32_t k = 1;
    if constexpr (kDcOnly && std::is_same_v<Reader, WideFastReader>) {
        // Runs of whole codes from the bits held. The reader tops up only
        // between the runs, which changes no bit it decodes: a top-up appends
        // below the bits held.
        if (const uint32_t *skip = fs->skip_ac[i]; skip != nullptr) {
            while (k < 64) {
                if (rd.cnt < 32) rd.top_up();
                if (rd.cnt < 32) break;
                const uint32_t r = skip[rd.buf >> (64 - kFastSkipBits)];
                if (r == 0 || k + static_cast<int32_t>((r >> 16) & 0xFFu) >= 64) break;
                rd.consume(static_cast<int32_t>(r & 31u));
                k += static_cast<int32_t>((r >> 8) & 0xFFu);
            }
        }
    }
    while (k < 64) {
        status = rd.next_entry(fac, &e);
        if (status != 0) return status == FILL_AT_MARKER ? 0 : status;
        if ((e & kFastValueIncluded) != 0) {
            // r zeros and a coefficient, a ZRL (its 0 stored at the 16th
            // position, which no coefficient of this block has reached), or
            // an end of block (its 0 stored at coefficient 63, not reached
            // either, and k pushed past the end).
            rd.consume(static_cast<int32_t>(e & kFastLengthMask));
            k += static_cast<int32_t>((e >> kFastAdvanceShift) & kFastAdvanceMask);
            if constexpr (!kDcOnly) {
                out[kNaturalBefore.index[k]] = static_cast<int16_t>(e >> 16);
                if constexpr (kTrackAc) *ac_seen |= e >> 16; // 0 for a ZRL and an end of block
            }
            continue;
        }
        status = entry_symbol(rd, e, ac, &sym, &value);
        if (status != 0) return status == FILL_AT_MARKER ? 0 : status;
        const int32_t r = (sym >> 4) & 15;
        if ((sym & 15) != 0) {
            k += r; // at most 63 + 15: the guard entries keep it on 63
            if constexpr (!kDcOnly) {
                out[zigzag_to_natural[k]] = static_cast<int16_t>(value);
                if constexpr (kTrackAc) *ac_seen = 1;
            }
            k += 1;
        } else if (r == 15) {
            k += 16;
        } else {
            break; // end of block
        }
    }
    return 0;
}

// Decodes `count` units into mcu, mcu + stride, ...; the reader stays in
// registers from one to the next. kMany (decode_mcus_fast): ac_flags[m]
// receives unit m's AC flags and dc_only is honoured; otherwise
// (decode_mcu_fast) one whole-block unit and no flags. Returns 0 or
// the first negative result; *done counts the units decoded completely.
template <typename Reader, bool kMany>
int32_t decode_mcus(INPUT_SOURCE *src, FAST_SCAN *fs, int32_t *dc_predictors, int16_t *mcu, int32_t count,
                    int32_t stride, uint64_t *ac_flags, int32_t *done) {
    Reader reader{};
    reader.src = src;
    reader.reload();
    if constexpr (requires { reader.ended; }) reader.ended = fs->ended;
    int32_t status = 0;
    int32_t unit = 0;
    int32_t decoded = 0;
    uint64_t ac_blocks = 0;
    if constexpr (!kMany) count = 1;
    for (; unit < count && status == 0; ++unit) {
        int16_t *block = mcu + static_cast<intptr_t>(unit) * stride;
        decoded = 0;
        ac_blocks = 0;
        uint64_t bit = 1;
        for (int32_t i = 0; i < fs->count && status == 0; ++i) {
            for (int32_t b = 0; b < fs->blocks[i]; ++b, block += 64, bit <<= 1) {
                int16_t pred = static_cast<int16_t>(dc_predictors[i]);
                const int32_t state = reader.repeat_state();
                if (state != kNotRepeating && fs->repeat_state[i] == state) {
                    std::memcpy(block, fs->repeat_block[i], 64 * sizeof(int16_t));
                    ac_blocks |= bit; // not recorded for copies
                    if (fs->repeat_sets_dc[i] != 0) {
                        pred = static_cast<int16_t>(pred + fs->repeat_diff[i]);
                        block[0] = pred;
                    }
                } else {
                    ++decoded;
                    const int16_t before = pred;
                    int32_t dc_set = 0;
                    uint32_t ac_seen = 0;
                    if constexpr (kMany) {
                        status = fs->dc_only[i] != 0
                                     ? decode_block<true, true>(reader, fs, i, &pred, block, &dc_set, &ac_seen)
                                     : decode_block<false, true>(reader, fs, i, &pred, block, &dc_set, &ac_seen);
                    } else {
                        status = decode_block<false, false>(reader, fs, i, &pred, block, &dc_set, &ac_seen);
                    }
                    if (ac_seen != 0) ac_blocks |= bit;
                    if (status == 0 && state != kNotRepeating) {
                        fs->repeat_state[i] = state;
                        fs->repeat_sets_dc[i] = dc_set;
                        fs->repeat_diff[i] = static_cast<int16_t>(pred - before);
                        std::memcpy(fs->repeat_block[i], block, 64 * sizeof(int16_t));
                    }
                }
                dc_predictors[i] = pred; // kept sign-extended
                if (status != 0) break;
            }
        }
        if constexpr (kMany) ac_flags[unit] = ac_blocks;
    }
    reader.flush();
    if constexpr (requires { reader.ended; }) fs->ended = reader.ended;
    fs->mcu_repeated = (status == 0 && decoded == 0) ? 1 : 0;
    *done = status == 0 ? unit : unit - 1;
    return status;
}

const FAST_HUFFMAN *fast_table_for(FAST_SCAN *fs, const HUFFMAN_DECODE_TABLE *table) {
    for (int32_t i = 0; i < fs->table_count; ++i)
        if (fs->table_source[i] == table) return &fs->tables[i];
    if (const FAST_HUFFMAN *standard = standard_fast_table(table)) return standard;
    FAST_HUFFMAN *fast = &fs->tables[fs->table_count];
    fs->table_source[fs->table_count++] = table;
    build_fast_huffman(table, fast);
    return fast;
}

} // namespace

void build_fast_skip(const FAST_HUFFMAN *ac, uint32_t *skip) {
    constexpr int32_t K = kFastSkipBits;
    static_assert(K >= kFastLookupBits && K <= 31, "the run's length fits bits 0-4");
    for (uint32_t i = 0; i < kFastSkipEntries; ++i) {
        int32_t used = 0, advance = 0, before_last = 0;
        while (advance < 64) {
            // The code at bit `used`, with the bits after the K known ones
            // read as 0: a code no longer than the known bits is the true one
            // (no code is a prefix of another).
            const uint32_t window = static_cast<uint32_t>((static_cast<uint64_t>(i) << used) >> (K - kFastLookupBits)) &
                                    kFastMask;
            const uint32_t e = ac->entry[window];
            if ((e & kFastValueIncluded) == 0) break;
            const int32_t length = static_cast<int32_t>(e & kFastLengthMask);
            if (used + length > K) break;
            used += length;
            before_last = advance;
            advance += static_cast<int32_t>((e >> kFastAdvanceShift) & kFastAdvanceMask);
        }
        skip[i] = used == 0 ? 0
                            : static_cast<uint32_t>(used) | (static_cast<uint32_t>(advance) << 8) |
                                  (static_cast<uint32_t>(before_last) << 16);
    }
}

bool setup_fast_scan(const SCAN_LAYOUT &layout, FastDecoder decoder, FAST_SCAN *fs) {
    fs->decoder = decoder;
    if (fs->decoder == FastDecoder::kNone) return false;
    fs->count = layout.count;
    fs->ended = 0;
    fs->mcu_repeated = 0;
    fs->table_count = 0;
    for (int32_t i = 0; i < layout.count; ++i) {
        fs->blocks[i] = layout.blocks[i];
        fs->dc[i] = layout.dc[i];
        fs->ac[i] = layout.ac[i];
        fs->fast_dc[i] = fast_table_for(fs, layout.dc[i]);
        fs->fast_ac[i] = fast_table_for(fs, layout.ac[i]);
        fs->repeat_state[i] = kNotRepeating;
        fs->dc_only[i] = 0;
        fs->skip_ac[i] = nullptr;
    }
    return true;
}

int32_t decode_mcu_fast(INPUT_SOURCE *src, FAST_SCAN *fs, int32_t *dc_predictors, int16_t *mcu) {
    int32_t done = 0;
    if (fs->decoder == FastDecoder::kPortable)
        return decode_mcus<FastPortableReader, false>(src, fs, dc_predictors, mcu, 1, 0, nullptr, &done);
    return decode_mcus<WideFastReader, false>(src, fs, dc_predictors, mcu, 1, 0, nullptr, &done);
}

int32_t decode_mcus_fast(INPUT_SOURCE *src, FAST_SCAN *fs, int32_t *dc_predictors, int16_t *mcu, int32_t count,
                         int32_t stride, uint64_t *ac_flags, int32_t *done) {
    if (fs->decoder == FastDecoder::kPortable)
        return decode_mcus<FastPortableReader, true>(src, fs, dc_predictors, mcu, count, stride, ac_flags, done);
    return decode_mcus<WideFastReader, true>(src, fs, dc_predictors, mcu, count, stride, ac_flags, done);
}

} // namespace qrl
