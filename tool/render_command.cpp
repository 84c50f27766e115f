// dirblur render: the effect on image files.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/params.h"
#include "standalone/host.h"
#include "standalone/module.h"
#include "tool/commands.h"
#include "tool/io/image_io.h"
#include "tool/options.h"

namespace fs = std::filesystem;

namespace tool {
namespace {

// A fault that ends the whole command: message and exit code.
struct CommandError {
  std::string message;
  int exit_code;
};

void say(const std::string& text) { std::fprintf(stderr, "dirblur render: %s\n", text.c_str()); }

std::string error_name(PF_Err err) {
  switch (err) {
    case PF_Err_OUT_OF_MEMORY:
      return "PF_Err_OUT_OF_MEMORY";
    case PF_Err_INTERNAL_STRUCT_DAMAGED:
      return "PF_Err_INTERNAL_STRUCT_DAMAGED";
    case PF_Err_INVALID_INDEX:
      return "PF_Err_INVALID_INDEX";
    case PF_Err_UNRECOGNIZED_PARAM_TYPE:
      return "PF_Err_UNRECOGNIZED_PARAM_TYPE";
    case PF_Err_INVALID_CALLBACK:
      return "PF_Err_INVALID_CALLBACK";
    case PF_Err_BAD_CALLBACK_PARAM:
      return "PF_Err_BAD_CALLBACK_PARAM";
    case PF_Interrupt_CANCEL:
      return "PF_Interrupt_CANCEL";
    default:
      return "error " + std::to_string(err);
  }
}

// ---- Frames and where they go. ----

struct Frame {
  std::string input;
  std::string output;
};

// The frames of a command and whether they go into a folder (made if it does
// not exist) rather than to one named file.
struct Plan {
  std::vector<Frame> frames;
  bool into_folder = false;
};

// The image files of a folder in name order; hidden files are left out.
std::vector<std::string> folder_frames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    if (!entry.is_regular_file(ec)) continue;
    if (!is_image_name(name)) continue;
    names.push_back(name);
  }
  if (ec) throw CommandError{folder + ": cannot be read: " + ec.message(), kExitUsage};
  std::sort(names.begin(), names.end());
  std::vector<std::string> frames;
  for (const std::string& name : names) frames.push_back((fs::path(folder) / name).string());
  if (frames.empty()) throw CommandError{folder + ": holds no image files", kExitUsage};
  return frames;
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Same file: same device and inode (hard links and other spellings included).
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The folder that a file would be written into.
std::string folder_of(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

Plan plan_frames(const RenderOptions& options) {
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
  plan.into_folder = inputs.size() > 1 || any_folder || is_folder(output) || output.back() == '/';
  std::vector<Frame>& frames = plan.frames;
  if (!plan.into_folder) {
    if (output_type(output).empty())
      throw CommandError{output + ": cannot be written: the name must end in .png, .tif, .tiff or .exr",
                         kExitUsage};
    frames.push_back({inputs[0], output});
  } else {
    if (fs::exists(output) && !is_folder(output))
      throw CommandError{output + ": is not a folder; several inputs need a folder to write into", kExitUsage};
    std::set<std::string> taken;
    for (const std::string& input : inputs) {
      fs::path name = fs::path(input).filename();
      if (!options.format.empty()) name.replace_extension("." + options.format);
      const std::string target = (fs::path(output) / name).string();
      if (output_type(target).empty())
        throw CommandError{input + ": cannot be written as " + name.extension().string() +
                               "; choose an output type with --format png|tif|exr",
                           kExitUsage};
      if (!taken.insert(name.string()).second)
        throw CommandError{input + ": another input is also written to " + target, kExitUsage};
      frames.push_back({input, target});
    }
  }
  return plan;
}

// Refuses, before anything is read or written, outputs that would replace
// an input and folders that cannot be written into.
void check_outputs(const Plan& plan, const RenderOptions& options) {
  const std::vector<Frame>& frames = plan.frames;
  std::vector<std::string> read_files;
  for (const Frame& f : frames) read_files.push_back(f.input);
  if (!options.noise_layer.empty()) read_files.push_back(options.noise_layer);
  for (const Frame& f : frames) {
    for (const std::string& in : read_files)
      if (same_file(f.output, in))
        throw CommandError{f.output + ": would overwrite the input " + in, kExitUsage};
    if (is_folder(f.output)) throw CommandError{f.output + ": is a folder", kExitUsage};
  }
  // The output folder must exist (a folder for frames is made here) and be
  // writable.
  const std::string folder = folder_of(frames[0].output);
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    if (!plan.into_folder || !fs::create_directory(folder, ec))
      throw CommandError{frames[0].output + ": cannot be written: the folder " + folder + " does not exist",
                         kExitUsage};
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    throw CommandError{frames[0].output + ": cannot be written: the folder " + folder + " is not writable",
                       kExitUsage};
}

// The exit code of a file's fault.
int exit_code(Fault fault) {
  switch (fault) {
    case Fault::input:
      return kExitInput;
    case Fault::output:
      return kExitFailed;
    case Fault::usage:
      break;
  }
  return kExitUsage;
}

// A Noise Layer's fault, named as such: it is not the input's.
FileError noise_layer_error(const FileError& e) { return FileError("the Noise Layer " + std::string(e.what()), e.fault); }

// ---- The noise layer, at each depth and size it is needed. ----

class NoiseLayer {
 public:
  explicit NoiseLayer(std::string path) : path_(std::move(path)) {}
  bool empty() const { return path_.empty(); }
  const std::string& path() const { return path_; }

  // The layer as the host hands it over for a render of this depth at 1/n.
  const standalone::World& world(int depth, int n) {
    if (!world_ || depth_ != depth) {
      try {
        world_ = downsample(read_image(path_, depth, ReadLimits{n}), n);
      } catch (const FileError& e) {
        throw noise_layer_error(e);
      }
      depth_ = depth;
    }
    return *world_;
  }

  // True the first time that a size is asked for, so that frames of one
  // size are warned about once.
  bool first_warning(A_long width, A_long height) { return warned_.insert({width, height}).second; }

 private:
  std::string path_;
  std::set<std::pair<A_long, A_long>> warned_;
  std::optional<standalone::World> world_;
  int depth_ = 0;
};

// The size that the effect requires of the Noise Layer's world: the layer's
// full size times the downsample factor, in single precision, rounded up.
A_long required_noise_side(A_long full, int n) {
  const float factor = 1.0f / static_cast<float>(n);
  return static_cast<A_long>(std::ceil(static_cast<float>(full) * factor));
}

// ---- Progress over the frames. ----

class Progress {
 public:
  explicit Progress(std::size_t total) : total_(total), shown_(total > 1 && ::isatty(STDERR_FILENO)) {}
  void show(std::size_t done, const std::string& name) {
    if (!shown_) return;
    const int width = 30;
    const int filled = static_cast<int>(done * width / total_);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '.');
    std::string label = name.size() > 40 ? "..." + name.substr(name.size() - 37) : name;
    std::fprintf(stderr, "\r\033[K[%s] %zu/%zu %s", bar.c_str(), done, total_, label.c_str());
    std::fflush(stderr);
  }
  // Clears the bar so that a message can take the line.
  void clear() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
  }

 private:
  std::size_t total_;
  bool shown_;
};

// ---- One frame. ----

// Renders one frame and writes it; returns 0 or the exit code of its fault,
// having said what went wrong.
int render_frame(standalone::Host& host, const Frame& frame, const RenderOptions& options, NoiseLayer& noise,
                 Progress& progress) {
  try {
    const int n = options.downsample;
    const ImageInfo info = read_image_info(frame.input, ReadLimits{n});
    const int depth = options.depth != 0 ? options.depth : info.depth;
    standalone::World input = downsample(read_image(frame.input, depth, ReadLimits{n}), n);

    standalone::RenderRequest request;
    request.input = &input;
    request.depth = depth;
    request.downsample_x = PF_RationalScale{1, static_cast<A_u_long>(n)};
    request.downsample_y = request.downsample_x;
    request.full_width = info.width;
    request.full_height = info.height;
    if (!noise.empty()) {
      const standalone::World& layer = noise.world(depth, n);
      const A_long need_w = required_noise_side(info.width, n), need_h = required_noise_side(info.height, n);
      if ((layer.width() != need_w || layer.height() != need_h) && noise.first_warning(need_w, need_h)) {
        progress.clear();
        say("warning: " + noise.path() + ": the Noise Layer is " + std::to_string(layer.width()) + " x " +
            std::to_string(layer.height()) + " at this resolution but the effect needs " + std::to_string(need_w) +
            " x " + std::to_string(need_h) + " for " + frame.input + "; Noise Variation will have no effect");
      }
      request.noise_layer = &layer;
    }

    standalone::World output(input.width(), input.height(), depth);
    const PF_Err err = host.render(request, output);
    if (err != PF_Err_NONE) {
      progress.clear();
      say(frame.input + ": the render failed: " + error_name(err) + " (" + std::to_string(err) + ")");
      return kExitFailed;
    }
    write_image(output, frame.output);
    return kExitOk;
  } catch (const FileError& e) {
    progress.clear();
    say(e.what());
    return exit_code(e.fault);
  } catch (const std::bad_alloc&) {
    progress.clear();
    say(frame.input + ": the render failed: out of memory");
    return kExitFailed;
  } catch (const std::exception& e) {
    progress.clear();
    say(frame.input + ": the render failed: " + e.what());
    return kExitFailed;
  }
}

// The module's parallel loops run on the OpenMP runtime, which reads
// OMP_NUM_THREADS when it starts. Another library of this process may have
// started it already, before the module is loaded, so the count is also set
// on the runtime itself, for the thread that calls the effect.
void set_openmp_threads(int threads) {
  for (const char* runtime : {"libgomp.so.1", "libomp.so"}) {
    void* library = ::dlopen(runtime, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) continue;
    using SetThreads = void (*)(int);
    if (void* symbol = ::dlsym(library, "omp_set_num_threads"))
      reinterpret_cast<SetThreads>(symbol)(threads);
    ::dlclose(library);
  }
}

void set_controls(standalone::Host& host, const RenderOptions& options) {
  for (const ControlValue& v : options.controls) {
    switch (v.kind) {
      case ControlKind::angle:
      case ControlKind::percent:
        host.set_fixed_raw(v.param_index, v.fixed);
        break;
      case ControlKind::integer:
      case ControlKind::choice:
        host.set(v.param_index, static_cast<double>(v.fixed));
        break;
      case ControlKind::real:
        host.set(v.param_index, v.real);
        break;
    }
  }
}

int run(const std::vector<std::string>& args) {
  RenderOptions options;
  std::string error;
  if (!parse_render_options(args, options, error)) {
    say(error);
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(render_help().c_str(), stdout);
    return kExitOk;
  }

  const Plan plan = plan_frames(options);
  check_outputs(plan, options);
  const std::vector<Frame>& frames = plan.frames;
  // The effect reads the Noise Layer only for Noise Type Layer with a Noise
  // Variation whose whole part is above 0.
  const bool layer_noise = control(options, DB_NOISE_TYPE).fixed == NOISE_TYPE_LAYER &&
                           (control(options, DB_NOISE_VARIATION).fixed >> 16) > 0;
  if (!options.noise_layer.empty()) {
    try {
      read_image_info(options.noise_layer, ReadLimits{options.downsample});  // refuse a bad one before any render
    } catch (const FileError& e) {
      throw noise_layer_error(e);
    }
    if (!layer_noise)
      say("warning: the Noise Layer is used only with --noise-type layer and a --noise-variation of 1 or more");
  } else if (layer_noise) {
    say("warning: --noise-type layer without --noise-layer FILE: Noise Variation will have no effect");
  }
  NoiseLayer noise(layer_noise ? options.noise_layer : std::string());

  // For the OpenMP runtime, should it start with the module.
  if (options.threads > 0) ::setenv("OMP_NUM_THREADS", std::to_string(options.threads).c_str(), 1);
  std::optional<standalone::Host> host;
  try {
    host.emplace(standalone::load_module(module_path()));
  } catch (const standalone::ModuleError& e) {
    throw CommandError{e.what(), kExitUsage};
  }
  if (options.threads > 0) {
    set_openmp_threads(options.threads);
    host->options.iterate_threads = options.threads;
  } else {
    host->options.iterate_threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  }
  const PF_Err setup_err = host->setup();
  if (setup_err != PF_Err_NONE)
    throw CommandError{module_path() + ": the effect's setup failed: " + error_name(setup_err), kExitFailed};
  set_controls(*host, options);

  Progress progress(frames.size());
  int result = kExitOk;
  std::size_t failed = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    progress.show(i, frames[i].input);
    const int code = render_frame(*host, frames[i], options, noise, progress);
    if (code != kExitOk) {
      ++failed;
      result = std::max(result, code);
    }
  }
  progress.show(frames.size(), "");
  progress.clear();
  if (frames.size() > 1 && failed > 0)
    say(std::to_string(failed) + " of " + std::to_string(frames.size()) + " frames failed");
  return result;
}

}  // namespace
}  // namespace tool

int run_render(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return tool::run(args);
  } catch (const tool::CommandError& e) {
    tool::say(e.message);
    return e.exit_code;
  } catch (const tool::FileError& e) {
    tool::say(e.what());
    return tool::exit_code(e.fault);
  } catch (const std::exception& e) {
    tool::say(e.what());
    return tool::kExitFailed;
  }
}
