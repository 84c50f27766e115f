/*
 * Turns the parameter definitions that a module has registered with the host into plain rows, and
 * finds out by trial which rows each noise choice leaves visible. learn_controls walks the host's
 * parameters in index order and hands each definition to describe, which reads the union member
 * that fits the parameter type. The group name is carried along in the same walk. The rows must be
 * stored before the trial starts, because every trial step sets the popup, asks for a UI update
 * and appends one visibility flag to the rows inside the noise group.
 */
#include "tool/module_controls.h"

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "effect/controls.h"
#include "tool/commands.h"

namespace tool {
namespace {

// 65536 stands for 1.0, so a stored 98304 reads as 1.5. A double holds every 32-bit integer
// exactly, and dividing by a power of two loses nothing.
double fixed_value(PF_Fixed f) { return static_cast<double>(f) / 65536.0; }

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  // A text of spaces alone ends here; substr would throw if it were given npos as its start.
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::vector<std::string> split_choices(const char* names) {
  std::vector<std::string> out;
  if (names == nullptr) return out;
  std::istringstream list(names);
  std::string item;
  while (std::getline(list, item, '|')) out.push_back(trim(item));
  return out;
}

// A slider's ranges and default; `value` gives a stored number in the
// user's units.
template <class Slider, class Value>
void describe_slider(const Slider& s, const char* type, Value value, RegisteredControl& row) {
  row.type = type;
  row.has_valid = row.has_slider = row.has_default = true;
  row.valid = {value(s.valid_min), value(s.valid_max)};
  row.slider = {value(s.slider_min), value(s.slider_max)};
  row.dephault = value(s.dephault);
}

// How a float or fixed slider shows its value.
template <class Slider>
void describe_display(const Slider& s, RegisteredControl& row) {
  row.precision = s.precision;
  if (s.display_flags & PF_ValueDisplayFlag_PERCENT) row.unit = "percent";
}

void describe_popup(const PF_PopupDef& p, RegisteredControl& row) {
  row.type = "popup";
  row.has_valid = row.has_default = true;
  row.valid = {1, double(p.num_choices)};
  row.dephault = p.dephault;
  row.choices = split_choices(p.u.namesptr);
  // Popup positions count from 1: with three choices a default of 3 reads choices[2], while 0 or 4
  // leaves the label empty instead of reading outside the list.
  if (p.dephault >= 1 && static_cast<std::size_t>(p.dephault) <= row.choices.size()) {
    row.default_label = row.choices[static_cast<std::size_t>(p.dephault) - 1];
  }
}

void describe_layer(const PF_LayerDef& l, RegisteredControl& row) {
  row.type = "layer";
  row.has_default = true;
  row.dephault = l.dephault;
  row.default_label = l.dephault == PF_LayerDefault_MYSELF ? "this layer"
                      : l.dephault == PF_LayerDefault_NONE ? "none"
                                                           : "";
}

// The name of a type of control whose value the tool does not read.
std::string other_type_name(PF_ParamType type) {
  static const std::pair<PF_ParamType, const char*> kNames[] = {
      {PF_Param_CHECKBOX, "checkbox"},         {PF_Param_COLOR, "color"},
      {PF_Param_POINT, "point"},               {PF_Param_GROUP_START, "group start"},
      {PF_Param_GROUP_END, "group end"},
  };
  for (const auto& [t, name] : kNames)
    if (t == type) return name;
  return "type " + std::to_string(static_cast<long>(type));
}

RegisteredControl describe(PF_ParamIndex index, const PF_ParamDef& def) {
  RegisteredControl row;
  row.index = index;
  row.id = def.uu.id;
  row.param_type = def.param_type;
  // strnlen stops at the end of the array, so a name that fills it without a terminating null is
  // still copied within bounds.
  row.name = std::string(def.name, strnlen(def.name, sizeof def.name));
  const auto same = [](double v) { return v; };
  switch (def.param_type) {
    case PF_Param_ANGLE:
      row.type = "angle";
      row.unit = "degrees";
      // has_valid stays false for an angle, which is why range_text prints limits of its own for
      // that kind.
      row.has_default = true;
      row.dephault = fixed_value(def.u.ad.dephault);
      break;
    case PF_Param_FLOAT_SLIDER:
      describe_slider(def.u.fs_d, "float slider", same, row);
      describe_display(def.u.fs_d, row);
      break;
    case PF_Param_FIX_SLIDER:
      describe_slider(def.u.fd, "fixed slider", fixed_value, row);
      describe_display(def.u.fd, row);
      break;
    case PF_Param_SLIDER:
      describe_slider(def.u.sd, "slider", same, row);
      break;
    case PF_Param_POPUP:
      describe_popup(def.u.pd, row);
      break;
    case PF_Param_LAYER:
      describe_layer(def.u.ld, row);
      break;
    default:
      // has_default stays false on this path, so control_specs does not demand a flag for such a
      // control.
      row.type = other_type_name(def.param_type);
      break;
  }
  return row;
}

}  // namespace

const RegisteredControl& Registration::at(PF_ParamIndex index) const {
  for (const RegisteredControl& c : controls)
    if (c.index == index) return c;
  throw std::out_of_range("the module registers no control " + std::to_string(index));
}

Registration learn_controls(standalone::Host& host) {
  Registration registration;
  registration.num_params = host.out_data().num_params;
  std::string group;
  for (PF_ParamIndex i = 1; i < host.num_params(); ++i) {
    RegisteredControl row = describe(i, host.param(i));
    // The order of these steps matters: an end row is cleared before it is labelled, and a start
    // row is labelled before its own name takes effect, so neither counts as a member of its own
    // group.
    if (row.param_type == PF_Param_GROUP_END) group.clear();
    row.group = group;
    if (row.param_type == PF_Param_GROUP_START) group = row.name;
    registration.controls.push_back(std::move(row));
  }

  // Visibility of the Noise group's controls: the module shows and hides
  // them on PF_Cmd_UPDATE_PARAMS_UI, after the Noise Type.
  if (DB_NOISE_GROUP_END >= host.num_params() || host.param(DB_NOISE_TYPE).param_type != PF_Param_POPUP)
    return registration;
  const PF_PopupDef& popup = host.param(DB_NOISE_TYPE).u.pd;
  const A_short default_type = popup.dephault;
  registration.noise_types = split_choices(popup.u.namesptr);
  // Makes the list as long as the popup's count: surplus names are dropped, and missing ones
  // become empty and are then labelled with their position, such as "3".
  registration.noise_types.resize(static_cast<std::size_t>(popup.num_choices));
  for (std::size_t t = 0; t < registration.noise_types.size(); ++t) {
    if (registration.noise_types[t].empty()) registration.noise_types[t] = std::to_string(t + 1);
    host.set(DB_NOISE_TYPE, static_cast<double>(t + 1));
    const PF_Err err = host.update_params_ui();
    if (err != PF_Err_NONE)
      throw CommandError{"updating the controls for Noise Type " + registration.noise_types[t] + " returned error " +
                             std::to_string(err),
                         kExitFailed};
    // The strict bounds leave out the group's start and end rows. One flag is appended per pass,
    // so shown[t] belongs to noise_types[t].
    for (RegisteredControl& row : registration.controls)
      if (row.index > DB_NOISE_GROUP_START && row.index < DB_NOISE_GROUP_END) row.shown.push_back(!host.hidden(row.index));
  }
  host.set(DB_NOISE_TYPE, default_type);
  return registration;
}

}  // namespace tool
