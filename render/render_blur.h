// The render driver: one frame from the checked-out input to the output.
//
// The input is copied into the output first; when all four lengths are 0
// after downsampling that copy is the result and no working memory is
// obtained. Otherwise the input is placed in the middle of a float working
// image, a square large enough to hold the input turned by any angle, turned
// so that the blur runs along its rows, analysed for shapes, blurred row by
// row (each row normalised as it is written back), turned back and written
// to the output with the Brightness Gain. Every buffer obtained is given
// back before the driver returns, on failure too.
#pragma once

#include "effect/render_state.h"
#include "effect/work_geometry.h"
#include "imageops/spans.h"
#include "render/pixel_convert.h"

// Renders `input` into `output`, both of `depth`, with the settings that
// read_render_params put into `state`. `layer` is the whole input layer's
// rectangle; each world lies in it at its origin (origin_x, origin_y in
// layer coordinates). The working geometry is the whole layer's, and every
// output pixel gets the value that a render of the whole layer gives it,
// provided the input covers what input_needed (region.h) names for the
// output's rectangle. Returns 0, PF_Err_OUT_OF_MEMORY (also
// for an input too large for the working buffers, refused before anything is
// obtained) or the error of a failing host call or stage. Raises
// SuiteUnavailable when the host refuses a suite, after giving back
// everything obtained.
PF_Err render_blur(PF_InData* in_data, PF_EffectWorld* input, PF_EffectWorld* output, const PF_LRect& layer,
                   RenderState& state, PixelDepth depth);

