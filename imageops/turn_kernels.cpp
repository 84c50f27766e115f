// The turn's runs, plain and vector, and the choice between them.
//
// As in smear_walk.cpp, the vector runs are compiled once per x86
// instruction set that Highway offers (foreach_target.h re-includes this
// file for each) and chosen at run time from the processor's features.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imageops/turn_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstdint>
#include <cstring>

#include "imageops/turn_kernels.h"

// Compiled once, not per target: the plain pixel turns, which are the
// reference and turn the few pixels after the last whole vector.
#ifndef VYT_TURN_PLAIN
#define VYT_TURN_PLAIN
namespace vyt_turn {

// Where a destination pixel samples the source: its top-left tap and the
// four bilinear weights.
struct Taps {
  std::ptrdiff_t x0;
  std::ptrdiff_t y0;
  float w00;  // (x0, y0)
  float w10;  // (x0 + 1, y0)
  float w01;  // (x0, y0 + 1)
  float w11;  // (x0 + 1, y0 + 1)
};

// False when the top-left tap is not strictly inside the source (outside,
// on the outer ring, or not a number).
inline bool taps(const TurnGeometry& turn, A_long x, A_long y, Taps& out) {
  const float dx = static_cast<float>(x - turn.cx);
  const float dy = static_cast<float>(y - turn.cy);
  const float sx = (dx * turn.c - dy * turn.s) + static_cast<float>(turn.cx);
  const float sy = (dx * turn.s + dy * turn.c) + static_cast<float>(turn.cy);
  // 0 < trunc(sx) < width - 1 holds exactly when 1 <= sx < width - 1; testing
  // the float first keeps the truncation away from values an int cannot hold.
  if (!(sx >= 1.0f && sx < static_cast<float>(turn.width - 1))) return false;
  if (!(sy >= 1.0f && sy < static_cast<float>(turn.height - 1))) return false;
  const A_long ix = static_cast<A_long>(sx);
  const A_long iy = static_cast<A_long>(sy);
  const float fx = sx - static_cast<float>(ix);
  const float fy = sy - static_cast<float>(iy);
  out.x0 = ix;
  out.y0 = iy;
  out.w00 = (1.0f - fx) * (1.0f - fy);
  out.w10 = fx * (1.0f - fy);
  out.w01 = (1.0f - fx) * fy;
  out.w11 = fx * fy;
  return true;
}

// True when all four floats of the pixel are +0.
inline bool zero_pixel(const float* p) {
  std::uint64_t low, high;
  std::memcpy(&low, p, sizeof low);
  std::memcpy(&high, p + 2, sizeof high);
  return (low | high) == 0;
}

// The pixel's value, written to `out`; false (and nothing written) when its
// source is outside.
inline bool rgba_pixel(const TurnGeometry& turn, const float* src, float* out, A_long x, A_long y) {
  Taps t;
  if (!taps(turn, x, y, t)) return false;
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(turn.width) * 4;
  const float* p00 = src + t.y0 * stride + t.x0 * 4;
  const float* p10 = p00 + 4;
  const float* p01 = p00 + stride;
  const float* p11 = p01 + 4;
  // Taps that are all +0 (the empty parts of sparse frames) give +0 in every
  // channel: the weights times alpha 0 are +0, their sum too, and nothing
  // is divided. Written at once, with the same bits.
  if (zero_pixel(p00) && zero_pixel(p10) && zero_pixel(p01) && zero_pixel(p11)) {
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    return true;
  }

  float w00 = t.w00 * p00[3];
  float w10 = t.w10 * p10[3];
  float w01 = t.w01 * p01[3];
  float w11 = t.w11 * p11[3];
  const float coverage = w10 + w00 + w01 + w11;
  if (coverage != 0.0f) {
    const float inv = 1.0f / coverage;
    w00 *= inv;
    w10 *= inv;
    w01 *= inv;
    w11 *= inv;
  }
  for (int ch = 0; ch < 3; ++ch) {
    out[ch] = w10 * p10[ch] + w00 * p00[ch] + w01 * p01[ch] + w11 * p11[ch];
  }
  out[3] = coverage;
  return true;
}

inline bool scalar_pixel(const TurnGeometry& turn, const float* src, float* out, A_long x, A_long y) {
  Taps t;
  if (!taps(turn, x, y, t)) return false;
  const float* p00 = src + t.y0 * turn.width + t.x0;
  const float* p01 = p00 + turn.width;
  *out = t.w10 * p00[1] + t.w00 * p00[0] + t.w01 * p01[0] + t.w11 * p01[1];
  return true;
}

template <bool (*turn_pixel)(const TurnGeometry&, const float*, float*, A_long, A_long), int channels>
void plain_run(const TurnGeometry& turn, const float* src, float* row, A_long y, A_long first, A_long end,
               bool zero_outside) {
  for (A_long x = first; x < end; ++x) {
    float* out = row + x * channels;
    if (!turn_pixel(turn, src, out, x, y) && zero_outside) {
      for (int ch = 0; ch < channels; ++ch) out[ch] = 0.0f;
    }
  }
}

}  // namespace vyt_turn
#endif

HWY_BEFORE_NAMESPACE();
namespace vyt_turn {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
using D = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<D>;
using V = hn::Vec<D>;
using VI = hn::Vec<DI>;
using M = hn::Mask<D>;

// The taps of Lanes() adjacent destination pixels from x on, as taps()
// finds them lane by lane. Lanes whose source is outside get the taps of
// source pixel (1, 1), which every image of at least 3 x 3 pixels holds, so
// that their loads stay inside; their results are thrown away.
struct VecTaps {
  M inside;
  VI index;  // the top-left tap's place in the source, in pixels
  V w00, w10, w01, w11;
};

// dy_s and dy_c are dy x sine and dy x cosine of the row, as taps() forms
// them for each pixel.
HWY_INLINE VecTaps Taps(const TurnGeometry& turn, A_long x, float dy_s, float dy_c) {
  const D d;
  const DI di;
  const V dx = hn::ConvertTo(d, hn::Add(hn::Iota(di, 0), hn::Set(di, x - turn.cx)));
  const V sx = hn::Add(hn::Sub(hn::Mul(dx, hn::Set(d, turn.c)), hn::Set(d, dy_s)),
                       hn::Set(d, static_cast<float>(turn.cx)));
  const V sy = hn::Add(hn::Add(hn::Mul(dx, hn::Set(d, turn.s)), hn::Set(d, dy_c)),
                       hn::Set(d, static_cast<float>(turn.cy)));
  const V one = hn::Set(d, 1.0f);
  const M inside_x = hn::And(hn::Ge(sx, one), hn::Lt(sx, hn::Set(d, static_cast<float>(turn.width - 1))));
  const M inside_y = hn::And(hn::Ge(sy, one), hn::Lt(sy, hn::Set(d, static_cast<float>(turn.height - 1))));
  VecTaps t;
  t.inside = hn::And(inside_x, inside_y);
  const V px = hn::IfThenElse(t.inside, sx, one);
  const V py = hn::IfThenElse(t.inside, sy, one);
  const VI ix = hn::ConvertTo(di, px);
  const VI iy = hn::ConvertTo(di, py);
  const V fx = hn::Sub(px, hn::ConvertTo(d, ix));
  const V fy = hn::Sub(py, hn::ConvertTo(d, iy));
  const V gx = hn::Sub(one, fx);
  const V gy = hn::Sub(one, fy);
  t.index = hn::Add(hn::Mul(iy, hn::Set(di, turn.width)), ix);
  t.w00 = hn::Mul(gx, gy);
  t.w10 = hn::Mul(fx, gy);
  t.w01 = hn::Mul(gx, fy);
  t.w11 = hn::Mul(fx, fy);
  return t;
}

// w10 x p10 + w00 x p00 + w01 x p01 + w11 x p11, summed left to right.
HWY_INLINE V Blend(V w00, V w10, V w01, V w11, V p00, V p10, V p01, V p11) {
  return hn::Add(hn::Add(hn::Add(hn::Mul(w10, p10), hn::Mul(w00, p00)), hn::Mul(w01, p01)), hn::Mul(w11, p11));
}

// Lanes() RGBA pixels from x on. The taps' places and weights are worked
// out for all lanes at once; then each pixel is blended from its four taps
// loaded whole, the four channels side by side in a vector of four (every
// lane of a weight vector holds the same weight). Gathering the taps lane
// by lane instead took most of the turn's time on this project's
// processors. The plain pixel's shortcut for taps that are all zero is not
// taken: the full arithmetic gives those pixels the same bits (+0
// everywhere).
HWY_INLINE void RgbaBlock(const TurnGeometry& turn, const float* HWY_RESTRICT src, float* HWY_RESTRICT out, A_long x,
                          float dy_s, float dy_c, bool zero_outside) {
  const D d;
  const DI di;
  const VecTaps t = Taps(turn, x, dy_s, dy_c);
  if (hn::AllFalse(d, t.inside)) {
    if (zero_outside) {
      const V zero = hn::Zero(d);
      hn::StoreInterleaved4(zero, zero, zero, zero, d, out);
    }
    return;
  }
  constexpr std::size_t kMost = HWY_MAX_BYTES / sizeof(float);
  HWY_ALIGN float lane_w00[kMost], lane_w10[kMost], lane_w01[kMost], lane_w11[kMost];
  HWY_ALIGN std::int32_t lane_index[kMost], lane_inside[kMost];
  hn::Store(t.w00, d, lane_w00);
  hn::Store(t.w10, d, lane_w10);
  hn::Store(t.w01, d, lane_w01);
  hn::Store(t.w11, d, lane_w11);
  hn::Store(hn::ShiftLeft<2>(t.index), di, lane_index);
  hn::Store(hn::VecFromMask(di, hn::RebindMask(di, t.inside)), di, lane_inside);

  const hn::Full128<float> d4;
  const std::ptrdiff_t below = static_cast<std::ptrdiff_t>(turn.width) * 4;
  // Channel 3 of the colour blend is no result: the pixel's alpha is its
  // coverage.
  const auto colour_lanes = hn::FirstN(d4, 3);
  const auto zero = hn::Zero(d4);
  const auto one = hn::Set(d4, 1.0f);
  const A_long lanes = static_cast<A_long>(hn::Lanes(d));
  for (A_long k = 0; k < lanes; ++k) {
    float* pixel = out + static_cast<std::ptrdiff_t>(k) * 4;
    if (lane_inside[k] == 0) {
      if (zero_outside) hn::StoreU(zero, d4, pixel);
      continue;
    }
    const float* tap = src + lane_index[k];
    const auto p00 = hn::LoadU(d4, tap);
    const auto p10 = hn::LoadU(d4, tap + 4);
    const auto p01 = hn::LoadU(d4, tap + below);
    const auto p11 = hn::LoadU(d4, tap + below + 4);
    auto w00 = hn::Mul(hn::Set(d4, lane_w00[k]), hn::Broadcast<3>(p00));
    auto w10 = hn::Mul(hn::Set(d4, lane_w10[k]), hn::Broadcast<3>(p10));
    auto w01 = hn::Mul(hn::Set(d4, lane_w01[k]), hn::Broadcast<3>(p01));
    auto w11 = hn::Mul(hn::Set(d4, lane_w11[k]), hn::Broadcast<3>(p11));
    const auto coverage = hn::Add(hn::Add(hn::Add(w10, w00), w01), w11);
    // Not "not equal": that comparison is false for a coverage that is not
    // a number, which the plain pixel divides by all the same.
    const auto divide = hn::Not(hn::Eq(coverage, zero));
    const auto inv = hn::Div(one, coverage);
    w00 = hn::IfThenElse(divide, hn::Mul(w00, inv), w00);
    w10 = hn::IfThenElse(divide, hn::Mul(w10, inv), w10);
    w01 = hn::IfThenElse(divide, hn::Mul(w01, inv), w01);
    w11 = hn::IfThenElse(divide, hn::Mul(w11, inv), w11);
    const auto colour = hn::Add(hn::Add(hn::Add(hn::Mul(w10, p10), hn::Mul(w00, p00)), hn::Mul(w01, p01)),
                                hn::Mul(w11, p11));
    hn::StoreU(hn::IfThenElse(colour_lanes, colour, coverage), d4, pixel);
  }
}

HWY_INLINE void ScalarBlock(const TurnGeometry& turn, const float* HWY_RESTRICT src, float* HWY_RESTRICT out,
                            A_long x, float dy_s, float dy_c, bool zero_outside) {
  const D d;
  const VecTaps t = Taps(turn, x, dy_s, dy_c);
  const V value = Blend(t.w00, t.w10, t.w01, t.w11, hn::GatherIndex(d, src, t.index),
                        hn::GatherIndex(d, src + 1, t.index), hn::GatherIndex(d, src + turn.width, t.index),
                        hn::GatherIndex(d, src + turn.width + 1, t.index));
  const V before = zero_outside ? hn::Zero(d) : hn::LoadU(d, out);
  hn::StoreU(hn::IfThenElse(t.inside, value, before), d, out);
}
#endif

// Whole vectors of pixels, then the plain pixels for the rest. Images
// narrower or lower than 3 pixels have no pixel inside and go to the plain
// loop whole.
template <int kChannels>
void Run(const TurnGeometry& turn, const float* src, float* row, A_long y, A_long first, A_long end,
         bool zero_outside) {
  A_long x = first;
#if HWY_TARGET != HWY_SCALAR
  if (turn.width >= 3 && turn.height >= 3) {
    const A_long lanes = static_cast<A_long>(hn::Lanes(D()));
    const float dy = static_cast<float>(y - turn.cy);
    const float dy_s = dy * turn.s;
    const float dy_c = dy * turn.c;
    for (; x + lanes <= end; x += lanes) {
      if (kChannels == 4) {
        RgbaBlock(turn, src, row + static_cast<std::ptrdiff_t>(x) * 4, x, dy_s, dy_c, zero_outside);
      } else {
        ScalarBlock(turn, src, row + x, x, dy_s, dy_c, zero_outside);
      }
    }
  }
#endif
  if (kChannels == 4) {
    plain_run<rgba_pixel, 4>(turn, src, row, y, x, end, zero_outside);
  } else {
    plain_run<scalar_pixel, 1>(turn, src, row, y, x, end, zero_outside);
  }
}

void RgbaRun(const TurnGeometry& turn, const float* src, float* row, A_long y, A_long first, A_long end,
             bool zero_outside) {
  Run<4>(turn, src, row, y, first, end, zero_outside);
}

void ScalarRun(const TurnGeometry& turn, const float* src, float* row, A_long y, A_long first, A_long end,
               bool zero_outside) {
  Run<1>(turn, src, row, y, first, end, zero_outside);
}

}  // namespace HWY_NAMESPACE
}  // namespace vyt_turn
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "imageops/compiled_targets.h"
#include "imageops/vector_targets.h"

void turn_rgba_run_plain(const TurnGeometry& turn, const float* src, float* row, A_long y, A_long first, A_long end,
                         bool zero_outside) {
  vyt_turn::plain_run<vyt_turn::rgba_pixel, 4>(turn, src, row, y, first, end, zero_outside);
}

void turn_scalar_run_plain(const TurnGeometry& turn, const float* src, float* row, A_long y, A_long first,
                           A_long end, bool zero_outside) {
  vyt_turn::plain_run<vyt_turn::scalar_pixel, 1>(turn, src, row, y, first, end, zero_outside);
}

namespace {

#define VYT_TURN_KERNELS(target, name) \
  TurnKernels { vyt_turn::target::RgbaRun, vyt_turn::target::ScalarRun, name }

KernelChoice<TurnKernels>& choice() {
  static KernelChoice<TurnKernels> kernels({VYT_COMPILED_KERNELS(VYT_TURN_KERNELS)}, TurnKernels{});
  return kernels;
}

}  // namespace

const TurnKernels* runnable_turn_kernels(std::size_t* count) { return choice().runnable(count); }

const TurnKernels& turn_kernels() { return choice().current(); }

void force_turn_kernels(const TurnKernels* kernels) { choice().force(kernels); }

#endif  // HWY_ONCE
