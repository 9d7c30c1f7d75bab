/*
 * Converts image samples of any depth to the 8-bit samples the program works with.
 * read_pnm_samples serves the PNM and PAM readers in image_io.cpp once they have parsed a header,
 * and read_png_file decodes a whole PNG through libpng; both round wider samples with rescale. The
 * PNG path keeps the file and the libpng structures in a PngReader. Errors longjmp back into
 * read_png_file and return from there, so the destructor still releases them.
 */
#include "image_read.h"

#include <csetjmp>
#include <cstring>
#include <vector>

#ifndef QRL_HAVE_PNG
#define QRL_HAVE_PNG 1
#endif
#if QRL_HAVE_PNG
#include <png.h>
#endif

namespace qrl_tools {
namespace {

// v * 255 / maxval, rounded.
inline uint8_t rescale(uint32_t v, uint32_t maxval) {
    // Values above maxval are clamped so the result stays within 0 to 255.
    if (v > maxval) v = maxval;
    // Adding maxval / 2 rounds to the nearest value: with maxval 15, v = 7 gives (1785 + 7) / 15 =
    // 119. With 16-bit input, 65535 * 255 still fits in 32 bits.
    return static_cast<uint8_t>((v * 255u + maxval / 2) / maxval);
}

} // namespace

bool read_pnm_samples(std::FILE *f, long maxval, size_t count, uint8_t *out) {
    // With maxval 255 the bytes are already 8-bit and are copied as they are.
    if (maxval == 255) return std::fread(out, 1, count, f) == count;
    const auto m = static_cast<uint32_t>(maxval);
    // Below 256, each sample is one byte and is rescaled in place.
    if (maxval < 256) {
        if (std::fread(out, 1, count, f) != count) return false;
        for (size_t i = 0; i < count; ++i) out[i] = rescale(out[i], m);
        return true;
    }
    // Above 255, each sample is two big-endian bytes, so the buffer holds twice the count.
    std::vector<uint8_t> wide(count * 2);
    if (std::fread(wide.data(), 1, wide.size(), f) != wide.size()) return false;
    for (size_t i = 0; i < count; ++i) out[i] = rescale(static_cast<uint32_t>(wide[2 * i]) << 8 | wide[2 * i + 1], m);
    return true;
}

#if QRL_HAVE_PNG
namespace {

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::FILE *file = nullptr;
    std::string error;
    ~PngReader() {
        if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        if (file != nullptr) std::fclose(file);
    }
};

// libpng error callback: stores the message in the PngReader passed as the error pointer, then
// longjmps to the setjmp in read_png_file. It never returns.
void png_failed(png_structp png, png_const_charp message) {
    auto *reader = static_cast<PngReader *>(png_get_error_ptr(png));
    reader->error = std::string("libpng: ") + message;
    png_longjmp(png, 1);
}
// Warnings are ignored.
void png_warned(png_structp, png_const_charp) {}

} // namespace

std::string read_png_file(const std::string &path, Image &out) {
    PngReader r;
    r.file = std::fopen(path.c_str(), "rb");
    if (r.file == nullptr) return "cannot open the file";
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, png_failed, png_warned);
    if (r.png == nullptr) return "libpng: out of memory";
    r.info = png_create_info_struct(r.png);
    if (r.info == nullptr) return "libpng: out of memory";
    std::vector<uint8_t> samples;
    std::vector<png_bytep> rows;
    // setjmp comes before any libpng call that can fail. The vectors are declared above it so that
    // they exist on both paths.
    if (setjmp(png_jmpbuf(r.png)) != 0) return r.error.empty() ? "libpng: read failed" : r.error;
    png_init_io(r.png, r.file);
    // Width and height are limited to 65535, as in the PNM, PAM and BMP readers.
    png_set_user_limits(r.png, 65535, 65535);
    png_read_info(r.png, r.info);
    // Palette to RGB, gray below 8 bits to 8 bits, transparency to alpha;
    // 16-bit samples stay 16-bit (big-endian) and are rounded below.
    png_set_expand(r.png);
    // Interlace handling makes png_read_image deliver complete rows even for interlaced files.
    png_set_interlace_handling(r.png);
    // The info is updated after the transforms so that the channels, depth and row bytes read
    // below describe the transformed output.
    png_read_update_info(r.png, r.info);
    const png_uint_32 width = png_get_image_width(r.png, r.info);
    const png_uint_32 height = png_get_image_height(r.png, r.info);
    const int channels = png_get_channels(r.png, r.info);
    const int depth = png_get_bit_depth(r.png, r.info);
    // After expansion, gray may still have 16 bits, so depth is either 8 or 16.
    if (channels < 1 || channels > 4 || (depth != 8 && depth != 16)) return "unsupported PNG layout";
    const size_t row_bytes = png_get_rowbytes(r.png, r.info);
    samples.resize(row_bytes * height);
    rows.resize(height);
    // Each row pointer points into one contiguous buffer of row_bytes-wide rows.
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = samples.data() + row_bytes * y;
    png_read_image(r.png, rows.data());
    png_read_end(r.png, nullptr);

    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.channels = channels;
    const size_t count = static_cast<size_t>(width) * height * channels;
    out.pixels.resize(count);
    if (depth == 8) {
        // 8-bit rows are copied without the row padding that row_bytes may carry.
        for (png_uint_32 y = 0; y < height; ++y)
            std::memcpy(&out.pixels[static_cast<size_t>(y) * width * channels], rows[y],
                        static_cast<size_t>(width) * channels);
    } else {
        for (png_uint_32 y = 0; y < height; ++y) {
            const uint8_t *src = rows[y];
            uint8_t *dst = &out.pixels[static_cast<size_t>(y) * width * channels];
            for (size_t i = 0; i < static_cast<size_t>(width) * channels; ++i)
                dst[i] = rescale(static_cast<uint32_t>(src[2 * i]) << 8 | src[2 * i + 1], 65535u);
        }
    }
    return {};
}
#else
std::string read_png_file(const std::string &, Image &) { return "PNG is not supported by this build (no libpng)"; }
#endif

} // namespace qrl_tools
