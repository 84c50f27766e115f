#include "imageops/rotate.h"

#include <math.h>
#include <omp.h>

#include <cstddef>

#include "imageops/float_math.h"

namespace {

// The geometry shared by both operations: where destination pixel (x, y)
// samples the source, and whether all four taps lie inside the source.
struct Taps {
  std::ptrdiff_t x0;
  std::ptrdiff_t y0;
  float w00;  // (x0, y0)
  float w10;  // (x0 + 1, y0)
  float w01;  // (x0, y0 + 1)
  float w11;  // (x0 + 1, y0 + 1)
};

struct Turn {
  float c;
  float s;
  A_long cx;
  A_long cy;
  A_long width;
  A_long height;

  Turn(A_long w, A_long h, float angle) : c(float_math::cos(angle)), s(float_math::sin(angle)), cx(w / 2), cy(h / 2), width(w), height(h) {}

  // False when the top-left tap is not strictly inside the source (outside,
  // on the outer ring, or not a number): the pixel is then left alone.
  bool taps(A_long x, A_long y, Taps& out) const {
    const float dx = static_cast<float>(x - cx);
    const float dy = static_cast<float>(y - cy);
    const float sx = (dx * c - dy * s) + static_cast<float>(cx);
    const float sy = (dx * s + dy * c) + static_cast<float>(cy);
    // 0 < trunc(sx) < width - 1 holds exactly when 1 <= sx < width - 1; testing
    // the float first keeps the truncation away from values an int cannot hold.
    if (!(sx >= 1.0f && sx < static_cast<float>(width - 1))) return false;
    if (!(sy >= 1.0f && sy < static_cast<float>(height - 1))) return false;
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
};

void rgba_pixel(const Turn& turn, const float* src, float* dst, A_long x, A_long y) {
  Taps t;
  if (!turn.taps(x, y, t)) return;
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(turn.width) * 4;
  const float* p00 = src + t.y0 * stride + t.x0 * 4;
  const float* p10 = p00 + 4;
  const float* p01 = p00 + stride;
  const float* p11 = p01 + 4;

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
  float* out = dst + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 4;
  for (int ch = 0; ch < 3; ++ch) {
    out[ch] = w10 * p10[ch] + w00 * p00[ch] + w01 * p01[ch] + w11 * p11[ch];
  }
  out[3] = coverage;
}

void scalar_pixel(const Turn& turn, const float* src, float* dst, A_long x, A_long y) {
  Taps t;
  if (!turn.taps(x, y, t)) return;
  const std::ptrdiff_t stride = turn.width;
  const float* p00 = src + t.y0 * stride + t.x0;
  const float* p01 = p00 + stride;
  dst[static_cast<std::ptrdiff_t>(y) * stride + x] = t.w10 * p00[1] + t.w00 * p00[0] + t.w01 * p01[0] + t.w11 * p01[1];
}

using PixelTurn = void (*)(const Turn&, const float*, float*, A_long, A_long);

// Rows in order; the columns of each row are split over all threads.
template <PixelTurn turn_pixel>
void turn_rows(const float* src, float* dst, A_long width, A_long height, float angle) {
  if (width < 1 || height < 1) return;
  const Turn turn(width, height, angle);
  for (A_long y = 0; y < height; ++y) {
    omp_set_num_threads(omp_get_max_threads());
#pragma omp parallel for schedule(static)
    for (A_long x = 0; x < width; ++x) turn_pixel(turn, src, dst, x, y);
  }
}

}  // namespace

void rotate_rgba(const float* src, float* dst, A_long width, A_long height, float angle) {
  turn_rows<rgba_pixel>(src, dst, width, height, angle);
}

void rotate_scalar(const float* src, float* dst, A_long width, A_long height, float angle) {
  turn_rows<scalar_pixel>(src, dst, width, height, angle);
}
