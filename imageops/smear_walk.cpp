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
inline void walk_from(A_long first, float* out, float* weights, const float* table, A_long count, float step,
                      int dir, float strength, float red, float green, float blue) {
  for (A_long j = first; j < count; ++j) {
    const float u = strength * table[static_cast<A_long>(static_cast<float>(j) * step)];
    const std::ptrdiff_t q = static_cast<std::ptrdiff_t>(dir) * j;
    float* o = out + q * 4;
    o[0] += u * red;
    o[1] += u * green;
    o[2] += u * blue;
    weights[q] += u;
    if (!(o[3] > u)) o[3] = u;
  }
}
}  // namespace vyt_smear
#endif

HWY_BEFORE_NAMESPACE();
namespace vyt_smear {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Several neighbours per step, then the plain loop for the last few. A
// vector holds whole pixels (four floats each) of consecutive destinations:
// toward the row's end, lane block k is neighbour j + k; toward its start
// the blocks run backwards in memory, so block k is neighbour j + K-1-k.
void Walk(float* HWY_RESTRICT out, float* HWY_RESTRICT weights, const float* HWY_RESTRICT table, A_long count,
          float step, int dir, float strength, float red, float green, float blue) {
#if HWY_TARGET == HWY_SCALAR
  walk_from(1, out, weights, table, count, step, dir, strength, red, green, blue);
#else
  const hn::ScalableTag<float> d;
  const hn::RebindToSigned<decltype(d)> di;
  const A_long lanes = static_cast<A_long>(hn::Lanes(d));
  const A_long pixels = lanes / 4;  // destination pixels per vector
  const hn::CappedTag<float, HWY_LANES(float) / 4> dp;  // one lane per pixel
  const hn::RebindToSigned<decltype(dp)> dpi;

  // Lane i belongs to pixel block i / 4, which is neighbour offset `block`.
  const auto lane_block = hn::ShiftRight<2>(hn::Iota(di, 0));
  const auto block = dir > 0 ? lane_block : hn::Sub(hn::Set(di, pixels - 1), lane_block);
  const auto block_f = hn::ConvertTo(d, block);
  const auto pixel_block = dir > 0 ? hn::Iota(dpi, 0) : hn::Sub(hn::Set(dpi, pixels - 1), hn::Iota(dpi, 0));
  const auto pixel_block_f = hn::ConvertTo(dp, pixel_block);
  const auto expand = hn::IndicesFromVec(d, block);
  const auto alpha_lane = hn::RebindMask(d, hn::Eq(hn::And(hn::Iota(di, 0), hn::Set(di, 3)), hn::Set(di, 3)));

  alignas(64) float colour_lanes[HWY_LANES(float)];
  for (A_long i = 0; i < lanes; i += 4) {
    colour_lanes[i] = red;
    colour_lanes[i + 1] = green;
    colour_lanes[i + 2] = blue;
    colour_lanes[i + 3] = 0.0f;  // the alpha lane's sum is not used
  }
  const auto colour = hn::Load(d, colour_lanes);
  const auto strength_v = hn::Set(d, strength);
  const auto strength_p = hn::Set(dp, strength);
  const auto step_v = hn::Set(d, step);
  const auto step_p = hn::Set(dp, step);
  const bool unit = step == 1.0f;

  A_long j = 1;
  // A unit walk loads `lanes` table entries from j on, of which it uses the
  // first `pixels`: it stops while they are all below count.
  const A_long last = unit ? count - lanes : count - pixels;
  for (; j <= last; j += pixels) {
    // The destination block: neighbours j .. j+pixels-1.
    const std::ptrdiff_t first = dir > 0 ? j : -(j + pixels - 1);
    float* o = out + first * 4;
    float* w = weights + first;

    // Table entries for every lane (each pixel's entry in its four lanes)
    // and for every pixel (one lane each).
    const auto entries = [&] {
      if (unit) return hn::TableLookupLanes(hn::LoadU(d, table + j), expand);  // entries j .. j+lanes-1
      // (int)(j x step) for each pixel's neighbour, the product in float.
      const auto index = hn::ConvertTo(di, hn::Mul(hn::Add(hn::Set(d, static_cast<float>(j)), block_f), step_v));
      return hn::GatherIndex(d, table, index);
    }();
    const auto pixel_entries = [&] {
      if (unit) {
        const auto ahead = hn::LoadU(dp, table + j);
        return dir > 0 ? ahead : hn::Reverse(dp, ahead);
      }
      const auto index =
          hn::ConvertTo(dpi, hn::Mul(hn::Add(hn::Set(dp, static_cast<float>(j)), pixel_block_f), step_p));
      return hn::GatherIndex(dp, table, index);
    }();
    const auto u = hn::Mul(strength_v, entries);
    const auto u_p = hn::Mul(strength_p, pixel_entries);

    const auto before = hn::LoadU(d, o);
    const auto sums = hn::Add(before, hn::Mul(u, colour));
    const auto raised = hn::IfThenElse(hn::Gt(before, u), before, u);
    hn::StoreU(hn::IfThenElse(alpha_lane, raised, sums), d, o);
    hn::StoreU(hn::Add(hn::LoadU(dp, w), u_p), dp, w);
  }
  // The rest, one neighbour at a time.
  walk_from(j, out, weights, table, count, step, dir, strength, red, green, blue);
#endif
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

#include <atomic>
#include <cstring>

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

void smear_walk_scalar(float* out, float* weights, const float* table, A_long count, float step, int dir,
                       float strength, float red, float green, float blue) {
  vyt_smear::walk_from(1, out, weights, table, count, step, dir, strength, red, green, blue);
}

namespace {

struct VectorWalk {
  SmearWalk walk;
  FadeGroup fade;
  A_long fade_lanes;
  const char* name;
};

#define VYT_KERNELS(target, name) \
  { vyt_smear::target::Walk, vyt_smear::target::Fade, vyt_smear::target::FadeLanes(), name }

// clang before 15 cannot ask for F16C (the ThreadSanitizer build uses it);
// every processor with AVX2 and FMA has it.
#if defined(__clang__) && __clang_major__ < 15
#define VYT_CPU_HAS_F16C() true
#else
#define VYT_CPU_HAS_F16C() __builtin_cpu_supports("f16c")
#endif

// The widest compiled vector walk whose instructions this processor runs.
// The feature lists are those that Highway builds each target with.
VectorWalk best_vector_walk() {
#if HWY_ARCH_X86 && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
#if HWY_TARGETS & HWY_AVX3
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx2") &&
      __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma") && VYT_CPU_HAS_F16C()) {
    return VYT_KERNELS(N_AVX3, "AVX3");
  }
#endif
#if HWY_TARGETS & HWY_AVX2
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
      __builtin_cpu_supports("fma") && VYT_CPU_HAS_F16C()) {
    return VYT_KERNELS(N_AVX2, "AVX2");
  }
#endif
#if HWY_TARGETS & HWY_SSE4
  if (__builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("pclmul") &&
      __builtin_cpu_supports("aes")) {
    return VYT_KERNELS(N_SSE4, "SSE4");
  }
#endif
#endif
  return {smear_walk_scalar, nullptr, 1, "scalar"};
}

const VectorWalk& vector_walk() {
  static const VectorWalk chosen = best_vector_walk();
  return chosen;
}

std::atomic<SmearKernel> forced{SmearKernel::automatic};

bool scalar_requested() {
  const SmearKernel kernel = forced.load(std::memory_order_relaxed);
  if (kernel != SmearKernel::automatic) return kernel == SmearKernel::scalar;
  const char* value = getenv("VYT_SCALAR_SMEAR");
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace

SmearWalk smear_walk() { return scalar_requested() ? smear_walk_scalar : vector_walk().walk; }

FadeKernel fade_kernel() {
  if (scalar_requested() || vector_walk().fade == nullptr) return FadeKernel{};
  return FadeKernel{vector_walk().fade, vector_walk().fade_lanes};
}

const char* smear_walk_name() { return scalar_requested() ? "scalar" : vector_walk().name; }

void force_smear_kernel(SmearKernel kernel) { forced.store(kernel, std::memory_order_relaxed); }

#endif  // HWY_ONCE
