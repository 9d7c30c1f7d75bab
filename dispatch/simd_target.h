// Whether the SIMD kernels (SSE2, and AVX2 for set D) are built: on x86
// targets only. Every file that declares or picks a SIMD kernel tests this.
#pragma once

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#define QRL_X86_SIMD 1
#endif
