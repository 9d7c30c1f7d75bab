// The constant kernel sets: every slot filled except the run-time ones, the
// portable-only slots identical in every set, and the slots that SIMD sets
// share holding one kernel.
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

// Slots whose kernel is the portable one in every set.
constexpr const char *kPortableOnlySlots[] = {
    "idct_fast_4x4",      "idct_fast_2x2",      "idct_fast_1x1",      "idct_accurate_4x4",
    "idct_accurate_2x2",  "idct_accurate_1x1",  "deinterleave3_h1v1", "deinterleave3_h2v1",
    "deinterleave3_h2v2", "deinterleave4_h1v1", "interleave3_h1v1",   "interleave3_h2v1",
    "interleave3_h2v2",   "interleave3_alpha_h1v1", "interleave4_h1v1",
};

// Groups of SIMD sets that share one kernel in a slot.
struct SharedSlot {
    const char *slot;
    std::vector<std::vector<KernelSet>> groups;
};

bool cpu_has_avx2() {
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    // As the library decides: AVX2 with BMI1 and BMI2.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#else
    return false;
#endif
}

std::vector<SharedSlot> shared_slots() {
    using enum KernelSet;
    const std::vector<KernelSet> all = {A, B, C, D};
    std::vector<SharedSlot> s;
    for (const char *one : {"fdct_fast", "out_stream_open", "out_stream_write",
                            "get_gray_8x8", "cmyk_to_ycck_h1v1", "cmyk_to_ycck_h2v1",
                            "cmyk_to_ycck_h2v2", "put_gray_8x8", "ycc_to_rgba_h1v1", "ycc_to_rgba_h2v1", "ycc_to_rgba_h2v2",
                            "ycc_to_packed422", "ycck_to_cmyk_h1v1", "ycck_to_cmyk_h2v1",
                            "ycck_to_cmyk_h2v2", "decode_huffman_dc_only", "quantize_fast"}) {
        s.push_back({one, {all}});
    }
    for (const char *ab : {"fdct_accurate", "idct_accurate_8x8", "quantize_accurate"}) {
        s.push_back({ab, {{A, B}}});
    }
    s.push_back({"packed422_to_ycc", {{A, B}, {C, D}}});
    // The 3-byte color converters: one SSE2 kernel, except in set D on a
    // processor with AVX2, which has its own (byte shuffles).
    const std::vector<KernelSet> rgb = cpu_has_avx2() ? std::vector<KernelSet>{A, B, C} : all;
    // Likewise the encoder's 3-byte input converters, the fast inverse
    // transform and the fast dequantizer (portable in sets A to C).
    for (const char *one : {"idct_fast_8x8", "dequantize_fast", "ycc_to_rgb_h1v1", "ycc_to_rgb_h2v1", "ycc_to_rgb_h2v2", "ycc_to_bgr_h1v1",
                            "ycc_to_bgr_h2v1", "ycc_to_bgr_h2v2", "rgb_to_ycc_h1v1", "rgb_to_ycc_h2v1",
                            "rgb_to_ycc_h2v2", "bgr_to_ycc_h1v1", "bgr_to_ycc_h2v1", "bgr_to_ycc_h2v2"}) {
        s.push_back({one, {rgb}});
    }
    // The block encoder: one SSE2 kernel, except in set D on a processor with
    // AVX2, which has its own (BMI1 and BMI2).
    s.push_back({"encode_huffman_block", {rgb}});
    s.push_back({"decode_huffman_block", {{B, C, D}}});
    s.push_back({"dequantize_accurate", {{A, B, C}}});
    return s;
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

TEST(KernelSetLayout, PortableOnlySlotsAreTheSameInEverySet) {
    for (const char *name : kPortableOnlySlots) {
        const std::size_t i = slot_index(name);
        for (std::size_t s = 1; s < std::size(kAllSets); ++s) {
            EXPECT_EQ(slot_of(kAllSets[s], i), slot_of(KernelSet::Portable, i))
                << "set " << kSetNames[s] << ", slot " << name;
        }
    }
}

TEST(KernelSetLayout, SharedSimdKernelsAreOneKernel) {
    for (const SharedSlot &shared : shared_slots()) {
        const std::size_t i = slot_index(shared.slot);
        for (const std::vector<KernelSet> &group : shared.groups) {
            for (KernelSet set : group) {
                EXPECT_EQ(slot_of(set, i), slot_of(group.front(), i))
                    << "slot " << shared.slot << ", set " << kSetNames[static_cast<int>(set)];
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
