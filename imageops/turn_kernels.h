// The inner loops of the turn (rotate.h): one run of a destination row,
// each pixel sampled from the source as rotate.h describes. Like the smear's
// walk (smear_walk.h) they come twice: plain loops, which are the reference,
// and vector loops (Highway) that turn several adjacent pixels at once with
// exactly the plain loops' operations on each (products, then sums, in the
// same order; no fused multiply-add; a true division). Pixels are
// independent, so doing them side by side changes no bit.
#pragma once

#include <cstddef>

#include "hostapi/pf_basic.h"

// What a turn needs of its image: the cosine and sine of the angle, the
// centre pixel and the size (source and destination alike).
struct TurnGeometry {
  float c;
  float s;
  A_long cx;
  A_long cy;
  A_long width;
  A_long height;
};

// Turns pixels first .. end-1 of destination row y, whose pixels start at
// `row` (four floats each for the RGBA run, one for the scalar run). A pixel
// whose source is outside becomes zero with `zero_outside`, else it is not
// touched. The caller keeps the run inside the row.
using TurnRun = void (*)(const TurnGeometry& turn, const float* src, float* row, A_long y, A_long first, A_long end,
                         bool zero_outside);

void turn_rgba_run_plain(const TurnGeometry& turn, const float* src, float* row, A_long y, A_long first, A_long end,
                         bool zero_outside);
void turn_scalar_run_plain(const TurnGeometry& turn, const float* src, float* row, A_long y, A_long first,
                           A_long end, bool zero_outside);

// The kernels of one instruction set.
struct TurnKernels {
  TurnRun rgba = turn_rgba_run_plain;
  TurnRun scalar = turn_scalar_run_plain;
  const char* name = "scalar";
};

// Every vector instruction set that the turn was compiled for and that this
// processor runs, widest first, then the plain loops; for tests and
// benchmarks.
const TurnKernels* runnable_turn_kernels(std::size_t* count);

// The kernels the turn uses: the widest vector loops that this processor
// runs, or the plain loops when the environment asks for them (read once;
// see vector_targets.h) or no vector loop runs here.
const TurnKernels& turn_kernels();

// For tests and benchmarks: the turn uses `kernels` (one of
// runnable_turn_kernels()) instead, until this is called with null.
void force_turn_kernels(const TurnKernels* kernels);
