// Animated controls as the host keeps them: keyframes of a control's value
// over time, and the value at any time asked.
#pragma once

#include <vector>

#include "hostapi/pf_effect.h"

namespace standalone {

// One keyframe: from `time` / `scale` seconds the control has `value`, in
// the host's representation of its type (16.16 fixed point as a number for
// angles and fixed sliders, the integer of an integer slider, the choice of
// a popup, the double of a float slider).
struct Keyframe {
  A_long time = 0;
  A_u_long scale = 1;
  double value = 0.0;
};

// How a control moves between two keyframes.
enum class Interpolation {
  linear,  // in a straight line from one key's value to the next
  hold,    // each key's value until the next key
};

// The value at `time` / `scale` seconds of keys sorted by time (at least
// one; a scale of 0 counts as the first key's time): before the first key
// its value, after the last the last's, between two keys as `how` says.
// Times are compared exactly (as fractions), so a key's own time gives
// exactly its value whatever the scales.
double value_at(const std::vector<Keyframe>& keys, Interpolation how, A_long time, A_u_long scale);

}  // namespace standalone
