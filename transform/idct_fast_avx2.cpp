// AVX2 fast 8x8 inverse DCT for set D on processors that have AVX2: the
// arithmetic of idct_fast_8x8_sse2, giving the same samples for every input
// block (the same fallback to the portable kernel included), compiled with
// three-operand instructions and widening and storing the samples two rows
// per 256-bit register. The body is shared with the SSE2 kernel
// (idct_fast_simd.h).
#include "transform/idct_fast_simd.h"

namespace qrl {

void idct_fast_8x8_avx2(int16_t *block) { idct_fast_simd::idct_fast_8x8_simd(block); }

} // namespace qrl
