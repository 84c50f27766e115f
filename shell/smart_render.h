// The Smart Render handlers.
//
// Pre-render learns the whole input layer's rectangle (a checkout with an
// empty request, which renders nothing), checks out the part of the input
// that the requested part of the output needs (region.h), reports the
// request within the layer as its result and the whole layer as its largest
// result, and hands the layer's rectangle to the render as its pre-render
// data (given back by the host through the delete function, rendered or
// not). Render checks out the pixels and runs the render pipeline with the
// whole layer's geometry, so that every pixel it returns equals the same
// pixel of a whole-layer render.
#pragma once

#include "hostapi/pf_smart.h"

// Grows `dst` to hold `src`; an empty `dst` takes the four values of `src`.
void union_rect(const PF_LRect& src, PF_LRect& dst);

PF_Err smart_pre_render(PF_InData* in_data, PF_PreRenderExtra* extra);
PF_Err smart_render(PF_InData* in_data, PF_SmartRenderExtra* extra);
