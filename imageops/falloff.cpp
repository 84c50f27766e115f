#include "imageops/falloff.h"

void build_falloff_table(float*, A_long) {}  // placeholder
