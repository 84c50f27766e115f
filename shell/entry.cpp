#include "shell/entry.h"

PF_Err dispatch_command(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*) {
  return PF_Err_NONE;  // placeholder until the shell lands
}
