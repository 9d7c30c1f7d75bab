// Derived Huffman decode tables: canonical codes, 8-bit look-ahead, limits.
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "decode/block_decode_fast.h"
#include "decode/huffman_standard.h"
#include "decode/huffman_tables.h"
#include "encode/default_tables.h"

namespace {

// A table between two guard areas, to see that a build stays inside it.
struct GuardedTable {
    // Filled with 0xA5 by the constructor; any byte a build writes in front of the table changes
    // this pattern and makes guards_intact fail.
    uint8_t before[64];
    // Filled with 0x5A, a pattern unlike the guards', so a refused build can be checked byte for
    // byte against a copy taken before the call.
    HUFFMAN_DECODE_TABLE table;
    uint8_t after[64];
    GuardedTable() {
        std::memset(before, 0xA5, sizeof before);
        std::memset(&table, 0x5A, sizeof table);
        std::memset(after, 0xA5, sizeof after);
    }
    // Checks only the two guard arrays, returning false at the first byte that is not 0xA5;
    // nothing inside the table itself is checked.
    bool guards_intact() const {
        for (uint8_t b : before)
            if (b != 0xA5) return false;
        for (uint8_t b : after)
            if (b != 0xA5) return false;
        return true;
    }
};

// Returns n + 1 bytes holding 0 to n - 1 and then a trailing zero, so even n = 0 gives a non-empty
// buffer with a usable data(). For n above 256 the casts wrap: symbols_upto(257) ends with symbol
// 0.
std::vector<uint8_t> symbols_upto(int n) {
    std::vector<uint8_t> s(static_cast<size_t>(n) + 1);
    for (int i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    return s;
}

// With no codes at all the build still succeeds and stores the class and id it was given, marks
// every length as empty and leaves every look-ahead entry at zero.
TEST(HuffmanTable, AllZeroCountsGiveAnEmptyTable) {
    GuardedTable g;
    const uint8_t counts[16] = {};
    const uint8_t none[1] = {0};
    ASSERT_EQ(qrl::build_huffman_decode_table(counts, none, 1, 2, &g.table), JPEG_OK);
    EXPECT_EQ(g.table.table_class, 1);
    EXPECT_EQ(g.table.table_id, 2);
    // max_code is indexed by code length from 1, and index 17 exists one past the longest 16-bit
    // code; -1 marks a length with no codes.
    for (int l = 1; l <= 17; ++l) EXPECT_EQ(g.table.max_code[l], -1) << l;
    for (uint32_t e : g.table.lookahead) ASSERT_EQ(e, 0u);
    EXPECT_TRUE(g.guards_intact());
}

// The only code is the 1-bit code 0. Look-ahead entries hold the length above bit 16 and the
// symbol in the low bits, so every byte whose top bit is 0 (0 to 127) maps to (1 << 16) | 0x37 =
// 0x10037. Bytes 128 to 255 start with a 1 bit, which begins no code, so they stay 0.
TEST(HuffmanTable, SingleCodeOfLengthOne) {
    GuardedTable g;
    uint8_t counts[16] = {};
    counts[0] = 1;
    const uint8_t symbol[1] = {0x37};
    ASSERT_EQ(qrl::build_huffman_decode_table(counts, symbol, 0, 0, &g.table), JPEG_OK);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(g.table.lookahead[i], (1u << 16) | 0x37) << i;
    for (int i = 128; i < 256; ++i) ASSERT_EQ(g.table.lookahead[i], 0u) << i;
    EXPECT_EQ(g.table.max_code[1], 0);
    for (int l = 2; l <= 17; ++l) EXPECT_EQ(g.table.max_code[l], -1) << l;
    EXPECT_EQ(g.table.values[0], 0x37);
}

// Canonical codes from these counts: length 2 gives 00, and length 3 gives 2 to 6 (010 to 110).
// Each later length takes the previous last code plus one, shifted left: 14, 30, 62, 126, 254 and
// then 510 for length 9. value_index[9] is 11 because symbols 0 to 10 use the shorter codes.
TEST(HuffmanTable, AnnexKLuminanceDc) {
    GuardedTable g;
    const uint8_t counts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> symbols = symbols_upto(12);
    ASSERT_EQ(qrl::build_huffman_decode_table(counts, symbols.data(), 0, 0, &g.table), JPEG_OK);
    EXPECT_EQ(g.table.min_code[2], 0);
    EXPECT_EQ(g.table.max_code[2], 0);
    EXPECT_EQ(g.table.min_code[3], 2);
    EXPECT_EQ(g.table.max_code[3], 6);
    EXPECT_EQ(g.table.max_code[9], 510);
    EXPECT_EQ(g.table.value_index[9], 11);
    EXPECT_EQ(g.table.max_code[1], -1);
    // Code 00 covers look-ahead bytes 0x00 to 0x3F, all of which decode to symbol 0 with length 2.
    EXPECT_EQ(g.table.lookahead[0], (2u << 16) | 0);
    // Symbol 1 has code 010 (3 bits): look-ahead entries 0x40..0x5F.
    EXPECT_EQ(g.table.lookahead[0x40], (3u << 16) | 1);
    EXPECT_EQ(g.table.lookahead[0x5F], (3u << 16) | 1);
    // Code 11111110 is symbol 10 (8 bits); 11111111 begins the 9-bit code.
    EXPECT_EQ(g.table.lookahead[0xFE], (8u << 16) | 10);
    EXPECT_EQ(g.table.lookahead[0xFF], 0u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(g.table.values[i], i);
}

// After the single 1-bit code 0, the next canonical code is (0 + 1) shifted left 15 places, which
// is 0x8000. The 200 codes of length 16 therefore run from 0x8000 to 0x80C7. The casts compare
// only the low 16 bits, so the check holds whether the field keeps these as large positive values
// or as negative 16-bit ones.
TEST(HuffmanTable, MaxCodeOfSixteenBitsIsReadUnsigned) {
    GuardedTable g;
    uint8_t counts[16] = {};
    counts[0] = 1;   // 0
    counts[15] = 200; // 16-bit codes from 0x8000 up
    const std::vector<uint8_t> symbols = symbols_upto(201);
    ASSERT_EQ(qrl::build_huffman_decode_table(counts, symbols.data(), 1, 3, &g.table), JPEG_OK);
    EXPECT_EQ(static_cast<uint16_t>(g.table.min_code[16]), 0x8000);
    EXPECT_EQ(static_cast<uint16_t>(g.table.max_code[16]), 0x8000 + 199);
    EXPECT_EQ(g.table.value_index[16], 1);
}

struct LimitCase {
    const char *name;
    std::vector<std::pair<int, int>> lengths; // (code length, count)
    int32_t result;
};

class HuffmanLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(HuffmanLimits, CountsAreCheckedBeforeTheTableIsWritten) {
    const LimitCase &c = GetParam();
    uint8_t counts[16] = {};
    int total = 0;
    // Each pair sets counts[length - 1]. A repeated length would overwrite the earlier count while
    // total still adds both, but every case below uses distinct lengths.
    for (auto [length, count] : c.lengths) {
        counts[length - 1] = static_cast<uint8_t>(count);
        total += count;
    }
    const std::vector<uint8_t> symbols = symbols_upto(total);
    GuardedTable g;
    // Snapshot of the 0x5A fill, taken so a refused build can be shown to leave lookahead and
    // max_code untouched.
    HUFFMAN_DECODE_TABLE before;
    std::memcpy(&before, &g.table, sizeof before);
    EXPECT_EQ(qrl::build_huffman_decode_table(counts, symbols.data(), 1, 1, &g.table), c.result)
        << c.name;
    EXPECT_TRUE(g.guards_intact()) << c.name;
    // Class and id are expected whether or not the build is refused, so a refused build still
    // records them while the code data stays as it was.
    EXPECT_EQ(g.table.table_class, 1);
    EXPECT_EQ(g.table.table_id, 1);
    if (c.result != JPEG_OK) {
        EXPECT_EQ(std::memcmp(g.table.lookahead, before.lookahead, sizeof before.lookahead), 0)
            << c.name << ": a refused table keeps its earlier contents";
        EXPECT_EQ(std::memcmp(g.table.max_code, before.max_code, sizeof before.max_code), 0);
    }
}

// Code-space arithmetic behind the cases: one bit allows 2 codes, so 3 are too many, and two bits
// allow 4, so 5 are too many. With 1 code of length 1 and 1 of length 2, one quarter of the space
// is left, which is 2 codes of length 3, not 3. 255 codes of length 8 leave one of the 256 slots
// free.
INSTANTIATE_TEST_SUITE_P(
    Cases, HuffmanLimits,
    ::testing::Values(
        // 257 codes fit the code space (255 of 9 bits, 2 of 10 bits); 258 is one too many.
        LimitCase{"total_257", {{9, 255}, {10, 2}}, JPEG_OK},
        LimitCase{"total_258", {{9, 255}, {10, 3}}, JPEG_BAD_HUFFMAN_TABLE},
        LimitCase{"full_length_8", {{8, 255}}, JPEG_OK},
        LimitCase{"two_of_length_1", {{1, 2}}, JPEG_OK},
        LimitCase{"three_of_length_1", {{1, 3}}, JPEG_BAD_HUFFMAN_TABLE},
        LimitCase{"five_of_length_2", {{2, 5}}, JPEG_BAD_HUFFMAN_TABLE},
        LimitCase{"overfull_after_short_codes", {{1, 1}, {2, 1}, {3, 3}}, JPEG_BAD_HUFFMAN_TABLE},
        LimitCase{"overfull_long_codes", {{9, 255}, {10, 255}}, JPEG_BAD_HUFFMAN_TABLE}),
    [](const ::testing::TestParamInfo<LimitCase> &p) { return std::string(p.param.name); });

// The first build fills the table with two 1-bit codes (0 → 5, 1 → 6). The second build has only
// code 000 → 9, so look-ahead bytes 0x00 to 0x1F hold it. The checks show that byte 0x20 and
// max_code[1] are cleared, not left over from the first build.
TEST(HuffmanTable, RebuildReplacesTheEarlierTable) {
    GuardedTable g;
    uint8_t counts[16] = {};
    counts[0] = 2;
    const uint8_t first[2] = {5, 6};
    ASSERT_EQ(qrl::build_huffman_decode_table(counts, first, 0, 1, &g.table), JPEG_OK);
    uint8_t counts2[16] = {};
    counts2[2] = 1;
    const uint8_t second[1] = {9};
    ASSERT_EQ(qrl::build_huffman_decode_table(counts2, second, 0, 1, &g.table), JPEG_OK);
    EXPECT_EQ(g.table.max_code[1], -1);
    EXPECT_EQ(g.table.max_code[3], 0);
    EXPECT_EQ(g.table.lookahead[0], (3u << 16) | 9);
    EXPECT_EQ(g.table.lookahead[0x20], 0u);
}

// The compile-time look-up tables of the four standard tables are the ones a
// run-time build gives, and they are found whatever the table's class, id or
// the stale symbols after its last code.
struct StandardCase {
    const uint8_t *counts;
    const uint8_t *values;
    int32_t table_class;
};

// Class 0 is used for the DC tables and 1 for the AC tables, with id 3 for each. For each pair,
// the fast table is built at run time from the decode table, then the built-in table that
// standard_fast_table finds for the same decode table is compared with it entry for entry.
TEST(StandardFastTables, MatchTheRunTimeBuild) {
    const StandardCase cases[] = {
        {qrl::kDcLuminanceBits, qrl::kDcValues, 0},
        {qrl::kDcChrominanceBits, qrl::kDcValues, 0},
        {qrl::kAcLuminanceBits, qrl::kAcLuminanceValues, 1},
        {qrl::kAcChrominanceBits, qrl::kAcChrominanceValues, 1},
    };
    for (const StandardCase &c : cases) {
        GuardedTable g;
        ASSERT_EQ(qrl::build_huffman_decode_table(c.counts, c.values, c.table_class, 3, &g.table), JPEG_OK);
        auto built = std::make_unique<qrl::FAST_HUFFMAN>();
        qrl::build_fast_huffman(&g.table, built.get());
        const qrl::FAST_HUFFMAN *standard = qrl::standard_fast_table(&g.table);
        ASSERT_NE(standard, nullptr) << "class " << c.table_class;
        EXPECT_EQ(std::memcmp(standard->entry, built->entry, sizeof built->entry), 0);
    }
}

// t is reused, so each build replaces the previous one. Swapping two symbols keeps every code
// length, so only a comparison of the symbols can reject the first table. Moving one code from
// length 9 (counts[8]) to length 10 keeps the symbols, so the lengths must be compared for the
// second table. A null table also yields nullptr.
TEST(StandardFastTables, OtherTablesAreNotTakenForThem) {
    HUFFMAN_DECODE_TABLE t{};
    // The luminance DC table with its last two symbols swapped.
    uint8_t values[12];
    std::memcpy(values, qrl::kDcValues, sizeof values);
    std::swap(values[10], values[11]);
    ASSERT_EQ(qrl::build_huffman_decode_table(qrl::kDcLuminanceBits, values, 0, 0, &t), JPEG_OK);
    EXPECT_EQ(qrl::standard_fast_table(&t), nullptr);
    // One code moved to another length.
    uint8_t counts[16];
    std::memcpy(counts, qrl::kDcLuminanceBits, sizeof counts);
    --counts[8];
    ++counts[9];
    ASSERT_EQ(qrl::build_huffman_decode_table(counts, qrl::kDcValues, 0, 0, &t), JPEG_OK);
    EXPECT_EQ(qrl::standard_fast_table(&t), nullptr);
    EXPECT_EQ(qrl::standard_fast_table(nullptr), nullptr);
}

} // namespace
