// The sizes the effect works at, read by the render and by the tools that
// must know beforehand what it will accept.
#pragma once

#include <math.h>

#include <cstdint>

#include "hostapi/pf_basic.h"

// Where the input lies in the working image and how large that image is.
// The input pixel (x, y) lives at working column x + margin_x, row
// y + margin_y; the input's centre pixel lands on the working centre.
struct WorkGeometry {
  A_long margin_x = 0;
  A_long margin_y = 0;
  A_long work_width = 0;
  A_long work_height = 0;
};

// Float counts and pixel indices are 32-bit numbers.
constexpr std::int64_t kMaxFloatCount = INT32_MAX;

// The working geometry of a width x height input. Returns false, and leaves
// `geometry` alone, when a four-channel working buffer would hold more than
// kMaxFloatCount floats.
inline bool work_geometry(A_long width, A_long height, WorkGeometry& geometry) {
  // The squared diagonal is a 32-bit number. Any input whose squared diagonal
  // does not fit needs a working buffer far beyond the float-count limit, so
  // it is refused here rather than overflowing.
  const std::int64_t squared = static_cast<std::int64_t>(width) * width + static_cast<std::int64_t>(height) * height;
  if (squared > kMaxFloatCount) return false;
  const float diagonal = sqrtf(static_cast<float>(static_cast<A_long>(squared)));
  const A_long half_diagonal = static_cast<A_long>(diagonal * -0.5f);  // -floor(diagonal / 2)
  const A_long v = 2 - half_diagonal;
  WorkGeometry g;
  g.margin_y = v - height / 2;
  g.work_height = height + 2 * g.margin_y;
  g.margin_x = v - width / 2;
  g.work_width = width + 2 * g.margin_x;
  if (static_cast<std::int64_t>(g.work_width) * g.work_height * 4 > kMaxFloatCount) return false;
  geometry = g;
  return true;
}

// The side (width or height) that a Noise Layer must have to be used, for a
// layer side of `full` at a downsample factor of `downsample` (1/n).
inline float noise_layer_side(A_long full, float downsample) { return ceilf(static_cast<float>(full) * downsample); }
