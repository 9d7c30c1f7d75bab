/*
 * Recognises a Huffman table as one of the four standard tables and returns a look-up table built
 * for it at compile time. make_standard runs the same constexpr builder that DHT segments use, so
 * a table read from a file matches its standard twin array for array. standard_fast_table compares
 * those arrays and returns a pointer into the static kStandard array.
 */
#include "decode/huffman_standard.h"

#include <cstring>

#include "decode/huffman_tables.h"
#include "encode/default_tables.h"

namespace qrl {
namespace {

struct StandardTable {
    HUFFMAN_DECODE_TABLE decode;
    FAST_HUFFMAN fast;
    int32_t symbols;
};

constexpr StandardTable make_standard(const uint8_t (&counts)[16], const uint8_t *values, int32_t table_class) {
    StandardTable s{};
    (void)build_huffman_decode_table(counts, values, table_class, 0, &s.decode);
    build_fast_huffman(&s.decode, &s.fast);
    for (uint8_t n : counts) s.symbols += n;
    return s;
}

constexpr StandardTable kStandard[4] = {
    make_standard(kDcLuminanceBits, kDcValues, 0),
    make_standard(kDcChrominanceBits, kDcValues, 0),
    make_standard(kAcLuminanceBits, kAcLuminanceValues, 1),
    make_standard(kAcChrominanceBits, kAcChrominanceValues, 1),
};

// Same codes and symbols: the look-up table depends on nothing else.
bool same_codes(const HUFFMAN_DECODE_TABLE &a, const StandardTable &s) {
    const HUFFMAN_DECODE_TABLE &b = s.decode;
    return std::memcmp(a.max_code, b.max_code, sizeof(a.max_code)) == 0 &&
           std::memcmp(a.min_code, b.min_code, sizeof(a.min_code)) == 0 &&
           std::memcmp(a.value_index, b.value_index, sizeof(a.value_index)) == 0 &&
           std::memcmp(a.values, b.values, static_cast<size_t>(s.symbols) * sizeof(a.values[0])) == 0;
}

} // namespace

const FAST_HUFFMAN *standard_fast_table(const HUFFMAN_DECODE_TABLE *table) {
    if (table == nullptr) return nullptr;
    for (const StandardTable &s : kStandard)
        if (same_codes(*table, s)) return &s.fast;
    return nullptr;
}

} // namespace qrl
