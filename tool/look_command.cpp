// dirblur look: what decides the pixels of a render, as one JSON document.
//
// dirblur-farm keeps it in a shot's record to tell whether frames already on
// disk were rendered with the look asked for now.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool/commands.h"
#include "tool/effect_render.h"
#include "tool/frame_colour.h"
#include "tool/frame_plan.h"
#include "tool/io/image_io.h"
#include "tool/options.h"
#include "tool/text.h"

namespace tool {
namespace {
const char kLookHelp[] =
    "Usage: dirblur look RENDER ARGUMENTS...\n"
    "\n"
    "Reads the arguments of a 'dirblur render' (a --settings file included) and\n"
    "prints, as one JSON document, everything that decides the pixels of its\n"
    "frames: the module's version, every control as the host stores it (its\n"
    "keyframes when animated), the frame rate, --depth, --downsample,\n"
    "--exr-type, --layer, --no-extra-channels, --region, --part, --no-auto-orient,\n"
    "the colour settings (with --working-space: the configuration, its digest\n"
    "and the spaces), and\n"
    "the Noise Layer file of each frame. Inputs and outputs are not read or written. Two renders whose\n"
    "documents are the same, with the Noise Layer files of the same contents,\n"
    "give the same pixels.\n";

// The region rendered, as X,Y,W,H, or the whole frame.
std::string region_look(const RenderOptions& options) {
  return options.region ? region_text(*options.region) : "whole frame";
}

// The shortest decimal text that reads back as `v`.
std::string exact(double v) {
  char text[64];
  for (int decimals = 0; decimals <= 20; ++decimals) {
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    if (std::strtod(text, nullptr) == v) break;
  }
  return text;
}

// A value in the user's units, as the host keeps it.
std::string value_text(const ControlSpec& spec, std::int32_t fixed, double real) {
  switch (spec.kind) {
    case ControlKind::angle:
    case ControlKind::percent:
      return exact(fixed / 65536.0);
    case ControlKind::real:
      return exact(real);
    case ControlKind::choice: {
      const std::string name = choice_name(spec, fixed);
      if (!name.empty()) return name;
      break;
    }
    case ControlKind::integer:
      break;
  }
  return std::to_string(fixed);
}

std::string control_text(const ControlSpec& spec, const ControlValue& v) {
  if (v.keys.empty()) return value_text(spec, v.fixed, v.real);
  std::string text;
  for (const ControlKey& key : v.keys)
    text += (text.empty() ? "" : ",") + std::to_string(key.frame) + ":" + value_text(spec, key.fixed, key.real);
  return text;
}

const char* exr_type_name(ExrType type) {
  return type == ExrType::half ? "half" : type == ExrType::full ? "float" : "as read";
}

int look(const std::vector<std::string>& args) {
  // The module is asked for its controls before the flags are read.
  Effect effect(module_path());
  RenderOptions options;
  std::string error;
  if (!parse_render_options(args, effect.specs, options, error)) throw CommandError{error, kExitUsage};
  if (options.help) {
    std::fputs(kLookHelp, stdout);
    return kExitOk;
  }
  const std::shared_ptr<const RunColour> colour = RunColour::make(options);
  const Plan plan = plan_frames(options);
  PF_Err err = PF_Err_NONE;
  std::string module = effect.host.about(&err);
  if (err != PF_Err_NONE) throw CommandError{"the effect's About failed: " + error_name(err), kExitFailed};
  module = module.substr(0, module.find_first_of("\r\n"));  // its name and version

  std::string out = "{\n \"module\": " + json_string(module) + ",\n \"controls\": {";
  const std::vector<ControlSpec>& specs = effect.specs;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    out += std::string(i ? "," : "") + "\n  " + json_string(specs[i].flag) + ": " +
           json_string(control_text(specs[i], control(options, specs[i].param_index)));
  }
  out += "\n },\n \"--fps\": \"" + std::to_string(options.rate.time_scale) + "/" +
         std::to_string(options.rate.time_step) + "\",\n \"--depth\": " +
         json_string(options.depth ? std::to_string(options.depth) : "as read") +
         ",\n \"--downsample\": " + std::to_string(options.downsample) +
         ",\n \"--exr-type\": " + json_string(exr_type_name(options.write.exr_type)) +
         ",\n \"--layer\": " + json_string(options.layer.empty() ? "R, G, B, A" : options.layer) +
         ",\n \"--no-extra-channels\": " + (options.no_extra_channels ? "true" : "false") +
         ",\n \"--region\": " + json_string(region_look(options)) + ",\n ";
  // Which part is read and how it is turned decide the picture too; named
  // only when given, so that looks without them read as before.
  if (!options.part.empty()) out += "\"--part\": " + json_string(options.part) + ",\n ";
  if (options.no_auto_orient) out += "\"--no-auto-orient\": true,\n ";
  // Without a working space nothing is converted: the look is as before.
  if (colour) out += colour->look_json() + ",\n ";
  out += "\"--noise-layer\": [";
  bool first = true;
  for (const Frame& f : plan.frames) {
    if (f.noise_layer.empty()) continue;
    out += std::string(first ? "" : ",") + "\n  [" + std::to_string(f.number) + ", " + json_string(f.noise_layer) + "]";
    first = false;
  }
  out += "\n ]\n}\n";
  std::fputs(out.c_str(), stdout);
  return kExitOk;
}
}  // namespace
}  // namespace tool

int run_look(int argc, char** argv) {
  return tool::run_command("look", [&] { return tool::look(std::vector<std::string>(argv + 1, argv + argc)); });
}
