#include "render/render_blur.h"

#include <math.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/host_handle_memory.h"
#include "host/pixel_iterate.h"
#include "host/suite_cache.h"
#include "imageops/falloff.h"
#include "imageops/rotate.h"
#include "imageops/row_blur.h"
#include "imageops/shapes.h"
#include "imageops/spans.h"
#include "render/layer_luma.h"
#include "render/read_params.h"
#include "render/region.h"
#include "render/render_threads.h"

namespace {

// The memory of one render. Whatever was obtained is given back in a fixed
// order when the render ends, however it ends: the two working buffers, the
// shapes' runs, the noise layer's maps, then the value-noise field.
class RenderBuffers {
 public:
  RenderBuffers(const HandleMemory& memory, RenderState& state) : memory_(memory), state_(state) {}
  ~RenderBuffers() { release(); }
  RenderBuffers(const RenderBuffers&) = delete;
  RenderBuffers& operator=(const RenderBuffers&) = delete;

  void release() {
    give_back(memory_, color);
    give_back(memory_, result);
    give_back(memory_, shapes);
    give_back(memory_, luma_src);
    give_back(memory_, luma);
    if (noise_field_started) {
      state_.noise_field.release();
      noise_field_started = false;
    }
    state_.color_buf = state_.result_buf = nullptr;
    state_.layer_luma_src = state_.layer_luma = nullptr;
    state_.shape_info = nullptr;
    state_.shape_runs = ShapeRuns{};
  }

  LockedHandle color, result, luma_src, luma;
  ShapeTables shapes;
  bool noise_field_started = false;

 private:
  HandleMemory memory_;
  RenderState& state_;
};

// The input is loaded from the whole input world, the output stored into the
// whole output world; each iteration runs over one world alone (the two
// worlds need not have the same size).
PF_Err iterate(PF_InData* in_data, PixelDepth depth, bool load, A_long progress, PF_EffectWorld* world,
               RenderState& state) {
  const PF_Rect area{0, 0, world->width, world->height};
  switch (depth) {
    case PixelDepth::bits8:
      return iterate_8(in_data, 0, progress, world, &area, &state, load ? load_pixel_8 : store_pixel_8, world);
    case PixelDepth::bits16:
      return iterate_16(in_data, 0, progress, world, &area, &state, load ? load_pixel_16 : store_pixel_16, world);
    case PixelDepth::bits_float:
    default:
      return iterate_float(in_data, 0, progress, world, &area, &state, load ? load_pixel_float : store_pixel_float,
                           world);
  }
}

template <class T>
PF_Err obtain_buffer(const HandleMemory& memory, A_long count, LockedHandle& buffer, T*& pointer) {
  // The count fits 32 bits; its size in bytes may not, so it is widened.
  const PF_Err err = obtain(memory, static_cast<A_u_longlong>(count) * sizeof(float), buffer);
  pointer = static_cast<T*>(buffer.data);
  return err;
}

// The place of a world of `width` x `height` pixels lying (dx, dy) into the
// layer, in the working image.
PixelBox place(const RenderState& state, A_long dx, A_long dy, A_long width, A_long height) {
  return PixelBox{dx + state.margin_x, dy + state.margin_y, dx + state.margin_x + width,
                  dy + state.margin_y + height};
}

// The part of the working image that the input and the output pass cover:
// both worlds' places, cut to the image.
PixelBox image_box(const RenderState& state, const PixelBox& input, const PixelBox& output) {
  PixelBox box{std::min(input.left, output.left), std::min(input.top, output.top),
               std::max(input.right, output.right), std::max(input.bottom, output.bottom)};
  box.left = std::max<A_long>(0, box.left);
  box.top = std::max<A_long>(0, box.top);
  box.right = std::min(state.work_width, box.right);
  box.bottom = std::min(state.work_height, box.bottom);
  return box;
}

PixelBox grown(const PixelBox& box, A_long by, A_long width, A_long height) {
  return PixelBox{std::max<A_long>(0, box.left - by), std::max<A_long>(0, box.top - by),
                  std::min(width, box.right + by), std::min(height, box.bottom + by)};
}

// Clears the pixels (of `channels` floats each) of `outer` that are not in
// `inner`.
void clear_around(float* buffer, A_long width, int channels, const PixelBox& outer, const PixelBox& inner) {
  auto clear = [&](A_long y, A_long first, A_long end) {
    if (first >= end) return;
    float* row = buffer + (static_cast<std::ptrdiff_t>(y) * width + first) * channels;
    std::fill(row, row + static_cast<std::ptrdiff_t>(end - first) * channels, 0.0f);
  };
  for (A_long y = outer.top; y < outer.bottom; ++y) {
    if (y < inner.top || y >= inner.bottom || inner.left >= inner.right) {
      clear(y, outer.left, outer.right);
    } else {
      clear(y, outer.left, std::min(outer.right, inner.left));
      clear(y, std::max(outer.left, inner.right), outer.right);
    }
  }
}

// Steps from the working buffers to the output pass. Everything obtained is
// recorded in `buffers`.
//
// Only the box of the input (image orientation) and its turned outline
// (turned orientation) are worked on; the rest of the working square is
// empty margin that no stage reads, so it is neither cleared nor visited:
//   - the input is loaded into the box and color_buf is cleared around it,
//     on a ring as wide as the turn can read; the turn writes the turned
//     runs into result_buf, with zeros as far beyond them as an alpha fade
//     can look;
//   - the two buffers then swap roles: color_buf holds the turned image;
//   - shapes and blur keep to the turned runs; the blur writes each row's
//     normalised result over the row of the turned image, which it has read
//     by then, so the other buffer is touched on the box alone;
//   - the turn back fills the output's place in that other buffer, every
//     pixel of it, for the output pass;
//   - the shapes, when analysed, stay runs (a few bytes a run), which the
//     blur reads row by row;
//   - the Noise Layer's map is filled where the input lies and cleared on
//     the same ring around the box; its turned map is written on the turned
//     runs alone, where the blur reads it.
PF_Err run_stages(PF_InData* in_data, PF_EffectWorld* input, PF_EffectWorld* output, RenderState& state,
                  PixelDepth depth, A_long progress, const HandleMemory& memory, RenderBuffers& buffers) {
  const A_long width = state.work_width;
  const A_long height = state.work_height;
  // Both counts fit 32 bits: work_geometry refuses anything larger.
  const A_long pixels = width * height;
  const A_long floats = pixels * 4;

  PF_Err err = obtain_buffer(memory, floats, buffers.color, state.color_buf);
  if (err == PF_Err_NONE) err = obtain_buffer(memory, floats, buffers.result, state.result_buf);
  if (err != PF_Err_NONE) return err;

  // The turned runs reach kGrow pixels beyond the box's turned outline, so
  // that they hold every turned pixel that a tap of the box reaches and every
  // one that the turn back reads. Their own taps reach a pixel or two
  // further, into the cleared ring.
  constexpr A_long kGrow = 3;
  constexpr A_long kRing = kGrow + 2;
  const PixelBox loaded = place(state, state.input_dx, state.input_dy, input->width, input->height);
  const PixelBox stored = place(state, state.output_dx, state.output_dy, output->width, output->height);
  const PixelBox box = image_box(state, loaded, stored);
  const RowSpans image_spans = RowSpans::of_box(image_box(state, stored, stored), width);
  const RowSpans turned = RowSpans::turned(box, width, height, state.angle_rad, kGrow);
  // The pixel input writes every pixel of the input world: the rest of the
  // box and the ring around it are cleared.
  const PixelBox read_by_turn = grown(box, kRing, width, height);
  clear_around(state.color_buf, width, 4, read_by_turn, loaded);

  // Without sharp tails or size variation every pixel acts as a shape of
  // area 1 whose size and position scale nothing: the blur is told so.
  const bool shapes = shapes_needed(state);
  if (!shapes) state.max_shape_area = 1.0f;

  if (state.front_length != 0) build_falloff_table(state.front_weights, state.front_length);
  if (state.back_length != 0) build_falloff_table(state.back_weights, state.back_length);
  if (state.front_fade_length != 0) build_falloff_table(state.front_fade_weights, state.front_fade_length);
  if (state.back_fade_length != 0) build_falloff_table(state.back_fade_weights, state.back_fade_length);

  if (state.noise_mode == NOISE_MODE_LAYER) {
    err = build_layer_luma(in_data, memory, *input, depth, state, buffers.luma_src, buffers.luma);
    if (err == PF_Err_NONE && state.layer_luma_src != nullptr) {
      clear_around(state.layer_luma_src, width, 1, read_by_turn, loaded);
    }
  } else if (state.noise_mode == NOISE_MODE_GENERATED) {
    buffers.noise_field_started = true;
    // Only the cells under the turned runs, which are all the blur samples.
    NoisePixels sampled;
    sampled.top = turned.top();
    sampled.bottom = turned.bottom();
    sampled.context = &turned;
    sampled.columns = [](const void* spans, A_long y, A_long* first, A_long* end) {
      const RowSpan span = static_cast<const RowSpans*>(spans)->row(y);
      *first = span.first;
      *end = span.end;
    };
    err = state.noise_field.init(memory, width, height, state.thickness, state.noise_offset,
                                 static_cast<std::uint32_t>(state.seed), sampled);
  }
  if (err != PF_Err_NONE) return err;

  err = iterate(in_data, depth, true, progress, input, state);
  if (err != PF_Err_NONE) return err;

  // An alpha fade reads the alphas of up to its length of columns on either
  // side of a visible pixel: the turn writes zeros that far beyond the runs.
  rotate_rgba_spans(state.color_buf, state.result_buf, width, height, state.angle_rad, turned,
                    turned.widened(fade_reach(state)));
  if (state.layer_luma != nullptr) {
    rotate_scalar_spans(state.layer_luma_src, state.layer_luma, width, height, state.angle_rad, turned, turned);
  }
  std::swap(state.color_buf, state.result_buf);

  err = analyze_shapes(memory, state.color_buf, width, turned, height, state, buffers.shapes);
  if (err != PF_Err_NONE) return err;

  if (!blur_rows(state.color_buf, state.color_buf, width, turned, state, shapes)) return PF_Err_OUT_OF_MEMORY;
  std::swap(state.color_buf, state.result_buf);
  rotate_rgba_spans(state.result_buf, state.color_buf, width, height, -state.angle_rad, image_spans, image_spans);

  // The output pass reads result_buf: point it at the final image.
  state.result_buf = state.color_buf;
  return iterate(in_data, depth, false, progress, output, state);
}

// Copies into the output the input pixels at the same place of the layer:
// the whole world when both lie alike, else the part of the input that the
// output covers.
PF_Err copy_input(PF_InData* in_data, PF_EffectWorld* input, PF_EffectWorld* output) {
  if (input->origin_x == output->origin_x && input->origin_y == output->origin_y &&
      input->width == output->width && input->height == output->height) {
    return in_data->utils->copy(in_data->effect_ref, input, output, nullptr, nullptr);
  }
  const PF_LRect common = rect_intersection(
      PF_LRect{input->origin_x, input->origin_y, input->origin_x + input->width, input->origin_y + input->height},
      PF_LRect{output->origin_x, output->origin_y, output->origin_x + output->width,
               output->origin_y + output->height});
  if (rect_empty(common)) return PF_Err_NONE;
  PF_Rect from{common.left - input->origin_x, common.top - input->origin_y, common.right - input->origin_x,
               common.bottom - input->origin_y};
  PF_Rect to{common.left - output->origin_x, common.top - output->origin_y, common.right - output->origin_x,
             common.bottom - output->origin_y};
  return in_data->utils->copy(in_data->effect_ref, input, output, &from, &to);
}

}  // namespace

PF_Err render_blur(PF_InData* in_data, PF_EffectWorld* input, PF_EffectWorld* output, const PF_LRect& layer,
                   RenderState& state, PixelDepth depth) {
  SuiteCache suites(in_data->pica_basicP);
  if (output->width <= 0 || output->height <= 0) return PF_Err_NONE;  // nothing asked of the layer
  const A_long progress = output->extent_hint.bottom - output->extent_hint.top;

  PF_Err err = copy_input(in_data, input, output);
  if (err != PF_Err_NONE) return err;

  apply_downsample(in_data, state);
  if (state.front_length == 0 && state.back_length == 0 && state.front_fade_length == 0 &&
      state.back_fade_length == 0) {
    return PF_Err_NONE;  // the copy is the result
  }

  state.in_data = in_data;
  state.input_world = input;
  state.output_world = output;

  WorkGeometry geometry;
  if (!work_geometry(layer.right - layer.left, layer.bottom - layer.top, geometry)) return PF_Err_OUT_OF_MEMORY;
  state.margin_y = geometry.margin_y;
  state.margin_x = geometry.margin_x;
  state.work_width = geometry.work_width;
  state.work_height = geometry.work_height;
  state.input_dx = input->origin_x - layer.left;
  state.input_dy = input->origin_y - layer.top;
  state.output_dx = output->origin_x - layer.left;
  state.output_dy = output->origin_y - layer.top;

  // Other frames may render at the same time: this one takes its share of
  // the threads for its parallel regions.
  const RenderThreads threads;
  HostHandleMemory host;
  host.in_data = in_data;
  const HandleMemory memory = host_handle_memory(host);
  {
    RenderBuffers buffers(memory, state);
    err = run_stages(in_data, input, output, state, depth, progress, memory, buffers);
  }
  // A suite refused while memory was obtained or given back: everything that
  // could be given back has been.
  if (host.suite_refused) throw SuiteUnavailable{};
  return err;
}
