// The constant kernel sets: every slot filled except the run-time ones, the
// choice record beside the slots, and the strips' family in every set. What
// each set's kernels compute, against the portable kernels, is tested by the
// kernel harness (tests/kernels).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decode/scan_scaled.h"
#include "dispatch/kernel_table.h"
#include "dispatch/slot_names.h"
#include "encode/out_stream.h"
#include "pixels/color_kernels.h"
#include "transform/transform.h"

namespace {

using qrl::KernelSet;

constexpr KernelSet kAllSets[] = {KernelSet::Portable, KernelSet::A, KernelSet::B, KernelSet::C,
                                  KernelSet::D};
constexpr const char *kSetNames[] = {"portable", "A", "B", "C", "D"};

// Slots filled only at run time; a fill leaves them empty.
constexpr const char *kRunTimeSlots[] = {"fdct_active",     "idct_active_8x8", "idct_active_4x4",
                                         "idct_active_2x2", "idct_active_1x1", "mcu_reader",
                                         "mcu_writer"};

bool cpu_has_avx2() {
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    // As the library decides: AVX2 with BMI1 and BMI2.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#else
    return false;
#endif
}

std::size_t slot_index(const char *name) {
    for (std::size_t i = 0; i < qrl::kKernelSlotNames.size(); ++i) {
        if (std::strcmp(qrl::kKernelSlotNames[i].name, name) == 0) {
            return i;
        }
    }
    ADD_FAILURE() << "no slot named " << name;
    return 0;
}

bool is_run_time(std::size_t index) {
    for (const char *name : kRunTimeSlots) {
        if (slot_index(name) == index) {
            return true;
        }
    }
    return false;
}

uintptr_t slot_of(KernelSet set, std::size_t index) {
    return qrl::kernel_slot_address(qrl::kernel_set_table(set), index);
}

TEST(KernelSetLayout, EverySetFillsEveryFixedSlotAndNoRunTimeSlot) {
    for (std::size_t s = 0; s < std::size(kAllSets); ++s) {
        for (std::size_t i = 0; i < qrl::kKernelSlotCount; ++i) {
            SCOPED_TRACE(std::string("set ") + kSetNames[s] + ", slot " +
                         qrl::kKernelSlotNames[i].name);
            if (is_run_time(i)) {
                EXPECT_EQ(slot_of(kAllSets[s], i), 0u);
            } else {
                EXPECT_NE(slot_of(kAllSets[s], i), 0u);
            }
        }
    }
}

TEST(KernelSetLayout, ActiveQuantizersStartAsTheFastOnes) {
    const std::size_t quantize_active = slot_index("quantize_active");
    const std::size_t quantize_fast = slot_index("quantize_fast");
    const std::size_t dequantize_active = slot_index("dequantize_active");
    const std::size_t dequantize_fast = slot_index("dequantize_fast");
    for (std::size_t s = 0; s < std::size(kAllSets); ++s) {
        EXPECT_EQ(slot_of(kAllSets[s], quantize_active), slot_of(kAllSets[s], quantize_fast))
            << kSetNames[s];
        EXPECT_EQ(slot_of(kAllSets[s], dequantize_active), slot_of(kAllSets[s], dequantize_fast))
            << kSetNames[s];
    }
}

TEST(KernelSetLayout, PortableStateResetIsCallable) {
    const KERNEL_TABLE &portable = qrl::kernel_set_table(KernelSet::Portable);
    ASSERT_NE(portable.simd_state_reset, nullptr);
    portable.simd_state_reset();
}

bool ends_with(const std::string &s, const char *tail) {
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The choice record names the kernel of every filled slot, and the names tell
// kernels apart exactly as their addresses do, across every set.
TEST(KernelChoice, NamesFollowTheSlots) {
    for (std::size_t s = 0; s < std::size(kAllSets); ++s) {
        const KERNEL_TABLE &t = qrl::kernel_set_table(kAllSets[s]);
        EXPECT_EQ(t.choice.set, kAllSets[s]) << kSetNames[s];
        for (std::size_t i = 0; i < qrl::kKernelSlotCount; ++i) {
            SCOPED_TRACE(std::string("set ") + kSetNames[s] + ", slot " + qrl::kKernelSlotNames[i].name);
            const char *name = t.choice.slot_kernel[i];
            ASSERT_EQ(slot_of(kAllSets[s], i) != 0, name != nullptr);
            if (name == nullptr) continue;
            for (std::size_t o = 0; o < std::size(kAllSets); ++o) {
                const char *other = qrl::kernel_set_table(kAllSets[o]).choice.slot_kernel[i];
                EXPECT_EQ(slot_of(kAllSets[s], i) == slot_of(kAllSets[o], i), std::strcmp(name, other) == 0)
                    << name << " against set " << kSetNames[o] << "'s " << other;
            }
            if (slot_of(kAllSets[s], i) != slot_of(KernelSet::Portable, i)) {
                EXPECT_TRUE(ends_with(name, "_sse2") || ends_with(name, "_avx2") || ends_with(name, "_wide"))
                    << name;
            }
        }
    }
}

// The slotless kernels and conventions recorded beside the slots agree with
// the set: portable references in the portable set, SSE2 twins (AVX2 where
// set D has them) in the SIMD sets, and the output stream's bit convention
// with the kernel in its slot.
TEST(KernelChoice, SlotlessKernelsFollowTheSet) {
    const KERNEL_TABLE &portable = qrl::kernel_set_table(KernelSet::Portable);
    EXPECT_EQ(portable.choice.scaled_row_convert.run, qrl::ycc_row_to_rgb_in_place);
    EXPECT_EQ(portable.choice.strip_accurate_4x4.run, qrl::idct_accurate_4x4);
    EXPECT_EQ(portable.choice.strip_accurate_2x2.run, qrl::idct_accurate_2x2);
    EXPECT_EQ(portable.choice.ycc_to_rgb_h1v2.run, qrl::ycc_to_rgb_h1v2);
    EXPECT_EQ(portable.choice.ycck_to_cmyk_h1v2.run, qrl::ycck_to_cmyk_h1v2);
    EXPECT_EQ(portable.choice.block_runs, qrl::FastDecoder::kPortable);
    for (std::size_t s = 0; s < std::size(kAllSets); ++s) {
        const KERNEL_TABLE &t = qrl::kernel_set_table(kAllSets[s]);
        SCOPED_TRACE(kSetNames[s]);
        EXPECT_EQ(t.choice.wide_out_stream, t.out_stream_write == &qrl::out_stream_write_wide);
        EXPECT_EQ(t.choice.decode_method, -1);
        for (const char *name : {t.choice.scaled_row_convert.name, t.choice.strip_accurate_4x4.name,
                                 t.choice.strip_accurate_2x2.name, t.choice.ycc_to_rgb_h1v2.name,
                                 t.choice.ycc_to_bgr_h1v2.name, t.choice.ycc_to_rgba_h1v2.name,
                                 t.choice.ycck_to_cmyk_h1v2.name}) {
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(kAllSets[s] != KernelSet::Portable && qrl::simd_kernels_built(),
                      ends_with(name, "_sse2") || ends_with(name, "_avx2"))
                << name;
        }
        if (kAllSets[s] == KernelSet::Portable || !qrl::simd_kernels_built()) continue;
        EXPECT_EQ(t.choice.block_runs, qrl::FastDecoder::kWide);
        EXPECT_EQ(t.choice.avx2, kAllSets[s] == KernelSet::D && cpu_has_avx2());
        EXPECT_EQ(ends_with(t.choice.ycc_to_rgb_h1v2.name, "_avx2"), t.choice.avx2);
    }
}

// Every set, in both families, lets the reduced-size strips decode: the
// strips learn the family from the scan set-up, not from slot addresses.
TEST(KernelChoice, StripsServeBothFamiliesInEverySet) {
    for (std::size_t s = 0; s < std::size(kAllSets); ++s) {
        KERNEL_TABLE t = qrl::kernel_set_table(kAllSets[s]);
        EXPECT_FALSE(qrl::strips_serve_active_family(&t)) << kSetNames[s] << ": before any scan set-up";
        for (const int32_t method : {0, 1}) {
            qrl::set_active_decode_kernels(&t, method);
            EXPECT_TRUE(qrl::strips_serve_active_family(&t)) << kSetNames[s] << ", dct_method " << method;
            EXPECT_EQ(t.choice.decode_method, method);
        }
    }
}

} // namespace
