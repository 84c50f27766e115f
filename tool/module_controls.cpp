#include "tool/module_controls.h"

#include <cstring>
#include <sstream>
#include <stdexcept>

#include "effect/controls.h"
#include "tool/commands.h"

namespace tool {
namespace {

double fixed_value(PF_Fixed f) { return static_cast<double>(f) / 65536.0; }

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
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

RegisteredControl describe(PF_ParamIndex index, const PF_ParamDef& def) {
  RegisteredControl row;
  row.index = index;
  row.id = def.uu.id;
  row.param_type = def.param_type;
  row.name = std::string(def.name, strnlen(def.name, sizeof def.name));
  switch (def.param_type) {
    case PF_Param_ANGLE:
      row.type = "angle";
      row.unit = "degrees";
      row.has_default = true;
      row.dephault = fixed_value(def.u.ad.dephault);
      break;
    case PF_Param_FLOAT_SLIDER: {
      const PF_FloatSliderDef& s = def.u.fs_d;
      row.type = "float slider";
      row.has_valid = row.has_slider = row.has_default = true;
      row.valid = {s.valid_min, s.valid_max};
      row.slider = {s.slider_min, s.slider_max};
      row.dephault = s.dephault;
      row.precision = s.precision;
      if (s.display_flags & PF_ValueDisplayFlag_PERCENT) row.unit = "percent";
      break;
    }
    case PF_Param_FIX_SLIDER: {
      const PF_FixedSliderDef& s = def.u.fd;
      row.type = "fixed slider";
      row.has_valid = row.has_slider = row.has_default = true;
      row.valid = {fixed_value(s.valid_min), fixed_value(s.valid_max)};
      row.slider = {fixed_value(s.slider_min), fixed_value(s.slider_max)};
      row.dephault = fixed_value(s.dephault);
      row.precision = s.precision;
      if (s.display_flags & PF_ValueDisplayFlag_PERCENT) row.unit = "percent";
      break;
    }
    case PF_Param_SLIDER: {
      const PF_SliderDef& s = def.u.sd;
      row.type = "slider";
      row.has_valid = row.has_slider = row.has_default = true;
      row.valid = {double(s.valid_min), double(s.valid_max)};
      row.slider = {double(s.slider_min), double(s.slider_max)};
      row.dephault = s.dephault;
      break;
    }
    case PF_Param_POPUP: {
      const PF_PopupDef& p = def.u.pd;
      row.type = "popup";
      row.has_valid = row.has_default = true;
      row.valid = {1, double(p.num_choices)};
      row.dephault = p.dephault;
      row.choices = split_choices(p.u.namesptr);
      if (p.dephault >= 1 && static_cast<std::size_t>(p.dephault) <= row.choices.size()) {
        row.default_label = row.choices[static_cast<std::size_t>(p.dephault) - 1];
      }
      break;
    }
    case PF_Param_LAYER:
      row.type = "layer";
      row.has_default = true;
      row.dephault = def.u.ld.dephault;
      row.default_label = def.u.ld.dephault == PF_LayerDefault_MYSELF ? "this layer"
                          : def.u.ld.dephault == PF_LayerDefault_NONE ? "none"
                                                                      : "";
      break;
    case PF_Param_CHECKBOX:
      row.type = "checkbox";
      break;
    case PF_Param_COLOR:
      row.type = "color";
      break;
    case PF_Param_POINT:
      row.type = "point";
      break;
    case PF_Param_GROUP_START:
      row.type = "group start";
      break;
    case PF_Param_GROUP_END:
      row.type = "group end";
      break;
    default:
      row.type = "type " + std::to_string(static_cast<long>(def.param_type));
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
  registration.noise_types.resize(static_cast<std::size_t>(popup.num_choices));
  for (std::size_t t = 0; t < registration.noise_types.size(); ++t) {
    if (registration.noise_types[t].empty()) registration.noise_types[t] = std::to_string(t + 1);
    host.set(DB_NOISE_TYPE, static_cast<double>(t + 1));
    const PF_Err err = host.update_params_ui();
    if (err != PF_Err_NONE)
      throw CommandError{"updating the controls for Noise Type " + registration.noise_types[t] + " returned error " +
                             std::to_string(err),
                         kExitFailed};
    for (RegisteredControl& row : registration.controls)
      if (row.index > DB_NOISE_GROUP_START && row.index < DB_NOISE_GROUP_END) row.shown.push_back(!host.hidden(row.index));
  }
  host.set(DB_NOISE_TYPE, default_type);
  return registration;
}

}  // namespace tool
