// The Smart Render records: what the host passes with PF_Cmd_SMART_PRE_RENDER
// and PF_Cmd_SMART_RENDER, and the callback tables in them. Declared whole,
// in the host's order.
#pragma once

#include "hostapi/pf_effect.h"

// One bit per channel, so ARGB is 1 + 2 + 4 + 8 = 0xF.
enum : PF_ChannelMask {
  PF_ChannelMask_ALPHA = 0x1,
  PF_ChannelMask_RED = 0x2,
  PF_ChannelMask_GREEN = 0x4,
  PF_ChannelMask_BLUE = 0x8,
  PF_ChannelMask_ARGB = 0xF,
};

enum : PF_Field { PF_Field_FRAME = 0, PF_Field_UPPER = 1, PF_Field_LOWER = 2 };

// Used in both directions: the host asks the effect for output with it, and the effect asks for an
// input through checkout_layer with it.
struct PF_RenderRequest {
  PF_LRect rect;
  PF_Field field;
  PF_ChannelMask channel_mask;
  PF_Boolean preserve_rgb_of_zero_alpha;
  // Fills bytes 25 to 27, so that reserved starts at byte 28.
  char unused[3];
  A_long reserved[4];
};

struct PF_CheckoutResult {
  // The area the checkout can really deliver, which may be smaller than the requested one or
  // empty.
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  PF_RationalScale par;
  PF_Boolean solid;
  PF_Boolean reservedB[3];
  A_long ref_width;
  A_long ref_height;
  A_long reserved[6];
};

struct PF_PreRenderInput {
  PF_RenderRequest output_request;
  short bitdepth;  // bits per channel: 8, 16 or 32
  const void* gpu_data;
  PF_GPU_Framework what_gpu;
  A_u_long device_index;
};

using PF_DeletePreRenderDataFunc = void (*)(void* pre_render_data);

// Filled in by the effect; result_rect has to lie within max_result_rect.
struct PF_PreRenderOutput {
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  PF_Boolean solid;
  PF_Boolean reserved;
  PF_RenderOutputFlags flags;
  // Comes back as PF_SmartRenderInput::pre_render_data. The host frees it through the function
  // below, so it must not point to a local variable.
  void* pre_render_data;
  PF_DeletePreRenderDataFunc delete_pre_render_data_func;
};

struct PF_PreRenderCallbacks {
  // checkout_idL is the effect's own choice and must be unique per checkout; the render step
  // fetches the pixels by the same number.
  PF_Err (*checkout_layer)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_idL,
                           const PF_RenderRequest* req, A_long what_time, A_long time_step, A_u_long time_scale,
                           PF_CheckoutResult* checkout_result);
  UndeclaredCallback GuidMixInPtr;
};

struct PF_PreRenderExtra {
  PF_PreRenderInput* input;
  PF_PreRenderOutput* output;
  PF_PreRenderCallbacks* cb;
};

struct PF_SmartRenderInput {
  PF_RenderRequest output_request;
  short bitdepth;  // bits per channel: 8, 16 or 32
  void* pre_render_data;
  const void* gpu_data;
  PF_GPU_Framework what_gpu;
  A_u_long device_index;
};

struct PF_SmartRenderCallbacks {
  // The world belongs to the host and is usable until checkin_layer_pixels is called with the same
  // ID.
  PF_Err (*checkout_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_idL, PF_EffectWorld** pixels);
  PF_Err (*checkin_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_idL);
  PF_Err (*checkout_output)(PF_ProgPtr effect_ref, PF_EffectWorld** output);
};

struct PF_SmartRenderExtra {
  PF_SmartRenderInput* input;
  PF_SmartRenderCallbacks* cb;
};
