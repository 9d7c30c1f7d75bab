// quorrel encode: encode a PNG, PPM, PGM, PAM or BMP file as a JPEG file with
// the library's encoder (sequential or progressive, complete or abbreviated).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "codec/codec.h"
#include "commands.h"
#include "image_io.h"
#include "jobs.h"
#include "png_icc.h"
#include "stream_encode.h"
#include "pixel_convert.h"

namespace {

// Printed to stdout for -h or --help, and to stderr after an unknown or incomplete option or when
// the input or -o is missing.
const char *const kUsage =
    "usage: quorrel encode IN.{png,ppm,pgm,pam,bmp} -o OUT.jpg [options]\n"
    "  (four channels: RGBA, the alpha dropped; a PAM of TUPLTYPE CMYK: CMYK)\n"
    "  --quality N               1..100 (default 75)\n"
    "  --subsampling 444|422|420 chroma layout of a colour image (default 420)\n"
    "  --gray                    write one gray component\n"
    "  --progressive             progressive frame with optimised tables\n"
    "  --optimize                Huffman tables optimised for the image (sequential)\n"
    "  --choose-scans            progressive, the smallest of several scan scripts\n"
    "  --fast                    fast transform family (dct_method 0)\n"
    "  --restart N               restart interval in MCUs (sequential only)\n"
    "  --comment TEXT            comment segment text (default: the library's)\n"
    "  --tables-only             write only the tables (abbreviated stream)\n"
    "  --image-only              write the image without tables (abbreviated stream)\n"
    "  --icc FILE                ICC profile to write (default: a PNG input's iCCP profile)\n"
    "  --exif FILE               EXIF block to write (a TIFF structure; a leading \"Exif\\0\\0\" is dropped)\n"
    "  --xmp FILE                XMP packet to write\n"
    "  --background COLOR        composite an image with alpha on COLOR (#RRGGBB, R,G,B,\n"
    "                            white or black) instead of dropping the alpha\n"
    "Inputs: PNG (any depth, palette, alpha), PPM/PGM/PAM (maximum value up to\n"
    "65535), BMP; samples above 8 bits are rounded to 8.\n";

// Holds everything parsed from the command line: file names, metadata file paths, the request
// handed to the encoder, and the compositing colour. background starts as white but is only used
// once --background has set has_background.
struct Options {
    std::string input, output;
    std::string icc_file, exif_file, xmp_file;
    qrl_tools::EncodeRequest enc;
    bool has_background = false; // --background COLOR
    uint8_t background[3] = {255, 255, 255};
};

// Prints the file and message to stderr and returns 1, so a caller can return it directly as an
// exit status. parse uses the comma operator to return 2 instead.
int fail(const std::string &file, const std::string &message) {
    std::fprintf(stderr, "quorrel encode: %s: %s\n", file.c_str(), message.c_str());
    return 1;
}

// Returns 0 when the options are complete, else the exit status.
int parse(int argc, char **argv, Options *o) {
    // Encoder options are written straight into the request through this alias, so no copy step
    // follows parsing.
    qrl_tools::EncodeRequest &e = o->enc;
    // Each option that takes a value consumes the next argument through ++i. When such an option
    // is the last argument, has_value is false, its branch is skipped, and it falls through to the
    // unknown-or-incomplete error.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "-o" && has_value) {
            o->output = argv[++i];
        } else if (a == "--quality" && has_value) {
            // parse_int checks the inclusive range. i has already been advanced, so argv[i] in the
            // message is the rejected value, not the option name.
            if (!qrl_tools::parse_int(argv[++i], 1, 100, e.quality)) return fail(argv[i], "quality must be 1..100"), 2;
        } else if (a == "--subsampling" && has_value) {
            const std::string v = argv[++i];
            // 444 keeps full chroma, 422 halves it horizontally (2x1), and 420 halves it both ways
            // (2x2). Any other text is a usage error with status 2.
            if (v == "444") e.subsampling = SUBSAMPLING_NONE;
            else if (v == "422") e.subsampling = SUBSAMPLING_2X1;
            else if (v == "420") e.subsampling = SUBSAMPLING_2X2;
            else return fail(v, "subsampling must be 444, 422 or 420"), 2;
        } else if (a == "--restart" && has_value) {
            // The range 0..65535 matches the 16-bit restart interval field of a JPEG DRI segment.
            if (!qrl_tools::parse_int(argv[++i], 0, 65535, e.restart)) return fail(argv[i], "restart must be 0..65535"), 2;
        } else if (a == "--comment" && has_value) {
            e.comment = argv[++i];
            // The flag records that the option was given, so an empty TEXT can be told apart from
            // no --comment at all.
            e.has_comment = true;
        } else if (a == "--icc" && has_value) {
            o->icc_file = argv[++i];
        } else if (a == "--exif" && has_value) {
            o->exif_file = argv[++i];
        } else if (a == "--xmp" && has_value) {
            o->xmp_file = argv[++i];
        } else if (a == "--gray") {
            e.gray = true;
        } else if (a == "--progressive") {
            e.progressive = true;
        } else if (a == "--optimize") {
            e.optimize = true;
        } else if (a == "--choose-scans") {
            // --choose-scans implies --progressive, whichever order the two appear in.
            e.progressive = true;
            e.choose_scans = true;
        } else if (a == "--fast") {
            e.fast = true;
        } else if (a == "--tables-only") {
            // --tables-only and --image-only set the same field, so the later of the two on the
            // command line wins.
            e.mode = JPEG_IO_WRITE_TABLES_FILE;
        } else if (a == "--image-only") {
            e.mode = JPEG_IO_ENCODE_IMAGE_ONLY_FILE;
        } else if (a == "--background" && has_value) {
            if (!qrl_tools::parse_background(argv[++i], o->background))
                return fail(argv[i], "background must be #RRGGBB, R,G,B, white or black"), 2;
            o->has_background = true;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            // -1 makes cmd_encode exit with status 0 without encoding anything.
            return -1;
        } else if (!a.empty() && a[0] != '-' && o->input.empty()) {
            // The first argument not starting with '-' becomes the input. A second such argument
            // reaches the error branch below, and so does a lone "-".
            o->input = a;
        } else {
            std::fprintf(stderr, "quorrel encode: unknown or incomplete option '%s'\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    // Both the input and -o are required. If either is missing, only the usage is printed and the
    // status is 2.
    if (o->input.empty() || o->output.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return 0;
}

// The files of --icc, --exif and --xmp; without --icc, a PNG input's own
// profile. Returns the message already printed, or an empty string.
std::string load_metadata(Options *o) {
    qrl_tools::EncodeRequest &e = o->enc;
    struct Source {
        const std::string &file;
        std::vector<uint8_t> &bytes;
    };
    // Each Source binds an option's file name to the request buffer it fills, both by reference,
    // so the loop reads straight into o->enc.
    for (const Source &s : {Source{o->icc_file, e.icc_profile}, Source{o->exif_file, e.exif},
                            Source{o->xmp_file, e.xmp}}) {
        // An option that was not given leaves its buffer as it was.
        if (s.file.empty()) continue;
        if (!qrl_tools::read_whole_file(s.file, s.bytes)) {
            fail(s.file, "cannot read the file");
            return "unreadable";
        }
    }
    // An EXIF file as other tools save the APP1 payload starts with the
    // identifier the encoder writes itself.
    static constexpr uint8_t kExifId[6] = {'E', 'x', 'i', 'f', 0, 0};
    // For example, a 100-byte file that begins with the six identifier bytes is cut to 94 bytes. A
    // file shorter than six bytes is kept whole.
    if (e.exif.size() >= 6 && std::equal(kExifId, kExifId + 6, e.exif.begin()))
        e.exif.erase(e.exif.begin(), e.exif.begin() + 6);
    // The PNG's own iCCP profile is read only when --icc is absent and the input's name marks it
    // as PNG. An explicit --icc file therefore takes precedence over an embedded profile.
    if (o->icc_file.empty() && qrl_tools::image_format_from_name(o->input) == qrl_tools::ImageFormat::png) {
        const std::string why = qrl_tools::read_png_icc_profile(o->input, e.icc_profile);
        // A non-empty reason is printed here and also returned, so cmd_encode only tests for
        // emptiness and returns 1.
        if (!why.empty()) {
            fail(o->input, why);
            return why;
        }
    }
    return {};
}

// An alpha channel is composited on --background, or dropped with a note.
void settle_alpha(const Options &o, qrl_tools::Image &image) {
    // An image without alpha passes through unchanged.
    if (!qrl_tools::has_alpha(image)) return;
    if (o.has_background) {
        qrl_tools::composite_on_background(image, o.background);
        return;
    }
    // Without --background nothing is removed here: the image keeps its alpha channel when it
    // reaches encode_to_file, and only this note is printed.
    std::fprintf(stderr, "quorrel encode: %s: note: the alpha channel is dropped (--background COLOR composites "
                         "the image on a colour instead)\n",
                 o.input.c_str());
}

} // namespace

int cmd_encode(int argc, char **argv) {
    Options o;
    const int parsed = parse(argc, argv, &o);
    // parse returns -1 after help (exit status 0), 2 on a usage error, and 0 to continue.
    if (parsed != 0) return parsed < 0 ? 0 : parsed;

    // Metadata files are read before any encoding starts, so an unreadable --icc, --exif or --xmp
    // file ends the run with status 1 first.
    std::string why = load_metadata(&o);
    if (!why.empty()) return 1;

    // PPM, PGM and PAM inputs are read band by band as the encoder needs them.
    bool handled = false, input_failed = false;
    why = qrl_tools::on_fresh_record([&](JPEG_CODEC_RECORD *record) {
        // encode_in_bands sets handled when it takes the input itself. input_failed tells whether
        // an error came from reading the input rather than writing the output, which decides the
        // file name shown in the message.
        return qrl_tools::encode_in_bands(record, o.input, o.enc, o.output, handled, input_failed);
    });
    // Once the banded path has handled the input, its result is final and the whole-image path
    // below is skipped.
    if (handled) return why.empty() ? 0 : fail(input_failed ? o.input : o.output, why);

    qrl_tools::Image image;
    // Every other input is read whole into memory, and any alpha is settled before encoding.
    why = qrl_tools::read_image(o.input, image);
    if (!why.empty()) return fail(o.input, why);
    settle_alpha(o, image);
    why = qrl_tools::on_fresh_record(
        [&](JPEG_CODEC_RECORD *record) { return qrl_tools::encode_to_file(record, image, o.enc, o.output); });
    // Errors from this encode are reported against the output file name.
    return why.empty() ? 0 : fail(o.output, why);
}
