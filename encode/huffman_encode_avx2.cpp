// Sequential block encoder for set D on processors with AVX2: the shared SIMD
// block encoder (huffman_encode_simd.h) compiled with BMI1 and BMI2, which
// every such processor has (checked with AVX2 when the set is chosen). Writes
// the same bytes as the SSE2 kernel.
#include "encode/huffman_encode.h"
#include "encode/huffman_encode_simd.h"

namespace qrl {

int32_t encode_huffman_block_avx2(INPUT_SOURCE *stream, const HUFFMAN_ENCODE_TABLE *dc,
                                  const HUFFMAN_ENCODE_TABLE *ac, int16_t *dc_predictor,
                                  const int16_t *block) {
    return huffman_simd::encode_block_wide(stream, dc, ac, dc_predictor, block);
}

} // namespace qrl
