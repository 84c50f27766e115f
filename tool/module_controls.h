// The controls as the module registers them with the host: asked from the
// module through our host (Params setup, then the host's request to update
// the controls once for each Noise Type, which shows and hides the Noise
// group's controls), never written down a second time in the tool. `params`
// prints them, the render's flags and the preview page are made from them.
#pragma once

#include <string>
#include <vector>

#include "standalone/host.h"

namespace tool {

struct Range {
  double min = 0, max = 0;
};

// One registered control, in the units that a user of the effect sees
// (degrees, percent, plain numbers, popup positions from 1).
struct RegisteredControl {
  PF_ParamIndex index = 0;
  A_long id = 0;
  PF_ParamType param_type = PF_Param_RESERVED;
  std::string name;
  std::string type;   // "angle", "float slider", "fixed slider", "slider", "popup", "layer", "group start", ...
  std::string unit;   // "degrees", "percent" or empty
  std::string group;  // the name of the group that holds it; empty at the top
  bool has_valid = false, has_slider = false, has_default = false;
  Range valid, slider;
  double dephault = 0;
  std::string default_label;  // the choice's name, "none", "this layer"
  int precision = -1;         // -1: the type has none
  std::vector<std::string> choices;
  std::vector<bool> shown;  // per Noise Type; empty outside the Noise group
};

struct Registration {
  A_long num_params = 0;
  std::vector<std::string> noise_types;    // the Noise Type choices
  std::vector<RegisteredControl> controls;  // index 1 (after the input layer) on

  // The control with this parameter index; throws std::out_of_range.
  const RegisteredControl& at(PF_ParamIndex index) const;
};

// Reads what the module registered on `host`, set up already (Global setup
// and Params setup), and which Noise group controls each Noise Type shows.
// The host's controls are left at their defaults. Throws CommandError
// (exit code kExitFailed) when the effect reports an error.
Registration learn_controls(standalone::Host& host);

}  // namespace tool
