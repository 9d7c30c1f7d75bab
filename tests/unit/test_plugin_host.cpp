// A test host for the qmvjpeg module: loads the built qmvjpeg.so with dlopen,
// resolves its three exports with dlsym, supplies the host services over a
// table of host references and drives the six handlers on real JPEG data.
//
// The host's representation of integers is big-endian here, so that a value
// the plug-in stores without passing it through host_int16 / host_int32 shows
// up as wrong.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/codec.h"
#include "plugin/qmv_host.h"
#include "support/oracle.h"

// The build passes the module's path; without the plug-in target it is empty
// and the tests report themselves skipped.
#ifndef QMV_PLUGIN_PATH
#define QMV_PLUGIN_PATH ""
#endif

namespace qrl_test {
namespace {

// ---- The host ----------------------------------------------------------------

uint16_t swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
// swap32 reverses the four bytes, so 0x00000030 becomes 0x30000000. The host uses it in both
// directions: to write values into the plug-in's argument block, and to read back what the plug-in
// wrote. A field the plug-in stores natively therefore reads back byte-reversed.
uint32_t swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// The state is process-wide and shared by every test. objects only grows and is never cleared, so
// each host_add yields a new reference. unused_calls is never reset, so one stray service call
// also fails the TearDown check of every later test.
struct HostState {
    std::vector<void *> objects; // reference r (1-based) designates objects[r - 1]
    int resolve_calls = 0;
    int unused_calls = 0;
};
HostState g_host;

// The reference is the vector's size after the push. The first object gets 1, and reference 0
// never designates anything.
uint32_t host_add(void *object) {
    g_host.objects.push_back(object);
    return static_cast<uint32_t>(g_host.objects.size());
}
// Returns 0 for reference 0 and for any reference past the last added object. For example, 0xFFFF
// resolves to 0 while fewer than 65535 objects have been added.
uintptr_t svc_resolve(uint32_t reference) {
    ++g_host.resolve_calls;
    if (reference == 0 || reference > g_host.objects.size()) return 0;
    return reinterpret_cast<uintptr_t>(g_host.objects[reference - 1]);
}
// Truncates to 16 bits and then swaps, so a width of 100 (0x0064) comes back as 0x6400. Stored in
// a 16-bit field, that is the bytes 00 64, the host's big-endian form.
uintptr_t svc_int16(uint32_t value) { return swap16(static_cast<uint16_t>(value)); }
uintptr_t svc_int32(uint32_t value) { return swap32(value); }
// Stands in for every service position the host does not provide. It counts the call and returns
// 0.
uintptr_t svc_unused(uint32_t) {
    ++g_host.unused_calls;
    return 0;
}

// Every entry is first set to svc_unused, so a call to any other position reaches a counted
// function rather than an unset pointer. Only the three named positions are then overwritten.
QMV_HOST_SERVICES host_service_block() {
    QMV_HOST_SERVICES s;
    for (auto &e : s.entry) e = svc_unused;
    s.entry[QMV_SERVICE_RESOLVE] = svc_resolve;
    s.entry[QMV_SERVICE_INT16] = svc_int16;
    s.entry[QMV_SERVICE_INT32] = svc_int32;
    return s;
}

// ---- The module --------------------------------------------------------------

struct Module {
    // handle stays open from load_module until TearDownTestSuite. tag, list and
    // functionlist_result are filled by get_functionlist. An empty error means the module loaded
    // and all three exports resolved.
    void *handle = nullptr;
    QMV_GET_TYPE_FN get_type = nullptr;
    QMV_GET_FUNCTIONLIST_FN get_functionlist = nullptr;
    QMV_MAGICINFO_FN magicinfo = nullptr;
    const QMV_HANDLER_LIST *list = nullptr;
    uint32_t tag = 0;
    int32_t functionlist_result = 0;
    std::string error;
};

// RTLD_NOW makes dlopen itself fail if any of the module's symbols is unresolved, instead of
// failing at the first call. On either failure the function returns early with error set and the
// remaining pointers null.
Module load_module() {
    Module m;
    m.handle = dlopen(QMV_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (m.handle == nullptr) {
        const char *e = dlerror();
        m.error = e != nullptr ? e : "dlopen failed";
        return m;
    }
    m.get_type = reinterpret_cast<QMV_GET_TYPE_FN>(dlsym(m.handle, QMV_EXPORT_GET_TYPE));
    m.get_functionlist = reinterpret_cast<QMV_GET_FUNCTIONLIST_FN>(dlsym(m.handle, QMV_EXPORT_GET_FUNCTIONLIST));
    m.magicinfo = reinterpret_cast<QMV_MAGICINFO_FN>(dlsym(m.handle, QMV_EXPORT_MAGICINFO));
    if (m.get_type == nullptr || m.get_functionlist == nullptr || m.magicinfo == nullptr) {
        m.error = "an export is missing";
        return m;
    }
    // Runs only after all three exports resolved. It fills tag and list, and IdentifiesItself
    // later checks the returned value.
    m.functionlist_result = m.get_functionlist(&m.tag, &m.list);
    return m;
}

// One host-side image job: request, argument block and the references to them.
struct Job {
    // The request and args are host memory that the plug-in reaches only through references
    // resolved by svc_resolve. jpeg and pixels are the data those references designate.
    PLUGIN_REQUEST request;
    PLUGIN_ARGS args;
    std::vector<uint8_t> jpeg;
    std::vector<uint8_t> pixels;

    // The request is filled with 0x5A and the args with 0xA5, so any byte the plug-in does not
    // write stays recognisable to later checks. The addresses registered are those of this Job's
    // own args and vector storage. The references and the size are stored big-endian through
    // swap32, as the plug-in must read them through the host services.
    explicit Job(std::vector<uint8_t> data) : jpeg(std::move(data)) {
        std::memset(&request, 0x5A, sizeof(request));
        std::memset(&args, 0xA5, sizeof(args));
        request.args = host_add(&args);
        args.jpeg_data = swap32(host_add(jpeg.data()));
        args.jpeg_size = swap32(static_cast<uint32_t>(jpeg.size()));
    }
    // The 0xCD fill lets callers detect pad bytes the decoder writes. The buffer is registered
    // after assign, so the reference points at the final storage. Calling this again adds a new
    // reference; it does not reuse the old one.
    void attach_pixels(size_t size) {
        pixels.assign(size, 0xCD);
        args.pixel_buffer = swap32(host_add(pixels.data()));
    }
    // The plug-in stores these fields through host_int16 / host_int32, so swapping them back
    // yields the plain value. For example, the bytes 00 64 read back as width 100.
    int width() const { return swap16(args.width); }
    int height() const { return swap16(args.height); }
    int row_words() const { return swap16(args.row_words); }
    int bits_per_pixel() const { return swap16(args.bits_per_pixel); }
    uint32_t pixel_buffer_size() const { return swap32(args.pixel_buffer_size); }
};

// The module is loaded and handed its services once per suite. Each test then gets a fresh record
// from create in SetUp and gives it up with destroy in TearDown.
class PluginHost : public ::testing::Test {
protected:
    // module_ is allocated even when no path is configured, so TearDownTestSuite can always delete
    // it. magicinfo runs only after a successful load, which hands the service block over before
    // any handler is called.
    static void SetUpTestSuite() {
        module_ = new Module();
        if (std::string(QMV_PLUGIN_PATH).empty()) return;
        *module_ = load_module();
        if (module_->error.empty()) {
            const QMV_HOST_SERVICES services = host_service_block();
            module_->magicinfo(&services);
        }
    }
    // dlclose runs only if dlopen succeeded. A module whose load failed leaves handle null.
    static void TearDownTestSuite() {
        if (module_->handle != nullptr) dlclose(module_->handle);
        delete module_;
        module_ = nullptr;
    }
    // The steps run in order: skip when no module is built, stop on a load error, then create a
    // record with a 0x5A-filled request. A failed ASSERT here ends the test before its body runs.
    void SetUp() override {
        if (std::string(QMV_PLUGIN_PATH).empty()) GTEST_SKIP() << "skipped: the plug-in module is not built";
        ASSERT_TRUE(module_->error.empty()) << QMV_PLUGIN_PATH << ": " << module_->error;
        ASSERT_NE(module_->list, nullptr);
        list_ = module_->list;
        PLUGIN_REQUEST create;
        std::memset(&create, 0x5A, sizeof(create));
        list_->create(&create);
        ASSERT_EQ(create.status, 0) << "plugin_create failed";
    }
    // list_ is set before create is called, so destroy runs even when the create status check
    // failed. The unused-service count is checked after every test.
    void TearDown() override {
        if (list_ != nullptr) list_->destroy();
        EXPECT_EQ(g_host.unused_calls, 0) << "the plug-in called a service other than positions 5 to 7";
    }

    static Module *module_;
    const QMV_HANDLER_LIST *list_ = nullptr;
};
Module *PluginHost::module_ = nullptr;

// A direct decode of the same data with codec_read into the same padded RGB
// layout, for byte-by-byte comparison.
struct DirectDecode {
    // result holds JPEG_OK or the codec's error code. pixels uses the same padded row layout and
    // 0xCD fill as Job::attach_pixels, so the two buffers can be compared byte for byte, pad bytes
    // included.
    int32_t result = 0;
    std::vector<uint8_t> pixels;
};
// The stride is QMV_ROW_BYTES(width) and the pad is that stride minus 3 × width. For width 17: two
// 48-byte groups make 96 bytes, and 96 − 51 = 45 pad bytes. If codec_init fails, the function
// returns its code with pixels still all 0xCD. The unique_ptr frees the record, and codec_free's
// result is ignored.
DirectDecode direct_decode(std::vector<uint8_t> jpeg, int width, int height) {
    DirectDecode d;
    const size_t row = QMV_ROW_BYTES(width);
    d.pixels.assign(row * height, 0xCD);
    auto rec = std::make_unique<JPEG_CODEC_RECORD>();
    if ((d.result = codec_init(rec.get())) != JPEG_OK) return d;
    rec->jpeg_buffer = jpeg.data();
    rec->jpeg_buffer_size = static_cast<int32_t>(jpeg.size());
    rec->image_pixels = d.pixels.data();
    rec->image_width = width;
    rec->image_height = height;
    rec->image_channels = 3;
    rec->image_color = COLOR_RGB;
    rec->image_pad_bytes = static_cast<int32_t>(row) - width * 3;
    rec->jpeg_color = COLOR_YCBCR;
    d.result = codec_read(rec.get(), JPEG_IO_DECODE_MEM);
    (void)codec_free(rec.get());
    return d;
}

// The same direct decode with the portable kernels (the processor class is
// chosen at codec_init from QUORREL_USECPU).
std::vector<uint8_t> portable_direct_decode(const std::vector<uint8_t> &jpeg, int width, int height) {
    // codec_init reads QUORREL_USECPU, so the variable is set to "0" only around this one decode.
    // The old value is copied into saved before setenv, because setenv may invalidate the pointer
    // getenv returned. The variable is then restored, or unset if it was absent.
    const char *old = std::getenv("QUORREL_USECPU");
    const std::string saved = old != nullptr ? old : "";
    setenv("QUORREL_USECPU", "0", 1);
    DirectDecode d = direct_decode(jpeg, width, height);
    if (old != nullptr) setenv("QUORREL_USECPU", saved.c_str(), 1);
    else unsetenv("QUORREL_USECPU");
    EXPECT_EQ(d.result, JPEG_OK);
    return d.pixels;
}

// ---- Identification -----------------------------------------------------------

TEST_F(PluginHost, IdentifiesItself) {
    // Checks the type value, the function list's result, and the tag both as raw bytes and as an
    // integer. It then checks that all six handlers are present and that idle returns 0. The tag
    // is compared without any swap, so it is stored as raw bytes and not through host_int32.
    EXPECT_EQ(module_->get_type(), 0x4701);
    EXPECT_EQ(module_->functionlist_result, 1);
    char tag_bytes[4];
    std::memcpy(tag_bytes, &module_->tag, 4);
    EXPECT_EQ(std::string(tag_bytes, 4), "DPJ_");
    EXPECT_EQ(module_->tag, 0x5F4A5044u);
    EXPECT_NE(list_->create, nullptr);
    EXPECT_NE(list_->destroy, nullptr);
    EXPECT_NE(list_->idle, nullptr);
    EXPECT_NE(list_->read_header, nullptr);
    EXPECT_NE(list_->output_size, nullptr);
    EXPECT_NE(list_->decode, nullptr);
    EXPECT_EQ(list_->idle(), 0);
}

// dlsym on the module handle must return null for each of these internal names.
TEST_F(PluginHost, ExportsOnlyTheThreeEntryPoints) {
    for (const char *name : {"codec_init", "codec_read", "codec_free", "plugin_create", "plugin_decode",
                             "handler_list", "plugin_codec", "host_services"})
        EXPECT_EQ(dlsym(module_->handle, name), nullptr) << name << " is exported";
}

// ---- Header and output size -------------------------------------------------------

struct GeometryCase {
    // row_words is half of row_bytes. For width 100, (115 >> 4) = 7 groups gives 168 words, 336
    // bytes and 36 pad bytes.
    int width, height;
    int row_words;       // ((w + 15) >> 4) * 24
    uint32_t row_bytes;  // ((w + 15) >> 4) * 48
    uint32_t pad_bytes;  // per row
};

// For each size the test encodes an image and calls read_header, then output_size. The plug-in
// must report the size, word count, bits per pixel and a buffer size of row_bytes × height. All
// bytes it does not own must keep the host's fill.
TEST_F(PluginHost, HeaderAndOutputSizeReportTheGeometry) {
    const GeometryCase cases[] = {
        {1, 9, 24, 48, 45},
        {16, 16, 24, 48, 0},
        {17, 5, 48, 96, 45},
        {100, 75, 7 * 24, 7 * 48, 7 * 48 - 300},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        TjEncodeOptions o;
        o.width = c.width;
        o.height = c.height;
        Job job(tj_encode(o));
        ASSERT_FALSE(job.jpeg.empty());
        const int32_t result = list_->read_header(&job.request);
        ASSERT_EQ(result, JPEG_OK);
        ASSERT_EQ(job.request.status, 0);
        EXPECT_EQ(job.width(), c.width);
        EXPECT_EQ(job.height(), c.height);
        EXPECT_EQ(job.row_words(), c.row_words);
        // reserved is read without a swap, so the check holds only if the plug-in writes it as
        // zero.
        EXPECT_EQ(job.args.reserved, 0);
        EXPECT_EQ(job.bits_per_pixel(), 24);
        // Checks the table's own row_bytes and pad values against the macro, independently of the
        // plug-in.
        EXPECT_EQ(QMV_ROW_BYTES(c.width), c.row_bytes);
        EXPECT_EQ(c.row_bytes - 3u * c.width, c.pad_bytes);

        list_->output_size(&job.request);
        EXPECT_EQ(job.request.status, 0);
        EXPECT_EQ(job.pixel_buffer_size(), c.row_bytes * c.height);
        // The host's bytes between the plug-in's fields stay as the host left them.
        for (uint8_t b : job.args.host_private) ASSERT_EQ(b, 0xA5);
        // Checks the request's host_private span, taken here to start at byte 4, for the 0x5A
        // fill.
        for (size_t i = 4; i < sizeof(job.request.host_private) + 4; ++i)
            ASSERT_EQ(reinterpret_cast<const uint8_t *>(&job.request)[i], 0x5A);
    }
    // The 100 x 75 image needs seven 16-pixel groups per row.
    EXPECT_EQ(QMV_PIXEL_BUFFER_SIZE(100, 75), 75u * 7u * 48u);
}

TEST_F(PluginHost, NotJpegLeavesTheFieldsUntouched) {
    std::vector<uint8_t> data(256);
    // The pattern i × 7 + 3 gives deterministic non-JPEG bytes. The snapshot taken next must match
    // args byte for byte after the failed read_header.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    data[0] = 0x89; // no SOI
    Job job(data);
    PLUGIN_ARGS before;
    std::memcpy(&before, &job.args, sizeof(before));
    const int32_t result = list_->read_header(&job.request);
    EXPECT_EQ(result, JPEG_NOT_JPEG);
    EXPECT_EQ(job.request.status, -1);
    EXPECT_EQ(std::memcmp(&before, &job.args, sizeof(before)), 0);
}

// Declared here because the gray test below uses it before its definition.
void decode_and_compare(const QMV_HANDLER_LIST *list, const std::string &name, const std::vector<uint8_t> &jpeg,
                        int width, int height);

struct LayoutCase {
    const char *name;
    JpegLayout layout;
    int width, height;
};

// Gray, CMYK and YCCK files must pass read_header with their true size. output_size reports the
// same three-bytes-per-pixel size as for colour images, and decode then refuses with status −1.
TEST_F(PluginHost, GrayAndFourComponentFilesReadButDoNotDecode) {
    const LayoutCase cases[] = {
        {"gray", JpegLayout::gray, 33, 21},
        {"cmyk", JpegLayout::cmyk, 40, 17},
        {"ycck", JpegLayout::ycck, 24, 24},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LibjpegEncodeOptions o;
        o.layout = c.layout;
        o.width = c.width;
        o.height = c.height;
        Job job(libjpeg_encode(o));
        ASSERT_FALSE(job.jpeg.empty());
        EXPECT_EQ(list_->read_header(&job.request), JPEG_OK);
        EXPECT_EQ(job.request.status, 0);
        EXPECT_EQ(job.width(), c.width);
        EXPECT_EQ(job.height(), c.height);
        list_->output_size(&job.request);
        EXPECT_EQ(job.pixel_buffer_size(), QMV_PIXEL_BUFFER_SIZE(c.width, c.height));
        // The buffer has the reported size, so the refusal cannot come from a short buffer.
        job.attach_pixels(job.pixel_buffer_size());
        list_->decode(&job.request);
        EXPECT_EQ(job.request.status, -1);
    }
    // A TurboJPEG gray file too.
    TjEncodeOptions o;
    o.pixel_format = TJPF_GRAY;
    o.subsampling = TJSAMP_GRAY;
    Job job(tj_encode(o));
    EXPECT_EQ(list_->read_header(&job.request), JPEG_OK);
    // output_size is not called here, so the buffer is sized directly from the macro and the
    // encoder's default dimensions.
    job.attach_pixels(QMV_PIXEL_BUFFER_SIZE(o.width, o.height));
    list_->decode(&job.request);
    EXPECT_EQ(job.request.status, -1);

    // The refused decodes leave the record fit for the next color image.
    TjEncodeOptions color;
    color.width = 30;
    color.height = 20;
    // Runs on the same record the three refused decodes used.
    decode_and_compare(list_, "color_after_gray", tj_encode(color), color.width, color.height);
}

// ---- Decode ------------------------------------------------------------------------

struct DecodeCase {
    const char *name;
    int width, height;
    int subsampling;
    int flags;
};

// Header, size, decode through the module; the bytes must equal a direct
// codec_read of the same data, pad bytes included (neither writes them).
void decode_and_compare(const QMV_HANDLER_LIST *list, const std::string &name, const std::vector<uint8_t> &jpeg,
                        int width, int height) {
    // The module's output must equal a direct codec_read byte for byte, 0xCD pad included. The
    // status must be 0 exactly when the direct decode returns JPEG_OK, and decode's return value
    // must equal that status.
    SCOPED_TRACE(name);
    Job job(jpeg);
    ASSERT_EQ(list->read_header(&job.request), JPEG_OK);
    ASSERT_EQ(job.width(), width);
    ASSERT_EQ(job.height(), height);
    list->output_size(&job.request);
    ASSERT_EQ(job.request.status, 0);
    job.attach_pixels(job.pixel_buffer_size());
    const int32_t result = list->decode(&job.request);
    const DirectDecode direct = direct_decode(jpeg, width, height);
    ASSERT_EQ(job.request.status, direct.result == JPEG_OK ? 0 : -1)
        << "direct codec_read gave " << direct.result << " (" << codec_error_text(direct.result) << ")";
    EXPECT_EQ(result, job.request.status);
    ASSERT_EQ(job.pixels.size(), direct.pixels.size());
    // first starts at the buffer size, so equality with the size means no byte differed. Otherwise
    // it holds the offset of the first mismatch.
    size_t first = job.pixels.size();
    for (size_t i = 0; i < job.pixels.size(); ++i)
        if (job.pixels[i] != direct.pixels[i]) {
            first = i;
            break;
        }
    EXPECT_EQ(first, job.pixels.size()) << "first differing byte at " << first;
    // Checked after the byte comparison, so a case where both decodes failed still reports whether
    // their buffers agreed before failing here.
    ASSERT_EQ(direct.result, JPEG_OK) << codec_error_text(direct.result);

    // Pad bytes are not written.
    const size_t row = QMV_ROW_BYTES(width);
    // Each row's pad runs from byte width × 3 to the stride. For width 1 that is bytes 3 to 47 of
    // every row.
    for (int y = 0; y < height; ++y)
        for (size_t i = static_cast<size_t>(width) * 3; i < row; ++i)
            ASSERT_EQ(job.pixels[row * y + i], 0xCD) << "pad byte written in row " << y;

    // And the pixels are the image: the same decode with the portable
    // kernels is close to the reference decoder. (How far the SIMD kernel sets
    // may stray from it is the corpus conformance test's business, per
    // processor class.)
    const std::vector<uint8_t> portable = portable_direct_decode(jpeg, width, height);
    // The reference decode is compared against the portable decode, not against the module's
    // output.
    const DecodedImage ref = tj_decode(jpeg, TJPF_RGB, kTjAccurate);
    ASSERT_TRUE(ref.ok()) << ref.error;
    EXPECT_TRUE(images_close("plugin_" + name, portable.data(), row, ref.pixels.data(), 0, width, height, 3,
                             Limits{4, 0.5, 0.0}));
}

// Widths 1, 16 and 17 sit on either side of a 16-pixel group boundary. The other cases add odd
// sizes and progressive files, all at quality 92.
TEST_F(PluginHost, DecodeEqualsDirectCodecRead) {
    const DecodeCase cases[] = {
        {"w1_420", 1, 9, TJSAMP_420, 0},
        {"w16_444", 16, 16, TJSAMP_444, 0},
        {"w17_422", 17, 9, TJSAMP_422, 0},
        {"w100x75_420", 100, 75, TJSAMP_420, 0},
        {"w100x75_444", 100, 75, TJSAMP_444, 0},
        {"w63x47_422", 63, 47, TJSAMP_422, 0},
        {"w511x64_420_progressive", 511, 64, TJSAMP_420, TJFLAG_PROGRESSIVE},
        {"w255x31_444_progressive", 255, 31, TJSAMP_444, TJFLAG_PROGRESSIVE},
    };
    for (const auto &c : cases) {
        TjEncodeOptions o;
        o.width = c.width;
        o.height = c.height;
        o.subsampling = c.subsampling;
        o.flags = c.flags;
        o.quality = 92;
        const std::vector<uint8_t> jpeg = tj_encode(o);
        ASSERT_FALSE(jpeg.empty());
        decode_and_compare(list_, c.name, jpeg, c.width, c.height);
    }
}

// All four images are 45 × 38 libjpeg encodes. They cover restart intervals of 1 and 5, one scan
// per component, and the extended option.
TEST_F(PluginHost, DecodesRestartAndMultiScanLayouts) {
    struct Case {
        const char *name;
        int restart;
        bool per_component;
        bool extended;
    };
    const Case cases[] = {
        {"restart1", 1, false, false},
        {"restart5", 5, false, false},
        {"multiscan", 0, true, false},
        {"extended", 0, false, true},
    };
    for (const auto &c : cases) {
        LibjpegEncodeOptions o;
        o.width = 45;
        o.height = 38;
        o.restart_interval = c.restart;
        o.scan_per_component = c.per_component;
        o.extended = c.extended;
        decode_and_compare(list_, c.name, libjpeg_encode(o), o.width, o.height);
    }
}

// SetUp creates a single record per test, so all three decodes share it. The third repeats the
// first image after a different size and mode has been decoded.
TEST_F(PluginHost, RecordServesOneImageAfterAnother) {
    // A progressive image, then a baseline one of another size, on the same
    // record: the second decode must not depend on the first.
    TjEncodeOptions first;
    first.width = 70;
    first.height = 40;
    first.flags = TJFLAG_PROGRESSIVE;
    TjEncodeOptions second;
    second.width = 33;
    second.height = 50;
    second.subsampling = TJSAMP_444;
    second.seed = 9;
    decode_and_compare(list_, "sequence_first", tj_encode(first), first.width, first.height);
    decode_and_compare(list_, "sequence_second", tj_encode(second), second.width, second.height);
    decode_and_compare(list_, "sequence_again", tj_encode(first), first.width, first.height);
}

// Cuts at half the file, at two bytes short, and at byte 40. When read_header refuses, the status
// must be −1. Otherwise decode must succeed or fail exactly as the direct decode of the same
// truncated bytes does.
TEST_F(PluginHost, CorruptDataFailsCleanly) {
    TjEncodeOptions o;
    o.width = 48;
    o.height = 32;
    const std::vector<uint8_t> good = tj_encode(o);
    for (size_t cut : {good.size() / 2, good.size() - 2, size_t{40}}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::vector<uint8_t> data(good.begin(), good.begin() + static_cast<long>(cut));
        Job job(data);
        const int32_t header = list_->read_header(&job.request);
        if (header != JPEG_OK) {
            EXPECT_EQ(job.request.status, -1);
            continue;
        }
        list_->output_size(&job.request);
        job.attach_pixels(job.pixel_buffer_size());
        list_->decode(&job.request);
        const DirectDecode direct = direct_decode(data, o.width, o.height);
        EXPECT_EQ(job.request.status, direct.result == JPEG_OK ? 0 : -1);
    }
}

// Drops the APP0 and APP14 segments of a small file and renames its three
// components 'R', 'G', 'B' (in the frame header and in every scan header).
std::vector<uint8_t> with_rgb_component_ids(const std::vector<uint8_t> &jpeg) {
    // The SOI is copied first. Each segment then spans its marker plus a big-endian length that
    // counts itself, so 2 + length bytes. SOF ids sit at offsets 10, 13 and 16: marker 2 bytes,
    // length 2, precision 1, height 2, width 2, count 1, then 3 bytes per component. SOS ids sit
    // at 5 + 2c, after the count at offset 4. The walk stops after the first SOS header, and
    // everything after it is copied unchanged.
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    uint8_t old_ids[3] = {0, 0, 0};
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        const uint8_t marker = jpeg[i + 1];
        const size_t length = static_cast<size_t>(jpeg[i + 2]) * 256 + jpeg[i + 3];
        std::vector<uint8_t> segment(jpeg.begin() + static_cast<long>(i),
                                     jpeg.begin() + static_cast<long>(i + 2 + length));
        if (marker == 0xC0 || marker == 0xC2) {
            for (int c = 0; c < 3; ++c) {
                old_ids[c] = segment[10 + 3 * c];
                segment[10 + 3 * c] = static_cast<uint8_t>("RGB"[c]);
            }
        } else if (marker == 0xDA) {
            // Scan ids are matched against the ids recorded from the frame header, which must come
            // earlier in the file. An id with no match is left as it is.
            const int count = segment[4];
            for (int c = 0; c < count; ++c)
                for (int k = 0; k < 3; ++k)
                    if (segment[5 + 2 * c] == old_ids[k]) {
                        segment[5 + 2 * c] = static_cast<uint8_t>("RGB"[k]);
                        break;
                    }
        }
        if (marker != 0xE0 && marker != 0xEE) out.insert(out.end(), segment.begin(), segment.end());
        i += 2 + length;
        if (marker == 0xDA) break;
    }
    out.insert(out.end(), jpeg.begin() + static_cast<long>(i), jpeg.end());
    return out;
}

// Three-component data coded as RGB decodes as RGB: the pixels equal the
// direct decode told the header's colour and come close to the reference.
TEST_F(PluginHost, RgbCodedFilesDecodeAsRgb) {
    // There are three variants: a baseline RGB encode, a progressive one, and the baseline with
    // its APP segments removed and ids renamed. Each is compared straight to the reference decoder
    // with the module's padded stride; width 41 gives 3 groups, so 144 bytes.
    LibjpegEncodeOptions o;
    o.layout = JpegLayout::rgb;
    o.width = 41;
    o.height = 27;
    const std::vector<uint8_t> adobe = libjpeg_encode(o);
    ASSERT_FALSE(adobe.empty());
    o.progressive = true;
    const std::vector<uint8_t> adobe_progressive = libjpeg_encode(o);
    struct Case {
        const char *name;
        std::vector<uint8_t> jpeg;
    };
    const Case cases[] = {
        {"adobe_transform_0", adobe},
        {"adobe_transform_0_progressive", adobe_progressive},
        {"component_ids_rgb", with_rgb_component_ids(adobe)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Job job(c.jpeg);
        ASSERT_EQ(list_->read_header(&job.request), JPEG_OK);
        list_->output_size(&job.request);
        job.attach_pixels(job.pixel_buffer_size());
        list_->decode(&job.request);
        ASSERT_EQ(job.request.status, 0);
        const DecodedImage ref = tj_decode(c.jpeg, TJPF_RGB, kTjAccurate);
        ASSERT_TRUE(ref.ok()) << ref.error;
        EXPECT_TRUE(images_close(std::string("plugin_") + c.name, job.pixels.data(), QMV_ROW_BYTES(o.width),
                                 ref.pixels.data(), 0, o.width, o.height, 3, Limits{4, 0.5, 0.0}));
    }
}

// A complete image whose EOI marker is missing decodes with status 0 and the
// pixels of the whole file.
TEST_F(PluginHost, MissingEoiDecodes) {
    // For baseline and progressive files, the last two bytes are dropped. The pixels must equal
    // the direct decode of the whole file.
    for (int flags : {0, TJFLAG_PROGRESSIVE}) {
        TjEncodeOptions o;
        o.width = 50;
        o.height = 30;
        o.flags = flags;
        const std::vector<uint8_t> whole = tj_encode(o);
        ASSERT_GE(whole.size(), 2u);
        const std::vector<uint8_t> cut(whole.begin(), whole.end() - 2);
        Job job(cut);
        ASSERT_EQ(list_->read_header(&job.request), JPEG_OK);
        list_->output_size(&job.request);
        job.attach_pixels(job.pixel_buffer_size());
        list_->decode(&job.request);
        EXPECT_EQ(job.request.status, 0) << "flags " << flags;
        EXPECT_EQ(job.pixels, direct_decode(whole, o.width, o.height).pixels) << "flags " << flags;
    }
}

// Rewrites the frame size in the SOF segment of a small file.
std::vector<uint8_t> with_frame_size(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height) {
    // Finds the first SOF0 or SOF2 marker. Height and width are then at offsets 5–6 and 7–8,
    // big-endian. The bound i + 8 < size keeps every write inside the buffer. Only the header
    // changes; the scan data still codes the original image.
    for (size_t i = 2; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(height);
            jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(width);
            break;
        }
    return jpeg;
}

// For 40000 × 10000: (40015 >> 4) = 2500 groups, so 120000 bytes per row and 1.2e9 bytes in all,
// which fits in 32 bits. For 65535 × 65535: 4096 groups give 196608 bytes per row, and × 65535
// that is 12,884,705,280, above 2^32 − 1.
TEST_F(PluginHost, BufferSizesBeyondTheSizeFieldAreRefused) {
    TjEncodeOptions o;
    o.width = 16;
    o.height = 16;
    const std::vector<uint8_t> small = tj_encode(o);

    // 40000 x 10000 still fits: 2500 groups of 48 bytes per row.
    Job fits(with_frame_size(small, 40000, 10000));
    ASSERT_EQ(list_->read_header(&fits.request), JPEG_OK);
    list_->output_size(&fits.request);
    EXPECT_EQ(fits.request.status, 0);
    EXPECT_EQ(fits.pixel_buffer_size(), 10000u * 2500u * 48u);

    // 65535 x 65535 needs about 12.9 GB, which the 32-bit field cannot hold:
    // both the size and the decode are refused instead of a truncated size.
    Job huge(with_frame_size(small, 65535, 65535));
    ASSERT_EQ(list_->read_header(&huge.request), JPEG_OK);
    EXPECT_EQ(huge.width(), 65535);
    // The raw field is kept unswapped so the check can confirm output_size left it byte-identical.
    const uint32_t before = huge.args.pixel_buffer_size;
    list_->output_size(&huge.request);
    EXPECT_EQ(huge.request.status, -1);
    EXPECT_EQ(huge.args.pixel_buffer_size, before);
    // A 64-byte buffer must stay all 0xCD, since the refused decode writes nothing.
    huge.attach_pixels(64);
    list_->decode(&huge.request);
    EXPECT_EQ(huge.request.status, -1);
    for (uint8_t b : huge.pixels) ASSERT_EQ(b, 0xCD);
}

// ---- Lifecycle guards -----------------------------------------------------------

TEST_F(PluginHost, LifecycleGuards) {
    // A second create replaces the record; destroy twice is harmless.
    PLUGIN_REQUEST again;
    // The second create gets a zeroed request and replaces SetUp's record. The two destroys that
    // follow leave no record for the next checks.
    std::memset(&again, 0, sizeof(again));
    list_->create(&again);
    EXPECT_EQ(again.status, 0);
    list_->destroy();
    list_->destroy();

    // Without a record, the request handlers fail instead of touching memory.
    TjEncodeOptions o;
    Job job(tj_encode(o));
    PLUGIN_ARGS before;
    std::memcpy(&before, &job.args, sizeof(before));
    list_->read_header(&job.request);
    EXPECT_EQ(job.request.status, -1);
    list_->output_size(&job.request);
    EXPECT_EQ(job.request.status, -1);
    list_->decode(&job.request);
    EXPECT_EQ(job.request.status, -1);
    EXPECT_EQ(std::memcmp(&before, &job.args, sizeof(before)), 0);

    // An argument reference the host cannot resolve.
    PLUGIN_REQUEST create;
    list_->create(&create);
    ASSERT_EQ(create.status, 0);
    Job bad(tj_encode(o));
    // Resolves to 0 as long as fewer than 65535 objects have been added to the host.
    bad.request.args = 0xFFFFu;
    list_->read_header(&bad.request);
    EXPECT_EQ(bad.request.status, -1);

    // A JPEG size the record's signed size field cannot hold.
    Job oversized(tj_encode(o));
    // 0x80000010 exceeds INT32_MAX, so the record's signed 32-bit size cannot hold it. read_header
    // must refuse with JPEG_INVALID_PROPERTIES and leave args byte-identical.
    oversized.args.jpeg_size = swap32(0x80000010u);
    PLUGIN_ARGS untouched;
    std::memcpy(&untouched, &oversized.args, sizeof(untouched));
    EXPECT_EQ(list_->read_header(&oversized.request), JPEG_INVALID_PROPERTIES);
    EXPECT_EQ(oversized.request.status, -1);
    EXPECT_EQ(std::memcmp(&untouched, &oversized.args, sizeof(untouched)), 0);

    // A service block with the needed entries missing: handlers fail cleanly.
    QMV_HOST_SERVICES empty = {};
    module_->magicinfo(&empty);
    Job no_services(tj_encode(o));
    list_->read_header(&no_services.request);
    EXPECT_EQ(no_services.request.status, -1);
    const QMV_HOST_SERVICES services = host_service_block();
    module_->magicinfo(&services);
    list_->read_header(&no_services.request);
    EXPECT_EQ(no_services.request.status, 0);
}

} // namespace
} // namespace qrl_test
