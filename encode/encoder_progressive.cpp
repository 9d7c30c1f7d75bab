// The progressive encoder: every MCU is transformed and quantized into the
// whole-image coefficient buffer, then a fixed scan script is written, each
// scan with Huffman tables optimised for it.
#include <climits>
#include <cstdint>
#include <cstring>

#include "codec/memory.h"
#include "dispatch/kernel_table.h"
#include "encode/encoder_driver.h"
#include "encode/huffman_encode.h"
#include "encode/huffman_progressive.h"
#include "encode/marker_writer.h"
#include "encode/out_stream.h"
#include "pixels/input.h"

namespace qrl {
namespace {

// One scan of a script: component -1 = a DC scan of all components.
struct ScriptScan {
    // Index into frame_components of the single component this scan codes; run_script turns -1
    // into a scan over every frame component, in frame order.
    int8_t component;
    // Copied unchanged into spectral_start, spectral_end, approx_high and approx_low of the scan.
    // For example, {0, 6, 63, 0, 2} codes coefficients 6..63 of component 0 with the low two bits
    // held back for a later refinement scan.
    uint8_t ss, se, ah, al;
};

// First passes use al=1 for DC and al=2 for the AC bands 1..5 and 6..63. Then 1..63 is refined
// from ah=2 to al=1, DC is refined to 0, and a last 1..63 scan refines to 0.
constexpr ScriptScan kGrayScript[] = {
    {-1, 0, 0, 0, 1}, {0, 1, 5, 0, 2}, {0, 6, 63, 0, 2}, {0, 1, 63, 2, 1}, {-1, 0, 0, 1, 0},
    {0, 1, 63, 1, 0},
};
// No successive approximation: every scan sends its coefficients at full precision.
constexpr ScriptScan kTwoComponentScript[] = {
    {-1, 0, 0, 0, 0}, {0, 1, 5, 0, 0}, {1, 1, 5, 0, 0}, {0, 6, 63, 0, 0}, {1, 6, 63, 0, 0},
};
// Component 0 gets the band split and two-bit approximation of the gray script. Components 2 and 1
// get one full AC band at al=1 and are refined before component 0 in the final pass.
constexpr ScriptScan kYccScript[] = {
    {-1, 0, 0, 0, 1}, {0, 1, 5, 0, 2},  {2, 1, 63, 0, 1}, {1, 1, 63, 0, 1}, {0, 6, 63, 0, 2},
    {0, 1, 63, 2, 1}, {-1, 0, 0, 1, 0}, {2, 1, 63, 1, 0}, {1, 1, 63, 1, 0}, {0, 1, 63, 1, 0},
};
constexpr ScriptScan kThreeComponentScript[] = {
    {-1, 0, 0, 0, 1}, {0, 1, 5, 0, 0},  {1, 1, 5, 0, 0},  {2, 1, 5, 0, 0},
    {-1, 0, 0, 1, 0}, {0, 6, 63, 0, 0}, {1, 6, 63, 0, 0}, {2, 6, 63, 0, 0},
};
constexpr ScriptScan kFourComponentScript[] = {
    {-1, 0, 0, 0, 1}, {0, 1, 5, 0, 0},  {1, 1, 5, 0, 0},  {2, 1, 5, 0, 0},  {3, 1, 5, 0, 0},
    {-1, 0, 0, 1, 0}, {0, 6, 63, 0, 0}, {1, 6, 63, 0, 0}, {2, 6, 63, 0, 0}, {3, 6, 63, 0, 0},
};
constexpr ScriptScan kYcckScript[] = {
    {-1, 0, 0, 0, 1}, {0, 1, 5, 0, 2},  {2, 1, 63, 0, 1}, {1, 1, 63, 0, 1},
    {3, 1, 63, 0, 0}, {0, 6, 63, 0, 2}, {0, 1, 63, 2, 1}, {-1, 0, 0, 1, 0},
    {2, 1, 63, 1, 0}, {1, 1, 63, 1, 0}, {0, 1, 63, 1, 0},
};
// Length of the longest script, kYcckScript; run_script sizes its per-scan arrays with it, so no
// script may have more scans than this.
constexpr int32_t kMaxScriptScans = 11;

// Alternatives tried on the image's coefficients when the caller asks for the
// smallest script: other splits of the luminance band, and scripts without
// successive approximation.
constexpr ScriptScan kYccSplit2Script[] = {
    {-1, 0, 0, 0, 1}, {0, 1, 2, 0, 2},  {2, 1, 63, 0, 1}, {1, 1, 63, 0, 1}, {0, 3, 63, 0, 2},
    {0, 1, 63, 2, 1}, {-1, 0, 0, 1, 0}, {2, 1, 63, 1, 0}, {1, 1, 63, 1, 0}, {0, 1, 63, 1, 0},
};
constexpr ScriptScan kYccSplit8Script[] = {
    {-1, 0, 0, 0, 1}, {0, 1, 8, 0, 2},  {2, 1, 63, 0, 1}, {1, 1, 63, 0, 1}, {0, 9, 63, 0, 2},
    {0, 1, 63, 2, 1}, {-1, 0, 0, 1, 0}, {2, 1, 63, 1, 0}, {1, 1, 63, 1, 0}, {0, 1, 63, 1, 0},
};
// Spectral selection only: every al is 0, so no refinement scans follow.
constexpr ScriptScan kYccSpectralScript[] = {
    {-1, 0, 0, 0, 0}, {0, 1, 5, 0, 0}, {2, 1, 63, 0, 0}, {1, 1, 63, 0, 0}, {0, 6, 63, 0, 0},
};
// One AC band per component, with no band split and no refinement.
constexpr ScriptScan kYccOneBandScript[] = {
    {-1, 0, 0, 0, 0}, {0, 1, 63, 0, 0}, {2, 1, 63, 0, 0}, {1, 1, 63, 0, 0},
};
constexpr ScriptScan kGraySplit2Script[] = {
    {-1, 0, 0, 0, 1}, {0, 1, 2, 0, 2}, {0, 3, 63, 0, 2}, {0, 1, 63, 2, 1}, {-1, 0, 0, 1, 0},
    {0, 1, 63, 1, 0},
};
constexpr ScriptScan kGraySplit8Script[] = {
    {-1, 0, 0, 0, 1}, {0, 1, 8, 0, 2}, {0, 9, 63, 0, 2}, {0, 1, 63, 2, 1}, {-1, 0, 0, 1, 0},
    {0, 1, 63, 1, 0},
};
constexpr ScriptScan kGraySpectralScript[] = {{-1, 0, 0, 0, 0}, {0, 1, 5, 0, 0}, {0, 6, 63, 0, 0}};
constexpr ScriptScan kGrayOneBandScript[] = {{-1, 0, 0, 0, 0}, {0, 1, 63, 0, 0}};

// A script as a pointer and scan count; {nullptr, 0} marks a channel and colour combination with
// no script.
struct Script {
    const ScriptScan *scans;
    int32_t count;
};

template <int32_t N>
constexpr Script script_of(const ScriptScan (&s)[N]) {
    // N is deduced from the array, so the count always matches the table length.
    return {s, N};
}

// Only the listed channel and colour pairs get a script; any other pair, such as three channels
// with COLOR_GRAY, falls through to {nullptr, 0}.
Script choose_script(int32_t channels, int32_t color) {
    switch (channels) {
    case 1:
        if (color == COLOR_GRAY) return script_of(kGrayScript);
        break;
    case 2:
        if (color == COLOR_OTHER) return script_of(kTwoComponentScript);
        break;
    case 3:
        if (color == COLOR_YCBCR) return script_of(kYccScript);
        if (color == COLOR_RGB || color == COLOR_OTHER) return script_of(kThreeComponentScript);
        break;
    case 4:
        if (color == COLOR_YCCK) return script_of(kYcckScript);
        if (color == COLOR_CMYK || color == COLOR_OTHER) return script_of(kFourComponentScript);
        break;
    default: break;
    }
    return {nullptr, 0};
}

// The scripts tried for a frame, the default first; one entry when the frame
// has no alternatives.
int32_t candidate_scripts(int32_t channels, int32_t color, Script out[5]) {
    // out[0] is {nullptr, 0} when choose_script has no script; the caller rejects that case before
    // any candidates are tried.
    out[0] = choose_script(channels, color);
    if (channels == 1 && color == COLOR_GRAY) {
        out[1] = script_of(kGraySplit2Script);
        out[2] = script_of(kGraySplit8Script);
        out[3] = script_of(kGraySpectralScript);
        out[4] = script_of(kGrayOneBandScript);
        return 5;
    }
    if (channels == 3 && color == COLOR_YCBCR) {
        out[1] = script_of(kYccSplit2Script);
        out[2] = script_of(kYccSplit8Script);
        out[3] = script_of(kYccSpectralScript);
        out[4] = script_of(kYccOneBandScript);
        return 5;
    }
    return 1;
}

// The buffer is MCU-major in raster order, so MCU (col, row) starts at (row * mcus_per_row + col)
// * blocks_per_mcu * 64. For 4:2:0 YCbCr, blocks_per_mcu is 4+1+1 = 6, so each MCU takes 384
// coefficients.
int32_t fill_coefficient_buffer(JPEG_PROPERTIES *props, int32_t blocks_per_mcu) {
    int16_t *out = props->coefficient_buffer;
    const McuPlan plan = plan_mcu(props);
    for (int32_t row = 0; row < props->mcu_rows; ++row) {
        for (int32_t col = 0; col < props->mcus_per_row; ++col) {
            const int32_t n = prepare_mcu(props, plan, col, row);
            // Only a negative count stops the fill. A full blocks_per_mcu blocks are copied
            // whatever count prepare_mcu returns.
            if (n < 0) return n;
            std::memcpy(out, props->mcu_buffer, static_cast<size_t>(blocks_per_mcu) * 64 * sizeof(int16_t));
            out += static_cast<size_t>(blocks_per_mcu) * 64;
        }
    }
    return JPEG_OK;
}

// Every SCAN_INFO is built first. Then, for each scan in order: statistics are gathered, the
// tables are installed with their DHT segments, the SOS is written and the scan is coded. The
// first failure stops the loop.
int32_t run_script(JPEG_PROPERTIES *props, const Script &script) {
    INPUT_SOURCE *s = &props->input;
    // scan_components points into these local arrays, so the scans are valid only during this
    // call.
    SCAN_COMPONENT components[kMaxScriptScans][QRL_MAX_COMPONENTS] = {};
    SCAN_INFO scans[kMaxScriptScans] = {};
    const int32_t f = props->frame_component_count;
    for (int32_t i = 0; i < script.count; ++i) {
        const ScriptScan &d = script.scans[i];
        SCAN_INFO &scan = scans[i];
        scan.scan_components = components[i];
        scan.spectral_start = d.ss;
        scan.spectral_end = d.se;
        scan.approx_high = d.ah;
        scan.approx_low = d.al;
        if (d.component < 0) {
            scan.scan_component_count = f;
            for (int32_t k = 0; k < f; ++k) components[i][k].component_index = k;
        } else {
            scan.scan_component_count = 1;
            components[i][0].component_index = d.component;
        }
        for (int32_t k = 0; k < scan.scan_component_count; ++k) {
            const COMPONENT_INFO &c = props->frame_components[components[i][k].component_index];
            components[i][k].h_sampling = c.h_sampling;
            components[i][k].v_sampling = c.v_sampling;
        }
    }
    // One statistics block, cleared before each scan, so every scan's tables fit that scan alone.
    // It is released on every exit after allocation.
    auto *statistics = allocate<ScanStatistics>(1);
    if (statistics == nullptr) return JPEG_MEMORY_ERROR;
    int32_t r = JPEG_OK;
    for (int32_t i = 0; i < script.count && r == JPEG_OK; ++i) {
        SCAN_INFO *scan = &scans[i];
        std::memset(*statistics, 0, sizeof(ScanStatistics));
        r = gather_scan_statistics(props, s, scan, *statistics);
        if (r != JPEG_OK) break;
        // DC refinement scans (ah != 0) match neither branch and install no table.
        const bool dc_scan = scan->spectral_start == 0 && scan->spectral_end == 0;
        if (!dc_scan) {
            // AC scans code one component. Component 0 uses table id 0 and every other component
            // id 1, matching kSelectors in encode_progressive.
            const int32_t id = scan->scan_components[0].component_index == 0 ? 0 : 1;
            r = install_optimal_table(props, (*statistics)[id], 1, id);
        } else if (scan->approx_high == 0) {
            // Predictors restart at zero for each first DC pass, since each scan's DC differences
            // are coded from zero.
            for (int32_t &p : scan->dc_predictors) p = 0;
            r = install_optimal_table(props, (*statistics)[0], 0, 0);
            // Gray has only component 0, so only DC table 0 is built.
            if (r == JPEG_OK && props->jpeg_channels != 1)
                r = install_optimal_table(props, (*statistics)[1], 0, 1);
        }
        if (r == JPEG_OK) r = write_sos_progressive(s, props, scan);
        if (r == JPEG_OK) r = encode_progressive_scan(props, s, scan);
    }
    release(statistics);
    return r;
}

// Bytes the scans of a script take (tables included), written into a scratch
// memory stream instead of the output; -1 when they do not fit it.
int64_t script_size(JPEG_PROPERTIES *props, const Script &script, uint8_t *scratch, int32_t capacity) {
    // The output stream state is saved and restored, so a trial leaves the real output untouched.
    // Tables installed during a trial stay in props, but the real run_script installs its own
    // before any scan that codes with them.
    auto *saved = allocate<INPUT_SOURCE>(1);
    if (saved == nullptr) return -1;
    *saved = props->input;
    props->input.file = nullptr;
    props->kernel_table->out_stream_open(&props->input, scratch, capacity);
    const int32_t start = props->input.position;
    int32_t r = run_script(props, script);
    if (r == JPEG_OK) r = out_stream_finish(&props->input);
    // Size is the position gained in scratch. Any failure, including running out of scratch, gives
    // -1.
    const int64_t size = r == JPEG_OK ? int64_t{props->input.position} - start : -1;
    props->input = *saved;
    release(saved);
    return size;
}

// The smallest of the candidate scripts on the coefficients in the buffer.
Script smallest_script(JPEG_PROPERTIES *props, int32_t blocks) {
    Script candidates[5];
    const int32_t n = candidate_scripts(props->jpeg_channels, props->jpeg_color, candidates);
    if (n == 1) return candidates[0];
    // Room for each candidate: twice the coefficients' own size.
    const int64_t room = static_cast<int64_t>(blocks) * 256 + 65536;
    const auto capacity = static_cast<int32_t>(room < INT32_MAX ? room : INT32_MAX);
    uint8_t *scratch = allocate<uint8_t>(static_cast<size_t>(capacity));
    // Running short of memory is not an error; the default script is used.
    if (scratch == nullptr) return candidates[0];
    Script best = candidates[0];
    int64_t best_size = -1;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t size = script_size(props, candidates[i], scratch, capacity);
        // Strictly smaller wins, so ties keep the earlier candidate, which is the default first.
        // Candidates returning -1 are skipped, and if all fail the default stays.
        if (size >= 0 && (best_size < 0 || size < best_size)) {
            best = candidates[i];
            best_size = size;
        }
    }
    release(scratch);
    return best;
}

} // namespace

int32_t encode_progressive(JPEG_PROPERTIES *props) {
    INPUT_SOURCE *s = &props->input;
    const int32_t f = props->frame_component_count;
    // f bounds every later loop over frame_components and the per-scan component arrays.
    if (f < 1 || f > QRL_MAX_COMPONENTS) return JPEG_ERR_COMP;
    const Script script = choose_script(props->jpeg_channels, props->jpeg_color);
    if (script.scans == nullptr || props->jpeg_channels != f) return JPEG_INVALID_PROPERTIES;
    // Each frame component needs a prepared forward table, except when coefficient planes with
    // planes_mode 0 are supplied.
    for (int32_t i = 0; i < f; ++i)
        if (forward_table(props, props->frame_components[i].quant_table) == nullptr &&
            !(props->coefficient_planes != nullptr && props->coefficient_planes->planes_mode == 0))
            return JPEG_NO_QUANT_TABLE;

    // Huffman tables are chosen per scan: id 0 for component 0, id 1 for the others.
    static constexpr uint8_t kSelectors[4] = {0, 1, 1, 1};
    // Both the DC and AC selectors follow the ids run_script installs: 0 for the first scan
    // component, 1 for the rest.
    std::memcpy(props->ac_table_of_scan_component, kSelectors, 4);
    std::memcpy(props->dc_table_of_scan_component, kSelectors, 4);

    int32_t blocks_per_mcu = 0;
    for (int32_t i = 0; i < f; ++i)
        blocks_per_mcu += props->frame_components[i].h_sampling * props->frame_components[i].v_sampling;
    const size_t mcus = static_cast<size_t>(props->mcus_per_row) * static_cast<size_t>(props->mcu_rows);
    // The count is zeroed before reallocating, so a failed allocation leaves a null buffer with
    // zero blocks.
    release(props->coefficient_buffer);
    props->coefficient_buffer_blocks = 0;
    // One 64-coefficient block per block of every MCU. A 640x480 4:2:0 frame has 40x30 = 1200 MCUs
    // of 6 blocks, which is 7200 blocks.
    props->coefficient_buffer = allocate<int16_t>(mcus * static_cast<size_t>(blocks_per_mcu) * 64);
    if (props->coefficient_buffer == nullptr) return JPEG_MEMORY_ERROR;
    props->coefficient_buffer_blocks = static_cast<int32_t>(mcus * static_cast<size_t>(blocks_per_mcu));

    // The scans carry no restart markers, so no DRI segment is written either.
    int32_t r = write_sof(s, props, 0xC2);
    // Pixel input is selected only when no coefficient planes are given.
    if (r == JPEG_OK && props->coefficient_planes == nullptr) r = select_input(props);
    if (r == JPEG_OK) r = fill_coefficient_buffer(props, blocks_per_mcu);
    // Script choice needs the filled coefficient buffer, and it is skipped after any earlier
    // failure.
    const Script chosen = r == JPEG_OK && props->encoder_state[kChooseScript] != 0
                              ? smallest_script(props, props->coefficient_buffer_blocks)
                              : script;
    // The chosen script's scans go to the real output, followed by EOI and the stream flush.
    if (r == JPEG_OK) r = run_script(props, chosen);
    if (r == JPEG_OK) r = write_eoi(s);
    if (r == JPEG_OK) r = out_stream_finish(s);
    return r;
}

} // namespace qrl
