/*
 * Writes a coefficient image as one interleaved sequential scan. gather counts DC categories and
 * AC run/size symbols per table over every block in MCU order. choose_table turns those counts
 * into the standard or an optimised Huffman table. write_sequential_scan writes the DHT segments,
 * the scan header and then each block through the kernel table's block encoder. check_codable runs
 * the same counting to refuse an image before anything is written. Component 0 uses table 0 and
 * every other component uses table 1.
 */
#include <cstdlib>
#include <cstring>

#include "dispatch/kernel_table.h"
#include "encode/default_tables.h"
#include "encode/huffman_encode.h"
#include "encode/huffman_progressive.h"
#include "encode/marker_writer.h"
#include "lossless/entropy_write.h"
#include "lossless/stream_header.h"
#include "transform/zigzag.h"

namespace qrl {
namespace {

// Largest bit counts of 8-bit sample data (T.81 F.1.2.1 and F.1.2.2).
constexpr int32_t kMaxDcCategory = 11;
constexpr int32_t kMaxAcSize = 10;
// Blocks an interleaved MCU may hold (T.81 B.2.3).
constexpr int32_t kMaxInterleavedBlocks = 10;

int32_t table_of(int32_t component) { return component == 0 ? 0 : 1; }

// Symbol counts per table id, plus a flag set when any value needs more bits than 8-bit data
// allows.
struct Statistics {
    int32_t dc[2][kStatisticsSymbols];
    int32_t ac[2][kStatisticsSymbols];
    bool out_of_range;
};

void count_block(const int16_t *block, int16_t *predictor, int32_t *dc, int32_t *ac, bool *out_of_range) {
    // The DC difference is taken against this component's last DC. For example, a predictor of 10
    // and a DC of 7 give -3, category 2.
    const int32_t diff = block[0] - *predictor;
    *predictor = block[0];
    const int32_t category = bit_length(static_cast<uint32_t>(diff < 0 ? -diff : diff));
    if (category > kMaxDcCategory) *out_of_range = true;
    // The category is masked to a byte before it is used as an index.
    dc[category & 0xFF] += 1;
    int32_t run = 0;
    for (int32_t k = 1; k < 64; ++k) {
        // Runs are counted in zig-zag order, the order in which the coefficients are coded.
        const int32_t x = block[zigzag_to_natural[k]];
        if (x == 0) {
            ++run;
            continue;
        }
        // Each full 16 zeros adds a 0xF0 symbol. For example, 20 zeros and then a 3 count one 0xF0
        // and then 0x42.
        while (run > 15) {
            ac[0xF0] += 1;
            run -= 16;
        }
        const int32_t size = bit_length(static_cast<uint32_t>(x < 0 ? -x : x));
        if (size > kMaxAcSize) *out_of_range = true;
        ac[(run << 4 | size) & 0xFF] += 1;
        run = 0;
    }
    // Trailing zeros count one end-of-block symbol, 0.
    if (run > 0) ac[0] += 1;
}

void gather(const CoefficientImage &image, Statistics *s) {
    std::memset(s, 0, sizeof(*s));
    // The predictors start at 0, as at the start of a scan.
    int16_t predictors[QRL_MAX_COMPONENTS] = {};
    for_each_mcu_block(image, [&](int32_t c, const int16_t *block) {
        const int32_t t = table_of(c);
        count_block(block, &predictors[c], s->dc[t], s->ac[t], &s->out_of_range);
    });
}

struct TableChoice {
    uint8_t counts[16];
    uint8_t symbols[256];
};

// The standard table for class and id, or an optimised one when asked or
// when the standard one lacks a symbol the statistics hold.
int32_t choose_table(const int32_t *statistics, int32_t table_class, int32_t id, bool optimize,
                     TableChoice *choice, HUFFMAN_ENCODE_TABLE *table) {
    if (!optimize) {
        const uint8_t *bits = table_class == 0 ? (id == 0 ? kDcLuminanceBits : kDcChrominanceBits)
                                               : (id == 0 ? kAcLuminanceBits : kAcChrominanceBits);
        const uint8_t *values = table_class == 0 ? kDcValues : (id == 0 ? kAcLuminanceValues : kAcChrominanceValues);
        std::memcpy(choice->counts, bits, 16);
        // The number of symbols is the sum of the 16 counts.
        const int32_t n = huffman_symbol_count(choice->counts);
        std::memcpy(choice->symbols, values, static_cast<size_t>(n));
        int32_t r = build_huffman_encode_table(choice->counts, choice->symbols, table);
        if (r != JPEG_OK) return r;
        bool complete = true;
        // Any symbol the statistics hold that the standard table gives no code falls through to
        // the optimised table.
        for (int32_t s = 0; s < 256; ++s)
            if (statistics[s] != 0 && table->code_length[s] == 0) complete = false;
        if (complete) return JPEG_OK;
    }
    (void)make_optimal_huffman_table(statistics, choice->counts, choice->symbols);
    return build_huffman_encode_table(choice->counts, choice->symbols, table);
}

} // namespace

int32_t check_codable(const CoefficientImage &image) {
    int32_t blocks = 0;
    for (int32_t c = 0; c < image.component_count; ++c)
        blocks += image.components[c].h_sampling * image.components[c].v_sampling;
    // Only an interleaved scan is limited. For example, YCbCr with luminance 2x2 and chrominance
    // 1x1 gives 4 + 1 + 1 = 6 blocks, which is accepted.
    if (image.component_count > 1 && blocks > kMaxInterleavedBlocks) return JPEG_UNSUPPORTED_SUBSAMPLING;
    auto *s = static_cast<Statistics *>(std::malloc(sizeof(Statistics)));
    if (s == nullptr) return JPEG_MEMORY_ERROR;
    gather(image, s);
    // The flag is read before the statistics are freed.
    const bool bad = s->out_of_range;
    std::free(s);
    return bad ? JPEG_DATA_ERROR : JPEG_OK;
}

int32_t write_sequential_scan(JPEG_PROPERTIES *props, const CoefficientImage &image, bool optimize) {
    INPUT_SOURCE *stream = &props->input;
    KERNEL_TABLE *kt = props->kernel_table;
    auto *s = static_cast<Statistics *>(std::malloc(sizeof(Statistics)));
    if (s == nullptr) return JPEG_MEMORY_ERROR;
    gather(image, s);
    // A single component uses only table 0, so only one DC and one AC table are written.
    const int32_t tables = image.component_count > 1 ? 2 : 1;
    int32_t r = JPEG_OK;
    for (int32_t t = 0; t < tables && r == JPEG_OK; ++t) {
        TableChoice choice;
        // For each id the DC table comes first, then the AC table. Each is written as its own DHT
        // segment before the scan header.
        r = choose_table(s->dc[t], 0, t, optimize, &choice, &props->dc_encode_tables[t]);
        if (r == JPEG_OK) r = write_dht_one(stream, 0, t, choice.counts, choice.symbols);
        if (r == JPEG_OK) r = choose_table(s->ac[t], 1, t, optimize, &choice, &props->ac_encode_tables[t]);
        if (r == JPEG_OK) r = write_dht_one(stream, 1, t, choice.counts, choice.symbols);
    }
    std::free(s);
    if (r != JPEG_OK) return r;

    ScanHeader scan{};
    scan.count = image.component_count;
    for (int32_t c = 0; c < scan.count; ++c) {
        scan.component[c] = c;
        scan.dc_table[c] = scan.ac_table[c] = table_of(c);
    }
    // ss, ah and al stay 0 from the zero initialisation, so the scan covers the whole spectrum at
    // once.
    scan.se = 63;
    r = write_scan_header(stream, image, scan);
    if (r != JPEG_OK) return r;
    int16_t predictors[QRL_MAX_COMPONENTS] = {};
    for_each_mcu_block(image, [&](int32_t c, const int16_t *block) {
        // The callback cannot stop the walk, so after the first error the remaining blocks are
        // skipped.
        if (r != JPEG_OK) return;
        const int32_t t = table_of(c);
        r = kt->encode_huffman_block(stream, &props->dc_encode_tables[t], &props->ac_encode_tables[t],
                                     &predictors[c], block);
    });
    // The kernel table's reset hook runs after the scan whatever r is.
    if (kt->simd_state_reset != nullptr) kt->simd_state_reset();
    return r;
}

} // namespace qrl
