// The effect's controls: their indices, which the host uses to hand values
// back, their registration on PF_Cmd_PARAMS_SETUP, and the checkout and
// checkin around reading one control's value.
#pragma once

#include <cstring>

#include "hostapi/pf_effect.h"

// Index 0 is the input layer, which the host adds by itself; the effect
// registers 1 to 21 in this order, each with its index as its id.
enum : A_long {
  DB_INPUT = 0,
  DB_ANGLE,
  DB_BRIGHTNESS_GAIN,
  DB_SIZE_VARIATION,
  DB_FRONT_GROUP_START,
  DB_FRONT_BLUR_STRENGTH,
  DB_FRONT_ALPHA_FADE,
  DB_FRONT_SHARP_TAIL,
  DB_FRONT_GROUP_END,
  DB_BACK_GROUP_START,
  DB_BACK_BLUR_STRENGTH,
  DB_BACK_ALPHA_FADE,
  DB_BACK_SHARP_TAIL,
  DB_BACK_GROUP_END,
  DB_NOISE_GROUP_START,
  DB_NOISE_VARIATION,
  DB_NOISE_TYPE,
  DB_NOISE_LAYER,
  DB_SEED,
  DB_OFFSET,
  DB_THICKNESS,
  DB_NOISE_GROUP_END,
  DB_NUM_PARAMS  // 22, the input layer included
};

// Noise Type choices, counted from 1 as the popup reports them.
enum : A_long { NOISE_TYPE_SMOOTH = 1, NOISE_TYPE_BLOCK = 2, NOISE_TYPE_LAYER = 3 };

// Registers the 21 controls through in_data's add_param, appending each after
// the last. On the first error from add_param that error is returned at once
// and out_data's num_params is left as it was; otherwise num_params becomes
// DB_NUM_PARAMS. A group end is registered in the record as the previous
// control left it, with only its type and id set. Opens no suite.
PF_Err params_setup(PF_InData* in_data, PF_OutData* out_data);

// Reads one control at the current time. Unless `err` already holds an
// error, checks control `index` out into a record cleared just before; hands
// `use` the record (all zero when it was not checked out), then checks the
// record in again in every case. `err` keeps the first error of the
// checkout, of `use` (which may set it) and of the checkin.
template <class Use>
void with_param(PF_InData* in_data, PF_ParamIndex index, PF_Err& err, Use use) {
  PF_ParamDef def;
  std::memset(&def, 0, sizeof def);
  if (err == PF_Err_NONE) {
    err = in_data->inter.checkout_param(in_data->effect_ref, index, in_data->current_time, in_data->time_step,
                                        in_data->time_scale, &def);
  }
  use(static_cast<const PF_ParamDef&>(def));
  const PF_Err checkin_err = in_data->inter.checkin_param(in_data->effect_ref, &def);
  if (err == PF_Err_NONE) err = checkin_err;
}
