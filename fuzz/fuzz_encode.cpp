// Encoder: dimensions, channels and colours, subsampling, quality, transform
// family, progressive order, optimised tables and chosen scan scripts, restart
// interval from the input, random pixels; the output buffer is first generous,
// then exactly the room needed and one byte short. Every success must decode
// with our decoder.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_common.h"

using namespace qrl_fuzz;

namespace {

// One colour and channel combination for the image side and for the JPEG side.
struct Pair {
    int32_t image_color, image_channels, jpeg_color, jpeg_channels;
};
// Accepted pairs of the write side.
constexpr Pair kPairs[] = {
    {COLOR_GRAY, 1, COLOR_GRAY, 1},   {COLOR_GRAY, 1, COLOR_YCBCR, 3}, {COLOR_RGB, 3, COLOR_GRAY, 1},
    {COLOR_RGB, 3, COLOR_RGB, 3},     {COLOR_RGB, 3, COLOR_YCBCR, 3},  {COLOR_RGB, 4, COLOR_YCBCR, 3},
    {COLOR_BGR, 3, COLOR_YCBCR, 3},   {COLOR_BGR, 3, COLOR_GRAY, 1},   {COLOR_CMYK, 4, COLOR_CMYK, 4},
    {COLOR_CMYK, 4, COLOR_YCCK, 4},   {COLOR_YCBCR, 3, COLOR_YCBCR, 3}, {COLOR_OTHER, 2, COLOR_OTHER, 2},
};
// There are 12 pairs. An option byte taken modulo this count picks one, so any byte value selects
// a listed pair.
constexpr int32_t kPairCount = sizeof kPairs / sizeof kPairs[0];

// The codec's result code, and the byte count the codec left in jpeg_buffer_size after the write.
struct Encoded {
    int32_t result;
    int32_t written;
};

// Each call builds and frees its own record, so the three encodes of one run share no codec state.
// out is refilled with out_size zero bytes every time.
Encoded encode(const Options &options, const Pair &pair, int32_t w, int32_t h, int32_t subsampling,
               int32_t quality, bool progressive, bool optimize, int32_t restart, std::vector<uint8_t> &pixels,
               int32_t out_size, std::vector<uint8_t> *out) {
    JPEG_CODEC_RECORD record;
    init_record(&record, options);
    out->assign(static_cast<size_t>(out_size), 0);
    record.image_pixels = pixels.data();
    record.image_width = w;
    // The sign of the height carries the row order requested by the bottom_up option. The JPEG
    // side always gets the positive height.
    record.image_height = options.bottom_up ? -h : h;
    record.image_pad_bytes = options.pad;
    record.image_channels = pair.image_channels;
    record.image_color = pair.image_color;
    record.jpeg_width = w;
    record.jpeg_height = h;
    record.jpeg_channels = pair.jpeg_channels;
    record.jpeg_color = pair.jpeg_color;
    record.jpeg_subsampling = subsampling;
    record.jpeg_quality = quality;
    // An empty vector passes a null buffer rather than the data pointer of an empty vector.
    record.jpeg_buffer = out->empty() ? nullptr : out->data();
    record.jpeg_buffer_size = out_size;
    record.props.restart_interval = restart;
    // A progressive write is requested by setting props.scans_done to 1.
    if (progressive) record.props.scans_done = 1;
    record.optimize_coding = optimize ? 1 : 0;
    record.choose_scan_script = optimize ? 1 : 0; // used by progressive writes only
    const int32_t result = codec_write(&record, JPEG_IO_ENCODE_MEM);
    check_code(result, "encode");
    // The result and the written size are taken before free_record releases the record.
    const Encoded e{result, record.jpeg_buffer_size};
    free_record(&record);
    return e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Input input = split_input(data, size);
    const Options &o = input.options;
    // For example, a byte of 13 gives 13 % 12 = 1, the gray image written as YCbCr.
    const Pair &pair = kPairs[o.extra[4] % kPairCount];
    // The sizes run from 1 to 48. For example, a byte of 100 gives 1 + 100 % 48 = 5.
    const int32_t w = 1 + o.extra[5] % 48;
    const int32_t h = 1 + o.extra[6] % 48;
    int32_t subsampling = SUBSAMPLING_NONE;
    // Three JPEG channels take subsampling 0, 1 or 2.
    if (pair.jpeg_channels == 3) subsampling = o.extra[7] % 3;
    // Four channels take 0, 3 or 4. For example, a byte of 7 gives 7 % 3 = 1, which is not 0, so
    // the subsampling is 2 + 1 = 3.
    if (pair.jpeg_channels == 4) subsampling = (o.extra[7] % 3) == 0 ? 0 : 2 + o.extra[7] % 3;
    // A byte of 0 gives -1 and a byte of 102 gives 101.
    const int32_t quality = o.extra[8] % 103 - 1; // -1..101
    // In the same byte, bit 0 selects progressive, bit 3 selects optimised tables, and bits 1 and
    // 2 enable a restart interval of 0 to 4 taken from another byte.
    const bool progressive = (o.extra[9] & 1) != 0;
    const bool optimize = (o.extra[9] & 8) != 0;
    const int32_t restart = (o.extra[9] & 6) != 0 ? o.extra[10] % 5 : 0;
    // This is the bytes per row, widened to 64 bits before the multiply. For example, w = 5 with 3
    // channels and pad 2 gives 17 bytes a row.
    const int64_t line = static_cast<int64_t>(w) * pair.image_channels + o.pad;
    std::vector<uint8_t> pixels(static_cast<size_t>(line * h));
    // The pixels cycle through the stream bytes. With no stream, i * 37 gives a fixed pattern.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = input.size > 0 ? input.stream[i % input.size] : static_cast<uint8_t>(i * 37);

    std::vector<uint8_t> out;
    // The first encode gets a generous 1 MiB buffer.
    const Encoded first = encode(o, pair, w, h, subsampling, quality, progressive, optimize, restart, pixels, 1 << 20, &out);
    // A refused encode only ends the run, because check_code has already judged its result code.
    if (first.result != JPEG_OK) return 0;
    // The reported size must lie inside the buffer it was written to.
    if (first.written <= 0 || first.written > (1 << 20)) finding("encode reported a bad size", first.written);
    // These exact written bytes are the reference for the comparison below and for the decode.
    std::vector<uint8_t> encoded(out.begin(), out.begin() + first.written);

    // The same encode into exactly the room it needs (the memory stream keeps
    // one byte of the buffer unused), and into one byte less.
    const int32_t needed = first.written + 1;
    std::vector<uint8_t> again;
    // This encode must succeed, report the same size and write the same bytes as the first one.
    const Encoded exact = encode(o, pair, w, h, subsampling, quality, progressive, optimize, restart, pixels, needed, &again);
    if (exact.result != JPEG_OK || exact.written != first.written ||
        std::memcmp(again.data(), encoded.data(), encoded.size()) != 0)
        finding("encode into the exact size differs", exact.result);
    const Encoded shorter =
        encode(o, pair, w, h, subsampling, quality, progressive, optimize, restart, pixels, needed - 1, &again);
    // With one byte less the encode must return JPEG_BUFFER_TOO_SMALL, not write short output.
    if (shorter.result != JPEG_BUFFER_TOO_SMALL) finding("one byte short not refused", shorter.result);

    // Our decoder reads what our encoder wrote.
    JPEG_CODEC_RECORD record;
    init_record(&record, o);
    record.jpeg_buffer = encoded.data();
    record.jpeg_buffer_size = static_cast<int32_t>(encoded.size());
    int32_t result = codec_read(&record, JPEG_IO_READ_HEADER_MEM);
    if (result != JPEG_OK) finding("our encoder's stream: header read fails", result);
    // The header must report the width and height that were encoded.
    if (record.jpeg_width != w || record.jpeg_height != h) finding("our encoder's stream: wrong size", 0);
    Options decode = o;
    decode.layout = kLayoutOther;
    PixelBuffer decoded;
    // The decode runs only when an output buffer could be prepared for this record.
    if (prepare_output(&record, decode, w, h, &decoded)) {
        result = codec_read(&record, JPEG_IO_DECODE_MEM);
        if (result != JPEG_OK) finding("our encoder's stream does not decode", result);
        touch(decoded.bytes.data(), decoded.bytes.size());
    }
    // The record is freed on every path after init_record.
    free_record(&record);
    return 0;
}
