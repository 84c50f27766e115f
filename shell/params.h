// The registration of the effect's controls on PF_Cmd_PARAMS_SETUP.
#pragma once

#include "effect/controls.h"
#include "hostapi/pf_effect.h"

// Registers the 21 controls through in_data's add_param, appending each after
// the last. On the first error from add_param that error is returned at once
// and out_data's num_params is left as it was; otherwise num_params becomes
// DB_NUM_PARAMS. A group end is registered in the record as the previous
// control left it, with only its type and id set. Opens no suite.
PF_Err params_setup(PF_InData* in_data, PF_OutData* out_data);
