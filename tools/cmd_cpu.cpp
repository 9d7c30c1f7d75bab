// quorrel cpu: the processor identification, the class and override, and the
// kernels that codec_init chose for this processor: every slot's and every
// slotless kernel's name, as the table's choice record gives them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/codec.h"
#include "commands.h"
#include "dispatch/cpu.h"
#include "dispatch/kernel_table.h"
#include "dispatch/slot_names.h"

namespace {

// Gives the display name of the chosen kernel set; Portable, like any value outside the listed
// cases, prints as "portable".
const char *set_name(qrl::KernelSet set) {
    switch (set) {
    case qrl::KernelSet::A: return "SIMD set A";
    case qrl::KernelSet::B: return "SIMD set B";
    case qrl::KernelSet::C: return "SIMD set C";
    case qrl::KernelSet::D: return "SIMD set D";
    case qrl::KernelSet::Portable: break;
    }
    return "portable";
}

} // namespace

// Sets up a codec record only to learn what codec_init picked, prints the processor data and every
// slot's kernel, then frees the record; the exit status is 1 on an allocation, init or free
// failure.
int cmd_cpu(int, char **) {
    // The record is large; keep it off the stack.
    auto *record = static_cast<JPEG_CODEC_RECORD *>(std::calloc(1, sizeof(JPEG_CODEC_RECORD)));
    // calloc returns zeroed memory, so the record is already cleared when codec_init runs.
    if (record == nullptr) {
        std::fprintf(stderr, "quorrel cpu: out of memory\n");
        return 1;
    }
    const int32_t status = codec_init(record);
    if (status != JPEG_OK) {
        std::fprintf(stderr, "quorrel cpu: codec_init failed: %s (%d)\n", codec_error_text(status),
                     status);
        (void)codec_free(record);
        std::free(record);
        return 1;
    }
    const KERNEL_TABLE *table = record->props.kernel_table;
    // The override and the class are read from the table that codec_init set up, which is why init
    // must come first.
    const int32_t override_class = qrl::read_cpu_override(table);
    const int32_t processor_class = qrl::classify_processor(table);
    const qrl::PROCESSOR_INFO *info = qrl::processor_info();
    const KERNEL_TABLE::KERNEL_CHOICE &choice = table->choice;

    std::printf("vendor:         %s\n", info->vendor);
    std::printf("family:         %d\n", info->family);
    std::printf("model:          %d\n", info->model);
    std::printf("stepping:       %d\n", info->stepping);
    std::printf("processor type: %d\n", info->processor_type);
    std::printf("brand index:    %d\n", info->brand_index);
    std::printf("feature flags:  0x%08x (tsc %s, mmx %s, sse %s, sse2 %s)\n", info->feature_flags,
                (info->feature_flags & qrl::kFeatureTimeStampCounter) ? "yes" : "no",
                (info->feature_flags & qrl::kFeatureMmx) ? "yes" : "no",
                (info->feature_flags & qrl::kFeatureSse) ? "yes" : "no",
                (info->feature_flags & qrl::kFeatureSse2) ? "yes" : "no");
    // Only values 0 to 6 are shown as an override; any other value, negative ones included, prints
    // as none.
    if (override_class >= 0 && override_class <= 6) {
        std::printf("override:       USECPU = %d\n", override_class);
    } else {
        std::printf("override:       none\n");
    }
    std::printf("class:          %d\n", processor_class);
    std::printf("kernel set:     %s%s\n\n", set_name(choice.set), choice.avx2 ? " (AVX2)" : "");

    // Slot -> the kernel the fill put there; run-time slots are empty until
    // an operation picks their kernel.
    int filled = 0;
    // The names come from the choice record, but the filled count tests each slot's address, so a
    // slot counts only when it holds a nonzero address.
    for (std::size_t i = 0; i < qrl::kKernelSlotCount; ++i) {
        const char *kernel = choice.slot_kernel[i];
        if (qrl::kernel_slot_address(*table, i) != 0) ++filled;
        // Slots are printed numbered from 1, although the table index starts at 0.
        std::printf("%2zu  %-24s %s\n", i + 1, qrl::kKernelSlotNames[i].name,
                    kernel != nullptr ? kernel : "empty (filled at run time)");
    }
    std::printf("\n%d of %zu slots filled\n\n", filled, qrl::kKernelSlotCount);

    std::printf("kernels without a slot:\n");
    // These are kernels chosen by codec_init that lie outside the slot table; each entry pairs a
    // description with the name from the choice record.
    const struct {
        const char *use;
        const char *name;
    } slotless[] = {
        {"scaled strips' row converter", choice.scaled_row_convert.name},
        {"scaled strips' accurate 4x4", choice.strip_accurate_4x4.name},
        {"scaled strips' accurate 2x2", choice.strip_accurate_2x2.name},
        {"1x2 YCbCr to RGB", choice.ycc_to_rgb_h1v2.name},
        {"1x2 YCbCr to BGR", choice.ycc_to_bgr_h1v2.name},
        {"1x2 YCbCr to RGBA", choice.ycc_to_rgba_h1v2.name},
        {"1x2 YCCK to CMYK", choice.ycck_to_cmyk_h1v2.name},
    };
    for (const auto &k : slotless) std::printf("    %-29s %s\n", k.use, k.name);
    // Any block_runs value other than the two readers prints as none.
    std::printf("    %-29s %s\n", "Huffman decoding by MCU runs",
                choice.block_runs == qrl::FastDecoder::kWide       ? "4-byte reader"
                : choice.block_runs == qrl::FastDecoder::kPortable ? "portable reader"
                                                                   : "none");
    std::printf("    %-29s %s\n", "output stream bits", choice.wide_out_stream ? "wide (64-bit, first bit at the top)" : "narrow (one pending byte)");

    const int32_t freed = codec_free(record);
    std::free(record);
    // The exit status follows codec_free, so a failed teardown gives 1 even after a full report.
    return freed == JPEG_OK ? 0 : 1;
}
