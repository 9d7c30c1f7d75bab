// AVX2 encoder input kernels for set D on processors with AVX2: the SSE2
// kernels' arithmetic (input_kernels_sse2.cpp) with two rows side by side,
// one in each 128-bit lane; the channels are picked out of the 3-byte pixels
// with byte shuffles. The shuffles, unpacks, packs and pair sums all work
// within a lane, so each lane computes what one SSE2 register does; the
// samples are the portable kernels'.
#include <immintrin.h>

#include "pixels/input.h"

namespace qrl {
namespace {

struct Order {
    int32_t r, g, b;
};
constexpr Order kRgb{0, 1, 2};
constexpr Order kBgr{2, 1, 0};

inline __m256i two(__m128i low, __m128i high) { return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1); }
inline __m128i at(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline __m128i at8(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }

// Byte-shuffle masks that pick channel c of pixels 8h..8h + 7 out of the 48
// bytes of sixteen 3-byte pixels held as three 16-byte parts: [c][h][j] for
// the parts h + j (pixels 0..7 lie in parts 0 and 1, pixels 8..15 in parts 1
// and 2), each byte into the low half of a 16-bit lane; -128 gives zero.
struct ChannelMasks {
    int8_t v[3][2][2][32];
};
constexpr ChannelMasks make_channel_masks() {
    ChannelMasks m{};
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t h = 0; h < 2; ++h)
            for (int32_t j = 0; j < 2; ++j)
                for (int32_t i = 0; i < 32; ++i) {
                    const int32_t pixel = 8 * h + (i & 15) / 2;
                    const int32_t byte = 3 * pixel + c;
                    const bool mine = i % 2 == 0 && byte / 16 == h + j;
                    m.v[c][h][j][i] = static_cast<int8_t>(mine ? byte % 16 : -128);
                }
    return m;
}
alignas(32) constexpr ChannelMasks kChannelMasks = make_channel_masks();

// Per lane L: sixteen RGB pixels, eight from first[L] and eight from
// second[L], as three 16-byte parts of the 48 bytes.
inline void load_parts(const uint8_t *const first[2], const uint8_t *const second[2], __m256i part[3]) {
    part[0] = two(at(first[0]), at(first[1]));
    part[1] = two(_mm_unpacklo_epi64(at8(first[0] + 16), at8(second[0])),
                  _mm_unpacklo_epi64(at8(first[1] + 16), at8(second[1])));
    part[2] = two(at(second[0] + 8), at(second[1] + 8));
}

// Channel c of pixels 8h..8h + 7 of each lane's sixteen, in 16-bit lanes.
inline __m256i channel(const __m256i part[3], int32_t c, int32_t h) {
    const auto mask = [&](int32_t j) {
        return _mm256_load_si256(reinterpret_cast<const __m256i *>(kChannelMasks.v[c][h][j]));
    };
    return _mm256_or_si256(_mm256_shuffle_epi8(part[h], mask(0)), _mm256_shuffle_epi8(part[h + 1], mask(1)));
}

inline __m256i pair(int16_t a, int16_t b) {
    return _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16) |
                                                  static_cast<uint16_t>(a)));
}

// (wx x + wy y + round) >> Shift per lane from 16-bit x and y, in 32 bits.
template <int32_t Shift>
inline __m256i weighted2(__m256i x, __m256i y, __m256i weights, int32_t round) {
    const __m256i r = _mm256_set1_epi32(round);
    const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(x, y), weights), r);
    const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(x, y), weights), r);
    return _mm256_packs_epi32(_mm256_srai_epi32(lo, Shift), _mm256_srai_epi32(hi, Shift));
}

// Level-shifted luma: G + (kYR (R - G) + kYB (B - G) + half) >> 16 - 128.
inline __m256i luma(__m256i r, __m256i g, __m256i b) {
    const __m256i t = weighted2<kColorWeightShift>(_mm256_sub_epi16(r, g), _mm256_sub_epi16(b, g),
                                                   pair(kYR, kYB), color_round(0));
    return _mm256_add_epi16(t, _mm256_sub_epi16(g, _mm256_set1_epi16(128)));
}

// Cb and Cr of channel sums over boxes of 2^Extra pixels.
template <int32_t Extra>
inline __m256i cb(__m256i r, __m256i g, __m256i b) {
    return weighted2<kColorWeightShift + Extra>(_mm256_sub_epi16(r, b), _mm256_sub_epi16(g, b),
                                                pair(kCbR, kCbG), color_round(Extra));
}
template <int32_t Extra>
inline __m256i cr(__m256i r, __m256i g, __m256i b) {
    return weighted2<kColorWeightShift + Extra>(_mm256_sub_epi16(g, r), _mm256_sub_epi16(b, r),
                                                pair(kCrG, kCrB), color_round(Extra));
}

// Sums of neighbouring 16-bit lanes of a and b, eight per 128-bit lane.
inline __m256i pair_sums(__m256i a, __m256i b) {
    const __m256i one = _mm256_set1_epi16(1);
    return _mm256_packs_epi32(_mm256_madd_epi16(a, one), _mm256_madd_epi16(b, one));
}

inline void store_lanes(int16_t *low, int16_t *high, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(low), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(high), _mm256_extracti128_si256(v, 1));
}

// The channels of 2 x 16 pixels as 16-bit lanes: [0] the first eight pixels
// of each 128-bit lane's sixteen, [1] the next eight.
struct Wide {
    __m256i r[2], g[2], b[2];
};

template <Order O>
inline Wide load(const uint8_t *const first[2], const uint8_t *const second[2]) {
    __m256i part[3];
    load_parts(first, second, part);
    Wide w;
    for (int32_t h = 0; h < 2; ++h) {
        w.r[h] = channel(part, O.r, h);
        w.g[h] = channel(part, O.g, h);
        w.b[h] = channel(part, O.b, h);
    }
    return w;
}

template <Order O, int32_t H, int32_t V>
void convert_mcu(const uint8_t *pixels, int32_t line_bytes, int16_t *c0, int16_t *c1, int16_t *c2) {
    const auto row_at = [&](int32_t y) { return pixels + static_cast<intptr_t>(y) * line_bytes; };
    if constexpr (H == 1) {
        // Lane 0: rows y and y + 1, lane 1: rows y + 2 and y + 3.
        for (int32_t y = 0; y < 8; y += 4) {
            const uint8_t *first[2] = {row_at(y), row_at(y + 2)};
            const uint8_t *second[2] = {row_at(y + 1), row_at(y + 3)};
            const Wide w = load<O>(first, second);
            for (int32_t i = 0; i < 2; ++i) {
                const int32_t low = (y + i) * 8, high = (y + 2 + i) * 8;
                store_lanes(c0 + low, c0 + high, luma(w.r[i], w.g[i], w.b[i]));
                store_lanes(c1 + low, c1 + high, cb<0>(w.r[i], w.g[i], w.b[i]));
                store_lanes(c2 + low, c2 + high, cr<0>(w.r[i], w.g[i], w.b[i]));
            }
        }
    } else {
        constexpr int32_t kExtra = (H - 1) + (V - 1);
        const auto store_luma = [&](int32_t y0, int32_t y1, const Wide &w) {
            int16_t *low = c0 + (y0 >> 3) * 2 * 64 + (y0 & 7) * 8;
            int16_t *high = c0 + (y1 >> 3) * 2 * 64 + (y1 & 7) * 8;
            store_lanes(low, high, luma(w.r[0], w.g[0], w.b[0]));
            store_lanes(low + 64, high + 64, luma(w.r[1], w.g[1], w.b[1]));
        };
        if constexpr (V == 1) {
            // Lane 0: row y, lane 1: row y + 1, sixteen pixels each.
            for (int32_t y = 0; y < 8; y += 2) {
                const uint8_t *first[2] = {row_at(y), row_at(y + 1)};
                const uint8_t *second[2] = {first[0] + 24, first[1] + 24};
                const Wide w = load<O>(first, second);
                store_luma(y, y + 1, w);
                const __m256i tr = pair_sums(w.r[0], w.r[1]);
                const __m256i tg = pair_sums(w.g[0], w.g[1]);
                const __m256i tb = pair_sums(w.b[0], w.b[1]);
                store_lanes(c1 + y * 8, c1 + (y + 1) * 8, cb<kExtra>(tr, tg, tb));
                store_lanes(c2 + y * 8, c2 + (y + 1) * 8, cr<kExtra>(tr, tg, tb));
            }
        } else {
            // Rows y and y + 2 in the lanes of `upper`, rows y + 1 and y + 3 in
            // those of `lower`: the sums over row pairs stay within lanes and
            // give chroma rows y / 2 (lane 0) and y / 2 + 1 (lane 1).
            for (int32_t y = 0; y < 16; y += 4) {
                const uint8_t *upper_first[2] = {row_at(y), row_at(y + 2)};
                const uint8_t *upper_second[2] = {upper_first[0] + 24, upper_first[1] + 24};
                const uint8_t *lower_first[2] = {row_at(y + 1), row_at(y + 3)};
                const uint8_t *lower_second[2] = {lower_first[0] + 24, lower_first[1] + 24};
                const Wide upper = load<O>(upper_first, upper_second);
                const Wide lower = load<O>(lower_first, lower_second);
                store_luma(y, y + 2, upper);
                store_luma(y + 1, y + 3, lower);
                const __m256i tr = pair_sums(_mm256_add_epi16(upper.r[0], lower.r[0]), _mm256_add_epi16(upper.r[1], lower.r[1]));
                const __m256i tg = pair_sums(_mm256_add_epi16(upper.g[0], lower.g[0]), _mm256_add_epi16(upper.g[1], lower.g[1]));
                const __m256i tb = pair_sums(_mm256_add_epi16(upper.b[0], lower.b[0]), _mm256_add_epi16(upper.b[1], lower.b[1]));
                const int32_t at = (y / 2) * 8;
                store_lanes(c1 + at, c1 + at + 8, cb<kExtra>(tr, tg, tb));
                store_lanes(c2 + at, c2 + at + 8, cr<kExtra>(tr, tg, tb));
            }
        }
    }
}

} // namespace

void rgb_to_ycc_h1v1_avx2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2) {
    convert_mcu<kRgb, 1, 1>(p, lb, c0, c1, c2);
}
void rgb_to_ycc_h2v1_avx2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2) {
    convert_mcu<kRgb, 2, 1>(p, lb, c0, c1, c2);
}
void rgb_to_ycc_h2v2_avx2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2) {
    convert_mcu<kRgb, 2, 2>(p, lb, c0, c1, c2);
}
void bgr_to_ycc_h1v1_avx2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2) {
    convert_mcu<kBgr, 1, 1>(p, lb, c0, c1, c2);
}
void bgr_to_ycc_h2v1_avx2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2) {
    convert_mcu<kBgr, 2, 1>(p, lb, c0, c1, c2);
}
void bgr_to_ycc_h2v2_avx2(const uint8_t *p, int32_t lb, int16_t *c0, int16_t *c1, int16_t *c2) {
    convert_mcu<kBgr, 2, 2>(p, lb, c0, c1, c2);
}

} // namespace qrl
