// Reduced-size decoding speed: the 1/8 decode of a large photo (and the 1/2
// and 1/4 ones) against its full-size decode, quorrel beside libjpeg-turbo's
// scaled decode (tjDecompress2 to the scaled size, fast upsampling, accurate
// DCT). Each figure is the median of --reps repetitions (after one warm-up),
// the two decoders interleaved so that both see the same load.
//
// usage: bench_scaled [--reps N] [--clock cpu|wall] [--tsv FILE] FILE|DIR
// --clock cpu: times by the process's processor time (see bench_decode).
// A folder stands for its largest JPEG file (by pixel count).
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <turbojpeg.h>

#include "bench/bench_util.h"
#include "codec/codec.h"

namespace {

using namespace qrl_bench;

constexpr const char *kUsage = "usage: bench_scaled [--reps N] [--clock cpu|wall] [--tsv FILE] FILE|DIR\n";

// Seconds that one call of `run` takes, on the wall clock or in processor time.
template <typename Run>
double timed(bool cpu_time, Run &&run) {
    if (!cpu_time) return time_of(run);
    const std::clock_t t0 = std::clock();
    (void)run();
    return static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
}

int32_t mode_for_scale(int scale) {
    switch (scale) {
    case 2: return JPEG_IO_DECODE_HALF_MEM;
    case 4: return JPEG_IO_DECODE_QUARTER_MEM;
    case 8: return JPEG_IO_DECODE_EIGHTH_MEM;
    default: return JPEG_IO_DECODE_MEM;
    }
}

struct Row {
    int scale = 1, out_w = 0, out_h = 0;
    double ours = 0.0, theirs = 0.0; // median seconds
};

} // namespace

int main(int argc, char **argv) {
    Options o;
    bool cpu_time = false;
    const int status = parse_options(argc, argv, kUsage, o, [&](const std::string &a, const char *value) {
        if (a != "--clock" || value == nullptr) return false;
        cpu_time = std::string(value) == "cpu";
        return true;
    });
    if (status >= 0) return status;
    std::string path;
    std::vector<uint8_t> data;
    Header h;
    if (!load_input(o.input, path, data, h)) return 1;
    RecordPtr rec = new_record();
    if (!rec || !read_header(rec.get(), data, &h)) return 1;
    const Layout L = layout_for(h.components);
    tjhandle tj = tjInitDecompress();
    if (tj == nullptr) return 1;
    const int flags = TJFLAG_FASTUPSAMPLE | TJFLAG_ACCURATEDCT;
    std::vector<uint8_t> pixels;

    std::vector<Row> rows;
    for (int scale : {1, 2, 4, 8}) {
        Row row;
        row.scale = scale;
        row.out_w = (h.width + scale - 1) / scale;
        row.out_h = (h.height + scale - 1) / scale;
        pixels.resize(static_cast<size_t>(row.out_w) * row.out_h * L.channels);
        auto ours = [&]() -> int32_t {
            rec->image_pixels = pixels.data();
            rec->image_width = row.out_w;
            rec->image_height = row.out_h;
            rec->image_pad_bytes = 0;
            rec->image_channels = L.channels;
            rec->image_color = L.color;
            rec->jpeg_color = h.jpeg_color;
            return codec_read(rec.get(), mode_for_scale(scale));
        };
        // tjDecompress2 picks the scaling factor from the requested size.
        auto theirs = [&]() -> int {
            const int rc = tjDecompress2(tj, data.data(), static_cast<unsigned long>(data.size()), pixels.data(),
                                         row.out_w, row.out_w * L.channels, row.out_h, L.tj_format, flags);
            return rc != 0 && tjGetErrorCode(tj) != TJERR_WARNING ? -1 : 0;
        };
        int32_t rc = ours();
        if (rc != JPEG_OK) {
            std::fprintf(stderr, "%s: quorrel 1/%d decode: %d %s\n", path.c_str(), scale, rc, codec_error_text(rc));
            return 1;
        }
        if (theirs() != 0) {
            std::fprintf(stderr, "%s: libjpeg-turbo 1/%d decode: %s\n", path.c_str(), scale, tjGetErrorStr2(tj));
            return 1;
        }
        std::vector<double> t_ours, t_theirs;
        for (int r = 0; r < o.reps; ++r) {
            t_ours.push_back(timed(cpu_time, ours));
            t_theirs.push_back(timed(cpu_time, theirs));
        }
        row.ours = median(t_ours);
        row.theirs = median(t_theirs);
        rows.push_back(row);
    }
    tjDestroy(tj);

    print_file_line(path, h, o.reps);
    std::printf("%-6s %11s %11s %11s %13s %13s %7s %10s\n", "scale", "output", "quorrel ms", "l-turbo ms",
                "quorrel MP/s", "l-turbo MP/s", "ratio", "vs full");
    const double full = rows.front().ours;
    for (const Row &r : rows) {
        const double mp = static_cast<double>(r.out_w) * r.out_h / 1e6;
        char label[16];
        std::snprintf(label, sizeof label, "1/%d", r.scale);
        std::printf("%-6s %5dx%-5d %11.2f %11.2f %13.2f %13.2f %7.2f %9.2fx\n", label, r.out_w, r.out_h, r.ours * 1e3,
                    r.theirs * 1e3, mp / r.ours, mp / r.theirs, r.theirs / r.ours, full / r.ours);
    }
    std::printf("ratio: libjpeg-turbo time / quorrel time; vs full: quorrel full-size time / this time\n");

    std::vector<TsvRow> tsv; // megapixels per second of the output (the reduced image)
    for (const Row &r : rows) {
        const double mp = static_cast<double>(r.out_w) * r.out_h / 1e6;
        tsv.push_back({"scale 1/" + std::to_string(r.scale) + " " + std::to_string(r.out_w) + "x" +
                           std::to_string(r.out_h),
                       mp / r.ours, mp / r.theirs});
    }
    if (!o.tsv_path.empty() && !write_tsv(o.tsv_path, tsv)) return 1;
    return 0;
}
