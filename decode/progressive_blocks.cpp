// Progressive block steps. Positions past the band can reach 63 + 15 in
// corrupt data; the guard entries of zigzag_to_natural keep them on
// coefficient 63.
#include "decode/progressive_blocks.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decode/bit_reader.h"
#include "decode/portable_reader.h"
#include "transform/zigzag.h"

namespace qrl {
namespace {

// Groups (or MCUs) between the one being decoded and the one fetched ahead:
// a component's blocks lie an MCU apart, a stride the processor does not
// foresee, and a DC refinement reads one value of each block.
constexpr int32_t kPrefetchGroups = 4;

// Reader status -> step result: a marker ends the step quietly.
inline int32_t step_result(int32_t status) { return status == FILL_AT_MARKER ? 0 : status; }

inline int16_t shifted(int32_t v, int32_t al) { return static_cast<int16_t>(static_cast<uint32_t>(v) << al); }

// Runs a step with the accumulator held in registers (decode/portable_reader.h):
// the same reads, fills and results as the portable reader.
template <typename Step>
QRL_HOT_INLINE int32_t with_reader(INPUT_SOURCE *src, Step step) {
    PortableReader rd{{src, 0, 0}};
    rd.reload();
    const int32_t status = step(rd);
    rd.flush();
    return step_result(status);
}

// Natural-order bit masks -> zig-zag-order bit masks, four natural
// positions at a time: entry [n][v] has bit k set for each bit b of v whose
// natural index 4 n + b sits at zig-zag position k.
struct NaturalToZigzag {
    uint64_t nibble[16][16];
};
constexpr NaturalToZigzag make_natural_to_zigzag() {
    int32_t position[kBlockCoefficients] = {};
    for (int32_t k = 0; k < kBlockCoefficients; ++k) position[zigzag_to_natural[k]] = k;
    NaturalToZigzag t{};
    for (int32_t n = 0; n < 16; ++n)
        for (int32_t v = 0; v < 16; ++v)
            for (int32_t b = 0; b < 4; ++b)
                if ((v >> b) & 1) t.nibble[n][v] |= uint64_t{1} << position[4 * n + b];
    return t;
}
constexpr NaturalToZigzag kNaturalToZigzag = make_natural_to_zigzag();

// Bit k set for every zig-zag position k whose coefficient is nonzero.
inline uint64_t nonzero_positions(const int16_t *block) {
    uint64_t natural = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int32_t i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * i + 8));
        const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        natural |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(zeros)) ^ 0xFFFFu) << (16 * i);
    }
#else
    for (int32_t i = 0; i < kBlockCoefficients; ++i) natural |= static_cast<uint64_t>(block[i] != 0) << i;
#endif
    uint64_t zigzag = 0;
    for (int32_t n = 0; n < 16; ++n) zigzag |= kNaturalToZigzag.nibble[n][(natural >> (4 * n)) & 15];
    return zigzag;
}

// Positions from..63 (none when from is past 63).
inline uint64_t positions_from(int32_t from) { return from > 63 ? 0 : ~uint64_t{0} << from; }

// Correction bits, read in zig-zag order, for the nonzero coefficients at
// the positions of `mask`: a 1 adds 1 << al away from zero to a coefficient
// that does not have that bit yet. Bits are read as the portable reader
// reads them one at a time (a fill whenever none is held), several at once
// where they are held.
QRL_HOT_INLINE int32_t correct(PortableReader &rd, int16_t *block, uint64_t mask, int32_t p1) {
    while (mask != 0) {
        if (rd.cnt <= 0) {
            const int32_t status = rd.fill(1);
            if (status != 0) return status;
            if (rd.cnt <= 0) {
                (void)rd.get(1); // the data ended: the bit reads as 0
                mask &= mask - 1;
                continue;
            }
        }
        // The bits held, oldest first, one per coefficient.
        uint64_t bits = rd.buf;
        int32_t used = 0;
        // Without branches on the bits, which follow no pattern: every
        // coefficient is stored, changed or not.
        for (; mask != 0 && used < rd.cnt; ++used, bits <<= 1, mask &= mask - 1) {
            int16_t *coef = &block[zigzag_to_natural[__builtin_ctzll(mask)]];
            const int32_t c = *coef;
            const int32_t apply = -(static_cast<int32_t>(bits >> 63) & static_cast<int32_t>((c & p1) == 0));
            const int32_t sign = c >> 31;            // 0 or -1
            const int32_t away = (p1 ^ sign) - sign; // p1 away from zero
            *coef = static_cast<int16_t>(c + (away & apply));
        }
        rd.consume(used);
    }
    return 0;
}

QRL_HOT_INLINE int32_t dc_first(PortableReader &rd, const HUFFMAN_DECODE_TABLE *dc, int16_t *block, int16_t *dc_predictor,
                 int32_t al) {
    int32_t symbol;
    int32_t status = rd.symbol(dc, &symbol);
    if (status != 0) return status;
    const int32_t s = symbol & 15;
    int32_t diff = 0;
    if (s != 0) {
        status = rd.ensure(s);
        if (status != 0) return status;
        diff = extend_value(rd.get(s), s);
    }
    *dc_predictor = static_cast<int16_t>(*dc_predictor + diff);
    block[0] = shifted(*dc_predictor, al);
    return 0;
}

QRL_HOT_INLINE int32_t dc_refine(PortableReader &rd, int16_t *block, int32_t al) {
    uint32_t bit;
    const int32_t status = rd.bit(&bit);
    if (status != 0) return status;
    if (bit != 0) block[0] = static_cast<int16_t>(block[0] | shifted(1, al));
    return 0;
}

QRL_HOT_INLINE int32_t ac_first(PortableReader &rd, int16_t *block, const HUFFMAN_DECODE_TABLE *ac, int32_t ss, int32_t se,
                 int32_t al) {
    INPUT_SOURCE *src = rd.src;
    int32_t k = ss;
    while (k <= se) {
        int32_t symbol;
        int32_t status = rd.symbol(ac, &symbol);
        if (status != 0) return status;
        const int32_t r = (symbol >> 4) & 15;
        const int32_t s = symbol & 15;
        if (s != 0) {
            k += r;
            status = rd.ensure(s);
            if (status != 0) return status;
            block[zigzag_to_natural[k]] = shifted(extend_value(rd.get(s), s), al);
            k += 1;
        } else if (r == 15) {
            k += 16;
        } else {
            // End of band, here and in the next 2^r - 1 + extra bits blocks.
            int32_t run = 1 << r;
            if (r > 0) {
                status = rd.ensure(r);
                if (status != 0) return status;
                run += static_cast<int32_t>(rd.get(r));
            }
            src->eob_run = run - 1;
            break;
        }
    }
    return 0;
}

QRL_HOT_INLINE int32_t ac_refine(PortableReader &rd, int16_t *block, const HUFFMAN_DECODE_TABLE *ac, int32_t ss, int32_t se,
                  int32_t al) {
    INPUT_SOURCE *src = rd.src;
    const int32_t p1 = 1 << al;
    // Zero-ness is all the walk looks at: corrections keep a coefficient
    // nonzero, and new coefficients land behind the walk.
    const uint64_t band = positions_from(ss) & ~positions_from(se + 1);
    const uint64_t nonzero = nonzero_positions(block) & band;
    int32_t k = ss;
    int32_t status;
    if (src->eob_run == 0) {
        while (k <= se) {
            int32_t symbol;
            status = rd.symbol(ac, &symbol);
            if (status != 0) return status;
            const int32_t r = (symbol >> 4) & 15;
            const int32_t s = symbol & 15;
            int32_t value = 0;
            if (s != 0) {
                // A new coefficient of magnitude 1 << al; its sign bit follows.
                uint32_t bit;
                status = rd.bit(&bit);
                if (status != 0) return status;
                value = bit != 0 ? p1 : -p1;
            } else if (r != 15) {
                int32_t run = 1 << r;
                if (r > 0) {
                    status = rd.ensure(r);
                    if (status != 0) return status;
                    run += static_cast<int32_t>(rd.get(r));
                }
                src->eob_run = run;
                break;
            }
            // Pass r zero coefficients, correcting the nonzero ones met; the
            // new one takes the next zero (or the position after the band
            // when the band runs out of zeros first).
            uint64_t zeros = band & ~nonzero & positions_from(k);
            for (int32_t i = 0; i < r && zeros != 0; ++i) zeros &= zeros - 1;
            const int32_t target = zeros != 0 ? __builtin_ctzll(zeros) : se + 1;
            status = correct(rd, block, nonzero & positions_from(k) & ~positions_from(target), p1);
            if (status != 0) return status;
            k = target;
            if (value != 0) block[zigzag_to_natural[k]] = static_cast<int16_t>(value);
            k += 1;
        }
    }
    if (src->eob_run > 0) {
        // Inside an end-of-band run only the nonzero coefficients read a bit.
        status = correct(rd, block, nonzero & positions_from(k), p1);
        if (status != 0) return status;
        src->eob_run -= 1;
    }
    return 0;
}

} // namespace

int32_t decode_dc_first(INPUT_SOURCE *src, const HUFFMAN_DECODE_TABLE *dc, int16_t *block, int16_t *dc_predictor,
                        int32_t al) {
    return with_reader(src, [&](PortableReader &rd) { return dc_first(rd, dc, block, dc_predictor, al); });
}

int32_t decode_dc_refine(INPUT_SOURCE *src, int16_t *block, int32_t al) {
    return with_reader(src, [&](PortableReader &rd) { return dc_refine(rd, block, al); });
}

int32_t decode_ac_first(INPUT_SOURCE *src, int16_t *block, const HUFFMAN_DECODE_TABLE *ac, int32_t ss, int32_t se,
                        int32_t al) {
    if (src->eob_run > 0) {
        src->eob_run -= 1;
        return 0;
    }
    return with_reader(src, [&](PortableReader &rd) { return ac_first(rd, block, ac, ss, se, al); });
}

int32_t decode_ac_refine(INPUT_SOURCE *src, int16_t *block, const HUFFMAN_DECODE_TABLE *ac, int32_t ss, int32_t se,
                         int32_t al) {
    return with_reader(src, [&](PortableReader &rd) { return ac_refine(rd, block, ac, ss, se, al); });
}

namespace {

// Runs `step` on every block of the run with one register reader. Storing
// the accumulator after a block and loading it before the next leaves it as
// it was, so this is the single steps in turn. `touches_ahead` tells whether
// the blocks kPrefetchGroups groups ahead will be read or written.
template <typename Step, typename Ahead>
QRL_HOT_INLINE void over_run(INPUT_SOURCE *src, const BLOCK_RUN &run, Step step, Ahead touches_ahead) {
    if (run.begin >= run.end || run.group < 1) return;
    PortableReader rd{{src, 0, 0}};
    rd.reload();
    int16_t *group = run.first + (run.begin / run.group) * run.group_stride;
    int32_t h = run.begin % run.group;
    for (int32_t j = run.begin; j < run.end; group += run.group_stride, h = 0) {
        if (j + kPrefetchGroups * run.group < run.end && touches_ahead()) {
            const int16_t *ahead = group + kPrefetchGroups * run.group_stride;
            for (int32_t a = 0; a < run.group; ++a) {
                __builtin_prefetch(ahead + 64 * a, 1);
                __builtin_prefetch(ahead + 64 * a + 32, 1);
            }
        }
        for (; h < run.group && j < run.end; ++h, ++j) (void)step(rd, group + 64 * h);
    }
    rd.flush();
}

} // namespace

void decode_dc_first_run(INPUT_SOURCE *src, const DC_MCU_RUN &run, const HUFFMAN_DECODE_TABLE *const *dc,
                         int32_t *predictors, int32_t al) {
    int16_t pred[QRL_MAX_COMPONENTS];
    for (int32_t i = 0; i < run.components; ++i) pred[i] = static_cast<int16_t>(predictors[i]);
    PortableReader rd{{src, 0, 0}};
    rd.reload();
    int16_t *mcu = run.first;
    for (int32_t n = 0; n < run.mcus; ++n, mcu += run.mcu_stride) {
        for (int32_t i = 0; i < run.components; ++i) {
            int16_t *block = mcu + 64 * run.offset[i];
            for (int32_t b = 0; b < run.blocks[i]; ++b, block += 64) {
                clear_block(block);
                (void)dc_first(rd, dc[i], block, &pred[i], al);
            }
        }
    }
    rd.flush();
    for (int32_t i = 0; i < run.components; ++i) predictors[i] = pred[i];
}

void decode_dc_refine_run(INPUT_SOURCE *src, const DC_MCU_RUN &run, int32_t al) {
    PortableReader rd{{src, 0, 0}};
    rd.reload();
    int16_t *mcu = run.first;
    for (int32_t n = 0; n < run.mcus; ++n, mcu += run.mcu_stride) {
        if (n + kPrefetchGroups < run.mcus) {
            // Only the first coefficient of each block is read.
            const int16_t *ahead = mcu + kPrefetchGroups * run.mcu_stride;
            for (int32_t i = 0; i < run.components; ++i)
                for (int32_t b = 0; b < run.blocks[i]; ++b) __builtin_prefetch(ahead + 64 * (run.offset[i] + b), 1);
        }
        for (int32_t i = 0; i < run.components; ++i) {
            int16_t *block = mcu + 64 * run.offset[i];
            for (int32_t b = 0; b < run.blocks[i]; ++b, block += 64) (void)dc_refine(rd, block, al);
        }
    }
    rd.flush();
}

void decode_ac_first_run(INPUT_SOURCE *src, const BLOCK_RUN &run, const HUFFMAN_DECODE_TABLE *ac, int32_t ss,
                         int32_t se, int32_t al) {
    over_run(src, run, [&](PortableReader &rd, int16_t *block) {
        if (src->eob_run > 0) {
            src->eob_run -= 1;
            return 0;
        }
        return ac_first(rd, block, ac, ss, se, al);
    }, [&] { return src->eob_run <= kPrefetchGroups * run.group; }); // an end-of-band run skips blocks
}

void decode_ac_refine_run(INPUT_SOURCE *src, const BLOCK_RUN &run, const HUFFMAN_DECODE_TABLE *ac, int32_t ss,
                          int32_t se, int32_t al) {
    over_run(
        src, run, [&](PortableReader &rd, int16_t *block) { return ac_refine(rd, block, ac, ss, se, al); },
        [] { return true; });
}

} // namespace qrl
