/*
 * Implements the shared fuzz helpers. split_input turns the input's leading bytes, or a hash of a
 * stream that starts with 0xFF, into Options. init_record sets QUORREL_USECPU before codec_init
 * and applies the transform choices after it. prepare_output runs after a header read: it lowers
 * the scan limit for large frames, steers the layout towards one the decoder accepts, allocates
 * the caller buffer and fills the image_* fields. The comparison, touch and temporary-file helpers
 * turn a bad outcome into an abort through finding.
 */
#include "fuzz/fuzz_common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace qrl_fuzz {
namespace {

// Indexed by bytes[1] % 5, so each option byte picks one of these five processor classes.
constexpr int32_t kCpuClasses[] = {0, 3, 4, 5, 6};

// Adds a constant, then applies two xor-shift-multiply rounds, so neighbouring inputs give
// unrelated outputs.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// FNV-1a over the size, the first and the last 64 bytes.
uint64_t stream_hash(const uint8_t *data, std::size_t size) {
    // Seeding with the size separates streams that share head and tail but differ in length. Below
    // 128 bytes the ranges overlap: for size 100 it hashes bytes 0..63 and then 36..99.
    uint64_t h = 1469598103934665603ull ^ size;
    const std::size_t head = size < 64 ? size : 64;
    for (std::size_t i = 0; i < head; ++i) h = (h ^ data[i]) * 1099511628211ull;
    const std::size_t tail_start = size > 64 ? size - 64 : 0;
    for (std::size_t i = tail_start; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

// Volatile, so that the reads in touch cannot be optimised away.
volatile uint64_t g_sink = 0;

} // namespace

// Returns bits 16..47 of the mixed state.
uint32_t Rng::next() {
    state = mix(state);
    return static_cast<uint32_t>(state >> 16);
}

Input split_input(const uint8_t *data, std::size_t size) {
    Input input{};
    uint8_t bytes[kOptionBytes] = {};
    // An empty input takes the hash branch. For a 5-byte input all 5 bytes become options, the
    // stream is empty and option bytes 5..15 stay zero.
    if (size > 0 && data[0] != 0xFF) {
        const std::size_t n = size < kOptionBytes ? size : kOptionBytes;
        std::memcpy(bytes, data, n);
        input.stream = data + n;
        input.size = size - n;
    } else {
        uint64_t h = stream_hash(data, size);
        // Fills the 16 option bytes with two successive 8-byte mixes of the hash, copied in host
        // byte order.
        for (std::size_t i = 0; i < kOptionBytes; i += 8) {
            h = mix(h);
            std::memcpy(bytes + i, &h, 8);
        }
        input.stream = data;
        input.size = size;
    }
    Options &o = input.options;
    std::memcpy(o.extra, bytes, kOptionBytes);
    // bytes[2] holds bit 0 dct, bit 1 smooth, bits 2-3 scale exponent, bits 4-5 pad and bit 6
    // bottom_up. For 0x2D this gives dct 1, smooth 0, scale 8, pad 2 and top-down.
    o.cpu_class = kCpuClasses[bytes[1] % 5];
    o.dct_method = bytes[2] & 1;
    o.smooth = (bytes[2] >> 1) & 1;
    o.layout = bytes[3] % kLayoutCount;
    o.scale = 1 << ((bytes[2] >> 2) & 3);
    o.pad = (bytes[2] >> 4) & 3;
    o.bottom_up = ((bytes[2] >> 6) & 1) != 0;
    return input;
}

void finding(const char *what, int32_t code) {
    std::fprintf(stderr, "FUZZ FINDING: %s (code %d)\n", what, static_cast<int>(code));
    std::fflush(stderr);
    std::abort();
}

// Only a caught processor fault aborts; every other code is an ordinary result.
void check_code(int32_t code, const char *what) {
    if (code == JPEG_EXCEPTION_DETECTED) finding(what, code);
}

void init_record(JPEG_CODEC_RECORD *record, const Options &options) {
    char value[8];
    std::snprintf(value, sizeof value, "%d", static_cast<int>(options.cpu_class));
    // Must precede codec_init so that initialisation sees the class; an existing value is
    // overwritten.
    setenv("QUORREL_USECPU", value, 1);
    // The props are set after codec_init so that its defaults do not replace them.
    std::memset(record, 0, sizeof *record);
    const int32_t result = codec_init(record);
    if (result != JPEG_OK) finding("codec_init failed", result);
    record->props.dct_method = options.dct_method;
    record->props.smooth_upsampling = options.smooth;
}

void free_record(JPEG_CODEC_RECORD *record) {
    const int32_t result = codec_free(record);
    if (result != JPEG_OK) finding("codec_free failed", result);
}

void point_at_memory(JPEG_CODEC_RECORD *record, StreamCopy &stream) {
    record->jpeg_buffer = stream.data();
    record->jpeg_buffer_size = stream.size();
}

// Rounds up: size 10 at scale 4 gives 3.
int32_t scaled_size(int32_t size, int32_t scale) { return (size + scale - 1) / scale; }

int32_t decode_mode_for_scale(int32_t scale, bool file) {
    int32_t mode = JPEG_IO_DECODE_MEM;
    if (scale == 2) mode = JPEG_IO_DECODE_HALF_MEM;
    if (scale == 4) mode = JPEG_IO_DECODE_QUARTER_MEM;
    if (scale == 8) mode = JPEG_IO_DECODE_EIGHTH_MEM;
    // The file modes are taken as one below their memory counterparts.
    return file ? mode - 1 : mode;
}

bool prepare_output(JPEG_CODEC_RECORD *record, const Options &options, int32_t width,
                    int32_t height, PixelBuffer *out) {
    if (width <= 0 || height <= 0) return false;
    // A negative height counts by its magnitude.
    const int64_t frame_height = record->jpeg_height < 0 ? -static_cast<int64_t>(record->jpeg_height)
                                                         : record->jpeg_height;
    const int64_t frame_pixels = static_cast<int64_t>(record->jpeg_width) * frame_height;
    if (frame_pixels > kMaxFramePixels) return false;
    const int64_t budget = options.smooth != 0 ? kMaxSmoothScanPixels : kMaxScanPixels;
    // For a frame of 2,000,000 pixels the budget allows 16,777,216 / 2,000,000 = 8 scans. With
    // smoothing it allows 2, which is raised to kMinScans (4).
    if (frame_pixels > 0 && budget / frame_pixels < record->props.max_scans) {
        const int64_t scans = budget / frame_pixels;
        record->props.max_scans = scans < kMinScans ? kMinScans : static_cast<int32_t>(scans);
    }
    int32_t layout = options.layout;
    const int32_t jpeg_color = record->jpeg_color;
    // Steer the request towards a pair the validation accepts, so that most
    // inputs reach the decoder.
    if ((jpeg_color == COLOR_CMYK || jpeg_color == COLOR_YCCK) && layout != kLayoutOther)
        layout = kLayoutCmyk;
    if (jpeg_color == COLOR_RGB && (layout == kLayoutGray || layout == kLayoutPacked422 ||
                                    layout == kLayoutYcc3))
        layout = kLayoutRgb;
    if (jpeg_color == COLOR_GRAY && (layout == kLayoutPacked422 || layout == kLayoutYcc3))
        layout = kLayoutGray;
    // These defaults serve kLayoutRgb.
    int32_t color = COLOR_RGB;
    int32_t channels = 3;
    int32_t subsampling = SUBSAMPLING_NONE;
    switch (layout) {
    case kLayoutRgb: break;
    case kLayoutBgr: color = COLOR_BGR; break;
    case kLayoutGray: color = COLOR_GRAY; channels = 1; break;
    case kLayoutCmyk: color = COLOR_CMYK; channels = 4; break;
    case kLayoutPacked422:
        color = COLOR_YCBCR;
        channels = 2;
        subsampling = SUBSAMPLING_2X1;
        break;
    case kLayoutYcc3: color = COLOR_YCBCR; break;
    default:
        color = COLOR_OTHER;
        // Uses the frame's component count when it lies in 1..255, else 1, and also marks the
        // record's jpeg_color as COLOR_OTHER.
        channels = record->jpeg_channels >= 1 && record->jpeg_channels <= 255 ? record->jpeg_channels : 1;
        record->jpeg_color = COLOR_OTHER;
        break;
    }
    out->width = width;
    out->height = height;
    out->channels = channels;
    out->pad = options.pad;
    // Width 10, 3 channels and pad 2 give 32 bytes per row; with 5 rows that is 160 bytes.
    const int64_t bytes = out->line_bytes() * height;
    if (bytes <= 0 || bytes > kMaxPixelBytes) return false;
    // The 0xA5 pattern makes bytes the decoder never wrote differ from zero.
    out->bytes.assign(static_cast<std::size_t>(bytes), 0xA5);
    record->image_pixels = out->bytes.data();
    record->image_width = width;
    // Bottom-up is requested by negating the height; the buffer still holds the same number of
    // rows.
    record->image_height = options.bottom_up ? -height : height;
    record->image_pad_bytes = options.pad;
    record->image_channels = channels;
    record->image_color = color;
    record->image_subsampling = subsampling;
    return true;
}

uint64_t touch(const uint8_t *bytes, std::size_t size) {
    uint64_t sum = 0;
    // Wrapping polynomial checksum; reading each byte lets the sanitizers check it.
    for (std::size_t i = 0; i < size; ++i) sum = sum * 31 + bytes[i];
    g_sink = g_sink + sum;
    return sum;
}

void expect_same_pixels(const PixelBuffer &a, const PixelBuffer &b, const char *what) {
    // A geometry mismatch reports -1000 and a row mismatch -1001.
    if (a.width != b.width || a.height != b.height || a.channels != b.channels)
        finding(what, -1000);
    const int64_t line_a = a.line_bytes();
    const int64_t line_b = b.line_bytes();
    // Only width times channels bytes per row are compared, and each buffer is stepped by its own
    // line length, so the pad bytes may differ.
    const std::size_t visible = static_cast<std::size_t>(a.width) * a.channels;
    for (int32_t y = 0; y < a.height; ++y) {
        if (std::memcmp(a.bytes.data() + y * line_a, b.bytes.data() + y * line_b, visible) != 0) {
            std::fprintf(stderr, "pixel rows differ at row %d\n", static_cast<int>(y));
            finding(what, -1001);
        }
    }
}

const char *write_temp_file(const uint8_t *bytes, std::size_t size, int32_t slot) {
    static char paths[2][256];
    // slot & 1 selects one of two static paths. Each is built once and then reused, so each call
    // overwrites that slot's file, and the returned pointer stays valid.
    char *path = paths[slot & 1];
    if (path[0] == 0) {
        const char *dir = std::getenv("TMPDIR");
        if (dir == nullptr || dir[0] == 0) dir = "/tmp";
        std::snprintf(path, sizeof paths[0], "%s/qrl-fuzz-%d-%d.jpg", dir, static_cast<int>(getpid()),
                      static_cast<int>(slot & 1));
    }
    std::FILE *file = std::fopen(path, "wb");
    if (file == nullptr) finding("cannot write the temporary file", 0);
    // An empty stream leaves an empty file without calling fwrite.
    if (size > 0 && std::fwrite(bytes, 1, size, file) != size) finding("short temporary write", 0);
    std::fclose(file);
    return path;
}

} // namespace qrl_fuzz
