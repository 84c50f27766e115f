// dirblur render: the effect on image files.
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
#include <system_error>
#include <thread>
#include <vector>

#include "effect/controls.h"
#include "effect/work_geometry.h"
#include "standalone/animation.h"
#include "standalone/host.h"
#include "standalone/module.h"
#include "tool/commands.h"
#include "tool/cpus.h"
#include "tool/effect_render.h"
#include "tool/frame_makers.h"
#include "tool/frame_colour.h"
#include "tool/frame_plan.h"
#include "tool/interrupt.h"
#include "tool/io/colour_meta.h"
#include "tool/io/exif.h"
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
void warn_left_out(const ImageMeta& meta, const Frame& frame, const RenderOptions& options, FrameNotes& report) {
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
  if (meta.parts > 1) {
    const std::string kind = meta.has_windows ? "part" : "page";
    report.warn_once("parts", shown_name(frame.input) + ": only " + kind + " " + std::to_string(meta.part) +
                                  " of its " + std::to_string(meta.parts) + " " + kind + "s" +
                                  " (counted from 0) is read and written; the others are left out (--part N "
                                  "chooses another)");
  }
}

// Reads a frame's input (and Noise Layer) and renders it into `rendered`;
// may_render() is called between the two and may wait.
FrameResult render_frame(standalone::Host& host, const Frame& frame, bool use_noise_layer,
                         const RenderOptions& options, const RunColour* colour, NoiseLayer& noise, FrameNotes& report,
                         const std::function<void()>& may_render, std::optional<RenderedFrame>& rendered) {
  FrameResult result;
  result.frame = frame.number;
  result.input = frame.input;
  result.output = frame.output;
  rendered.reset();
  run_step(result, [&] {
    const int n = options.downsample;
    // The file is read once: its full size (the layer's) and its depth
    // come from the image read, before it is reduced.
    // An OpenEXR output keeps the input's other channels (at full size);
    // a region's file holds them cut to the region, as its rendered ones.
    const bool keep = output_type(frame.output) == "exr" && !options.no_extra_channels && n == 1;
    const ReadLimits limits = input_limits(options, keep);
    // With a working space, the frame in it (and how its result is written).
    const int threads = host.options.iterate_threads;
    std::optional<ColourFrame> colour_frame;
    if (colour != nullptr) colour_frame = colour->read(frame.input, limits, threads, output_type(frame.output) == "exr");
    Image full = colour_frame ? std::move(colour_frame->image) : read_image(frame.input, options.depth, limits);
    warn_left_out(full.meta, frame, options, report);
    if (full.meta.turned != 1)
      report.note_once("orient", shown_name(frame.input) + ": read " + orientation_text(full.meta.turned) +
                                     ", as its EXIF orientation says viewers show it (--no-auto-orient reads it "
                                     "as stored)");
    const std::string unfit = icc_profile_unfit(full.meta.icc_profile, output_type(frame.output));
    if (!unfit.empty()) {
      report.warn_once("icc|" + unfit, shown_name(frame.input) + ": its ICC profile is left out of the output: " + unfit);
      full.meta.icc_profile.clear();
    }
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
    std::optional<ImageMeta> full_meta;
    if (options.region) full_meta = full.meta;
    Image input = downsample(std::move(full), n);
    std::optional<FramePart> part;
    if (options.region) {
      part = frame_part(*options.region, *full_meta, full_width, full_height, input, n);
      const std::string named = region_text(*options.region);
      if (!part) {
        throw CommandError{shown_name(frame.input) + ": the region " + named + " lies outside the frame",
                           kExitUsage};
      }
      if (part->cut) {
        report.warn_once("region cut|" + named, shown_name(frame.input) + ": the region " + named +
                                                    " reaches beyond the frame; it is cut to the frame");
      }
    }
    FrameRequest request;
    request.input = &input.world;
    request.full_width = full_width;
    request.full_height = full_height;
    request.depth = depth;
    request.n = n;
    request.rate = options.rate;
    request.frame = frame.number;
    if (part) request.rect = part->rect;
    std::shared_ptr<const standalone::World> layer;  // held while the frame renders
    if (use_noise_layer && !frame.noise_layer.empty()) {
      layer = noise.world(frame.noise_layer, depth, n, colour, threads);
      const auto [need_w, need_h] = required_noise_size(request);
      if (layer->width() != need_w || layer->height() != need_h) {
        // Said once for each size the effect needs, for the first frame.
        report.warn_once("noise size|" + std::to_string(need_w) + "x" + std::to_string(need_h),
                         shown_name(frame.noise_layer) + ": the Noise Layer is " + std::to_string(layer->width()) +
                             " x " + std::to_string(layer->height()) + " at this resolution but the effect needs " +
                             std::to_string(need_w) + " x " + std::to_string(need_h) + " for " +
                             shown_name(frame.input) + "; Noise Variation will have no effect");
      }
      request.noise_layer = layer.get();
    }

    // A stop asked for while the files were read: the render is not begun.
    if (interrupt_signal() != 0) throw WriteStopped();
    may_render();
    standalone::World output = render_effect(host, request, frame.input);
    if (colour_frame) {
      output = colour->finish(std::move(output), *colour_frame, threads);
      RunColour::forget_input_colour(*colour_frame, input.meta);
    }
    if (part) {
      // The part's file: its windows are the part's (as a cut of the frame);
      // the channels passed through are written over that data window.
      input.meta.has_windows = true;
      input.meta.display_window = input.meta.data_window = part->window;
    }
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
      throw CommandError{shown_name(result.output) + ": exists, and --no-clobber keeps it", kExitUsage};
    WriteOptions write = options.write;
    write.stop = interrupt_flag();
    store_image(file, write);
  });
  return result;
}

// The memory that one frame in flight holds at most, for a frame of
// width x height at the render's resolution: the effect's working buffers
// (thirteen floats for each pixel of its working square, two more with a
// Noise Layer) and the frame's input, output and Noise Layer worlds, in
// 32-bit float at worst.
double frame_bytes(A_long width, A_long height) {
  WorkGeometry g;
  if (!work_geometry(width, height, g)) return 0.0;
  return 15.0 * 4.0 * g.work_width * g.work_height + 3.0 * 16.0 * width * height;
}

// How many frames render at once: --frames-at-once, else one for every two
// threads. One frame at a time runs its render on every thread while the
// frame before is encoded beside it, so it makes frames no faster than one
// encoder; with more frames at once, each is encoded on a thread of its own.
// On two cores one frame at a time keeps both nearly busy (bench/README.md:
// two 720p frames at once took as long, with 7 % more processor time). Never
// more than the threads, the frames, and the frames whose buffers fit half
// of the machine's memory.
int frames_at_once(const RenderOptions& options, const Plan& plan, int threads) {
  const int frames = static_cast<int>(std::min<std::size_t>(plan.frames.size(), 1024));
  int at_once = options.frames_at_once > 0 ? options.frames_at_once : threads / 2;
  at_once = std::max(1, std::min({at_once, threads, frames}));
  if (at_once == 1) return 1;
  try {
    const int n = options.downsample;
    const ImageInfo info = read_image_info(plan.frames.front().input, ReadLimits{n});
    const double bytes = frame_bytes((info.width + n - 1) / n, (info.height + n - 1) / n);
    const double memory = static_cast<double>(::sysconf(_SC_PHYS_PAGES)) * static_cast<double>(::sysconf(_SC_PAGESIZE));
    if (bytes > 0.0 && memory > 0.0) at_once = std::max(1, std::min(at_once, static_cast<int>(memory / 2.0 / bytes)));
  } catch (const FileError&) {
    // The frame fails on its own turn, with its reason.
  }
  return at_once;
}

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
    const std::string word = v.kind == ControlKind::choice ? choice_name(specs[i], std::lround(value)) : shown;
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

// Reads the arguments into `options`; an exit code when the run ends there
// (a usage fault, --help, --version).
std::optional<int> read_options(const std::vector<std::string>& args, const std::vector<ControlSpec>& specs,
                                RenderOptions& options) {
  std::string error;
  if (!parse_render_options(args, specs, options, error)) {
    say(error);
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(render_help(specs).c_str(), stdout);
    return kExitOk;
  }
  if (options.version) {
    std::puts("dirblur " VYT_VERSION);
    return kExitOk;
  }
  return std::nullopt;
}

// Refuses a bad Noise Layer before any render, and warns of one that the
// effect will not read or that it lacks. True when the effect reads the Noise
// Layer: for Noise Type Layer with a Noise Variation whose whole part is
// above 0.
bool check_noise_layer(const Plan& plan, const RenderOptions& options) {
  const bool layer_noise = layer_noise_used(options);
  if (!options.noise_layer.empty()) {
    if (!plan.sequence || plan.frames[0].noise_layer == options.noise_layer) {
      try {
        read_image_info(options.noise_layer, ReadLimits{options.downsample});
      } catch (const FileError& e) {
        throw noise_layer_error(e);
      }
    }
    if (!layer_noise)
      say("warning: the Noise Layer is used only with --noise-type layer and a --noise-variation of 1 or more");
  } else if (layer_noise) {
    say("warning: --noise-type layer without --noise-layer FILE: Noise Variation will have no effect");
  }
  return layer_noise;
}

ProgressStyle progress_style(const Plan& plan, const RenderOptions& options) {
  const bool several = plan.frames.size() > 1 || plan.sequence;
  return options.quiet                          ? ProgressStyle::none
         : several && ::isatty(STDERR_FILENO)   ? ProgressStyle::bar
         : several                              ? ProgressStyle::lines
                                                : ProgressStyle::none;
}

// How the frames of a run went.
struct RunOutcome {
  int result = kExitOk;      // the highest exit code of the frames
  std::size_t failed = 0;    // frames that failed
  std::size_t next = 0;      // the first frame not finished
  bool stopped = false;      // a frame was interrupted
};

// The limit on PNG encodes at once, for a run; lifted again after it.
struct EncodeLimit {
  explicit EncodeLimit(int encodes) { limit_png_encodes(encodes); }
  ~EncodeLimit() { limit_png_encodes(0); }
  EncodeLimit(const EncodeLimit&) = delete;
  EncodeLimit& operator=(const EncodeLimit&) = delete;
};

// Everything a run's frames share while they are made and written.
struct FrameRun {
  Effect& effect;
  const Plan& plan;
  const RenderOptions& options;
  const RunColour* colour;  // null: no colour management
  bool layer_noise;  // the effect reads the Noise Layer
  ShotReport& report;
  NoiseLayer noise;
  std::mutex claims_mu{};
  std::map<std::size_t, std::unique_ptr<OutputClaim>> claims{};

  // Makes frame i (FrameMakers::Make): skipped when written already, else
  // read, rendered and encoded.
  FrameResult make(std::size_t i, std::optional<EncodedImage>& file, FrameNotes& notes,
                   const std::function<void()>& may_render, const std::function<void()>& rendered) {
    const Frame& frame = plan.frames[i];
    FrameResult done;
    auto skipped = [&](std::string reason) {
      done.frame = frame.number;
      done.input = frame.input;
      done.output = frame.output;
      done.status = FrameResult::Status::skipped;
      done.reason = std::move(reason);
      return done;
    };
    if (already_written(plan, frame, options, [&](const std::string& text) { notes.say(text); })) return skipped("");
    if (options.skip_existing && !claim(i)) return skipped("being written by another run");
    report.starting(frame.input);
    if (options.verbose) notes.say(frame_label(plan, frame) + control_values(effect.specs, options, frame.number));
    std::optional<RenderedFrame> made;
    done = render_frame(effect.host, frame, layer_noise, options, colour, noise, notes, may_render, made);
    rendered();
    if (made) done = encode_frame(std::move(done), *made, options, file);
    return done;
  }

  // --skip-existing: frame i's output claimed for this run, until it is
  // written; false when another run is writing it. A folder where no
  // temporary file can be made is told when the frame is written.
  bool claim(std::size_t i) {
    std::unique_ptr<OutputClaim> held;
    try {
      held = claim_output(plan.frames[i].output);
      if (!held) return false;
    } catch (const FileError&) {
      return true;
    }
    const std::lock_guard<std::mutex> lock(claims_mu);
    claims[i] = std::move(held);
    return true;
  }
  void release(std::size_t i) {
    const std::lock_guard<std::mutex> lock(claims_mu);
    claims.erase(i);
  }

  // A frame's result, in frame order: said and counted.
  void account(FrameResult done, const Frame& frame, RunOutcome& outcome) {
    if (done.status == FrameResult::Status::failed) {
      done.reason = frame_label(plan, frame) + done.reason;
      ++outcome.failed;
      outcome.result = std::max(outcome.result, done.exit_code);
    }
    if (done.status == FrameResult::Status::interrupted) outcome.stopped = true;
    report.finished(done);
  }

  // Makes the frames and writes them in order until the last, a signal or
  // an interrupted frame.
  RunOutcome run(int threads, int at_once) {
    RunOutcome outcome;
    const std::vector<Frame>& frames = plan.frames;
    // With more than one thread, a frame is encoded while the next one is
    // read; with one, each frame is read, rendered and written in turn.
    const int in_flight = at_once + (threads > 1 ? 1 : 0);
    // No more PNG encodes at once than frames render at once: each holds a
    // set of the encoder's buffers, kept for the next.
    const EncodeLimit encode_limit(at_once);
    FrameMakers makers(frames.size(), at_once, in_flight, threads,
                       [this](std::size_t i, std::optional<EncodedImage>& file, FrameNotes& notes,
                              const std::function<void()>& may_render, const std::function<void()>& rendered) {
                         return make(i, file, notes, may_render, rendered);
                       });
    for (; outcome.next < frames.size() && interrupt_signal() == 0 && !outcome.stopped; ++outcome.next) {
      std::optional<EncodedImage> file;
      FrameNotes notes;
      FrameResult done = makers.take(outcome.next, file, notes);
      notes.tell(report);
      if (file) {
        done = store_frame(std::move(done), *file, options);
        reuse_file_bytes(std::move(file->bytes));
      }
      release(outcome.next);
      account(std::move(done), frames[outcome.next], outcome);
    }
    return outcome;
  }
};

// Ends a run: the count of failed frames, the signal that stopped it, the
// --json summary; the run's exit code.
int finish(const Plan& plan, const RenderOptions& options, ShotReport& report, RunOutcome outcome,
           std::chrono::steady_clock::time_point started) {
  const std::size_t count = plan.frames.size();
  report.end();
  if (count > 1 && outcome.failed > 0)
    say(std::to_string(outcome.failed) + " of " + std::to_string(count) + " frames failed");
  // A signal that came after the last frame was written stops nothing.
  const int signal = outcome.next < count || outcome.stopped ? interrupt_signal() : 0;
  if (signal != 0) {
    outcome.result = interrupted_exit_code(signal);
    say("interrupted by " + signal_name(signal) + ": " + report.done_text());
  }
  if (options.json) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fputs(report.json(seconds, outcome.result, signal != 0 ? signal_name(signal) : "").c_str(), stdout);
    std::fflush(stdout);
  }
  return outcome.result;
}

int run(const std::vector<std::string>& args) {
  const auto started = std::chrono::steady_clock::now();
  // The module is asked for its controls before the flags are read.
  Effect effect(module_path());
  standalone::Host& host = effect.host;
  RenderOptions options;
  if (const std::optional<int> ended = read_options(args, effect.specs, options)) return *ended;
  const std::shared_ptr<const RunColour> colour = RunColour::make(options);

  const Plan plan = plan_frames(options);
  for (const std::string& warning : plan.warnings) say("warning: " + warning);
  OutputFolder folder(plan, options);
  if (options.no_clobber && !options.skip_existing)
    for (const Frame& f : plan.frames)
      if (exists(f.output))
        throw CommandError{shown_name(f.output) + ": exists, and --no-clobber keeps it (see also --skip-existing)",
                           kExitUsage};
  // --skip-existing decides each frame just before it would render, so that
  // frames another run has finished meanwhile are not rendered again.
  if (options.dry_run) return dry_run(plan, options);
  const bool layer_noise = check_noise_layer(plan, options);

  const int threads = options.threads > 0 ? options.threads : usable_cpus();
  const int at_once = frames_at_once(options, plan, threads);
  set_threads(host, threads);
  // The host's pixel iteration: its threads too are shared by the frames.
  host.options.iterate_threads = std::max(1, threads / at_once);
  set_controls(host, options);
  // Every check has passed: the folder is made (and removed again should
  // the run write nothing into it), and a signal now stops the run between
  // frames.
  const InterruptCatcher catcher;
  folder.make();

  ShotReport report(plan.frames.size(), progress_style(plan, options));
  FrameRun frames{effect, plan, options, colour.get(), layer_noise, report, NoiseLayer()};
  const RunOutcome outcome = frames.run(threads, at_once);
  return finish(plan, options, report, outcome, started);
}

}  // namespace
}  // namespace tool

int run_render(int argc, char** argv) {
  return tool::run_command("render", [&] { return tool::run(std::vector<std::string>(argv + 1, argv + argc)); });
}
