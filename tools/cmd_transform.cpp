// quorrel transform IN.jpg -o OUT.jpg [options]: turns, flips and crops a
// JPEG file without decoding it to pixels (codec_transform).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "arguments.h"
#include "codec/codec.h"
#include "commands.h"

namespace {

// Shown through argument_problem both for --help and for every parse error.
const char *const kUsage =
    "usage: quorrel transform IN.jpg -o OUT.jpg [options]\n"
    "Turns, flips or crops a JPEG file losslessly: the quantized coefficients are\n"
    "moved, never decoded to pixels and encoded again.\n"
    "  --rotate 90|180|270         turn clockwise\n"
    "  --flip horizontal|vertical  mirror left-right or top-bottom\n"
    "  --transpose                 mirror across the top-left to bottom-right diagonal\n"
    "  --transverse                mirror across the top-right to bottom-left diagonal\n"
    "  --crop WxH+X+Y              keep this rectangle of the turned image; X and Y move\n"
    "                              left and up to the MCU grid (the right and bottom\n"
    "                              edges stay)\n"
    "  --trim                      drop the partial MCUs at the right or bottom edge\n"
    "                              that a flip cannot move (they stay unflipped otherwise)\n"
    "  --perfect                   fail instead when such partial MCUs exist\n"
    "  --progressive               write a progressive file\n"
    "  --optimize                  Huffman tables optimised for the image (sequential)\n"
    "  --copy none|all             keep the other APPn and COM segments (default all);\n"
    "                              none keeps only the JFIF and Adobe segments\n"
    "Turns and flips combine in the order given; the crop applies after them.\n";

// Every parse problem, and -h or --help passed as the problem "help", goes through
// argument_problem with this usage text. Its return value becomes the exit status.
int usage_error(const std::string &problem) { return qrl_tools::argument_problem("transform", problem, kUsage); }

// WxH+X+Y, all whole numbers; W and H at least 1.
bool parse_crop(const std::string &text, JPEG_TRANSFORM &t) {
    unsigned w = 0, h = 0, x = 0, y = 0;
    char tail = 0;
    // The trailing %c catches extra text: "100x50+8+8" gives 4 conversions and is accepted, while
    // "100x50+8+8px" gives 5 and is rejected, as is any missing field.
    if (std::sscanf(text.c_str(), "%ux%u+%u+%u%c", &w, &h, &x, &y, &tail) != 4) return false;
    // Each value must fit JPEG's 16-bit dimension range. A zero width or height is rejected.
    if (w < 1 || h < 1 || w > 65535 || h > 65535 || x > 65535 || y > 65535) return false;
    // The crop is set only when parsing succeeds. A later --crop overwrites an earlier one.
    t.crop = 1;
    t.crop_width = static_cast<int32_t>(w);
    t.crop_height = static_cast<int32_t>(h);
    t.crop_x = static_cast<int32_t>(x);
    t.crop_y = static_cast<int32_t>(y);
    return true;
}

// Owns a heap record, initialises it on construction, and frees it on destruction only if
// codec_init succeeded. init is declared after r, so r is allocated before codec_init runs on it.
struct RecordOwner {
    std::unique_ptr<JPEG_CODEC_RECORD> r = std::make_unique<JPEG_CODEC_RECORD>();
    int32_t init = codec_init(r.get());
    ~RecordOwner() {
        if (init == JPEG_OK) (void)codec_free(r.get());
    }
};

} // namespace

int cmd_transform(int argc, char **argv) {
    std::string input, output;
    JPEG_TRANSFORM t{};
    // The defaults are no turn and copying all segments, so with neither option given, the output
    // is a plain rewrite of the input.
    t.transform = JPEG_TRANSFORM_NONE;
    t.copy_segments = JPEG_COPY_ALL;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        // -1 means this argument adds no turn or flip. Any other value is folded into t.transform
        // after the branch.
        int32_t step = -1;
        if (a == "--help" || a == "-h") return usage_error("help");
        if (a == "-o") {
            if (value == nullptr) return usage_error("-o needs a file name");
            output = value;
            ++i;
        } else if (a == "--rotate") {
            const std::string v = value != nullptr ? value : "";
            // A missing value becomes "", which matches no angle and gives the usage error.
            step = v == "90" ? JPEG_TRANSFORM_ROT_90 : v == "180" ? JPEG_TRANSFORM_ROT_180
                 : v == "270" ? JPEG_TRANSFORM_ROT_270 : -1;
            if (step < 0) return usage_error("--rotate takes 90, 180 or 270");
            ++i;
        } else if (a == "--flip") {
            const std::string v = value != nullptr ? value : "";
            step = v == "horizontal" ? JPEG_TRANSFORM_FLIP_H : v == "vertical" ? JPEG_TRANSFORM_FLIP_V : -1;
            if (step < 0) return usage_error("--flip takes horizontal or vertical");
            ++i;
        } else if (a == "--transpose") {
            step = JPEG_TRANSFORM_TRANSPOSE;
        } else if (a == "--transverse") {
            step = JPEG_TRANSFORM_TRANSVERSE;
        } else if (a == "--crop") {
            if (value == nullptr || !parse_crop(value, t)) return usage_error("--crop takes WxH+X+Y");
            ++i;
        } else if (a == "--trim") {
            t.trim = 1;
        } else if (a == "--perfect") {
            t.perfect = 1;
        } else if (a == "--progressive") {
            t.progressive = 1;
        } else if (a == "--optimize") {
            t.optimize = 1;
        } else if (a == "--copy") {
            const std::string v = value != nullptr ? value : "";
            if (v == "none") t.copy_segments = JPEG_COPY_NONE;
            else if (v == "all") t.copy_segments = JPEG_COPY_ALL;
            else return usage_error("--copy takes none or all");
            ++i;
        } else if (!a.empty() && a[0] == '-') {
            return usage_error("unknown option " + a);
        } else if (input.empty()) {
            input = a;
        } else {
            return usage_error("more than one input file");
        }
        // codec_transform_compose folds each step into the running transform in command-line
        // order, so "--rotate 90 --flip horizontal" can differ from the reverse order.
        if (step >= 0) t.transform = codec_transform_compose(t.transform, step);
    }
    if (input.empty() || output.empty()) return usage_error("an input file and -o OUT.jpg are needed");

    // Both records are built even if the first fails to initialise. r takes the source's failure
    // first, then the destination's.
    RecordOwner source, destination;
    int32_t r = source.init != JPEG_OK ? source.init : destination.init;
    if (r == JPEG_OK) {
        source.r->jpeg_file_name = input.c_str();
        destination.r->jpeg_file_name = output.c_str();
        // Each record carries its own file name, and the mode makes codec_transform write the
        // destination as a file.
        r = codec_transform(source.r.get(), destination.r.get(), JPEG_IO_ENCODE_FILE, &t);
    }
    // JPEG_NOT_SUPPORTED is explained as an imperfect transform only when --perfect was given.
    // Otherwise it gets the generic message below.
    if (r == JPEG_NOT_SUPPORTED && t.perfect != 0) {
        std::fprintf(stderr,
                     "quorrel transform: %s: not a perfect transform: the image has partial MCUs at an edge "
                     "the flip would leave in place (--trim drops them) (error %d: %s)\n",
                     input.c_str(), r, codec_error_text(r));
        return 1;
    }
    if (r != JPEG_OK) {
        std::fprintf(stderr, "quorrel transform: %s: transform failed with error %d: %s\n", input.c_str(), r,
                     codec_error_text(r));
        return 1;
    }
    // The size comes from the destination record after the transform, so it reflects any turn and
    // crop.
    std::printf("%s: %d x %d written to %s\n", input.c_str(), destination.r->jpeg_width,
                destination.r->jpeg_height, output.c_str());
    return 0;
}
