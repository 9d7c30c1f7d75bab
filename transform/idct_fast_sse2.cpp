// SSE2 fast 8x8 inverse DCT: the AAN dataflow in 16-bit lanes, eight columns
// (then eight rows) per register group. Multiplications are high halves of
// 16x16 products of pre-shifted operands, so they truncate; the output descale
// has no rounding term. A block whose values would wrap a lane (only corrupt
// or extreme data) goes to the portable kernel instead; see transform.h. The
// body is shared with the AVX2 twin (idct_fast_simd.h).
#include "transform/idct_fast_simd.h"

namespace qrl {

void idct_fast_8x8_sse2(int16_t *block) { idct_fast_simd::idct_fast_8x8_simd(block); }

} // namespace qrl
