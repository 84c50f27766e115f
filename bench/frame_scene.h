// The scene the benchmarks share: the working image of a 1920 x 1080 frame,
// 2206 x 2206 pixels with the frame at its place in the middle, and the angle
// of an Angle control of 30 degrees. Each image is made once per program.
#pragma once

#include <cstddef>
#include <vector>

#include "hostapi/pf_basic.h"
#include "imageops/rotate.h"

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

// The frame in image orientation: an opaque rectangle with a colour ramp.
inline const std::vector<float>& frame() {
  static const std::vector<float> image = [] {
    std::vector<float> px(pixels() * 4, 0.0f);
    for (A_long y = 0; y < kFrameHeight; ++y) {
      for (A_long x = 0; x < kFrameWidth; ++x) {
        float* p = &px[frame_index(x, y)];
        p[0] = static_cast<float>(x) / kFrameWidth;
        p[1] = static_cast<float>(y) / kFrameHeight;
        p[2] = 0.5f;
        p[3] = 1.0f;
      }
    }
    return px;
  }();
  return image;
}

// The frame turned as the render turns it before the blur.
inline const std::vector<float>& turned_frame() {
  static const std::vector<float> image = [] {
    std::vector<float> px(pixels() * 4, 0.0f);
    rotate_rgba(frame().data(), px.data(), kWork, kWork, kAngle);
    return px;
  }();
  return image;
}

}  // namespace bench_scene
