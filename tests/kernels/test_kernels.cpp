// Every kernel with SIMD twins, in every kernel set the processor runs,
// against the portable kernel of the same slot: one row per kernel (slot or
// slotless), run on generated inputs and judged by the row's rule (exact
// unless the kernel's comment documents a difference, and then exactly that
// difference). A row fails when a set the processor runs holds a twin the row
// did not exercise; a set the processor cannot run is reported as skipped.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dispatch/kernel_table.h"
#include "dispatch/slot_names.h"
#include "kernels/kernel_harness.h"
#include "transform/transform.h"

namespace kernel_harness {
namespace {

using qrl::KernelSet;

// ---- The slotless kernels of the choice record ------------------------------------
template <typename Fn> uintptr_t address_of(Fn fn) {
    uintptr_t a = 0;
    static_assert(sizeof(fn) == sizeof(a));
    std::memcpy(&a, &fn, sizeof(a));
    return a;
}

struct Slotless {
    const char *kernel;
    uintptr_t (*address)(const KERNEL_TABLE &);
    const char *(*name)(const KERNEL_TABLE &);
};

const Slotless kSlotless[] = {
    {"scaled_row_convert", [](const KERNEL_TABLE &t) { return address_of(t.choice.scaled_row_convert.run); },
     [](const KERNEL_TABLE &t) { return t.choice.scaled_row_convert.name; }},
    {"strip_accurate_4x4", [](const KERNEL_TABLE &t) { return address_of(t.choice.strip_accurate_4x4.run); },
     [](const KERNEL_TABLE &t) { return t.choice.strip_accurate_4x4.name; }},
    {"strip_accurate_2x2", [](const KERNEL_TABLE &t) { return address_of(t.choice.strip_accurate_2x2.run); },
     [](const KERNEL_TABLE &t) { return t.choice.strip_accurate_2x2.name; }},
    {"ycc_to_rgb_h1v2", [](const KERNEL_TABLE &t) { return address_of(t.choice.ycc_to_rgb_h1v2.run); },
     [](const KERNEL_TABLE &t) { return t.choice.ycc_to_rgb_h1v2.name; }},
    {"ycc_to_bgr_h1v2", [](const KERNEL_TABLE &t) { return address_of(t.choice.ycc_to_bgr_h1v2.run); },
     [](const KERNEL_TABLE &t) { return t.choice.ycc_to_bgr_h1v2.name; }},
    {"ycc_to_rgba_h1v2", [](const KERNEL_TABLE &t) { return address_of(t.choice.ycc_to_rgba_h1v2.run); },
     [](const KERNEL_TABLE &t) { return t.choice.ycc_to_rgba_h1v2.name; }},
    {"ycck_to_cmyk_h1v2", [](const KERNEL_TABLE &t) { return address_of(t.choice.ycck_to_cmyk_h1v2.run); },
     [](const KERNEL_TABLE &t) { return t.choice.ycck_to_cmyk_h1v2.name; }},
};

int32_t slot_index(const char *kernel) {
    for (std::size_t i = 0; i < qrl::kKernelSlotNames.size(); ++i)
        if (std::strcmp(qrl::kKernelSlotNames[i].name, kernel) == 0) return static_cast<int32_t>(i);
    return -1;
}

const Slotless *slotless(const char *kernel) {
    for (const Slotless &s : kSlotless)
        if (std::strcmp(s.kernel, kernel) == 0) return &s;
    return nullptr;
}

} // namespace

uintptr_t kernel_address(const KERNEL_TABLE &table, const char *kernel) {
    const int32_t slot = slot_index(kernel);
    if (slot >= 0) return qrl::kernel_slot_address(table, static_cast<std::size_t>(slot));
    const Slotless *s = slotless(kernel);
    return s != nullptr ? s->address(table) : 0;
}

const char *kernel_name(const KERNEL_TABLE &table, const char *kernel) {
    const int32_t slot = slot_index(kernel);
    const char *name = slot >= 0 ? table.choice.slot_kernel[slot] : nullptr;
    if (slot < 0 && slotless(kernel) != nullptr) name = slotless(kernel)->name(table);
    return name != nullptr ? name : "(unnamed)";
}

bool is_slotless(const char *kernel) { return slotless(kernel) != nullptr; }

namespace {

// ---- The table ------------------------------------------------------------------------
// Shapes: luma blocks across and down, bytes per pixel, red and blue bytes.
constexpr Shape kNone{1, 1, 0, -1, -1, false, false};
constexpr Shape kGray{1, 1, 1, -1, -1, false, false};
constexpr Shape Rgb(int32_t qx, int32_t qy) { return {qx, qy, 3, 0, 2, false, false}; }
constexpr Shape Bgr(int32_t qx, int32_t qy) { return {qx, qy, 3, 2, 0, false, false}; }
constexpr Shape Rgba(int32_t qx, int32_t qy) { return {qx, qy, 4, 0, 2, false, false}; }
constexpr Shape Cmyk(int32_t qx, int32_t qy) { return {qx, qy, 4, 0, 2, true, false}; }
constexpr Shape kPacked422{2, 1, 2, -1, -1, false, true};

const Row kRows[] = {
    // Transforms.
    {"fdct_fast", Kind::Block, Input::Samples, Rule::Exact, kNone},
    {"fdct_accurate", Kind::Block, Input::Samples, Rule::AccurateFdct, kNone},
    {"idct_fast_8x8", Kind::Block, Input::FastCoefficients, Rule::FastIdct, kNone},
    {"idct_accurate_8x8", Kind::Block, Input::AccurateCoefficients, Rule::Exact, kNone},
    {"strip_accurate_4x4", Kind::Block, Input::AccurateCoefficients, Rule::TopLeft4x4, kNone},
    {"strip_accurate_2x2", Kind::Block, Input::AccurateCoefficients, Rule::TopLeft2x2, kNone},
    // Quantizers and dequantizers.
    {"quantize_fast", Kind::TableBlock, Input::QuantizerOperands, Rule::Exact, kNone},
    {"quantize_accurate", Kind::TableBlock, Input::QuantizerOperands, Rule::Exact, kNone},
    {"dequantize_fast", Kind::TableBlock, Input::DequantizerOperands, Rule::Exact, kNone},
    {"dequantize_accurate", Kind::TableBlock, Input::DequantizerOperands, Rule::Exact, kNone},
    // Encoder input: exact twins of the portable kernels, whatever weights
    // those use.
    {"get_gray_8x8", Kind::Get1, Input::Pixels, Rule::Exact, kGray},
    {"rgb_to_ycc_h1v1", Kind::Get3, Input::Pixels, Rule::Exact, Rgb(1, 1)},
    {"rgb_to_ycc_h2v1", Kind::Get3, Input::Pixels, Rule::Exact, Rgb(2, 1)},
    {"rgb_to_ycc_h2v2", Kind::Get3, Input::Pixels, Rule::Exact, Rgb(2, 2)},
    {"bgr_to_ycc_h1v1", Kind::Get3, Input::Pixels, Rule::Exact, Bgr(1, 1)},
    {"bgr_to_ycc_h2v1", Kind::Get3, Input::Pixels, Rule::Exact, Bgr(2, 1)},
    {"bgr_to_ycc_h2v2", Kind::Get3, Input::Pixels, Rule::Exact, Bgr(2, 2)},
    {"packed422_to_ycc", Kind::Get3, Input::Pixels, Rule::Exact, kPacked422},
    {"cmyk_to_ycck_h1v1", Kind::Get4, Input::Pixels, Rule::Exact, Cmyk(1, 1)},
    {"cmyk_to_ycck_h2v1", Kind::Get4, Input::Pixels, Rule::Exact, Cmyk(2, 1)},
    {"cmyk_to_ycck_h2v2", Kind::Get4, Input::Pixels, Rule::Exact, Cmyk(2, 2)},
    // Decoder output.
    {"put_gray_8x8", Kind::Put1, Input::WideSampleBlocks, Rule::Exact, kGray},
    {"ycc_to_rgb_h1v1", Kind::Put3, Input::SampleBlocks, Rule::RedBlueFloor, Rgb(1, 1)},
    {"ycc_to_rgb_h2v1", Kind::Put3, Input::SampleBlocks, Rule::RedBlueFloor, Rgb(2, 1)},
    {"ycc_to_rgb_h2v2", Kind::Put3, Input::SampleBlocks, Rule::RedBlueFloor, Rgb(2, 2)},
    {"ycc_to_bgr_h1v1", Kind::Put3, Input::SampleBlocks, Rule::RedBlueFloor, Bgr(1, 1)},
    {"ycc_to_bgr_h2v1", Kind::Put3, Input::SampleBlocks, Rule::RedBlueFloor, Bgr(2, 1)},
    {"ycc_to_bgr_h2v2", Kind::Put3, Input::SampleBlocks, Rule::RedBlueFloor, Bgr(2, 2)},
    {"ycc_to_rgba_h1v1", Kind::Put3, Input::SampleBlocks, Rule::RedBlueFloor, Rgba(1, 1)},
    {"ycc_to_rgba_h2v1", Kind::Put3, Input::SampleBlocks, Rule::RedBlueFloor, Rgba(2, 1)},
    {"ycc_to_rgba_h2v2", Kind::Put3, Input::SampleBlocks, Rule::RedBlueFloor, Rgba(2, 2)},
    {"ycc_to_packed422", Kind::Put3, Input::SampleBlocks, Rule::Exact, kPacked422},
    {"ycck_to_cmyk_h1v1", Kind::Put4, Input::SampleBlocks, Rule::RedBlueFloor, Cmyk(1, 1)},
    {"ycck_to_cmyk_h2v1", Kind::Put4, Input::SampleBlocks, Rule::RedBlueFloor, Cmyk(2, 1)},
    {"ycck_to_cmyk_h2v2", Kind::Put4, Input::SampleBlocks, Rule::RedBlueFloor, Cmyk(2, 2)},
    // Slotless output kernels: the plane writers' bytes, any samples.
    {"ycc_to_rgb_h1v2", Kind::Put3, Input::WideSampleBlocks, Rule::Exact, Rgb(1, 2)},
    {"ycc_to_bgr_h1v2", Kind::Put3, Input::WideSampleBlocks, Rule::Exact, Bgr(1, 2)},
    {"ycc_to_rgba_h1v2", Kind::Put3, Input::WideSampleBlocks, Rule::Exact, Rgba(1, 2)},
    {"ycck_to_cmyk_h1v2", Kind::Put4, Input::WideSampleBlocks, Rule::Exact, Cmyk(1, 2)},
    {"scaled_row_convert", Kind::RowConvert, Input::SampleRows, Rule::Exact, kNone},
    // Entropy coding: the same bytes, each set with its own output stream.
    {"encode_huffman_block", Kind::EncodeStream, Input::CodedBlocks, Rule::Exact, kNone},
    {"out_stream_open", Kind::EncodeStream, Input::CodedBlocks, Rule::Exact, kNone},
    {"out_stream_write", Kind::EncodeStream, Input::CodedBlocks, Rule::Exact, kNone},
    {"decode_huffman_block", Kind::DecodeBlock, Input::WellFormedScan, Rule::Exact, kNone},
    {"decode_huffman_dc_only", Kind::DecodeBlock, Input::WellFormedScan, Rule::Exact, kNone},
};

// Slots that need no row: filled at run time from the other slots, or with
// no output to compare.
constexpr const char *kNoRow[] = {"simd_state_reset", "fdct_active",     "idct_active_8x8", "idct_active_4x4",
                                  "idct_active_2x2",  "idct_active_1x1", "mcu_reader",      "mcu_writer",
                                  "quantize_active",  "dequantize_active"};

// ---- The sets ----------------------------------------------------------------------------
constexpr KernelSet kSimdSets[] = {KernelSet::A, KernelSet::B, KernelSet::C, KernelSet::D};
constexpr const char *kSetNames[] = {"portable", "A", "B", "C", "D"};

bool cpu_has_sse2() {
#if defined(QRL_X86_SIMD) && (defined(__GNUC__) || defined(__clang__))
    return __builtin_cpu_supports("sse2");
#else
    return false;
#endif
}

bool cpu_has_avx2() {
#if defined(QRL_X86_SIMD) && (defined(__GNUC__) || defined(__clang__))
    // As the library decides: AVX2 with BMI1 and BMI2.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#else
    return false;
#endif
}

// Sets A to D run SSE2 code where the SIMD kernels are built; elsewhere they
// hold the portable kernels and run anywhere.
bool set_runs(KernelSet) { return !qrl::simd_kernels_built() || cpu_has_sse2(); }

Outcome run_row(const Row &row, const KERNEL_TABLE &set, const KERNEL_TABLE &portable, std::mt19937 &rng) {
    switch (row.kind) {
    case Kind::Block:
    case Kind::TableBlock: return run_block_row(row, set, portable, rng);
    case Kind::EncodeStream:
    case Kind::DecodeBlock: return run_entropy_row(row, set, portable, rng);
    default: return run_pixel_row(row, set, portable, rng);
    }
}

class KernelTwins : public ::testing::TestWithParam<Row> {};

} // namespace

// Rows print as their kernel's name in test listings.
void PrintTo(const Row &row, std::ostream *out) { *out << row.kernel; }

namespace {

// The row's kernel in every set the processor runs against the portable set's.
TEST_P(KernelTwins, FollowTheirRuleAgainstPortable) {
    const Row &row = GetParam();
    const KERNEL_TABLE &portable = qrl::kernel_set_table(KernelSet::Portable);
    ASSERT_NE(kernel_address(portable, row.kernel), 0u) << "no portable kernel for " << row.kernel;
    int32_t twins = 0, exercised = 0;
    std::string not_run;
    std::mt19937 rng(static_cast<uint32_t>(std::hash<std::string>{}(row.kernel)));
    for (const KernelSet set : kSimdSets) {
        const KERNEL_TABLE &table = qrl::kernel_set_table(set);
        const char *set_name = kSetNames[static_cast<int32_t>(set)];
        if (!set_runs(set)) {
            not_run += std::string(" ") + set_name;
            continue;
        }
        const uintptr_t kernel = kernel_address(table, row.kernel);
        ASSERT_NE(kernel, 0u) << "set " << set_name << " has no " << row.kernel;
        if (kernel == kernel_address(portable, row.kernel)) continue;
        ++twins;
        SCOPED_TRACE(std::string("set ") + set_name + ", " + kernel_name(table, row.kernel));
        const Outcome o = run_row(row, table, portable, rng);
        EXPECT_TRUE(o.failure.empty()) << o.failure;
        if (o.cases > 0) ++exercised;
    }
    EXPECT_EQ(exercised, twins) << "twins of " << row.kernel << " in the sets this processor runs that ran no input";
    if (!not_run.empty()) GTEST_SKIP() << "the processor lacks SSE2: set(s)" << not_run << " not run";
    if (twins == 0)
        GTEST_SKIP() << "no set this processor runs holds a twin of " << row.kernel
                     << (qrl::simd_kernels_built() ? "" : " (no SIMD kernels on this target)");
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, KernelTwins, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &p) { return std::string(p.param.kernel); });

// Every slot and slotless kernel that some set holds a twin of has a row, and
// every row names a slot or slotless kernel: a new twin cannot go untested.
TEST(KernelHarness, EveryTwinHasARow) {
    std::set<std::string> rows;
    for (const Row &row : kRows) {
        EXPECT_TRUE(slot_index(row.kernel) >= 0 || is_slotless(row.kernel)) << row.kernel << " is no kernel";
        EXPECT_TRUE(rows.insert(row.kernel).second) << row.kernel << " has two rows";
    }
    std::vector<std::string> kernels;
    for (const auto &slot : qrl::kKernelSlotNames) {
        bool exempt = false;
        for (const char *name : kNoRow) exempt = exempt || std::strcmp(name, slot.name) == 0;
        if (!exempt) kernels.push_back(slot.name);
    }
    for (const Slotless &s : kSlotless) kernels.push_back(s.kernel);
    const KERNEL_TABLE &portable = qrl::kernel_set_table(KernelSet::Portable);
    for (const std::string &kernel : kernels) {
        for (const KernelSet set : kSimdSets) {
            const KERNEL_TABLE &table = qrl::kernel_set_table(set);
            if (kernel_address(table, kernel.c_str()) == kernel_address(portable, kernel.c_str())) continue;
            EXPECT_EQ(rows.count(kernel), 1u) << "set " << kSetNames[static_cast<int32_t>(set)] << " holds "
                                              << kernel_name(table, kernel.c_str()) << " but no row tests it";
        }
    }
}

// The harness runs set D with the AVX2 kernels where the processor has them
// (the set without them holds set C's kernels, which the harness runs).
TEST(KernelHarness, SetDRunsItsAvx2VariantWhereTheProcessorHasIt) {
    if (!qrl::simd_kernels_built()) GTEST_SKIP() << "no SIMD kernels on this target";
    if (!cpu_has_avx2()) GTEST_SKIP() << "the processor lacks AVX2, BMI1 or BMI2: set D's AVX2 variant not run";
    EXPECT_TRUE(qrl::kernel_set_table(KernelSet::D).choice.avx2);
}

} // namespace
} // namespace kernel_harness
