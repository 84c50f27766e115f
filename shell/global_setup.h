// The small commands of the effect: About, Global setup and the plain Render,
// and the plug-in id that Global setup obtains from the host.
#pragma once

#include "hostapi/aegp_suites.h"
#include "hostapi/pf_effect.h"

// The id the host handed out at the last Global setup whose registration
// succeeded; 0 until then. Written only during Global setup.
extern AEGP_PluginID plugin_id;

// Writes "<name> v1.0.0\r<description>" into out_data's return_msg through
// the host's "PF ANSI Suite" sprintf. Returns 0.
PF_Err about(PF_InData* in_data, PF_OutData* out_data);

// Reports the version and the global flags, then registers the effect with
// the host, storing the id in plugin_id. Returns 0 whether or not the
// registration succeeds.
PF_Err global_setup(PF_InData* in_data, PF_OutData* out_data);

// The effect renders only through Smart Render: this opens and closes a
// suite scope without taking a suite and leaves the output alone. Returns 0
// (a missing basic suite still raises, as everywhere).
PF_Err render_nothing(PF_InData* in_data);
