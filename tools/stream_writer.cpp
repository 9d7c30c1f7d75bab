/*
 * Writes PAM, PPM, PGM, 24-bit BMP or PNG output in steps into a temporary file named after the
 * target and the process id. open checks the request and writes the header, write_rows appends
 * rows top first and counts them in next_row_, and finish checks the count, writes any trailer,
 * closes and renames. abandon, which the destructor also runs, closes and deletes the temporary
 * file instead. BMP rows are stored bottom up, so each batch is reversed in scratch_ and written
 * at a seek offset worked out from next_row_.
 */
#include "stream_writer.h"

#include <csetjmp>
#include <cstring>

#ifdef _WIN32
#include <process.h>
#define QRL_GETPID _getpid
#define QRL_FSEEK64 _fseeki64
#else
#include <unistd.h>
#define QRL_GETPID getpid
#define QRL_FSEEK64 fseeko
#endif

#ifndef QRL_HAVE_PNG
#define QRL_HAVE_PNG 1
#endif
#if QRL_HAVE_PNG
#include <png.h>
#include <zlib.h>
#endif

namespace qrl_tools {

namespace {

constexpr uint64_t kBmpHeaderBytes = 54;

// Rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes, padded to 16.
uint64_t bmp_row_bytes(int width) { return (static_cast<uint64_t>(width) * 3 + 3) & ~uint64_t{3}; }

void put_le(uint8_t *out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// 24-bit BMP header (BITMAPINFOHEADER, bottom-up rows, 72 dpi).
void bmp_header(uint8_t (&h)[kBmpHeaderBytes], int width, int height, uint32_t data_size) {
    std::memset(h, 0, sizeof h);
    h[0] = 'B';
    h[1] = 'M';
    // File size goes at offset 2, pixel offset at 10 and info header size 40 at 14. A positive
    // height marks the rows as bottom up.
    put_le(h + 2, static_cast<uint32_t>(kBmpHeaderBytes) + data_size, 4);
    put_le(h + 10, static_cast<uint32_t>(kBmpHeaderBytes), 4);
    put_le(h + 14, 40, 4);
    put_le(h + 18, static_cast<uint32_t>(width), 4);
    put_le(h + 22, static_cast<uint32_t>(height), 4);
    put_le(h + 26, 1, 2);
    put_le(h + 28, 24, 2);
    put_le(h + 34, data_size, 4);
    // 2835 pixels per metre is about 72 dpi.
    put_le(h + 38, 2835, 4);
    put_le(h + 42, 2835, 4);
}

} // namespace

#if QRL_HAVE_PNG
struct StreamWriter::Png {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string error;
    ~Png() {
        if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    }
};

namespace {
// Stores the message in the Png state passed as the error pointer, then jumps to the latest
// setjmp, because a libpng error handler must not return.
void png_error_to_text(png_structp png, png_const_charp message) {
    auto *state = static_cast<StreamWriter::Png *>(png_get_error_ptr(png));
    state->error = std::string("libpng: ") + (message != nullptr ? message : "error");
    png_longjmp(png, 1);
}
void png_ignore_warning(png_structp, png_const_charp) {}

// The PNG header: IHDR, sRGB, then compression settings. libpng reports
// errors by a jump back here.
std::string png_start(StreamWriter::Png *s, std::FILE *file, int width, int height, int channels, int level) {
    // The Png state itself is the error pointer that png_error_to_text reads.
    s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, s, png_error_to_text, png_ignore_warning);
    if (s->png == nullptr) return "libpng: out of memory";
    s->info = png_create_info_struct(s->png);
    if (s->info == nullptr) return "libpng: out of memory";
    // Each function that calls into libpng sets its own jump point, since jumping into a frame
    // that has already returned is undefined.
    if (setjmp(png_jmpbuf(s->png)) != 0) return s->error;
    png_init_io(s->png, file);
    // Indexed by channels - 1, so 1 to 4 channels map to gray, gray + alpha, RGB and RGBA.
    static constexpr int kTypes[4] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                      PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_IHDR(s->png, s->info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 kTypes[channels - 1], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(s->png, s->info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (level == kDefaultPngLevel) {
        // Fast: every row filtered against the row above, then deflate's
        // run-length matching at its lowest level. On photographs this is
        // several times faster than the default level and the file is no
        // larger.
        png_set_compression_level(s->png, 1);
        png_set_compression_strategy(s->png, Z_RLE);
        png_set_filter(s->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    } else {
        // The given level with libpng's per-row choice of filter.
        png_set_compression_level(s->png, level);
        png_set_filter(s->png, PNG_FILTER_TYPE_BASE, level == 0 ? PNG_FILTER_NONE : PNG_ALL_FILTERS);
    }
    png_write_info(s->png, s->info);
    return {};
}

std::string png_rows(StreamWriter::Png *s, const uint8_t *rows, size_t stride, int count) {
    if (setjmp(png_jmpbuf(s->png)) != 0) return s->error;
    for (int i = 0; i < count; ++i) png_write_row(s->png, rows + stride * static_cast<size_t>(i));
    return {};
}

std::string png_end(StreamWriter::Png *s) {
    if (setjmp(png_jmpbuf(s->png)) != 0) return s->error;
    png_write_end(s->png, nullptr);
    return {};
}
} // namespace
#else
struct StreamWriter::Png {};
#endif

StreamWriter::StreamWriter() = default;
StreamWriter::~StreamWriter() { abandon(); }

void StreamWriter::abandon() {
    png_.reset();
    // The temporary file is removed only while one is open. After finish, file_ is null, so the
    // renamed output is left alone.
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
        (void)std::remove(temp_.c_str());
    }
}

std::string StreamWriter::open(const std::string &path, ImageFormat format, int width, int height, int channels,
                               const char *pam_tuple_type, int png_level) {
    // Opening again first discards any earlier unfinished output.
    abandon();
    if (width < 1 || height < 1) return "empty image";
    if (!image_format_accepts(format, channels))
        return std::string(image_format_name(format)) + " cannot hold " + std::to_string(channels) + " channels";
    if ((png_level < 0 || png_level > 9) && png_level != kDefaultPngLevel) return "the PNG level must be 0 to 9";
    // BMP sizes are 32-bit fields. At width 20000 rows are 60000 bytes, so any height above 71582
    // does not fit.
    if (format == ImageFormat::bmp && bmp_row_bytes(width) * static_cast<uint64_t>(height) + kBmpHeaderBytes >
                                          0xFFFFFFFFu)
        return "image too large for BMP";
#if !QRL_HAVE_PNG
    if (format == ImageFormat::png) return "PNG is not supported by this build (no libpng)";
#endif
    path_ = path;
    // The temporary file sits beside the target, so the final rename stays within one directory.
    temp_ = path + ".part" + std::to_string(static_cast<long>(QRL_GETPID()));
    format_ = format;
    width_ = width;
    height_ = height;
    channels_ = channels;
    next_row_ = 0;
    file_ = std::fopen(temp_.c_str(), "wb");
    if (file_ == nullptr) return "cannot create the file";
    switch (format) {
    case ImageFormat::pam: {
        static constexpr const char *kTupleTypes[4] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "CMYK"};
        // A given tuple type takes precedence; otherwise it follows the channel count, so four
        // channels default to CMYK.
        std::fprintf(file_, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", width, height,
                     channels, pam_tuple_type != nullptr ? pam_tuple_type : kTupleTypes[channels - 1]);
        break;
    }
    case ImageFormat::ppm:
    case ImageFormat::pgm:
        std::fprintf(file_, "%s\n%d %d\n255\n", format == ImageFormat::ppm ? "P6" : "P5", width, height);
        break;
    case ImageFormat::bmp: {
        const uint64_t data_size = bmp_row_bytes(width) * static_cast<uint64_t>(height);
        uint8_t header[kBmpHeaderBytes];
        // The size check above keeps data_size within 32 bits for this cast.
        bmp_header(header, width, height, static_cast<uint32_t>(data_size));
        if (std::fwrite(header, 1, sizeof header, file_) != sizeof header) return "write error";
        break;
    }
    case ImageFormat::png: {
#if QRL_HAVE_PNG
        png_ = std::make_unique<Png>();
        const std::string error = png_start(png_.get(), file_, width, height, channels, png_level);
        if (!error.empty()) return error;
#endif
        break;
    }
    case ImageFormat::unknown: return "unknown output format";
    }
    // Text headers go through buffered fprintf, so a failure there shows only in the stream's
    // error flag.
    return std::ferror(file_) != 0 ? "write error" : std::string();
}

std::string StreamWriter::write_bmp_rows(const uint8_t *rows, size_t stride, int count) {
    // Rows y0..y0+count-1 lie back to back in the file, the last one first.
    const uint64_t row_bytes = bmp_row_bytes(width_);
    scratch_.assign(row_bytes * static_cast<uint64_t>(count), 0);
    for (int i = 0; i < count; ++i) {
        const uint8_t *src = rows + stride * i;
        uint8_t *row = &scratch_[row_bytes * static_cast<uint64_t>(count - 1 - i)];
        const int c = channels_;
        for (int x = 0; x < width_; ++x) {
            // With three channels, BMP's B, G, R order takes source bytes 2, 1 and 0. Any other
            // channel count copies the first channel into all three.
            row[x * 3] = src[x * c + (c == 3 ? 2 : 0)];
            row[x * 3 + 1] = src[x * c + (c == 3 ? 1 : 0)];
            row[x * 3 + 2] = src[x * c];
        }
    }
    // Image row y is stored at file row height - 1 - y, so this batch starts at file row height -
    // next_row_ - count. With height 100, next_row_ 0 and count 16, it starts at row 84, with the
    // batch's last row first.
    const uint64_t first = kBmpHeaderBytes + row_bytes * static_cast<uint64_t>(height_ - next_row_ - count);
    if (QRL_FSEEK64(file_, static_cast<int64_t>(first), SEEK_SET) != 0) return "write error";
    if (std::fwrite(scratch_.data(), 1, scratch_.size(), file_) != scratch_.size()) return "write error";
    return {};
}

std::string StreamWriter::write_rows(const uint8_t *rows, size_t stride, int count) {
    if (file_ == nullptr) return "the output is not open";
    // Rejects writing past the image height, which also keeps the BMP seek offset from going
    // negative.
    if (count < 0 || count > height_ - next_row_) return "more rows than the image has";
    const size_t row = static_cast<size_t>(width_) * channels_;
    if (stride == 0) stride = row;
    std::string error;
    switch (format_) {
    case ImageFormat::png:
#if QRL_HAVE_PNG
        error = png_rows(png_.get(), rows, stride, count);
#endif
        break;
    case ImageFormat::bmp: error = write_bmp_rows(rows, stride, count); break;
    default:
        if (stride == row) {
            if (std::fwrite(rows, 1, row * count, file_) != row * count) error = "write error";
        } else {
            for (int i = 0; i < count && error.empty(); ++i)
                if (std::fwrite(rows + stride * i, 1, row, file_) != row) error = "write error";
        }
        break;
    }
    if (!error.empty()) return error;
    // Rows are counted only after a successful write, so after any failure finish sees an
    // incomplete image.
    next_row_ += count;
    return {};
}

std::string StreamWriter::finish() {
    if (file_ == nullptr) return "the output is not open";
    if (next_row_ != height_) return "the image is incomplete";
#if QRL_HAVE_PNG
    if (format_ == ImageFormat::png) {
        const std::string error = png_end(png_.get());
        png_.reset();
        if (!error.empty()) return error;
    }
#endif
    // Closing counts as part of the write: buffered data that fails to reach the disk shows up in
    // fclose's result.
    const bool ok = std::ferror(file_) == 0 && std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok || std::rename(temp_.c_str(), path_.c_str()) != 0) {
        (void)std::remove(temp_.c_str());
        return ok ? "cannot rename the finished file" : "write error";
    }
    return {};
}

std::string write_image_streamed(const std::string &path, ImageFormat format, const uint8_t *pixels, size_t stride,
                                 int width, int height, int channels, const char *pam_tuple_type, int png_level) {
    StreamWriter writer;
    std::string error = writer.open(path, format, width, height, channels, pam_tuple_type, png_level);
    // Each step runs only if the one before succeeded. On failure, the writer's destructor
    // abandons the temporary file.
    if (error.empty()) error = writer.write_rows(pixels, stride, height);
    if (error.empty()) error = writer.finish();
    return error;
}

} // namespace qrl_tools
