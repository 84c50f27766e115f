#include "imageops/rotate.h"

void rotate_rgba(const float*, float*, A_long, A_long, float) {}    // placeholder
void rotate_scalar(const float*, float*, A_long, A_long, float) {}  // placeholder
