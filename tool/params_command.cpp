// dirblur params: the controls as the module registers them with the host,
// and which of the noise controls each Noise Type shows.
#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "effect/controls.h"
#include "standalone/host.h"
#include "tool/commands.h"
#include "tool/module_controls.h"
#include "tool/text.h"

namespace {

using tool::decimal_text;
using tool::json_string;
using tool::json_strings;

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



// What run_params gathers and both printers read: the module's path and what learn_controls made
// of its registration. Either printer can be changed without touching the host.
struct Listing {
  std::string module;
  tool::Registration registration;
};

// Writes the document by hand, one control to a line. Index, id, name and type are in each
// control's object; the other keys appear just when the control has such a value, so a reader must
// test for a key and not expect null.
std::string to_json(const Listing& listing) {
  std::ostringstream s;
  s << "{\n  \"module\": " << json_string(listing.module) << ",\n  \"num_params\": " << listing.registration.num_params
    << ",\n  \"noise_types\": " << json_strings(listing.registration.noise_types) << ",\n  \"controls\": [\n";
  for (std::size_t r = 0; r < listing.registration.controls.size(); ++r) {
    const tool::RegisteredControl& row = listing.registration.controls[r];
    s << "    {\"index\": " << row.index << ", \"id\": " << row.id << ", \"name\": " << json_string(row.name)
      << ", \"type\": " << json_string(row.type);
    if (!row.unit.empty()) s << ", \"unit\": " << json_string(row.unit);
    if (row.has_valid) s << ", \"valid_min\": " << decimal_text(row.valid.min) << ", \"valid_max\": " << decimal_text(row.valid.max);
    if (row.has_slider) {
      s << ", \"slider_min\": " << decimal_text(row.slider.min) << ", \"slider_max\": " << decimal_text(row.slider.max);
    }
    if (row.has_default) s << ", \"default\": " << decimal_text(row.dephault);
    if (!row.default_label.empty()) s << ", \"default_label\": " << json_string(row.default_label);
    // A negative precision means that the control has none; 0 is a real precision and is printed.
    if (row.precision >= 0) s << ", \"precision\": " << row.precision;
    if (!row.choices.empty()) s << ", \"choices\": " << json_strings(row.choices);
    if (!row.shown.empty()) {
      s << ", \"shown\": {";
      // Entry t of `shown` belongs to entry t of `noise_types`, so `shown` must not be the longer
      // of the two.
      for (std::size_t t = 0; t < row.shown.size(); ++t) {
        s << (t ? ", " : "") << json_string(listing.registration.noise_types[t]) << ": " << (row.shown[t] ? "true" : "false");
      }
      s << "}";
    }
    // JSON allows no comma after the last element, hence the test on the row's number.
    s << "}" << (r + 1 < listing.registration.controls.size() ? "," : "") << "\n";
  }
  s << "  ]\n}\n";
  return s.str();
}

// Fills a cell up to its column's width. Text that is as long as the column or longer is not cut
// but gets one blank, so neighbours never run together: "Name" in 23 gets 19 blanks, while a name
// of 25 characters takes 26 and moves the rest of its row to the right.
std::string pad(const std::string& s, std::size_t width) {
  return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

// Builds the table, then the numbered choices of each popup, then the closing notes. The widths
// given to pad() for the header and for the rows must stay the same, or the columns no longer line
// up.
std::string to_text(const Listing& listing) {
  auto unit_suffix = [](const tool::RegisteredControl& row) { return row.unit == "percent" ? "%" : ""; };
  auto range = [&](bool has, const tool::Range& r, const tool::RegisteredControl& row) {
    return has ? decimal_text(r.min) + " to " + decimal_text(r.max) + unit_suffix(row) : std::string();
  };
  std::ostringstream s;
  s << pad("#", 4) << pad("Name", 23) << pad("Type", 14) << pad("Valid", 13) << pad("Slider", 13)
    << pad("Default", 13) << pad("Precision", 11);
  std::string header = s.str();
  for (const std::string& t : listing.registration.noise_types) header += pad(t, 8);
  // Drops the blanks that pad() left after the last column. The header starts with "#", so a
  // character that is not blank is always found.
  header.erase(header.find_last_not_of(' ') + 1);
  // The stream served to build the header and is emptied here, else the header's start would be
  // printed twice.
  s.str("");
  s << header << "\n";
  for (const tool::RegisteredControl& row : listing.registration.controls) {
    std::string dephault;
    if (row.has_default) {
      // A layer control's default is told by its label alone; the others print the number, with %
      // for percent.
      dephault = row.type == "layer" ? row.default_label : decimal_text(row.dephault) + unit_suffix(row);
      if (row.unit == "degrees") dephault += " deg";
      // A popup shows its position and then the label: position 2 labelled "Block" becomes "2
      // (Block)".
      if (row.type == "popup" && !row.default_label.empty()) dephault += " (" + row.default_label + ")";
    }
    std::string line = pad(std::to_string(row.index), 4) + pad(row.name, 23) + pad(row.type, 14) +
                       pad(range(row.has_valid, row.valid, row), 13) + pad(range(row.has_slider, row.slider, row), 13) +
                       pad(dephault, 13) + pad(row.precision >= 0 ? std::to_string(row.precision) : "", 11);
    // One cell for each Noise Type, in the header's order. A control with an empty `shown` adds
    // none, and its row ends with the precision or earlier.
    for (bool shown : row.shown) line += pad(shown ? "shown" : "hidden", 8);
    line.erase(line.find_last_not_of(' ') + 1);
    s << line << "\n";
  }
  for (const tool::RegisteredControl& row : listing.registration.controls) {
    if (row.choices.empty()) continue;
    s << "Choices of " << row.name << ":";
    // Numbered from 1, as popup positions are, so i + 1 matches the number in the Default column.
    for (std::size_t i = 0; i < row.choices.size(); ++i) s << (i ? ", " : " ") << i + 1 << " " << row.choices[i];
    s << "\n";
  }
  if (!listing.registration.noise_types.empty()) {
    s << "The last columns tell whether a control of the Noise group is shown for each Noise Type.\n";
  }
  s << listing.registration.num_params << " parameters: the input layer and " << listing.registration.controls.size() << " controls.\n";
  return s.str();
}
}  // namespace

// Reads the arguments from argv[1] on, asks the module for its controls and prints them. The exit
// code tells the kinds of failure apart: kExitUsage for an unexpected argument or a ModuleError,
// kExitFailed for an error that the effect returns, and a CommandError's own code.
int run_params(int argc, char** argv) {
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Answers at once, before the module is loaded, so the help can be read without a module that
    // works.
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
    // The order matters: Global setup, then Params setup, which registers the controls, then
    // learn_controls, which reads them from the host. An error in either setup ends the command
    // before anything is printed to stdout.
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
    listing.registration = tool::learn_controls(host);
    // The whole text is made before any of it is printed, so an exception on the way leaves stdout
    // empty and a script never gets half a JSON document.
    const std::string out = json ? to_json(listing) : to_text(listing);
    std::fputs(out.c_str(), stdout);
    return tool::kExitOk;
  } catch (const standalone::ModuleError& e) {
    std::fprintf(stderr, "dirblur: %s\n", e.what());
    return tool::kExitUsage;
  } catch (const tool::CommandError& e) {
    std::fprintf(stderr, "dirblur: params: %s\n", e.message.c_str());
    return e.exit_code;
  } catch (const std::exception& e) {
    // Handlers are tried from the top, so this general one has to stay last.
    std::fprintf(stderr, "dirblur: params: %s\n", e.what());
    return tool::kExitFailed;
  }
}
