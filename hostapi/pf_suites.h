// Effect suites acquired through the basic suite: host memory handles, pixel
// iteration per depth, and the C-library functions of the host. Each suite is
// declared whole, in the host's order; the version passed to AcquireSuite is
// the value of the version macro named after the suite's struct.
#pragma once

#include "hostapi/pf_effect.h"

#define kPFHandleSuite "PF Handle Suite"
#define kPFHandleSuiteVersion1 2

struct PF_HandleSuite1 {
  PF_Handle (*host_new_handle)(A_HandleSize size);
  void* (*host_lock_handle)(PF_Handle pf_handle);
  void (*host_unlock_handle)(PF_Handle pf_handle);
  void (*host_dispose_handle)(PF_Handle pf_handle);
  A_HandleSize (*host_get_handle_size)(PF_Handle pf_handle);
  UndeclaredCallback host_resize_handle;
};

#define kPFIterate8Suite "PF Iterate8 Suite"
#define kPFIterate8SuiteVersion1 1
#define kPFIterate16Suite "PF iterate16 Suite"
#define kPFIterate16SuiteVersion1 1
#define kPFIterateFloatSuite "PF iterateFloat Suite"
#define kPFIterateFloatSuiteVersion1 1

// iterate calls pix_fn once for every pixel of `area` (the whole of dst when
// null), with the pixel of src and of dst at that place, and reports progress
// between progress_base and progress_final.
struct PF_Iterate8Suite1 {
  PF_Err (*iterate)(PF_InData* in_data, A_long progress_base, A_long progress_final, PF_EffectWorld* src,
                    const PF_Rect* area, void* refcon, PF_IteratePixel8Func pix_fn, PF_EffectWorld* dst);
  UndeclaredCallback iterate_origin;
  UndeclaredCallback iterate_lut;
  UndeclaredCallback iterate_origin_non_clip_src;
  UndeclaredCallback iterate_generic;
};
struct PF_iterate16Suite1 {
  PF_Err (*iterate)(PF_InData* in_data, A_long progress_base, A_long progress_final, PF_EffectWorld* src,
                    const PF_Rect* area, void* refcon, PF_IteratePixel16Func pix_fn, PF_EffectWorld* dst);
  UndeclaredCallback iterate_origin;
  UndeclaredCallback iterate_origin_non_clip_src;
};
struct PF_iterateFloatSuite1 {
  PF_Err (*iterate)(PF_InData* in_data, A_long progress_base, A_long progress_final, PF_EffectWorld* src,
                    const PF_Rect* area, void* refcon, PF_IteratePixelFloatFunc pix_fn, PF_EffectWorld* dst);
  UndeclaredCallback iterate_origin;
  UndeclaredCallback iterate_origin_non_clip_src;
};

#define kPFANSISuite "PF ANSI Suite"
#define kPFANSISuiteVersion1 1

// The same functions as PF_ANSICallbacks, without its trailing word.
struct PF_ANSICallbacksSuite1 {
  UndeclaredCallback atan, atan2, ceil, cos, exp, fabs, floor, fmod, hypot, log, log10, pow, sin, sqrt, tan;
  int (*sprintf)(A_char* buffer, const A_char* format, ...);
  A_char* (*strcpy)(A_char* dest, const A_char* src);
  UndeclaredCallback asin, acos;
};
