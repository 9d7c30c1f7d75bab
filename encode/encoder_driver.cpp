/*
 * Drives a sequential JPEG encode: default-table installation, the stream header with its
 * quantization and Huffman tables, per-MCU preparation (transform and quantize), and the
 * entropy-coded scan. Three bitmask words in encoder_state (kForwardTablesReady, kDcTablesReady,
 * kAcTablesReady) are set as tables are prepared and later tested by forward_table and
 * check_tables, so tables must be prepared before a scan starts. The usual order is
 * install_default_tables, write_stream_header, then encode_sequential, called again after each
 * interrupted return. With kOptimizeCoding set, the whole image is quantized into a packed store
 * first, optimal Huffman tables are built from its symbol counts, and the scan is then written
 * from that store.
 */
#include "encode/encoder_driver.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "codec/memory.h"
#include "codec/record_access.h"
#include "dispatch/kernel_table.h"
#include "encode/default_tables.h"
#include "encode/huffman_encode.h"
#include "encode/huffman_statistics.h"
#include "encode/marker_writer.h"
#include "encode/metadata_writer.h"
#include "encode/out_stream.h"
#include "pixels/input.h"
#include "transform/quant_prepare.h"

namespace qrl {
namespace {

// Even modes are file modes; only these get the stream finished into the file at the end of
// write_stream_header.
bool is_file_mode(int32_t mode) { return (mode & 1) == 0; }
// Modes 10 and 11 write only the header and its tables, closed with EOI.
bool is_tables_only(int32_t mode) { return mode == 10 || mode == 11; }
// Modes 12 and 13 skip the APP, comment, DQT and DHT segments and reuse forward tables already
// marked ready.
bool is_image_only(int32_t mode) { return mode == 12 || mode == 13; }

// The 80-entry storage of quantization slot j (8-byte aligned by codec_init).
int16_t *slot_storage(JPEG_PROPERTIES *props, int32_t j) {
    QUANT_TABLE &q = props->quant_tables[j];
    // A set coefficients pointer takes precedence over the slot's own storage.
    return q.coefficients != nullptr ? q.coefficients : q.storage;
}

void simd_reset(const JPEG_PROPERTIES *props) {
    if (props->kernel_table != nullptr && props->kernel_table->simd_state_reset != nullptr)
        props->kernel_table->simd_state_reset();
}

// Scales slot j's raw table into its storage and prepares the forward table.
// When `dqt_stream` is set, the DQT segment goes out first, with the values
// the quantizer really uses.
int32_t prepare_forward_slot(JPEG_PROPERTIES *props, int32_t j, INPUT_SOURCE *dqt_stream) {
    // Checked before scaling or writing, so an unknown method leaves both the stream and the slot
    // untouched.
    if (props->dct_method != 0 && props->dct_method != 1) return JPEG_INVALID_PROPERTIES;
    const RAW_QUANT_TABLE &raw = props->raw_quant_tables[j];
    int16_t scaled[64];
    scale_quant_table(props->jpeg_quality, raw.table, scaled);
    if (props->dct_method == 0) fast_quant_raise_last(scaled);
    // Only the low two bits pick the forward-table slot, while write_dqt receives the full
    // table_id.
    const int32_t id = raw.table_id & 3;
    if (dqt_stream != nullptr) {
        const int32_t r = write_dqt(dqt_stream, raw.table_id, 0, scaled);
        if (r != JPEG_OK) return r;
    }
    int16_t *table = slot_storage(props, j);
    std::memcpy(table, scaled, sizeof(scaled));
    // The copied table is converted in place for the chosen method; the ready bit set below is
    // what forward_table and check_tables test.
    if (props->dct_method == 0)
        prepare_quant_table_fast(table);
    else
        prepare_quant_table_accurate(table);
    props->forward_quant_tables[id] = table;
    props->encoder_state[kForwardTablesReady] |= 1 << id;
    return JPEG_OK;
}

// Builds the encode tables of every DC/AC pair of raw_huffman_tables.
int32_t build_encode_tables(JPEG_PROPERTIES *props) {
    // Raw tables come in DC/AC pairs, so a bound of 2 covers slots 0 to 3; the cap of 8 keeps a
    // larger bound inside the array. Slots lacking bits or values are skipped without error.
    for (int32_t i = 0; i < 2 * props->huffman_table_bound && i < 8; ++i) {
        const RAW_HUFFMAN_TABLE &t = props->raw_huffman_tables[i];
        if (t.bits == nullptr || t.values == nullptr) continue;
        const int32_t id = t.table_id & 3;
        // Any class other than 0 is treated as AC.
        const bool dc = t.table_class == 0;
        HUFFMAN_ENCODE_TABLE *out = dc ? &props->dc_encode_tables[id] : &props->ac_encode_tables[id];
        const int32_t r = build_huffman_encode_table(t.bits, t.values, out);
        if (r != JPEG_OK) return r;
        props->encoder_state[dc ? kDcTablesReady : kAcTablesReady] |= 1 << id;
    }
    return JPEG_OK;
}

int32_t write_app_segment(JPEG_PROPERTIES *props, INPUT_SOURCE *s) {
    // Color spaces other than RGB, CMYK and YCCK get a JFIF segment; YCCK passes 2 to write_adobe
    // where RGB and CMYK pass 0.
    switch (props->jpeg_color) {
    case COLOR_RGB:
    case COLOR_CMYK: return write_adobe(s, props, 0);
    case COLOR_YCCK: return write_adobe(s, props, 2);
    default: return write_jfif(s, props);
    }
}

// The raw table records hold non-const pointers, so the constant default tables are cast here;
// nothing may write through these pointers.
uint8_t *mutable_table(const uint8_t *t) { return const_cast<uint8_t *>(t); }

} // namespace

int32_t install_default_tables(JPEG_PROPERTIES *props) {
    bool any_quant = false;
    for (const RAW_QUANT_TABLE &t : props->raw_quant_tables)
        if (t.table != nullptr) any_quant = true;
    // The caller's custom flag counts only when some raw slot actually holds a table; otherwise
    // the two defaults replace all four slots.
    const int32_t custom_quant = any_quant ? props->custom_quant_tables : 0;
    if (custom_quant == 0) {
        props->quant_table_count = 2;
        // quant_tables_defined is set only on this default path.
        props->quant_tables_defined = 2;
        props->raw_quant_tables[0] = {mutable_table(kLuminanceQuant.v), 0};
        props->raw_quant_tables[1] = {mutable_table(kChrominanceQuant.v), 1};
        props->raw_quant_tables[2] = {nullptr, 0};
        props->raw_quant_tables[3] = {nullptr, 0};
    } else {
        // Caller tables: every slot up to the last one that holds a table.
        int32_t count = 0;
        // Gaps still count: tables in slots 0 and 2 give a count of 3, and the header loops skip
        // the empty slot 1.
        for (int32_t j = 0; j < 4; ++j)
            if (props->raw_quant_tables[j].table != nullptr) count = j + 1;
        props->quant_table_count = count;
    }

    bool any_huffman = false;
    for (const RAW_HUFFMAN_TABLE &t : props->raw_huffman_tables)
        if (t.bits != nullptr && t.values != nullptr) any_huffman = true;
    // Defaults are used when no slot holds both bits and values, or when the custom flag is zero.
    if (!any_huffman || props->custom_huffman_tables == 0) {
        props->ac_table_count = 2;
        props->dc_table_count = 2;
        props->huffman_table_bound = 2;
        RAW_HUFFMAN_TABLE *h = props->raw_huffman_tables;
        h[0] = {mutable_table(kDcLuminanceBits), mutable_table(kDcValues), 0, 0};
        h[1] = {mutable_table(kAcLuminanceBits), mutable_table(kAcLuminanceValues), 1, 0};
        h[2] = {mutable_table(kDcChrominanceBits), mutable_table(kDcValues), 0, 1};
        h[3] = {mutable_table(kAcChrominanceBits), mutable_table(kAcChrominanceValues), 1, 1};
        for (int32_t i = 4; i < 8; ++i) h[i] = {nullptr, nullptr, 0, 0};
        // Scan component 0 uses table 0 and every later scan component table 1, for both DC and
        // AC.
        static constexpr uint8_t kSelectors[4] = {0, 1, 1, 1};
        std::memcpy(props->ac_table_of_scan_component, kSelectors, 4);
        std::memcpy(props->dc_table_of_scan_component, kSelectors, 4);
    } else {
        // Caller tables: every pair up to the last slot that holds a table.
        int32_t bound = 0;
        // The bound is the last filled pair plus one: a table only in slot 5 gives i / 2 + 1 = 3,
        // so all three counts become 3.
        for (int32_t i = 0; i < 8; ++i)
            if (props->raw_huffman_tables[i].bits != nullptr &&
                props->raw_huffman_tables[i].values != nullptr)
                bound = i / 2 + 1;
        props->huffman_table_bound = bound;
        props->ac_table_count = bound;
        props->dc_table_count = bound;
    }
    return JPEG_OK;
}

void scale_quant_table(int32_t quality, const uint8_t *base, int16_t *out) {
    // Quality is clamped to 1..100. At 75 the scale is 200 - 150 = 50, so a base of 16 becomes
    // (800 + 50) / 100 = 8; at 10 the scale is 500 and 16 becomes 80.
    int32_t q = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    const int32_t scale = q < 50 ? 5000 / q : 200 - 2 * q;
    for (int32_t i = 0; i < 64; ++i) {
        const int32_t v = (base[i] * scale + 50) / 100;
        // At quality 100 the scale is 0, so every value computes to 0 and is raised to 1; results
        // never exceed 255.
        out[i] = static_cast<int16_t>(v <= 0 ? 1 : v > 255 ? 255 : v);
    }
}

const int16_t *forward_table(const JPEG_PROPERTIES *props, int32_t id) {
    if (id < 0 || id > 3) return nullptr;
    // Null until prepare_forward_slot has set this id's ready bit, which is how callers detect a
    // missing table.
    if ((props->encoder_state[kForwardTablesReady] & (1 << id)) == 0) return nullptr;
    return props->forward_quant_tables[id];
}

int32_t write_stream_header(JPEG_PROPERTIES *props) {
    INPUT_SOURCE *s = &props->input;
    KERNEL_TABLE *kt = props->kernel_table;
    kt->out_stream_open(s, props->jpeg_buffer, props->jpeg_buffer_size);
    int32_t r = write_soi(s);
    if (r != JPEG_OK) return r;
    const int32_t mode = props->io_mode;
    if (!is_image_only(mode)) {
        if ((r = write_app_segment(props, s)) != JPEG_OK) return r;
        if (mode == 8 || mode == 9) {
            if ((r = write_metadata_segments(s, record_of(props))) != JPEG_OK) return r;
        }
        if ((r = write_comment(s, props)) != JPEG_OK) return r;
        // The ready masks are cleared so only slots prepared by this header count; bits left from
        // an earlier encode would otherwise satisfy check_tables.
        props->encoder_state[kForwardTablesReady] = 0;
        props->encoder_state[kDcTablesReady] = 0;
        props->encoder_state[kAcTablesReady] = 0;
        for (int32_t j = 0; j < props->quant_table_count && j < 4; ++j) {
            if (props->raw_quant_tables[j].table == nullptr) continue;
            if ((r = prepare_forward_slot(props, j, s)) != JPEG_OK) return r;
        }
        // DHT writing and encode-table building happen only before the first scan.
        if (props->scans_done == 0) {
            // An optimised sequential encode writes its own tables before the scan.
            if (props->encoder_state[kOptimizeCoding] == 0 && (r = write_dht_all(s, props)) != JPEG_OK)
                return r;
            if ((r = build_encode_tables(props)) != JPEG_OK) return r;
        }
    } else {
        for (int32_t j = 0; j < props->quant_table_count && j < 4; ++j) {
            const RAW_QUANT_TABLE &raw = props->raw_quant_tables[j];
            // A slot whose id is already ready, for example from an earlier tables-only header, is
            // kept; others are prepared with no DQT written.
            if (raw.table == nullptr || forward_table(props, raw.table_id & 3) != nullptr) continue;
            if ((r = prepare_forward_slot(props, j, nullptr)) != JPEG_OK) return r;
        }
        if ((r = build_encode_tables(props)) != JPEG_OK) return r;
    }
    // Transform and quantizer are chosen as a pair matching the method the forward tables were
    // prepared for; any value other than 1 selects the fast pair.
    if (props->dct_method == 1) {
        kt->fdct_active = kt->fdct_accurate;
        kt->quantize_active = kt->quantize_accurate;
    } else {
        kt->fdct_active = kt->fdct_fast;
        kt->quantize_active = kt->quantize_fast;
    }
    if (is_tables_only(mode) && (r = write_eoi(s)) != JPEG_OK) return r;
    // The stream is finished only for an even mode with an open file; buffer output returns as is.
    if (s->file != nullptr && is_file_mode(mode)) return out_stream_finish(s);
    return JPEG_OK;
}

McuPlan plan_mcu(const JPEG_PROPERTIES *props) {
    McuPlan plan{};
    // One entry per block in MCU order: for 4:2:0 YCbCr, luminance at 2x2 gives four blocks with
    // its table and each chroma component one, six in all.
    for (int32_t i = 0; i < props->frame_component_count && i < QRL_MAX_COMPONENTS; ++i) {
        const COMPONENT_INFO &c = props->frame_components[i];
        const int16_t *table = forward_table(props, c.quant_table);
        // The table may be null when its id is not ready; check_tables rejects that before any MCU
        // is encoded.
        for (int32_t b = 0; b < c.h_sampling * c.v_sampling && plan.blocks < QRL_MCU_MAX_BLOCKS; ++b)
            plan.table[plan.blocks++] = table;
    }
    return plan;
}

namespace {

// Band-wise input: the rows of MCU row `row` into the band buffer, and the
// readers' cursor back to its start. Set only by codec_write, whose record
// holds these working fields.
int32_t fetch_band(JPEG_PROPERTIES *props, int32_t row) {
    // props is a member of JPEG_CODEC_RECORD, so the record is found by subtracting the member's
    // offset; this holds only for properties embedded in a record.
    auto *record = reinterpret_cast<JPEG_CODEC_RECORD *>(reinterpret_cast<char *>(props) -
                                                         offsetof(JPEG_CODEC_RECORD, props));
    const int32_t mcu_height = 8 * props->max_v_sampling;
    const int32_t first = row * mcu_height;
    // The last row may be short: with max_v_sampling 2 the MCU height is 16, and for a 100-row
    // image row 6 starts at 96 and asks for 4 rows.
    const int32_t count = std::min(mcu_height, props->image_height - first);
    // MCU heights above 16 and empty or negative row counts are rejected before the source is
    // called.
    if (record->image_row_source == nullptr || count < 1 || mcu_height > 16) return JPEG_INVALID_PROPERTIES;
    if (record->image_row_source(record->image_row_context, first, count, props->image_pixels) != 0)
        return JPEG_FILE_ERROR;
    props->input.pixel_cursor = props->image_pixels;
    return JPEG_OK;
}

} // namespace

int32_t prepare_mcu(JPEG_PROPERTIES *props, const McuPlan &plan, int32_t column, int32_t row) {
    KERNEL_TABLE *kt = props->kernel_table;
    const COEFFICIENT_PLANES *planes = props->coefficient_planes;
    // A band is fetched only at column 0, once per MCU row, and only when reading pixels rather
    // than coefficient planes.
    if (planes == nullptr && column == 0 && props->encoder_state[kBandInput] != 0) {
        const int32_t r = fetch_band(props, row);
        if (r != JPEG_OK) return r;
    }
    if (planes == nullptr) {
        // A negative reader result is an error code returned unchanged.
        const int32_t r = kt->mcu_reader(props, column, row);
        if (r < 0) return r;
    } else {
        int16_t *out = props->mcu_buffer;
        for (int32_t i = 0; i < props->frame_component_count; ++i) {
            const COMPONENT_INFO &c = props->frame_components[i];
            // Samples per plane row: h_sampling 2 with 10 MCUs per row gives 160, and column 3, h
            // 1 gives bx 7, starting 56 samples into the block row.
            const int64_t width = static_cast<int64_t>(c.h_sampling) * props->mcus_per_row * 8;
            for (int32_t v = 0; v < c.v_sampling; ++v)
                for (int32_t h = 0; h < c.h_sampling; ++h) {
                    const int64_t bx = static_cast<int64_t>(column) * c.h_sampling + h;
                    const int64_t by = static_cast<int64_t>(row) * c.v_sampling + v;
                    const int16_t *src = planes->plane[i] + by * 8 * width + bx * 8;
                    for (int32_t y = 0; y < 8; ++y)
                        std::memcpy(out + y * 8, src + y * width, 8 * sizeof(int16_t));
                    // With a nonzero planes_mode the samples are shifted down by 128 and then
                    // transformed and quantized below.
                    if (planes->planes_mode != 0)
                        for (int32_t k = 0; k < 64; ++k) out[k] = static_cast<int16_t>(out[k] - 128);
                    out += 64;
                }
        }
        // planes_mode 0 returns the copied blocks as they are, with no transform or quantization.
        if (planes->planes_mode == 0) return plan.blocks;
    }
    // Each block is transformed and then quantized while it is in cache;
    // blocks do not depend on each other, so this equals transforming the
    // whole MCU first.
    const BlockFn fdct = kt->fdct_active;
    const TableBlockFn quantize = kt->quantize_active;
    int16_t *block = props->mcu_buffer;
    for (int32_t b = 0; b < plan.blocks; ++b, block += 64) {
        fdct(block);
        quantize(block, plan.table[b]);
    }
    return plan.blocks;
}

namespace {

void release_scan(JPEG_PROPERTIES *props) {
    if (props->current_scan != nullptr) {
        release(props->current_scan->scan_components);
        release(props->current_scan);
    }
    props->encoder_state[kPendingEncode] = 0;
}

// Checks the tables every component needs before the first MCU.
int32_t check_tables(const JPEG_PROPERTIES *props, const SCAN_INFO *scan) {
    for (int32_t k = 0; k < scan->scan_component_count; ++k) {
        // Selectors are indexed by position in the scan, while the quantization table comes from
        // the frame component that position refers to.
        const int32_t dc = props->dc_table_of_scan_component[k];
        const int32_t ac = props->ac_table_of_scan_component[k];
        if (dc > 3 || ac > 3 || (props->encoder_state[kDcTablesReady] & (1 << dc)) == 0 ||
            (props->encoder_state[kAcTablesReady] & (1 << ac)) == 0)
            return JPEG_NO_HUFFMAN_TABLE;
        const COMPONENT_INFO &c = props->frame_components[scan->scan_components[k].component_index];
        if (forward_table(props, c.quant_table) == nullptr) return JPEG_NO_QUANT_TABLE;
    }
    return JPEG_OK;
}

// Encodes the MCUs of the scan from its next one on. source(column, row)
// returns the MCU's quantized blocks, or null after storing an error in *error.
template <typename Source>
int32_t mcu_loop(JPEG_PROPERTIES *props, SCAN_INFO *scan, Source source) {
    INPUT_SOURCE *s = &props->input;
    KERNEL_TABLE *kt = props->kernel_table;
    const HUFFMAN_ENCODE_TABLE *dc[QRL_MAX_COMPONENTS];
    const HUFFMAN_ENCODE_TABLE *ac[QRL_MAX_COMPONENTS];
    int32_t blocks_of[QRL_MAX_COMPONENTS];
    for (int32_t k = 0; k < scan->scan_component_count; ++k) {
        dc[k] = &props->dc_encode_tables[props->dc_table_of_scan_component[k]];
        ac[k] = &props->ac_encode_tables[props->ac_table_of_scan_component[k]];
        blocks_of[k] = scan->scan_components[k].h_sampling * scan->scan_components[k].v_sampling;
    }
    const int32_t interval = props->restart_interval;
    const int32_t last_row = props->mcu_rows - 1;
    const int32_t last_column = props->mcus_per_row - 1;
    // Encoding resumes at the saved MCU; only the first resumed row starts past column 0.
    for (int32_t row = scan->next_mcu_row; row <= last_row; ++row) {
        const int32_t first = row == scan->next_mcu_row ? scan->next_mcu_column : 0;
        for (int32_t col = first; col <= last_column; ++col) {
            int32_t error = JPEG_OK;
            const int16_t *block = source(col, row, &error);
            if (block == nullptr) return error;
            for (int32_t k = 0; k < scan->scan_component_count; ++k) {
                // The predictor runs through every block of the component in this MCU and is
                // stored back so the next MCU continues from it.
                int16_t pred = static_cast<int16_t>(scan->dc_predictors[k]);
                for (int32_t b = 0; b < blocks_of[k]; ++b) {
                    const int32_t r = kt->encode_huffman_block(s, dc[k], ac[k], &pred, block);
                    if (r != JPEG_OK) return r;
                    block += 64;
                }
                scan->dc_predictors[k] = pred;
            }
            if (interval > 0) {
                // The scan's restart_interval field counts MCUs; with an interval of 4, MCU 4
                // emits RST0, MCU 8 RST1, and MCU 36 wraps to (9 - 1) & 7 = 0.
                const int32_t count = ++scan->restart_interval;
                if (count % interval == 0) {
                    const int32_t r = write_rst(s, (count / interval - 1) & 7);
                    if (r != JPEG_OK) return r;
                    for (int32_t &p : scan->dc_predictors) p = 0;
                }
            }
            const bool last = row == last_row && col == last_column;
            // Interrupting records this MCU in roi[2] and roi[3] and saves the next one: the last
            // column of row 2 resumes at column 0 of row 3.
            if (props->interrupt_after_mcu != 0 && !last) {
                props->roi[2] = col;
                props->roi[3] = row;
                scan->next_mcu_column = col == last_column ? 0 : col + 1;
                scan->next_mcu_row = col == last_column ? row + 1 : row;
                return JPEG_INTERRUPT_OK;
            }
        }
    }
    return JPEG_OK;
}

// Replaces the current scan with one interleaved scan of every frame component.
int32_t new_full_scan(JPEG_PROPERTIES *props) {
    // Any previous scan is freed first, so a component-count failure still leaves no scan pending.
    release_scan(props);
    const int32_t f = props->frame_component_count;
    if (f < 1 || f > QRL_MAX_COMPONENTS) return JPEG_ERR_COMP;
    SCAN_INFO *scan = allocate_zeroed<SCAN_INFO>(1);
    SCAN_COMPONENT *comps = allocate_zeroed<SCAN_COMPONENT>(static_cast<size_t>(f));
    if (scan == nullptr || comps == nullptr) {
        release(scan);
        release(comps);
        return JPEG_MEMORY_ERROR;
    }
    scan->scan_components = comps;
    scan->scan_component_count = f;
    scan->spectral_start = 1;
    scan->spectral_end = 63;
    for (int32_t i = 0; i < f; ++i) {
        comps[i].component_index = i;
        comps[i].h_sampling = props->frame_components[i].h_sampling;
        comps[i].v_sampling = props->frame_components[i].v_sampling;
    }
    props->current_scan = scan;
    return JPEG_OK;
}

// Growable store of the packed blocks of the whole image.
struct PackedImage {
    uint8_t *data = nullptr;
    size_t used = 0;
    size_t capacity = 0;
    // Room for `bytes` more; false when memory runs out.
    bool reserve(size_t bytes) {
        // Capacity grows to used + 2 * max(capacity, bytes): from empty, a 600-byte request gives
        // 1200; with 1100 of 1200 used, another 600 gives 3500.
        if (capacity - used >= bytes) return true;
        size_t grown = capacity < bytes ? bytes : capacity;
        // A size that would overflow becomes 0, which fails the reservation rather than wrapping.
        grown = grown > static_cast<size_t>(-1) / 2 - used ? 0 : used + 2 * grown;
        void *p = grown == 0 ? nullptr : std::realloc(data, grown);
        // On failure realloc keeps the old block, so data stays valid and the caller still
        // releases it.
        if (p == nullptr) return false;
        data = static_cast<uint8_t *>(p);
        capacity = grown;
        return true;
    }
};

// Quantizes every MCU into a packed whole-image store while counting the
// symbols each Huffman table will code (DC prediction restarting where the
// restart markers will be), builds the optimal table of each selector in use,
// then writes the frame and the scan from the store.
int32_t optimized_scan(JPEG_PROPERTIES *props, SCAN_INFO *scan, PackedImage *image) {
    INPUT_SOURCE *s = &props->input;
    const int32_t count = scan->scan_component_count;
    // Index 0 holds DC counts and index 1 AC counts, each per table id, zeroed before counting.
    auto *statistics = allocate_zeroed<ScanStatistics>(2); // [0] DC, [1] AC
    if (statistics == nullptr) return JPEG_MEMORY_ERROR;
    int32_t blocks_of[QRL_MAX_COMPONENTS];
    int32_t *dc_counts[QRL_MAX_COMPONENTS];
    int32_t *ac_counts[QRL_MAX_COMPONENTS];
    size_t blocks_per_mcu = 0;
    for (int32_t k = 0; k < count; ++k) {
        blocks_of[k] = scan->scan_components[k].h_sampling * scan->scan_components[k].v_sampling;
        blocks_per_mcu += static_cast<size_t>(blocks_of[k]);
        dc_counts[k] = statistics[0][props->dc_table_of_scan_component[k] & 3];
        ac_counts[k] = statistics[1][props->ac_table_of_scan_component[k] & 3];
    }
    const McuPlan plan = plan_mcu(props);
    const int32_t interval = props->restart_interval;
    int16_t pred[QRL_MAX_COMPONENTS] = {};
    int32_t r = JPEG_OK;
    int32_t mcu = 0;
    for (int32_t row = 0; row < props->mcu_rows && r == JPEG_OK; ++row)
        for (int32_t col = 0; col < props->mcus_per_row; ++col) {
            // The worst-case packed size of a whole MCU is reserved up front, so packing never
            // checks bounds.
            if (!image->reserve(blocks_per_mcu * kMaxPackedBlock)) {
                r = JPEG_MEMORY_ERROR;
                // This break leaves only the column loop; the row loop's test of r stops the rest.
                break;
            }
            const int32_t n = prepare_mcu(props, plan, col, row);
            if (n < 0) {
                r = n;
                break;
            }
            const int16_t *block = props->mcu_buffer;
            for (int32_t k = 0; k < count; ++k)
                for (int32_t b = 0; b < blocks_of[k]; ++b, block += 64)
                    image->used += count_and_pack_block(block, &pred[k], dc_counts[k], ac_counts[k],
                                                        image->data + image->used);
            // Predictors reset at the same MCUs as mcu_loop's restart markers, so the counted DC
            // differences are the ones later coded.
            if (interval > 0 && ++mcu % interval == 0)
                for (int16_t &p : pred) p = 0;
        }
    // The frame header is written after the counting pass; the optimal DHT segments follow it, one
    // per distinct table.
    if (r == JPEG_OK) r = write_sof(s, props, 0xC0);
    uint32_t done[2] = {0, 0};
    for (int32_t k = 0; k < count && r == JPEG_OK; ++k)
        for (int32_t table_class = 0; table_class < 2 && r == JPEG_OK; ++table_class) {
            const int32_t id = (table_class == 0 ? props->dc_table_of_scan_component[k]
                                                 : props->ac_table_of_scan_component[k]) & 3;
            // done holds one bit per id for each class, so a table shared by several components is
            // built and written once.
            if ((done[table_class] & (1u << id)) != 0) continue;
            done[table_class] |= 1u << id;
            r = install_optimal_table(props, statistics[table_class][id], table_class, id);
        }
    release(statistics);
    if (r == JPEG_OK && interval != 0) r = write_dri(s, interval);
    if (r == JPEG_OK) r = write_sos_sequential(s, props, scan);
    if (r != JPEG_OK) return r;
    // The second pass unpacks the blocks in the order they were packed; the lambda ignores
    // position and never fails.
    const uint8_t *next = image->data;
    r = mcu_loop(props, scan, [&](int32_t, int32_t, int32_t *) -> const int16_t * {
        int16_t *block = props->mcu_buffer;
        for (size_t b = 0; b < blocks_per_mcu; ++b, block += 64) next += unpack_block(next, block);
        return props->mcu_buffer;
    });
    simd_reset(props);
    return r;
}

int32_t encode_sequential_optimized(JPEG_PROPERTIES *props) {
    INPUT_SOURCE *s = &props->input;
    int32_t r = new_full_scan(props);
    if (r != JPEG_OK) return r;
    SCAN_INFO *scan = props->current_scan;
    PackedImage image;
    // select_input runs only when pixels, not coefficient planes, feed the encoder.
    if ((r = check_tables(props, scan)) == JPEG_OK &&
        (props->coefficient_planes != nullptr || (r = select_input(props)) == JPEG_OK))
        r = optimized_scan(props, scan, &image);
    // The packed store and the scan are freed on every path; EOI and the finish follow only on
    // success.
    release(image.data);
    release_scan(props);
    if (r == JPEG_OK) r = write_eoi(s);
    if (r == JPEG_OK) r = out_stream_finish(s);
    return r;
}

} // namespace

int32_t install_optimal_table(JPEG_PROPERTIES *props, const int32_t *statistics, int32_t table_class, int32_t id) {
    uint8_t counts[16];
    uint8_t symbols[256];
    (void)make_optimal_huffman_table(statistics, counts, symbols);
    HUFFMAN_ENCODE_TABLE *table = table_class == 0 ? &props->dc_encode_tables[id] : &props->ac_encode_tables[id];
    int32_t r = build_huffman_encode_table(counts, symbols, table);
    if (r == JPEG_OK) r = write_dht_one(&props->input, table_class, id, counts, symbols);
    if (r == JPEG_OK) props->encoder_state[table_class == 0 ? kDcTablesReady : kAcTablesReady] |= 1 << id;
    return r;
}

int32_t encode_sequential(JPEG_PROPERTIES *props) {
    INPUT_SOURCE *s = &props->input;
    int32_t r = JPEG_OK;
    // The optimized path encodes the whole image in this one call.
    if (props->encoder_state[kOptimizeCoding] != 0) return encode_sequential_optimized(props);
    // A nonzero kPendingEncode with a live scan means an interrupted encode, which resumes without
    // rewriting headers.
    if (props->encoder_state[kPendingEncode] == 0 || props->current_scan == nullptr) {
        if ((r = new_full_scan(props)) != JPEG_OK) return r;
        SCAN_INFO *scan = props->current_scan;
        if ((r = check_tables(props, scan)) != JPEG_OK ||
            (r = write_sof(s, props, 0xC0)) != JPEG_OK ||
            (props->restart_interval != 0 && (r = write_dri(s, props->restart_interval)) != JPEG_OK) ||
            (r = write_sos_sequential(s, props, scan)) != JPEG_OK || (r = out_stream_finish(s)) != JPEG_OK ||
            (props->coefficient_planes == nullptr && (r = select_input(props)) != JPEG_OK)) {
            release_scan(props);
            return r;
        }
        // Storing io_mode + 1 keeps the marker nonzero even for mode 0.
        props->encoder_state[kPendingEncode] = props->io_mode + 1;
    }
    const McuPlan plan = plan_mcu(props);
    r = mcu_loop(props, props->current_scan, [&](int32_t col, int32_t row, int32_t *error) -> const int16_t * {
        const int32_t n = prepare_mcu(props, plan, col, row);
        if (n >= 0) return props->mcu_buffer;
        *error = n;
        return nullptr;
    });
    simd_reset(props);
    if (r == JPEG_OK) {
        release_scan(props);
        r = write_eoi(s);
        if (r == JPEG_OK) r = out_stream_finish(s);
    } else if (r == JPEG_INTERRUPT_OK || r == JPEG_ROI_OK) {
        props->interrupt_after_mcu = 0;
    } else {
        release_scan(props);
    }
    return r;
}

} // namespace qrl
