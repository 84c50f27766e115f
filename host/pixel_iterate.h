// The host's pixel iteration, one function per pixel depth: each acquires
// that depth's iterate suite for the call only and passes the arguments
// through unchanged. The host calls `pix_fn` for every pixel of `area`,
// possibly on several threads at once, with `refcon` as given.
#pragma once

#include "hostapi/pf_suites.h"

PF_Err iterate_8(PF_InData* in_data, A_long progress_base, A_long progress_final, PF_EffectWorld* src,
                 const PF_Rect* area, void* refcon, PF_IteratePixel8Func pix_fn, PF_EffectWorld* dst);
PF_Err iterate_16(PF_InData* in_data, A_long progress_base, A_long progress_final, PF_EffectWorld* src,
                  const PF_Rect* area, void* refcon, PF_IteratePixel16Func pix_fn, PF_EffectWorld* dst);
PF_Err iterate_float(PF_InData* in_data, A_long progress_base, A_long progress_final, PF_EffectWorld* src,
                     const PF_Rect* area, void* refcon, PF_IteratePixelFloatFunc pix_fn, PF_EffectWorld* dst);
