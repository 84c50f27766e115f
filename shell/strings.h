// The texts of the effect: control names, group names, the Noise Type
// choices and the About box, looked up by string id.
#pragma once

#include "hostapi/pf_basic.h"

enum : A_long {
  StrID_NONE = 0,
  StrID_Name,
  StrID_Description,
  StrID_Angle,
  StrID_BrightnessGain,
  StrID_SizeVariation,
  StrID_FrontBlurGroup,
  StrID_BackBlurGroup,
  StrID_AlphaFade,
  StrID_BlurStrength,
  StrID_SharpTail,
  StrID_NoiseVariation,
  StrID_NoiseGroup,
  StrID_NoiseType,
  StrID_NoiseTypeChoices,
  StrID_NoiseLayer,
  StrID_Seed,
  StrID_Offset,
  StrID_Thickness,
  StrID_NUMTYPES
};

// The text of a string id of the table above. The id is used as the position
// in the table and is not range-checked: pass only the ids above.
const A_char* get_string(A_long str_id);
