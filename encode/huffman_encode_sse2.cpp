// SSE2 sequential block encoder: the shared SIMD block encoder
// (huffman_encode_simd.h) compiled for SSE2.
#include "encode/huffman_encode.h"
#include "encode/huffman_encode_simd.h"

namespace qrl {

int32_t encode_huffman_block_sse2(INPUT_SOURCE *stream, const HUFFMAN_ENCODE_TABLE *dc,
                                  const HUFFMAN_ENCODE_TABLE *ac, int16_t *dc_predictor,
                                  const int16_t *block) {
    return huffman_simd::encode_block_wide(stream, dc, ac, dc_predictor, block);
}

} // namespace qrl
