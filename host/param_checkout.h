// Reading one control's value through the host's checkout and checkin of
// its parameter record.
#pragma once

#include <cstring>

#include "hostapi/pf_effect.h"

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
