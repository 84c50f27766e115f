// Command dispatch of the effect: what the exported entry point does.
#pragma once

#include "hostapi/pf_effect.h"

// Routes one host command to its handler and returns the handler's result;
// any exception that escapes a handler becomes PF_Err_INTERNAL_STRUCT_DAMAGED.
PF_Err dispatch_command(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                        PF_LayerDef* output, void* extra);
