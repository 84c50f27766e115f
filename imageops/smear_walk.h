// The inner loops of the row blur. The smear's walk adds one source pixel's
// colour to its neighbours along the row; it is where the blur spends its
// time, so it comes twice: a plain loop, which is the reference, and a vector loop
// (Highway) that does several neighbours at once with exactly the plain
// loop's operations on each (a product, then a sum; no fused multiply-add;
// the same table entries). Each neighbour is a different destination pixel
// and receives one contribution per walk, so doing neighbours side by side
// leaves every pixel's order of additions as it was. The alpha fade, a sum
// per pixel, gets a vector loop too: adjacent pixels in lanes, each lane
// adding its own terms in the plain order.
//
// The walk works on one row's sums held as planes (red, green, blue, alpha
// and weight apart), so that a vector holds one quantity of consecutive
// destinations and a step needs no shuffling of lanes.
#pragma once

#include <cstddef>

#include "hostapi/pf_basic.h"

// One row's sums while the row is blurred, a plane per quantity, indexed by
// the pixel's place in the row. `alpha` holds the largest weight received.
struct SmearRow {
  float* red;
  float* green;
  float* blue;
  float* alpha;
  float* weight;
};

// A smear table: entry[i] for i = 0 .. size-1, and the same entries
// backwards (reversed[i] = entry[size-1-i]), which walks toward the row's
// start read in memory order. `reversed` may be null for walks toward the end.
struct SmearTable {
  const float* entry;
  const float* reversed;
  A_long size;
};

// Neighbours j = 1 .. count-1 of the pixel at `source`, each `dir` (+1 or -1)
// pixels further: with u = strength x table.entry[(int)(j x step)] (entry j
// when step is 1), red, green and blue of the neighbour get u x the source's
// colour added, its weight u added, and its alpha becomes u unless it is
// greater. The caller keeps every neighbour inside the row and every index
// inside the table.
using SmearWalk = void (*)(const SmearRow& row, std::ptrdiff_t source, const SmearTable& table, A_long count,
                           float step, int dir, float strength, float red, float green, float blue);

void smear_walk_scalar(const SmearRow& row, std::ptrdiff_t source, const SmearTable& table, A_long count, float step,
                       int dir, float strength, float red, float green, float blue);

// The alpha fade of several adjacent pixels at once, for the vector loop:
// `alpha` points at the first pixel's alpha in a row of plain alphas (a
// pixel whose alpha is not a number holds 0). Pixel i of the group (lane i)
// gets in sums[i] its own alpha plus, for j = 1 .. end_count-1, w x the
// alpha at i + j, then for j = 1 .. start_count-1, w x the alpha at i - j,
// where w = end_table[(int)(j x end_step)] or start_table[...]; the result is
// 1 plus every w in that order, the weight sum that every pixel shares.
using FadeGroup = float (*)(const float* alpha, const float* end_table, A_long end_count, float end_step,
                            const float* start_table, A_long start_count, float start_step, float* sums);

// The kernels of one instruction set: the walk, the fade group and its
// width in pixels (no group for the plain loops).
struct SmearKernels {
  SmearWalk walk = smear_walk_scalar;
  FadeGroup fade = nullptr;
  A_long fade_lanes = 1;
  const char* name = "scalar";
};

// Every vector instruction set that the walk was compiled for and that this
// processor runs, widest first, then the plain loops; for tests and
// benchmarks, which compare each with the plain loops.
const SmearKernels* runnable_smear_kernels(std::size_t* count);

// The kernels the blur uses. By default the widest vector loop that this
// processor runs; the plain loops when the environment variable
// VYT_SCALAR_SMEAR is set to anything but "0" or empty when the kernels
// are first asked for (it is read once), or when the processor has no
// vector unit that the vector loop was built for.
const SmearKernels& smear_kernels();

// For tests and benchmarks: the blur uses `kernels` (one of
// runnable_smear_kernels()) instead, until this is called with null.
void force_smear_kernels(const SmearKernels* kernels);
