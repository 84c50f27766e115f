// The record that carries one render from the first parameter read to the
// last output pixel: the settings converted into working units, the falloff
// tables, the working geometry and buffers, and the noise source.
//
// It lives for one Smart Render call. It owns only its inline tables and the
// noise field; the buffers are host memory that the render driver obtains and
// gives back within the call, the record only points at them.
#pragma once

#include <cstdint>

#include "hostapi/pf_effect.h"
#include "noise/value_noise.h"

enum NoiseMode : A_long {
  NOISE_MODE_NONE = 1,       // the smear is not modulated
  NOISE_MODE_LAYER = 2,      // the Noise Layer's luminance modulates it
  NOISE_MODE_GENERATED = 3,  // the value-noise field modulates it
};

// Per working pixel: the connected opaque shape it belongs to.
struct ShapeInfo {
  float area;
  float top_row;
  float center_row;
  float half_height;
};

// The shapes of the turned image as runs of shape pixels (imageops/shapes.h):
// the runs of row y are row_start[y] .. row_start[y + 1] - 1, left to right;
// run i covers columns first[i] .. last[i] and belongs to the shape whose
// record is records[shape[i]]. Empty (row_start null) unless the shapes were
// analysed that way.
struct ShapeRuns {
  const std::int32_t* row_start = nullptr;  // rows + 1 entries
  const std::uint16_t* first = nullptr;
  const std::uint16_t* last = nullptr;
  const std::int32_t* shape = nullptr;
  const ShapeInfo* records = nullptr;
  A_long rows = 0;
};

constexpr A_long kMaxBlurLength = 4000;  // capacity of the smear tables
constexpr A_long kMaxFadeLength = 100;   // capacity of the alpha-fade tables

struct RenderState {
  PF_InData* in_data = nullptr;
  PF_EffectWorld* input_world = nullptr;
  PF_EffectWorld* output_world = nullptr;
  A_long noise_mode = NOISE_MODE_NONE;
  float angle_rad = 0.0f;
  float brightness_gain = 1.0f;
  float noise_variation = 0.0f;
  float size_variation = 0.0f;
  float downsample = 1.0f;
  float max_shape_area = 1.0f;
  A_long noise_type = 1;
  float front_sharp_tail = 0.0f;
  float back_sharp_tail = 0.0f;
  A_long front_length = 0;
  A_long front_fade_length = 0;
  A_long back_length = 0;
  A_long back_fade_length = 0;
  float front_weights[kMaxBlurLength];
  float front_fade_weights[kMaxFadeLength];
  float back_weights[kMaxBlurLength];
  float back_fade_weights[kMaxFadeLength];
  float* color_buf = nullptr;    // 4 floats per working pixel: red, green, blue, alpha
  float* weight_sum = nullptr;   // null: the blur divides; else 1 float per working pixel (row_blur.h)
  float* result_buf = nullptr;   // 4 floats per working pixel
  A_long margin_y = 0;
  A_long margin_x = 0;
  A_long work_width = 0;
  A_long work_height = 0;
  // Where the worlds lie in the layer: the input world's pixel (0, 0) is the
  // layer's pixel (input_dx, input_dy) counted from the layer's first pixel,
  // so it lives at working column input_dx + margin_x, row input_dy +
  // margin_y; the same for the output world.
  A_long input_dx = 0;
  A_long input_dy = 0;
  A_long output_dx = 0;
  A_long output_dy = 0;
  float* layer_luma_src = nullptr;  // noise-layer luminance, image orientation
  float* layer_luma = nullptr;      // the same, turned by angle_rad
  bool smooth_noise = true;
  ValueNoiseField noise_field;
  A_long seed = 1;
  float noise_offset = 0.0f;
  float thickness = 10.0f;
  ShapeInfo* shape_info = nullptr;  // 1 record per working pixel
  ShapeRuns shape_runs;             // instead of shape_info, when set
};
