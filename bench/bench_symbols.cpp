// Huffman symbols of sequential JPEG files: how many symbols the entropy-
// coded data holds, how many bits their codes and their value bits take, and
// what that means for a decoder that reads one symbol after another.
//
// The quantized coefficients come from quorrel's coefficient output; the
// symbols are counted as a sequential encoder forms them (per block one DC
// symbol, one AC symbol per nonzero coefficient, one ZRL per 16 zeros before
// a nonzero one, one end of block unless coefficient 63 is nonzero). The
// entropy-coded bits are the scan data less stuffed zero bytes and restart
// markers. Printed per file and in total: symbols per pixel, value bits per
// symbol, code bits per symbol, and with --mps R (a measured decode speed
// in megapixels per second) the symbols decoded per second and the
// nanoseconds per symbol.
//
// usage: bench_symbols [--mps R] FILE|DIR...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "codec/codec.h"

namespace {

namespace fs = std::filesystem;

constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

int magnitude_bits(int v) {
    int a = v < 0 ? -v : v, n = 0;
    while (a != 0) {
        ++n;
        a >>= 1;
    }
    return n;
}

struct Count {
    uint64_t pixels = 0, symbols = 0, value_bits = 0, scan_bits = 0;
};

// Frame marker (0 when none) and the entropy-coded bits of all scans.
uint64_t scan_bits(const std::vector<uint8_t> &d, int &sof) {
    sof = 0;
    uint64_t bytes = 0;
    size_t i = 2;
    while (i + 3 < d.size()) {
        if (d[i] != 0xFF) return 0;
        const uint8_t m = d[i + 1];
        if (m == 0xFF) {
            ++i;
            continue;
        }
        if (m == 0xD9) break;
        const size_t len = static_cast<size_t>(d[i + 2]) << 8 | d[i + 3];
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC && sof == 0) sof = m;
        i += 2 + len;
        if (m != 0xDA) continue;
        // Entropy-coded data up to the next marker other than a restart.
        while (i < d.size()) {
            if (d[i] != 0xFF) {
                ++bytes;
                ++i;
                continue;
            }
            if (i + 1 >= d.size()) break;
            const uint8_t n = d[i + 1];
            if (n == 0x00) {
                ++bytes; // the 0xFF data byte; its stuffed zero is not data
                i += 2;
            } else if (n >= 0xD0 && n <= 0xD7) {
                i += 2;
            } else if (n == 0xFF) {
                ++i;
            } else {
                break;
            }
        }
    }
    return bytes * 8;
}

bool count_file(const std::string &path, Count &c) {
    std::vector<uint8_t> jpeg = qrl_bench::read_bytes(path);
    int sof = 0;
    const uint64_t bits = scan_bits(jpeg, sof);
    if (sof != 0xC0 && sof != 0xC1) return false;
    qrl_bench::RecordPtr rec = qrl_bench::new_record();
    if (!rec) return false;
    JPEG_CODEC_RECORD *r = rec.get();
    r->jpeg_buffer = jpeg.data();
    r->jpeg_buffer_size = static_cast<int32_t>(jpeg.size());
    if (codec_read(r, JPEG_IO_READ_HEADER_MEM) != JPEG_OK) return false;
    const JPEG_PROPERTIES &p = r->props;
    const int n = p.frame_component_count;
    if (n < 1 || n > QRL_MAX_COMPONENTS) return false;
    int max_h = 1, max_v = 1;
    for (int i = 0; i < n; ++i) {
        max_h = std::max(max_h, static_cast<int>(p.frame_components[i].h_sampling));
        max_v = std::max(max_v, static_cast<int>(p.frame_components[i].v_sampling));
    }
    if (n == 1) max_h = max_v = 1;
    const int columns = (r->jpeg_width + 8 * max_h - 1) / (8 * max_h);
    const int rows = (r->jpeg_height + 8 * max_v - 1) / (8 * max_v);
    std::vector<std::vector<int16_t>> planes(n);
    std::vector<int> plane_w(n), blocks_w(n), blocks_h(n);
    COEFFICIENT_PLANES request{};
    for (int i = 0; i < n; ++i) {
        const COMPONENT_INFO &ci = p.frame_components[i];
        const int h = n == 1 ? 1 : ci.h_sampling, v = n == 1 ? 1 : ci.v_sampling;
        plane_w[i] = h * columns * 8;
        // Blocks that are coded: those inside the component's own size
        // (non-interleaved scans) or the whole MCU grid (interleaved).
        blocks_w[i] = h * columns;
        blocks_h[i] = v * rows;
        if (n == 1) {
            blocks_w[i] = (r->jpeg_width + 7) / 8;
            blocks_h[i] = (r->jpeg_height + 7) / 8;
        }
        planes[i].assign(static_cast<size_t>(plane_w[i]) * v * rows * 8, 0);
        request.plane[i] = planes[i].data();
    }
    r->image_width = r->jpeg_width;
    r->image_height = r->jpeg_height;
    r->image_channels = n;
    r->image_color = n == 1 ? COLOR_GRAY : n == 4 ? COLOR_CMYK : COLOR_RGB;
    r->props.coefficient_planes = &request;
    const int32_t rc = codec_read(r, JPEG_IO_DECODE_MEM);
    r->props.coefficient_planes = nullptr;
    if (rc != JPEG_OK) return false;
    for (int i = 0; i < n; ++i) {
        int previous_dc = 0;
        for (int by = 0; by < blocks_h[i]; ++by)
            for (int bx = 0; bx < blocks_w[i]; ++bx) {
                auto at = [&](int k) {
                    const int z = kZigzag[k];
                    return planes[i][static_cast<size_t>(by * 8 + z / 8) * plane_w[i] + bx * 8 + z % 8];
                };
                const int dc = at(0);
                c.symbols += 1;
                c.value_bits += static_cast<uint64_t>(magnitude_bits(dc - previous_dc));
                previous_dc = dc;
                int run = 0;
                for (int k = 1; k < 64; ++k) {
                    const int v = at(k);
                    if (v == 0) {
                        ++run;
                        continue;
                    }
                    c.symbols += static_cast<uint64_t>(run / 16) + 1;
                    c.value_bits += static_cast<uint64_t>(magnitude_bits(v));
                    run = 0;
                }
                if (run > 0) c.symbols += 1; // end of block
            }
    }
    c.pixels += static_cast<uint64_t>(r->jpeg_width) * r->jpeg_height;
    c.scan_bits += bits;
    return true;
}

void print_line(const std::string &name, const Count &c, double mps) {
    const double sym = static_cast<double>(c.symbols);
    std::printf("%-44.44s %8.3f %8.2f %8.2f %8.2f", name.c_str(), sym / static_cast<double>(c.pixels),
                static_cast<double>(c.value_bits) / sym, static_cast<double>(c.scan_bits - c.value_bits) / sym,
                static_cast<double>(c.scan_bits) / sym);
    if (mps > 0) {
        const double per_second = mps * 1e6 * sym / static_cast<double>(c.pixels);
        std::printf(" %10.1f %7.2f", per_second / 1e6, 1e9 / per_second);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv) {
    double mps = 0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--mps" && i + 1 < argc) {
            mps = std::atof(argv[++i]);
        } else if (fs::is_directory(a)) {
            std::vector<std::string> found;
            for (const auto &e : fs::directory_iterator(a))
                if (e.is_regular_file()) found.push_back(e.path().string());
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: bench_symbols [--mps R] FILE|DIR...\n");
        return 2;
    }
    std::printf("%-44s %8s %8s %8s %8s%s\n", "file (sequential only)", "sym/px", "val b/s", "code b/s", "bits/sym",
                mps > 0 ? "  Msym/s   ns/sym" : "");
    Count total;
    for (const std::string &f : files) {
        Count c;
        if (!count_file(f, c)) continue;
        print_line(fs::path(f).filename().string(), c, mps);
        total.pixels += c.pixels;
        total.symbols += c.symbols;
        total.value_bits += c.value_bits;
        total.scan_bits += c.scan_bits;
    }
    if (total.symbols > 0) print_line("all", total, mps);
    return 0;
}
