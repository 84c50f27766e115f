// The luminance map of the Noise Layer: one float per working pixel, the
// layer's alpha-weighted Rec. 601 luminance placed where the input image lies
// in the working image, 0 in the margins and wherever the layer has no pixel.
#pragma once

#include "effect/render_state.h"
#include "host/handle_memory.h"
#include "render/pixel_convert.h"

// Checks the Noise Layer out (and always in again) and, when its world has
// the size of the effect's layer at this downsampling, obtains
// state.layer_luma_src and fills the input's place in it, and obtains
// state.layer_luma for the turned map. Neither is cleared: the caller clears
// the source map around the input as far as the turn reads, and the turn
// writes every pixel of the turned map that the blur reads. The maps' handles are recorded in `src_map` and `map` as soon as they
// are obtained; the caller gives them back, on failure too. A layer of
// another size, or none, gives no map and no error. The state must hold
// downsample and the working geometry. Returns 0, PF_Err_OUT_OF_MEMORY or
// the checkout's error.
PF_Err build_layer_luma(PF_InData* in_data, const HandleMemory& memory, const PF_EffectWorld& input,
                        PixelDepth depth, RenderState& state, LockedHandle& src_map, LockedHandle& map);
