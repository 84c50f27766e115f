// Visibility of the noise controls: the Noise Layer is shown only for the
// Layer noise type, Seed, Offset and Thickness only for Smooth and Block. The
// effect sets or clears the hidden flag of each control's stream through the
// host's AEGP suites.
#pragma once

#include "hostapi/aegp_suites.h"
#include "hostapi/pf_effect.h"

// The handler of PF_Cmd_UPDATE_PARAMS_UI. Reads the Noise Type and hides or
// shows the four noise controls, in the order Noise Layer, Seed, Offset,
// Thickness. Returns 0 without changing anything when the effect has no
// layer, the layer's time cannot be read or the host gives no effect
// reference; otherwise the first error of the checkout, checkin or stream
// calls, or else the error of giving the effect reference back. Controls
// handled before a failing one keep their new state; later ones are not
// touched. The effect reference and every stream reference are given back
// once obtained, also when a suite cannot be had.
PF_Err update_param_visibility(PF_InData* in_data);

// Sets (hide true) or clears the hidden flag of the stream of control
// `index`, not undoable. Returns the first error of the stream calls; the
// stream reference is given back whenever the host handed one out.
PF_Err set_param_hidden(PF_InData* in_data, AEGP_PluginID plugin, PF_ParamIndex index, bool hide,
                        AEGP_EffectRefH effect);
