/*
 * Loads the effect module into the host and renders single frames with it. Constructing an Effect
 * sets the module up and learns its controls; set_threads and set_controls then prepare its host,
 * and render_effect turns one FrameRequest into a new world. NoiseLayer and frame_part supply
 * optional pieces of that request: the layer's world and the rect of a region. Faults travel as
 * exceptions up to run_command, which turns them into a message and an exit code.
 */
#include "tool/effect_render.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "effect/controls.h"
#include "effect/work_geometry.h"
#include "standalone/module.h"
#include "tool/commands.h"
#include "tool/io/image_io.h"

namespace tool {
namespace {

standalone::Module load(const std::string& module) {
  try {
    return standalone::load_module(module);
  } catch (const standalone::ModuleError& e) {
    throw CommandError{shown_name(e.what()), kExitUsage};
  }
}

}  // namespace

// The module's parallel loops run on the OpenMP runtime, which reads
// OMP_NUM_THREADS when it starts. Another library of this process may have
// started it already, before the module is loaded, so the count is also set
// on the runtime itself, for the thread that calls the effect.
void set_openmp_threads(int threads) {
  for (const char* runtime : {"libgomp.so.1", "libomp.so"}) {
    // RTLD_NOLOAD yields a handle only when the runtime is already in the process, so none is
    // loaded just to be told a count. The handle still adds a reference, which dlclose gives back.
    void* library = ::dlopen(runtime, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) continue;
    using SetThreads = void (*)(int);
    if (void* symbol = ::dlsym(library, "omp_set_num_threads")) reinterpret_cast<SetThreads>(symbol)(threads);
    ::dlclose(library);
  }
}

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

// The order of the handlers matters: filesystem_error derives from std::exception and would end in
// the general handler if that came first. CommandError has no such base, so it needs a handler of
// its own.
int run_command(const char* name, const std::function<int()>& body) {
  const auto say = [&](const std::string& text) { std::fprintf(stderr, "dirblur %s: %s\n", name, text.c_str()); };
  try {
    return body();
  } catch (const CommandError& e) {
    say(e.message);
    return e.exit_code;
  } catch (const FileError& e) {
    say(e.what());
    return exit_code(e.fault);
  } catch (const std::filesystem::filesystem_error& e) {  // the file and the reason, not the library's wording
    say(shown_name(e.path1().string()) + ": " + e.code().message());
    return kExitFailed;
  } catch (const std::exception& e) {
    say(e.what());
    return kExitFailed;
  }
}

std::string error_name(PF_Err err) {
  static const std::pair<PF_Err, const char*> kNames[] = {
      {PF_Err_OUT_OF_MEMORY, "PF_Err_OUT_OF_MEMORY"},
      {PF_Err_INTERNAL_STRUCT_DAMAGED, "PF_Err_INTERNAL_STRUCT_DAMAGED"},
      {PF_Err_INVALID_INDEX, "PF_Err_INVALID_INDEX"},
      {PF_Err_UNRECOGNIZED_PARAM_TYPE, "PF_Err_UNRECOGNIZED_PARAM_TYPE"},
      {PF_Err_INVALID_CALLBACK, "PF_Err_INVALID_CALLBACK"},
      {PF_Err_BAD_CALLBACK_PARAM, "PF_Err_BAD_CALLBACK_PARAM"},
      {PF_Interrupt_CANCEL, "PF_Interrupt_CANCEL"},
  };
  for (const auto& [code, name] : kNames)
    if (code == err) return name;
  return "error " + std::to_string(err);
}

// The steps depend on each other: checked_memory is switched off before setup runs, setup must
// succeed before the controls are learnt, and the specs are made from what was learnt.
Effect::Effect(const std::string& module) : host(load(module)) {
  host.options.checked_memory = false;
  const PF_Err err = host.setup();
  if (err != PF_Err_NONE)
    throw CommandError{shown_name(module) + ": the effect's setup failed: " + error_name(err), kExitFailed};
  registration = learn_controls(host);
  specs = control_specs(registration);
}

// iterate_threads belongs to this host, the environment variable to the whole process. The count
// set on a running OpenMP runtime holds for the calling thread, so call this on the thread that
// will render.
void set_threads(standalone::Host& host, int threads) {
  // For the OpenMP runtime, should it start later.
  ::setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
  set_openmp_threads(threads);
  set_exr_threads(threads);
  set_png_threads(threads);
  host.options.iterate_threads = threads;
}

std::vector<standalone::Keyframe> host_keys(const ControlValue& v, const RenderOptions& options) {
  std::vector<standalone::Keyframe> keys;
  // Times count units of 1 / time_scale seconds: with a time_step of 1001 and a time_scale of
  // 24000, frame 10 falls at 10010 / 24000 s. render_effect computes the current time the same
  // way, so a key lands exactly on its frame.
  for (const ControlKey& k : v.keys)
    keys.push_back({static_cast<A_long>(k.frame * options.rate.time_step),
                    static_cast<A_u_long>(options.rate.time_scale),
                    v.kind == ControlKind::real ? k.real : static_cast<double>(k.fixed)});
  return keys;
}

void set_controls(standalone::Host& host, const RenderOptions& options) {
  for (const ControlValue& v : options.controls) {
    if (!v.keys.empty()) {
      host.animate(v.param_index, host_keys(v, options));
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

// Each control is tested over its own keys, so the answer can be true although no single frame has
// both, as with Layer at one key and a varying Noise Variation only at a later one.
bool layer_noise_used(const RenderOptions& options) {
  auto ever = [](const ControlValue& v, auto test) {
    if (v.keys.empty()) return test(v.fixed);
    return std::any_of(v.keys.begin(), v.keys.end(), [&](const ControlKey& k) { return test(k.fixed); });
  };
  return ever(control(options, DB_NOISE_TYPE), [](std::int32_t type) { return type == NOISE_TYPE_LAYER; }) &&
         ever(control(options, DB_NOISE_VARIATION), [](std::int32_t variation) { return noise_varies(variation); });
}

FileError noise_layer_error(const FileError& e) { return FileError("the Noise Layer " + std::string(e.what()), e.fault); }

// Keeps one world, keyed by path, depth and n. The lock is dropped while the file is read, so a
// frame that finds its layer here need not wait for another's read; two frames that miss together
// both read, and the later store stays. A replaced world lives on through the shared_ptr of a
// frame still using it.
std::shared_ptr<const standalone::World> NoiseLayer::world(const std::string& path, int depth, int n,
                                                           const RunColour* colour, int threads) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (world_ && depth_ == depth && n_ == n && path_ == path) return world_;
  }
  std::shared_ptr<const standalone::World> read;
  try {
    read = std::make_shared<const standalone::World>(
        downsample(colour != nullptr ? colour->read_layer(path, depth, ReadLimits{n}, threads)
                                     : read_image(path, depth, ReadLimits{n}).world,
                   n));
  } catch (const FileError& e) {
    throw noise_layer_error(e);
  }
  std::lock_guard<std::mutex> lock(mu_);
  world_ = read;
  depth_ = depth;
  n_ = n;
  path_ = path;
  return read;
}


std::pair<A_long, A_long> required_noise_size(const FrameRequest& frame) {
  // The factor as the effect derives it from the scale 1/n that it is told.
  const float scale = 1.0f / static_cast<float>(frame.n);
  return {static_cast<A_long>(noise_layer_side(frame.full_width, scale)),
          static_cast<A_long>(noise_layer_side(frame.full_height, scale))};
}

namespace {

// The corner of the world's pixel (0, 0) in display-window coordinates.
std::pair<long long, long long> world_corner(const ImageMeta& meta) {
  if (!meta.has_windows) return {0, 0};
  return {std::min(meta.display_window.x_min, meta.data_window.x_min),
          std::min(meta.display_window.y_min, meta.data_window.y_min)};
}

// Division in C++ truncates towards zero, which would round negative coordinates up; this rounds
// down for a positive n: -3 by 2 gives -((3 + 1) / 2) = -2, not -1.
long long floor_div(long long a, long long n) { return a >= 0 ? a / n : -((-a + n - 1) / n); }

}  // namespace

std::optional<FramePart> frame_part(const RenderOptions::Region& region, const ImageMeta& full_meta,
                                    A_long full_width, A_long full_height, const Image& reduced, int n) {
  // At full resolution, in the world's pixels.
  const auto [ux, uy] = world_corner(full_meta);
  long long left = 0, top = 0, right = full_width, bottom = full_height;
  // With a display x_min of 0, a data x_min of -10 and a display width of 1920, ux is -10 and the
  // frame spans 10 to 1930 in the world's pixels.
  if (full_meta.has_windows) {
    const Box& d = full_meta.display_window;
    left = d.x_min - ux;
    top = d.y_min - uy;
    right = left + d.width();
    bottom = top + d.height();
  }
  const long long x = region.x - ux, y = region.y - uy;
  const long long l = std::max(left, x), t = std::max(top, y);
  const long long r = std::min(right, x + region.width), b = std::min(bottom, y + region.height);
  if (l >= r || t >= b) return std::nullopt;
  FramePart part;
  part.cut = l != x || t != y || r != x + region.width || b != y + region.height;
  // Reduced with the frame, cut to the reduced world.
  const long long rl = floor_div(l, n), rt = floor_div(t, n);
  // The far edge rounds up and the near one down, so a reduced pixel that the region touches is
  // kept: at n = 4, 5 to 11 becomes 1 to 3, which covers 4 to 12. The reduced world's size caps
  // it.
  const long long rr = std::min<long long>(floor_div(r + n - 1, n), reduced.world.width());
  const long long rb = std::min<long long>(floor_div(b + n - 1, n), reduced.world.height());
  part.rect = PF_LRect{static_cast<A_long>(rl), static_cast<A_long>(rt), static_cast<A_long>(rr),
                       static_cast<A_long>(rb)};
  const auto [vx, vy] = world_corner(reduced.meta);
  // A Box includes its last pixel while rect's right and bottom are one past it, hence the - 1:
  // from a corner of 0, columns 1 to 3 give x 1 to 2.
  part.window = Box{static_cast<int>(vx + rl), static_cast<int>(vy + rt), static_cast<int>(vx + rr - 1),
                    static_cast<int>(vy + rb - 1)};
  return part;
}

// The request only points at the input and the noise layer, so both must live until the render
// returns. The full size goes along because the input is already reduced.
standalone::World render_effect(standalone::Host& host, const FrameRequest& frame, const std::string& input) {
  standalone::RenderRequest request;
  request.input = frame.input;
  request.depth = frame.depth;
  request.downsample_x = PF_RationalScale{1, static_cast<A_u_long>(frame.n)};
  request.downsample_y = request.downsample_x;
  request.full_width = frame.full_width;
  request.full_height = frame.full_height;
  request.time_scale = static_cast<A_u_long>(frame.rate.time_scale);
  request.time_step = frame.rate.time_step;
  request.current_time = static_cast<A_long>(frame.frame * frame.rate.time_step);
  request.noise_layer = frame.noise_layer;
  request.rect = frame.rect;
  const A_long width = frame.rect ? frame.rect->right - frame.rect->left : frame.input->width();
  const A_long height = frame.rect ? frame.rect->bottom - frame.rect->top : frame.input->height();
  standalone::World output(width, height, frame.depth);
  const PF_Err err = host.render(request, output);
  if (err != PF_Err_NONE)
    throw CommandError{
        shown_name(input) + ": the render failed: " + error_name(err) + " (" + std::to_string(err) + ")", kExitFailed};
  return output;
}

}  // namespace tool
