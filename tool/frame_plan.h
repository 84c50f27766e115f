// Which frames a `dirblur render` command renders, from which input to which
// output: single files, folders of frames and numbered sequences.
#pragma once

#include <string>
#include <vector>

#include "tool/options.h"

namespace tool {

struct Frame {
  long number = 0;      // the frame number of a sequence; otherwise the position from 1
  std::string input;
  std::string output;
  std::string noise_layer;  // the Noise Layer file of this frame; empty: none
};

// The frames of a command, in the order they render.
struct Plan {
  std::vector<Frame> frames;
  bool sequence = false;     // the input is a numbered sequence; frames carry their numbers
  bool into_folder = false;  // the outputs go into a folder, made if it does not exist
  // What a user should know about the frames found on disk: files beside
  // them numbered with another padding, gaps among them.
  std::vector<std::string> warnings;
};

// Plans the frames of the options. Throws CommandError: exit code 2 for a
// command that cannot work (an output pattern without a sequence input,
// several frames into one file name, an output type that cannot be written,
// --format against the output's extension, keyframes without a sequence, a
// video file as input), 3 when a sequence has no frame on disk or a folder no
// image file. A frame of --frames whose input does not exist is planned all
// the same; it fails when it is rendered.
Plan plan_frames(const RenderOptions& options);

// Whether a path exists, and whether it is a folder (false when it cannot
// be told).
bool exists(const std::string& path);
bool is_folder(const std::string& path);

}  // namespace tool
