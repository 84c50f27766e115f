/*
 * Forwards a pixel loop to the host's iterate suite for 8-bit, 16-bit or float pixels; the three
 * functions differ only in the suite and the callback type. A refused suite leaves as
 * SuiteUnavailable before iterate is called, while an error from the iteration itself comes back
 * as the return value.
 */
#include "host/pixel_iterate.h"

#include "host/suite_cache.h"

PF_Err iterate_8(PF_InData* in_data, A_long progress_base, A_long progress_final, PF_EffectWorld* src,
                 const PF_Rect* area, void* refcon, PF_IteratePixel8Func pix_fn, PF_EffectWorld* dst) {
  SuiteCache suites(in_data->pica_basicP);
  const auto* suite = suites.get<PF_Iterate8Suite1>(kPFIterate8Suite, kPFIterate8SuiteVersion1);
  // `suites` is destroyed only after iterate has returned, so the suite stays acquired for the
  // whole loop.
  return suite->iterate(in_data, progress_base, progress_final, src, area, refcon, pix_fn, dst);
}

PF_Err iterate_16(PF_InData* in_data, A_long progress_base, A_long progress_final, PF_EffectWorld* src,
                  const PF_Rect* area, void* refcon, PF_IteratePixel16Func pix_fn, PF_EffectWorld* dst) {
  SuiteCache suites(in_data->pica_basicP);
  const auto* suite = suites.get<PF_iterate16Suite1>(kPFIterate16Suite, kPFIterate16SuiteVersion1);
  return suite->iterate(in_data, progress_base, progress_final, src, area, refcon, pix_fn, dst);
}

PF_Err iterate_float(PF_InData* in_data, A_long progress_base, A_long progress_final, PF_EffectWorld* src,
                     const PF_Rect* area, void* refcon, PF_IteratePixelFloatFunc pix_fn, PF_EffectWorld* dst) {
  SuiteCache suites(in_data->pica_basicP);
  const auto* suite = suites.get<PF_iterateFloatSuite1>(kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1);
  return suite->iterate(in_data, progress_base, progress_final, src, area, refcon, pix_fn, dst);
}
