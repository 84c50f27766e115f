#include "shell/smart_render.h"

#include <memory>
#include <new>

#include "effect/controls.h"
#include "host/suite_cache.h"
#include "render/read_params.h"
#include "render/render_blur.h"

namespace {

bool empty(const PF_LRect& r) { return r.left >= r.right || r.top >= r.bottom; }

}  // namespace

void union_rect(const PF_LRect& src, PF_LRect& dst) {
  if (empty(dst)) {
    dst = src;
  } else if (!empty(src)) {
    if (src.left < dst.left) dst.left = src.left;
    if (src.top < dst.top) dst.top = src.top;
    if (src.right > dst.right) dst.right = src.right;
    if (src.bottom > dst.bottom) dst.bottom = src.bottom;
  }
}

PF_Err smart_pre_render(PF_InData* in_data, PF_PreRenderExtra* extra) {
  PF_RenderRequest request = extra->input->output_request;
  SuiteCache suites(in_data->pica_basicP);
  PF_CheckoutResult checkout{};
  const PF_Err err = extra->cb->checkout_layer(in_data->effect_ref, DB_INPUT, 0, &request, in_data->current_time,
                                               in_data->time_step, in_data->time_scale, &checkout);
  // After a failed checkout the result holds nothing to report: the output
  // rectangles stay as the host gave them.
  if (err == PF_Err_NONE) {
    union_rect(checkout.result_rect, extra->output->result_rect);
    union_rect(checkout.max_result_rect, extra->output->max_result_rect);
  }
  return err;
}

PF_Err smart_render(PF_InData* in_data, PF_SmartRenderExtra* extra) {
  const A_short bitdepth = extra->input->bitdepth;
  PF_EffectWorld* input = nullptr;
  PF_EffectWorld* output = nullptr;
  PF_Err err = extra->cb->checkout_layer_pixels(in_data->effect_ref, 0, &input);
  if (err == PF_Err_NONE) err = extra->cb->checkout_output(in_data->effect_ref, &output);

  SuiteCache suites(in_data->pica_basicP);
  PixelDepth depth;
  switch (bitdepth) {
    case 8: depth = PixelDepth::bits8; break;
    case 16: depth = PixelDepth::bits16; break;
    case 32: depth = PixelDepth::bits_float; break;
    default: return err;  // nothing is read or rendered
  }

  // The state holds the falloff tables inline; it lives on the heap rather
  // than on the host's stack.
  std::unique_ptr<RenderState> state(new (std::nothrow) RenderState());
  if (err == PF_Err_NONE && state == nullptr) err = PF_Err_OUT_OF_MEMORY;
  // A host that reports success without handing over both worlds.
  if (err == PF_Err_NONE && (input == nullptr || output == nullptr)) err = PF_Err_BAD_CALLBACK_PARAM;
  if (err == PF_Err_NONE) err = read_render_params(in_data, *state);
  if (err == PF_Err_NONE) err = render_blur(in_data, input, output, *state, depth);
  return err;
}
