// Rows of the Huffman block coders and the output stream. The encoder rows
// write blocks through a set's block encoder and output stream (each set
// keeps its own bit convention) and compare the bytes with the portable
// set's; the decoder rows read a well-formed scan, as the portable encoder
// writes it and ended by a marker, with a set's decoder and the portable one.
#include <algorithm>
#include <array>
#include <vector>

#include "encode/default_tables.h"
#include "encode/huffman_encode.h"
#include "decode/huffman_tables.h"
#include "kernels/kernel_harness.h"

namespace kernel_harness {
namespace {

using Block = std::array<int16_t, 64>;

struct Tables {
    HUFFMAN_ENCODE_TABLE dc_encode{}, ac_encode{};
    HUFFMAN_DECODE_TABLE dc_decode{}, ac_decode{};
    bool ok = true;
    Tables() {
        ok = qrl::build_huffman_encode_table(qrl::kDcLuminanceBits, qrl::kDcValues, &dc_encode) == JPEG_OK &&
             qrl::build_huffman_encode_table(qrl::kAcLuminanceBits, qrl::kAcLuminanceValues, &ac_encode) == JPEG_OK &&
             qrl::build_huffman_decode_table(qrl::kDcLuminanceBits, qrl::kDcValues, 0, 0, &dc_decode) == JPEG_OK &&
             qrl::build_huffman_decode_table(qrl::kAcLuminanceBits, qrl::kAcLuminanceValues, 1, 0, &ac_decode) ==
                 JPEG_OK;
    }
};

// Quantized blocks with about `density` of 64 coefficients set, values in the
// tables' categories. `edges` adds the extremes an encoder meets: a DC of
// -2047, coefficients of -32768 and 32767, a DC difference of 16 bits.
std::vector<Block> coded_blocks(std::mt19937 &rng, int32_t count, int32_t density, bool edges) {
    std::vector<Block> blocks(static_cast<size_t>(count));
    for (int32_t b = 0; b < count; ++b) {
        Block &block = blocks[static_cast<size_t>(b)];
        block.fill(0);
        for (int16_t &v : block)
            if (static_cast<int32_t>(rng() % 64) < density) v = static_cast<int16_t>(static_cast<int32_t>(rng() % 2047) - 1023);
        if (!edges) continue;
        if (b == 7) block[0] = -2047;
        if (b == 11) {
            block[5] = -32768;
            block[63] = 32767;
        }
        if (b == 13) block[0] = -32768;
    }
    return blocks;
}

// What a set's encoder and output stream produced.
struct Written {
    std::vector<uint8_t> bytes;
    std::vector<int32_t> results;    // every call's result
    std::vector<int16_t> predictors; // after every block
    bool operator==(const Written &) const = default;
};

// Encodes the blocks with the set's stream and block encoder into a memory
// buffer of `size` bytes, a restart marker after every ninth block.
Written encode_with(const KERNEL_TABLE &set, const Tables &t, const std::vector<Block> &blocks, int32_t size) {
    KERNEL_TABLE kernels = set;
    INPUT_SOURCE stream{};
    stream.kernel_table = &kernels;
    std::vector<uint8_t> buffer(static_cast<size_t>(size) + 16, 0x5A);
    stream.position = 777; // left from an earlier operation: opening starts the count again
    stream.bit_count = 5;
    stream.bit_buffer = 0x123456789ull;
    kernels.out_stream_open(&stream, buffer.data(), size);
    Written w;
    int16_t predictor = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
        w.results.push_back(kernels.encode_huffman_block(&stream, &t.dc_encode, &t.ac_encode, &predictor, blocks[b].data()));
        w.predictors.push_back(predictor);
        if (b % 9 == 8) {
            const uint8_t marker[2] = {0xFF, static_cast<uint8_t>(0xD0 + b / 9 % 8)};
            w.results.push_back(kernels.out_stream_write(marker, 2, &stream));
            predictor = 0;
        }
    }
    w.results.push_back(kernels.out_stream_write(nullptr, 0, &stream));
    w.bytes.assign(buffer.begin(), buffer.begin() + stream.position);
    w.bytes.insert(w.bytes.end(), buffer.begin() + size, buffer.end()); // past the buffer: untouched
    return w;
}

// Densities from empty to full blocks; with room to spare and with a buffer
// one byte longer than the stream (every write keeps one byte unused).
Outcome run_encoder(const KERNEL_TABLE &set, const KERNEL_TABLE &portable, std::mt19937 &rng) {
    Outcome o;
    const Tables t;
    if (!t.ok) {
        o.failure = "the default Huffman tables did not build";
        return o;
    }
    for (int32_t round = 0; round < 40; ++round) {
        static const int32_t kDensities[] = {0, 1, 2, 10, 40, 64};
        const int32_t density = kDensities[round % 6];
        const std::vector<Block> blocks = coded_blocks(rng, 60, density, round % 2 == 0);
        const Written want = encode_with(portable, t, blocks, 1 << 16);
        for (const int32_t size : {1 << 16, static_cast<int32_t>(want.bytes.size() - 16 + 1)}) {
            const Written expected = size == (1 << 16) ? want : encode_with(portable, t, blocks, size);
            ++o.cases;
            if (!(encode_with(set, t, blocks, size) == expected)) {
                o.failure = "blocks of density " + std::to_string(density) + " (round " + std::to_string(round) +
                            "), buffer of " + std::to_string(size) + " bytes: not the portable bytes";
                return o;
            }
        }
    }
    return o;
}

// A well-formed scan of the blocks written by the portable encoder, ended by
// an end-of-image marker.
std::vector<uint8_t> scan_of(const KERNEL_TABLE &portable, const Tables &t, const std::vector<Block> &blocks) {
    KERNEL_TABLE kernels = portable;
    INPUT_SOURCE stream{};
    stream.kernel_table = &kernels;
    std::vector<uint8_t> buffer(1 << 18);
    kernels.out_stream_open(&stream, buffer.data(), static_cast<int32_t>(buffer.size()));
    stream.position = 0;
    int16_t predictor = 0;
    for (const Block &b : blocks)
        if (kernels.encode_huffman_block(&stream, &t.dc_encode, &t.ac_encode, &predictor, b.data()) != JPEG_OK) return {};
    const uint8_t end[2] = {0xFF, 0xD9};
    if (kernels.out_stream_write(end, 2, &stream) != JPEG_OK) return {};
    buffer.resize(static_cast<size_t>(stream.position));
    return buffer;
}

struct Decoded {
    std::vector<Block> blocks;
    std::vector<int16_t> predictors;
    std::vector<int32_t> results;
    bool operator==(const Decoded &) const = default;
};

Decoded decode_with(qrl::DecodeBlockFn decode, const Tables &t, std::vector<uint8_t> &scan, size_t count) {
    INPUT_SOURCE source{};
    source.start = source.cur = scan.data();
    source.end = scan.data() + scan.size();
    source.size = source.avail = static_cast<int32_t>(scan.size());
    Decoded d;
    int16_t predictor = 0;
    for (size_t b = 0; b < count; ++b) {
        Block block;
        block.fill(0x3333); // the DC-only decoder leaves the rest as it was
        d.results.push_back(decode(&source, &t.dc_decode, &t.ac_decode, &predictor, block.data()));
        d.blocks.push_back(block);
        d.predictors.push_back(predictor);
    }
    return d;
}

Outcome run_decoder(qrl::DecodeBlockFn kernel, qrl::DecodeBlockFn reference, const KERNEL_TABLE &portable,
                    std::mt19937 &rng) {
    Outcome o;
    const Tables t;
    for (int32_t round = 0; round < 60; ++round) {
        static const int32_t kDensities[] = {0, 1, 3, 8, 20, 40, 64};
        const int32_t density = kDensities[round % 7];
        std::vector<Block> blocks = coded_blocks(rng, 150, density, false);
        std::vector<uint8_t> scan = scan_of(portable, t, blocks);
        if (!t.ok || scan.empty()) {
            o.failure = "the portable encoder could not write the scan";
            return o;
        }
        ++o.cases;
        if (!(decode_with(kernel, t, scan, blocks.size()) == decode_with(reference, t, scan, blocks.size()))) {
            o.failure = "scan of density " + std::to_string(density) + " (round " + std::to_string(round) +
                        "): blocks, predictors or results differ from the portable decoder's";
            return o;
        }
    }
    return o;
}

} // namespace

Outcome run_entropy_row(const Row &row, const KERNEL_TABLE &set, const KERNEL_TABLE &portable, std::mt19937 &rng) {
    if (row.kind == Kind::EncodeStream) return run_encoder(set, portable, rng);
    return run_decoder(kernel_as<qrl::DecodeBlockFn>(kernel_address(set, row.kernel)),
                       kernel_as<qrl::DecodeBlockFn>(kernel_address(portable, row.kernel)), portable, rng);
}

} // namespace kernel_harness
