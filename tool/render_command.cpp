// dirblur render: the effect on image files.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "render/work_geometry.h"
#include "shell/controls.h"
#include "standalone/host.h"
#include "standalone/module.h"
#include "tool/commands.h"
#include "tool/cpus.h"
#include "tool/frame_plan.h"
#include "tool/interrupt.h"
#include "tool/io/image_io.h"
#include "tool/options.h"
#include "tool/output_folder.h"
#include "tool/report.h"

namespace fs = std::filesystem;

namespace tool {
namespace {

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

// A frame's fault that is no file's: the render failed, or the output is
// kept by --no-clobber.
struct FrameError {
  std::string message;
  int exit_code;
};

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
  // The layer of `path` as the host hands it over for a render of this
  // depth at 1/n; kept for the next frame that asks for the same. Frames
  // rendered at once ask from their own threads; each holds the world it
  // got for as long as it renders.
  std::shared_ptr<const standalone::World> world(const std::string& path, int depth, int n) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (world_ && depth_ == depth && path_ == path) return world_;
    }
    auto read = std::make_shared<const standalone::World>(downsample(read_image(path, depth, ReadLimits{n}).world, n));
    std::lock_guard<std::mutex> lock(mu_);
    world_ = read;
    depth_ = depth;
    path_ = path;
    return read;
  }

  // True the first time that a size is asked for, so that frames of one
  // size are warned about once.
  bool first_warning(A_long width, A_long height) {
    std::lock_guard<std::mutex> lock(mu_);
    return warned_.insert({width, height}).second;
  }

 private:
  std::mutex mu_;
  std::string path_;
  std::set<std::pair<A_long, A_long>> warned_;
  std::shared_ptr<const standalone::World> world_;
  int depth_ = 0;
};

// The size that the effect requires of the Noise Layer's world at 1/n, with
// the factor as the effect derives it from the scale 1/n that it is told.
A_long required_noise_side(A_long full, int n) {
  return static_cast<A_long>(noise_layer_side(full, 1.0f / static_cast<float>(n)));
}

// ---- One frame. ----

// A frame rendered and not yet written.
struct RenderedFrame {
  standalone::World output;
  ImageMeta meta;
};

// Runs `work` for a frame and records how it ended in `result`: done, or
// failed with the exit code of the fault (kExitInput when the frame's input
// or Noise Layer cannot be read or used, kExitFailed when the render or the
// write fails), or interrupted by a signal.
template <class Work>
void run_step(FrameResult& result, Work&& work) {
  const auto started = std::chrono::steady_clock::now();
  try {
    work();
    result.status = FrameResult::Status::done;
  } catch (const WriteStopped&) {
    result.status = FrameResult::Status::interrupted;
  } catch (const FileError& e) {
    result.status = FrameResult::Status::failed;
    result.exit_code = exit_code(e.fault);
    result.reason = e.what();
  } catch (const FrameError& e) {
    result.status = FrameResult::Status::failed;
    result.exit_code = e.exit_code;
    result.reason = e.message;
  } catch (const std::bad_alloc&) {
    result.status = FrameResult::Status::failed;
    result.exit_code = kExitFailed;
    result.reason = shown_name(result.input) + ": the render failed: out of memory";
  } catch (const std::exception& e) {
    result.status = FrameResult::Status::failed;
    result.exit_code = kExitFailed;
    result.reason = shown_name(result.input) + ": the render failed: " + e.what();
  }
  result.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// Reads a frame's input (and Noise Layer) and renders it into `rendered`.
FrameResult render_frame(standalone::Host& host, const Frame& frame, bool use_noise_layer,
                         const RenderOptions& options, NoiseLayer& noise,
                         const std::function<void(const std::string&)>& warn,
                         std::optional<RenderedFrame>& rendered) {
  FrameResult result;
  result.frame = frame.number;
  result.input = frame.input;
  result.output = frame.output;
  rendered.reset();
  run_step(result, [&] {
    const int n = options.downsample;
    // The file is read once: its full size (the layer's) and its depth
    // come from the image read, before it is reduced.
    Image full = read_image(frame.input, options.depth, ReadLimits{n});
    const A_long full_width = full.world.width(), full_height = full.world.height();
    const int depth = full.world.depth();
    Image input = downsample(std::move(full), n);
    std::shared_ptr<const standalone::World> layer;
    if (use_noise_layer && !frame.noise_layer.empty()) {
      try {
        layer = noise.world(frame.noise_layer, depth, n);
      } catch (const FileError& e) {
        throw noise_layer_error(e);
      }
    }

    standalone::RenderRequest request;
    request.input = &input.world;
    request.depth = depth;
    request.downsample_x = PF_RationalScale{1, static_cast<A_u_long>(n)};
    request.downsample_y = request.downsample_x;
    request.full_width = full_width;
    request.full_height = full_height;
    request.time_scale = static_cast<A_u_long>(options.rate.time_scale);
    request.time_step = options.rate.time_step;
    request.current_time = static_cast<A_long>(frame.number * options.rate.time_step);
    if (layer != nullptr) {
      const A_long need_w = required_noise_side(full_width, n), need_h = required_noise_side(full_height, n);
      if ((layer->width() != need_w || layer->height() != need_h) && noise.first_warning(need_w, need_h)) {
        warn("warning: " + shown_name(frame.noise_layer) + ": the Noise Layer is " + std::to_string(layer->width()) +
             " x " + std::to_string(layer->height()) + " at this resolution but the effect needs " +
             std::to_string(need_w) + " x " + std::to_string(need_h) + " for " + shown_name(frame.input) +
             "; Noise Variation will have no effect");
      }
      request.noise_layer = layer.get();
    }

    // A stop asked for while the files were read: the render is not begun.
    if (interrupt_signal() != 0) throw WriteStopped();
    standalone::World output(input.world.width(), input.world.height(), depth);
    const PF_Err err = host.render(request, output);
    if (err != PF_Err_NONE)
      throw FrameError{
          shown_name(frame.input) + ": the render failed: " + error_name(err) + " (" + std::to_string(err) + ")",
          kExitFailed};
    rendered.emplace(RenderedFrame{std::move(output), std::move(input.meta)});
  });
  return result;
}

// Makes the file of a rendered frame in memory; `result` is the frame's,
// from render_frame.
FrameResult encode_frame(FrameResult result, const RenderedFrame& rendered, const RenderOptions& options,
                         std::optional<EncodedImage>& file) {
  run_step(result, [&] {
    WriteOptions write = options.write;
    write.stop = interrupt_flag();
    file = encode_image(rendered.output, rendered.meta, result.output, write);
  });
  return result;
}

// Writes a frame's file; `result` is the frame's, from encode_frame.
FrameResult store_frame(FrameResult result, const EncodedImage& file, const RenderOptions& options) {
  run_step(result, [&] {
    if (options.no_clobber && exists(result.output))
      throw FrameError{shown_name(result.output) + ": exists, and --no-clobber keeps it", kExitUsage};
    WriteOptions write = options.write;
    write.stop = interrupt_flag();
    store_image(file, write);
  });
  return result;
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

// Makes the frames of a run (read, render, encode) on threads of their own,
// all rendering through the one host (which renders several frames of its
// instance at once), and hands them out in frame order for writing. At most
// `at_once` frames render at a time, and while the caller waits for frame i
// only frames up to i + in_flight - 1 are begun: with in_flight = at_once + 1
// a frame is encoded while the next ones render. So at most `at_once` frames
// hold their input, output and the effect's working buffers, and at most
// in_flight - at_once more their output and its file. Each thread lets the
// effect use all `threads` threads; the effect shares them among the frames
// that render at once.
class FrameMakers {
 public:
  // Makes frame i: its result, and its file when there is one to write.
  // Calls rendered() once the render has ended, whatever its outcome.
  using Make = std::function<FrameResult(std::size_t i, std::optional<EncodedImage>& file,
                                         const std::function<void()>& rendered)>;

  FrameMakers(std::size_t count, int at_once, int in_flight, int threads, Make make)
      : slots_(count), at_once_(at_once), in_flight_(static_cast<std::size_t>(in_flight)), make_(std::move(make)) {
    for (int t = 0; t < in_flight; ++t) {
      workers_.emplace_back([this, threads] {
        set_openmp_threads(threads);
        work();
      });
    }
  }
  // Begins no further frame and waits for those under way (the effect
  // cannot be stopped inside a frame); they are not written.
  ~FrameMakers() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopped_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  FrameMakers(const FrameMakers&) = delete;
  FrameMakers& operator=(const FrameMakers&) = delete;

  // Frame i's result and file, once it is made. Frames are taken in order,
  // each once.
  FrameResult take(std::size_t i, std::optional<EncodedImage>& file) {
    std::unique_lock<std::mutex> lock(mu_);
    limit_ = i + in_flight_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return slots_[i].ready; });
    file = std::move(slots_[i].file);
    return std::move(slots_[i].result);
  }

 private:
  struct Slot {
    bool ready = false;
    FrameResult result;
    std::optional<EncodedImage> file;
  };

  void work() {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock<std::mutex> lock(mu_);
        changed_.wait(lock, [&] {
          return stopped_ || next_ >= slots_.size() || (next_ < limit_ && rendering_ < at_once_);
        });
        if (stopped_ || next_ >= slots_.size()) return;
        i = next_++;
        ++rendering_;
      }
      bool counted = true;
      const std::function<void()> rendered = [&] {
        if (!counted) return;
        counted = false;
        {
          std::lock_guard<std::mutex> lock(mu_);
          --rendering_;
        }
        changed_.notify_all();
      };
      std::optional<EncodedImage> file;
      FrameResult result = make_(i, file, rendered);
      rendered();
      {
        std::lock_guard<std::mutex> lock(mu_);
        slots_[i].result = std::move(result);
        slots_[i].file = std::move(file);
        slots_[i].ready = true;
      }
      changed_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  int at_once_;
  std::size_t in_flight_;
  std::size_t next_ = 0;   // the next frame to begin
  std::size_t limit_ = 0;  // frames below it may begin
  int rendering_ = 0;
  bool stopped_ = false;
  Make make_;
  std::vector<std::thread> workers_;
};

void set_controls(standalone::Host& host, const RenderOptions& options) {
  for (const ControlValue& v : options.controls) {
    if (!v.keys.empty()) {
      // Keyframes at the host's times of their frames.
      std::vector<standalone::Keyframe> keys;
      for (const ControlKey& k : v.keys)
        keys.push_back({static_cast<A_long>(k.frame * options.rate.time_step),
                        static_cast<A_u_long>(options.rate.time_scale),
                        v.kind == ControlKind::real ? k.real : static_cast<double>(k.fixed)});
      host.animate(v.param_index, std::move(keys));
      continue;
    }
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

// Whether the effect can read the Noise Layer at some frame: Noise Type
// Layer at some key and a Noise Variation whose whole part is above 0 at
// some key.
bool layer_noise_used(const RenderOptions& options) {
  auto ever = [](const ControlValue& v, auto test) {
    if (v.keys.empty()) return test(v.fixed);
    return std::any_of(v.keys.begin(), v.keys.end(), [&](const ControlKey& k) { return test(k.fixed); });
  };
  return ever(control(options, DB_NOISE_TYPE), [](std::int32_t type) { return type == NOISE_TYPE_LAYER; }) &&
         ever(control(options, DB_NOISE_VARIATION), [](std::int32_t variation) { return (variation >> 16) > 0; });
}

// The memory that one frame in flight holds at most, for a frame of
// width x height at the render's resolution: the effect's working buffers
// (fourteen floats for each pixel of its working square, two more with a
// Noise Layer) and the frame's input, output and Noise Layer worlds, in
// 32-bit float at worst.
double frame_bytes(A_long width, A_long height) {
  WorkGeometry g;
  if (!work_geometry(width, height, g)) return 0.0;
  return 16.0 * 4.0 * g.work_width * g.work_height + 3.0 * 16.0 * width * height;
}

// How many frames render at once: --frames-at-once, else one for every two
// threads. One frame at a time runs its render on every thread while the
// frame before is encoded beside it, so it makes frames no faster than one
// encoder (bench/README.md: on a 720p shot about half of a frame's processor
// time is the PNG encoder, and on two cores one frame at a time was as fast
// as two); with more frames at once, each frame is encoded on its own thread.
// Never more than the threads, the frames to render, and the frames whose
// buffers fit half of the machine's memory.
int frames_at_once(const RenderOptions& options, const Plan& plan, const std::vector<bool>& skip, int threads) {
  const Frame* first = nullptr;
  int to_render = 0;
  for (std::size_t i = 0; i < plan.frames.size(); ++i) {
    if (skip[i]) continue;
    if (first == nullptr) first = &plan.frames[i];
    ++to_render;
  }
  int at_once = options.frames_at_once > 0 ? options.frames_at_once : threads / 2;
  at_once = std::max(1, std::min({at_once, threads, to_render}));
  if (at_once == 1) return 1;
  try {
    const int n = options.downsample;
    const ImageInfo info = read_image_info(first->input, ReadLimits{n});
    const double bytes = frame_bytes((info.width + n - 1) / n, (info.height + n - 1) / n);
    const double memory = static_cast<double>(::sysconf(_SC_PHYS_PAGES)) * static_cast<double>(::sysconf(_SC_PAGESIZE));
    if (bytes > 0.0 && memory > 0.0) at_once = std::max(1, std::min(at_once, static_cast<int>(memory / 2.0 / bytes)));
  } catch (const FileError&) {
    // The frame fails on its own turn, with its reason.
  }
  return at_once;
}

// The label of a frame in messages: its number in a sequence.
std::string frame_label(const Plan& plan, const Frame& frame) {
  return plan.sequence ? "frame " + std::to_string(frame.number) + ": " : std::string();
}

// --dry-run: the frames that would be rendered, one line each on stdout;
// every missing input is named on stderr.
int dry_run(const Plan& plan, const std::vector<bool>& skip) {
  int result = kExitOk;
  for (std::size_t i = 0; i < plan.frames.size(); ++i) {
    if (skip[i]) continue;
    const Frame& f = plan.frames[i];
    bool missing = false;
    for (const std::string* in : {&f.input, &f.noise_layer}) {
      if (in->empty() || exists(*in)) continue;
      say(frame_label(plan, f) + shown_name(*in) + ": missing");
      missing = true;
    }
    if (missing) {
      result = kExitInput;
      continue;
    }
    // Names escaped as in messages: a TAB or a new line in a name cannot
    // break the line's fields.
    std::printf("%ld\t%s\t%s\n", f.number, shown_name(f.input).c_str(), shown_name(f.output).c_str());
  }
  std::fflush(stdout);
  return result;
}

int run(const std::vector<std::string>& args) {
  const auto started = std::chrono::steady_clock::now();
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
  OutputFolder folder(plan, options);
  const std::vector<Frame>& frames = plan.frames;
  std::vector<bool> skip(frames.size(), false);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const bool present = exists(frames[i].output);
    if (present && options.skip_existing) skip[i] = true;
    if (present && !options.skip_existing && options.no_clobber)
      throw CommandError{
          shown_name(frames[i].output) + ": exists, and --no-clobber keeps it (see also --skip-existing)", kExitUsage};
  }
  if (options.dry_run) return dry_run(plan, skip);

  // The effect reads the Noise Layer only for Noise Type Layer with a Noise
  // Variation whose whole part is above 0.
  const bool layer_noise = layer_noise_used(options);
  if (!options.noise_layer.empty()) {
    if (!plan.sequence || frames[0].noise_layer == options.noise_layer) {
      try {
        read_image_info(options.noise_layer, ReadLimits{options.downsample});  // refuse a bad one before any render
      } catch (const FileError& e) {
        throw noise_layer_error(e);
      }
    }
    if (!layer_noise)
      say("warning: the Noise Layer is used only with --noise-type layer and a --noise-variation of 1 or more");
  } else if (layer_noise) {
    say("warning: --noise-type layer without --noise-layer FILE: Noise Variation will have no effect");
  }

  const int threads = options.threads > 0 ? options.threads : usable_cpus();
  // For the OpenMP runtime, should it start with the module.
  ::setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
  std::optional<standalone::Host> host;
  try {
    host.emplace(standalone::load_module(module_path()));
  } catch (const standalone::ModuleError& e) {
    throw CommandError{shown_name(e.what()), kExitUsage};
  }
  const int at_once = frames_at_once(options, plan, skip, threads);
  // The host's pixel iteration: the threads too are shared by the frames.
  host->options.iterate_threads = std::max(1, threads / at_once);
  // Host memory as a production host gives it: not filled, reused from frame to frame.
  host->options.checked_memory = false;
  const PF_Err setup_err = host->setup();
  if (setup_err != PF_Err_NONE)
    throw CommandError{shown_name(module_path()) + ": the effect's setup failed: " + error_name(setup_err),
                       kExitFailed};
  set_controls(*host, options);
  // Every check has passed: the folder is made (and removed again should
  // the run write nothing into it), and a signal now stops the run between
  // frames.
  const InterruptCatcher catcher;
  folder.make();

  const bool several = frames.size() > 1 || plan.sequence;
  const ProgressStyle style = options.quiet                                  ? ProgressStyle::none
                              : several && ::isatty(STDERR_FILENO)           ? ProgressStyle::bar
                              : several                                      ? ProgressStyle::lines
                                                                             : ProgressStyle::none;
  ShotReport report(frames.size(), style);
  std::mutex report_mu;  // the frames' threads start and warn beside the main thread
  NoiseLayer noise;
  int result = kExitOk;
  std::size_t failed = 0;
  std::size_t next = 0;  // the first frame not finished
  // A frame's result, in frame order: said, counted, and whether the run
  // goes on.
  bool stopped = false;
  auto account = [&](FrameResult done, const Frame& frame) {
    if (done.status == FrameResult::Status::failed) {
      done.reason = frame_label(plan, frame) + done.reason;
      ++failed;
      result = std::max(result, done.exit_code);
    }
    if (done.status == FrameResult::Status::interrupted) stopped = true;
    std::lock_guard<std::mutex> lock(report_mu);
    report.finished(done);
  };
  const std::function<void(const std::string&)> warn = [&](const std::string& text) {
    std::lock_guard<std::mutex> lock(report_mu);
    report.say(text);
  };
  {
    // With more than one thread, a frame is encoded while the next ones
    // render; with one, each frame is read, rendered and written in turn.
    const int in_flight = at_once + (threads > 1 ? 1 : 0);
    FrameMakers makers(frames.size(), at_once, in_flight, threads,
                       [&](std::size_t i, std::optional<EncodedImage>& file, const std::function<void()>& rendered) {
                         const Frame& frame = frames[i];
                         FrameResult done;
                         if (skip[i]) {
                           done.frame = frame.number;
                           done.input = frame.input;
                           done.output = frame.output;
                           done.status = FrameResult::Status::skipped;
                           return done;
                         }
                         {
                           std::lock_guard<std::mutex> lock(report_mu);
                           report.starting(frame.input);
                         }
                         std::optional<RenderedFrame> made;
                         done = render_frame(*host, frame, layer_noise, options, noise, warn, made);
                         rendered();
                         if (made) done = encode_frame(std::move(done), *made, options, file);
                         return done;
                       });
    for (; next < frames.size() && interrupt_signal() == 0 && !stopped; ++next) {
      std::optional<EncodedImage> file;
      FrameResult done = makers.take(next, file);
      if (file) done = store_frame(std::move(done), *file, options);
      account(std::move(done), frames[next]);
    }
  }
  report.end();
  if (frames.size() > 1 && failed > 0)
    say(std::to_string(failed) + " of " + std::to_string(frames.size()) + " frames failed");
  // A signal that came after the last frame was written stops nothing.
  const int signal = next < frames.size() || stopped ? interrupt_signal() : 0;
  if (signal != 0) {
    result = interrupted_exit_code(signal);
    say("interrupted by " + signal_name(signal) + ": " + report.done_text());
  }
  if (options.json) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fputs(report.json(seconds, result, signal != 0 ? signal_name(signal) : "").c_str(), stdout);
    std::fflush(stdout);
  }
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
  } catch (const fs::filesystem_error& e) {  // the file and the reason, not the library's wording
    tool::say(tool::shown_name(e.path1().string()) + ": " + e.code().message());
    return tool::kExitFailed;
  } catch (const std::exception& e) {
    tool::say(e.what());
    return tool::kExitFailed;
  }
}
