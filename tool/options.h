// The command line of `dirblur render`: the effect's controls in the units
// that a user of the effect sees, the files, and how to render them.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "tool/io/image_io.h"
#include "tool/module_controls.h"

namespace tool {

// How a control's value is typed on the command line and stored by the host.
enum class ControlKind {
  angle,    // degrees, stored in 16.16 fixed point; any value 16.16 holds
  percent,  // percent, stored in 16.16 fixed point, within the valid range
  integer,  // whole number within the valid range
  real,     // decimal number within the valid range, stored as a double
  choice,   // one of the names of a popup; stored as its position from 1
};

// One control of the effect as the command line offers it: the flag and
// its help are the tool's, everything else is what the module registers.
struct ControlSpec {
  std::string flag;      // "--front-strength"
  std::string name;      // "Front Blur Strength", as messages name it
  int param_index = 0;   // the effect's parameter index
  ControlKind kind = ControlKind::integer;
  double valid_min = 0;  // percent, integer, real and choice
  double valid_max = 0;
  double default_value = 0;  // in the user's units (choice: position from 1)
  std::string choices;       // choice only: "smooth|block|layer"
  bool percent = false;      // shown in percent
  const char* help = "";
};

// The name of the choice at `position` (from 1) of a choice control, or ""
// when it has none there.
std::string choice_name(const ControlSpec& spec, long position);

// The controls that the command line offers, in the order of the effect's
// parameters, made from what the module registers (learn_controls): every
// control that holds a value has a flag. A name that two controls share
// ("Blur Strength") is told apart by the first word of its group's name
// ("Front Blur Strength"). Throws CommandError when the module registers a
// control that the command line cannot set, or lacks one it names.
std::vector<ControlSpec> control_specs(const Registration& registration);

// A keyframe of a control: its value (as ControlValue holds it) from a frame
// on.
struct ControlKey {
  long frame = 0;
  std::int32_t fixed = 0;
  double real = 0.0;
};

// A control's value as the host stores it: `fixed` holds the 16.16 value of
// angle and percent controls, the whole number of integer controls and the
// position of a choice; `real` holds a float slider's value. An animated
// control ("--angle 1001:0,1240:90") has its keyframes, by ascending frame,
// in `keys`, and the value of the first key in `fixed` and `real`.
struct ControlValue {
  int param_index = 0;
  ControlKind kind = ControlKind::integer;
  std::int32_t fixed = 0;
  double real = 0.0;
  std::vector<ControlKey> keys;  // empty: the same value at every frame
};

// The frame rate of a shot as the host counts time: frame f is at time
// f x time_step in units of 1 / time_scale seconds.
struct FrameRate {
  int time_scale = 24;
  int time_step = 1;
};

struct RenderOptions {
  // Every control, at its default unless given; in the order of the specs.
  std::vector<ControlValue> controls;
  std::vector<std::string> inputs;
  std::string output;
  std::string noise_layer;  // empty: none
  int depth = 0;            // 8, 16, 32; 0 follows each input file
  int downsample = 1;       // 1..16
  // --region X,Y,W,H: the W x H rectangle of the frame at (X, Y) alone, at
  // full resolution (an OpenEXR's display-window coordinates); W, H >= 1.
  struct Region {
    long long x = 0, y = 0, width = 0, height = 0;
  };
  std::optional<Region> region;
  int threads = 0;          // 0: all cores
  int frames_at_once = 0;   // frames rendered at the same time; 0: chosen by the frame's size and the threads
  std::string format;       // "", "png", "tif", "exr": the type of the outputs
  WriteOptions write;       // --png-compression, --exr-type
  std::string layer;        // --layer: the OpenEXR layer rendered; empty: R, G, B, A
  std::string part;         // --part: the OpenEXR part or TIFF page read; empty: the first
  bool no_extra_channels = false;  // --no-extra-channels: an OpenEXR output holds the rendered layer alone
  // Colour management (tool/frame_colour.h): --ocio CONFIG and the spaces
  // named by --working-space, --input-space, --output-space; empty: not given.
  std::string ocio, working_space, input_space, output_space;
  bool no_auto_orient = false;     // --no-auto-orient: inputs as stored, their EXIF orientation carried
  std::vector<long> frames;  // --frames, ascending; empty: the frames found on disk
  FrameRate rate;            // --fps
  bool skip_existing = false;
  bool no_clobber = false;
  bool dry_run = false;
  bool quiet = false;
  bool verbose = false;  // -v: each frame's control values
  bool json = false;
  bool help = false;
  bool version = false;
};

// Reads "X,Y,W,H" (whole numbers, W and H at least 1) into `region`; false
// when `text` is not one.
bool parse_region_text(const std::string& text, RenderOptions::Region& region);
// The region as "X,Y,W,H", as parse_region_text reads it.
std::string region_text(const RenderOptions::Region& region);

// How a frame's input is read for these options: at --downsample, the
// --layer and --part asked for, turned as --no-auto-orient says; with the
// other channels when `keep_others` (for an OpenEXR output).
ReadLimits input_limits(const RenderOptions& options, bool keep_others);

// True when any control has keyframes.
bool animated(const RenderOptions& options);

// Parses the arguments after "render". On a fault returns false and puts a
// one-line message (without the program name) into `error`. "--settings
// FILE" stands for the arguments written in the file (blanks and new lines
// separate them, '#' starts a comment to the end of its line), read in its
// place: flags after it win over the file's.
bool parse_render_options(const std::vector<std::string>& args, const std::vector<ControlSpec>& specs,
                          RenderOptions& options, std::string& error);

// Appends the words of a settings file to `words` (and the line of each to
// `lines`, when given): blanks and new lines separate them, '#' starts a
// comment to the end of its line, and "..." holds blanks and '#' within a
// word, with \" and \\ for a quote and a backslash, as a shell reads them.
// False, with "LINE: what" in `error` (when given), when a word names
// another settings file or a quote is not closed on its line.
bool settings_words(std::istream& in, std::vector<std::string>& words, std::vector<int>* lines = nullptr,
                    std::string* error = nullptr);

// A word as a settings file writes it: in quotes when it holds a blank, a
// quote, a backslash or '#', else as it is.
std::string settings_word(const std::string& word);

// The value of the control with this parameter index.
const ControlValue& control(const RenderOptions& options, int param_index);

// A decimal value as the host stores it in 16.16 fixed point: value x 65536
// rounded to nearest (halves away from zero). False when the result does not
// fit a signed 32-bit value.
bool to_fixed(double value, std::int32_t& fixed);

// Reads "24", "23.976", "29.97", "59.94" (the 1000/1001 rates) or "24000/1001"
// as a frame rate. False when the text is none of those or the rate is not
// above 0 and at most 1000 frames a second.
bool parse_frame_rate(const std::string& text, FrameRate& rate);

// The text of `dirblur render --help`.
std::string render_help(const std::vector<ControlSpec>& specs);

}  // namespace tool
