// Filling a RenderState from the effect's controls at the current time, and
// scaling its lengths for the render's downsampling.
#pragma once

#include "effect/render_state.h"

// Reads the 14 controls that a render uses, in a fixed order, converting each
// into working units. Every control is checked out into a record cleared
// just before and always checked in again. After the first error no further
// control is checked out; the remaining fields are taken from the cleared
// record (so they read 0) and their records are still checked in. Returns the
// first error of a checkout or checkin, or 0.
PF_Err read_render_params(PF_InData* in_data, RenderState& state);

// Sets `downsample` from the horizontal downsample factor of `in_data` and
// scales the four lengths (truncated) and the thickness by it. A length is
// never made longer than its table holds, should a host ever pass a factor
// above 1.
void apply_downsample(const PF_InData* in_data, RenderState& state);
