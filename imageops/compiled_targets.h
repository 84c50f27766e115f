// The vector targets that a file of kernels was compiled for, for its
// table of kernels: VYT_COMPILED_KERNELS(MAKE) gives MAKE(namespace, name),
// each followed by a comma, for every x86 target of Highway's that the file
// was compiled for, widest first (MAKE(N_AVX2, "AVX2"), ...). For the files
// that include <hwy/foreach_target.h>, in their HWY_ONCE part.
#pragma once

#include <hwy/highway.h>

#if HWY_TARGETS & HWY_AVX3
#define VYT_IF_COMPILED_AVX3(...) __VA_ARGS__,
#else
#define VYT_IF_COMPILED_AVX3(...)
#endif
#if HWY_TARGETS & HWY_AVX2
#define VYT_IF_COMPILED_AVX2(...) __VA_ARGS__,
#else
#define VYT_IF_COMPILED_AVX2(...)
#endif
#if HWY_TARGETS & HWY_SSE4
#define VYT_IF_COMPILED_SSE4(...) __VA_ARGS__,
#else
#define VYT_IF_COMPILED_SSE4(...)
#endif
#if HWY_TARGETS & HWY_SSSE3
#define VYT_IF_COMPILED_SSSE3(...) __VA_ARGS__,
#else
#define VYT_IF_COMPILED_SSSE3(...)
#endif

#define VYT_COMPILED_KERNELS(MAKE)                                                                \
  VYT_IF_COMPILED_AVX3(MAKE(N_AVX3, "AVX3")) VYT_IF_COMPILED_AVX2(MAKE(N_AVX2, "AVX2"))           \
  VYT_IF_COMPILED_SSE4(MAKE(N_SSE4, "SSE4")) VYT_IF_COMPILED_SSSE3(MAKE(N_SSSE3, "SSSE3"))
