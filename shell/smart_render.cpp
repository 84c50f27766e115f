#include "shell/smart_render.h"

#include <memory>
#include <new>

#include "effect/controls.h"
#include "host/suite_cache.h"
#include "render/read_params.h"
#include "render/region.h"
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

namespace {

// The pre-render's word to the render: the whole input layer's rectangle.
struct LayerExtent {
  PF_LRect layer;
};

void delete_layer_extent(void* data) { delete static_cast<LayerExtent*>(data); }

// Checkout ids: the whole layer's extent is asked for under its own id, with
// an empty request, so that nothing is rendered for it.
constexpr A_long kInputCheckout = 0;
constexpr A_long kExtentCheckout = 1;

PF_Err checkout_input(PF_InData* in_data, PF_PreRenderExtra* extra, A_long id, const PF_RenderRequest& request,
                      PF_CheckoutResult& result) {
  PF_RenderRequest asked = request;
  result = PF_CheckoutResult{};
  return extra->cb->checkout_layer(in_data->effect_ref, DB_INPUT, id, &asked, in_data->current_time,
                                   in_data->time_step, in_data->time_scale, &result);
}

}  // namespace

PF_Err smart_pre_render(PF_InData* in_data, PF_PreRenderExtra* extra) {
  const PF_RenderRequest request = extra->input->output_request;
  SuiteCache suites(in_data->pica_basicP);

  // The whole layer, then what the render needs of it for the request.
  PF_RenderRequest probe = request;
  probe.rect = PF_LRect{0, 0, 0, 0};
  PF_CheckoutResult extent;
  PF_Err err = checkout_input(in_data, extra, kExtentCheckout, probe, extent);
  if (err != PF_Err_NONE) return err;
  const PF_LRect layer = extent.max_result_rect;
  const PF_LRect result = rect_intersection(request.rect, layer);

  // A depth that is not rendered needs the request alone, and no control.
  PF_RenderRequest needed = request;
  needed.rect = result;
  const A_long bitdepth = extra->input->bitdepth;
  if (bitdepth == 8 || bitdepth == 16 || bitdepth == 32) {
    std::unique_ptr<RenderState> state(new (std::nothrow) RenderState());
    if (state == nullptr) return PF_Err_OUT_OF_MEMORY;
    err = read_render_params(in_data, *state);
    if (err != PF_Err_NONE) return err;
    apply_downsample(in_data, *state);
    needed.rect = input_needed(*state, bitdepth, result, layer);
  }
  PF_CheckoutResult checkout;
  err = checkout_input(in_data, extra, kInputCheckout, needed, checkout);
  // After a failed checkout the result holds nothing to report: the output
  // rectangles stay as the host gave them.
  if (err != PF_Err_NONE) return err;

  auto* data = new (std::nothrow) LayerExtent{layer};
  if (data == nullptr) return PF_Err_OUT_OF_MEMORY;
  extra->output->pre_render_data = data;
  extra->output->delete_pre_render_data_func = delete_layer_extent;
  union_rect(result, extra->output->result_rect);
  union_rect(layer, extra->output->max_result_rect);
  return PF_Err_NONE;
}

PF_Err smart_render(PF_InData* in_data, PF_SmartRenderExtra* extra) {
  const A_short bitdepth = extra->input->bitdepth;
  PF_EffectWorld* input = nullptr;
  PF_EffectWorld* output = nullptr;
  PF_Err err = extra->cb->checkout_layer_pixels(in_data->effect_ref, kInputCheckout, &input);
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
  if (err != PF_Err_NONE) return err;
  // Without the pre-render's word the input is taken for the whole layer.
  const auto* extent = static_cast<const LayerExtent*>(extra->input->pre_render_data);
  const PF_LRect layer = extent != nullptr ? extent->layer
                                           : PF_LRect{input->origin_x, input->origin_y,
                                                      input->origin_x + input->width,
                                                      input->origin_y + input->height};
  err = read_render_params(in_data, *state);
  if (err == PF_Err_NONE) err = render_blur(in_data, input, output, layer, *state, depth);
  return err;
}
