// The colour of a run's frames: --ocio, --working-space, --input-space and
// --output-space worked out for each frame, as a colour-managed compositing
// project hands its layers to an effect. Each frame is read in float,
// converted from its space into the working space, rendered, and converted
// out of the working space into the output's. Without --working-space
// nothing of this happens: frames are read and written as they always were.
#pragma once

#include <memory>
#include <string>

#include "standalone/world.h"
#include "tool/colour/colour.h"
#include "tool/io/image_io.h"
#include "tool/options.h"

namespace tool {

// The space an image file declares: an OpenEXR's colorSpace (or
// oiio:ColorSpace) attribute, else its chromaticities when they are those of
// ACES AP0, AP1 or Rec.709 (named as the common configurations name those
// spaces); "" when it declares none.
std::string declared_space(const ImageMeta& meta);

// The space a file is shown from without a working space: the one it
// declares when the configuration has it, else sRGB texture for 8- and
// 16-bit files and the scene_linear role for float ones; "" when the
// configuration has none of those (the file is shown as stored).
std::string viewing_space(const ColourConfig& config, const ImageMeta& meta, int file_depth);

// A frame read for the effect: its image in the working space at the
// render's depth (not yet reduced), and how its result is written.
struct ColourFrame {
  Image image;
  std::string input_space;
  std::string output_space;
  int output_depth = 0;  // the depth the result is written at
};

// The colour settings of a run, checked once.
class RunColour {
 public:
  // Loads the configuration and checks every space named. Null without
  // --working-space. Throws CommandError (exit code 2) for a configuration
  // that cannot be used, an unknown space, or --input-space or
  // --output-space without --working-space.
  static std::shared_ptr<const RunColour> make(const RenderOptions& options);

  const ColourConfig& config() const { return *config_; }
  const std::string& working() const { return working_; }
  // The render's depth for a file of `file_depth`: --depth, else 32 for a
  // linear working space, else the file's.
  int render_depth(int file_depth) const;

  // Reads a frame (read_image at the file's own precision, in float) and
  // converts it into the working space at the render's depth, on `threads`
  // threads. Its result is written at --depth, else in float for a float
  // output type (`float_output`: OpenEXR), else at the file's depth. Throws
  // FileError (Fault::input) as read_image does, and for a file whose
  // declared space the configuration lacks.
  ColourFrame read(const std::string& path, const ReadLimits& limits, int threads, bool float_output) const;
  // The Noise Layer as read(), in the working space at `depth`, its space
  // from the file alone (--input-space names the input's).
  standalone::World read_layer(const std::string& path, int depth, const ReadLimits& limits, int threads) const;
  // A rendered world out of the working space into the frame's output
  // space, at its output depth.
  standalone::World finish(standalone::World rendered, const ColourFrame& frame, int threads) const;
  // What the input's file says of its colour (an ICC profile, a PNG's sRGB,
  // gAMA and cHRM chunks, an OpenEXR's colour space and chromaticities) is
  // left out of `meta` when the output is in another space: it would say
  // the wrong thing of the output.
  static void forget_input_colour(const ColourFrame& frame, ImageMeta& meta);

  // The look's words: the configuration and the spaces, as JSON members
  // ("\"--ocio\": ...,\n ...").
  std::string look_json() const;

 private:
  std::string input_space(const std::string& path, const ImageMeta& meta, int file_depth, bool use_flag) const;

  std::shared_ptr<const ColourConfig> config_;
  std::string working_, input_, output_;
  bool linear_ = false;
  int depth_ = 0;  // --depth; 0: none
};

}  // namespace tool
