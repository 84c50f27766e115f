#include "shell/entry.h"

#include "shell/global_setup.h"
#include "shell/params.h"
#include "shell/smart_render.h"
#include "shell/visibility.h"

PF_Err dispatch_command(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*,
                        void* extra) {
  try {
    switch (static_cast<A_u_long>(cmd)) {
      case PF_Cmd_ABOUT:
        return about(in_data, out_data);
      case PF_Cmd_GLOBAL_SETUP:
        return global_setup(in_data, out_data);
      case PF_Cmd_PARAMS_SETUP:
        return params_setup(in_data, out_data);
      case PF_Cmd_RENDER:
        return render_nothing(in_data);
      case PF_Cmd_UPDATE_PARAMS_UI:
        return update_param_visibility(in_data);
      case PF_Cmd_SMART_PRE_RENDER:
        return smart_pre_render(in_data, static_cast<PF_PreRenderExtra*>(extra));
      case PF_Cmd_SMART_RENDER:
        return smart_render(in_data, static_cast<PF_SmartRenderExtra*>(extra));
      default:
        return PF_Err_NONE;
    }
  } catch (...) {
    // A suite the host could not supply, or anything else that went wrong
    // inside a handler: the host gets one error and keeps running.
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}
