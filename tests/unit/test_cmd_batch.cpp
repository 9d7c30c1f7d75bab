// `quorrel batch` end to end: every file of a folder tree decoded or encoded
// by worker threads, each file equal to what the one-file commands write.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cmd_test_util.h"
#include "dispatch/kernel_table.h"
#include "dispatch/modules.h"
#include "support/corpus.h"
#include "support/oracle.h"

namespace {

using namespace qrl_cmd_test;

// The folder work_dir gives for this file's name; every input, output and scratch path in these
// tests is built under it.
fs::path dir() { return work_dir("test_cmd_batch"); }

// SetUp runs QRL_REQUIRE_CLI before each test that uses this fixture. BatchWorkers below calls the
// codec directly and does not use it.
class CmdBatch : public ::testing::Test {
protected:
    void SetUp() override { QRL_REQUIRE_CLI(); }
};

// A small folder tree of JPEG files of several kinds, one broken file and
// one file the batch does not take.
std::vector<std::string> make_jpeg_tree(const fs::path &root) {
    // One file to write: its path under the root (it may name subfolders), the image size, the
    // pixel format, the subsampling and the encoder flags handed to tj_encode.
    struct Kind {
        const char *name;
        int width, height, format, subsampling, flags;
    };
    // The mix covers a .jpg name and an upper-case .JPEG one, nested folders, gray, 4:2:0, 4:2:2
    // and 4:4:4, progressive streams, and sizes such as 53x37 that are not whole multiples of the
    // MCU size.
    const Kind kinds[] = {
        {"a.jpg", 53, 37, TJPF_RGB, TJSAMP_420, 0},
        {"b.JPEG", 17, 40, TJPF_RGB, TJSAMP_422, TJFLAG_PROGRESSIVE},
        {"sub/c.jpg", 31, 9, TJPF_GRAY, TJSAMP_GRAY, 0},
        {"sub/deeper/d.jpg", 64, 48, TJPF_RGB, TJSAMP_444, 0},
        {"sub/e.jpg", 8, 8, TJPF_RGB, TJSAMP_420, TJFLAG_PROGRESSIVE},
    };
    std::vector<std::string> names;
    // Each file gets the next seed, 3 to 7, so no two files are encoded from the same seed.
    uint32_t seed = 3;
    for (const Kind &k : kinds) {
        qrl_test::TjEncodeOptions o;
        o.width = k.width;
        o.height = k.height;
        o.pixel_format = k.format;
        o.subsampling = k.subsampling;
        o.flags = k.flags;
        o.seed = seed++;
        write_bytes(root / k.name, qrl_test::tj_encode(o));
        // Only the five good names are returned. The broken file and notes.txt are left out, so
        // callers compare only files the batch is expected to write.
        names.emplace_back(k.name);
    }
    // Start-of-image, then a frame header marker whose two-byte length is cut after its first
    // byte, so reading the header fails.
    write_bytes(root / "sub/broken.jpg", {0xFF, 0xD8, 0xFF, 0xC0, 0x00});
    // Not a JPEG name. The decode test counts six files, not seven, and checks that no notes.png
    // is written.
    write_bytes(root / "notes.txt", {'h', 'i'});
    return names;
}

// Swaps the extension and keeps the subfolders: ("sub/deeper/d.jpg", ".png") gives
// "sub/deeper/d.png", the place under the output folder where the batch's result is looked for.
std::string stem_path(const std::string &name, const char *extension) {
    return fs::path(name).replace_extension(extension).string();
}

// Runs the batch once per option set with three workers. Each good file is then decoded alone with
// the same options, and the two outputs must match byte for byte.
TEST_F(CmdBatch, DecodeEqualsOneFileAtATime) {
    const fs::path in = dir() / "in";
    const std::vector<std::string> names = make_jpeg_tree(in);
    struct Case {
        const char *options; // given to both commands
        const char *format;
    };
    // Each case's options string is appended to both commands, so every option used here must be
    // valid for plain decode as well as for batch.
    const Case cases[] = {{"", "png"}, {"--fast --scale 2", "ppm"}, {"--color gray", "pgm"}, {"--smooth", "bmp"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        const fs::path out = dir() / (std::string("out-") + c.format);
        const CliRun r = run_cli(dir(), "batch decode " + quote(in.string()) + " -o " + quote(out.string()) +
                                         " --jobs 3 --format " + c.format + " " + c.options);
        // Status 1 is expected whenever any file fails, here sub/broken.jpg, even though the other
        // five are written.
        EXPECT_EQ(r.exit_code, 1) << "the broken file fails\n" << r.err;
        // Six counts the five good JPEG files plus broken.jpg. notes.txt is not counted.
        EXPECT_TRUE(has(r.out, "batch decode: 6 files, 5 written, 1 failed, 3 workers")) << r.out;
        const std::string broken = (in / "sub/broken.jpg").string();
        EXPECT_TRUE(has(r.err, broken + ": header read failed with error ")) << r.err;
        EXPECT_FALSE(fs::exists(out / "notes.png"));
        for (const std::string &name : names) {
            SCOPED_TRACE(name);
            // One scratch output, overwritten by each one-file run before it is read back.
            const fs::path single = dir() / (std::string("single.") + c.format);
            const CliRun one = run_cli(dir(), "decode " + quote((in / name).string()) + " -o " + quote(single.string()) +
                                               " " + c.options);
            ASSERT_EQ(one.exit_code, 0) << one.err;
            const std::vector<uint8_t> expected = qrl_test::read_file_bytes(single.string());
            // Without this check, two missing files would read as two empty vectors and compare
            // equal.
            ASSERT_FALSE(expected.empty());
            // The batch output keeps the input's relative path and takes the format's extension.
            // For example, b.JPEG in the png case becomes out-png/b.png.
            EXPECT_EQ(qrl_test::read_file_bytes((out / stem_path(name, (std::string(".") + c.format).c_str())).string()),
                      expected);
        }
    }
}

// The stream without its DHT segments (decoded with the standard tables, as
// motion-JPEG frames are).
std::vector<uint8_t> without_huffman_tables(const std::vector<uint8_t> &s) {
    // Keeps the two start-of-image bytes, then walks the header segments.
    std::vector<uint8_t> out(s.begin(), s.begin() + 2);
    size_t i = 2;
    // A segment is FF, a marker byte, then a big-endian length that counts its own two bytes but
    // not the marker, hence the step of 2 + length. The walk stops at SOS (0xDA), at any byte that
    // is not 0xFF, or when fewer than four bytes are left.
    while (i + 4 <= s.size() && s[i] == 0xFF && s[i + 1] != 0xDA) {
        const size_t length = static_cast<size_t>(s[i + 2]) << 8 | s[i + 3];
        // 0xC4 is DHT. Every other header segment is copied whole.
        if (s[i + 1] != 0xC4) out.insert(out.end(), s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(i + 2 + length));
        i += 2 + length;
    }
    // Everything from the first SOS on is copied unchanged, so only DHT segments that come before
    // it are dropped.
    out.insert(out.end(), s.begin() + static_cast<long>(i), s.end());
    return out;
}

// With --jobs 1, a single worker decodes both files. 2.png must equal what a fresh one-file decode
// of 2.jpg writes.
TEST_F(CmdBatch, TablesOfOneFileDoNotReachTheNext) {
    // One worker decodes a progressive file (its own optimised tables), then
    // a file without Huffman tables: the second must come out as it does alone.
    const fs::path in = dir() / "in";
    qrl_test::TjEncodeOptions o;
    o.width = 48;
    o.height = 32;
    o.flags = TJFLAG_PROGRESSIVE;
    write_bytes(in / "1.jpg", qrl_test::tj_encode(o));
    // The second file is baseline, with seed 5 instead of the default.
    o.flags = 0;
    o.seed = 5;
    // write_bytes returns the path, which is kept for the one-file decode below.
    const std::string second = write_bytes(in / "2.jpg", without_huffman_tables(qrl_test::tj_encode(o)));
    const fs::path out = dir() / "out";
    const CliRun r = run_cli(dir(), "batch decode " + quote(in.string()) + " -o " + quote(out.string()) + " --jobs 1");
    // Both files decode, so the batch must exit 0.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path single = dir() / "single.png";
    ASSERT_EQ(run_cli(dir(), "decode " + quote(second) + " -o " + quote(single.string())).exit_code, 0);
    EXPECT_EQ(qrl_test::read_file_bytes((out / "2.png").string()), qrl_test::read_file_bytes(single.string()));
}

// Builds source images with the decode command, then checks batch encode against one-file encode
// for four option sets.
TEST_F(CmdBatch, EncodeEqualsOneFileAtATime) {
    const fs::path in = dir() / "in";
    // Source images in every format the encoder reads, written by the
    // program's own decoder from one JPEG file.
    qrl_test::TjEncodeOptions o;
    o.width = 37;
    o.height = 22;
    const std::string jpeg = write_bytes(dir() / "source.jpg", qrl_test::tj_encode(o));
    struct Source {
        const char *name;
        const char *decode_options;
    };
    // Each source name is paired with the decode options that make it: --color cmyk gives four.pam
    // four channels, --color gray gives gray.pgm one channel, and the rest get three.
    const Source sources[] = {{"rgb.png", ""},
                              {"gray.pgm", "--color gray"},
                              {"rgb.ppm", ""},
                              {"sub/four.pam", "--color cmyk"},
                              {"sub/rgb.bmp", ""}};
    std::vector<std::string> names;
    for (const Source &src : sources) {
        // The decode command writes into in/sub, so that folder is created first.
        fs::create_directories((in / src.name).parent_path());
        const CliRun made = run_cli(dir(), "decode " + quote(jpeg) + " -o " + quote((in / src.name).string()) + " " +
                                            src.decode_options);
        ASSERT_EQ(made.exit_code, 0) << made.err;
        names.emplace_back(src.name);
    }
    // The empty set must encode every source (see the check at the end). Per the comment above, a
    // CMYK source asked for gray is refused.
    const char *const option_sets[] = {"", "--quality 90 --progressive", "--subsampling 444 --restart 2 --fast",
                                       "--gray"};
    for (const char *options : option_sets) {
        SCOPED_TRACE(options);
        const fs::path out = dir() / "out";
        // The output folder is removed before each set, so files left from the previous set cannot
        // stand in for missing ones.
        fs::remove_all(out);
        const CliRun r = run_cli(dir(), "batch encode " + quote(in.string()) + " -o " + quote(out.string()) + " " + options);
        // Each file as `quorrel encode` alone writes it; a file it refuses
        // (a CMYK source asked for gray) fails in the batch too, with its name.
        size_t refused = 0;
        for (const std::string &name : names) {
            SCOPED_TRACE(name);
            const fs::path single = dir() / "single.jpg";
            // Removed first, so a failed one-file encode cannot leave the last run's file behind
            // to be compared.
            fs::remove(single);
            const CliRun one = run_cli(dir(), "encode " + quote((in / name).string()) + " -o " + quote(single.string()) +
                                                  " " + options);
            const fs::path batch_file = out / stem_path(name, ".jpg");
            // A nonzero one-file exit counts as refused. The batch's stderr must then name that
            // input with the same failure wording.
            if (one.exit_code != 0) {
                ++refused;
                EXPECT_TRUE(has(r.err, (in / name).string() + ": encode failed with error ")) << r.err;
                continue;
            }
            const std::vector<uint8_t> expected = qrl_test::read_file_bytes(single.string());
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(qrl_test::read_file_bytes(batch_file.string()), expected);
        }
        // The batch exits 1 exactly when at least one file was refused.
        EXPECT_EQ(r.exit_code, refused == 0 ? 0 : 1) << r.err;
        // Five sources. With one refusal the line must read "5 files, 4 written, 1 failed".
        EXPECT_TRUE(has(r.out, "batch encode: 5 files, " + std::to_string(5 - refused) + " written, " +
                                   std::to_string(refused) + " failed"))
            << r.out;
        if (options[0] == '\0') {
            EXPECT_EQ(refused, 0u);
        }
    }
}

// Without --jobs the worker count is min(cores, files), and make_jpeg_tree yields six files
// including broken.jpg.
TEST_F(CmdBatch, OneWorkerPerCoreByDefault) {
    const fs::path in = dir() / "in";
    make_jpeg_tree(in);
    // hardware_concurrency returns 0 when the count is unknown. The max keeps the expected count
    // at least 1.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // On 4 cores this expects "4 workers on 4 cores"; on 16 cores it expects "6 workers on 16
    // cores".
    const unsigned expected = std::min(cores, 6u);
    const CliRun r = run_cli(dir(), "batch decode " + quote(in.string()) + " -o " + quote((dir() / "out").string()));
    EXPECT_TRUE(has(r.out, std::to_string(expected) + " workers on " + std::to_string(cores) + " cores")) << r.out;
    // Not a terminal: no progress bar, one summary line.
    EXPECT_FALSE(has(r.err, "\r[")) << r.err;
    // Exactly one newline on stdout: the summary line and nothing else.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
}

// What the batch workers do at once: records set up and freed on several
// threads. Each must get the kernels a record set up alone gets (a worker
// that got another set wrote different pixels), and the user module's entry
// points (the encoder's default comment) must stay while any record holds
// them and go with the last one.
TEST(BatchWorkers, RecordsSetUpAtOnceGetTheKernelsOfOneSetUpAlone) {
    // Only the table bytes from simd_state_reset to the end of KERNEL_TABLE are compared; the
    // bytes before this offset are not.
    constexpr size_t kSlots = offsetof(KERNEL_TABLE, simd_state_reset);
    // The reference comes from one record set up on this thread before any worker starts.
    auto alone = std::make_unique<JPEG_CODEC_RECORD>();
    ASSERT_EQ(codec_init(alone.get()), JPEG_OK);
    std::vector<uint8_t> expected(sizeof(KERNEL_TABLE) - kSlots);
    // The bytes are copied out before codec_free. The reference does not read through the record's
    // table pointer again afterwards.
    std::memcpy(expected.data(), reinterpret_cast<const uint8_t *>(alone->props.kernel_table) + kSlots,
                expected.size());
    ASSERT_EQ(codec_free(alone.get()), JPEG_OK);

    // 4 threads times 5000 records gives 20000 init/free pairs, so setups and frees overlap across
    // threads many times.
    constexpr int kThreads = 4, kRecords = 5000;
    // All four workers add to these counters at once, hence atomics. Each counter counts records,
    // not threads.
    std::atomic<int> other_kernels{0}, lost_entry_points{0}, failures{0};
    auto worker = [&] {
        for (int i = 0; i < kRecords; ++i) {
            auto record = std::make_unique<JPEG_CODEC_RECORD>();
            // A failed init skips the rest of the body, including codec_free and both checks.
            if (codec_init(record.get()) != JPEG_OK) {
                failures.fetch_add(1);
                continue;
            }
            // Any byte that differs from the reference region counts this record once.
            if (std::memcmp(reinterpret_cast<const uint8_t *>(record->props.kernel_table) + kSlots,
                            expected.data(), expected.size()) != 0)
                other_kernels.fetch_add(1);
            // Read while this record is still set up. Null here means the entry points were gone
            // while a record still held them.
            if (qrl::format_print == nullptr) lost_entry_points.fetch_add(1);
            if (codec_free(record.get()) != JPEG_OK) failures.fetch_add(1);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker);
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(other_kernels.load(), 0) << "of " << kThreads * kRecords << " records";
    EXPECT_EQ(lost_entry_points.load(), 0) << "of " << kThreads * kRecords << " records";
    // Every record has been freed and every thread joined, so format_print must be null again.
    EXPECT_EQ(qrl::format_print, nullptr) << "the last record freed clears the user entry points";
}

// Status 2 means a malformed command line. Status 1 means a well-formed command that fails while
// running, here on an input folder that does not exist.
TEST_F(CmdBatch, CommandLineErrors) {
    struct Case {
        const char *args;
        int exit_code;
    };
    const std::string missing = quote((dir() / "absent").string());
    // In order: no mode, an unknown mode, no -o, zero jobs, an unknown format, a --format given to
    // encode, and four channels asked of png.
    const Case cases[] = {
        {"batch", 2},
        {"batch squash . -o x", 2},
        {"batch decode . ", 2},
        {"batch decode . -o x --jobs 0", 2},
        {"batch decode . -o x --format tiff", 2},
        {"batch encode . -o x --format png", 2},
        {"batch decode . -o x --color cmyk --format png", 2},
    };
    for (const Case &c : cases) EXPECT_EQ(run_cli(dir(), c.args).exit_code, c.exit_code) << c.args;
    // The folder path is quoted, and stderr must name it.
    const CliRun r = run_cli(dir(), "batch decode " + missing + " -o x");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "absent")) << r.err;
}

} // namespace
