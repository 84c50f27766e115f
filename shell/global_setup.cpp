/*
 * Answers the About, Global setup and plain Render commands, each with a SuiteCache of its own on
 * the host's basic suite. Global setup also leaves the plugin_id behind for the rest of the
 * module.
 */
#include "shell/global_setup.h"

#include "effect/effect_info.h"
#include "host/suite_cache.h"
#include "hostapi/pf_suites.h"
#include "shell/strings.h"

AEGP_PluginID plugin_id = 0;

PF_Err about(PF_InData* in_data, PF_OutData* out_data) {
  SuiteCache suites(in_data->pica_basicP);
  const auto* ansi = suites.get<PF_ANSICallbacksSuite1>(kPFANSISuite, kPFANSISuiteVersion1);
  ansi->sprintf(out_data->return_msg, "%s v%d.%d.%d\r%s", get_string(StrID_Name), kVersionMajor, kVersionMinor,
                kVersionFix, get_string(StrID_Description));
  return PF_Err_NONE;
}

PF_Err global_setup(PF_InData* in_data, PF_OutData* out_data) {
  out_data->my_version = kMyVersion;
  out_data->out_flags = kOutFlags;
  out_data->out_flags2 = kOutFlags2;
  // The version and flags are written before any suite is asked for, so they are in out_data even
  // when this raises.
  SuiteCache suites(in_data->pica_basicP);
  const auto* utility = suites.get<AEGP_UtilitySuite3>(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion3);
  // A failed registration leaves the previous id; the effect still loads.
  utility->AEGP_RegisterWithAEGP(nullptr, kRegistrationName, &plugin_id);
  return PF_Err_NONE;
}

PF_Err render_nothing(PF_InData* in_data) {
  SuiteCache suites(in_data->pica_basicP);
  return PF_Err_NONE;
}
