// Writing an image file band by band: the header first, then rows top first
// as the decoder finishes them, the trailer last. The file is written under a
// temporary name beside the requested one and renamed at the end, so a
// failed run leaves nothing under the requested name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "image_io.h"

namespace qrl_tools {

// PNG compression when no level is asked for: the "up" row filter and
// deflate's run-length strategy at level 1 (fast). A level 0 to 9 is zlib's
// level with libpng's per-row filter choice (9: smallest file).
constexpr int kDefaultPngLevel = -1;

class StreamWriter {
public:
    StreamWriter();
    ~StreamWriter(); // abandons an unfinished file
    StreamWriter(const StreamWriter &) = delete;
    StreamWriter &operator=(const StreamWriter &) = delete;

    // Creates the temporary file and writes the header. Channel rules as for
    // write_image; `png_level` 0 to 9 or kDefaultPngLevel. Returns an empty string or the reason.
    std::string open(const std::string &path, ImageFormat format, int width, int height, int channels,
                     const char *pam_tuple_type = nullptr, int png_level = kDefaultPngLevel);
    // The next `count` rows, each `stride` bytes after the previous one.
    std::string write_rows(const uint8_t *rows, size_t stride, int count);
    // Writes the trailer, closes and renames. All rows must have been written.
    std::string finish();
    // Closes and removes the temporary file.
    void abandon();

    struct Png; // libpng state
private:
    std::string write_bmp_rows(const uint8_t *rows, size_t stride, int count);

    std::string path_, temp_;
    ImageFormat format_ = ImageFormat::unknown;
    int width_ = 0, height_ = 0, channels_ = 0, next_row_ = 0;
    std::FILE *file_ = nullptr;
    std::unique_ptr<Png> png_;
    std::vector<uint8_t> scratch_;
};

// write_image through a StreamWriter (all rows at once).
std::string write_image_streamed(const std::string &path, ImageFormat format, const uint8_t *pixels, size_t stride,
                                 int width, int height, int channels, const char *pam_tuple_type, int png_level);

} // namespace qrl_tools
