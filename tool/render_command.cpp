// dirblur render: the effect on image files.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/controls.h"
#include "standalone/animation.h"
#include "standalone/host.h"
#include "standalone/module.h"
#include "tool/commands.h"
#include "tool/cpus.h"
#include "tool/effect_render.h"
#include "tool/frame_plan.h"
#include "tool/interrupt.h"
#include "tool/io/image_io.h"
#include "tool/options.h"
#include "tool/output_check.h"
#include "tool/output_folder.h"
#include "tool/report.h"

namespace fs = std::filesystem;

namespace tool {
namespace {

void say(const std::string& text) { std::fprintf(stderr, "dirblur render: %s\n", text.c_str()); }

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
  } catch (const CommandError& e) {  // the render failed, or --no-clobber keeps the output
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

// What of an input the output leaves out, said once for a run: channels
// that the output cannot hold (or that --downsample drops), unless
// --no-extra-channels asks for that; an OpenEXR's parts after the first.
void warn_left_out(const ImageMeta& meta, const Frame& frame, const RenderOptions& options, ShotReport& report) {
  if (!meta.left_out.empty() && !options.no_extra_channels) {
    std::string names;
    for (const std::string& c : meta.left_out) names += (names.empty() ? "" : ", ") + shown_name(c);
    const std::string type = output_type(frame.output);
    const std::string why = options.downsample > 1 ? "at --downsample " + std::to_string(options.downsample)
                            : type == "png"        ? "a PNG output cannot hold them"
                            : type == "tif"        ? "a TIFF output cannot hold them"
                            : meta.has_windows     ? "the rendered channels are written under their names"
                                                   : "only an OpenEXR input's other channels are written";
    report.warn_once(names + "|" + why, shown_name(frame.input) + ": the channels " + names + " are left out: " +
                                            why + " (--no-extra-channels leaves them out without this warning)");
  }
  if (meta.exr_other_parts > 0)
    report.warn_once("parts", shown_name(frame.input) + ": only the first of its " +
                                  std::to_string(meta.exr_other_parts + 1) +
                                  " parts is read and written; the others are left out");
}

// Reads a frame's input (and Noise Layer) and renders it into `rendered`.
FrameResult render_frame(standalone::Host& host, const Frame& frame, bool use_noise_layer,
                         const RenderOptions& options, NoiseLayer& noise, ShotReport& report,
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
    // An OpenEXR output keeps the input's other channels (at full size).
    const bool keep = output_type(frame.output) == "exr" && !options.no_extra_channels && n == 1;
    Image full = read_image(frame.input, options.depth, ReadLimits{n, options.layer, keep});
    warn_left_out(full.meta, frame, options, report);
    const std::vector<std::string> lossy = keep_passed_channels_exact(full.meta);
    if (!lossy.empty()) {
      std::string names;
      for (const std::string& c : lossy) names += (names.empty() ? "" : ", ") + shown_name(c);
      report.warn_once("lossy|" + names, shown_name(frame.input) + ": written with ZIP compression, not DWA: DWA "
                                             "would compress the channels passed through (" + names +
                                             ") once more, and change them");
    }
    const A_long full_width = full.world.width(), full_height = full.world.height();
    const int depth = full.world.depth();
    Image input = downsample(std::move(full), n);
    FrameRequest request;
    request.input = &input.world;
    request.full_width = full_width;
    request.full_height = full_height;
    request.depth = depth;
    request.n = n;
    request.rate = options.rate;
    request.frame = frame.number;
    if (use_noise_layer && !frame.noise_layer.empty()) {
      const standalone::World& layer = noise.world(frame.noise_layer, depth, n);
      const auto [need_w, need_h] = required_noise_size(request);
      if ((layer.width() != need_w || layer.height() != need_h) && noise.first_warning(need_w, need_h)) {
        report.say("warning: " + shown_name(frame.noise_layer) + ": the Noise Layer is " +
                   std::to_string(layer.width()) + " x " + std::to_string(layer.height()) +
                   " at this resolution but the effect needs " +
                   std::to_string(need_w) + " x " + std::to_string(need_h) + " for " + shown_name(frame.input) +
                   "; Noise Variation will have no effect");
      }
      request.noise_layer = &layer;
    }

    // A stop asked for while the files were read: the render is not begun.
    if (interrupt_signal() != 0) throw WriteStopped();
    standalone::World output = render_effect(host, request, frame.input);
    rendered.emplace(RenderedFrame{std::move(output), std::move(input.meta)});
  });
  return result;
}

// Writes a rendered frame; `result` is the frame's, from render_frame.
FrameResult write_frame(FrameResult result, const RenderedFrame& rendered, const RenderOptions& options) {
  run_step(result, [&] {
    if (options.no_clobber && exists(result.output))
      throw CommandError{shown_name(result.output) + ": exists, and --no-clobber keeps it", kExitUsage};
    WriteOptions write = options.write;
    write.stop = interrupt_flag();
    write_image(rendered.output, rendered.meta, result.output, write);
  });
  return result;
}

// Writes frames one at a time, on a thread of its own when `background`,
// so that the next frame is read and rendered while the last one is
// encoded: the encoders are single-threaded, and a core would otherwise
// wait for them. The results come out in the order the frames went in.
class FrameWriter {
 public:
  explicit FrameWriter(bool background) : background_(background) {}
  ~FrameWriter() {
    if (pending_.valid()) pending_.wait();
  }
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Starts writing `rendered` for `result`'s frame. Without a background
  // thread the write happens now and its result is returned at once.
  std::optional<FrameResult> write(const FrameResult& result, std::optional<RenderedFrame>&& rendered,
                                   const RenderOptions& options) {
    if (!background_) return write_frame(result, *rendered, options);
    in_flight_ = std::move(rendered);
    pending_ = std::async(std::launch::async,
                          [this, result, &options] { return write_frame(result, *in_flight_, options); });
    return std::nullopt;
  }

  // The result of the write in flight, once it has ended; nothing when
  // none is in flight.
  std::optional<FrameResult> finish() {
    if (!pending_.valid()) return std::nullopt;
    FrameResult done = pending_.get();
    in_flight_.reset();
    return done;
  }

 private:
  bool background_;
  std::optional<RenderedFrame> in_flight_;
  std::future<FrameResult> pending_;
};

// -v: the controls' values at a frame, as flags that render it alone
// ("--angle 12.5 --front-strength 120 ..."): the value that the host hands
// the effect at the frame's time, keyframes worked out as it works them.
std::string control_values(const std::vector<ControlSpec>& specs, const RenderOptions& options, long frame) {
  std::string text;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const ControlValue& v = options.controls[i];
    double value = v.kind == ControlKind::real ? v.real : static_cast<double>(v.fixed);
    if (!v.keys.empty()) {
      value = standalone::value_at(host_keys(v, options),
                                   v.kind == ControlKind::choice ? standalone::Interpolation::hold
                                                                 : standalone::Interpolation::linear,
                                   static_cast<A_long>(frame * options.rate.time_step),
                                   static_cast<A_u_long>(options.rate.time_scale));
    }
    char shown[64];
    if (v.kind == ControlKind::angle || v.kind == ControlKind::percent)
      std::snprintf(shown, sizeof shown, "%.10g", static_cast<double>(std::lround(value)) / 65536.0);
    else if (v.kind == ControlKind::real)
      std::snprintf(shown, sizeof shown, "%.17g", value);
    else
      std::snprintf(shown, sizeof shown, "%ld", std::lround(value));
    std::string word = shown;
    if (v.kind == ControlKind::choice) {
      std::string choices = specs[i].choices;
      for (long pos = 1; pos < std::lround(value) && choices.find('|') != std::string::npos; ++pos)
        choices.erase(0, choices.find('|') + 1);
      word = choices.substr(0, choices.find('|'));
    }
    text += (text.empty() ? "" : " ") + specs[i].flag + " " + word;
  }
  return text;
}

// The label of a frame in messages: its number in a sequence.
std::string frame_label(const Plan& plan, const Frame& frame) {
  return plan.sequence ? "frame " + std::to_string(frame.number) + ": " : std::string();
}

// With --skip-existing, whether a frame's output has been written already;
// an output that is there but unusable is named, and rendered again.
bool already_written(const Plan& plan, const Frame& frame, const RenderOptions& options,
                     const std::function<void(const std::string&)>& tell) {
  if (!options.skip_existing) return false;
  const OutputCheck check = check_output(frame, options);
  if (check.state == OutputCheck::State::unusable)
    tell(frame_label(plan, frame) + check.reason + "; " + (options.dry_run ? "it would be" : "it is") +
         " rendered again");
  return check.state == OutputCheck::State::written;
}

// --dry-run: the frames that would be rendered, one line each on stdout;
// every missing input is named on stderr.
int dry_run(const Plan& plan, const RenderOptions& options) {
  int result = kExitOk;
  for (const Frame& f : plan.frames) {
    if (already_written(plan, f, options, say)) continue;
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
  // The module is asked for its controls before the flags are read.
  Effect effect(module_path());
  standalone::Host& host = effect.host;
  RenderOptions options;
  std::string error;
  if (!parse_render_options(args, effect.specs, options, error)) {
    say(error);
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(render_help(effect.specs).c_str(), stdout);
    return kExitOk;
  }
  if (options.version) {
    std::puts("dirblur " VYT_VERSION);
    return kExitOk;
  }

  const Plan plan = plan_frames(options);
  for (const std::string& warning : plan.warnings) say("warning: " + warning);
  OutputFolder folder(plan, options);
  const std::vector<Frame>& frames = plan.frames;
  if (options.no_clobber && !options.skip_existing)
    for (const Frame& f : frames)
      if (exists(f.output))
        throw CommandError{shown_name(f.output) + ": exists, and --no-clobber keeps it (see also --skip-existing)",
                           kExitUsage};
  // --skip-existing decides each frame just before it would render, so that
  // frames another run has finished meanwhile are not rendered again.
  if (options.dry_run) return dry_run(plan, options);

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
  set_threads(host, threads);
  set_controls(host, options);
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
    report.finished(done);
  };
  // Writing beside the render uses a core of its own: only when the render
  // is given more than one.
  FrameWriter writer(threads > 1);
  std::size_t writing = 0;  // the frame whose write is in flight, if one is
  auto settle = [&] {
    if (std::optional<FrameResult> written = writer.finish()) account(std::move(*written), frames[writing]);
  };
  for (; next < frames.size() && interrupt_signal() == 0 && !stopped; ++next) {
    const std::size_t i = next;
    const Frame& frame = frames[i];
    FrameResult done;
    std::optional<RenderedFrame> rendered;
    if (already_written(plan, frame, options, [&](const std::string& text) { report.say(text); })) {
      done.frame = frame.number;
      done.input = frame.input;
      done.output = frame.output;
      done.status = FrameResult::Status::skipped;
    } else {
      report.starting(frame.input);
      if (options.verbose) report.say(frame_label(plan, frame) + control_values(effect.specs, options, frame.number));
      done = render_frame(host, frame, layer_noise, options, noise, report, rendered);
    }
    settle();
    if (rendered) {
      writing = i;
      std::optional<FrameResult> written = writer.write(done, std::move(rendered), options);
      if (!written) continue;
      done = std::move(*written);
    }
    account(std::move(done), frame);
  }
  settle();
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
  return tool::run_command("render", [&] { return tool::run(std::vector<std::string>(argv + 1, argv + argc)); });
}
