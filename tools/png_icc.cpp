/*
 * Opens a PNG file with stdio, sets up libpng read state and reads only the chunks ahead of the
 * image data, copying any iCCP profile bytes into the caller's vector. ReadState owns the file and
 * the libpng structures and releases them on every return path. read_profile keeps libpng's
 * longjmp error reporting inside a frame that holds no objects with destructors.
 */
#include "png_icc.h"

#include <csetjmp>
#include <cstdio>

#ifndef QRL_HAVE_PNG
#define QRL_HAVE_PNG 1
#endif
#if QRL_HAVE_PNG
#include <png.h>
#endif

namespace qrl_tools {

#if QRL_HAVE_PNG
namespace {

struct ReadState {
    std::FILE *file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadState() {
        // The info struct is passed only once it has been created; png_destroy_read_struct then
        // frees it along with the read struct.
        if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        if (file != nullptr) std::fclose(file);
    }
};

// Reads the chunks before the image data; libpng reports its errors by
// longjmp, kept inside this function with nothing to unwind.
bool read_profile(ReadState &s, std::vector<uint8_t> &profile) {
    if (setjmp(png_jmpbuf(s.png)) != 0) return false;
    png_init_io(s.png, s.file);
    png_read_info(s.png, s.info);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep data = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(s.png, s.info, &name, &compression, &data, &length) != 0 && data != nullptr)
        profile.assign(data, data + length);
    return true;
}

} // namespace

std::string read_png_icc_profile(const std::string &path, std::vector<uint8_t> &profile) {
    profile.clear();
    ReadState s;
    s.file = std::fopen(path.c_str(), "rb");
    if (s.file == nullptr) return "cannot open the file";
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (s.png == nullptr) return "libpng: no memory";
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr) return "libpng: no memory";
    if (!read_profile(s, profile)) {
        profile.clear();
        return "libpng: the ICC profile could not be read";
    }
    return {};
}
#else
std::string read_png_icc_profile(const std::string &, std::vector<uint8_t> &profile) {
    profile.clear();
    return "PNG is not supported by this build (no libpng)";
}
#endif

} // namespace qrl_tools
