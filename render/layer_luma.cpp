/*
 * Builds a brightness map from the pixels of a second layer, laid out like the working image. The
 * layer is only read inside the checkout callback, which compares its size, obtains both maps and
 * then fills the first. The checkout and the callback report through one shared error variable.
 */
#include "render/layer_luma.h"

#include <math.h>

#include <cstddef>

#include "effect/controls.h"
#include "effect/work_geometry.h"
#include "host/param_checkout.h"

namespace {

struct Channels {
  float alpha, red, green, blue;
};

Channels channels_at(const PF_EffectWorld& layer, PixelDepth depth, A_long x, A_long y) {
  // The stride is in bytes, so the step is made on a char pointer, and y is widened first so that
  // the offset of a far row does not overflow 32 bits.
  const char* row = reinterpret_cast<const char*>(layer.data) + static_cast<std::ptrdiff_t>(y) * layer.rowbytes;
  switch (depth) {
    case PixelDepth::bits8: {
      const PF_Pixel& p = reinterpret_cast<const PF_Pixel*>(row)[x];
      return Channels{from_byte(p.alpha), from_byte(p.red), from_byte(p.green), from_byte(p.blue)};
    }
    case PixelDepth::bits16: {
      const PF_Pixel16& p = reinterpret_cast<const PF_Pixel16*>(row)[x];
      return Channels{from_short(p.alpha), from_short(p.red), from_short(p.green), from_short(p.blue)};
    }
    case PixelDepth::bits_float:
    default: {
      const PF_PixelFloat& p = reinterpret_cast<const PF_PixelFloat*>(row)[x];
      return Channels{p.alpha, p.red, p.green, p.blue};
    }
  }
}

// Alpha-weighted luminance: the products with alpha in single precision, the
// weights and sums in double, green added to red first, blue last.
float luminance(const Channels& c) {
  // A half-transparent pure red (alpha 0.5, red 1) gives 0.5 x 0.299 = 0.1495.
  const float r = c.red * c.alpha;
  const float g = c.green * c.alpha;
  const float b = c.blue * c.alpha;
  return static_cast<float>(static_cast<double>(g) * 0.587 + static_cast<double>(r) * 0.299 +
                            static_cast<double>(b) * 0.114);
}

void fill_map(const PF_EffectWorld& input, const PF_EffectWorld& layer, PixelDepth depth, RenderState& state) {
  for (A_long y = 0; y < input.height; ++y) {
    for (A_long x = 0; x < input.width; ++x) {
      // Goes through layer coordinates: with the input's origin at 10 and the layer's at 4, input
      // column 0 reads layer column 6.
      const A_long lx = x + input.origin_x - layer.origin_x;
      const A_long ly = y + input.origin_y - layer.origin_y;
      float value = 0.0f;
      if (lx >= 0 && lx < layer.width && ly >= 0 && ly < layer.height) {
        value = luminance(channels_at(layer, depth, lx, ly));
      }
      // The 0 of an uncovered pixel must be stored too, since the memory is not cleared
      // beforehand. The index is that of the same pixel in color_buf, with one float a pixel
      // instead of four.
      state.layer_luma_src[(y + state.input_dy + state.margin_y) * state.work_width + x + state.input_dx +
                           state.margin_x] = value;
    }
  }
}

PF_Err build_map(const HandleMemory& memory, const PF_EffectWorld& input, const PF_EffectWorld& layer,
                 PixelDepth depth, RenderState& state, LockedHandle& src_map, LockedHandle& map) {
  // This product is taken in 32 bits and relies on the working geometry having been accepted; only
  // the byte size is widened.
  const A_long count = state.work_width * state.work_height;
  const A_u_longlong bytes = static_cast<A_u_longlong>(count) * sizeof(float);
  PF_Err err = obtain(memory, bytes, src_map);
  if (err != PF_Err_NONE) return err;
  // Set before the second allocation, so after a failure this pointer can be non-null without a
  // filled map: check the error first.
  state.layer_luma_src = static_cast<float*>(src_map.data);
  err = obtain(memory, bytes, map);
  if (err != PF_Err_NONE) return err;
  state.layer_luma = static_cast<float*>(map.data);
  fill_map(input, layer, depth, state);
  return PF_Err_NONE;
}

}  // namespace

PF_Err build_layer_luma(PF_InData* in_data, const HandleMemory& memory, const PF_EffectWorld& input,
                        PixelDepth depth, RenderState& state, LockedHandle& src_map, LockedHandle& map) {
  PF_Err err = PF_Err_NONE;
  with_param(in_data, DB_NOISE_LAYER, err, [&](const PF_ParamDef& def) {
    // The callback also runs after a failed checkout, on a cleared record.
    if (err != PF_Err_NONE) return;
    // The layer must have the size of the effect's layer at this downsampling.
    const PF_EffectWorld& layer = def.u.ld;
    const float rows = noise_layer_side(in_data->height, state.downsample);
    const float columns = noise_layer_side(in_data->width, state.downsample);
    // A side that comes out with a fraction never equals a whole pixel count, so such a layer
    // counts as not fitting.
    const bool fits = static_cast<float>(layer.height) == rows && static_cast<float>(layer.width) == columns;
    if (fits && layer.data != nullptr) err = build_map(memory, input, layer, depth, state, src_map, map);
  });
  return err;
}
