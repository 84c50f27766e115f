// Which of the vector instruction sets that the kernels are compiled for
// (Highway's x86 targets) this processor runs, and whether the environment
// asks for the plain loops instead. Shared by every file of kernels, so that
// they choose alike.
#pragma once

struct VectorTargets {
  bool avx3 = false;  // AVX-512 F, VL, DQ and BW, with everything AVX2 needs
  bool avx2 = false;  // AVX2, BMI, BMI2, FMA and F16C, with everything SSE4 needs
  bool sse4 = false;  // SSE4.2, PCLMUL and AES, with SSSE3
  bool ssse3 = false;
};

// The feature lists are those that Highway builds each target with; none is
// set on other processors than x86.
VectorTargets runnable_vector_targets();

// True when the environment variable VYT_SCALAR_SMEAR is set to anything but
// "0" or empty: the smear and the turn then use their plain loops. Each
// kernel family reads it once, when its kernels are first asked for.
bool plain_loops_from_environment();
