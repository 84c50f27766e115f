// The module's only exported symbol. The static shell library holds the
// dispatch; this file makes the entry point part of the shared library.
#include "shell/entry.h"

#ifdef _WIN32
#define VYT_EXPORT __declspec(dllexport)
#else
#define VYT_EXPORT __attribute__((visibility("default")))
#endif

extern "C" VYT_EXPORT PF_Err entryPointFunc(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                            PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  return dispatch_command(cmd, in_data, out_data, params, output, extra);
}
