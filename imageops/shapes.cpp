#include "imageops/shapes.h"

PF_Err analyze_shapes(const HandleMemory&, const float*, A_long, A_long, RenderState&) { return 0; }  // placeholder
