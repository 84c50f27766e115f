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
#pragma once

#include "hostapi/pf_basic.h"

// Neighbours j = 1 .. count-1 of the source pixel whose four result floats
// start at `out` and whose weight sum is `*weights`, each `dir` (+1 or -1)
// pixels further: with u = strength x table[(int)(j x step)] (entry j when
// step is 1), red, green and blue of the neighbour get u x the source's
// colour added, its weight u added, and its alpha becomes u unless it is
// greater. The caller keeps every neighbour inside the row and every index
// inside the table.
using SmearWalk = void (*)(float* out, float* weights, const float* table, A_long count, float step, int dir,
                           float strength, float red, float green, float blue);

void smear_walk_scalar(float* out, float* weights, const float* table, A_long count, float step, int dir,
                       float strength, float red, float green, float blue);

// The alpha fade of several adjacent pixels at once, for the vector loop:
// `alpha` points at the first pixel's alpha in a row of plain alphas (a
// pixel whose alpha is not a number holds 0). Pixel i of the group (lane i)
// gets in sums[i] its own alpha plus, for j = 1 .. end_count-1, w x the
// alpha at i + j, then for j = 1 .. start_count-1, w x the alpha at i - j,
// where w = end_table[(int)(j x end_step)] or start_table[...]; the result is
// 1 plus every w in that order, the weight sum that every pixel shares.
using FadeGroup = float (*)(const float* alpha, const float* end_table, A_long end_count, float end_step,
                            const float* start_table, A_long start_count, float start_step, float* sums);

// A fade group and its width in pixels; no group when the plain fade is to
// be used.
struct FadeKernel {
  FadeGroup group = nullptr;
  A_long lanes = 1;
};

enum class SmearKernel { automatic, scalar, vector };

// The walk the blur uses. By default the widest vector loop that this
// processor runs; the plain loop when the environment variable
// VYT_SCALAR_SMEAR is set to anything but "0" or empty, when
// force_smear_kernel(scalar) is in force, or when the processor has no
// vector unit that the vector loop was built for.
SmearWalk smear_walk();

// The fade group that goes with smear_walk(): none whenever smear_walk() is
// the plain loop.
FadeKernel fade_kernel();

// For tests and benchmarks: scalar or vector overrides the environment;
// automatic restores it.
void force_smear_kernel(SmearKernel kernel);

// The name of the vector loop's instruction set that smear_walk() would
// pick ("AVX3", "AVX2", "SSE4", ...), or "scalar".
const char* smear_walk_name();
