// Half-Gaussian falloff tables for the smear and the alpha fade: entry i is
// the weight of a neighbour i pixels away, 1 at i = 0 and about e^-4.5 at the
// last entry, so a longer table has the same profile stretched.
#pragma once

#include "hostapi/pf_basic.h"

// Fills table[0 .. n-1]; writes nothing for n <= 0.
void build_falloff_table(float* table, A_long n);
