// The kernel sets. Each set is a complete table, copied whole into an
// instance, so a fill never keeps a slot from an earlier fill. Run-time
// slots stay empty (null) except dequantize_active and quantize_active, which
// start as the fast kernels.
//
// Kernel owners replace the nullptr of their slot with the portable kernel;
// SIMD sets override the slots that have a SIMD twin. Leave quantize_active
// and dequantize_active as nullptr in every set: finish_set() copies the
// set's own quantize_fast and dequantize_fast into them.
#include "dispatch/kernel_table.h"
#include "dispatch/slot_names.h"
#include "transform/transform.h"

#include "decode/block_decode.h"
#include "encode/huffman_encode.h"
#include "encode/out_stream.h"
#include "pixels/input.h"
#include "pixels/color_kernels.h"

namespace qrl {
namespace {

constexpr std::size_t slot_index(std::size_t offset) { return (offset - kKernelHeaderBytes) / sizeof(void *); }

// Puts a kernel into a slot and names it in the table's choice record.
template <typename Fn>
constexpr void put_kernel(KERNEL_TABLE &t, Fn KERNEL_TABLE::*slot, std::size_t offset, Fn kernel, const char *name) {
    t.*slot = kernel;
    t.choice.slot_kernel[slot_index(offset)] = name;
}
#define QRL_PUT(table, slot, kernel) put_kernel(table, &KERNEL_TABLE::slot, offsetof(KERNEL_TABLE, slot), kernel, #kernel)

// The slots the fill leaves empty for the run-time rewrites.
constexpr std::size_t kRunTimeSlots[] = {
    offsetof(KERNEL_TABLE, fdct_active),     offsetof(KERNEL_TABLE, idct_active_8x8),
    offsetof(KERNEL_TABLE, idct_active_4x4), offsetof(KERNEL_TABLE, idct_active_2x2),
    offsetof(KERNEL_TABLE, idct_active_1x1), offsetof(KERNEL_TABLE, mcu_reader),
    offsetof(KERNEL_TABLE, mcu_writer),      offsetof(KERNEL_TABLE, quantize_active),
    offsetof(KERNEL_TABLE, dequantize_active),
};

// The portable set's choice record: each portable kernel is named as its
// slot, except the empty SIMD-state reset.
constexpr KERNEL_TABLE name_portable_set(KERNEL_TABLE t) {
    for (std::size_t i = 0; i < kKernelSlotCount; ++i) t.choice.slot_kernel[i] = kKernelSlotNames[i].name;
    for (const std::size_t offset : kRunTimeSlots) t.choice.slot_kernel[slot_index(offset)] = nullptr;
    t.choice.slot_kernel[slot_index(offsetof(KERNEL_TABLE, simd_state_reset))] = "simd_state_reset_none";
    t.choice.set = KernelSet::Portable;
    t.choice.avx2 = false;
    t.choice.block_runs = FastDecoder::kPortable;
    t.choice.wide_out_stream = false;
    t.choice.scaled_row_convert = {ycc_row_to_rgb_in_place, "ycc_row_to_rgb_in_place"};
    t.choice.strip_accurate_4x4 = {idct_accurate_4x4, "idct_accurate_4x4"};
    t.choice.strip_accurate_2x2 = {idct_accurate_2x2, "idct_accurate_2x2"};
    t.choice.ycc_to_rgb_h1v2 = {ycc_to_rgb_h1v2, "ycc_to_rgb_h1v2"};
    t.choice.ycc_to_bgr_h1v2 = {ycc_to_bgr_h1v2, "ycc_to_bgr_h1v2"};
    t.choice.ycc_to_rgba_h1v2 = {ycc_to_rgba_h1v2, "ycc_to_rgba_h1v2"};
    t.choice.ycck_to_cmyk_h1v2 = {ycck_to_cmyk_h1v2, "ycck_to_cmyk_h1v2"};
    return t;
}

constexpr KERNEL_TABLE kPortableSet = name_portable_set({
    .simd_state_reset = simd_state_reset_none,
    .fdct_fast = fdct_fast,
    .fdct_accurate = fdct_accurate,
    .idct_fast_8x8 = idct_fast_8x8,
    .idct_fast_4x4 = idct_fast_4x4,
    .idct_fast_2x2 = idct_fast_2x2,
    .idct_fast_1x1 = idct_fast_1x1,
    .idct_accurate_8x8 = idct_accurate_8x8,
    .idct_accurate_4x4 = idct_accurate_4x4,
    .idct_accurate_2x2 = idct_accurate_2x2,
    .idct_accurate_1x1 = idct_accurate_1x1,
    .fdct_active = nullptr,
    .idct_active_8x8 = nullptr,
    .idct_active_4x4 = nullptr,
    .idct_active_2x2 = nullptr,
    .idct_active_1x1 = nullptr,
    .out_stream_open = out_stream_open,
    .out_stream_write = out_stream_write,
    .mcu_reader = nullptr,
    .get_gray_8x8 = get_gray_8x8,
    .rgb_to_ycc_h1v1 = rgb_to_ycc_h1v1,
    .rgb_to_ycc_h2v1 = rgb_to_ycc_h2v1,
    .rgb_to_ycc_h2v2 = rgb_to_ycc_h2v2,
    .bgr_to_ycc_h1v1 = bgr_to_ycc_h1v1,
    .bgr_to_ycc_h2v1 = bgr_to_ycc_h2v1,
    .bgr_to_ycc_h2v2 = bgr_to_ycc_h2v2,
    .deinterleave3_h1v1 = deinterleave3_h1v1,
    .deinterleave3_h2v1 = deinterleave3_h2v1,
    .deinterleave3_h2v2 = deinterleave3_h2v2,
    .packed422_to_ycc = packed422_to_ycc,
    .cmyk_to_ycck_h1v1 = cmyk_to_ycck_h1v1,
    .cmyk_to_ycck_h2v1 = cmyk_to_ycck_h2v1,
    .cmyk_to_ycck_h2v2 = cmyk_to_ycck_h2v2,
    .deinterleave4_h1v1 = deinterleave4_h1v1,
    .mcu_writer = nullptr,
    .put_gray_8x8 = put_gray_8x8,
    .ycc_to_rgb_h1v1 = ycc_to_rgb_h1v1,
    .ycc_to_rgb_h2v1 = ycc_to_rgb_h2v1,
    .ycc_to_rgb_h2v2 = ycc_to_rgb_h2v2,
    .ycc_to_bgr_h1v1 = ycc_to_bgr_h1v1,
    .ycc_to_bgr_h2v1 = ycc_to_bgr_h2v1,
    .ycc_to_bgr_h2v2 = ycc_to_bgr_h2v2,
    .ycc_to_rgba_h1v1 = ycc_to_rgba_h1v1,
    .ycc_to_rgba_h2v1 = ycc_to_rgba_h2v1,
    .ycc_to_rgba_h2v2 = ycc_to_rgba_h2v2,
    .interleave3_h1v1 = interleave3_h1v1,
    .interleave3_h2v1 = interleave3_h2v1,
    .interleave3_h2v2 = interleave3_h2v2,
    .interleave3_alpha_h1v1 = interleave3_alpha_h1v1,
    .ycc_to_packed422 = ycc_to_packed422,
    .ycck_to_cmyk_h1v1 = ycck_to_cmyk_h1v1,
    .ycck_to_cmyk_h2v1 = ycck_to_cmyk_h2v1,
    .ycck_to_cmyk_h2v2 = ycck_to_cmyk_h2v2,
    .interleave4_h1v1 = interleave4_h1v1,
    .encode_huffman_block = encode_huffman_block,
    .decode_huffman_block = decode_huffman_block,
    .decode_huffman_dc_only = decode_huffman_dc_only,
    .quantize_fast = quantize_fast,
    .quantize_accurate = quantize_accurate,
    .quantize_active = nullptr,
    .dequantize_fast = dequantize_fast,
    .dequantize_accurate = dequantize_accurate,
    .dequantize_active = nullptr,
});

// SIMD sets start from the portable set and replace the slots that have a
// SIMD twin (classes 3, 4, 5, 6).
constexpr KERNEL_TABLE make_set_a() {
    KERNEL_TABLE t = kPortableSet;
    t.choice.set = KernelSet::A;
#ifdef QRL_X86_SIMD
    t.choice.block_runs = FastDecoder::kWide;
    t.choice.wide_out_stream = true;
    t.choice.scaled_row_convert = {ycc_row_to_rgb_in_place_sse2, "ycc_row_to_rgb_in_place_sse2"};
    t.choice.strip_accurate_4x4 = {idct_accurate_4x4_sse2, "idct_accurate_4x4_sse2"};
    t.choice.strip_accurate_2x2 = {idct_accurate_2x2_sse2, "idct_accurate_2x2_sse2"};
    t.choice.ycc_to_rgb_h1v2 = {ycc_to_rgb_h1v2_sse2, "ycc_to_rgb_h1v2_sse2"};
    t.choice.ycc_to_bgr_h1v2 = {ycc_to_bgr_h1v2_sse2, "ycc_to_bgr_h1v2_sse2"};
    t.choice.ycc_to_rgba_h1v2 = {ycc_to_rgba_h1v2_sse2, "ycc_to_rgba_h1v2_sse2"};
    t.choice.ycck_to_cmyk_h1v2 = {ycck_to_cmyk_h1v2_sse2, "ycck_to_cmyk_h1v2_sse2"};
    // Transform kernels: one SSE2 routine per slot serves sets A to D.
    QRL_PUT(t, simd_state_reset, simd_state_reset_sse2);
    QRL_PUT(t, idct_fast_8x8, idct_fast_8x8_sse2);
    QRL_PUT(t, idct_accurate_8x8, idct_accurate_8x8_sse2);
    QRL_PUT(t, dequantize_accurate, dequantize_accurate_sse2);
    QRL_PUT(t, fdct_fast, fdct_fast_sse2);
    QRL_PUT(t, fdct_accurate, fdct_accurate_sse2);
    QRL_PUT(t, quantize_fast, quantize_fast_sse2);
    QRL_PUT(t, quantize_accurate, quantize_accurate_sse2);
    // Entropy decoding: set A reads bytes one by one in the block decoder.
    QRL_PUT(t, decode_huffman_block, decode_huffman_block_sse2);
    QRL_PUT(t, decode_huffman_dc_only, decode_huffman_dc_only_sse2);
    // Entropy encoding and the output stream: the wide bit accumulator.
    QRL_PUT(t, encode_huffman_block, encode_huffman_block_sse2);
    QRL_PUT(t, out_stream_open, out_stream_open_wide);
    QRL_PUT(t, out_stream_write, out_stream_write_wide);
    // Encoder input kernels: one SSE2 routine per slot serves sets A to D;
    // the deinterleaving kernels stay portable.
    QRL_PUT(t, get_gray_8x8, get_gray_8x8_sse2);
    QRL_PUT(t, rgb_to_ycc_h1v1, rgb_to_ycc_h1v1_sse2);
    QRL_PUT(t, rgb_to_ycc_h2v1, rgb_to_ycc_h2v1_sse2);
    QRL_PUT(t, rgb_to_ycc_h2v2, rgb_to_ycc_h2v2_sse2);
    QRL_PUT(t, bgr_to_ycc_h1v1, bgr_to_ycc_h1v1_sse2);
    QRL_PUT(t, bgr_to_ycc_h2v1, bgr_to_ycc_h2v1_sse2);
    QRL_PUT(t, bgr_to_ycc_h2v2, bgr_to_ycc_h2v2_sse2);
    QRL_PUT(t, packed422_to_ycc, packed422_to_ycc_sse2);
    QRL_PUT(t, cmyk_to_ycck_h1v1, cmyk_to_ycck_h1v1_sse2);
    QRL_PUT(t, cmyk_to_ycck_h2v1, cmyk_to_ycck_h2v1_sse2);
    QRL_PUT(t, cmyk_to_ycck_h2v2, cmyk_to_ycck_h2v2_sse2);
    // Output kernels: one SSE2 routine per slot serves sets A to D; the
    // converting ones round the red and blue terms down (see
    // pixels/color_kernels.h), the interleaving kernels stay portable.
    QRL_PUT(t, put_gray_8x8, put_gray_8x8_sse2);
    QRL_PUT(t, ycc_to_rgb_h1v1, ycc_to_rgb_h1v1_sse2);
    QRL_PUT(t, ycc_to_rgb_h2v1, ycc_to_rgb_h2v1_sse2);
    QRL_PUT(t, ycc_to_rgb_h2v2, ycc_to_rgb_h2v2_sse2);
    QRL_PUT(t, ycc_to_bgr_h1v1, ycc_to_bgr_h1v1_sse2);
    QRL_PUT(t, ycc_to_bgr_h2v1, ycc_to_bgr_h2v1_sse2);
    QRL_PUT(t, ycc_to_bgr_h2v2, ycc_to_bgr_h2v2_sse2);
    QRL_PUT(t, ycc_to_rgba_h1v1, ycc_to_rgba_h1v1_sse2);
    QRL_PUT(t, ycc_to_rgba_h2v1, ycc_to_rgba_h2v1_sse2);
    QRL_PUT(t, ycc_to_rgba_h2v2, ycc_to_rgba_h2v2_sse2);
    QRL_PUT(t, ycc_to_packed422, ycc_to_packed422_sse2);
    QRL_PUT(t, ycck_to_cmyk_h1v1, ycck_to_cmyk_h1v1_sse2);
    QRL_PUT(t, ycck_to_cmyk_h2v1, ycck_to_cmyk_h2v1_sse2);
    QRL_PUT(t, ycck_to_cmyk_h2v2, ycck_to_cmyk_h2v2_sse2);
#endif
    return t;
}
constexpr KERNEL_TABLE make_set_b() {
    KERNEL_TABLE t = make_set_a();
    t.choice.set = KernelSet::B;
#ifdef QRL_X86_SIMD
    // From set B on the block decoder takes four bytes at once.
    QRL_PUT(t, decode_huffman_block, decode_huffman_block_wide_sse2);
#endif
    return t;
}
constexpr KERNEL_TABLE make_set_c() {
    KERNEL_TABLE t = make_set_b();
    t.choice.set = KernelSet::C;
    return t;
}
constexpr KERNEL_TABLE make_set_d() {
    KERNEL_TABLE t = make_set_c();
    t.choice.set = KernelSet::D;
    return t;
}
// Set D on a processor with AVX2: both dequantizers and 8x8 inverse
// transforms, the accurate forward transform and quantizer, the block encoder
// with BMI1/BMI2, the encoder's 3-byte input converters
// on 256-bit registers, and the 3-byte color converters with byte shuffles
// (identical results).
constexpr KERNEL_TABLE make_set_d_avx2() {
    KERNEL_TABLE t = make_set_d();
#ifdef QRL_X86_SIMD
    t.choice.avx2 = true;
    t.choice.ycc_to_rgb_h1v2 = {ycc_to_rgb_h1v2_avx2, "ycc_to_rgb_h1v2_avx2"};
    t.choice.ycc_to_bgr_h1v2 = {ycc_to_bgr_h1v2_avx2, "ycc_to_bgr_h1v2_avx2"};
    QRL_PUT(t, idct_fast_8x8, idct_fast_8x8_avx2);
    QRL_PUT(t, idct_accurate_8x8, idct_accurate_8x8_avx2);
    QRL_PUT(t, dequantize_accurate, dequantize_accurate_avx2);
    QRL_PUT(t, dequantize_fast, dequantize_fast_avx2);
    QRL_PUT(t, fdct_accurate, fdct_accurate_avx2);
    QRL_PUT(t, quantize_accurate, quantize_accurate_avx2);
    QRL_PUT(t, encode_huffman_block, encode_huffman_block_avx2);
    QRL_PUT(t, rgb_to_ycc_h1v1, rgb_to_ycc_h1v1_avx2);
    QRL_PUT(t, rgb_to_ycc_h2v1, rgb_to_ycc_h2v1_avx2);
    QRL_PUT(t, rgb_to_ycc_h2v2, rgb_to_ycc_h2v2_avx2);
    QRL_PUT(t, bgr_to_ycc_h1v1, bgr_to_ycc_h1v1_avx2);
    QRL_PUT(t, bgr_to_ycc_h2v1, bgr_to_ycc_h2v1_avx2);
    QRL_PUT(t, bgr_to_ycc_h2v2, bgr_to_ycc_h2v2_avx2);
    QRL_PUT(t, ycc_to_rgb_h1v1, ycc_to_rgb_h1v1_avx2);
    QRL_PUT(t, ycc_to_rgb_h2v1, ycc_to_rgb_h2v1_avx2);
    QRL_PUT(t, ycc_to_rgb_h2v2, ycc_to_rgb_h2v2_avx2);
    QRL_PUT(t, ycc_to_bgr_h1v1, ycc_to_bgr_h1v1_avx2);
    QRL_PUT(t, ycc_to_bgr_h2v1, ycc_to_bgr_h2v1_avx2);
    QRL_PUT(t, ycc_to_bgr_h2v2, ycc_to_bgr_h2v2_avx2);
#endif
    return t;
}

// True when the processor and the system's register saving support AVX2, and
// the processor has BMI1 and BMI2 (every AVX2 processor has; a virtual machine
// could hide them).
bool cpu_has_avx2() {
#if defined(QRL_X86_SIMD) && (defined(__GNUC__) || defined(__clang__))
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#else
    return false;
#endif
}

// The run-time slots that do not start empty: quantize_active and
// dequantize_active hold the set's fast kernels until an operation picks a
// method.
constexpr KERNEL_TABLE finish_set(KERNEL_TABLE t) {
    t.quantize_active = t.quantize_fast;
    t.dequantize_active = t.dequantize_fast;
    t.choice.slot_kernel[slot_index(offsetof(KERNEL_TABLE, quantize_active))] =
        t.choice.slot_kernel[slot_index(offsetof(KERNEL_TABLE, quantize_fast))];
    t.choice.slot_kernel[slot_index(offsetof(KERNEL_TABLE, dequantize_active))] =
        t.choice.slot_kernel[slot_index(offsetof(KERNEL_TABLE, dequantize_fast))];
    t.choice.decode_method = -1;
    return t;
}

constexpr KERNEL_TABLE kPortableFilled = finish_set(kPortableSet);
constexpr KERNEL_TABLE kSetA = finish_set(make_set_a());
constexpr KERNEL_TABLE kSetB = finish_set(make_set_b());
constexpr KERNEL_TABLE kSetC = finish_set(make_set_c());
constexpr KERNEL_TABLE kSetD = finish_set(make_set_d());
constexpr KERNEL_TABLE kSetDAvx2 = finish_set(make_set_d_avx2());

} // namespace

const KERNEL_TABLE &kernel_set_table(KernelSet set) {
    switch (set) {
    case KernelSet::A: return kSetA;
    case KernelSet::B: return kSetB;
    case KernelSet::C: return kSetC;
    case KernelSet::D: return cpu_has_avx2() ? kSetDAvx2 : kSetD;
    case KernelSet::Portable: break;
    }
    return kPortableFilled;
}

} // namespace qrl
