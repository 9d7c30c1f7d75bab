// Lossless transforms: the stream turned, flipped, cropped and re-coded as
// the option bytes say. A transform that succeeds must write a stream the
// decoder reads back with the size it reported, and that transforms again.
#include <vector>

#include "fuzz/fuzz_common.h"

using namespace qrl_fuzz;

namespace {

// Room for the output: re-coding with the standard tables can grow a stream
// of small, odd coefficients, and the headers are copied.
constexpr int64_t kOutputSlack = 1 << 16;

JPEG_TRANSFORM request_of(const Options &o, int32_t width, int32_t height) {
    JPEG_TRANSFORM t{};
    t.transform = o.extra[4] & 7;
    t.trim = (o.extra[4] >> 3) & 1;
    t.perfect = (o.extra[4] >> 4) & 1;
    t.progressive = (o.extra[4] >> 5) & 1;
    t.optimize = (o.extra[4] >> 6) & 1;
    t.copy_segments = (o.extra[4] >> 7) & 1;
    t.crop = o.extra[5] & 1;
    // Crop values around the image's size, some of them outside it.
    t.crop_x = o.extra[6] % (width + 2);
    t.crop_y = o.extra[7] % (height + 2);
    t.crop_width = o.extra[8] % (width + 2);
    t.crop_height = o.extra[9] % (height + 2);
    return t;
}

int32_t run_transform(JPEG_CODEC_RECORD *source, std::vector<uint8_t> &out, const JPEG_TRANSFORM &t,
                      const Options &o, int32_t *width, int32_t *height) {
    JPEG_CODEC_RECORD destination;
    init_record(&destination, o);
    destination.jpeg_buffer = out.data();
    destination.jpeg_buffer_size = static_cast<int32_t>(out.size());
    const int32_t result = codec_transform(source, &destination, JPEG_IO_ENCODE_MEM, &t);
    check_code(result, "transform");
    if (result == JPEG_OK) {
        out.resize(static_cast<size_t>(destination.jpeg_buffer_size));
        *width = destination.jpeg_width;
        *height = destination.jpeg_height;
    }
    free_record(&destination);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Input input = split_input(data, size);
    StreamCopy stream(input);
    if (stream.size() == 0) return 0;
    const Options &o = input.options;
    JPEG_CODEC_RECORD source;
    init_record(&source, o);
    point_at_memory(&source, stream);
    int32_t result = codec_read(&source, JPEG_IO_READ_HEADER_MEM);
    check_code(result, "header read");
    const int64_t pixels = static_cast<int64_t>(source.jpeg_width) * source.jpeg_height;
    if (result != JPEG_OK || pixels > kMaxFramePixels) {
        free_record(&source);
        return 0;
    }
    source.props.max_scans = static_cast<int32_t>(kMaxScanPixels / (pixels > 0 ? pixels : 1));
    if (source.props.max_scans < kMinScans) source.props.max_scans = kMinScans;
    const JPEG_TRANSFORM t = request_of(o, source.jpeg_width, source.jpeg_height);

    std::vector<uint8_t> out(static_cast<size_t>(stream.size()) * 4 + kOutputSlack);
    int32_t width = 0, height = 0;
    result = run_transform(&source, out, t, o, &width, &height);
    free_record(&source);
    if (result != JPEG_OK) return 0;

    // What was written reads back, with the size reported, and transforms again.
    JPEG_CODEC_RECORD again;
    init_record(&again, o);
    again.jpeg_buffer = out.data();
    again.jpeg_buffer_size = static_cast<int32_t>(out.size());
    result = codec_read(&again, JPEG_IO_READ_HEADER_MEM);
    if (result != JPEG_OK) finding("a transformed stream's header does not read", result);
    if (again.jpeg_width != width || again.jpeg_height != height) finding("a transformed stream's size", 0);
    JPEG_TRANSFORM back{};
    back.progressive = t.progressive == 0;
    std::vector<uint8_t> second(out.size() * 4 + kOutputSlack);
    int32_t w2 = 0, h2 = 0;
    result = run_transform(&again, second, back, o, &w2, &h2);
    if (result != JPEG_OK) finding("a transformed stream does not transform again", result);
    touch(second.data(), second.size());
    free_record(&again);
    return 0;
}
