/*
 * Turns the value of the Noise Type popup into hidden flags on the streams of four other controls.
 * The path runs from the effect to its layer and the layer's time, then to an effect reference,
 * and from that to one stream per control. Both functions pair a reference obtained from the host
 * with its disposal, on the normal path and when an exception passes through.
 */
#include "shell/visibility.h"

#include "effect/controls.h"
#include "host/param_checkout.h"
#include "host/suite_cache.h"
#include "shell/global_setup.h"

PF_Err set_param_hidden(PF_InData* in_data, AEGP_PluginID plugin, PF_ParamIndex index, bool hide,
                        AEGP_EffectRefH effect) {
  SuiteCache suites(in_data->pica_basicP);
  const auto* streams = suites.get<AEGP_StreamSuite2>(kAEGPStreamSuite, kAEGPStreamSuiteVersion2);
  // Stays null unless the host fills it in, and so decides below whether there is anything to
  // dispose of, independently of err.
  AEGP_StreamRefH stream = nullptr;
  PF_Err err = streams->AEGP_GetNewEffectStreamByIndex(plugin, effect, index, &stream);
  try {
    if (err == PF_Err_NONE) {
      const auto* dynamic =
          suites.get<AEGP_DynamicStreamSuite3>(kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion3);
      AEGP_DynStreamFlags flags = 0;
      err = dynamic->AEGP_GetDynamicStreamFlags(stream, &flags);
      if (err == PF_Err_NONE) err = dynamic->AEGP_SetDynamicStreamFlag(stream, AEGP_DynStreamFlag_HIDDEN, false, hide);
    }
  } catch (...) {
    // The dynamic stream suite could not be had: the stream still goes back.
    if (stream != nullptr) streams->AEGP_DisposeStream(stream);
    throw;
  }
  if (stream != nullptr) {
    // A failed disposal is reported only when nothing failed before it, so the first error reaches
    // the caller.
    const PF_Err dispose_err = streams->AEGP_DisposeStream(stream);
    if (err == PF_Err_NONE) err = dispose_err;
  }
  return err;
}

PF_Err update_param_visibility(PF_InData* in_data) {
  SuiteCache suites(in_data->pica_basicP);
  const auto* pf_interface = suites.get<AEGP_PFInterfaceSuite1>(kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
  AEGP_LayerH layer = nullptr;
  if (pf_interface->AEGP_GetEffectLayer(in_data->effect_ref, &layer) != PF_Err_NONE || layer == nullptr) {
    return PF_Err_NONE;
  }
  const auto* layers = suites.get<AEGP_LayerSuite5>(kAEGPLayerSuite, kAEGPLayerSuiteVersion5);
  A_Time layer_time{};
  if (layers->AEGP_GetLayerCurrentTime(layer, AEGP_LTimeMode_LayerTime, &layer_time) != PF_Err_NONE) {
    return PF_Err_NONE;
  }

  // Taken before the effect reference exists, so that the reference can
  // always be given back once the host has handed it out.
  const auto* effects = suites.get<AEGP_EffectSuite3>(kAEGPEffectSuite, kAEGPEffectSuiteVersion3);
  AEGP_EffectRefH effect = nullptr;
  PF_Err err = pf_interface->AEGP_GetNewEffectForEffect(plugin_id, in_data->effect_ref, &effect);
  // Without a reference there is nothing to dispose of, and an error in err is dropped.
  if (effect == nullptr) return PF_Err_NONE;

  try {
    bool layer_noise = false;
    // The checkout shares err with the loop below: if it fails, layer_noise is still false and the
    // loop stops before touching a control.
    with_param(in_data, DB_NOISE_TYPE, err,
               [&](const PF_ParamDef& def) { layer_noise = def.u.pd.value == NOISE_TYPE_LAYER; });

    struct Rule {
      PF_ParamIndex index;
      bool hide;
    };
    // With the Layer type, layer_noise is true: Noise Layer gets hide false and the other three
    // get hide true.
    const Rule rules[] = {{DB_NOISE_LAYER, !layer_noise},
                          {DB_SEED, layer_noise},
                          {DB_OFFSET, layer_noise},
                          {DB_THICKNESS, layer_noise}};
    for (const Rule& rule : rules) {
      if (err != PF_Err_NONE) break;
      err = set_param_hidden(in_data, plugin_id, rule.index, rule.hide, effect);
    }
  } catch (...) {
    effects->AEGP_DisposeEffect(effect);
    throw;
  }
  const PF_Err dispose_err = effects->AEGP_DisposeEffect(effect);
  return err != PF_Err_NONE ? err : dispose_err;
}
