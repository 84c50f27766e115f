#include "render/pixel_convert.h"

#include "effect/render_state.h"

namespace {

// First float of the working pixel that belongs to pixel (x, y) of a world
// lying (dx, dy) into the layer. The index stays within a buffer's float
// count, which the driver keeps below 2^31.
A_long working_index(const RenderState& state, A_long x, A_long y, A_long dx, A_long dy) {
  return ((y + dy + state.margin_y) * state.work_width + state.margin_x + dx + x) * 4;
}

void load(void* refcon, A_long x, A_long y, float red, float green, float blue, float alpha) {
  const RenderState& state = *static_cast<const RenderState*>(refcon);
  float* p = state.color_buf + working_index(state, x, y, state.input_dx, state.input_dy);
  p[0] = red;
  p[1] = green;
  p[2] = blue;
  p[3] = alpha;
}

// Red, green and blue times the gain, limited at 1 from above only; alpha as
// it is. A value that is not below 1 (a NaN included) becomes 1.
struct StoredPixel {
  float red, green, blue, alpha;
};

float gained(float gain, float channel) {
  const float c = gain * channel;
  return c < 1.0f ? c : 1.0f;
}

StoredPixel store(void* refcon, A_long x, A_long y) {
  const RenderState& state = *static_cast<const RenderState*>(refcon);
  const float* p = state.result_buf + working_index(state, x, y, state.output_dx, state.output_dy);
  const float gain = state.brightness_gain;
  return StoredPixel{gained(gain, p[0]), gained(gain, p[1]), gained(gain, p[2]), p[3]};
}

// Truncation toward zero, then narrowing to the channel's width.
A_u_char to_byte(float v) { return static_cast<A_u_char>(static_cast<A_long>(v * 255.0f)); }
A_u_short to_short(float v) { return static_cast<A_u_short>(static_cast<A_long>(v * 32768.0f)); }
float as_float(float v) { return v; }

// Writes the stored pixel into the destination, each channel through `channel`.
template <class Pixel, class Channel>
PF_Err store_into(void* refcon, A_long x, A_long y, Pixel* out, Channel channel) {
  const StoredPixel p = store(refcon, x, y);
  out->alpha = channel(p.alpha);
  out->red = channel(p.red);
  out->green = channel(p.green);
  out->blue = channel(p.blue);
  return PF_Err_NONE;
}

}  // namespace

PF_Err load_pixel_8(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel*) {
  load(refcon, x, y, from_byte(in->red), from_byte(in->green), from_byte(in->blue), from_byte(in->alpha));
  return PF_Err_NONE;
}

PF_Err load_pixel_16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16*) {
  load(refcon, x, y, from_short(in->red), from_short(in->green), from_short(in->blue), from_short(in->alpha));
  return PF_Err_NONE;
}

PF_Err load_pixel_float(void* refcon, A_long x, A_long y, PF_PixelFloat* in, PF_PixelFloat*) {
  load(refcon, x, y, in->red, in->green, in->blue, in->alpha);
  return PF_Err_NONE;
}

PF_Err store_pixel_8(void* refcon, A_long x, A_long y, PF_Pixel*, PF_Pixel* out) {
  return store_into(refcon, x, y, out, to_byte);
}

PF_Err store_pixel_16(void* refcon, A_long x, A_long y, PF_Pixel16*, PF_Pixel16* out) {
  return store_into(refcon, x, y, out, to_short);
}

PF_Err store_pixel_float(void* refcon, A_long x, A_long y, PF_PixelFloat*, PF_PixelFloat* out) {
  return store_into(refcon, x, y, out, as_float);
}
