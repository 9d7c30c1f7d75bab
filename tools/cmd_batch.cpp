// quorrel batch: decode or encode every image of a folder (and its
// subfolders) with one worker thread per processor core, each file on a codec
// record of its own. The output folder mirrors the input folder; the files
// are what `quorrel decode` or `quorrel encode` writes for each file alone.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "arguments.h"
#include "codec/codec.h"
#include "commands.h"
#include "image_io.h"
#include "jobs.h"
#include "stream_decode.h"
#include "stream_encode.h"
#include "stream_writer.h"

namespace {

namespace fs = std::filesystem;
using qrl_tools::ImageFormat;
using qrl_tools::parse_int;

// Printed by argument_problem: on stdout for -h or --help, and on stderr after the complaint
// otherwise.
const char *const kUsage =
    "usage: quorrel batch decode IN_DIR -o OUT_DIR [options]\n"
    "       quorrel batch encode IN_DIR -o OUT_DIR [options]\n"
    "decode: every .jpg / .jpeg file to OUT_DIR/NAME.FORMAT\n"
    "  --format png|ppm|pgm|pam|bmp     output format (default png)\n"
    "  --color rgb|bgr|gray|cmyk        output layout (default rgb)\n"
    "  --fast  --smooth  --scale 1|2|4|8  --no-orient  as for quorrel decode\n"
    "encode: every .png / .ppm / .pgm / .pam / .bmp file to OUT_DIR/NAME.jpg\n"
    "  --quality N  --subsampling 444|422|420  --gray  --progressive  --fast\n"
    "  --restart N                      as for quorrel encode\n"
    "both:\n"
    "  --jobs N                         worker threads (default: one per core)\n"
    "  --quiet                          no progress bar and no summary line\n"
    "Subfolders are walked and mirrored. A progress bar is drawn on a terminal;\n"
    "otherwise one summary line is printed. Failures are listed at the end,\n"
    "one line per file: the file, the error code and its message.\n";

// The parsed settings for one run; encode decides which request applies and which extensions the
// walk keeps.
struct Options {
    bool encode = false;
    std::string input, output;
    ImageFormat format = ImageFormat::png;
    qrl_tools::DecodeRequest decode;
    qrl_tools::EncodeRequest enc;
    // Zero means no --jobs was given, and cmd_batch then uses the core count.
    unsigned jobs = 0;
    bool quiet = false;
};

// Returns an empty string when the arguments are valid, else the complaint.
std::string parse(int argc, char **argv, Options &o) {
    // The action must come first; the loop reads every later argument starting at index 2.
    if (argc < 2) return "decode or encode?";
    const std::string action = argv[1];
    if (action == "-h" || action == "--help") return "help";
    if (action != "decode" && action != "encode") return "the first argument is decode or encode";
    o.encode = action == "encode";
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        // value() consumes the following argument by advancing i and returns an empty string, or
        // returns a complaint when the list has ended; callers then read next, which still points
        // at that argument.
        auto value = [&](const char *what) -> std::string {
            if (next == nullptr) return std::string(what) + " needs a value";
            ++i;
            return {};
        };
        std::string e;
        if (a == "-h" || a == "--help") return "help";
        if (a == "-o") {
            if (!(e = value("-o")).empty()) return e;
            o.output = next;
        } else if (a == "--jobs") {
            int n = 0;
            if (!(e = value("--jobs")).empty()) return e;
            // value() has already ensured next is not null; values such as "0" or "2000" fail the
            // range 1 to 1024.
            if (!parse_int(next, 1, 1024, n)) return "--jobs takes 1 to 1024";
            o.jobs = static_cast<unsigned>(n);
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--fast") {
            // This one flag serves both requests, so it is accepted in either mode.
            o.decode.fast = o.enc.fast = true;
        } else if (!o.encode && a == "--format") {
            if (!(e = value("--format")).empty()) return e;
            // image_format_from_name works from a file name, so the bare name gets a dummy stem:
            // "png" is looked up as "x.png".
            o.format = qrl_tools::image_format_from_name(std::string("x.") + next);
            if (o.format == ImageFormat::unknown) return "--format takes png, ppm, pgm, pam or bmp";
        } else if (!o.encode && a == "--color") {
            if (!(e = value("--color")).empty()) return e;
            // Unlike quorrel decode, batch refuses ycbcr here.
            if (!qrl_tools::parse_color(next, false, o.decode.color)) return "--color takes rgb, bgr, gray or cmyk";
        } else if (!o.encode && a == "--smooth") {
            o.decode.smooth = true;
        } else if (!o.encode && a == "--no-orient") {
            o.decode.orient = false;
        } else if (!o.encode && a == "--scale") {
            if (!(e = value("--scale")).empty()) return e;
            // n & (n-1) is zero only for powers of two: 4 & 3 = 0 passes, while 6 & 5 = 4 is
            // refused, which leaves 1, 2, 4 and 8.
            if (!parse_int(next, 1, 8, o.decode.scale) || (o.decode.scale & (o.decode.scale - 1)) != 0)
                return "--scale takes 1, 2, 4 or 8";
        } else if (o.encode && a == "--quality") {
            if (!(e = value("--quality")).empty()) return e;
            if (!parse_int(next, 1, 100, o.enc.quality)) return "--quality takes 1 to 100";
        } else if (o.encode && a == "--subsampling") {
            if (!(e = value("--subsampling")).empty()) return e;
            const std::string v = next;
            if (v == "444") o.enc.subsampling = SUBSAMPLING_NONE;
            else if (v == "422") o.enc.subsampling = SUBSAMPLING_2X1;
            else if (v == "420") o.enc.subsampling = SUBSAMPLING_2X2;
            else return "--subsampling takes 444, 422 or 420";
        } else if (o.encode && a == "--gray") {
            o.enc.gray = true;
        } else if (o.encode && a == "--progressive") {
            o.enc.progressive = true;
        } else if (o.encode && a == "--restart") {
            if (!(e = value("--restart")).empty()) return e;
            if (!parse_int(next, 0, 65535, o.enc.restart)) return "--restart takes 0 to 65535";
        } else if (!a.empty() && a[0] != '-' && o.input.empty()) {
            o.input = a;
        } else {
            return "unknown or misplaced argument " + a;
        }
    }
    if (o.input.empty()) return "no input folder";
    if (o.output.empty()) return "no output folder (-o OUT_DIR)";
    // This check runs after the loop because --format and --color may come in either order.
    if (!o.encode && !qrl_tools::format_holds(o.format, o.decode.color))
        return std::string(qrl_tools::image_format_name(o.format)) + " cannot hold this output";
    return {};
}

// Returns the extension with its dot, lowercased, so "Photo.JPEG" gives ".jpeg"; a name with no
// extension gives "".
std::string lower_extension(const fs::path &p) {
    std::string ext = p.extension().string();
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The choice is made by name alone, never by file content.
bool wanted(const fs::path &p, bool encode) {
    const std::string ext = lower_extension(p);
    if (!encode) return ext == ".jpg" || ext == ".jpeg";
    return ext == ".png" || ext == ".ppm" || ext == ".pgm" || ext == ".pam" || ext == ".bmp";
}

// One file's work: where it comes from, where its result goes, and the outcome a worker fills in.
struct Job {
    fs::path input;
    fs::path output;
    std::string error; // empty: written
};

// Gives the output extension for decode; parse refuses an unknown format before any job is built.
const char *extension_of(ImageFormat f) {
    switch (f) {
    case ImageFormat::png: return ".png";
    case ImageFormat::ppm: return ".ppm";
    case ImageFormat::pgm: return ".pgm";
    case ImageFormat::pam: return ".pam";
    case ImageFormat::bmp: return ".bmp";
    case ImageFormat::unknown: break;
    }
    return "";
}

// One file on the worker's record.
std::string run_job(JPEG_CODEC_RECORD *record, const Options &o, Job &job) {
    std::error_code ec;
    // create_directories leaves ec clear when the folder already exists, so files that share a
    // subfolder each pass this check.
    fs::create_directories(job.output.parent_path(), ec);
    if (ec) return "cannot create the folder " + job.output.parent_path().string();
    qrl_tools::Image image;
    if (o.encode) {
        bool handled = false, input_failed = false;
        // A banded encode is tried first; when it does not handle the file, the whole image is
        // read into memory and encoded in one piece.
        const std::string banded = qrl_tools::encode_in_bands(record, job.input.string(), o.enc,
                                                              job.output.string(), handled, input_failed);
        if (handled) return banded;
        const std::string why = qrl_tools::read_image(job.input.string(), image);
        if (!why.empty()) return why;
        return qrl_tools::encode_to_file(record, image, o.enc, job.output.string());
    }
    std::vector<uint8_t> jpeg;
    if (!qrl_tools::read_whole_file(job.input.string(), jpeg)) return "cannot read the file";
    // Decode also prefers strips; when the strip decoder declines, control falls through to a
    // whole-image decode on the same record.
    if (qrl_tools::can_decode_in_strips(jpeg, o.decode)) {
        int w = 0, h = 0, c = 0;
        bool write_failed = false, declined = false;
        const std::string why = qrl_tools::decode_in_strips(record, jpeg, o.decode, job.output.string(), o.format,
                                                            qrl_tools::kDefaultPngLevel, w, h, c, write_failed,
                                                            declined);
        // Only write failures get the output path as a prefix, so the report shows which side
        // failed.
        if (!declined) return why.empty() || !write_failed ? why : job.output.string() + ": " + why;
    }
    const char *tuple_type = nullptr;
    uint64_t calls = 0;
    std::string why = qrl_tools::decode_jpeg(record, jpeg, o.decode, image, tuple_type, calls);
    if (!why.empty()) return why;
    why = qrl_tools::write_image_streamed(job.output.string(), o.format, image.pixels.data(), 0, image.width,
                                          image.height, image.channels, tuple_type, qrl_tools::kDefaultPngLevel);
    return why.empty() ? why : job.output.string() + ": " + why;
}

// Redraws a single line on stderr, where \r returns to its start. For example, 3 of 7 done fills
// 3*40/7 = 17 of the 40 cells; a total of zero draws a full bar.
void draw_progress(size_t done, size_t total, size_t failed) {
    constexpr int kWidth = 40;
    const int filled = total == 0 ? kWidth : static_cast<int>(done * kWidth / total);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %zu/%zu files", bar, done, total);
    if (failed != 0) std::fprintf(stderr, ", %zu failed", failed);
    std::fflush(stderr);
}

} // namespace

// Parses the arguments, collects the matching files into a sorted job list, runs the workers over
// it, then prints the failures and a summary; the exit status is 0 only when every file was
// written.
int cmd_batch(int argc, char **argv) {
    Options o;
    const std::string problem = parse(argc, argv, o);
    if (!problem.empty()) return qrl_tools::argument_problem("batch", problem, kUsage);
    std::error_code ec;
    // A missing path and an unreadable one both end up here; ec keeps is_directory from throwing.
    if (!fs::is_directory(o.input, ec)) {
        std::fprintf(stderr, "quorrel batch: %s: not a folder\n", o.input.c_str());
        return 1;
    }

    // The files in a fixed (sorted) order, so that reports do not depend on
    // the folder's listing order.
    std::vector<Job> jobs;
    const fs::path root(o.input);
    // The error-code overloads end the walk at the first error instead of throwing; folders that
    // cannot be opened are skipped without counting as errors.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec) || !wanted(it->path(), o.encode)) continue;
        // For example, with root "in", the file "in/a/b.JPG" gives "a/b.JPG", which becomes
        // "a/b.png" for a decode to png and is written to OUT_DIR/a/b.png.
        fs::path rel = it->path().lexically_relative(root);
        rel.replace_extension(o.encode ? ".jpg" : extension_of(o.format));
        jobs.push_back({it->path(), fs::path(o.output) / rel, {}});
    }
    if (ec) {
        std::fprintf(stderr, "quorrel batch: %s: %s\n", o.input.c_str(), ec.message().c_str());
        return 1;
    }
    // Sorting by input path also fixes the order of the failure list printed at the end.
    std::sort(jobs.begin(), jobs.end(), [](const Job &a, const Job &b) { return a.input < b.input; });

    // hardware_concurrency may return 0 when the count is unknown, so at least one core is
    // assumed.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // There are never more workers than files: 3 files on 8 cores give 3 workers, and an empty
    // folder still gets 1, which finds nothing to do.
    const unsigned workers =
        static_cast<unsigned>(std::min<size_t>(o.jobs != 0 ? o.jobs : cores, std::max<size_t>(jobs.size(), 1)));
    // The bar is drawn only when stderr is a terminal and --quiet was not given.
    const bool terminal = !o.quiet && isatty(STDERR_FILENO) != 0;
    // next hands out job indexes; done and failed are counts read by the progress bar and the
    // summary.
    std::atomic<size_t> next{0}, done{0}, failed{0};
    std::mutex draw;
    const auto start = std::chrono::steady_clock::now();

    // Every file gets a record of its own: a record keeps the tables of the
    // streams it has read (abbreviated streams rely on that), and a file
    // without its own Huffman tables must decode as it does alone.
    auto worker = [&] {
        // fetch_add returns each index only once across all threads, so every job runs exactly
        // once and each worker stops when the indexes run out.
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            Job &job = jobs[i];
            // Each job writes only its own Job entry, so the vector needs no lock while the
            // workers run.
            job.error = qrl_tools::on_fresh_record([&](JPEG_CODEC_RECORD *record) { return run_job(record, o, job); });
            if (!job.error.empty()) failed.fetch_add(1);
            // fetch_add returns the count before the increment, so now includes this job.
            const size_t now = done.fetch_add(1) + 1;
            if (terminal) {
                // The lock keeps two bars from interleaving; the failed count it shows can lag
                // behind another worker by a step.
                std::lock_guard<std::mutex> lock(draw);
                draw_progress(now, jobs.size(), failed.load());
            }
        }
    };
    std::vector<std::thread> threads;
    // The calling thread serves as the last worker, so only workers - 1 threads are started.
    for (unsigned i = 1; i < workers; ++i) threads.emplace_back(worker);
    worker();
    for (std::thread &t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Ends the bar's line so that later output begins on a fresh line.
    if (terminal) std::fputc('\n', stderr);

    // Printed after every thread has joined, in sorted input order.
    for (const Job &job : jobs)
        if (!job.error.empty()) std::fprintf(stderr, "quorrel batch: %s: %s\n", job.input.string().c_str(), job.error.c_str());
    // --quiet suppresses this summary, but not the failure list above.
    if (!o.quiet)
        std::printf("batch %s: %zu files, %zu written, %zu failed, %u workers on %u cores, %.2f s\n",
                    o.encode ? "encode" : "decode", jobs.size(), jobs.size() - failed.load(), failed.load(), workers,
                    cores, seconds);
    // The exit status is 1 when any file failed, even if other files were written.
    return failed.load() == 0 ? 0 : 1;
}
