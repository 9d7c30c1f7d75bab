/*
 * Reads and writes the program's plain image files. write_image checks the size and that the
 * format can hold the channel count, replaces a zero stride with the packed row size, then hands
 * off to the PNG, PNM/PAM or BMP writer. Each writer opens its file through the File guard and
 * returns an empty string on success or a reason on failure. read_image picks a reader from the
 * file's first bytes rather than its name: PNG goes to image_read.cpp, while PNM, PAM and BMP are
 * parsed here, with sample rescaling done by read_pnm_samples.
 */
#include "image_io.h"
#include "image_read.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

// QRL_HAVE_PNG=0 (set by the build where no libpng exists, as for the
// Windows toolchains) leaves PNG out: reading or writing one is an error.
#ifndef QRL_HAVE_PNG
#define QRL_HAVE_PNG 1
#endif
#if QRL_HAVE_PNG
#include <png.h>
#endif

namespace qrl_tools {

namespace {

// Closes the file when the scope ends.
struct File {
    std::FILE *f = nullptr;
    // A failed fopen leaves f null, and every user checks f before writing.
    File(const std::string &path, const char *mode) : f(std::fopen(path.c_str(), mode)) {}
    ~File() {
        if (f != nullptr) std::fclose(f);
    }
    // Copying is deleted so that two guards never close the same FILE.
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    // Closes now and reports whether everything written reached the file.
    bool close() {
        // Checking ferror before fclose catches failures of earlier buffered writes. f is cleared
        // so the destructor does not close it a second time, and a null f reports false.
        const bool ok = f != nullptr && std::ferror(f) == 0 && std::fclose(f) == 0;
        f = nullptr;
        return ok;
    }
};

// Returns the text after the last dot, lower-cased, or an empty string when there is no dot or the
// dot sits in a directory name: "dir.v2/image" gives "" and "A.PNG" gives "png". Only '/' is
// treated as a separator.
std::string lower_extension(const std::string &path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    // The char is cast to unsigned char before tolower, because passing tolower a negative value
    // other than EOF is undefined.
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Only width * channels bytes go out per row, so any padding between rows in the stride is
// skipped.
bool write_rows(std::FILE *f, const uint8_t *pixels, size_t stride, int width, int height, int channels) {
    const size_t row = static_cast<size_t>(width) * channels;
    for (int y = 0; y < height; ++y)
        if (std::fwrite(pixels + stride * y, 1, row, f) != row) return false;
    return true;
}

#if QRL_HAVE_PNG
std::string write_png(const std::string &path, const uint8_t *pixels, size_t stride, int width, int height,
                      int channels) {
    File file(path, "wb");
    if (file.f == nullptr) return "cannot create the file";
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    // The table is indexed by channels - 1; write_image has already limited PNG to 1 to 4
    // channels.
    static constexpr png_uint_32 kFormats[4] = {PNG_FORMAT_GRAY, PNG_FORMAT_GA, PNG_FORMAT_RGB, PNG_FORMAT_RGBA};
    image.format = kFormats[channels - 1];
    // Passing the stride lets libpng step over row padding. The 0 asks for no 8-bit conversion,
    // since the samples are already 8-bit, and no colour map is given.
    const int ok = png_image_write_to_stdio(&image, file.f, 0, pixels, static_cast<png_int_32>(stride), nullptr);
    // image.message is copied before png_image_free releases the image's state.
    std::string error = ok ? std::string() : std::string("libpng: ") + image.message;
    png_image_free(&image);
    // A close failure is reported only when libpng succeeded, so a libpng message takes
    // precedence.
    if (!file.close() && error.empty()) error = "write error";
    return error;
}
#else
std::string write_png(const std::string &, const uint8_t *, size_t, int, int, int) {
    return "PNG is not supported by this build (no libpng)";
}
#endif

std::string write_pnm(const std::string &path, ImageFormat format, const uint8_t *pixels, size_t stride, int width,
                      int height, int channels, const char *tuple_type) {
    File file(path, "wb");
    if (file.f == nullptr) return "cannot create the file";
    if (format == ImageFormat::pam) {
        // The default tuple type is indexed by channels - 1, so 4 channels default to CMYK; a
        // caller's tuple_type replaces it.
        static constexpr const char *kTupleTypes[4] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "CMYK"};
        std::fprintf(file.f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", width, height,
                     channels, tuple_type != nullptr ? tuple_type : kTupleTypes[channels - 1]);
    } else {
        // PPM and PGM get the P6 or P5 header with maxval 255; write_image has already matched the
        // channel count to the format.
        std::fprintf(file.f, "%s\n%d %d\n255\n", format == ImageFormat::ppm ? "P6" : "P5", width, height);
    }
    if (!write_rows(file.f, pixels, stride, width, height, channels)) return "write error";
    return file.close() ? std::string() : "write error";
}

// Appends the low `bytes` bytes of v, least significant first, as BMP stores them: 54 with 4 bytes
// appends 36 00 00 00.
void put_le(std::vector<uint8_t> &out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// 24-bit BMP, rows bottom-up, each padded to 4 bytes; gray is expanded.
std::string write_bmp(const std::string &path, const uint8_t *pixels, size_t stride, int width, int height,
                      int channels) {
    // Rows are rounded up to a multiple of 4 bytes: width 5 gives 15 bytes, padded to 16.
    const uint64_t row_bytes = (static_cast<uint64_t>(width) * 3 + 3) & ~uint64_t{3};
    const uint64_t data_size = row_bytes * static_cast<uint64_t>(height);
    // The 54-byte header (14-byte file header plus 40-byte info header) plus the data must fit the
    // 32-bit size field. The sum is checked in 64 bits so it cannot wrap.
    if (data_size + 54 > 0xFFFFFFFFu) return "image too large for BMP";
    std::vector<uint8_t> header;
    header.push_back('B');
    header.push_back('M');
    // The fields follow in order: file size, two reserved words, pixel data offset, info header
    // size, width, positive height (rows stored bottom-up), one plane, 24 bits, no compression,
    // data size, two resolutions, and palette and important-colour counts of zero.
    put_le(header, static_cast<uint32_t>(54 + data_size), 4);
    put_le(header, 0, 4);
    put_le(header, 54, 4);
    put_le(header, 40, 4); // BITMAPINFOHEADER
    put_le(header, static_cast<uint32_t>(width), 4);
    put_le(header, static_cast<uint32_t>(height), 4);
    put_le(header, 1, 2);
    put_le(header, 24, 2);
    put_le(header, 0, 4);
    put_le(header, static_cast<uint32_t>(data_size), 4);
    // 2835 pixels per metre in each direction.
    put_le(header, 2835, 4); // 72 dpi
    put_le(header, 2835, 4);
    put_le(header, 0, 4);
    put_le(header, 0, 4);
    File file(path, "wb");
    if (file.f == nullptr) return "cannot create the file";
    if (std::fwrite(header.data(), 1, header.size(), file.f) != header.size()) return "write error";
    // The buffer is zero-filled once, and bytes past width * 3 are never overwritten, so every row
    // ends in zero padding.
    std::vector<uint8_t> row(row_bytes, 0);
    // Writing starts at the last source row because a positive height stores rows bottom-up.
    for (int y = height - 1; y >= 0; --y) {
        const uint8_t *src = pixels + stride * y;
        for (int x = 0; x < width; ++x) {
            // With one channel, all three reads take the same byte, so gray becomes equal R, G and
            // B. Pixels are then stored as B, G, R.
            const uint8_t r = src[x * channels], g = src[x * channels + (channels == 3 ? 1 : 0)],
                          b = src[x * channels + (channels == 3 ? 2 : 0)];
            row[x * 3] = b;
            row[x * 3 + 1] = g;
            row[x * 3 + 2] = r;
        }
        if (std::fwrite(row.data(), 1, row.size(), file.f) != row.size()) return "write error";
    }
    return file.close() ? std::string() : "write error";
}

// ---- Readers -----------------------------------------------------------------

// Any bit depth, palette and transparency (image_read.cpp).
std::string read_png(const std::string &path, Image &out) { return read_png_file(path, out); }

} // namespace

bool read_pnm_number(std::FILE *f, long &value) {
    int c = std::fgetc(f);
    for (;;) {
        while (c != EOF && std::isspace(c)) c = std::fgetc(f);
        if (c != '#') break;
        while (c != EOF && c != '\n') c = std::fgetc(f);
    }
    if (c == EOF || !std::isdigit(c)) return false;
    value = 0;
    while (c != EOF && std::isdigit(c)) {
        value = value * 10 + (c - '0');
        // The cap stops the accumulation long before a long could overflow.
        if (value > 1000000) return false;
        c = std::fgetc(f);
    }
    // Exactly one blank ends the header's last number; it is consumed here.
    return c != EOF && std::isspace(c);
}

namespace {

// The channel count comes from the magic: 1 for P5 and 3 for P6. read_image has already placed the
// stream after the two magic bytes, so the first number read is the width.
std::string read_pnm(std::FILE *f, int channels, Image &out) {
    long w = 0, h = 0, maxval = 0;
    if (!read_pnm_number(f, w) || !read_pnm_number(f, h) || !read_pnm_number(f, maxval))
        return "bad PNM header";
    // Capping each side at 65535 bounds the buffer at 65535 * 65535 * 3 bytes.
    if (w < 1 || h < 1 || w > 65535 || h > 65535) return "PNM size out of range";
    if (maxval < 1 || maxval > 65535) return "PNM maximum value out of range";
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    out.channels = channels;
    // The buffer is sized first so that read_pnm_samples fills exactly w * h * channels samples.
    out.pixels.assign(static_cast<size_t>(w) * h * channels, 0);
    if (!read_pnm_samples(f, maxval, out.pixels.size(), out.pixels.data())) return "PNM data cut short";
    return {};
}

// PAM (P7): WIDTH, HEIGHT, DEPTH 1..4, MAXVAL 1..65535, any TUPLTYPE, ENDHDR.
std::string read_pam(std::FILE *f, Image &out) {
    long w = 0, h = 0, depth = 0, maxval = 0;
    char line[256];
    bool ended = false;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        char key[32] = {};
        long value = 0;
        // ENDHDR is matched as a prefix, and fgets has consumed its line, so the stream stands at
        // the first sample.
        if (std::strncmp(line, "ENDHDR", 6) == 0) {
            ended = true;
            break;
        }
        // Comment lines and lines with no word are skipped.
        if (line[0] == '#' || std::sscanf(line, "%31s", key) != 1) continue;
        // The TUPLTYPE value is kept as text (its first word, up to 63 characters) and is not
        // checked.
        if (std::strcmp(key, "TUPLTYPE") == 0) {
            char type[64] = {};
            if (std::sscanf(line, "%*s %63s", type) == 1) out.pam_tuple_type = type;
            continue;
        }
        // Every other line must be a key followed by a number, and an unknown key fails the read.
        if (std::sscanf(line, "%31s %ld", key, &value) != 2) return "bad PAM header line";
        if (std::strcmp(key, "WIDTH") == 0) w = value;
        else if (std::strcmp(key, "HEIGHT") == 0) h = value;
        else if (std::strcmp(key, "DEPTH") == 0) depth = value;
        else if (std::strcmp(key, "MAXVAL") == 0) maxval = value;
        else return std::string("unknown PAM header field ") + key;
    }
    // Fields that never appeared stay at zero and so fail the range checks below.
    if (!ended) return "PAM header without ENDHDR";
    if (w < 1 || h < 1 || w > 65535 || h > 65535) return "PAM size out of range";
    if (depth < 1 || depth > 4) return "PAM depth must be 1 to 4";
    if (maxval < 1 || maxval > 65535) return "PAM maximum value out of range";
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    // The channel count follows DEPTH alone; a depth-4 file yields 4 channels whatever its tuple
    // type says.
    out.channels = static_cast<int>(depth);
    out.pixels.assign(static_cast<size_t>(w) * h * depth, 0);
    if (!read_pnm_samples(f, maxval, out.pixels.size(), out.pixels.data())) return "PAM data cut short";
    return {};
}

// Reads little-endian by building from the highest byte down: 36 00 00 00 gives 54.
uint32_t get_le(const uint8_t *p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// BMP: uncompressed 24- and 32-bit (the fourth byte is dropped) and 8-bit
// with a palette (gray when every entry is gray, else RGB); rows bottom-up or
// top-down (negative height).
std::string read_bmp(std::FILE *f, Image &out) {
    uint8_t header[54];
    // read_image has already consumed the magic, so the reader seeks back to 0. It then reads the
    // 14-byte file header and the first 40 bytes of the info header in one go.
    if (std::fseek(f, 0, SEEK_SET) != 0 || std::fread(header, 1, sizeof header, f) != sizeof header)
        return "BMP header cut short";
    // The fields are read at offsets 10 (data offset), 14 (info size), 18 (width), 22 (height), 28
    // (bit count), 30 (compression) and, below, 46 (colours used).
    const uint32_t data_offset = get_le(header + 10, 4);
    const uint32_t info_size = get_le(header + 14, 4);
    const int32_t w = static_cast<int32_t>(get_le(header + 18, 4));
    const int32_t h_signed = static_cast<int32_t>(get_le(header + 22, 4));
    const uint32_t bits = get_le(header + 28, 2);
    const uint32_t compression = get_le(header + 30, 4);
    // Info headers shorter than 40 bytes place these fields differently, so they are refused.
    if (info_size < 40) return "unsupported BMP header";
    if (compression != 0) return "compressed BMP files are not read";
    if (bits != 8 && bits != 24 && bits != 32) return "only 8-, 24- and 32-bit BMP files are read";
    const bool top_down = h_signed < 0;
    // A negative height means top-down rows. The magnitude is taken in 64 bits so that the most
    // negative int32 negates without overflow.
    const int64_t h = top_down ? -static_cast<int64_t>(h_signed) : h_signed;
    if (w < 1 || h < 1 || w > 65535 || h > 65535) return "BMP size out of range";
    uint8_t palette[256][4] = {};
    bool gray = false;
    if (bits == 8) {
        uint32_t colors = get_le(header + 46, 4);
        // A colour count of 0 means a full 256-entry palette, and counts above 256 are capped at
        // 256.
        if (colors == 0 || colors > 256) colors = 256;
        // The palette follows the info header, which starts at offset 14 and is info_size bytes
        // long. Each entry holds 4 bytes: B, G, R and one unused.
        if (std::fseek(f, 14 + static_cast<long>(info_size), SEEK_SET) != 0 ||
            std::fread(palette, 4, colors, f) != colors)
            return "BMP palette cut short";
        gray = true;
        // The image is gray only when every listed entry has equal B, G and R; each index then
        // yields one byte.
        for (uint32_t i = 0; i < colors; ++i)
            gray = gray && palette[i][0] == palette[i][1] && palette[i][1] == palette[i][2];
    }
    // File rows are padded to 4 bytes: width 3 at 24 bits is 9 bytes, padded to 12.
    const size_t row_bytes = (static_cast<size_t>(w) * bits / 8 + 3) & ~size_t{3};
    out.width = w;
    out.height = static_cast<int>(h);
    out.channels = gray ? 1 : 3;
    out.pixels.assign(static_cast<size_t>(w) * h * out.channels, 0);
    std::vector<uint8_t> row(row_bytes);
    if (std::fseek(f, static_cast<long>(data_offset), SEEK_SET) != 0) return "BMP data missing";
    for (int64_t y = 0; y < h; ++y) {
        if (std::fread(row.data(), 1, row_bytes, f) != row_bytes) return "BMP data cut short";
        // For bottom-up files, file row y goes to output row h - 1 - y, so the first row read
        // fills the last output row.
        uint8_t *dst = &out.pixels[static_cast<size_t>(top_down ? y : h - 1 - y) * w * out.channels];
        for (int32_t x = 0; x < w; ++x) {
            // In 8-bit rows each byte picks a palette entry; 24- and 32-bit pixels are read in
            // place, and the fourth byte of a 32-bit pixel is never used. Both orders are B, G, R,
            // swapped to RGB below.
            const uint8_t *bgr = bits == 8 ? palette[row[x]] : &row[static_cast<size_t>(x) * (bits / 8)];
            if (gray) {
                dst[x] = bgr[0];
            } else {
                dst[x * 3] = bgr[2];
                dst[x * 3 + 1] = bgr[1];
                dst[x * 3 + 2] = bgr[0];
            }
        }
    }
    return {};
}

} // namespace

ImageFormat image_format_from_name(const std::string &path) {
    const std::string ext = lower_extension(path);
    if (ext == "png") return ImageFormat::png;
    if (ext == "ppm") return ImageFormat::ppm;
    if (ext == "pgm") return ImageFormat::pgm;
    if (ext == "pam") return ImageFormat::pam;
    if (ext == "bmp") return ImageFormat::bmp;
    // Any other extension, or none, gives unknown, which write_image refuses.
    return ImageFormat::unknown;
}

const char *image_format_name(ImageFormat format) {
    switch (format) {
    case ImageFormat::png: return "PNG";
    case ImageFormat::ppm: return "PPM";
    case ImageFormat::pgm: return "PGM";
    case ImageFormat::pam: return "PAM";
    case ImageFormat::bmp: return "BMP";
    case ImageFormat::unknown: break;
    }
    return "unknown";
}

bool image_format_accepts(ImageFormat format, int channels) {
    switch (format) {
    case ImageFormat::png: return channels >= 1 && channels <= 4;
    case ImageFormat::ppm: return channels == 3;
    case ImageFormat::pgm: return channels == 1;
    case ImageFormat::pam: return channels >= 1 && channels <= 4;
    case ImageFormat::bmp: return channels == 1 || channels == 3;
    case ImageFormat::unknown: break;
    }
    return false;
}

std::string write_image(const std::string &path, ImageFormat format, const uint8_t *pixels, size_t stride,
                        int width, int height, int channels, const char *pam_tuple_type) {
    // This is checked first so that an empty image never creates a file.
    if (width < 1 || height < 1) return "empty image";
    // The format is refused before any file is opened: 4 channels to PPM gives "PPM cannot hold 4
    // channels", and unknown accepts nothing.
    if (!image_format_accepts(format, channels))
        return std::string(image_format_name(format)) + " cannot hold " + std::to_string(channels) + " channels";
    if (stride == 0) stride = static_cast<size_t>(width) * channels;
    switch (format) {
    case ImageFormat::png: return write_png(path, pixels, stride, width, height, channels);
    case ImageFormat::ppm:
    case ImageFormat::pgm:
    case ImageFormat::pam: return write_pnm(path, format, pixels, stride, width, height, channels, pam_tuple_type);
    case ImageFormat::bmp: return write_bmp(path, pixels, stride, width, height, channels);
    case ImageFormat::unknown: break;
    }
    return "unknown output format";
}

std::string read_image(const std::string &path, Image &image) {
    // The image is reset first so that a failed read never leaves fields from an earlier image.
    image = Image{};
    File file(path, "rb");
    if (file.f == nullptr) return "cannot open the file";
    uint8_t magic[8] = {};
    // Short files are allowed: each test below checks `got` before it reads the magic bytes.
    const size_t got = std::fread(magic, 1, sizeof(magic), file.f);
    static constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got == 8 && std::memcmp(magic, kPngSignature, 8) == 0) {
        // The PNG reader opens the file again by path, so this handle is closed first.
        file.close();
        return read_png(path, image);
    }
    if (got >= 2 && magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6')) {
        // The reader seeks past the magic, and read_pnm_number then skips the blank that follows
        // it.
        std::fseek(file.f, 2, SEEK_SET);
        return read_pnm(file.f, magic[1] == '6' ? 3 : 1, image);
    }
    // A line end must follow P7, so after the seek fgets starts at the first header line.
    if (got >= 3 && magic[0] == 'P' && magic[1] == '7' && (magic[2] == '\n' || magic[2] == '\r')) {
        std::fseek(file.f, 3, SEEK_SET);
        return read_pam(file.f, image);
    }
    if (got >= 2 && magic[0] == 'B' && magic[1] == 'M') return read_bmp(file.f, image);
    return "not a PNG, PPM (P6), PGM (P5), PAM (P7) or BMP file";
}

} // namespace qrl_tools
