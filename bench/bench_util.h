// Pieces the benchmark programs share: a codec record that frees itself,
// timing, medians, whole-file reads, header reads, picking a folder's largest
// file, the output layout, and the options, file line and TSV file of the
// programs that measure one file.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <turbojpeg.h>

#include "codec/codec.h"

namespace qrl_bench {

using Clock = std::chrono::steady_clock;

struct RecordDeleter {
    void operator()(JPEG_CODEC_RECORD *r) const {
        (void)codec_free(r);
        std::free(r);
    }
};
using RecordPtr = std::unique_ptr<JPEG_CODEC_RECORD, RecordDeleter>;

// A zeroed, initialised record, or null when initialisation fails.
inline RecordPtr new_record() {
    auto *raw = static_cast<JPEG_CODEC_RECORD *>(std::calloc(1, sizeof(JPEG_CODEC_RECORD)));
    if (raw == nullptr) return nullptr;
    if (codec_init(raw) != JPEG_OK) {
        std::free(raw);
        return nullptr;
    }
    return RecordPtr(raw);
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

inline double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

inline std::vector<uint8_t> read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Header {
    int width = 0, height = 0, components = 0, jpeg_color = 0;
};

// Reads the frame header of a file held in memory into `h`, on `rec`.
inline bool read_header(JPEG_CODEC_RECORD *rec, std::vector<uint8_t> &data, Header *h) {
    rec->jpeg_buffer = data.data();
    rec->jpeg_buffer_size = static_cast<int32_t>(data.size());
    if (codec_read(rec, JPEG_IO_READ_HEADER_MEM) != JPEG_OK) return false;
    h->width = rec->jpeg_width;
    h->height = rec->jpeg_height;
    h->components = rec->jpeg_channels;
    h->jpeg_color = rec->jpeg_color;
    return true;
}

// The same on a record of its own.
inline bool read_header(std::vector<uint8_t> &data, Header *h) {
    RecordPtr rec = new_record();
    return rec && read_header(rec.get(), data, h);
}

// The file itself, or the JPEG file of a folder with the most pixels.
inline std::string pick_file(const std::string &arg) {
    namespace fs = std::filesystem;
    if (!fs::is_directory(arg)) return arg;
    std::string best;
    uint64_t best_pixels = 0;
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(arg))
        if (e.is_regular_file()) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        std::vector<uint8_t> data = read_bytes(name);
        Header h;
        if (data.empty() || !read_header(data, &h)) continue;
        const uint64_t pixels = static_cast<uint64_t>(h.width) * h.height;
        if (pixels > best_pixels) {
            best_pixels = pixels;
            best = name;
        }
    }
    return best;
}

// Seconds that one call of `run` takes.
template <typename Run>
double time_of(Run &&run) {
    const Clock::time_point t0 = Clock::now();
    (void)run();
    return seconds_since(t0);
}

// What both decoders write: gray for one component, CMYK for four, else RGB.
struct Layout {
    int channels = 3, color = COLOR_RGB, tj_format = TJPF_RGB;
};

inline Layout layout_for(int components) {
    if (components == 1) return {1, COLOR_GRAY, TJPF_GRAY};
    if (components == 4) return {4, COLOR_CMYK, TJPF_CMYK};
    return {};
}

struct Options {
    int reps = 5;
    std::string tsv_path, input;
};

// Reads --reps N, --tsv FILE, -h / --help and the input (FILE or DIR);
// `extra(option, value)` is offered every other argument with the one after
// it (null at the end) and returns true when it took that value. Returns -1
// when the run goes on, else the exit status: 0 after printing `usage` for
// --help, 2 (`usage` on stderr) without an input.
template <typename Extra>
int parse_options(int argc, char **argv, const char *usage, Options &o, Extra &&extra) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--reps" && value != nullptr) {
            o.reps = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--tsv" && value != nullptr) {
            o.tsv_path = argv[++i];
        } else if (a == "-h" || a == "--help") {
            std::fputs(usage, stdout);
            return 0;
        } else if (extra(a, value)) {
            ++i;
        } else {
            o.input = a;
        }
    }
    if (o.input.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    return -1;
}

// The file of `input` (pick_file), its bytes and its header; false, with a
// message, when it is not a readable JPEG file.
inline bool load_input(const std::string &input, std::string &path, std::vector<uint8_t> &data, Header &h) {
    path = pick_file(input);
    data = read_bytes(path);
    if (!data.empty() && read_header(data, &h)) return true;
    std::fprintf(stderr, "%s: not a readable JPEG file\n", path.empty() ? input.c_str() : path.c_str());
    return false;
}

// "file: NAME (WxH, N components); repetitions: R; QUORREL_USECPU=..."
inline void print_file_line(const std::string &path, const Header &h, int reps) {
    const char *env = std::getenv("QUORREL_USECPU");
    std::printf("file: %s (%dx%d, %d components); repetitions: %d; QUORREL_USECPU=%s\n",
                std::filesystem::path(path).filename().string().c_str(), h.width, h.height, h.components, reps,
                env != nullptr ? env : "unset");
}

struct TsvRow {
    std::string label;
    double ours_mps = 0.0, theirs_mps = 0.0;
};

// One line per row under the header "label quorrel_mps libjpeg_turbo_mps"
// (tab-separated); false, with a message, when the file cannot be written.
inline bool write_tsv(const std::string &path, const std::vector<TsvRow> &rows) {
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        std::fprintf(stderr, "%s: cannot write\n", path.c_str());
        return false;
    }
    std::fprintf(f, "label\tquorrel_mps\tlibjpeg_turbo_mps\n");
    for (const TsvRow &r : rows) std::fprintf(f, "%s\t%.3f\t%.3f\n", r.label.c_str(), r.ours_mps, r.theirs_mps);
    std::fclose(f);
    return true;
}

} // namespace qrl_bench
