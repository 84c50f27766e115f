/*
 * Turns the inputs and output of a run into a list of frames, each with its number, input, output
 * and Noise Layer, before anything is rendered. plan_frames() refuses videos, then takes one of
 * two ways: a numbered pattern goes to plan_sequence(), which takes frame numbers from --frames or
 * the disk, while plain files and folders are numbered by position from 1. Both ways decide
 * whether the output is one file or a folder and refuse names that do not fit. Problems that stop
 * the run are thrown as CommandError; gaps and odd padding only add warnings to the plan.
 */
#include "tool/frame_plan.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <set>

#include "tool/commands.h"
#include "tool/io/image_io.h"
#include "tool/sequence.h"
#include "tool/text.h"

namespace fs = std::filesystem;

namespace tool {
namespace {

// The result keeps its dot and is in lower case, so that .MOV is found in the set below as .mov.
std::string extension(const std::string& path) { return lower(fs::path(path).extension().string()); }

// Movie files: a still image reader would give only one frame of them.
void refuse_video(const std::string& input) {
  static const std::set<std::string> video = {".mov", ".mp4", ".m4v", ".avi", ".mkv", ".webm", ".mxf",
                                              ".mpg", ".mpeg", ".wmv", ".flv", ".ogv", ".3gp", ".r3d"};
  // Only the name is looked at, so the file need not exist to be refused.
  if (video.count(extension(input)) == 0) return;
  throw CommandError{shown_name(input) + ": is a video file; extract its frames first (ffmpeg -i " + shown_name(input) +
                         " frames/%04d.png) and render the sequence frames/%04d.png",
                     kExitUsage};
}

// The image files of a folder in name order; hidden files are left out.
std::vector<std::string> folder_frames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // Every call with an error code: a folder that cannot be listed is
  // reported, not thrown as a library error.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A separate code for each entry: one whose type cannot be read is skipped, and the listing
    // goes on.
    std::error_code file_ec;
    if (name.empty() || name[0] == '.') continue;
    if (!it->is_regular_file(file_ec)) continue;
    if (!is_image_name(it->path().string())) continue;
    names.push_back(name);
  }
  // The code is set by a failed opening as well as by a failed step to the next entry, and either
  // one ends the loop. Testing it here keeps a partial listing from passing for the whole folder.
  if (ec) throw CommandError{shown_name(folder) + ": cannot be read: " + ec.message(), kExitInput};
  // The listing comes in no set order. Names are compared character by character, so 10.png sorts
  // before 9.png unless the numbers are padded with zeros.
  std::sort(names.begin(), names.end());
  std::vector<std::string> frames;
  for (const std::string& name : names) frames.push_back((fs::path(folder) / name).string());
  if (frames.empty()) throw CommandError{shown_name(folder) + ": holds no image files", kExitInput};
  return frames;
}

// A name is a sequence pattern when it holds a placeholder and is not the
// name of an existing file.
bool as_pattern(const std::string& path, SequencePattern& pattern) {
  // The parser fails in two ways: with a message, the placeholder is malformed and the run is
  // refused; without one, the path is a plain name and the caller treats it as such.
  std::string error;
  if (exists(path)) return false;
  if (parse_sequence_pattern(path, pattern, error)) return true;
  if (!error.empty()) throw CommandError{error, kExitUsage};
  return false;
}

// Refuses an output whose type is not writable or not the --format asked.
void check_output_type(const std::string& output, const RenderOptions& options) {
  const std::string type = output_type(output);
  if (type.empty())
    throw CommandError{shown_name(output) + ": cannot be written: the name must end in .png, .tif, .tiff or .exr",
                       kExitUsage};
  if (!options.format.empty() && type != options.format)
    throw CommandError{shown_name(output) + ": does not end in ." + options.format + " as --format " + options.format +
                           " asks",
                       kExitUsage};
}

// A name for several frames that reads as a file name: it ends in an image
// extension (every output type is one).
bool looks_like_file(const std::string& path) { return is_image_name(path); }

// The output of a frame written into a folder under its input's name.
std::string into(const std::string& folder, const std::string& input, const RenderOptions& options) {
  fs::path name = fs::path(input).filename();
  // Only the last extension is replaced: shot.0001.jpg with --format exr becomes shot.0001.exr.
  // Without --format the input's extension stays, so an input type that cannot be written is
  // refused below.
  if (!options.format.empty()) name.replace_extension("." + options.format);
  const std::string target = (fs::path(folder) / name).string();
  if (output_type(target).empty())
    throw CommandError{shown_name(input) + ": cannot be written as " + shown_name(name.extension().string()) +
                           "; choose an output type with --format png|tif|exr",
                       kExitUsage};
  return target;
}

// The frames of the sequence on disk, without --frames: files numbered with
// another padding and gaps between the frames are warned of; none at all
// is refused.
std::vector<long> frames_found(const SequencePattern& in, const RenderOptions& options,
                               std::vector<std::string>& warnings) {
  std::vector<std::string> other_padding;
  const std::vector<long> numbers = frames_on_disk(in, &other_padding);
  if (!other_padding.empty())
    warnings.push_back(
        shown_name(options.inputs[0]) + ": " + std::to_string(other_padding.size()) +
        (other_padding.size() == 1 ? " file beside it is" : " files beside it are") +
        " numbered with another padding and not read (" + shown_name(other_padding.front()) +
        (other_padding.size() > 1 ? " ... " + shown_name(other_padding.back()) : std::string()) + "); " +
        std::to_string(in.digits) + " digits are written at least, with zeros in front: choose the pattern that fits"
        " their names");
  // The gaps, in the form of --frames.
  long missing = 0;
  std::string gaps;
  // Each pair of neighbours is compared, which relies on ascending numbers. For 1, 2, 5, 7 the
  // pair 2 and 5 gives a = 3, b = 4 and the pair 5 and 7 gives a = b = 6, so 3 frames are missing
  // and the text is "3-4,6". Neighbours without a gap have a > b and are skipped.
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    const long a = numbers[i - 1] + 1, b = numbers[i] - 1;
    if (a > b) continue;
    missing += b - a + 1;
    gaps += (gaps.empty() ? "" : ",") + std::to_string(a) + (b > a ? "-" + std::to_string(b) : std::string());
  }
  if (missing > 0)
    warnings.push_back(shown_name(options.inputs[0]) + ": " + std::to_string(missing) +
                       (missing == 1 ? " frame is" : " frames are") + " missing between " +
                       std::to_string(numbers.front()) + " and " + std::to_string(numbers.back()) + ": " + gaps);
  // Callers read the first and last number without a test, so an empty list must not get past this
  // point.
  if (numbers.empty())
    throw CommandError{shown_name(options.inputs[0]) + ": no frame of this sequence exists (looked for names such as " +
                           shown_name(frame_path(in, 1001)) + ")",
                       kExitInput};
  return numbers;
}

// The host counts time in 32 bits: frame x time_step must fit for every
// frame rendered and every keyframe.
void check_host_time(const std::vector<long>& numbers, const RenderOptions& options) {
  // Only the two ends are tested, so the numbers must be in ascending order and at least one must
  // be given. Keyframes widen the range even when they lie outside the frames rendered.
  long first = numbers.front(), last = numbers.back();
  for (const ControlValue& v : options.controls)
    for (const ControlKey& k : v.keys) first = std::min(first, k.frame), last = std::max(last, k.frame);
  // The limit is divided rather than the frame multiplied, since the product itself could
  // overflow. With a time_step of 1001 the last frame that fits is 2147483647 / 1001 = 2145338.
  for (long frame : {first, last})
    if (frame > INT_MAX / options.rate.time_step || frame < INT_MIN / options.rate.time_step)
      throw CommandError{"frame " + std::to_string(frame) + " lies beyond the host's time at --fps " +
                             std::to_string(options.rate.time_scale) + "/" + std::to_string(options.rate.time_step),
                         kExitUsage};
}

Plan plan_sequence(const SequencePattern& in, const RenderOptions& options) {
  const std::string& output = options.output;
  Plan plan;
  plan.sequence = true;
  // Numbers given with --frames are used as they stand, without looking for their files on disk.
  const std::vector<long> numbers = options.frames.empty() ? frames_found(in, options, plan.warnings) : options.frames;
  check_host_time(numbers, options);

  SequencePattern out, noise;
  const bool out_pattern = as_pattern(output, out);
  const bool noise_pattern = !options.noise_layer.empty() && as_pattern(options.noise_layer, noise);
  if (out_pattern) {
    check_output_type(frame_path(out, numbers[0]), options);
  } else {
    // A single frame with a plain output name is written to that very file; several frames without
    // a pattern need a folder. The output must not be empty, as its last character is read.
    plan.into_folder = is_folder(output) || output.back() == '/' || numbers.size() > 1;
    // A folder that does not exist yet is accepted, unless its name is taken by a file or ends
    // like an image.
    if (plan.into_folder && !is_folder(output) && (exists(output) || looks_like_file(output)))
      throw CommandError{shown_name(output) + ": is a file name, but " + std::to_string(numbers.size()) +
                             " frames cannot be written to one file; give a folder or a pattern such as "
                             "out/shot.####.png",
                         kExitUsage};
    if (!plan.into_folder) check_output_type(output, options);
  }
  for (long number : numbers) {
    Frame f;
    f.number = number;
    f.input = frame_path(in, number);
    f.output = out_pattern ? frame_path(out, number) : plan.into_folder ? into(output, f.input, options) : output;
    // A plain Noise Layer name is repeated for every frame, whereas a pattern follows the frame's
    // number.
    f.noise_layer = noise_pattern ? frame_path(noise, number) : options.noise_layer;
    plan.frames.push_back(std::move(f));
  }
  return plan;
}

}  // namespace

bool exists(const std::string& path) {
  std::error_code ec;
  // The error code keeps this from throwing: a path that cannot be examined counts as absent. The
  // same holds for is_folder().
  return fs::exists(path, ec);
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

Plan plan_frames(const RenderOptions& options) {
  for (const std::string& input : options.inputs) refuse_video(input);
  SequencePattern in;
  for (std::size_t i = 0; i < options.inputs.size(); ++i) {
    // On success this also fills the pattern that plan_sequence() receives. The loop looks at
    // every input, so that a pattern standing among plain files is found and refused.
    if (!as_pattern(options.inputs[i], in)) continue;
    if (options.inputs.size() > 1)
      throw CommandError{shown_name(options.inputs[i]) + ": a numbered sequence must be the only input", kExitUsage};
    return plan_sequence(in, options);
  }

  // Files and folders of frames.
  const char* needs_sequence = !options.frames.empty() ? "--frames"
                               : animated(options)     ? "keyframes"
                                                       : nullptr;
  // Plain files are numbered by their place in the list, so frame numbers from the options would
  // have nothing to refer to.
  if (needs_sequence != nullptr)
    throw CommandError{std::string(needs_sequence) +
                           " need a numbered sequence as input (such as shot.####.exr) to give frames their numbers",
                       kExitUsage};
  SequencePattern unused;
  // Called for its answer alone: the parsed pattern is not needed, but a malformed placeholder is
  // still refused here.
  if (as_pattern(options.output, unused))
    throw CommandError{shown_name(options.output) +
                           ": a numbered output needs a numbered sequence as input (such as shot.####.exr)",
                       kExitUsage};
  if (!options.noise_layer.empty() && as_pattern(options.noise_layer, unused))
    throw CommandError{shown_name(options.noise_layer) + ": a numbered Noise Layer needs a numbered sequence as input",
                       kExitUsage};

  std::vector<std::string> inputs;
  bool any_folder = false;
  for (const std::string& input : options.inputs) {
    if (is_folder(input)) {
      any_folder = true;
      for (std::string& f : folder_frames(input)) inputs.push_back(std::move(f));
    } else {
      inputs.push_back(input);
    }
  }
  const std::string& output = options.output;
  Plan plan;
  // A folder given as input makes the output a folder too, even when it holds a single image.
  plan.into_folder = inputs.size() > 1 || any_folder || is_folder(output) || output.back() == '/';
  if (!plan.into_folder) {
    check_output_type(output, options);
    plan.frames.push_back({1, inputs[0], output, options.noise_layer});
    return plan;
  }
  if (!is_folder(output) && (exists(output) || (inputs.size() > 1 && looks_like_file(output))))
    throw CommandError{shown_name(output) + ": is a file name, but several inputs need a folder to write into",
                       kExitUsage};
  std::set<std::string> taken;
  long position = 0;
  for (const std::string& input : inputs) {
    const std::string target = into(output, input, options);
    // Targets are compared as text. a/x.png and b/x.png both lead to x.png in the output folder,
    // as do x.png and x.tif under --format exr; without this test the later frame would replace
    // the earlier one.
    if (!taken.insert(target).second)
      throw CommandError{shown_name(input) + ": another input is also written to " + shown_name(target), kExitUsage};
    // The position is raised before use, so the first frame is number 1, as in the single-file
    // case above.
    plan.frames.push_back({++position, input, target, options.noise_layer});
  }
  return plan;
}

}  // namespace tool
