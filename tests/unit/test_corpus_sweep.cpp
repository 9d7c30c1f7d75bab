// Every corpus file through `quorrel decode`, against the reference decoder:
// what it decodes (the corpus manifest records djpeg's verdict: ok, warn or
// fail) the program writes too (exit status 0, or 3 for damaged data); where
// both decode cleanly the pixels agree; and files cut short at 10, 50 and 90 %
// of their size keep, in the rows the program reports complete, the rows of
// the reference decode of the same bytes. Prints how many corrupt files each
// side writes an image for.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd_test_util.h"
#include "support/corpus.h"
#include "support/oracle.h"

#ifdef QRL_CLI_PATH
#include "tools/image_io.h"

namespace qrl_test {
namespace {

using namespace qrl_cmd_test;

// Pixel limits of the reference comparison: those of the corpus conformance
// test, with room for the SIMD sets' one-level rounding of red and blue.
const Limits kLimits{4, 1.0, 0.0};

// Files whose decode is compared with the reference at all: larger images
// cost more time than the sweep's purpose needs (the conformance test
// compares them).
constexpr uint64_t kMaxComparedBytes = 3u << 20;
// Every kCutStride-th clean file of the cut categories is cut short.
constexpr size_t kCutStride = 4;

struct ManifestRow {
    std::string path;
    int components = 0;
    std::string djpeg; // "ok", "warn" or "fail"
};

std::vector<ManifestRow> read_manifest(const std::string &dir) {
    std::vector<ManifestRow> rows;
    std::ifstream in(dir + "/MANIFEST.tsv");
    std::string line;
    std::getline(in, line); // column names
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t')) f.push_back(cell);
        if (f.size() < 18) continue;
        ManifestRow r;
        r.path = f[0];
        r.components = std::atoi(f[10].c_str());
        const size_t at = f[17].find("djpeg:");
        if (at == std::string::npos) continue;
        const std::string verdict = f[17].substr(at + 6);
        r.djpeg = verdict.rfind("ok", 0) == 0 ? "ok" : verdict.rfind("warn", 0) == 0 ? "warn" : "fail";
        rows.push_back(r);
    }
    return rows;
}

fs::path dir() { return work_dir("test_corpus_sweep"); }

// Runs the program on `in`; the output goes to out.ppm. Returns the exit
// status and, for status 3, the complete rows the warning names (-1 when
// none is named).
struct ProgramRun {
    int exit_code = -1;
    int valid_rows = -1;
    std::string err;
};
ProgramRun run_program(const std::string &in) {
    const std::string out = (dir() / "out.ppm").string();
    std::error_code ec;
    fs::remove(out, ec);
    // Stored pixel order, as the reference decoder writes it.
    const CliRun r = run_cli(dir(), "decode " + quote(in) + " -o " + quote(out) + " --no-orient");
    ProgramRun p;
    p.exit_code = r.exit_code;
    p.err = r.err;
    const std::string tag = "(row ";
    const size_t at = r.err.rfind(tag);
    if (r.exit_code == 3 && at != std::string::npos) p.valid_rows = std::atoi(r.err.c_str() + at + tag.size());
    return p;
}

qrl_tools::Image load_output() {
    qrl_tools::Image img;
    const std::string error = qrl_tools::read_image((dir() / "out.ppm").string(), img);
    EXPECT_TRUE(error.empty()) << error;
    return img;
}

DecodedImage reference(const std::vector<uint8_t> &data) {
    return tj_decode(data, TJPF_RGB, kTjAccurate | kOracleNoBlockSmoothing);
}

// Compares the first `rows` rows of the program's output with the reference.
void compare_rows(const std::string &name, const DecodedImage &ref, int rows) {
    const qrl_tools::Image ours = load_output();
    ASSERT_EQ(ours.width, ref.width) << name;
    ASSERT_EQ(ours.height, ref.height) << name;
    ASSERT_EQ(ours.channels, 3) << name;
    if (rows <= 0) return;
    EXPECT_TRUE(images_close("sweep_" + sanitize_name(name), ours.pixels.data(), 0, ref.pixels.data(), 0, ref.width,
                             rows, 3, kLimits));
}

// Files the program is not expected to write or match, with the reason.
struct Exception {
    const char *file;
    const char *reason;
};
constexpr Exception kExceptions[] = {
    {"baseline/zune-mjpeg_huffman.jpg",
     "Motion-JPEG frame without DHT: no default Huffman tables are installed (see the conformance test)"},
    {"corrupt/wuffs-hippopotamus-bad-comment-length.jpg",
     "a COM segment of length 0: the segment reader refuses lengths below 2 (the reference skips nothing)"},
    {"corrupt/jpegdec-afl-id_004675.jpg",
     "94 non-interleaved scans with garbage and a second SOF1 marker between them: refused with Data error"},
    {"corrupt/zune-re.jpg", "a single-component scan of a frame sampled 2x1, 1x1, 1x2: refused with Data error"},
};
bool excepted(const std::string &name) {
    for (const Exception &e : kExceptions)
        if (name == e.file) return true;
    return false;
}

bool cut_category(const std::string &path) {
    for (const char *c : {"baseline/", "progressive/", "restart/", "multiscan_sequential/", "odd_sampling/",
                          "gray/", "large_photo/", "extended/"})
        if (path.rfind(c, 0) == 0) return true;
    return false;
}

TEST(CorpusSweep, ProgramWritesWhatTheReferenceDecodes) {
    QRL_REQUIRE_CLI();
    const std::string corpus = corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "skipped: the shared corpus is not present";
    const std::vector<ManifestRow> rows = read_manifest(corpus);
    if (rows.empty()) GTEST_SKIP() << "skipped: the corpus manifest has no djpeg verdicts";

    int corrupt_ours = 0, corrupt_reference = 0, corrupt_total = 0;
    int cut_files = 0, cut_ours = 0, cut_reference = 0, compared = 0;
    size_t clean_seen = 0;
    for (const ManifestRow &row : rows) {
        const std::string path = corpus + "/" + row.path;
        SCOPED_TRACE(row.path);
        if (excepted(row.path)) continue;
        // The refused category holds frame types the decoder must refuse
        // (arithmetic coding, lossless, 12-bit) that the reference decodes.
        const bool refused = row.path.rfind("refused/", 0) == 0;
        const bool reference_writes = row.djpeg != "fail" && !refused;
        const ProgramRun run = run_program(path);
        const bool ours_writes = run.exit_code == 0 || run.exit_code == 3;
        EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1 || run.exit_code == 3) << run.exit_code << run.err;
        if (row.path.rfind("corrupt/", 0) == 0) {
            ++corrupt_total;
            corrupt_reference += reference_writes ? 1 : 0;
            corrupt_ours += ours_writes ? 1 : 0;
        }
        if (reference_writes) {
            EXPECT_TRUE(ours_writes) << "djpeg decodes it; quorrel: " << run.err;
        }
        if (row.djpeg != "ok" || run.exit_code != 0 || row.components == 4) continue;
        const uint64_t size = fs::file_size(path);
        if (size > kMaxComparedBytes) continue;

        // Both decode cleanly: the pixels agree.
        const std::vector<uint8_t> data = read_file_bytes(path);
        const DecodedImage ref = reference(data);
        if (!ref.ok()) continue;
        compare_rows(row.path, ref, ref.height);
        ++compared;

        // A sample of them, cut short.
        if (!cut_category(row.path) || clean_seen++ % kCutStride != 0) continue;
        for (int percent : {10, 50, 90}) {
            SCOPED_TRACE("cut at " + std::to_string(percent) + "%");
            const std::vector<uint8_t> cut(data.begin(), data.begin() + static_cast<long>(size * percent / 100));
            const std::string cut_path = write_bytes(dir() / "cut.jpg", cut);
            const ProgramRun cut_run = run_program(cut_path);
            const DecodedImage cut_ref = reference(cut);
            ++cut_files;
            cut_reference += cut_ref.ok() ? 1 : 0;
            cut_ours += cut_run.exit_code == 0 || cut_run.exit_code == 3 ? 1 : 0;
            if (!cut_ref.ok()) continue;
            ASSERT_TRUE(cut_run.exit_code == 0 || cut_run.exit_code == 3) << cut_run.err;
            if (cut_run.exit_code == 3) {
                ASSERT_GE(cut_run.valid_rows, 0) << cut_run.err;
            }
            compare_rows(row.path + "-cut" + std::to_string(percent), cut_ref,
                         cut_run.exit_code == 0 ? cut_ref.height : cut_run.valid_rows);
        }
    }
    std::printf("[ sweep ] %zu files; %d clean files compared with the reference\n", rows.size(), compared);
    std::printf("[ sweep ] corrupt files with an image written: quorrel %d, reference %d (of %d)\n", corrupt_ours,
                corrupt_reference, corrupt_total);
    std::printf("[ sweep ] cut-short files with an image written: quorrel %d, reference %d (of %d)\n", cut_ours,
                cut_reference, cut_files);
}

} // namespace
} // namespace qrl_test

#else

TEST(CorpusSweep, Skipped) { GTEST_SKIP() << "skipped: the command-line program is not built"; }

#endif
