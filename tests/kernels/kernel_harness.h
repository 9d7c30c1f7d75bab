// The kernel harness: one row per kernel that has SIMD twins (a slot, or a
// slotless kernel of the table's choice record), each with an input generator
// and the rule that relates a twin's result to the portable kernel's. The
// harness runs every row in every kernel set this processor runs.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>

#include "dispatch/kernel_table.h"

namespace kernel_harness {

// The kernel's signature, which decides how a row is run.
enum class Kind {
    Block,       // in-place transform
    TableBlock,  // (de)quantizer
    Get1,        // encoder input, one component
    Get3,        // encoder input, three components
    Get4,        // encoder input, four components
    Put1,        // decoder output, one component
    Put3,        // decoder output, three components
    Put4,        // decoder output, four components
    RowConvert,  // reduced-size strips' row converter
    EncodeStream, // block encoder with the set's output stream
    DecodeBlock, // Huffman block decoder
};

// What the generator draws.
enum class Input {
    FastCoefficients,     // dequantized (fast tables), sparse, extreme, near the limits, DC-only
    AccurateCoefficients, // the same with accurate tables
    Samples,              // level-shifted sample blocks, and values past the SIMD input limits
    QuantizerOperands,    // any blocks against any and table-sized entries
    DequantizerOperands,  // any, coefficient-sized and product-edge operands, every alignment
    Pixels,               // random, extreme and smooth pixels, odd strides and alignments
    SampleBlocks,         // samples 0..255 (the inverse transforms' range), every (Cb, Cr) pair
    WideSampleBlocks,     // the same plus samples outside 0..255
    SampleRows,           // one-byte sample rows of every length, every (Cb, Cr) pair
    CodedBlocks,          // quantized blocks of every density, restart markers between them
    WellFormedScan,       // a scan written by the portable encoder, ended by a marker
};

// How a twin's result must relate to the portable kernel's.
enum class Rule {
    Exact,        // bit for bit, the whole output (bytes past the output untouched alike)
    TopLeft4x4,   // the reduced transform's 4x4 result entries exactly
    TopLeft2x2,   // the 2x2 ones
    FastIdct,     // within kFastIdctLevels per sample on dequantized image blocks,
                  // kFastIdctLevelsAnyBlock on others; a block with an input past
                  // kSimdFastInputLimit takes the portable kernel, so exactly
    AccurateFdct, // within one coefficient unit (8 at the output's scale); a block
                  // with a sample past kSimdFdctAccurateInputLimit exactly
    RedBlueFloor, // green, alpha, K, layout exactly; red and blue by the SIMD terms
                  // floor(359 Cr / 256) - 179 and floor(454 Cb / 256) - 227
};

// Largest difference of a fast SIMD inverse transform's sample from the
// portable one: on dequantized blocks of images, and on any block within the
// input limit (large coefficients meet more truncated products; 11 is the
// largest seen in three million such blocks).
constexpr int32_t kFastIdctLevels = 3;
constexpr int32_t kFastIdctLevelsAnyBlock = 16;

// Pixel geometry of an input or output kernel.
struct Shape {
    int32_t qx, qy;     // luma blocks across and down (1x1, 2x1, 2x2, 1x2)
    int32_t bpp;        // bytes per pixel
    int32_t red, blue;  // byte of red and blue in a pixel; -1 without color conversion
    bool inverted;      // CMYK: the color bytes are 255 - R, G, B
    bool packed422;     // Y Cb Y Cr: two bytes per pixel, two pixels per chroma pair
};

struct Row {
    const char *kernel; // slot name, or the slotless kernel's name in the choice record
    Kind kind;
    Input input;
    Rule rule;
    Shape shape;
};

void PrintTo(const Row &row, std::ostream *out);

// Result of running one row in one set.
struct Outcome {
    int64_t cases = 0;   // inputs checked
    std::string failure; // empty when every case met the rule
};

// The entry point of a row's kernel in a table (0 when the name is unknown).
uintptr_t kernel_address(const KERNEL_TABLE &table, const char *kernel);
// The name the table's choice record gives that kernel.
const char *kernel_name(const KERNEL_TABLE &table, const char *kernel);
// The slotless kernels by name.
bool is_slotless(const char *kernel);

template <typename Fn> Fn kernel_as(uintptr_t address) {
    Fn fn;
    static_assert(sizeof(fn) == sizeof(address));
    std::memcpy(&fn, &address, sizeof(fn));
    return fn;
}

// Runners by kind: the row's kernel of `set` against the one of `portable`.
Outcome run_block_row(const Row &row, const KERNEL_TABLE &set, const KERNEL_TABLE &portable, std::mt19937 &rng);
Outcome run_pixel_row(const Row &row, const KERNEL_TABLE &set, const KERNEL_TABLE &portable, std::mt19937 &rng);
Outcome run_entropy_row(const Row &row, const KERNEL_TABLE &set, const KERNEL_TABLE &portable, std::mt19937 &rng);

} // namespace kernel_harness
