// The scene the benchmarks share: the working image of a 1920 x 1080 frame,
// 2206 x 2206 pixels with the frame at its place in the middle, and the angle
// of an Angle control of 30 degrees.
#pragma once

#include <cstddef>

#include "hostapi/pf_basic.h"

namespace bench_scene {

constexpr A_long kFrameWidth = 1920;
constexpr A_long kFrameHeight = 1080;
constexpr A_long kWork = 2206;  // side of the working image of a 1920 x 1080 frame
constexpr A_long kMarginX = 143;
constexpr A_long kMarginY = 563;
constexpr float kAngle = 2.0943952f;  // an Angle control of 30 degrees, in radians

inline std::size_t pixels() { return static_cast<std::size_t>(kWork) * static_cast<std::size_t>(kWork); }

// Index of the first float of frame pixel (x, y) in a four-channel working buffer.
inline std::size_t frame_index(A_long x, A_long y) {
  return (static_cast<std::size_t>(y + kMarginY) * kWork + static_cast<std::size_t>(x + kMarginX)) * 4;
}

}  // namespace bench_scene
