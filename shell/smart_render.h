// The Smart Render handlers: pre-render reports the input's rectangles as the
// effect's own; render checks out the pixels and runs the render pipeline.
#pragma once

#include "hostapi/pf_smart.h"

// Grows `dst` to hold `src`; an empty `dst` takes the four values of `src`.
void union_rect(const PF_LRect& src, PF_LRect& dst);

PF_Err smart_pre_render(PF_InData* in_data, PF_PreRenderExtra* extra);
PF_Err smart_render(PF_InData* in_data, PF_SmartRenderExtra* extra);
