// A second, deliberately plain implementation of the whole directional blur:
// one thread, plain loops, plain std::vector buffers, no host calls. It exists
// only to be compared bit for bit with the module's renders, so every step
// keeps the module's arithmetic (single precision unless a step says double,
// constants as multiplications, truncation toward zero, the same orders of
// addition) and none of its speed-ups.
#pragma once

#include "hostapi/pf_basic.h"

namespace vyt_ref {

// The control values as the host stores them.
struct Controls {
  PF_Fixed angle = 0;              // 16.16 degrees
  double brightness_gain = 1.0;
  PF_Fixed size_variation = 0;     // 16.16 percent
  A_long front_strength = 0;
  A_long front_fade = 0;
  PF_Fixed front_sharp_tail = 0;   // 16.16 percent
  A_long back_strength = 0;
  A_long back_fade = 0;
  PF_Fixed back_sharp_tail = 0;    // 16.16 percent
  PF_Fixed noise_variation = 0;    // 16.16 percent
  A_long noise_type = 1;           // 1 Smooth, 2 Block, 3 Layer
  A_long seed = 1;
  PF_Fixed offset = 0;             // 16.16 degrees
  double thickness = 10.0;
};

// What one render sees besides the controls.
struct Frame {
  const PF_EffectWorld* input = nullptr;        // at the render's size
  int depth = 8;                                // 8, 16 or 32; also the noise layer's depth
  const PF_EffectWorld* noise_layer = nullptr;  // null: the layer control has no layer
  PF_RationalScale downsample_x{1, 1};
  A_long full_width = 0;                        // the layer's full-resolution size (PF_InData)
  A_long full_height = 0;
};

// Renders `frame` with `controls` into `output`, a world of the input's size
// and depth (every pixel is written).
void render_reference(const Controls& controls, const Frame& frame, PF_EffectWorld& output);

// The noise layer size that gives a luminance map: the full-resolution size
// scaled by the horizontal downsample factor, rounded up.
void noise_layer_size(const Frame& frame, A_long* width, A_long* height);

}  // namespace vyt_ref
