#include "shell/smart_render.h"

// Placeholder until the render pipeline lands.
void union_rect(const PF_LRect&, PF_LRect&) {}
PF_Err smart_pre_render(PF_InData*, PF_PreRenderExtra*) { return PF_Err_NONE; }
PF_Err smart_render(PF_InData*, PF_SmartRenderExtra*) { return PF_Err_NONE; }
