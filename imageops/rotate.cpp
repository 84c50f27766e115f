#include "imageops/rotate.h"

#include <math.h>
#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// True when all four floats of the pixel are +0.
inline bool zero_pixel(const float* p) {
  std::uint64_t low, high;
  std::memcpy(&low, p, sizeof low);
  std::memcpy(&high, p + 2, sizeof high);
  return (low | high) == 0;
}

// The pixel's value, written to `out`; false (and nothing written) when its
// source is outside.
bool rgba_pixel(const Turn& turn, const float* src, float* out, A_long x, A_long y) {
  Taps t;
  if (!turn.taps(x, y, t)) return false;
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

bool scalar_pixel(const Turn& turn, const float* src, float* out, A_long x, A_long y) {
  Taps t;
  if (!turn.taps(x, y, t)) return false;
  const float* p00 = src + t.y0 * turn.width + t.x0;
  const float* p01 = p00 + turn.width;
  *out = t.w10 * p00[1] + t.w00 * p00[0] + t.w01 * p01[0] + t.w11 * p01[1];
  return true;
}

using PixelTurn = bool (*)(const Turn&, const float*, float*, A_long, A_long);

constexpr A_long kRowsPerChunk = 8;

// One parallel region for the whole turn; threads take chunks of rows as
// they come free, so a thread that the system holds back delays only its own
// chunk. Row y turns the columns of turn_spans.row(y). With `write_spans`, a
// pixel of its run whose source is outside, or that lies outside the turned
// run, becomes zero; without, such a pixel is not touched.
template <PixelTurn turn_pixel, int channels>
void turn_rows(const float* src, float* dst, A_long width, A_long height, float angle, const RowSpans& turn_spans,
               const RowSpans* write_spans) {
  if (width < 1 || height < 1) return;
  const Turn turn(width, height, angle);
  const RowSpans& rows = write_spans != nullptr ? *write_spans : turn_spans;
  const A_long top = rows.top();
  const A_long count = rows.bottom() - top;
  omp_set_num_threads(omp_get_max_threads());
#pragma omp parallel for schedule(dynamic, 1)
  for (A_long first = 0; first < count; first += kRowsPerChunk) {
    const A_long end = std::min(count, first + kRowsPerChunk);
    for (A_long y = top + first; y < top + end; ++y) {
      float* row = dst + static_cast<std::ptrdiff_t>(y) * width * channels;
      const RowSpan turned = turn_spans.row(y);
      if (write_spans == nullptr) {
        for (A_long x = turned.first; x < turned.end; ++x) turn_pixel(turn, src, row + x * channels, x, y);
        continue;
      }
      const RowSpan written = write_spans->row(y);
      for (A_long x = written.first; x < written.end; ++x) {
        float* out = row + x * channels;
        if (x < turned.first || x >= turned.end || !turn_pixel(turn, src, out, x, y)) {
          for (int ch = 0; ch < channels; ++ch) out[ch] = 0.0f;
        }
      }
    }
  }
}

RowSpans whole(A_long width, A_long height) { return RowSpans::of_box(PixelBox{0, 0, width, height}, width); }

}  // namespace

void rotate_rgba(const float* src, float* dst, A_long width, A_long height, float angle) {
  turn_rows<rgba_pixel, 4>(src, dst, width, height, angle, whole(width, height), nullptr);
}

void rotate_scalar(const float* src, float* dst, A_long width, A_long height, float angle) {
  turn_rows<scalar_pixel, 1>(src, dst, width, height, angle, whole(width, height), nullptr);
}

void rotate_rgba_spans(const float* src, float* dst, A_long width, A_long height, float angle,
                       const RowSpans& turned, const RowSpans& written) {
  turn_rows<rgba_pixel, 4>(src, dst, width, height, angle, turned, &written);
}

void rotate_scalar_spans(const float* src, float* dst, A_long width, A_long height, float angle,
                         const RowSpans& turned, const RowSpans& written) {
  turn_rows<scalar_pixel, 1>(src, dst, width, height, angle, turned, &written);
}
