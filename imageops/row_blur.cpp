#include "imageops/row_blur.h"

void blur_rows(const float*, float*, A_long, A_long, const RenderState&) {}  // placeholder
