// The effect as dirblur runs it through our host, shared by `render` and
// `preview` so that both hand the module the same frame the same way: the
// module loaded and set up, the controls learnt from it and set from the
// options, and one frame rendered at 1/n resolution.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "standalone/host.h"
#include "tool/frame_colour.h"
#include "tool/io/image_io.h"
#include "tool/module_controls.h"
#include "tool/options.h"

namespace tool {

// The exit code of a file's fault.
int exit_code(Fault fault);

// Runs the body of `dirblur NAME` and turns the fault that ends it (a
// CommandError, a FileError, any other exception) into one line on stderr,
// "dirblur NAME: ...", and its exit code.
int run_command(const char* name, const std::function<int()>& body);

// The host's name of an error the effect returns.
std::string error_name(PF_Err err);

// The module loaded through our host, set up (Global setup and Params
// setup), with the controls it registers and the command line's flags for
// them. Host memory as a production host gives it: not filled, reused from
// frame to frame. Throws CommandError: exit code 2 for a module that cannot
// be loaded, 1 when the effect's setup fails.
struct Effect {
  explicit Effect(const std::string& module);
  standalone::Host host;
  Registration registration;
  std::vector<ControlSpec> specs;
};

// Renders with `threads` threads: the module's OpenMP loops and the host's
// pixel iteration; OpenEXR files are read and written with as many.
void set_threads(standalone::Host& host, int threads);

// The module's OpenMP loops run with `threads` threads when they are started
// from the calling thread.
void set_openmp_threads(int threads);

// A control's keyframes at the host's times of their frames.
std::vector<standalone::Keyframe> host_keys(const ControlValue& v, const RenderOptions& options);

// Sets every control of the host from the options: a value, or keyframes
// at the host's times of their frames.
void set_controls(standalone::Host& host, const RenderOptions& options);

// Whether the effect can read the Noise Layer at some frame: Noise Type
// Layer at some key and a Noise Variation that varies the smear at some key.
bool layer_noise_used(const RenderOptions& options);

// A Noise Layer's fault, named as such: it is not the input's.
FileError noise_layer_error(const FileError& e);

// The Noise Layer at each depth and size it is needed. Frames rendered at
// once ask for it from their own threads.
class NoiseLayer {
 public:
  // The layer of `path` as the host hands it over for a render of this
  // depth at 1/n (in the working space of `colour`, converted on `threads`
  // threads); kept for the next frame that asks for the same (a frame holds
  // what it got while it renders). Throws FileError, named as the Noise
  // Layer's.
  std::shared_ptr<const standalone::World> world(const std::string& path, int depth, int n,
                                                 const RunColour* colour = nullptr, int threads = 1);

 private:
  std::mutex mu_;
  std::string path_;
  std::shared_ptr<const standalone::World> world_;
  int depth_ = 0;
  int n_ = 0;
};

// One frame as the effect receives it.
struct FrameRequest {
  const standalone::World* input = nullptr;  // reduced to 1/n already
  A_long full_width = 0, full_height = 0;    // the layer's size before it was reduced
  int depth = 8;
  int n = 1;
  const standalone::World* noise_layer = nullptr;  // at 1/n; null: none
  FrameRate rate;
  long frame = 0;
  // The part of the layer asked for, in the reduced input's pixels; none:
  // the whole layer.
  std::optional<PF_LRect> rect;
};

// The part of a frame that --region names. `full_meta` and the size are
// those of the image as read (full resolution), `reduced` the same at 1/n.
// `rect` is the region cut to the frame (an OpenEXR's display window, else
// the image) and reduced with it (corners down, far edges up), in the
// reduced world's pixels; `window` the same in the reduced image's
// display-window coordinates, the windows of the part's file; `cut` tells
// that the region reached beyond the frame. None when nothing of the
// region lies in the frame.
struct FramePart {
  PF_LRect rect{};
  Box window;
  bool cut = false;
};
std::optional<FramePart> frame_part(const RenderOptions::Region& region, const ImageMeta& full_meta,
                                    A_long full_width, A_long full_height, const Image& reduced, int n);

// The size that the effect requires of the Noise Layer's world at 1/n.
std::pair<A_long, A_long> required_noise_size(const FrameRequest& frame);

// Renders one frame (SMART_PRE_RENDER and SMART_RENDER) into a world of the
// input's size and depth, or of the size of its rect, which must lie in the
// input. Throws CommandError (exit code 1) naming `input`
// when the effect returns an error.
standalone::World render_effect(standalone::Host& host, const FrameRequest& frame, const std::string& input);

}  // namespace tool
