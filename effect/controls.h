// The effect's controls by index, as the host hands their values back, and
// the choices of the Noise Type popup. Registered by the shell, read by the
// render, set by the command-line tool.
#pragma once

#include "hostapi/pf_basic.h"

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

// Whether the effect varies the smear by noise: a Noise Variation (percent in
// 16.16) whose whole part is above 0. With Noise Type Layer that noise is the
// Noise Layer's brightness, and only then is the layer read.
inline bool noise_varies(PF_Fixed noise_variation) { return FIX2INT(noise_variation) > 0; }
