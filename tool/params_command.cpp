// dirblur params: the controls as the module registers them with the host,
// and which of the noise controls each Noise Type shows.
#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "shell/controls.h"
#include "standalone/host.h"
#include "tool/commands.h"
#include "tool/text.h"

namespace {

using tool::json_string;

const char kParamsHelp[] =
    "Usage: dirblur params [--json] [--module PATH]\n"
    "\n"
    "Loads the module, sends it Global setup and Params setup, and prints every\n"
    "control that it registers: index, name, type, valid and slider ranges,\n"
    "default and precision, as the host stored them. Angles are in degrees and\n"
    "percent sliders in percent. For the controls of the Noise group it also\n"
    "prints whether each is shown for each Noise Type, as the module sets the\n"
    "hidden flags of their streams when the host asks it to update the controls.\n"
    "A group end is listed with the name that its record still holds from the\n"
    "control before it, as the module hands it to the host.\n"
    "\n"
    "  --json   the same as a JSON document\n";

struct Range {
  double min = 0, max = 0;
};

// One registered control, in the units that a user of the effect sees.
struct ControlRow {
  PF_ParamIndex index = 0;
  A_long id = 0;
  std::string name;
  std::string type;
  std::string unit;  // "degrees", "percent" or empty
  bool has_valid = false, has_slider = false, has_default = false;
  Range valid, slider;
  double dephault = 0;
  std::string default_label;  // the choice's name, "none", "this layer"
  int precision = -1;         // -1: the type has none
  std::vector<std::string> choices;
  std::vector<bool> shown;  // per Noise Type; empty outside the Noise group
};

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

ControlRow describe(PF_ParamIndex index, const PF_ParamDef& def) {
  ControlRow row;
  row.index = index;
  row.id = def.uu.id;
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

std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}


struct Listing {
  std::string module;
  A_long num_params = 0;
  std::vector<std::string> noise_types;  // the Noise Type choices
  std::vector<ControlRow> rows;
};

std::string to_json(const Listing& listing) {
  std::ostringstream s;
  s << "{\n  \"module\": " << json_string(listing.module) << ",\n  \"num_params\": " << listing.num_params
    << ",\n  \"noise_types\": [";
  for (std::size_t i = 0; i < listing.noise_types.size(); ++i) {
    s << (i ? ", " : "") << json_string(listing.noise_types[i]);
  }
  s << "],\n  \"controls\": [\n";
  for (std::size_t r = 0; r < listing.rows.size(); ++r) {
    const ControlRow& row = listing.rows[r];
    s << "    {\"index\": " << row.index << ", \"id\": " << row.id << ", \"name\": " << json_string(row.name)
      << ", \"type\": " << json_string(row.type);
    if (!row.unit.empty()) s << ", \"unit\": " << json_string(row.unit);
    if (row.has_valid) s << ", \"valid_min\": " << number(row.valid.min) << ", \"valid_max\": " << number(row.valid.max);
    if (row.has_slider) {
      s << ", \"slider_min\": " << number(row.slider.min) << ", \"slider_max\": " << number(row.slider.max);
    }
    if (row.has_default) s << ", \"default\": " << number(row.dephault);
    if (!row.default_label.empty()) s << ", \"default_label\": " << json_string(row.default_label);
    if (row.precision >= 0) s << ", \"precision\": " << row.precision;
    if (!row.choices.empty()) {
      s << ", \"choices\": [";
      for (std::size_t i = 0; i < row.choices.size(); ++i) s << (i ? ", " : "") << json_string(row.choices[i]);
      s << "]";
    }
    if (!row.shown.empty()) {
      s << ", \"shown\": {";
      for (std::size_t t = 0; t < row.shown.size(); ++t) {
        s << (t ? ", " : "") << json_string(listing.noise_types[t]) << ": " << (row.shown[t] ? "true" : "false");
      }
      s << "}";
    }
    s << "}" << (r + 1 < listing.rows.size() ? "," : "") << "\n";
  }
  s << "  ]\n}\n";
  return s.str();
}

std::string pad(const std::string& s, std::size_t width) {
  return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

std::string to_text(const Listing& listing) {
  auto unit_suffix = [](const ControlRow& row) { return row.unit == "percent" ? "%" : ""; };
  auto range = [&](bool has, const Range& r, const ControlRow& row) {
    return has ? number(r.min) + " to " + number(r.max) + unit_suffix(row) : std::string();
  };
  std::ostringstream s;
  s << pad("#", 4) << pad("Name", 23) << pad("Type", 14) << pad("Valid", 13) << pad("Slider", 13)
    << pad("Default", 13) << pad("Precision", 11);
  std::string header = s.str();
  for (const std::string& t : listing.noise_types) header += pad(t, 8);
  header.erase(header.find_last_not_of(' ') + 1);
  s.str("");
  s << header << "\n";
  for (const ControlRow& row : listing.rows) {
    std::string dephault;
    if (row.has_default) {
      dephault = row.type == "layer" ? row.default_label : number(row.dephault) + unit_suffix(row);
      if (row.unit == "degrees") dephault += " deg";
      if (row.type == "popup" && !row.default_label.empty()) dephault += " (" + row.default_label + ")";
    }
    std::string line = pad(std::to_string(row.index), 4) + pad(row.name, 23) + pad(row.type, 14) +
                       pad(range(row.has_valid, row.valid, row), 13) + pad(range(row.has_slider, row.slider, row), 13) +
                       pad(dephault, 13) + pad(row.precision >= 0 ? std::to_string(row.precision) : "", 11);
    for (bool shown : row.shown) line += pad(shown ? "shown" : "hidden", 8);
    line.erase(line.find_last_not_of(' ') + 1);
    s << line << "\n";
  }
  for (const ControlRow& row : listing.rows) {
    if (row.choices.empty()) continue;
    s << "Choices of " << row.name << ":";
    for (std::size_t i = 0; i < row.choices.size(); ++i) s << (i ? ", " : " ") << i + 1 << " " << row.choices[i];
    s << "\n";
  }
  if (!listing.noise_types.empty()) {
    s << "The last columns tell whether a control of the Noise group is shown for each Noise Type.\n";
  }
  s << listing.num_params << " parameters: the input layer and " << listing.rows.size() << " controls.\n";
  return s.str();
}
}  // namespace

int run_params(int argc, char** argv) {
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kParamsHelp, stdout);
      return tool::kExitOk;
    }
    if (arg == "--json") {
      json = true;
      continue;
    }
    std::fprintf(stderr, "dirblur: params: unexpected argument '%s' (see dirblur params --help)\n", arg.c_str());
    return tool::kExitUsage;
  }
  try {
    Listing listing;
    listing.module = tool::module_path();
    standalone::Host host(standalone::load_module(listing.module));
    PF_Err err = host.global_setup();
    if (err != PF_Err_NONE) {
      std::fprintf(stderr, "dirblur: params: Global setup of the effect returned error %d\n", static_cast<int>(err));
      return tool::kExitFailed;
    }
    err = host.params_setup();
    if (err != PF_Err_NONE) {
      std::fprintf(stderr, "dirblur: params: Params setup of the effect returned error %d\n", static_cast<int>(err));
      return tool::kExitFailed;
    }
    listing.num_params = host.out_data().num_params;
    for (PF_ParamIndex i = 1; i < host.num_params(); ++i) listing.rows.push_back(describe(i, host.param(i)));

    // Visibility of the Noise group's controls: the module shows and hides
    // them on PF_Cmd_UPDATE_PARAMS_UI, after the Noise Type.
    if (DB_NOISE_GROUP_END < host.num_params() && host.param(DB_NOISE_TYPE).param_type == PF_Param_POPUP) {
      listing.noise_types = split_choices(host.param(DB_NOISE_TYPE).u.pd.u.namesptr);
      listing.noise_types.resize(static_cast<std::size_t>(host.param(DB_NOISE_TYPE).u.pd.num_choices));
      for (std::size_t t = 0; t < listing.noise_types.size(); ++t) {
        if (listing.noise_types[t].empty()) listing.noise_types[t] = std::to_string(t + 1);
        host.set(DB_NOISE_TYPE, static_cast<double>(t + 1));
        err = host.update_params_ui();
        if (err != PF_Err_NONE) {
          std::fprintf(stderr, "dirblur: params: updating the controls for Noise Type %s returned error %d\n",
                       listing.noise_types[t].c_str(), static_cast<int>(err));
          return tool::kExitFailed;
        }
        for (ControlRow& row : listing.rows) {
          if (row.index > DB_NOISE_GROUP_START && row.index < DB_NOISE_GROUP_END) {
            row.shown.push_back(!host.hidden(row.index));
          }
        }
      }
    }
    const std::string out = json ? to_json(listing) : to_text(listing);
    std::fputs(out.c_str(), stdout);
    return tool::kExitOk;
  } catch (const standalone::ModuleError& e) {
    std::fprintf(stderr, "dirblur: %s\n", e.what());
    return tool::kExitUsage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dirblur: params: %s\n", e.what());
    return tool::kExitFailed;
  }
}
