#include <cstdlib>
#include <cstring>

#include "dispatch/kernel_table.h"
#include "encode/huffman_encode.h"
#include "encode/huffman_progressive.h"
#include "encode/marker_writer.h"
#include "encode/out_stream.h"
#include "lossless/entropy_write.h"
#include "lossless/stream_header.h"

namespace qrl {
namespace {

// One scan of a script: component -1 = a DC scan of all components.
struct ScriptScan {
    int8_t component;
    uint8_t ss, se, ah, al;
};

// One component: successive approximation of the DC and of the AC bands.
constexpr ScriptScan kOneComponent[] = {
    {-1, 0, 0, 0, 1}, {0, 1, 5, 0, 2}, {0, 6, 63, 0, 2}, {0, 1, 63, 2, 1}, {-1, 0, 0, 1, 0}, {0, 1, 63, 1, 0},
};
// YCbCr: luminance refined in two steps, chrominance in one.
constexpr ScriptScan kYcc[] = {
    {-1, 0, 0, 0, 1}, {0, 1, 5, 0, 2},  {2, 1, 63, 0, 1}, {1, 1, 63, 0, 1}, {0, 6, 63, 0, 2},
    {0, 1, 63, 2, 1}, {-1, 0, 0, 1, 0}, {2, 1, 63, 1, 0}, {1, 1, 63, 1, 0}, {0, 1, 63, 1, 0},
};
constexpr int32_t kMaxScans = 10;

// Any other layout: the DC in two steps, then per component the low and the
// high band.
int32_t build_script(const CoefficientImage &image, ScriptScan *out) {
    const int32_t n = image.component_count;
    const ScriptScan *fixed = nullptr;
    int32_t count = 0;
    if (n == 1) {
        fixed = kOneComponent;
        count = 6;
    } else if (n == 3 && image.color == COLOR_YCBCR) {
        fixed = kYcc;
        count = 10;
    }
    if (fixed != nullptr) {
        std::memcpy(out, fixed, sizeof(ScriptScan) * static_cast<size_t>(count));
        return count;
    }
    out[count++] = {-1, 0, 0, 0, 1};
    for (int32_t c = 0; c < n; ++c) out[count++] = {static_cast<int8_t>(c), 1, 5, 0, 0};
    out[count++] = {-1, 0, 0, 1, 0};
    for (int32_t c = 0; c < n; ++c) out[count++] = {static_cast<int8_t>(c), 6, 63, 0, 0};
    return count;
}

int32_t table_of(int32_t component) { return component == 0 ? 0 : 1; }

// Runs the block procedures of one scan over the image through the sink;
// select(c) points the sink at component c's table or statistics before
// each DC block.
template <typename Select>
void run_scan(const CoefficientImage &image, const ScriptScan &d, ProgressiveSink *sink, Select select) {
    if (d.component < 0) {
        int16_t predictors[QRL_MAX_COMPONENTS] = {};
        for_each_mcu_block(image, [&](int32_t c, const int16_t *block) {
            select(c);
            encode_dc_scan_block(sink, &predictors[c], block, d.ah, d.al);
        });
        return;
    }
    const BlockGrid &g = image.grid[d.component];
    for (int32_t y = 0; y < g.real_rows; ++y)
        for (int32_t x = 0; x < g.real_columns; ++x) {
            const int16_t *block = block_at(g, x, y);
            if (d.ah != 0)
                encode_ac_refine(sink, block, d.ss, d.se, d.al);
            else
                encode_ac_first(sink, block, d.ss, d.se, d.al);
        }
    emit_eob_run(sink);
    emit_correction_bits(sink, sink->correction, sink->correction_count);
    sink->correction_count = 0;
}

// Counts the scan's symbols, then builds, writes and installs its tables.
int32_t install_tables(JPEG_PROPERTIES *props, const CoefficientImage &image, const ScriptScan &d,
                       ProgressiveSink *sink, ScanStatistics statistics) {
    const bool dc = d.component < 0;
    if (dc && d.ah != 0) return JPEG_OK; // DC refinement bits need no table
    std::memset(statistics, 0, sizeof(ScanStatistics));
    init_sink_for_counting(sink, statistics[dc ? 0 : table_of(d.component)]);
    run_scan(image, d, sink, [&](int32_t c) { sink->statistics = statistics[table_of(c)]; });
    // A DC scan: table 0 for the first component, 1 for the others; an AC
    // scan: its component's table.
    const int32_t first = dc ? 0 : table_of(d.component);
    const int32_t last = dc ? (image.component_count > 1 ? 1 : 0) : first;
    for (int32_t id = first; id <= last; ++id) {
        uint8_t counts[16];
        uint8_t symbols[256];
        (void)make_optimal_huffman_table(statistics[id], counts, symbols);
        HUFFMAN_ENCODE_TABLE *table = dc ? &props->dc_encode_tables[id] : &props->ac_encode_tables[id];
        int32_t r = build_huffman_encode_table(counts, symbols, table);
        if (r == JPEG_OK) r = write_dht_one(&props->input, dc ? 0 : 1, id, counts, symbols);
        if (r != JPEG_OK) return r;
    }
    return JPEG_OK;
}

int32_t write_scan(JPEG_PROPERTIES *props, const CoefficientImage &image, const ScriptScan &d,
                   ProgressiveSink *sink) {
    INPUT_SOURCE *stream = &props->input;
    ScanHeader header{};
    if (d.component < 0) {
        header.count = image.component_count;
        for (int32_t c = 0; c < header.count; ++c) {
            header.component[c] = c;
            header.dc_table[c] = table_of(c);
        }
    } else {
        header.count = 1;
        header.component[0] = d.component;
        header.ac_table[0] = table_of(d.component);
    }
    header.ss = d.ss;
    header.se = d.se;
    header.ah = d.ah;
    header.al = d.al;
    int32_t r = write_scan_header(stream, image, header);
    if (r != JPEG_OK) return r;
    // The block procedures write in the narrow bit convention.
    stream->bit_count = 8;
    stream->bit_buffer = 0;
    const HUFFMAN_ENCODE_TABLE *table =
        d.component < 0 ? &props->dc_encode_tables[0] : &props->ac_encode_tables[table_of(d.component)];
    init_sink_for_writing(sink, stream, table);
    run_scan(image, d, sink, [&](int32_t c) { sink->table = &props->dc_encode_tables[table_of(c)]; });
    r = sink->error;
    if (r == JPEG_OK && stream->bit_count < 8) {
        const uint32_t pad = (1u << stream->bit_count) - 1u;
        r = put_stuffed_byte(stream, static_cast<uint32_t>(stream->bit_buffer & 0xFF) | pad);
    }
    stream->bit_buffer = 0;
    stream->bit_count = stream_uses_wide_bits(stream) ? 0 : 8;
    return r;
}

} // namespace

int32_t write_progressive_scans(JPEG_PROPERTIES *props, const CoefficientImage &image) {
    ScriptScan script[kMaxScans];
    const int32_t count = build_script(image, script);
    auto *statistics = static_cast<ScanStatistics *>(std::malloc(sizeof(ScanStatistics)));
    auto *sink = static_cast<ProgressiveSink *>(std::malloc(sizeof(ProgressiveSink)));
    int32_t r = statistics != nullptr && sink != nullptr ? JPEG_OK : JPEG_MEMORY_ERROR;
    for (int32_t i = 0; i < count && r == JPEG_OK; ++i) {
        r = install_tables(props, image, script[i], sink, *statistics);
        if (r == JPEG_OK) r = write_scan(props, image, script[i], sink);
    }
    std::free(statistics);
    std::free(sink);
    if (props->kernel_table != nullptr && props->kernel_table->simd_state_reset != nullptr)
        props->kernel_table->simd_state_reset();
    return r;
}

} // namespace qrl
