// Per-image cost of small files: quorrel against libjpeg-turbo on images
// below a pixel bound (default 0.3 megapixels), decoded from memory to RGB
// (gray for one component, CMYK for four), accurate transforms on both sides.
// Three timings per file, interleaved:
//   fresh   - a new record per image: calloc, codec_init, header, decode,
//             codec_free, free;
//   reused  - one record for all repetitions: header, decode;
//   turbo   - one tjhandle for all repetitions: tjDecompressHeader3 and
//             tjDecompress2.
// Prints microseconds per image and the speed ratios against libjpeg-turbo
// (above 1: quorrel faster), then their medians over the files.
// usage: bench_small [--reps N] [--max-mp X] FILE|DIR...
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <turbojpeg.h>

#include "bench/bench_util.h"
#include "codec/codec.h"

namespace {

namespace fs = std::filesystem;
using qrl_bench::Clock;
using qrl_bench::median;
using qrl_bench::seconds_since;

// Output geometry and pixel layout given to both decoders; the defaults (three channels, RGB) hold
// unless main finds a gray, CMYK or YCCK colorspace.
struct Target {
    int width = 0, height = 0, channels = 3, color = COLOR_RGB, tj_format = TJPF_RGB;
};

// Header and decode on an initialised record; false on any error.
bool decode_with(JPEG_CODEC_RECORD *rec, std::vector<uint8_t> &data, std::vector<uint8_t> &pixels,
                 const Target &t) {
    rec->jpeg_buffer = data.data();
    rec->jpeg_buffer_size = static_cast<int32_t>(data.size());
    // The header is read again on every call, so the reused-record timing includes header parsing
    // as well as the decode.
    if (codec_read(rec, JPEG_IO_READ_HEADER_MEM) != JPEG_OK) return false;
    rec->image_pixels = pixels.data();
    rec->image_width = t.width;
    rec->image_height = t.height;
    rec->image_pad_bytes = 0;
    rec->image_channels = t.channels;
    rec->image_color = t.color;
    // The accurate transform is requested after the header read, to match TJFLAG_ACCURATEDCT on
    // the libjpeg-turbo side.
    rec->props.dct_method = 1;
    return codec_read(rec, JPEG_IO_DECODE_MEM) == JPEG_OK;
}

// The record's whole life happens inside each call (zeroed allocation, codec_init, decode,
// codec_free, free), so the fresh timing includes setup and teardown.
bool decode_fresh(std::vector<uint8_t> &data, std::vector<uint8_t> &pixels, const Target &t) {
    auto *raw = static_cast<JPEG_CODEC_RECORD *>(std::calloc(1, sizeof(JPEG_CODEC_RECORD)));
    if (raw == nullptr) return false;
    bool ok = codec_init(raw) == JPEG_OK;
    ok = ok && decode_with(raw, data, pixels, t);
    (void)codec_free(raw);
    std::free(raw);
    return ok;
}

bool decode_turbo(tjhandle tj, std::vector<uint8_t> &data, std::vector<uint8_t> &pixels, const Target &t) {
    int w = 0, h = 0, sub = 0, space = 0;
    const auto size = static_cast<unsigned long>(data.size());
    // Parsing the header inside each call keeps libjpeg-turbo's per-image cost comparable with
    // decode_with. Width and height come from this header, and the row pitch is w times channels
    // with no padding.
    if (tjDecompressHeader3(tj, data.data(), size, &w, &h, &sub, &space) != 0) return false;
    return tjDecompress2(tj, data.data(), size, pixels.data(), w, w * t.channels, h, t.tj_format,
                         TJFLAG_ACCURATEDCT) == 0 ||
           tjGetErrorCode(tj) == TJERR_WARNING;
}

// A directory is searched recursively for the exact extensions .jpg and .jpeg, and its files are
// sorted so the order is stable. Any other argument is kept unchecked; unreadable files are
// dropped later.
void collect(const std::string &arg, std::vector<std::string> &files) {
    if (fs::is_directory(arg)) {
        std::vector<std::string> found;
        for (const auto &e : fs::recursive_directory_iterator(arg))
            if (e.is_regular_file() && (e.path().extension() == ".jpg" || e.path().extension() == ".jpeg"))
                found.push_back(e.path().string());
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    } else {
        files.push_back(arg);
    }
}

} // namespace

int main(int argc, char **argv) {
    int reps = 30;
    double max_mp = 0.3;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A non-numeric count gives atoi 0, which max raises to 1. An option without a value falls
        // through to collect as a path.
        if (a == "--reps" && i + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--max-mp" && i + 1 < argc) {
            max_mp = std::atof(argv[++i]);
        } else if (a == "-h" || a == "--help") {
            std::printf("usage: bench_small [--reps N] [--max-mp X] FILE|DIR...\n");
            return 0;
        } else {
            collect(a, files);
        }
    }
    // Exit status 2 when no input was named.
    if (files.empty()) {
        std::fprintf(stderr, "usage: bench_small [--reps N] [--max-mp X] FILE|DIR...\n");
        return 2;
    }
    std::printf("images below %.2f MP; repetitions: %d; microseconds per image; ratio = turbo time / ours\n",
                max_mp, reps);
    std::printf("%-44s %9s %9s %9s %9s %7s %7s\n", "file", "size", "fresh", "reused", "turbo", "fresh", "reused");
    tjhandle tj = tjInitDecompress();
    std::vector<double> fresh_ratios, reused_ratios;
    for (const std::string &path : files) {
        std::vector<uint8_t> data = qrl_bench::read_bytes(path);
        int w = 0, h = 0, sub = 0, space = 0;
        // Empty files and files whose header libjpeg-turbo refuses are skipped without a message.
        if (data.empty() ||
            tjDecompressHeader3(tj, data.data(), static_cast<unsigned long>(data.size()), &w, &h, &sub, &space) != 0)
            continue;
        // Only images strictly below the bound are kept. With 0.3, a 640x480 image (0.3072 MP) is
        // skipped and a 600x400 one (0.24 MP) is kept; a bound of 0 or less skips every file.
        if (static_cast<double>(w) * h / 1e6 >= max_mp) continue;
        Target t;
        t.width = w;
        t.height = h;
        // YCCK is written as CMYK. Every other colorspace keeps the RGB defaults of Target.
        if (space == TJCS_GRAY) {
            t.channels = 1;
            t.color = COLOR_GRAY;
            t.tj_format = TJPF_GRAY;
        } else if (space == TJCS_CMYK || space == TJCS_YCCK) {
            t.channels = 4;
            t.color = COLOR_CMYK;
            t.tj_format = TJPF_CMYK;
        }
        // A single output buffer, sized without padding, is shared by all three decoders.
        std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * t.channels);
        qrl_bench::RecordPtr rec = qrl_bench::new_record();
        // One untimed call of each variant acts as warm-up and checks that all three decode the
        // file.
        if (!rec || !decode_fresh(data, pixels, t) || !decode_with(rec.get(), data, pixels, t) ||
            !decode_turbo(tj, data, pixels, t))
            continue; // files either side refuses are not compared
        std::vector<double> fresh, reused, turbo;
        // The three variants are interleaved in each repetition so they share the same load; their
        // results are not checked.
        for (int r = 0; r < reps; ++r) {
            auto t0 = Clock::now();
            (void)decode_fresh(data, pixels, t);
            fresh.push_back(seconds_since(t0));
            t0 = Clock::now();
            (void)decode_with(rec.get(), data, pixels, t);
            reused.push_back(seconds_since(t0));
            t0 = Clock::now();
            (void)decode_turbo(tj, data, pixels, t);
            turbo.push_back(seconds_since(t0));
        }
        // A ratio above 1 means quorrel is faster. For example, turbo 200 µs against fresh 160 µs
        // gives 1.25.
        const double f = median(fresh), u = median(reused), tb = median(turbo);
        fresh_ratios.push_back(tb / f);
        reused_ratios.push_back(tb / u);
        std::printf("%-44.44s %4dx%-4d %9.1f %9.1f %9.1f %7.2f %7.2f\n", fs::path(path).filename().c_str(), w, h,
                    f * 1e6, u * 1e6, tb * 1e6, tb / f, tb / u);
    }
    tjDestroy(tj);
    // The medians are taken over the per-file ratios; with no file compared, median returns 0.0
    // and the count is 0.
    std::printf("%-44s %9s %9s %9s %9s %7.2f %7.2f  (%zu files)\n", "median", "", "", "", "", median(fresh_ratios),
                median(reused_ratios), fresh_ratios.size());
    return 0;
}
