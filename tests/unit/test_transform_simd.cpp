// SIMD transform kernels of sets A to D against the portable kernels and
// against a scalar model of their documented arithmetic. The kernels are taken
// from the kernel sets, so the test builds everywhere; it skips where the sets
// hold no SIMD twin or the processor lacks SSE2.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "dispatch/kernel_table.h"
#include "transform/quant_prepare.h"
#include "transform/transform.h"
#include "transform_test_util.h"

namespace {

using qrl_test::Block;

// The four kernel sets every SIMD test loops over; each set's KERNEL_TABLE supplies the kernels.
const qrl::KernelSet kSimdSets[] = {qrl::KernelSet::A, qrl::KernelSet::B, qrl::KernelSet::C,
                                    qrl::KernelSet::D};

// Uses the compiler builtin only under QRL_X86_SIMD with GCC or Clang; elsewhere it returns false,
// so REQUIRE_SIMD skips.
bool cpu_has_sse2() {
#if defined(QRL_X86_SIMD) && (defined(__GNUC__) || defined(__clang__))
    return __builtin_cpu_supports("sse2");
#else
    return false;
#endif
}

// Skips the test unless the SIMD kernels are built and SSE2 is present; the do/while(0) lets it
// act as a single statement.
#define REQUIRE_SIMD()                                                                             \
    do {                                                                                           \
        if (!qrl::simd_kernels_built() || !cpu_has_sse2()) {                                       \
            GTEST_SKIP() << "SIMD transform kernels not built or SSE2 not available";              \
        }                                                                                          \
    } while (0)

// ---- Scalar model of the SIMD fast transform ---------------------------------
int16_t wrap16(int32_t v) { return static_cast<int16_t>(v); }
// High 16 bits of the product, using an arithmetic shift: mulhi(16384, 30272) = 495976448 >> 16 =
// 7568.
int16_t mulhi(int16_t a, int32_t c) { return static_cast<int16_t>((int32_t{a} * c) >> 16); }
// Shifts through uint16_t so a negative value is never shifted, and bits beyond 16 are dropped:
// shl(16384, 2) is 65536, which truncates to 0.
int16_t shl(int16_t a, int s) { return static_cast<int16_t>(static_cast<uint16_t>(a) << s); }
// The ones'-complement magnitude (-x - 1 for negatives) cannot overflow: -32768 gives 32767 and -1
// gives 0. A limit L therefore accepts -L - 1 but not -L - 2.
int magnitude(int16_t x) { return x < 0 ? -x - 1 : x; }

// One pass on eight inputs; false when a check of the documented range fails.
bool model_fast_pass(int16_t x[8]) {
    // One 1-D pass in wrapping 16-bit arithmetic. The outputs are always computed, and ok only
    // records whether every range check held.
    bool ok = true;
    for (int k = 0; k < 8; ++k) {
        ok = ok && magnitude(x[k]) <= qrl::kSimdFastInputLimit;
    }
    // The odd part combines inputs 1, 3, 5 and 7; each intermediate wraps to 16 bits as the SIMD
    // lanes do.
    const int16_t z10 = wrap16(x[5] - x[3]), z13 = wrap16(x[5] + x[3]);
    const int16_t z11 = wrap16(x[1] + x[7]), z12 = wrap16(x[1] - x[7]);
    const int16_t s = wrap16(z10 + z12), d = wrap16(z11 - z13);
    // These limits keep the later shifts inside 16 bits: 4095 << 3 = 32760 and 8191 << 2 = 32764.
    ok = ok && magnitude(z10) <= 4095 && magnitude(s) <= 8191 && magnitude(d) <= 8191;
    const int16_t z5 = mulhi(shl(s, 2), 30272);
    const int16_t t10 = wrap16(mulhi(shl(z12, 2), 17728) - z5);
    const int16_t t12 = wrap16(mulhi(shl(z10, 3), -21408) + z5);
    const int16_t t7 = wrap16(z11 + z13);
    const int16_t t6 = wrap16(t12 - t7);
    const int16_t t5 = wrap16(mulhi(shl(d, 2), 23040) - t6);
    const int16_t t4 = wrap16(t10 + t5);
    // The even part uses inputs 0, 2, 4 and 6; only x[2] - x[6] goes through a multiply.
    const int16_t e10 = wrap16(x[0] + x[4]), e11 = wrap16(x[0] - x[4]), e13 = wrap16(x[2] + x[6]);
    const int16_t e12 = wrap16(mulhi(shl(wrap16(x[2] - x[6]), 2), 23040) - e13);
    const int16_t t0 = wrap16(e10 + e13), t3 = wrap16(e10 - e13);
    const int16_t t1 = wrap16(e11 + e12), t2 = wrap16(e11 - e12);
    // The final butterflies pair each even term with an odd one, and the results are written back
    // over the inputs.
    x[0] = wrap16(t0 + t7);
    x[7] = wrap16(t0 - t7);
    x[1] = wrap16(t1 + t6);
    x[6] = wrap16(t1 - t6);
    x[2] = wrap16(t2 + t5);
    x[5] = wrap16(t2 - t5);
    x[4] = wrap16(t3 + t4);
    x[3] = wrap16(t3 - t4);
    return ok;
}

// Returns true when the block took the SIMD arithmetic, false when the
// documented fallback to the portable kernel applies.
bool model_fast_idct(int16_t *block) {
    // w holds the first pass, which runs down the columns (stride 8 over the block); the second
    // pass runs along the rows of w.
    int16_t w[64];
    bool ok = true;
    for (int u = 0; u < 8; ++u) {
        int16_t x[8];
        for (int k = 0; k < 8; ++k) x[k] = block[8 * k + u];
        // The pass is called before ok is tested, so short-circuiting never skips a column once an
        // earlier check has failed.
        ok = model_fast_pass(x) && ok;
        for (int k = 0; k < 8; ++k) w[8 * k + u] = x[k];
    }
    for (int v = 0; v < 8; ++v) {
        int16_t x[8];
        for (int k = 0; k < 8; ++k) x[k] = w[8 * v + k];
        ok = model_fast_pass(x) && ok;
        for (int k = 0; k < 8; ++k) w[8 * v + k] = x[k];
    }
    // A failed check on any column or row sends the whole block to the portable kernel and
    // discards w; the block then holds the portable output.
    if (!ok) {
        qrl::idct_fast_8x8(block);
        return false;
    }
    for (int i = 0; i < 64; ++i) {
        // Drops 4 fraction bits, adds the 128 level shift and clamps to 0..255. For example, -2048
        // gives 0, 2040 gives 255, and 4000 gives 250 + 128 = 378, which clamps to 255.
        block[i] = static_cast<int16_t>(std::clamp((w[i] >> 4) + 128, 0, 255));
    }
    return true;
}

// ---- Saturating 16-bit helpers and the SIMD row matrices (forward model) ------
int16_t sat16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
// Saturating add and subtract clamp to the int16 range instead of wrapping, as the forward model's
// first stage needs.
int16_t adds(int16_t a, int16_t b) { return sat16(int32_t{a} + b); }
int16_t subs(int16_t a, int16_t b) { return sat16(int32_t{a} - b); }

// Folds v into the pairs {0,4}, {1,7}, {2,6} and {3,5}, scales by sqrt(2) for u > 0, and rounds to
// Q14. row_matrix(0, 0, x) is 16384 for every x, and row_matrix(0, 1, 0) = round(16384 * 1.41421 *
// 0.98079) = 22725.
int16_t row_matrix(int v, int u, int x) {
    const int group = (v == 0 || v == 4) ? 0 : (v == 1 || v == 7) ? 1 : (v == 2 || v == 6) ? 2 : 3;
    const double k = group == 0 ? 1.0 : std::sqrt(2.0) * std::cos(group * M_PI / 16.0);
    const double a = u == 0 ? 1.0 : std::sqrt(2.0);
    return static_cast<int16_t>(std::lround(16384.0 * k * a * std::cos((2 * x + 1) * u * M_PI / 16.0)));
}

// ---- Scalar model of the SIMD accurate forward transform ---------------------
void model_accurate_fdct(int16_t *block) {
    // If any entry's magnitude exceeds the limit, the whole block goes to the portable
    // fdct_accurate and the model arithmetic is skipped.
    for (int i = 0; i < 64; ++i) {
        if (magnitude(block[i]) > qrl::kSimdFdctAccurateInputLimit) {
            qrl::fdct_accurate(block);
            return;
        }
    }
    int16_t g[8][8];
    // The first stage runs down each column on inputs scaled by 8, with saturating butterflies,
    // and fills row v of g with output v.
    for (int col = 0; col < 8; ++col) {
        int16_t x[8];
        for (int k = 0; k < 8; ++k) x[k] = static_cast<int16_t>(block[8 * k + col] * 8);
        const int16_t s07 = adds(x[0], x[7]), d07 = subs(x[0], x[7]);
        const int16_t s16 = adds(x[1], x[6]), d16 = subs(x[1], x[6]);
        const int16_t s25 = adds(x[2], x[5]), d25 = subs(x[2], x[5]);
        const int16_t s34 = adds(x[3], x[4]), d34 = subs(x[3], x[4]);
        const int16_t a0 = adds(s07, s34), b0 = subs(s07, s34);
        const int16_t a1 = adds(s16, s25), b1 = subs(s16, s25);
        g[0][col] = adds(a0, a1);
        g[4][col] = subs(a0, a1);
        g[2][col] = adds(b0, mulhi(b1, 27146));
        g[6][col] = subs(mulhi(b0, 27146), b1);
        const int16_t sum = adds(d16, d25), dif = subs(d16, d25);
        const int16_t u = adds(mulhi(sum, -19195), sum), w = adds(mulhi(dif, -19195), dif);
        const int16_t a = adds(d07, u), c = subs(d07, u), b = adds(d34, w), d = subs(w, d34);
        g[1][col] = adds(a, mulhi(b, 13036));
        g[7][col] = subs(mulhi(a, 13036), b);
        g[3][col] = adds(c, adds(mulhi(d, -21746), d));
        g[5][col] = subs(adds(mulhi(c, -21746), c), d);
    }
    // Each output sums four products of folded pairs, g[v][x] + g[v][7-x] for even u and the
    // difference for odd u. The uint32 total wraps in a defined way, and adding 65536 before the
    // shift by 17 rounds: 393216 + 65536 = 458752 gives 3.
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            uint32_t total = 0;
            for (int x = 0; x < 4; ++x) {
                const int16_t pairs = u % 2 == 0 ? adds(g[v][x], g[v][7 - x]) : subs(g[v][x], g[v][7 - x]);
                total += static_cast<uint32_t>(int32_t{pairs} * row_matrix(v, u, x));
            }
            block[8 * v + u] = sat16(static_cast<int32_t>(total + 65536u) >> 17);
        }
    }
}

// ---- Inputs ----------------------------------------------------------------------
enum class Input { Realistic, Small, Boundary, Wild };

// fast picks the table preparation and dequantizer of the same family as the kernel under test;
// only the Realistic kind uses it.
Block make_block(std::mt19937 &rng, Input kind, bool fast) {
    Block b{};
    switch (kind) {
    case Input::Realistic: {
        // The quality-50 table is built once and shared by every call.
        static const auto natural = qrl_test::scaled_table(50);
        const auto c = qrl_test::quantize_samples(qrl_test::random_samples(rng, 25), natural);
        // The table buffer holds 80 entries: the zigzag table fills the first 64 and the rest stay
        // zero.
        std::array<int16_t, 80> t{};
        const auto z = qrl_test::to_zigzag(natural);
        std::copy(z.begin(), z.end(), t.begin());
        (fast ? qrl::prepare_dequant_table_fast : qrl::prepare_dequant_table_accurate)(t.data());
        b = c;
        (fast ? qrl::dequantize_fast : qrl::dequantize_accurate)(b.data(), t.data());
        break;
    }
    case Input::Small: {
        std::uniform_int_distribution<int> d(-600, 600);
        // Divides by 1 plus the row index, so row 0 spans -600..600 and row 7 about -75..75,
        // shrinking toward the high vertical frequencies.
        for (int16_t &v : b) v = static_cast<int16_t>(d(rng) / (1 + (&v - b.data()) / 8));
        break;
    }
    case Input::Boundary: { // values near the fast kernel's limits
        // Four positions, which may repeat, get values within two of the fast input limit on
        // either side; all other entries stay zero.
        std::uniform_int_distribution<int> d(-qrl::kSimdFastInputLimit - 2, qrl::kSimdFastInputLimit + 2);
        std::uniform_int_distribution<int> pick(0, 63);
        for (int n = 0; n < 4; ++n) b[pick(rng)] = static_cast<int16_t>(d(rng));
        break;
    }
    case Input::Wild: {
        // Every entry covers the whole int16 range, so most blocks fail the range checks.
        std::uniform_int_distribution<int> d(-32768, 32767);
        for (int16_t &v : b) v = static_cast<int16_t>(d(rng));
        break;
    }
    }
    return b;
}

const Input kInputs[] = {Input::Realistic, Input::Small, Input::Boundary, Input::Wild};

TEST(SimdTransform, DequantizersAreExactAtAnyAlignment) {
    REQUIRE_SIMD();
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> any(-32768, 32767), small(-1024, 1023), entry(0, 32767);
    // Each buffer holds 72 entries, so an eight-entry offset window still fits 64 values.
    alignas(16) int16_t block_buf[64 + 8], table_buf[64 + 8];
    const int kCuts[] = {1, 16, 32, 48};
    const struct {
        qrl::TableBlockFn KERNEL_TABLE::*slot;
        qrl::TableBlockFn portable;
    } kDequantizers[] = {{&KERNEL_TABLE::dequantize_accurate, qrl::dequantize_accurate},
                         {&KERNEL_TABLE::dequantize_fast, qrl::dequantize_fast}};
    for (const auto &dq : kDequantizers) {
        for (qrl::KernelSet set : kSimdSets) {
            // Fetches this dequantizer from the set's table through the member pointer, so both
            // families share one loop.
            const auto kernel = qrl::kernel_set_table(set).*dq.slot;
            for (int offset = 0; offset < 8; ++offset) {
                int16_t *block = block_buf + offset;
                // The table offset runs opposite to the block offset: at offset 0 the block is
                // aligned and the table sits at 7, and at offset 7 the reverse.
                const int16_t *table = table_buf + (7 - offset);
                for (int n = 0; n < 60; ++n) {
                    for (int i = 0; i < 72; ++i) {
                        // Any values; coefficient-sized ones against table-sized ones
                        // (in every fourth block only in the first 1, 16, 32 or 48
                        // coefficients, as in smooth images); products just below a multiple
                        // of 65536, where the fast dequantizer's rounding term carries
                        // into the high half.
                        switch (n % 4) {
                        case 0:
                            block_buf[i] = static_cast<int16_t>(any(rng));
                            table_buf[i] = static_cast<int16_t>(any(rng));
                            break;
                        case 1:
                        case 3:
                            block_buf[i] = static_cast<int16_t>(small(rng));
                            table_buf[i] = static_cast<int16_t>(entry(rng));
                            // Cuts rotate with n / 4: block 3 keeps 1 coefficient, block 7 keeps
                            // 16, block 11 keeps 32, block 15 keeps 48, and block 19 keeps 1
                            // again. Every later coefficient inside the window becomes zero.
                            if (n % 4 == 3 && i >= offset + kCuts[n / 4 % 4] && i < offset + 64) {
                                block_buf[i] = 0;
                            }
                            break;
                        default:
                            // Alternating ±1 coefficients against small tables; the modulo applies
                            // after the sign, so entries span -129..129. For n = 2, entry 0 is 2
                            // and entry 1 is -3.
                            block_buf[i] = static_cast<int16_t>(i % 2 ? 1 : -1);
                            table_buf[i] = static_cast<int16_t>((i % 2 ? -1 : 1) * (n + i) % 130);
                            break;
                        }
                    }
                    Block expected;
                    std::copy(block, block + 64, expected.begin());
                    // The expected result comes from the portable dequantizer on a copy, with the
                    // same table pointer.
                    dq.portable(expected.data(), table);
                    int16_t before[64 + 8];
                    // Snapshots all 72 entries, so that any write outside the 64-entry window
                    // shows up below.
                    std::copy(block_buf, block_buf + 72, before);
                    kernel(block, table);
                    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), block))
                        << "set " << static_cast<int>(set) << ", offset " << offset << ", block " << n;
                    // Entries before and after the window must be untouched; the table buffer is
                    // not checked.
                    for (int i = 0; i < 72; ++i) {
                        if (i < offset || i >= offset + 64) {
                            ASSERT_EQ(block_buf[i], before[i]) << "outside, " << i;
                        }
                    }
                }
            }
        }
    }
}

// Blocks built from the extreme values, where the portable kernel's 32-bit
// sums wrap and the SIMD kernel hands some blocks to it.
Block make_extreme_block(std::mt19937 &rng, int n) {
    // Builds the block pattern from n % 4.
    static const int16_t kEdges[] = {-32768, -32767, 32767, 0, 1, -1, 16384, -16384};
    std::uniform_int_distribution<int> pick(0, 7), pos(0, 63), coin(0, 1);
    Block b{};
    switch (n % 4) {
    case 0: // one sign everywhere, or alternating
        // For n % 8 == 0 every entry is 32767; for n % 8 == 4 the entries alternate, with -32767
        // at even indices.
        for (int i = 0; i < 64; ++i) b[i] = static_cast<int16_t>(n % 8 == 0 ? 32767 : (i % 2 ? 32767 : -32767));
        break;
    case 1: // every entry one of the edge values
        for (int16_t &v : b) v = kEdges[pick(rng)];
        break;
    case 2: // a few edge values in an otherwise empty block
        for (int m = 0; m < 3; ++m) b[pos(rng)] = static_cast<int16_t>(coin(rng) ? 32767 : -32767);
        break;
    default: // full-magnitude random signs
        // Each entry lies within 7 of +32767 or of -32767, with a random sign.
        for (int16_t &v : b) v = static_cast<int16_t>(coin(rng) ? 32767 - pick(rng) : -32767 + pick(rng));
        break;
    }
    return b;
}

// Real dequantized blocks over a range of qualities (table scales 1 % to 800 %),
// with the accurate or the fast family's table and dequantizer.
Block make_dequantized_block(std::mt19937 &rng, int n, bool fast = false) {
    // Table scales cycle with n % 8, and the sample argument cycles as 10 + n % 60.
    static const int kPercents[] = {1, 5, 25, 50, 100, 200, 400, 800};
    const auto natural = qrl_test::scaled_table(kPercents[n % 8]);
    Block b = qrl_test::quantize_samples(qrl_test::random_samples(rng, 10 + n % 60), natural);
    std::array<int16_t, 80> t{};
    const auto z = qrl_test::to_zigzag(natural);
    std::copy(z.begin(), z.end(), t.begin());
    (fast ? qrl::prepare_dequant_table_fast : qrl::prepare_dequant_table_accurate)(t.data());
    (fast ? qrl::dequantize_fast : qrl::dequantize_accurate)(b.data(), t.data());
    return b;
}

TEST(SimdTransform, FastIdctFollowsItsArithmeticOrFallsBack) {
    REQUIRE_SIMD();
    std::mt19937 rng(4);
    for (qrl::KernelSet set : kSimdSets) {
        const auto kernel = qrl::kernel_set_table(set).idct_fast_8x8;
        for (Input kind : kInputs) {
            int fallbacks = 0;
            // The kernel must match the model bit for bit on every block, whether the model took
            // the SIMD arithmetic or fell back.
            for (int n = 0; n < 2000; ++n) {
                const Block in = make_block(rng, kind, true);
                Block expected = in, got = in;
                fallbacks += model_fast_idct(expected.data()) ? 0 : 1;
                kernel(got.data());
                ASSERT_EQ(got, expected) << "input kind " << static_cast<int>(kind) << ", block " << n;
            }
            // Realistic and Small blocks must never fall back, and Boundary and Wild blocks must
            // fall back at least once per set, so the range checks are really exercised.
            if (kind == Input::Realistic || kind == Input::Small) {
                EXPECT_EQ(fallbacks, 0); // ordinary blocks take the SIMD path
            } else {
                EXPECT_GT(fallbacks, 0); // and the checks do fire
            }
        }
        // Extreme values (mostly the portable fallback), values near the
        // limits, and blocks dequantized with fast tables from 1 % to 800 %
        // (the coarse ones leave the input limit): whole, cut to row 0, to
        // rows 0..3, and to the top-left 4x4 coefficients (the kernel may
        // treat such sparse blocks apart).
        for (int n = 0; n < 3000; ++n) {
            // Each block is taken by value, so the cut below changes only this copy.
            for (Block in : {make_extreme_block(rng, n), make_block(rng, Input::Boundary, true),
                             make_dequantized_block(rng, n, true)}) {
                for (int i = 0; i < 64; ++i) {
                    const int row = i / 8, column = i % 8;
                    // n % 4 == 0 keeps the whole block, 1 keeps row 0, 2 keeps rows 0..3, and 3
                    // keeps the top-left 4x4.
                    const bool cut = (n % 4 == 1 && row > 0) || (n % 4 >= 2 && row > 3) || (n % 4 == 3 && column > 3);
                    if (cut) in[i] = 0;
                }
                Block expected = in, got = in;
                model_fast_idct(expected.data());
                kernel(got.data());
                ASSERT_EQ(got, expected) << "extreme, boundary or dequantized, block " << n;
            }
        }
        // Every DC-only block (the kernel may treat them apart), inside and
        // outside the input limit.
        for (int32_t dc = -32768; dc <= 32767; ++dc) {
            Block expected{}, got{};
            expected[0] = got[0] = static_cast<int16_t>(dc);
            model_fast_idct(expected.data());
            kernel(got.data());
            ASSERT_EQ(got, expected) << "DC only, " << dc;
        }
    }
}

TEST(SimdTransform, FastIdctIsWithinAFewLevelsOfPortableMostlyBelow) {
    REQUIRE_SIMD();
    std::mt19937 rng(5);
    // Only set D is measured. At most 3 levels apart, equal samples must outnumber differing ones,
    // and lower ones must outnumber higher ones.
    const auto kernel = qrl::kernel_set_table(qrl::KernelSet::D).idct_fast_8x8;
    int worst = 0, lower = 0, higher = 0, equal = 0;
    for (int n = 0; n < 3000; ++n) {
        const Block in = make_block(rng, Input::Realistic, true);
        Block portable = in, simd = in;
        qrl::idct_fast_8x8(portable.data());
        kernel(simd.data());
        for (int i = 0; i < 64; ++i) {
            const int d = simd[i] - portable[i];
            worst = std::max(worst, std::abs(d));
            lower += d < 0;
            higher += d > 0;
            equal += d == 0;
        }
    }
    EXPECT_LE(worst, 3);
    EXPECT_GT(equal, lower + higher);
    EXPECT_GT(lower, higher);
}

TEST(SimdTransform, AccurateIdctEqualsPortable) {
    REQUIRE_SIMD();
    std::mt19937 rng(6);
    for (qrl::KernelSet set : kSimdSets) {
        const auto kernel = qrl::kernel_set_table(set).idct_accurate_8x8;
        // Returns an AssertionResult, so a failing ASSERT_TRUE reports the input kind, the block
        // and the set.
        auto check = [&](const Block &in, const char *what, int n) -> ::testing::AssertionResult {
            Block expected = in, got = in;
            qrl::idct_accurate_8x8(expected.data());
            kernel(got.data());
            if (got == expected) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << what << ", block " << n << ", set " << static_cast<int>(set);
        };
        for (Input kind : kInputs) {
            for (int n = 0; n < 2000; ++n) {
                // The label packs the kind and the block index as kind * 10000 + n.
                ASSERT_TRUE(check(make_block(rng, kind, false), "random input kind", static_cast<int>(kind) * 10000 + n));
            }
        }
        for (int n = 0; n < 2000; ++n) {
            ASSERT_TRUE(check(make_extreme_block(rng, n), "extreme values", n));
            ASSERT_TRUE(check(make_dequantized_block(rng, n), "dequantized", n));
        }
        // Sparse blocks, which the kernel may treat apart: every DC-only
        // block, and random blocks whose nonzero coefficients lie in rows
        // 0..3, row 0 only, the top-left 4x4, or the DC and one other position.
        for (int32_t dc = -32768; dc <= 32767; ++dc) {
            Block b{};
            b[0] = static_cast<int16_t>(dc);
            ASSERT_TRUE(check(b, "DC only", dc));
        }
        for (int n = 0; n < 3000; ++n) {
            Block b = n % 2 ? make_dequantized_block(rng, n) : make_block(rng, kInputs[n % std::size(kInputs)], false);
            // Keeps row 0 when n % 3 == 0 and rows 0..3 otherwise. The second step then clears
            // columns 4..7 of the first four rows, leaving the top-left 4x4 or the first four
            // entries of row 0.
            const int kept_rows = n % 3 == 0 ? 1 : 4;
            std::fill(b.begin() + 8 * kept_rows, b.end(), int16_t{0});
            ASSERT_TRUE(check(b, "rows 4..7 (or 1..7) zero", n));
            for (int row = 0; row < 4; ++row) std::fill(b.begin() + 8 * row + 4, b.begin() + 8 * row + 8, int16_t{0});
            ASSERT_TRUE(check(b, "all but the top-left 4x4 zero", n));
            Block extreme = make_extreme_block(rng, n);
            for (int i = 0; i < 64; ++i) {
                // Rows 4..7 are always cleared; for even n, columns 4..7 are cleared too.
                if (i / 8 > 3 || (n % 2 == 0 && i % 8 > 3)) extreme[i] = 0;
            }
            ASSERT_TRUE(check(extreme, "extreme values in rows 0..3 or the top-left 4x4", n));
            Block one{};
            one[0] = b[0];
            // Places one coefficient in -2048..2047 at position 1..63, beside b's DC.
            one[1 + n % 63] = static_cast<int16_t>(static_cast<int32_t>(rng() % 4096) - 2048);
            ASSERT_TRUE(check(one, "DC and one coefficient", n));
        }
        // Single coefficients at the extremes, each position.
        for (int i = 0; i < 64; ++i) {
            for (int16_t v : {int16_t{-32768}, int16_t{-32767}, int16_t{32767}, int16_t{1}, int16_t{-1}}) {
                Block b{};
                b[i] = v;
                ASSERT_TRUE(check(b, "single coefficient", i));
            }
        }
    }
}

// The SSE2 twins of the accurate 4x4 and 2x2 reduced transforms (no slot;
// the reduced-size strips call them under the SIMD sets) give the portable
// blocks for every kind of input, including the extremes where the 4x4 twin
// hands the block to the portable kernel.
TEST(SimdTransform, ReducedAccurateTwinsEqualPortable) {
    // Without QRL_X86_SIMD the body is empty after REQUIRE_SIMD.
    REQUIRE_SIMD();
#ifdef QRL_X86_SIMD
    struct Twin {
        const char *name;
        void (*portable)(int16_t *);
        void (*simd)(int16_t *);
    };
    const Twin twins[] = {{"4x4", qrl::idct_accurate_4x4, qrl::idct_accurate_4x4_sse2},
                          {"2x2", qrl::idct_accurate_2x2, qrl::idct_accurate_2x2_sse2}};
    std::mt19937 rng(11);
    for (const Twin &t : twins) {
        auto check = [&](const Block &in, const char *what, int n) -> ::testing::AssertionResult {
            Block expected = in, got = in;
            t.portable(expected.data());
            t.simd(got.data());
            if (got == expected) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << t.name << ": " << what << ", block " << n;
        };
        for (Input kind : kInputs)
            for (int n = 0; n < 3000; ++n)
                ASSERT_TRUE(check(make_block(rng, kind, false), "random input kind", static_cast<int>(kind) * 10000 + n));
        for (int n = 0; n < 3000; ++n) {
            ASSERT_TRUE(check(make_extreme_block(rng, n), "extreme values", n));
            ASSERT_TRUE(check(make_dequantized_block(rng, n), "dequantized", n));
            // Sparse: rows (or columns) beyond the first few zero, so that
            // some rows of the second pass take the shortcut and others not.
            Block b = make_dequantized_block(rng, n);
            for (int i = 0; i < 64; ++i)
                if ((n % 2 ? i / 8 : i % 8) >= 1 + n % 4) b[i] = 0;
            ASSERT_TRUE(check(b, "sparse", n));
        }
        for (int32_t dc = -32768; dc <= 32767; ++dc) {
            Block b{};
            b[0] = static_cast<int16_t>(dc);
            ASSERT_TRUE(check(b, "DC only", dc));
        }
        for (int i = 0; i < 64; ++i)
            for (int16_t v : {int16_t{-32768}, int16_t{-32767}, int16_t{32767}, int16_t{1}, int16_t{-1}}) {
                Block b{};
                b[i] = v;
                ASSERT_TRUE(check(b, "single coefficient", i));
            }
    }
#endif
}

TEST(SimdTransform, AccurateIdctIsWithinOneOfPortable) {
    REQUIRE_SIMD();
    std::mt19937 rng(7);
    // Only set A is measured. No sample may differ by more than 1, and fewer than 9600 of the
    // 192000 samples may differ at all.
    const auto kernel = qrl::kernel_set_table(qrl::KernelSet::A).idct_accurate_8x8;
    int worst = 0, differing = 0;
    for (int n = 0; n < 3000; ++n) {
        const Block in = make_block(rng, n % 2 ? Input::Realistic : Input::Small, false);
        Block portable = in, simd = in;
        qrl::idct_accurate_8x8(portable.data());
        kernel(simd.data());
        for (int i = 0; i < 64; ++i) {
            worst = std::max(worst, std::abs(simd[i] - portable[i]));
            differing += simd[i] != portable[i];
        }
    }
    EXPECT_LE(worst, 1);
    EXPECT_LT(differing, 3000 * 64 / 20); // the rare rounding case, not a systematic shift
}

TEST(SimdTransform, SamplesNeverLeaveTheRange) {
    REQUIRE_SIMD();
    std::mt19937 rng(8);
    const KERNEL_TABLE &t = qrl::kernel_set_table(qrl::KernelSet::C);
    for (int n = 0; n < 5000; ++n) {
        // Both IDCTs run on each Wild block, and every output sample must stay within 0..255.
        const Block in = make_block(rng, Input::Wild, n % 2 == 0);
        for (auto kernel : {t.idct_fast_8x8, t.idct_accurate_8x8}) {
            Block b = in;
            kernel(b.data());
            for (int16_t s : b) {
                ASSERT_GE(s, 0);
                ASSERT_LE(s, 255);
            }
        }
    }
}

// ---- Encoder side ------------------------------------------------------------------
TEST(SimdTransform, FastForwardDctEqualsPortable) {
    REQUIRE_SIMD();
    std::mt19937 rng(9);
    for (qrl::KernelSet set : kSimdSets) {
        const auto kernel = qrl::kernel_set_table(set).fdct_fast;
        // The set's slot must hold a function other than the portable one, or the comparison below
        // would test a kernel against itself.
        EXPECT_NE(kernel, qrl::fdct_fast);
        for (int range : {128, qrl::kSimdFdctInputLimit + 1, 400, 32768}) {
            // The upper bound is capped at 32767, so the range 32768 covers the whole int16 span.
            std::uniform_int_distribution<int> d(-range, std::min(range - 1, 32767));
            for (int n = 0; n < 3000; ++n) {
                Block in;
                for (int16_t &v : in) v = static_cast<int16_t>(d(rng));
                Block expected = in, got = in;
                qrl::fdct_fast(expected.data());
                kernel(got.data());
                ASSERT_EQ(got, expected) << "range " << range << ", block " << n;
            }
        }
    }
}

TEST(SimdTransform, QuantizersEqualPortable) {
    REQUIRE_SIMD();
    std::mt19937 rng(10);
    std::uniform_int_distribution<int> any(-32768, 32767);
    for (qrl::KernelSet set : kSimdSets) {
        const KERNEL_TABLE &t = qrl::kernel_set_table(set);
        const struct {
            qrl::TableBlockFn simd, portable;
        } pairs[] = {{t.quantize_fast, qrl::quantize_fast}, {t.quantize_accurate, qrl::quantize_accurate}};
        for (const auto &p : pairs) {
            for (int n = 0; n < 3000; ++n) {
                Block in, table;
                for (int i = 0; i < 64; ++i) {
                    in[i] = static_cast<int16_t>(any(rng));
                    // Two blocks in three use table entries in -4095..4095, because % keeps the
                    // sign of the value.
                    table[i] = static_cast<int16_t>(n % 3 == 0 ? any(rng) : any(rng) % 4096);
                }
                in[0] = -32768;
                table[0] = -32768; // the extremes of both operands
                Block expected = in, got = in;
                p.portable(expected.data(), table.data());
                p.simd(got.data(), table.data());
                ASSERT_EQ(got, expected) << n;
            }
        }
    }
}

TEST(SimdTransform, AccurateForwardDctFollowsItsArithmeticAndTheT81Coefficients) {
    REQUIRE_SIMD();
    std::mt19937 rng(11);
    for (qrl::KernelSet set : kSimdSets) {
        const auto kernel = qrl::kernel_set_table(set).fdct_accurate;
        // The kernel must follow the model on inputs inside the limit, just past it, and across
        // the whole int16 span.
        for (int range : {128, qrl::kSimdFdctAccurateInputLimit + 2, 32768}) {
            std::uniform_int_distribution<int> d(-range, std::min(range - 1, 32767));
            for (int n = 0; n < 3000; ++n) {
                Block in;
                for (int16_t &v : in) v = static_cast<int16_t>(d(rng));
                Block expected = in, got = in;
                model_accurate_fdct(expected.data());
                kernel(got.data());
                ASSERT_EQ(got, expected) << "range " << range << ", block " << n;
            }
        }
    }
    // Against the exact coefficients and the portable kernel, on level-shifted samples.
    const auto kernel = qrl::kernel_set_table(qrl::KernelSet::D).fdct_accurate;
    std::uniform_int_distribution<int> sample(-128, 127);
    double worst_exact = 0;
    int worst_portable = 0;
    for (int n = 0; n < 2000; ++n) {
        qrl_test::Real64 s;
        Block in;
        if (n % 2 == 0) {
            s = qrl_test::random_samples(rng, 20);
            for (double &v : s) v -= 128;
        } else {
            for (double &v : s) v = sample(rng);
        }
        // The cast drops any fractional part of a sample toward zero before the kernels see it.
        for (int i = 0; i < 64; ++i) in[i] = static_cast<int16_t>(s[i]);
        const auto exact = qrl_test::reference_fdct(s);
        Block simd = in, portable = in;
        kernel(simd.data());
        qrl::fdct_accurate(portable.data());
        for (int i = 0; i < 64; ++i) { // both give 8 times the coefficients
            // Dividing the kernel output by 8 puts it on the scale of the exact coefficients; the
            // limits below are half a coefficient and 8 output units.
            worst_exact = std::max(worst_exact, std::abs(simd[i] / 8.0 - exact[i]));
            worst_portable = std::max(worst_portable, std::abs(simd[i] - portable[i]));
        }
    }
    EXPECT_LE(worst_exact, 0.5);
    EXPECT_LE(worst_portable, 8); // one coefficient unit
}

} // namespace
