// The encoder's choice of tables: quantization-table selectors of the frame
// components for every colour layout, and sequential streams with Huffman
// tables optimised for the image (checked through the reference library:
// coefficients, warnings and lossless re-coding).
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "encode/huffman_statistics.h"
#include "encode_test_util.h"
#include "jpeg_segments.h"
#include "support/oracle.h"
#include "transform/zigzag.h"

namespace {

using qrl_test::WriteRequest;

// Tq of each frame component in the stream's SOF segment.
std::vector<int32_t> quant_selectors(const std::vector<uint8_t> &jpeg) {
    // Only the first SOF0, SOF1 or SOF2 segment is read, and a stream without one yields an empty
    // vector. The offsets assume the segment bytes begin at the 0xFF marker: 2 marker bytes, 2
    // length bytes, precision, 2 height bytes and 2 width bytes put the component count Nf at
    // index 9. Each component then takes 3 bytes (Ci, Hi/Vi, Tq), so Tq of component i is at 10 +
    // 3i + 2; for example, the second component's Tq is at 15.
    for (const qrl_test::JpegSegment &s : qrl_test::split_segments(jpeg)) {
        if (s.code != 0xC0 && s.code != 0xC1 && s.code != 0xC2) continue;
        const int32_t n = s.bytes[9];
        std::vector<int32_t> out;
        for (int32_t i = 0; i < n; ++i) out.push_back(s.bytes[10 + 3 * i + 2]);
        return out;
    }
    return {};
}

// Each case encodes the same smooth picture at the request's default size and compares the Tq
// values in the SOF. CMYK streams put all four components on table 0. YCCK streams put the two
// chroma components on table 1 and both the luma and K components on table 0, whether or not the
// stream is subsampled or progressive.
TEST(EncoderTables, QuantizationSelectorsFollowTheColourLayout) {
    struct Case {
        const char *name;
        int32_t image_color, image_channels, jpeg_color, jpeg_channels, subsampling;
        bool progressive;
        std::vector<int32_t> selectors;
    };
    const Case cases[] = {
        {"cmyk", COLOR_CMYK, 4, COLOR_CMYK, 4, SUBSAMPLING_NONE, false, {0, 0, 0, 0}},
        {"cmyk 420", COLOR_CMYK, 4, COLOR_CMYK, 4, SUBSAMPLING_2X2_4, false, {0, 0, 0, 0}},
        {"cmyk progressive", COLOR_CMYK, 4, COLOR_CMYK, 4, SUBSAMPLING_NONE, true, {0, 0, 0, 0}},
        {"ycck", COLOR_CMYK, 4, COLOR_YCCK, 4, SUBSAMPLING_NONE, false, {0, 1, 1, 0}},
        {"ycck 420", COLOR_CMYK, 4, COLOR_YCCK, 4, SUBSAMPLING_2X2_4, false, {0, 1, 1, 0}},
        {"ycck 422 progressive", COLOR_CMYK, 4, COLOR_YCCK, 4, SUBSAMPLING_2X1_4, true, {0, 1, 1, 0}},
        // Other layouts keep their selectors.
        {"ycbcr 444", COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_NONE, false, {0, 1, 1}},
        {"ycbcr 420", COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_2X2, false, {0, 1, 1}},
        {"rgb", COLOR_RGB, 3, COLOR_RGB, 3, SUBSAMPLING_NONE, false, {0, 1, 1}},
        {"gray", COLOR_GRAY, 1, COLOR_GRAY, 1, SUBSAMPLING_NONE, false, {0}},
    };
    // The case name is streamed into each assertion so a failure names its layout. ASSERT_EQ
    // leaves the loop at the first failed encode.
    for (const Case &c : cases) {
        WriteRequest s;
        s.image_color = c.image_color;
        s.image_channels = c.image_channels;
        s.jpeg_color = c.jpeg_color;
        s.jpeg_channels = c.jpeg_channels;
        s.jpeg_subsampling = c.subsampling;
        s.progressive = c.progressive;
        const auto e = qrl_test::encode_memory(s, qrl_test::smooth_pixels(s.width, s.height, s.image_channels));
        ASSERT_EQ(e.result, JPEG_OK) << c.name;
        EXPECT_EQ(quant_selectors(e.bytes), c.selectors) << c.name;
    }
}

// Caller tables keep the selectors the caller's tables allow.
TEST(EncoderTables, CallerTablesKeepTheirSelectorsForCmyk) {
    // Unlike the default CMYK case, which gives {0, 0, 0, 0}, supplying two raw tables here makes
    // components 1 to 3 use table 1.
    qrl_test::Record r = qrl_test::make_record();
    WriteRequest s;
    s.image_color = COLOR_CMYK;
    s.image_channels = 4;
    s.jpeg_color = COLOR_CMYK;
    s.jpeg_channels = 4;
    std::vector<uint8_t> pixels = qrl_test::smooth_pixels(s.width, s.height, 4);
    std::vector<uint8_t> buffer(64 * 1024);
    qrl_test::describe(r.get(), s, pixels.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
    std::vector<uint8_t> q0(64, 4), q1(64, 9);
    // The second field appears to be the slot each raw table goes to: 0 for the all-4 table and 1
    // for the all-9 table. The vectors must outlive codec_write, because only their data pointers
    // are stored.
    r->props.raw_quant_tables[0] = {q0.data(), 0};
    r->props.raw_quant_tables[1] = {q1.data(), 1};
    r->props.custom_quant_tables = 1;
    ASSERT_EQ(codec_write(r.get(), JPEG_IO_ENCODE_MEM), JPEG_OK);
    // jpeg_buffer_size holds the number of bytes written after the call, so the 64 KiB buffer is
    // trimmed to the stream.
    buffer.resize(static_cast<size_t>(r->jpeg_buffer_size));
    EXPECT_EQ(quant_selectors(buffer), (std::vector<int32_t>{0, 1, 1, 1}));
}

// ---- Optimised Huffman tables --------------------------------------------------

struct ErrorTrap {
    // mgr must stay the first member: trap_error casts the library's err pointer, which points at
    // mgr, back to the whole ErrorTrap to reach jump.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};
// The library's error_exit must not return, so this jumps back to the setjmp in read_coefficients
// instead of letting the library end the process.
void trap_error(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorTrap *>(info->err)->jump, 1); }
// Warnings are still counted in num_warnings by the library's message routine; only their printing
// is suppressed.
void quiet_message(j_common_ptr) {}

// The quantized coefficients of every component, read with the reference
// library, and the number of warnings it gave; `error` is set when it failed.
struct Coefficients {
    // One flattened vector per component: its blocks in row-major block order, with the 64
    // coefficients of each block in the order the library stores them.
    std::vector<std::vector<JCOEF>> planes;
    long warnings = 0;
    bool error = false;
};

// Reads the coefficients of `jpeg`; with `recode` set, writes them again as
// the reference transcoder does (optimised tables or a progressive script)
// into *recoded.
Coefficients read_coefficients(const std::vector<uint8_t> &jpeg, int recode = 0,
                               std::vector<uint8_t> *recoded = nullptr) {
    // Any recode value other than 0 needs a non-null recoded. A value of 1 turns on optimised
    // Huffman tables, 2 sets the library's simple progression, and any other non-zero value, such
    // as 3, re-encodes with the copied parameters only.
    Coefficients out;
    jpeg_decompress_struct d{};
    jpeg_compress_struct c{};
    ErrorTrap trap{};
    unsigned char *mem = nullptr;
    unsigned long mem_size = 0;
    d.err = jpeg_std_error(&trap.mgr);
    trap.mgr.error_exit = trap_error;
    trap.mgr.output_message = quiet_message;
    // Every library error lands here. Both objects are destroyed and the memory destination is
    // freed, and the result carries error = true with no warning count.
    if (setjmp(trap.jump) != 0) {
        jpeg_destroy_decompress(&d);
        jpeg_destroy_compress(&c);
        std::free(mem);
        out.error = true;
        return out;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    jvirt_barray_ptr *arrays = jpeg_read_coefficients(&d);
    for (int ci = 0; ci < d.num_components; ++ci) {
        const jpeg_component_info &comp = d.comp_info[ci];
        std::vector<JCOEF> plane;
        for (JDIMENSION row = 0; row < comp.height_in_blocks; ++row) {
            // The library's block array is accessed one block row at a time, read-only (FALSE), so
            // no rows are written back.
            JBLOCKARRAY rows = (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), arrays[ci], row, 1, FALSE);
            for (JDIMENSION col = 0; col < comp.width_in_blocks; ++col)
                plane.insert(plane.end(), rows[0][col], rows[0][col] + DCTSIZE2);
        }
        out.planes.push_back(std::move(plane));
    }
    if (recode != 0) {
        // The compressor shares the decompressor's trap, so a failure while re-encoding also jumps
        // to the setjmp above.
        c.err = d.err;
        jpeg_create_compress(&c);
        jpeg_mem_dest(&c, &mem, &mem_size);
        jpeg_copy_critical_parameters(&d, &c);
        if (recode == 1) c.optimize_coding = TRUE;
        if (recode == 2) jpeg_simple_progression(&c);
        // The coefficient arrays belong to the decompressor. That is why the write and its cleanup
        // happen before jpeg_finish_decompress and jpeg_destroy_decompress release them.
        jpeg_write_coefficients(&c, arrays);
        jpeg_finish_compress(&c);
        recoded->assign(mem, mem + mem_size);
        jpeg_destroy_compress(&c);
        std::free(mem);
    }
    // The warning count is read after decompression finishes, so it includes any warnings raised
    // while finishing.
    jpeg_finish_decompress(&d);
    out.warnings = trap.mgr.num_warnings;
    jpeg_destroy_decompress(&d);
    return out;
}

// All segments with the given marker code are joined in stream order, so two streams compare equal
// only if they have the same count, order and bytes. Codes used below are 0xC4 for DHT, 0xDB for
// DQT, 0xC0 for SOF0, 0xDD for DRI and 0xDA for SOS.
std::vector<uint8_t> segments_of(const std::vector<uint8_t> &jpeg, uint8_t code) {
    std::vector<uint8_t> out;
    for (const qrl_test::JpegSegment &s : qrl_test::split_segments(jpeg))
        if (s.code == code) out.insert(out.end(), s.bytes.begin(), s.bytes.end());
    return out;
}

// The scan covers the whole stream byte by byte, headers included, counting each 0xFF followed by
// D0 to D7. Both streams in a comparison are counted the same way.
size_t count_restart_markers(const std::vector<uint8_t> &jpeg) {
    size_t n = 0;
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) ++n;
    return n;
}

qrl_test::Encoded encode_with(const WriteRequest &s, const std::vector<uint8_t> &pixels, bool optimize,
                              int32_t io_mode = JPEG_IO_ENCODE_MEM, bool choose_scans = false) {
    qrl_test::Record r = qrl_test::make_record();
    // The test relies on a fresh record leaving both options off, so that only the two assignments
    // below switch them on.
    EXPECT_EQ(r->optimize_coding, 0);
    EXPECT_EQ(r->choose_scan_script, 0);
    std::vector<uint8_t> laid = qrl_test::lay_out_rows(pixels, s);
    // Eight bytes per pixel plus 4096 bytes of room; a 50x30 image, for example, gets 12000 + 4096
    // = 16096 bytes.
    std::vector<uint8_t> buffer(static_cast<size_t>(s.width) * s.height * 8 + 4096);
    qrl_test::describe(r.get(), s, laid.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
    r->optimize_coding = optimize ? 1 : 0;
    r->choose_scan_script = choose_scans ? 1 : 0;
    qrl_test::Encoded e;
    std::string path;
    if (io_mode == JPEG_IO_ENCODE_FILE) {
        // path must outlive codec_write, because the record keeps only its c_str pointer. The
        // width in the name keeps files of different sizes apart.
        path = ::testing::TempDir() + "optimized_" + std::to_string(s.width) + ".jpg";
        r->jpeg_file_name = path.c_str();
    }
    e.result = codec_write(r.get(), io_mode);
    if (e.result != JPEG_OK) return e;
    if (io_mode == JPEG_IO_ENCODE_FILE) {
        std::FILE *f = std::fopen(path.c_str(), "rb");
        // If the file cannot be opened, the result stays JPEG_OK with empty bytes, which fails the
        // byte comparisons in the callers.
        if (f == nullptr) return e;
        int ch;
        while ((ch = std::fgetc(f)) != EOF) e.bytes.push_back(static_cast<uint8_t>(ch));
        std::fclose(f);
        std::remove(path.c_str());
    } else {
        buffer.resize(static_cast<size_t>(r->jpeg_buffer_size));
        e.bytes = std::move(buffer);
    }
    return e;
}

// The symbols of one block, counted the plain way: zig-zag walk, runs of 16
// zeros, end of block.
void reference_counts(const int16_t *block, int16_t *pred, std::vector<int32_t> &dc, std::vector<int32_t> &ac) {
    // Bit length of |v|, which is the JPEG size category; for example, -5 becomes 5, which is
    // binary 101, so the category is 3.
    const auto size_of = [](int32_t v) {
        uint32_t m = static_cast<uint32_t>(v < 0 ? -v : v);
        int32_t n = 0;
        for (; m != 0; m >>= 1) ++n;
        return n;
    };
    // The DC symbol codes the difference from the previous block's DC value. For example, a DC
    // value of 10 after 3 gives a difference of 7 and category 3. The predictor is then updated,
    // so the next call sees this DC value.
    ++dc[static_cast<size_t>(size_of(block[0] - *pred))];
    *pred = block[0];
    int32_t run = 0;
    for (int32_t k = 1; k < 64; ++k) {
        const int32_t v = block[qrl::zigzag_to_natural[k]];
        if (v == 0) {
            ++run;
            continue;
        }
        // A run of more than 15 zeros before a non-zero value emits a ZRL symbol (0xF0) for each
        // full 16 zeros. For example, a run of 35 gives two ZRLs and then a symbol with run 3.
        for (; run > 15; run -= 16) ++ac[0xF0];
        // The symbol is run × 16 + size. Clamping -32768 to -32767 gives it size 15 instead of 16,
        // so it is counted in the same category as 32767.
        ++ac[static_cast<size_t>((run << 4) + size_of(v < -32767 ? -32767 : v))];
        run = 0;
    }
    // The EOB symbol 0 is counted only when trailing zeros remain, so a block whose last zig-zag
    // coefficient is non-zero has none.
    if (run > 0) ++ac[0];
}

TEST(EncoderOptimizedTables, SymbolCountsAndPackedBlocksAreThoseOfTheBlockEncoder) {
    uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed makes every run produce the same blocks.
    // Dropping the low 8 bits discards the generator's least random bits.
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    std::vector<int32_t> dc(qrl::kStatisticsSymbols), ac(qrl::kStatisticsSymbols);
    std::vector<int32_t> ref_dc(qrl::kStatisticsSymbols), ref_ac(qrl::kStatisticsSymbols);
    std::vector<int32_t> pack_dc(qrl::kStatisticsSymbols), pack_ac(qrl::kStatisticsSymbols);
    // Each counter has its own DC predictor, because every call updates the predictor it is given;
    // sharing one would shift the DC differences.
    int16_t pred = 0, ref_pred = 0, pack_pred = 0;
    for (int32_t i = 0; i < 3000; ++i) {
        int16_t block[64] = {};
        // A value is placed at a position with probability 1 / 2^(2·(4 − density)): 1/64 for
        // density 1, 1/16 for 2, 1/4 for 3 and every position for 4. Density 0 leaves the block
        // all zero, and values range from -1023 to 1023.
        const uint32_t density = next() % 5; // empty, sparse ... dense blocks
        for (int32_t k = 0; k < 64; ++k)
            if (density != 0 && next() % (1u << (2 * (4 - density))) == 0)
                block[k] = static_cast<int16_t>(static_cast<int32_t>(next() % 2047) - 1023);
        // Every 97th block gets -32768 at the last zig-zag position, which tests the clamped size
        // and a block with no EOB. Every 89th block gets an extreme DC value, and every 101st
        // block is non-zero in all 64 positions.
        if (i % 97 == 0) block[qrl::zigzag_to_natural[63]] = -32768;
        if (i % 89 == 0) block[0] = static_cast<int16_t>(i % 2 == 0 ? 32767 : -32768);
        if (i % 101 == 0)
            for (int16_t &c : block) c = static_cast<int16_t>(1 + next() % 7); // every position
        qrl::count_block_symbols(block, &pred, dc.data(), ac.data());
        reference_counts(block, &ref_pred, ref_dc, ref_ac);
        // The packed form counts the same and unpacks to the block.
        uint8_t packed[qrl::kMaxPackedBlock];
        int16_t unpacked[64];
        // The packed size must fit kMaxPackedBlock, and unpacking must consume exactly that many
        // bytes and give back the block bit for bit.
        const size_t n = qrl::count_and_pack_block(block, &pack_pred, pack_dc.data(), pack_ac.data(), packed);
        ASSERT_LE(n, sizeof(packed));
        ASSERT_EQ(qrl::unpack_block(packed, unpacked), n);
        ASSERT_EQ(0, std::memcmp(block, unpacked, sizeof(block))) << "block " << i;
    }
    // The totals are compared after all 3000 blocks, so both counters must also agree on how they
    // carry the predictor from block to block.
    EXPECT_EQ(dc, ref_dc);
    EXPECT_EQ(ac, ref_ac);
    EXPECT_EQ(pack_dc, ref_dc);
    EXPECT_EQ(pack_ac, ref_ac);
}

TEST(EncoderOptimizedTables, SameCoefficientsInASmallerStreamThatRecodesLosslessly) {
    struct Case {
        const char *name;
        int32_t width, height;
        int32_t image_color, image_channels, jpeg_color, jpeg_channels, subsampling;
        int32_t restart_interval;
        int32_t quality;
        bool flat; // one colour
    };
    // The cases cover subsampling, quality 100, restart intervals with odd sizes (so edge MCUs are
    // partial), grey output from colour input, CMYK/YCCK, a 1x1 picture, and a flat picture. The
    // optimised stream must be smaller in every case.
    const Case cases[] = {
        {"ycbcr 420", 96, 80, COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_2X2, 0, 75, false},
        {"ycbcr 422", 96, 80, COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_2X1, 0, 90, false},
        {"ycbcr 444 q100", 96, 80, COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_NONE, 0, 100, false},
        {"ycbcr 420 restart 1", 61, 47, COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_2X2, 1, 75, false},
        {"ycbcr 444 restart 5", 61, 47, COLOR_BGR, 3, COLOR_YCBCR, 3, SUBSAMPLING_NONE, 5, 50, false},
        {"gray", 70, 33, COLOR_GRAY, 1, COLOR_GRAY, 1, SUBSAMPLING_NONE, 0, 85, false},
        {"gray from colour", 70, 33, COLOR_RGB, 3, COLOR_GRAY, 1, SUBSAMPLING_NONE, 2, 85, false},
        {"rgb", 40, 40, COLOR_RGB, 3, COLOR_RGB, 3, SUBSAMPLING_NONE, 0, 75, false},
        {"cmyk", 40, 24, COLOR_CMYK, 4, COLOR_CMYK, 4, SUBSAMPLING_NONE, 0, 75, false},
        {"ycck 420", 40, 24, COLOR_CMYK, 4, COLOR_YCCK, 4, SUBSAMPLING_2X2_4, 3, 75, false},
        {"1x1", 1, 1, COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_2X2, 0, 75, false},
        {"7x9", 7, 9, COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_2X2, 0, 75, false},
        {"one colour", 64, 64, COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_2X2, 0, 75, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteRequest s;
        s.width = c.width;
        s.height = c.height;
        s.image_color = c.image_color;
        s.image_channels = c.image_channels;
        s.jpeg_color = c.jpeg_color;
        s.jpeg_channels = c.jpeg_channels;
        s.jpeg_subsampling = c.subsampling;
        s.restart_interval = c.restart_interval;
        s.quality = c.quality;
        std::vector<uint8_t> pixels = qrl_test::synthetic_pixels(c.width, c.height, c.image_channels, 7);
        if (c.flat)
            for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(90 + 40 * (i % 3));
        const qrl_test::Encoded plain = encode_with(s, pixels, false);
        const qrl_test::Encoded optimized = encode_with(s, pixels, true);
        ASSERT_EQ(plain.result, JPEG_OK);
        ASSERT_EQ(optimized.result, JPEG_OK);
        EXPECT_LT(optimized.bytes.size(), plain.bytes.size());
        // Only the Huffman tables may change: quantization tables, frame header, restart interval
        // and restart marker count must stay byte-identical.
        EXPECT_NE(segments_of(plain.bytes, 0xC4), segments_of(optimized.bytes, 0xC4));
        EXPECT_EQ(segments_of(plain.bytes, 0xDB), segments_of(optimized.bytes, 0xDB));
        EXPECT_EQ(segments_of(plain.bytes, 0xC0), segments_of(optimized.bytes, 0xC0));
        EXPECT_EQ(segments_of(plain.bytes, 0xDD), segments_of(optimized.bytes, 0xDD));
        EXPECT_EQ(count_restart_markers(plain.bytes), count_restart_markers(optimized.bytes));

        const Coefficients a = read_coefficients(plain.bytes);
        const Coefficients b = read_coefficients(optimized.bytes);
        ASSERT_FALSE(a.error);
        ASSERT_FALSE(b.error);
        // Only the optimised stream is required to decode without warnings. Equal planes show that
        // optimisation changed the entropy coding and not the quantized data.
        EXPECT_EQ(b.warnings, 0);
        EXPECT_EQ(a.planes, b.planes);

        // Re-coded by the reference library (plain, optimised, progressive), the
        // stream keeps its coefficients.
        for (int recode = 0; recode <= 2; ++recode) {
            std::vector<uint8_t> recoded;
            // Pass 0 is mapped to recode mode 3, a plain re-encode with the library's default
            // tables. Passes 1 and 2 are optimised and progressive. Each result is read back and
            // compared with the plain stream's coefficients.
            const Coefficients first = read_coefficients(optimized.bytes, recode == 0 ? 3 : recode, &recoded);
            ASSERT_FALSE(first.error) << "recode " << recode;
            const Coefficients again = read_coefficients(recoded);
            ASSERT_FALSE(again.error) << "recode " << recode;
            EXPECT_EQ(again.warnings, 0) << "recode " << recode;
            EXPECT_EQ(again.planes, a.planes) << "recode " << recode;
        }
    }
}

// A file write gives the memory stream; progressive writes, the abbreviated
// modes and interrupted writes keep their own tables.
TEST(EncoderOptimizedTables, ModesThatDoNotOptimiseWriteTheirUsualStreams) {
    WriteRequest s;
    s.width = 50;
    s.height = 30;
    const std::vector<uint8_t> pixels = qrl_test::synthetic_pixels(s.width, s.height, 3, 3);
    // With the flag set, writing to a file must give the same bytes as writing to memory.
    const qrl_test::Encoded memory = encode_with(s, pixels, true);
    const qrl_test::Encoded file = encode_with(s, pixels, true, JPEG_IO_ENCODE_FILE);
    ASSERT_EQ(file.result, JPEG_OK);
    EXPECT_EQ(file.bytes, memory.bytes);

    s.progressive = true;
    // For progressive output the optimise flag changes nothing: both streams must match byte for
    // byte.
    EXPECT_EQ(encode_with(s, pixels, true).bytes, encode_with(s, pixels, false).bytes);
    s.progressive = false;

    // The sequential stream without optimisation, used below as the expected output of the
    // interrupted write.
    const qrl_test::Encoded plain = encode_with(s, pixels, false);
    // Both the tables-only and the image-only mode must give identical bytes with and without the
    // flag.
    for (const int32_t mode : {JPEG_IO_WRITE_TABLES_MEM, JPEG_IO_ENCODE_IMAGE_ONLY_MEM}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(encode_with(s, pixels, true, mode).bytes, encode_with(s, pixels, false, mode).bytes);
    }

    // Interrupted after every MCU: the standard tables, MCU by MCU.
    qrl_test::Record r = qrl_test::make_record();
    std::vector<uint8_t> buffer(64 * 1024);
    std::vector<uint8_t> laid = qrl_test::lay_out_rows(pixels, s);
    qrl_test::describe(r.get(), s, laid.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
    r->optimize_coding = 1;
    int32_t result = JPEG_INTERRUPT_OK;
    int32_t calls = 0;
    // The flag is set again before each call, so every call stops after one MCU. The limit of
    // 10000 calls ends the loop if the write never reports JPEG_OK.
    while (result == JPEG_INTERRUPT_OK && calls < 10000) {
        r->props.interrupt_after_mcu = 1;
        result = codec_write(r.get(), JPEG_IO_ENCODE_MEM);
        ++calls;
    }
    ASSERT_EQ(result, JPEG_OK);
    EXPECT_GT(calls, 1);
    buffer.resize(static_cast<size_t>(r->jpeg_buffer_size));
    // Written in pieces, the stream must equal the unoptimised plain write byte for byte, so
    // optimisation is not applied in this mode.
    EXPECT_EQ(buffer, plain.bytes);
}

// ---- Scan scripts chosen per image ---------------------------------------------

TEST(EncoderChosenScripts, NeverLargerAndTheSameCoefficients) {
    struct Case {
        const char *name;
        int32_t width, height;
        int32_t image_color, image_channels, jpeg_color, jpeg_channels, subsampling;
        bool flat;
        bool has_candidates;
    };
    // has_candidates is false for RGB, CMYK and YCCK. For those the chosen stream must be
    // byte-identical to the fixed one, while every case must be no larger and keep its
    // coefficients.
    const Case cases[] = {
        {"ycbcr 420", 96, 80, COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_2X2, false, true},
        {"ycbcr 444", 61, 47, COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_NONE, false, true},
        {"ycbcr 422 one colour", 64, 64, COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_2X1, true, true},
        {"gray", 70, 33, COLOR_GRAY, 1, COLOR_GRAY, 1, SUBSAMPLING_NONE, false, true},
        {"1x1", 1, 1, COLOR_RGB, 3, COLOR_YCBCR, 3, SUBSAMPLING_2X2, false, true},
        {"7x9 gray", 7, 9, COLOR_GRAY, 1, COLOR_GRAY, 1, SUBSAMPLING_NONE, false, true},
        {"rgb", 40, 40, COLOR_RGB, 3, COLOR_RGB, 3, SUBSAMPLING_NONE, false, false},
        {"cmyk", 40, 24, COLOR_CMYK, 4, COLOR_CMYK, 4, SUBSAMPLING_NONE, false, false},
        {"ycck", 40, 24, COLOR_CMYK, 4, COLOR_YCCK, 4, SUBSAMPLING_2X2_4, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteRequest s;
        s.width = c.width;
        s.height = c.height;
        s.image_color = c.image_color;
        s.image_channels = c.image_channels;
        s.jpeg_color = c.jpeg_color;
        s.jpeg_channels = c.jpeg_channels;
        s.jpeg_subsampling = c.subsampling;
        // Only progressive writes are compared here; the sequential case is in the next test.
        s.progressive = true;
        std::vector<uint8_t> pixels = qrl_test::synthetic_pixels(c.width, c.height, c.image_channels, 5);
        if (c.flat)
            for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(70 + 50 * (i % 3));
        const qrl_test::Encoded fixed = encode_with(s, pixels, false);
        const qrl_test::Encoded chosen = encode_with(s, pixels, false, JPEG_IO_ENCODE_MEM, true);
        ASSERT_EQ(fixed.result, JPEG_OK);
        ASSERT_EQ(chosen.result, JPEG_OK);
        EXPECT_LE(chosen.bytes.size(), fixed.bytes.size());
        if (!c.has_candidates) {
            EXPECT_EQ(chosen.bytes, fixed.bytes);
        }
        const Coefficients a = read_coefficients(fixed.bytes);
        const Coefficients b = read_coefficients(chosen.bytes);
        ASSERT_FALSE(a.error);
        ASSERT_FALSE(b.error);
        EXPECT_EQ(b.warnings, 0);
        EXPECT_EQ(a.planes, b.planes);
        std::vector<uint8_t> recoded;
        // Mode 3 re-encodes with the library's default tables and no progression. Reading the
        // result back must give the fixed stream's coefficients.
        ASSERT_FALSE(read_coefficients(chosen.bytes, 3, &recoded).error);
        EXPECT_EQ(read_coefficients(recoded).planes, a.planes);
    }
}

// On a nearly flat picture a script without successive approximation is
// smaller; the file write equals the memory write; sequential writes ignore
// the request.
TEST(EncoderChosenScripts, FlatPicturesGetAShorterScriptInEveryMode) {
    WriteRequest s;
    s.width = 160;
    s.height = 120;
    s.progressive = true;
    std::vector<uint8_t> pixels(static_cast<size_t>(s.width) * s.height * 3);
    // i / 3 % 160 is the pixel's column, so the values 100 to 103 form four vertical bands 40
    // columns wide, the same in all three channels.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(100 + (i / 3 % 160) / 40);
    const qrl_test::Encoded fixed = encode_with(s, pixels, false);
    const qrl_test::Encoded chosen = encode_with(s, pixels, false, JPEG_IO_ENCODE_MEM, true);
    ASSERT_EQ(chosen.result, JPEG_OK);
    EXPECT_LT(chosen.bytes.size(), fixed.bytes.size());
    // SOS segments are joined, so a shorter total shows that the chosen script writes fewer or
    // shorter scan headers than the fixed one.
    EXPECT_LT(segments_of(chosen.bytes, 0xDA).size(), segments_of(fixed.bytes, 0xDA).size());
    const qrl_test::Encoded file = encode_with(s, pixels, false, JPEG_IO_ENCODE_FILE, true);
    EXPECT_EQ(file.bytes, chosen.bytes);
    s.progressive = false;
    // With progressive off, the scan request must not change any bytes of the sequential stream.
    EXPECT_EQ(encode_with(s, pixels, false, JPEG_IO_ENCODE_MEM, true).bytes, encode_with(s, pixels, false).bytes);
}

} // namespace
