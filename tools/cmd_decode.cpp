// quorrel decode: decode a JPEG file into a PNG, PPM, PGM, PAM or BMP file,
// either with the library directly or through the qmvjpeg plug-in module.
#ifdef _WIN32
// On Windows the plug-in is a DLL: the few loader calls below map onto the
// system loader.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// This file name is searched for when no --plugin path is given; the loader's file type differs by
// platform.
#define QRL_PLUGIN_FILE "qmvjpeg.dll"
#else
#include <dlfcn.h>
#define QRL_PLUGIN_FILE "qmvjpeg.so"
#endif
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arguments.h"
#include "codec/codec.h"
#include "commands.h"
#include "decode_report.h"
#include "image_io.h"
#include "jobs.h"
#include "plugin/qmv_host.h"
#include "stream_decode.h"
#include "stream_writer.h"

namespace {

#ifdef _WIN32
// Lets the POSIX loader calls below build on Windows: the flags are ignored, dlclose returns 0 on
// success as POSIX does, and dlerror returns fixed text because the reason for the LoadLibraryA
// failure is not fetched.
constexpr int RTLD_NOW = 0, RTLD_LOCAL = 0;
void *dlopen(const char *path, int) { return reinterpret_cast<void *>(LoadLibraryA(path)); }
void *dlsym(void *module, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}
int dlclose(void *module) { return FreeLibrary(static_cast<HMODULE>(module)) != 0 ? 0 : 1; }
const char *dlerror() { return "LoadLibraryA failed"; }
#endif

using qrl_tools::ImageFormat;

// Printed on stdout for --help, or on stderr after a complaint.
const char *const kUsage =
    "usage: quorrel decode IN.jpg -o OUT.{png,ppm,pgm,pam,bmp} [options]\n"
    "  --color rgb|bgr|gray|cmyk|ycbcr  output layout (default rgb); bgr writes the\n"
    "                                   bytes as decoded; cmyk needs a .pam output;\n"
    "                                   ycbcr is written as Y, Cb, Cr per pixel\n"
    "  --fast                           fast transform family (dct_method 0)\n"
    "  --bottom-up                      decode into a bottom-up buffer\n"
    "  --pad N                          N pad bytes after every row of the buffer\n"
    "  --scale 1|2|4|8                  decode at 1/N size\n"
    "  --region X,Y,W,H                 decode only this rectangle (output pixels)\n"
    "  --smooth                         interpolate subsampled chroma\n"
    "  --incremental                    stop after every MCU and resume\n"
    "  --no-orient                      keep the stored pixel order (default: turn as the EXIF orientation says)\n"
    "  --via-plugin [--plugin PATH]     decode through the qmvjpeg module (RGB only)\n"
    "  --strict                         a damaged or cut-short file is an error: write\n"
    "                                   nothing and exit 1 (default: write what was\n"
    "                                   decoded, warn and exit 3)\n"
    "  --png-level N                    PNG zlib level 0-9 with per-row filters (9: smallest);\n"
    "                                   default: a fast setting\n"
    "The output file holds the image rows without padding, top row first.\n"
    "Four-component (CMYK, YCCK) files are converted to RGB unless --color cmyk.\n";

using qrl_tools::OutColor;
using qrl_tools::parse_int;

// The parsed command line; --plugin also sets via_plugin, and png_level starts at the fast
// default.
struct Options {
    std::string input;
    std::string output;
    qrl_tools::DecodeRequest decode;
    bool via_plugin = false;
    std::string plugin_path;
    bool strict = false;
    int png_level = qrl_tools::kDefaultPngLevel;
};

// Exit status of a decode that wrote an image of damaged or cut-short data.
constexpr int kExitDamaged = 3;

// Reports a failure the way every error of this command is reported.
int fail(const std::string &file, const std::string &message) {
    // Always returns 1, the exit status for a failed decode or write, so callers can return its
    // result directly.
    std::fprintf(stderr, "quorrel decode: %s: %s\n", file.c_str(), message.c_str());
    return 1;
}
// Turns a codec status into a message naming the step that produced it, through codec_failure.
int fail_code(const std::string &file, const char *step, int32_t code) {
    return fail(file, qrl_tools::codec_failure(step, code));
}

// Reads "X,Y,W,H": four decimal numbers from 0 to 65535, separated by single commas, with nothing
// after them. "10,20,300,200" sets a 300x200 region at (10,20); "10,20,0,5" is refused because one
// side is zero.
bool parse_region(const char *text, qrl_tools::DecodeRequest &o) {
    if (text == nullptr) return false;
    int v[4];
    const char *p = text;
    for (int i = 0; i < 4; ++i) {
        char *end = nullptr;
        const long n = std::strtol(p, &end, 10);
        // end == p catches an empty field such as "10,,3,4"; the range test also catches strtol's
        // clamped overflow.
        if (end == p || n < 0 || n > 65535) return false;
        v[i] = static_cast<int>(n);
        if (i < 3) {
            if (*end != ',') return false;
            p = end + 1;
        } else if (*end != '\0') {
            return false;
        }
    }
    if (v[2] == 0 || v[3] == 0) return false;
    o.region = true;
    o.region_x = v[0];
    o.region_y = v[1];
    o.region_w = v[2];
    o.region_h = v[3];
    return true;
}

// Returns an empty string when the arguments are valid, else the complaint.
std::string parse_options(int argc, char **argv, Options &o) {
    // Reads argv from index 1; an option that takes a value advances i past that value, and the
    // first bare argument becomes the input.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "-o" || a == "--output") {
            if (next == nullptr) return "-o needs a file name";
            o.output = next;
            ++i;
        } else if (a == "--color") {
            // A missing value becomes "", which parse_color refuses, so i never moves past the end
            // of the list.
            if (!qrl_tools::parse_color(next != nullptr ? next : "", true, o.decode.color))
                return "--color takes rgb, bgr, gray, cmyk or ycbcr";
            ++i;
        } else if (a == "--fast") {
            o.decode.fast = true;
        } else if (a == "--bottom-up") {
            o.decode.bottom_up = true;
        } else if (a == "--pad") {
            // parse_int returns false for a missing value, so a --pad at the end of the line is
            // refused.
            if (!parse_int(next, 0, 1 << 20, o.decode.pad)) return "--pad takes a byte count from 0 to 1048576";
            ++i;
        } else if (a == "--scale") {
            std::string s = next != nullptr ? next : "";
            // "1/4" is accepted as well as "4": the prefix is removed before the range and
            // power-of-two tests.
            if (s.rfind("1/", 0) == 0) s = s.substr(2);
            if (!parse_int(s.c_str(), 1, 8, o.decode.scale) || (o.decode.scale & (o.decode.scale - 1)) != 0)
                return "--scale takes 1, 2, 4 or 8";
            ++i;
        } else if (a == "--region") {
            if (!parse_region(next, o.decode)) return "--region takes X,Y,W,H with W and H at least 1";
            ++i;
        } else if (a == "--smooth") {
            o.decode.smooth = true;
        } else if (a == "--incremental") {
            o.decode.incremental = true;
        } else if (a == "--no-orient") {
            o.decode.orient = false;
        } else if (a == "--strict") {
            o.strict = true;
        } else if (a == "--png-level") {
            if (!parse_int(next, 0, 9, o.png_level)) return "--png-level takes a level from 0 to 9";
            ++i;
        } else if (a == "--via-plugin") {
            o.via_plugin = true;
        } else if (a == "--plugin") {
            if (next == nullptr) return "--plugin needs a path";
            o.plugin_path = next;
            o.via_plugin = true;
            ++i;
        } else if (a == "-h" || a == "--help") {
            return "help";
        } else if (!a.empty() && a[0] == '-') {
            return "unknown option " + a;
        } else if (o.input.empty()) {
            o.input = a;
        } else {
            return "more than one input file";
        }
    }
    if (o.input.empty()) return "no input file";
    if (o.output.empty()) return "no output file (-o OUT)";
    const qrl_tools::DecodeRequest &d = o.decode;
    // The plug-in path decodes only full-size RGB, so any option that only the library path
    // supports makes the run invalid instead of being ignored.
    if (o.via_plugin && (d.color != OutColor::rgb || d.fast || d.bottom_up || d.pad != 0 || d.scale != 1 ||
                         d.region || d.smooth || d.incremental))
        return "--via-plugin decodes RGB at full size only; it takes no other decode option";
    return {};
}

// ---- Through the plug-in module ---------------------------------------------------

// The demonstration host keeps a small table of references; its integer
// representation is the native one.
std::vector<void *> g_host_objects;
// References are one-based positions in g_host_objects, so 0 never names an object; the table only
// grows.
uint32_t host_add(void *object) {
    g_host_objects.push_back(object);
    return static_cast<uint32_t>(g_host_objects.size());
}
// A reference out of range, 0 included, resolves to 0.
uintptr_t host_resolve(uint32_t reference) {
    if (reference == 0 || reference > g_host_objects.size()) return 0;
    return reinterpret_cast<uintptr_t>(g_host_objects[reference - 1]);
}
// Keeps the low 16 bits, so 0x12345 becomes 0x2345.
uintptr_t host_int16(uint32_t value) { return value & 0xFFFFu; }
uintptr_t host_int32(uint32_t value) { return value; }
// Fills every service entry that the host does not provide.
uintptr_t host_unused(uint32_t) { return 0; }

// QMV_PLUGIN takes priority when it is set and not empty; otherwise the program's own folder is
// found and three places relative to it are tried in order, and the first readable one is used.
std::string default_plugin_path() {
    if (const char *env = std::getenv("QMV_PLUGIN"); env != nullptr && *env != '\0') return env;
    char exe[4096];
#ifdef _WIN32
    const DWORD length = GetModuleFileNameA(nullptr, exe, sizeof(exe) - 1);
    // A result that fills the buffer may have been cut short, so it counts as a failure and the
    // current folder is used instead.
    const ssize_t n = length < sizeof(exe) - 1 ? static_cast<ssize_t>(length) : 0;
#else
    // readlink writes no terminating zero, hence the one byte held back here and the explicit zero
    // written below.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
#endif
    std::string dir = ".";
    if (n > 0) {
        exe[n] = '\0';
        dir = exe;
        // Drops the program's file name: "/opt/q/bin/quorrel" leaves "/opt/q/bin".
        dir = dir.substr(0, dir.find_last_of("/\\"));
    }
    // Build tree, installed tree (bin/ and lib/quorrel/), or beside the program.
#ifndef QRL_INSTALLED_PLUGIN_DIR
#define QRL_INSTALLED_PLUGIN_DIR "../lib/quorrel"
#endif
    // Adjacent string literals join at compile time, giving paths such as "/../plugin/qmvjpeg.so".
    for (const char *rel : {"/../plugin/" QRL_PLUGIN_FILE, "/" QRL_INSTALLED_PLUGIN_DIR "/" QRL_PLUGIN_FILE,
                            "/" QRL_PLUGIN_FILE}) {
        const std::string p = dir + rel;
        if (access(p.c_str(), R_OK) == 0) return p;
    }
    // When no candidate is readable, the build-tree path is returned anyway, so the load error
    // names a concrete file.
    return dir + "/../plugin/" QRL_PLUGIN_FILE;
}

// Loads the module, checks its exports, type and tag, hands it the host services, then drives its
// handler list through create, read_header, output_size and decode; each step stops the sequence
// on a nonzero request.status. The module is unloaded before the RGB rows are copied from the
// local buffer into out.
int decode_via_plugin(const Options &o, std::vector<uint8_t> &jpeg, qrl_tools::Image &out) {
    const std::string path = o.plugin_path.empty() ? default_plugin_path() : o.plugin_path;
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char *e = dlerror();
        return fail(path, std::string("cannot load the plug-in module: ") + (e != nullptr ? e : "?"));
    }
    auto get_type = reinterpret_cast<QMV_GET_TYPE_FN>(dlsym(module, QMV_EXPORT_GET_TYPE));
    auto get_list = reinterpret_cast<QMV_GET_FUNCTIONLIST_FN>(dlsym(module, QMV_EXPORT_GET_FUNCTIONLIST));
    auto magicinfo = reinterpret_cast<QMV_MAGICINFO_FN>(dlsym(module, QMV_EXPORT_MAGICINFO));
    uint32_t tag = 0;
    const QMV_HANDLER_LIST *list = nullptr;
    // All three exports must be present, and the type and tag must match, before any handler is
    // called.
    if (get_type == nullptr || get_list == nullptr || magicinfo == nullptr || get_type() != QMV_PLUGIN_TYPE ||
        get_list(&tag, &list) != 1 || tag != QMV_PLUGIN_TAG || list == nullptr) {
        dlclose(module);
        return fail(path, "not a qmvjpeg plug-in module");
    }
    QMV_HOST_SERVICES services;
    for (auto &e : services.entry) e = host_unused;
    services.entry[QMV_SERVICE_RESOLVE] = host_resolve;
    services.entry[QMV_SERVICE_INT16] = host_int16;
    services.entry[QMV_SERVICE_INT32] = host_int32;
    // Called before any handler, so the module already has the services when it resolves
    // references.
    magicinfo(&services);

    PLUGIN_REQUEST request;
    std::memset(&request, 0, sizeof(request));
    PLUGIN_ARGS args;
    std::memset(&args, 0, sizeof(args));
    // The module sees only references: it reaches args through request.args, and the JPEG bytes
    // through args.jpeg_data.
    request.args = host_add(&args);
    args.jpeg_data = host_add(jpeg.data());
    // cmd_decode refuses files larger than 0x7FFFFFFF bytes, so the size fits in 32 bits.
    args.jpeg_size = static_cast<uint32_t>(jpeg.size());

    int rc = 0;
    std::vector<uint8_t> pixels;
    // destroy is called only after a successful create, and a failure at any later step still
    // reaches it.
    list->create(&request);
    if (request.status != 0) {
        rc = fail(o.input, "the plug-in could not create its codec record");
    } else {
        const int32_t header = list->read_header(&request);
        if (request.status != 0) {
            rc = fail_code(o.input, "plug-in header read", header);
        } else {
            list->output_size(&request);
            if (request.status != 0) {
                rc = fail(o.input, "the plug-in reported no output size");
            } else {
                // output_size fills in args.pixel_buffer_size, width and height; the buffer is
                // zeroed and registered before decode writes into it.
                pixels.assign(args.pixel_buffer_size, 0);
                args.pixel_buffer = host_add(pixels.data());
                list->decode(&request);
                if (request.status != 0) rc = fail(o.input, "the plug-in decode reported failure (status -1)");
            }
        }
        list->destroy();
    }
    dlclose(module);
    if (rc != 0) return rc;
    out.width = args.width;
    out.height = args.height;
    out.channels = 3;
    // The plug-in's rows are QMV_ROW_BYTES apart, so only the first width*3 bytes of each row are
    // copied into the unpadded image.
    const size_t row = QMV_ROW_BYTES(out.width);
    out.pixels.resize(static_cast<size_t>(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y)
        std::memcpy(&out.pixels[static_cast<size_t>(y) * out.width * 3], &pixels[row * y],
                    static_cast<size_t>(out.width) * 3);
    return 0;
}

// Decodes with the library on a record of its own.
int decode_with_library(const Options &o, std::vector<uint8_t> &jpeg, qrl_tools::Image &image,
                        const char *&tuple_type, qrl_tools::DamageReport &damage) {
    // calls counts decode calls; it is printed only for an incremental decode, where each call
    // stops after one MCU.
    uint64_t calls = 0;
    const std::string error = qrl_tools::on_fresh_record([&](JPEG_CODEC_RECORD *record) {
        // damage is filled when the data was damaged or cut short; cmd_decode decides whether that
        // counts as an error.
        return qrl_tools::decode_jpeg(record, jpeg, o.decode, image, tuple_type, calls, &damage);
    });
    if (!error.empty()) return fail(o.input, error);
    if (o.decode.incremental)
        std::printf("%s: decoded in %llu calls\n", o.input.c_str(), static_cast<unsigned long long>(calls));
    return 0;
}

} // namespace

// Checks the arguments and the output format and reads the file, then tries a strip-by-strip
// decode that streams to the output. When strips do not apply or are declined, it decodes the
// whole image with the library or the plug-in and writes it. The exit status is 0 on success, 1 on
// failure, and kExitDamaged when a damaged image was written.
int cmd_decode(int argc, char **argv) {
    Options o;
    const std::string problem = parse_options(argc, argv, o);
    if (!problem.empty()) return qrl_tools::argument_problem("decode", problem, kUsage);
    // The format is taken from the output file's extension.
    const ImageFormat format = qrl_tools::image_format_from_name(o.output);
    if (format == ImageFormat::unknown)
        return fail(o.output, "unknown output format (use .png, .ppm, .pgm, .pam or .bmp)");
    if (!qrl_tools::format_holds(format, o.decode.color))
        return fail(o.output, std::string(qrl_tools::image_format_name(format)) + " cannot hold this output" +
                                  (o.decode.color == OutColor::cmyk ? "; four-channel output goes to .pam" : ""));

    std::vector<uint8_t> jpeg;
    if (!qrl_tools::read_whole_file(o.input, jpeg)) return fail(o.input, "cannot read the file");
    if (jpeg.empty()) return fail(o.input, "the file is empty");
    // Files larger than this are refused before any decode starts.
    if (jpeg.size() > 0x7FFFFFFFu) return fail(o.input, "the file is too large");

    if (!o.via_plugin && qrl_tools::can_decode_in_strips(jpeg, o.decode)) {
        // Strip by strip: the whole image is never held in memory.
        int w = 0, h = 0, c = 0;
        bool write_failed = false, declined = false;
        const std::string error = qrl_tools::on_fresh_record([&](JPEG_CODEC_RECORD *record) {
            return qrl_tools::decode_in_strips(record, jpeg, o.decode, o.output, format, o.png_level, w, h, c,
                                               write_failed, declined);
        });
        // A write failure is blamed on the output file, and any other failure on the input.
        if (!error.empty()) return fail(write_failed ? o.output : o.input, error);
        // A declined strip decode falls through to the whole-image path below.
        if (!declined) {
            std::printf("%s: %dx%d -> %s (%s, %d channels)\n", o.input.c_str(), w, h, o.output.c_str(),
                        qrl_tools::image_format_name(format), c);
            return 0;
        }
    }

    qrl_tools::Image image;
    const char *tuple_type = nullptr;
    qrl_tools::DamageReport damage;
    const int rc =
        o.via_plugin ? decode_via_plugin(o, jpeg, image) : decode_with_library(o, jpeg, image, tuple_type, damage);
    if (rc != 0) return rc;
    // A valid_rows of zero or more marks the data as damaged or cut short.
    const bool damaged = damage.valid_rows >= 0;
    // With --strict, damage becomes an error before anything is written.
    if (damaged && o.strict) return fail(o.input, qrl_tools::damage_warning(damage));
    const std::string error = qrl_tools::write_image_streamed(o.output, format, image.pixels.data(), 0, image.width,
                                                              image.height, image.channels, tuple_type, o.png_level);
    if (!error.empty()) return fail(o.output, error);
    std::printf("%s: %dx%d -> %s (%s, %d channels%s)\n", o.input.c_str(), image.width, image.height,
                o.output.c_str(), qrl_tools::image_format_name(format), image.channels,
                o.via_plugin ? ", through the plug-in" : "");
    // The image has been written, but the warning and exit status 3 still report the damage.
    if (damaged) {
        std::fprintf(stderr, "quorrel decode: %s: warning: %s\n", o.input.c_str(),
                     qrl_tools::damage_warning(damage).c_str());
        return kExitDamaged;
    }
    return 0;
}
