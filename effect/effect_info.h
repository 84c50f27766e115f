// What the effect says about itself: version, global flags and names. Global
// setup and the PiPL resource are both built from these constants, so the
// host reads the same version and flags from the resource as from the module.
#pragma once

#include "hostapi/pf_effect.h"

constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 0;
constexpr int kVersionFix = 0;
constexpr A_u_long kMyVersion = PF_VERSION(kVersionMajor, kVersionMinor, kVersionFix, PF_Stage_DEVELOP, 0);
static_assert(kMyVersion == 0x80000, "version 1.0.0, develop, build 0");

constexpr A_long kOutFlags =
    PF_OutFlag_USE_OUTPUT_EXTENT | PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_SEND_UPDATE_PARAMS_UI;
// Threaded rendering: the host may render several frames of one instance at
// once, each on a thread of its own (render/render_threads.h shares the cores
// between them).
constexpr A_long kOutFlags2 = PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG | PF_OutFlag2_SUPPORTS_SMART_RENDER |
                              PF_OutFlag2_FLOAT_COLOR_AWARE | PF_OutFlag2_SUPPORTS_THREADED_RENDERING;
static_assert(kOutFlags == 0x06000040, "output extent, deep colour, update params UI");
static_assert(kOutFlags2 == 0x08001408, "collapsed groups, smart render, float colour, threaded rendering");

// The effect's name as the host shows it, its category and its match name.
constexpr char kEffectName[] = "VYT DirectionalBlur";
constexpr char kEffectCategory[] = "VYT Plug-ins";
constexpr char kMatchName[] = "VYT Directional Blur";
// The exported function that the PiPL names.
constexpr char kEntryPointName[] = "entryPointFunc";
// The name under which Global setup registers the effect; the same text as
// StrID_Name of the string table.
constexpr char kRegistrationName[] = "VYTDirectionalBlur";

// Versions of the PiPL format and of the effect API that the PiPL declares.
constexpr A_u_short kPiplVersionMajor = 2;
constexpr A_u_short kPiplVersionMinor = 0;
constexpr A_u_short kEffectApiVersionMajor = 13;
constexpr A_u_short kEffectApiVersionMinor = 14;
