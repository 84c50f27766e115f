// Which part of the input a render needs for the part of its output that the
// host asks for.
//
// The render's geometry (working square, rotation centre, noise field,
// shapes) is that of the whole input layer, whatever part is asked for, so
// that every pixel of a part equals the same pixel of a whole-layer render.
// A part then needs only the input within the smear's reach of it, unless a
// control makes every pixel depend on the whole layer (sharp tails and size
// variation measure whole shapes; a float Noise Layer can stretch a smear
// without bound).
#pragma once

#include "effect/render_state.h"

// Rectangles in layer coordinates, right and bottom exclusive. An empty
// rectangle (left >= right or top >= bottom) is written as all zeros.
bool rect_empty(const PF_LRect& r);
// The common part of a and b; all zeros when they do not meet.
PF_LRect rect_intersection(const PF_LRect& a, const PF_LRect& b);

// How far (in pixels at the render's resolution) an output pixel can depend
// on input pixels around it, or -1 when it can depend on all of the layer.
// `state` holds the controls after apply_downsample; `bitdepth` is the
// render's (8, 16 or 32; any other renders nothing and needs nothing around).
A_long input_reach(const RenderState& state, A_long bitdepth);

// The input rectangle a render of `result` (a part of `layer`) needs: result
// grown by input_reach and cut to the layer, the whole layer for a reach of
// -1, and nothing for an empty result.
PF_LRect input_needed(const RenderState& state, A_long bitdepth, const PF_LRect& result, const PF_LRect& layer);
