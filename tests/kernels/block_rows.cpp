// Rows of the transforms, quantizers and dequantizers: generated blocks
// through a set's kernel and the portable one, compared by the row's rule.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <sstream>

#include "kernels/kernel_harness.h"
#include "transform/quant_prepare.h"
#include "transform/transform.h"
#include "unit/transform_test_util.h"

namespace kernel_harness {
namespace {

using Block = std::array<int16_t, 64>;

int32_t magnitude(int16_t x) { return x < 0 ? -int32_t{x} - 1 : x; }

int32_t largest_magnitude(const Block &b) {
    int32_t m = 0;
    for (int16_t v : b) m = std::max(m, magnitude(v));
    return m;
}

// Quantized then dequantized coefficients of a realistic sample block, with a
// table scaled 1 % to 800 %, in the fast or the accurate form.
Block dequantized_block(std::mt19937 &rng, int32_t n, bool fast) {
    static const int32_t kPercents[] = {1, 5, 25, 50, 100, 200, 400, 800};
    const auto natural = qrl_test::scaled_table(kPercents[n % 8]);
    Block b = qrl_test::quantize_samples(qrl_test::random_samples(rng, 10 + n % 60), natural);
    std::array<int16_t, 80> table{};
    const auto zigzag = qrl_test::to_zigzag(natural);
    std::copy(zigzag.begin(), zigzag.end(), table.begin());
    (fast ? qrl::prepare_dequant_table_fast : qrl::prepare_dequant_table_accurate)(table.data());
    (fast ? qrl::dequantize_fast : qrl::dequantize_accurate)(b.data(), table.data());
    return b;
}

int16_t uniform(std::mt19937 &rng, int32_t lo, int32_t hi) {
    return static_cast<int16_t>(std::uniform_int_distribution<int32_t>(lo, hi)(rng));
}

// Inverse transform input n: realistic, sparse (rows or columns past the
// first few zero, the shortcuts a kernel may take), extreme values, values
// near the fast kernel's limit, any values, and DC-only blocks over the whole
// 16-bit range.
Block coefficient_block(std::mt19937 &rng, int32_t n, bool fast) {
    static const int16_t kEdges[] = {-32768, -32767, 32767, 0, 1, -1, 16384, -16384};
    Block b{};
    switch (n % 7) {
    case 0: return dequantized_block(rng, n / 7, fast);
    case 1:
        b = dequantized_block(rng, n / 7, fast);
        for (int32_t i = 0; i < 64; ++i)
            if ((n % 2 ? i / 8 : i % 8) >= 1 + n / 7 % 4 || (n % 3 == 0 && i / 8 > 3)) b[i] = 0;
        return b;
    case 2:
        for (int16_t &v : b) v = kEdges[rng() % 8];
        return b;
    case 3: // a few values near the limit in an otherwise empty block
        for (int32_t k = 0; k < 4; ++k)
            b[rng() % 64] = uniform(rng, -qrl::kSimdFastInputLimit - 2, qrl::kSimdFastInputLimit + 2);
        return b;
    case 4:
        for (int16_t &v : b) v = uniform(rng, -32768, 32767);
        return b;
    case 5:
        for (int32_t i = 0; i < 64; ++i) b[i] = static_cast<int16_t>(uniform(rng, -600, 600) / (1 + i / 8));
        return b;
    default: // DC only, stepping through the 16-bit range
        b[0] = static_cast<int16_t>(-32768 + (n / 7 * 37) % 65536);
        return b;
    }
}

// Forward transform input n: level-shifted samples, and blocks with values
// past each SIMD input limit up to the whole 16-bit range.
Block sample_block(std::mt19937 &rng, int32_t n) {
    static const int32_t kRanges[] = {128, qrl::kSimdFdctAccurateInputLimit + 2, qrl::kSimdFdctInputLimit + 1, 400,
                                      32768};
    Block b{};
    if (n % 6 == 5) {
        const qrl_test::Real64 s = qrl_test::random_samples(rng, 20);
        for (int32_t i = 0; i < 64; ++i) b[i] = static_cast<int16_t>(s[i] - 128);
        return b;
    }
    const int32_t range = kRanges[n % 6 % 5];
    for (int16_t &v : b) v = uniform(rng, -range, std::min(range - 1, 32767));
    return b;
}

// Fills a block and a table (72 entries each, to serve every alignment).
void table_operands(std::mt19937 &rng, int32_t n, Input input, int16_t *block, int16_t *table) {
    for (int32_t i = 0; i < 72; ++i) {
        if (input == Input::QuantizerOperands) {
            block[i] = uniform(rng, -32768, 32767);
            table[i] = n % 3 == 0 ? uniform(rng, -32768, 32767) : uniform(rng, 1, 4095);
            continue;
        }
        switch (n % 4) {
        case 0:
            block[i] = uniform(rng, -32768, 32767);
            table[i] = uniform(rng, -32768, 32767);
            break;
        case 2: // products just below a multiple of 65536
            block[i] = static_cast<int16_t>(i % 2 ? 1 : -1);
            table[i] = static_cast<int16_t>((i % 2 ? -1 : 1) * (n + i) % 130);
            break;
        default: // coefficient-sized against table-sized, smooth blocks cut short
            block[i] = uniform(rng, -1024, 1023);
            table[i] = uniform(rng, 0, 32767);
            if (n % 4 == 3 && i >= 1 + 16 * (n / 4 % 4)) block[i] = 0;
            break;
        }
    }
    block[0] = n % 5 == 0 ? -32768 : block[0];
    table[0] = n % 5 == 0 ? -32768 : table[0];
}

std::string describe(const Block &in, int32_t n) {
    std::ostringstream s;
    s << "input " << n << ":";
    for (int16_t v : in) s << ' ' << v;
    return s.str();
}

// The row's rule on one transformed block; empty when met.
std::string check_block(Rule rule, bool image_block, const Block &in, const Block &want, const Block &got) {
    const int32_t side = rule == Rule::TopLeft4x4 ? 4 : rule == Rule::TopLeft2x2 ? 2 : 8;
    bool exact = rule == Rule::Exact || side < 8;
    int32_t tolerance = 0;
    if (rule == Rule::FastIdct) {
        exact = largest_magnitude(in) > qrl::kSimdFastInputLimit;
        tolerance = image_block ? kFastIdctLevels : kFastIdctLevelsAnyBlock;
    } else if (rule == Rule::AccurateFdct) {
        exact = largest_magnitude(in) > qrl::kSimdFdctAccurateInputLimit;
        tolerance = 8;
    }
    for (int32_t i = 0; i < 64; ++i) {
        if (i / 8 >= side || i % 8 >= side) continue;
        const int32_t d = std::abs(got[i] - want[i]);
        if (d > (exact ? 0 : tolerance)) {
            std::ostringstream s;
            s << "entry " << i << ": " << got[i] << ", portable " << want[i]
              << (exact ? " (must be equal)" : " (too far apart)");
            return s.str();
        }
    }
    return {};
}

Outcome run_transform(const Row &row, qrl::BlockFn kernel, qrl::BlockFn portable, std::mt19937 &rng) {
    Outcome o;
    const int32_t count = row.input == Input::Samples ? 6000 : 7000;
    for (int32_t n = 0; n < count; ++n) {
        const Block in = row.input == Input::Samples ? sample_block(rng, n)
                                                     : coefficient_block(rng, n, row.input == Input::FastCoefficients);
        Block want = in, got = in;
        portable(want.data());
        kernel(got.data());
        ++o.cases;
        const bool image_block = row.input != Input::Samples && n % 7 <= 1; // dequantized, whole or sparse
        std::string failure = check_block(row.rule, image_block, in, want, got);
        if (!failure.empty()) {
            o.failure = failure + "; " + describe(in, n);
            return o;
        }
    }
    return o;
}

// Quantizers and dequantizers: exact at every alignment of block and table,
// nothing written outside the block.
Outcome run_table_kernel(const Row &row, qrl::TableBlockFn kernel, qrl::TableBlockFn portable, std::mt19937 &rng) {
    Outcome o;
    alignas(32) int16_t block[72], table[72];
    for (int32_t n = 0; n < 4000; ++n) {
        table_operands(rng, n, row.input, block, table);
        const int32_t offset = n % 8;
        int16_t want[72], got[72];
        std::copy(block, block + 72, want);
        std::copy(block, block + 72, got);
        portable(want + offset, table + (7 - offset));
        kernel(got + offset, table + (7 - offset));
        ++o.cases;
        if (!std::equal(want, want + 72, got)) {
            o.failure = "operands " + std::to_string(n) + " at block offset " + std::to_string(offset) +
                        " differ from the portable result";
            return o;
        }
    }
    return o;
}

} // namespace

Outcome run_block_row(const Row &row, const KERNEL_TABLE &set, const KERNEL_TABLE &portable, std::mt19937 &rng) {
    const uintptr_t kernel = kernel_address(set, row.kernel), reference = kernel_address(portable, row.kernel);
    if (row.kind == Kind::Block)
        return run_transform(row, kernel_as<qrl::BlockFn>(kernel), kernel_as<qrl::BlockFn>(reference), rng);
    return run_table_kernel(row, kernel_as<qrl::TableBlockFn>(kernel), kernel_as<qrl::TableBlockFn>(reference), rng);
}

} // namespace kernel_harness
