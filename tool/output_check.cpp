/*
 * Decides whether a frame's output can be kept: the answer starts as missing and becomes written
 * or unusable as the file on disk passes or fails each test, its own completeness first and its
 * size against the input's last.
 */
#include "tool/output_check.h"

#include "tool/io/image_io.h"

namespace tool {

OutputCheck check_output(const Frame& frame, const RenderOptions& options) {
  OutputCheck check;
  if (!exists(frame.output)) return check;
  ImageInfo out;
  try {
    out = read_complete_image_info(frame.output);
  } catch (const FileError& e) {
    check.state = OutputCheck::State::unusable;
    check.reason = e.what();
    return check;
  }
  check.state = OutputCheck::State::written;
  const int n = options.downsample;
  ImageInfo in;
  try {
    ReadLimits limits{n};
    limits.part = options.part;
    in = read_image_info(frame.input, limits);
  } catch (const FileError&) {
    return check;
  }
  // The frame at 1/n, as the render reduces it (sides rounded up).
  const int width = (in.frame_width + n - 1) / n, height = (in.frame_height + n - 1) / n;
  // Both sides must match exactly. With n = 2, an input frame 1921 wide gives (1921 + 1) / 2 =
  // 961; n must be at least 1 for the division.
  if (out.frame_width != width || out.frame_height != height) {
    check.state = OutputCheck::State::unusable;
    check.reason = shown_name(frame.output) + ": its frame is " + std::to_string(out.frame_width) + " x " +
                   std::to_string(out.frame_height) + ", not the " + std::to_string(width) + " x " +
                   std::to_string(height) + " of this render";
  }
  return check;
}

}  // namespace tool
