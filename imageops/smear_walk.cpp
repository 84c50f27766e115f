// The two smear walks and the choice between them.
//
// The vector walk is compiled once per x86 instruction set that Highway
// offers (foreach_target.h re-includes this file for each); which one runs
// is chosen here at run time from the processor's features, so the module
// needs no Highway library and one build serves any x86-64 machine.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imageops/smear_walk.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstddef>

#include "imageops/smear_walk.h"

// Compiled once, not per target: the plain loop, from neighbour `first` on.
#ifndef VYT_SMEAR_WALK_PLAIN
#define VYT_SMEAR_WALK_PLAIN
namespace vyt_smear {
inline void walk_from(A_long first, const SmearRow& row, std::ptrdiff_t source, const float* table, A_long count,
                      float step, int dir, float strength, float red, float green, float blue) {
  for (A_long j = first; j < count; ++j) {
    const float u = strength * table[static_cast<A_long>(static_cast<float>(j) * step)];
    const std::ptrdiff_t q = source + static_cast<std::ptrdiff_t>(dir) * j;
    row.red[q] += u * red;
    row.green[q] += u * green;
    row.blue[q] += u * blue;
    row.weight[q] += u;
    if (!(row.alpha[q] > u)) row.alpha[q] = u;
  }
}
}  // namespace vyt_smear
#endif

HWY_BEFORE_NAMESPACE();
namespace vyt_smear {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
// How a vector step finds its lanes' table entries.
enum class Entries {
  unit,    // step 1: the entries of consecutive neighbours, loaded whole
  window,  // taken out of a few vectors of consecutive entries by lane permutes
  gather,  // one load per lane
};

// How many vectors of consecutive entries hold the entries of one step's
// lanes, from the lowest on, for a walk of `step` (with a lane to spare for
// the rounding of the products): for a stretched or shrunk table up to about
// four entries apart.
constexpr A_long kMostWindows = 4;
inline A_long windows_for(float step, A_long lanes) {
  const float spread = static_cast<float>(lanes - 1) * step + 2.0f;
  if (!(spread < static_cast<float>(kMostWindows * lanes))) return kMostWindows + 1;
  return static_cast<A_long>(spread) / lanes + 1;
}

// The vector steps of one walk from neighbour `j` on; returns the first
// neighbour left for the next loop. Lane k holds neighbour j + k toward the
// row's end; toward its start the lanes run backwards in memory, so lane k
// holds neighbour j + N-1-k, whose entries the reversed table holds in lane
// order. A step's entries are table.entry[(int)(n x step)] for its lanes'
// neighbours n: loaded whole (unit), picked out of `windows` vectors of
// consecutive entries from the lowest one on (window), or gathered.
template <bool kTowardEnd, Entries kHow>
A_long VectorSteps(const SmearRow& row, std::ptrdiff_t source, const SmearTable& table, A_long j, A_long count,
                   float step, A_long windows, float strength, float red, float green, float blue) {
  const hn::ScalableTag<float> d;
  const hn::RebindToSigned<decltype(d)> di;
  const A_long lanes = static_cast<A_long>(hn::Lanes(d));
  // Lane k's neighbour offset from j, as a float (exact: below 2^24).
  const auto offset = hn::ConvertTo(d, kTowardEnd ? hn::Iota(di, 0) : hn::Sub(hn::Set(di, lanes - 1), hn::Iota(di, 0)));
  const auto strength_v = hn::Set(d, strength);
  const auto step_v = hn::Set(d, step);
  const auto red_v = hn::Set(d, red);
  const auto green_v = hn::Set(d, green);
  const auto blue_v = hn::Set(d, blue);
  const auto lane_mask = hn::Set(di, lanes - 1);
  float* HWY_RESTRICT r = row.red;
  float* HWY_RESTRICT g = row.green;
  float* HWY_RESTRICT b = row.blue;
  float* HWY_RESTRICT a = row.alpha;
  float* HWY_RESTRICT w = row.weight;
  const float* HWY_RESTRICT entry = table.entry;
  const float* HWY_RESTRICT reversed = table.reversed;

  for (; j + lanes <= count; j += lanes) {
    // Neighbours j .. j+lanes-1, from `first` on in memory.
    const std::ptrdiff_t first = kTowardEnd ? source + j : source - (j + lanes - 1);
    hn::Vec<decltype(d)> entries;
    if (kHow == Entries::unit) {
      entries = kTowardEnd ? hn::LoadU(d, entry + j) : hn::LoadU(d, reversed + (table.size - j - lanes));
    } else {
      // (int)(n x step) for each lane's neighbour n, the product in float
      // (below 2^31: truncated as it is, without a correction for overflow).
      const auto product = hn::Mul(hn::Add(hn::Set(d, static_cast<float>(j)), offset), step_v);
#if HWY_TARGET == HWY_AVX3
      const hn::Vec<decltype(di)> index{_mm512_cvttps_epi32(product.raw)};
#else
      const auto index = hn::ConvertTo(di, product);
#endif
      if (kHow == Entries::gather) {
        entries = hn::GatherIndex(d, entry, index);
      } else {
        // Neighbour j has the lowest entry of the step; the others lie
        // within `windows` vectors of it, as long as those are in the table.
        const A_long low = static_cast<A_long>(static_cast<float>(j) * step);
        if (low + windows * lanes > table.size) break;
        const auto place = hn::Sub(index, hn::Set(di, low));
#if HWY_TARGET == HWY_AVX3
        // Two vectors at a time: each permute picks from 32 entries.
        static_cast<void>(lane_mask);
        const float* from = entry + low;
        const __m512 first_two = _mm512_permutex2var_ps(hn::LoadU(d, from).raw, place.raw,
                                                        hn::LoadU(d, from + (windows > 1 ? lanes : 0)).raw);
        entries = hn::Vec<decltype(d)>{first_two};
        if (windows > 2) {
          const __m512 last_two = _mm512_permutex2var_ps(
              hn::LoadU(d, from + 2 * lanes).raw, place.raw, hn::LoadU(d, from + (windows > 3 ? 3 : 2) * lanes).raw);
          entries = hn::IfThenElse(hn::RebindMask(d, hn::Gt(place, hn::Set(di, 2 * lanes - 1))),
                                   hn::Vec<decltype(d)>{last_two}, entries);
        }
#else
        const auto within = hn::IndicesFromVec(d, hn::And(place, lane_mask));
        entries = hn::TableLookupLanes(hn::LoadU(d, entry + low), within);
        for (A_long v = 1; v < windows; ++v) {
          const auto more = hn::TableLookupLanes(hn::LoadU(d, entry + low + v * lanes), within);
          entries = hn::IfThenElse(hn::RebindMask(d, hn::Gt(place, hn::Set(di, v * lanes - 1))), more, entries);
        }
#endif
      }
    }
    const auto u = hn::Mul(strength_v, entries);
    hn::StoreU(hn::Add(hn::LoadU(d, r + first), hn::Mul(u, red_v)), d, r + first);
    hn::StoreU(hn::Add(hn::LoadU(d, g + first), hn::Mul(u, green_v)), d, g + first);
    hn::StoreU(hn::Add(hn::LoadU(d, b + first), hn::Mul(u, blue_v)), d, b + first);
    hn::StoreU(hn::Add(hn::LoadU(d, w + first), u), d, w + first);
    const auto before = hn::LoadU(d, a + first);
    hn::StoreU(hn::IfThenElse(hn::Gt(before, u), before, u), d, a + first);
  }
  return j;
}

// A stretched or shrunk walk: permutes of consecutive entries while they
// reach, gathers for what is left.
template <bool kTowardEnd>
A_long StretchedSteps(const SmearRow& row, std::ptrdiff_t source, const SmearTable& table, A_long count, float step,
                      float strength, float red, float green, float blue) {
  const A_long lanes = static_cast<A_long>(hn::Lanes(hn::ScalableTag<float>()));
  const A_long windows = windows_for(step, lanes);
  A_long j = 1;
  if (windows <= kMostWindows) {
    j = VectorSteps<kTowardEnd, Entries::window>(row, source, table, j, count, step, windows, strength, red, green,
                                                 blue);
  }
  return VectorSteps<kTowardEnd, Entries::gather>(row, source, table, j, count, step, 0, strength, red, green, blue);
}
#endif

// Vector steps, then the plain loop for the last few neighbours.
void Walk(const SmearRow& row, std::ptrdiff_t source, const SmearTable& table, A_long count, float step, int dir,
          float strength, float red, float green, float blue) {
  A_long j = 1;
#if HWY_TARGET != HWY_SCALAR
  const bool unit = step == 1.0f;
  if (dir > 0) {
    j = unit ? VectorSteps<true, Entries::unit>(row, source, table, 1, count, step, 0, strength, red, green, blue)
             : StretchedSteps<true>(row, source, table, count, step, strength, red, green, blue);
  } else {
    j = unit && table.reversed != nullptr
            ? VectorSteps<false, Entries::unit>(row, source, table, 1, count, step, 0, strength, red, green, blue)
            : StretchedSteps<false>(row, source, table, count, step, strength, red, green, blue);
  }
#endif
  walk_from(j, row, source, table.entry, count, step, dir, strength, red, green, blue);
}

// The alpha fade of Lanes() adjacent pixels whose walks have the same plan:
// lane i sums the faded alphas around pixel i exactly as the plain fade does
// for that pixel (its own alpha, then weight x neighbour alpha added per
// neighbour, toward the end first), and the weight sum, the same for every
// lane, is summed once.
float Fade(const float* HWY_RESTRICT alpha, const float* HWY_RESTRICT end_table, A_long end_count, float end_step,
           const float* HWY_RESTRICT start_table, A_long start_count, float start_step, float* HWY_RESTRICT sums) {
  const hn::ScalableTag<float> d;
  auto sum = hn::LoadU(d, alpha);
  float weights = 1.0f;
  for (A_long j = 1; j < end_count; ++j) {
    const float w = end_table[static_cast<A_long>(static_cast<float>(j) * end_step)];
    weights += w;
    sum = hn::Add(sum, hn::Mul(hn::Set(d, w), hn::LoadU(d, alpha + j)));
  }
  for (A_long j = 1; j < start_count; ++j) {
    const float w = start_table[static_cast<A_long>(static_cast<float>(j) * start_step)];
    weights += w;
    sum = hn::Add(sum, hn::Mul(hn::Set(d, w), hn::LoadU(d, alpha - j)));
  }
  hn::StoreU(sum, d, sums);
  return weights;
}

A_long FadeLanes() { return static_cast<A_long>(hn::Lanes(hn::ScalableTag<float>())); }

}  // namespace HWY_NAMESPACE
}  // namespace vyt_smear
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "imageops/compiled_targets.h"
#include "imageops/vector_targets.h"

// Highway's own checks, active in debug and sanitizer builds, end in
// hwy::Abort, which Highway's library would provide; nothing of it is linked.
namespace hwy {
void Abort(const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  fprintf(stderr, "%s:%d: ", file, line);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
  abort();
}
}  // namespace hwy

void smear_walk_scalar(const SmearRow& row, std::ptrdiff_t source, const SmearTable& table, A_long count, float step,
                       int dir, float strength, float red, float green, float blue) {
  vyt_smear::walk_from(1, row, source, table.entry, count, step, dir, strength, red, green, blue);
}

namespace {

#define VYT_KERNELS(target, name) \
  SmearKernels { vyt_smear::target::Walk, vyt_smear::target::Fade, vyt_smear::target::FadeLanes(), name }

KernelChoice<SmearKernels>& choice() {
  static KernelChoice<SmearKernels> kernels({VYT_COMPILED_KERNELS(VYT_KERNELS)}, SmearKernels{});
  return kernels;
}

}  // namespace

const SmearKernels* runnable_smear_kernels(std::size_t* count) { return choice().runnable(count); }

const SmearKernels& smear_kernels() { return choice().current(); }

void force_smear_kernels(const SmearKernels* kernels) { choice().force(kernels); }

#endif  // HWY_ONCE
