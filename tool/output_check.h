// --skip-existing: whether the output of a frame has been written already.
#pragma once

#include <string>

#include "tool/frame_plan.h"
#include "tool/io/image_io.h"
#include "tool/options.h"

namespace tool {

struct OutputCheck {
  enum class State {
    missing,   // no file of that name
    written,   // a complete image of its type and of the frame's size
    unusable,  // a file that is not that: rendered again (`reason` says why)
  };
  State state = State::missing;
  std::string reason;  // unusable: "NAME: why", as messages say it
};

// Looks at the frame's output as it is now: the file must pass
// read_complete_image_info's check, and its frame size (an OpenEXR's display
// window) must be the input's at the render's resolution. A complete output
// whose input cannot be read is taken as written: nothing tells another
// size. A render and a dry run ask this of each frame just before they would
// render it.
OutputCheck check_output(const Frame& frame, const RenderOptions& options);

}  // namespace tool
