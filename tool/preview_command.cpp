// dirblur preview: a page served on 127.0.0.1 that shows the effect on a
// frame while its controls move, and saves the settings that `dirblur
// render --settings` reads. The frames render through our host as `dirblur
// render` renders them (tool/effect_render.h): at full resolution the page's
// image is the file that the render writes, byte for byte.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "effect/controls.h"
#include "tool/colour/colour.h"
#include "tool/commands.h"
#include "tool/cpus.h"
#include "tool/effect_render.h"
#include "tool/frame_colour.h"
#include "tool/frame_plan.h"
#include "tool/io/image_io.h"
#include "tool/options.h"
#include "tool/preview_page.h"
#include "tool/text.h"

namespace fs = std::filesystem;

namespace tool {
namespace {

const char kPreviewHelp[] =
    "Usage: dirblur preview INPUT [--settings FILE] [--noise-layer FILE] [--port N]\n"
    "                       [--working-space NAME] [--input-space NAME] [--output-space NAME]\n"
    "                       [--ocio CONFIG]\n"
    "\n"
    "Serves a page on this machine (127.0.0.1 only) that shows the effect on INPUT\n"
    "while you move its controls, and prints its address, which holds a random\n"
    "token that every request must carry. INPUT is an image file or a numbered\n"
    "sequence (shot.####.exr); a frame slider then picks the frame, and keyframes\n"
    "of the settings apply at that frame. \"Save settings\" downloads the settings\n"
    "in the format that `dirblur render --settings FILE` and `dirblur farm submit`\n"
    "read. The images are shown through a view of the colour configuration (the\n"
    "default view of its sRGB display unless another is chosen on the page), with\n"
    "an exposure and a gamma for viewing only. Serves until Ctrl-C.\n"
    "\n"
    "  --settings FILE      start from these settings (read as `dirblur render` reads\n"
    "                       them: the same checks and messages)\n"
    "  --noise-layer FILE   the Noise Layer (a numbered pattern for a sequence)\n"
    "  --port N             the port (1 to 65535; default: a free one)\n"
    "  --working-space NAME, --input-space NAME, --output-space NAME, --ocio CONFIG\n"
    "                       colour management, as `dirblur render` takes them\n"
    "  -h, --help           this text\n";

// The largest request body: the settings of a long keyed shot (every
// control keyed on each of 10,000 frames is about 4 MiB) fit; the page is
// told it and refuses larger ones itself.
constexpr std::size_t kMaxBody = std::size_t{8} << 20;
// The time that one update while a slider moves should take at most.
constexpr double kDragSeconds = 0.1;

void say(const std::string& text) { std::fprintf(stderr, "dirblur preview: %s\n", text.c_str()); }


std::string random_token() {
  std::random_device random;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    token += part;
  }
  return token;
}

// Compares in a time that does not depend on where the texts differ.
bool same_token(const std::string& given, const std::string& token) {
  if (given.size() != token.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

// The words of a settings text split into controls ("--flag" and its value
// text, in the order given) and every other word, kept as it stands.
struct SplitWords {
  std::vector<std::pair<std::string, std::string>> controls;
  std::vector<std::string> others;
};

SplitWords split_words(const std::vector<ControlSpec>& specs, const std::vector<std::string>& words) {
  SplitWords split;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const std::size_t eq = word.find('=');
    const std::string flag = word.compare(0, 2, "--") == 0 && eq != std::string::npos ? word.substr(0, eq) : word;
    const bool control = std::any_of(specs.begin(), specs.end(), [&](const ControlSpec& s) { return s.flag == flag; });
    if (control && flag != word) {
      split.controls.emplace_back(flag, word.substr(eq + 1));
    } else if (control) {  // its value, or none (which the parser then refuses)
      split.controls.emplace_back(flag, i + 1 < words.size() ? words[++i] : std::string());
    } else {
      split.others.push_back(word);
    }
  }
  return split;
}

struct Reply {
  int status = 200;
  std::string body;
  std::string type = "text/plain; charset=utf-8";
  std::map<std::string, std::string> headers;
};

Reply text_reply(int status, const std::string& text) {
  Reply r;
  r.status = status;
  r.body = text + "\n";
  return r;
}

enum class Mode { drag, full };

// How the page shows an image, for viewing only: a view of the colour
// configuration (its position in ColourConfig::views()), an exposure in
// stops and a gamma.
struct Viewing {
  std::size_t view = 0;
  double exposure = 0.0;
  double gamma = 1.0;
};

// The viewing asked for by a request's view, exposure and gamma; false when
// one is not a number within its range.
bool viewing_of(const httplib::Request& req, std::size_t views, std::size_t default_view, Viewing& viewing) {
  const auto number = [&](const char* name, double fallback, double lo, double hi, double& value) {
    const std::string text = req.get_param_value(name);
    if (text.empty()) {
      value = fallback;
      return true;
    }
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return *end == '\0' && value >= lo && value <= hi;
  };
  double view = 0.0;
  if (!number("view", static_cast<double>(default_view), 0, static_cast<double>(views) - 1, view) ||
      view != std::floor(view))
    return false;
  viewing.view = static_cast<std::size_t>(view);
  return number("exposure", 0.0, -20.0, 20.0, viewing.exposure) && number("gamma", 1.0, 0.1, 10.0, viewing.gamma);
}

// One render that the page asked for.
struct Job {
  std::uint64_t id = 0;
  RenderOptions options;
  std::string settings;  // the page's words, as sent
  Frame frame;
  Mode mode = Mode::full;
  Viewing viewing;
  // A loupe's or zoomed view's part of the frame, in the shown frame's
  // full-resolution pixels: rendered alone, at full resolution.
  std::optional<RenderOptions::Region> region;
};

// Renders only the latest request: a request that waits is replaced by the
// next one, and a render that a newer request overtakes while it runs is
// dropped when it finishes. Each request gets its image or 409.
class LatestOnly {
 public:
  Reply submit(Job job) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t id = job.id = ++latest_;
    if (waiting_) done_[waiting_->id] = overtaken();
    waiting_ = std::move(job);
    changed_.notify_all();
    changed_.wait(lock, [&] { return done_.count(id) != 0 || stopping_; });
    if (done_.count(id) == 0) return text_reply(503, "the preview is stopping");
    Reply reply = std::move(done_[id]);
    done_.erase(id);
    return reply;
  }

  // Runs the jobs on this thread until stop().
  template <class Work>
  void serve(Work&& work) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return waiting_.has_value() || stopping_; });
      if (stopping_) return;
      Job job = std::move(*waiting_);
      waiting_.reset();
      lock.unlock();
      Reply reply = work(job);
      lock.lock();
      done_[job.id] = job.id == latest_ ? std::move(reply) : overtaken();
      changed_.notify_all();
    }
  }

  void stop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }

 private:
  static Reply overtaken() { return text_reply(409, "overtaken by a newer request"); }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t latest_ = 0;
  std::optional<Job> waiting_;
  std::map<std::uint64_t, Reply> done_;
  bool stopping_ = false;
};

// A frame is read as `dirblur render -o out.png` reads it: the layer asked
// for, and no other channels (a PNG file has no place for them).
ReadLimits read_limits(const RenderOptions& options) { return input_limits(options, false); }

class Preview {
 public:
  Preview(Effect& effect, std::vector<std::string> base_words, const std::string& folder)
      : effect_(effect), base_words_(std::move(base_words)), folder_(folder) {}

  // The colour management of the command line (null: none), the
  // configuration whose views show the images, and the threads that convert.
  void set_colour(std::shared_ptr<const RunColour> colour, std::shared_ptr<const ColourConfig> config, int threads) {
    colour_ = std::move(colour);
    config_ = std::move(config);
    views_ = config_->views();
    const DisplayView chosen = config_->default_view();
    for (std::size_t i = 0; i < views_.size(); ++i)
      if (views_[i].display == chosen.display && views_[i].view == chosen.view) default_view_ = i;
    threads_ = threads;
  }
  const std::vector<DisplayView>& views() const { return views_; }
  std::size_t default_view() const { return default_view_; }
  // The space the effect renders in, "" without colour management.
  std::string working_space() const { return colour_ ? colour_->working() : std::string(); }

  // The options of the command line with the page's control words after
  // them, checked as `dirblur render` checks them; false with its message.
  bool options(const std::string& body, RenderOptions& options, Plan& plan, std::string& error) const {
    std::vector<std::string> words;
    std::istringstream in(body);
    if (!settings_words(in, words)) {
      error = "the page's settings cannot name a settings file";
      return false;
    }
    const SplitWords split = split_words(effect_.specs, words);
    if (!split.others.empty()) {
      error = "the page may set only the controls, not '" + shown_name(split.others[0]) + "'";
      return false;
    }
    std::vector<std::string> all = base_words_;
    all.insert(all.end() - 2, words.begin(), words.end());  // before "--" INPUT
    if (!parse_render_options(all, effect_.specs, options, error)) return false;
    try {
      plan = plan_frames(options);
    } catch (const CommandError& e) {
      error = e.message;
      return false;
    } catch (const FileError& e) {
      error = e.what();
      return false;
    }
    return true;
  }

  // Renders a job; on the render thread only.
  Reply render(const Job& job) {
    const auto started = std::chrono::steady_clock::now();
    try {
      const Image& full = full_image(job.frame.input, job.options);
      const int base = job.options.downsample;
      const int n = job.region ? 1 : job.mode == Mode::drag ? drag_factor(full.world, base) : base;
      const Image& input = reduced(n);
      ImageMeta meta = input.meta;
      std::optional<FramePart> part;
      if (job.region) {
        // The shown frame is the display window: its corner is (0, 0).
        RenderOptions::Region g = *job.region;
        if (full.meta.has_windows) {
          g.x += full.meta.display_window.x_min;
          g.y += full.meta.display_window.y_min;
        }
        part = frame_part(g, full.meta, full.world.width(), full.world.height(), input, 1);
        if (!part) return text_reply(422, "the region lies outside the frame");
        meta.has_windows = true;
        meta.display_window = meta.data_window = part->window;
      }
      // A request that differs only in how it is viewed is not rendered again.
      const std::string key = job.settings + "\n" + std::to_string(job.frame.number) + "\n" + std::to_string(n) +
                              (part ? "\n" + region_text(*job.region) : std::string());
      const bool again = key != output_key_;
      if (again) {
        output_key_.clear();
        output_ = render_output(job, full, input, n, part);
        output_key_ = key;
      }
      WriteOptions write = job.options.write;
      // While a slider moves the image is made quickly; at full size it is
      // the render's file when the view shows the file's values as stored.
      if (job.mode == Mode::drag) write.png_compression = 1;
      Reply reply;
      reply.body = encode(viewed(output_, output_space_, job.viewing), meta, write, "after.png");
      reply.type = "image/png";
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      if (again && !part) measured(job.mode, n, seconds);
      reply.headers["X-Render-Ms"] = std::to_string(static_cast<long>(seconds * 1000 + 0.5));
      reply.headers["X-Downsample"] = std::to_string(n);
      if (part) {
        // Where the part lies in the shown frame.
        const long long dx = full.meta.has_windows ? full.meta.display_window.x_min : 0;
        const long long dy = full.meta.has_windows ? full.meta.display_window.y_min : 0;
        reply.headers["X-Region"] = std::to_string(part->window.x_min - dx) + "," +
                                    std::to_string(part->window.y_min - dy) + "," +
                                    std::to_string(part->window.width()) + "," +
                                    std::to_string(part->window.height());
      }
      reply.headers["X-Frame"] = std::to_string(job.frame.number);
      return reply;
    } catch (const CommandError& e) {
      return text_reply(422, e.message);
    } catch (const FileError& e) {
      return text_reply(422, e.what());
    } catch (const ColourError& e) {
      return text_reply(422, e.what());
    } catch (const std::exception& e) {
      return text_reply(500, shown_name(job.frame.input) + ": the render failed: " + e.what());
    }
  }

  // The frame as the effect receives it at the options' resolution, before
  // the effect, shown as asked; on any server thread.
  Reply before(const Frame& frame, const RenderOptions& options, const Viewing& viewing) {
    const std::lock_guard<std::mutex> lock(before_mutex_);
    try {
      if (before_input_ != frame.input) {
        std::string space;
        Image image = downsample(read_frame(frame.input, options, space, before_colour_), options.downsample);
        before_meta_ = std::move(image.meta);
        before_world_ = std::move(image.world);
        before_space_ = space;
        before_input_ = frame.input;
      }
      Reply reply;
      reply.body = encode(viewed(before_world_, before_space_, viewing), before_meta_, options.write, "before.png");
      reply.type = "image/png";
      return reply;
    } catch (const FileError& e) {
      return text_reply(422, e.what());
    } catch (const ColourError& e) {
      return text_reply(422, e.what());
    }
  }

 private:
  // The frame's output world, rendered, and out of the working space.
  standalone::World render_output(const Job& job, const Image& full, const Image& input, int n,
                                  const std::optional<FramePart>& part) {
    FrameRequest request;
    if (part) request.rect = part->rect;
    request.input = &input.world;
    request.full_width = full.world.width();
    request.full_height = full.world.height();
    request.depth = full.world.depth();
    request.n = n;
    request.rate = job.options.rate;
    request.frame = job.frame.number;
    if (layer_noise_used(job.options) && !job.frame.noise_layer.empty()) {
      NoiseLayer& layer = noise_[n == job.options.downsample ? 0 : 1];
      request.noise_layer = layer.world(job.frame.noise_layer, request.depth, n, colour_.get(), threads_).get();
    }
    set_controls(effect_.host, job.options);
    standalone::World output = render_effect(effect_.host, request, job.frame.input);
    if (colour_) {
      output_space_ = full_colour_.output_space;
      return colour_->finish(std::move(output), full_colour_, threads_);
    }
    output_space_ = full_space_;
    return output;
  }

  // A frame read as `dirblur render` reads it (in the working space with
  // colour management); `space` is the space it is then in, `colour` how its
  // result is written.
  Image read_frame(const std::string& path, const RenderOptions& options, std::string& space, ColourFrame& colour) {
    if (colour_) {
      colour = colour_->read(path, read_limits(options), threads_, false);
      space = colour_->working();
      return std::move(colour.image);
    }
    Image image = read_image(path, options.depth, read_limits(options));
    space = viewing_space(*config_, image.meta, read_image_info(path, read_limits(options)).depth);
    return image;
  }

  // A world shown through the view: 8 bits of the display's values. The
  // view of an 8-bit sRGB image through an sRGB display gives its bytes back.
  standalone::World viewed(const standalone::World& world, const std::string& space, const Viewing& viewing) const {
    const Conversion view = space.empty() ? Conversion()
                                          : config_->view(space, views_[viewing.view], viewing.exposure, viewing.gamma);
    if (view.identity() && world.depth() == 8) return world;
    return view.apply_to_8bit(world.depth() == 32 ? world : to_float(world), threads_);
  }

  const Image& full_image(const std::string& path, const RenderOptions& options) {
    if (full_path_ != path || full_depth_ != options.depth || full_layer_ != options.layer || !full_) {
      full_.reset();
      reduced_.clear();
      output_key_.clear();
      full_ = read_frame(path, options, full_space_, full_colour_);
      full_path_ = path;
      full_depth_ = options.depth;
      full_layer_ = options.layer;
    }
    return *full_;
  }

  // The frame at 1/n as `dirblur render --downsample n` reads it.
  const Image& reduced(int n) {
    auto at = reduced_.find(n);
    if (at == reduced_.end()) at = reduced_.emplace(n, downsample(Image(*full_), n)).first;
    return at->second;
  }

  // The factor (from `base` to 16) for an update while a slider moves. The
  // effect's time goes about with the pixels, 1/n^2: the first one follows
  // from the last full render, the next from the last update, up at once
  // when it was too slow and down a step when it was fast enough one step
  // lower, so that it settles instead of swinging.
  int drag_factor(const standalone::World& full, int base) const {
    int n = drag_n_;
    if (n == 0) {
      const double pixels = static_cast<double>(full.width()) * full.height();
      const double seconds = full_seconds_ > 0 ? full_seconds_ : kDragSeconds * pixels / 250000.0;
      n = static_cast<int>(std::ceil(base * std::sqrt(seconds / kDragSeconds)));
    }
    return std::min(16, std::max(base, n));
  }

  void measured(Mode mode, int n, double seconds) {
    if (mode == Mode::full) {
      full_seconds_ = seconds;
      return;
    }
    const double ideal = n * std::sqrt(seconds / kDragSeconds);
    if (ideal > n)
      drag_n_ = static_cast<int>(std::ceil(ideal));
    else if (ideal < n - 1)
      drag_n_ = n - 1;
    else
      drag_n_ = n;
  }

  // The world as `dirblur render` writes it to a PNG file, in memory.
  std::string encode(const standalone::World& world, const ImageMeta& meta, const WriteOptions& write,
                     const char* name) const {
    const std::vector<unsigned char> bytes = encode_image(world, meta, folder_ + "/" + name, write).bytes;
    return std::string(bytes.begin(), bytes.end());
  }

  Effect& effect_;
  const std::vector<std::string> base_words_;
  const std::string folder_;
  std::optional<Image> full_;
  std::string full_path_;
  int full_depth_ = -1;
  std::string full_layer_;
  std::map<int, Image> reduced_;
  NoiseLayer noise_[2];  // at full resolution, while dragging
  double full_seconds_ = 0;  // of the last full render; 0: none yet
  int drag_n_ = 0;           // the factor of the last update while dragging; 0: none yet
  std::mutex before_mutex_;
  std::string before_input_, before_space_;
  standalone::World before_world_;
  ImageMeta before_meta_;
  ColourFrame before_colour_;
  std::shared_ptr<const RunColour> colour_;
  std::shared_ptr<const ColourConfig> config_;
  std::vector<DisplayView> views_;
  std::size_t default_view_ = 0;
  int threads_ = 1;
  std::string full_space_;    // the space of full_
  ColourFrame full_colour_;   // how full_'s result is written, with colour management
  std::string output_key_;    // the settings, frame and factor of output_; empty: none
  standalone::World output_;  // the last render's result, in output_space_
  std::string output_space_;
};

// What the page is built from: the controls as the module registers them,
// the flags that set them, their values and the frames.
std::string setup_json(const Effect& effect, const Plan& plan, const std::vector<std::pair<std::string, std::string>>& values,
                       const std::string& input, const std::string& noise_layer, const Preview& preview) {
  std::ostringstream s;
  s << "{\"views\": [";
  for (std::size_t i = 0; i < preview.views().size(); ++i)
    s << (i ? ", " : "") << json_string(preview.views()[i].display + " / " + preview.views()[i].view);
  s << "], \"view\": " << preview.default_view() << ", \"working_space\": " << json_string(preview.working_space());
  s << ", \"input\": " << json_string(shown_name(fs::path(input).filename().string()))
    << ", \"noise_layer\": " << json_string(shown_name(fs::path(noise_layer).filename().string()))
    << ", \"noise_types\": " << json_strings(effect.registration.noise_types)
    << ", \"settings_limit\": " << kMaxBody << ", \"frames\": [";
  for (std::size_t i = 0; i < plan.frames.size(); ++i) s << (i ? ", " : "") << plan.frames[i].number;
  s << "], \"controls\": [";
  bool first = true;
  for (const RegisteredControl& c : effect.registration.controls) {
    if (c.param_type == PF_Param_GROUP_END) continue;
    s << (first ? "\n" : ",\n") << "{\"index\": " << c.index << ", \"name\": " << json_string(c.name)
      << ", \"type\": " << json_string(c.type) << ", \"group\": " << json_string(c.group)
      << ", \"unit\": " << json_string(c.unit);
    first = false;
    if (c.has_valid) s << ", \"valid\": [" << decimal_text(c.valid.min) << ", " << decimal_text(c.valid.max) << "]";
    if (c.has_slider) s << ", \"slider\": [" << decimal_text(c.slider.min) << ", " << decimal_text(c.slider.max) << "]";
    if (c.has_default) s << ", \"default\": " << decimal_text(c.dephault);
    if (c.precision >= 0) s << ", \"precision\": " << c.precision;
    if (!c.choices.empty()) s << ", \"choices\": " << json_strings(c.choices);
    if (!c.shown.empty()) {
      s << ", \"shown\": [";
      for (std::size_t i = 0; i < c.shown.size(); ++i) s << (i ? ", " : "") << (c.shown[i] ? "true" : "false");
      s << "]";
    }
    for (const ControlSpec& spec : effect.specs) {
      if (spec.param_index != c.index) continue;
      std::string value;
      for (const auto& [flag, text] : values)
        if (flag == spec.flag) value = text;
      s << ", \"flag\": " << json_string(spec.flag) << ", \"label\": " << json_string(spec.name);
      if (!value.empty()) s << ", \"value\": " << json_string(value);
    }
    s << "}";
  }
  s << "]}\n";
  return s.str();
}

bool allowed_host(const std::string& host, int port) {
  const std::string p = ":" + std::to_string(port);
  return host == "127.0.0.1" + p || host == "localhost" + p || host == "127.0.0.1" || host == "localhost";
}

// Reads a request's body, at most kMaxBody bytes: whatever its encoding
// (a chunked body states no length beforehand), reading stops there.
bool read_body(const httplib::ContentReader& reader, std::string& body) {
  bool fits = true;
  reader([&](const char* data, std::size_t size) {
    fits = body.size() + size <= kMaxBody;
    if (fits) body.append(data, size);
    return fits;
  });
  return fits;
}

// The rest of the body is not read: the connection closes after the reply.
Reply too_large() {
  Reply reply = text_reply(413, "the request is larger than " + std::to_string(kMaxBody) + " bytes");
  reply.headers["Connection"] = "close";
  return reply;
}

void send(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name.c_str(), value);
  res.set_content(reply.body, reply.type.c_str());
}

struct Arguments {
  std::string input, settings, noise_layer;
  std::vector<std::string> colour;  // the colour flags and their values, as `dirblur render` takes them
  int port = 0;
  bool help = false;
};

Arguments parse_arguments(const std::vector<std::string>& args) {
  Arguments a;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](const char* what) {
      if (i + 1 >= args.size()) throw CommandError{arg + " needs " + what, kExitUsage};
      return args[++i];
    };
    if (arg == "-h" || arg == "--help") {
      a.help = true;
    } else if (arg == "--settings") {
      a.settings = value("a file name");
    } else if (arg == "--noise-layer") {
      a.noise_layer = value("a file name");
    } else if (arg == "--ocio" || arg == "--working-space" || arg == "--input-space" || arg == "--output-space") {
      a.colour.insert(a.colour.end(), {arg, value(arg == "--ocio" ? "a file name" : "the name of a colour space")});
    } else if (arg == "--port") {
      const std::string text = value("a number");
      char* end = nullptr;
      const long port = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || port < 1 || port > 65535)
        throw CommandError{"--port: '" + shown_name(text) + "' is not a port (1 to 65535)", kExitUsage};
      a.port = static_cast<int>(port);
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw CommandError{"unknown option '" + shown_name(arg) + "' (see dirblur preview --help)", kExitUsage};
    } else if (!a.input.empty()) {
      throw CommandError{"one input only: '" + shown_name(arg) + "' (see dirblur preview --help)", kExitUsage};
    } else {
      a.input = arg;
    }
  }
  if (!a.help && a.input.empty()) throw CommandError{"no input given (see dirblur preview --help)", kExitUsage};
  return a;
}

// A folder of our own for the images as they are encoded; removed at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "dirblur-preview-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw CommandError{"cannot make a temporary folder in " + fs::temp_directory_path().string(), kExitFailed};
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The file that "Save settings" downloads: the other flags of the settings
// file the preview started from, then every control as the page sets it.
std::string saved_settings(const SplitWords& file_words, const std::vector<ControlSpec>& specs,
                           const std::string& body) {
  std::vector<std::string> words;
  std::istringstream in(body);
  settings_words(in, words);
  std::string text = "# dirblur settings, saved by dirblur preview: dirblur render INPUT -o OUTPUT --settings FILE\n";
  for (std::size_t i = 0; i < file_words.others.size(); ++i)
    text += settings_word(file_words.others[i]) + (i + 1 < file_words.others.size() ? " " : "\n");
  for (const auto& [flag, value] : split_words(specs, words).controls) text += flag + " " + settings_word(value) + "\n";
  return text;
}

// Every request must carry the token and name this machine as its Host (a
// page of another site reaching 127.0.0.1 through a DNS name of its own
// names that name).
void guard(httplib::Server& server, const std::string& token, const int& port) {
  server.set_pre_routing_handler([&token, &port](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    if (!allowed_host(req.get_header_value("Host"), port)) {
      res.status = 403;
      res.set_content("this server answers to 127.0.0.1 and localhost only\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!same_token(req.get_param_value("t"), token)) {
      res.status = 403;
      res.set_content("the address needs the token that dirblur preview printed\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

// What the page's requests are answered from.
struct Session {
  Effect& effect;
  Preview& preview;
  const Plan& plan;            // of the command line's options
  const RenderOptions& start;  // the command line's options
  SplitWords file_words;       // of the settings file
  std::string setup;           // setup_json
  LatestOnly latest;
};

// The frame of the request by its position, from the plan of its options.
bool frame_of(const httplib::Request& req, const Plan& plan, const Frame*& frame) {
  const std::string text = req.get_param_value("frame");
  char* end = nullptr;
  const unsigned long i = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || i >= plan.frames.size()) return false;
  frame = &plan.frames[i];
  return true;
}

void add_routes(httplib::Server& server, Session& session) {
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src blob:; "
                   "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    res.set_content(kPreviewPage, "text/html; charset=utf-8");
  });
  server.Get("/api/setup", [&session](const httplib::Request&, httplib::Response& res) {
    res.set_content(session.setup, "application/json");
  });
  server.Post("/api/render", [&session](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& reader) {
    std::string body, why;
    if (!read_body(reader, body)) return send(res, too_large());
    Job job;
    Plan plan;
    const Frame* frame = nullptr;
    if (!session.preview.options(body, job.options, plan, why)) return send(res, text_reply(400, why));
    if (!frame_of(req, plan, frame)) return send(res, text_reply(400, "no such frame"));
    if (!viewing_of(req, session.preview.views().size(), session.preview.default_view(), job.viewing))
      return send(res, text_reply(400, "no such view, exposure (-20 to 20) or gamma (0.1 to 10)"));
    job.settings = body;
    job.frame = *frame;
    job.mode = req.get_param_value("mode") == "drag" ? Mode::drag : Mode::full;
    if (req.has_param("region")) {
      RenderOptions::Region region;
      if (!parse_region_text(req.get_param_value("region"), region)) {
        return send(res, text_reply(400, "region: not X,Y,W,H (whole numbers, W and H at least 1)"));
      }
      job.region = region;
    }
    send(res, session.latest.submit(std::move(job)));
  });
  server.Get("/api/before", [&session](const httplib::Request& req, httplib::Response& res) {
    const Frame* frame = nullptr;
    if (!frame_of(req, session.plan, frame)) return send(res, text_reply(400, "no such frame"));
    Viewing viewing;
    if (!viewing_of(req, session.preview.views().size(), session.preview.default_view(), viewing))
      return send(res, text_reply(400, "no such view, exposure (-20 to 20) or gamma (0.1 to 10)"));
    send(res, session.preview.before(*frame, session.start, viewing));
  });
  server.Post("/api/settings", [&session](const httplib::Request&, httplib::Response& res,
                                          const httplib::ContentReader& reader) {
    std::string body, why;
    if (!read_body(reader, body)) return send(res, too_large());
    RenderOptions options;
    Plan plan;
    if (!session.preview.options(body, options, plan, why)) return send(res, text_reply(400, why));
    res.set_header("Content-Disposition", "attachment; filename=\"dirblur.settings\"");
    res.set_content(saved_settings(session.file_words, session.effect.specs, body), "text/plain; charset=utf-8");
  });
}

// Serves until SIGINT or SIGTERM, with the renders on a thread of their own.
// The signals wait for a thread of their own too, blocked in every other
// thread (which inherit the mask).
bool serve(httplib::Server& server, Session& session, int threads) {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  ::signal(SIGPIPE, SIG_IGN);  // a closed tab is a failed write, not the end
  std::thread renderer([&] {
    set_threads(session.effect.host, threads);
    session.latest.serve([&](const Job& job) { return session.preview.render(job); });
  });
  std::atomic<bool> ended{false};
  std::thread stopper([&] {
    int signal = 0;
    sigwait(&stops, &signal);
    if (ended) return;
    say("stopped by " + std::string(signal == SIGINT ? "SIGINT" : "SIGTERM"));
    server.stop();
  });
  const bool served = server.listen_after_bind();
  ended = true;
  session.latest.stop();
  renderer.join();
  if (!served) pthread_kill(stopper.native_handle(), SIGTERM);  // no signal came: end the waiting thread
  stopper.join();
  return served;
}

int run(const std::vector<std::string>& args) {
  const Arguments arguments = parse_arguments(args);
  if (arguments.help) {
    std::fputs(kPreviewHelp, stdout);
    return kExitOk;
  }
  Effect effect(module_path());
  const TempFolder folder;

  // The command line as `dirblur render` reads it; the page's controls come
  // before the input, after the settings file, and so win over it.
  std::vector<std::string> base;
  if (!arguments.settings.empty()) base.insert(base.end(), {"--settings", arguments.settings});
  if (!arguments.noise_layer.empty()) base.insert(base.end(), {"--noise-layer", arguments.noise_layer});
  base.insert(base.end(), arguments.colour.begin(), arguments.colour.end());
  base.insert(base.end(), {"-o", folder.path() + "/", "--format", "png", "--", arguments.input});
  Preview preview(effect, base, folder.path());
  RenderOptions start;
  Plan plan;
  std::string error;
  if (!preview.options("", start, plan, error)) throw CommandError{error, kExitUsage};
  // The images are shown through the configuration's views, with or
  // without a working space.
  const int threads = start.threads > 0 ? start.threads : usable_cpus();
  try {
    preview.set_colour(RunColour::make(start), ColourConfig::load(start.ocio), threads);
  } catch (const ColourError& e) {
    throw CommandError{e.what(), kExitUsage};
  }
  // A frame that cannot be read is refused now, not on the page.
  read_image_info(plan.frames.front().input, read_limits(start));

  // The settings file's controls start the page; its other words are kept
  // for the saved file.
  Session session{effect, preview, plan, start, {}, {}, {}};
  if (!arguments.settings.empty()) {
    std::ifstream in(arguments.settings);
    std::vector<std::string> words;
    settings_words(in, words);
    session.file_words = split_words(effect.specs, words);
  }
  session.setup = setup_json(effect, plan, session.file_words.controls, arguments.input, start.noise_layer, preview);

  httplib::Server server;
  // A connection holds a thread while it lives: enough threads for a few
  // tabs (a browser opens up to six connections to a server), and idle or
  // stalled connections closed soon, so that dropped tabs and slow clients
  // cannot hold them all.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server.set_keep_alive_timeout(2);
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  server.set_payload_max_length(kMaxBody);
  const std::string token = random_token();
  int port = arguments.port;
  guard(server, token, port);
  add_routes(server, session);
  port = port == 0 ? server.bind_to_any_port("127.0.0.1") : server.bind_to_port("127.0.0.1", port) ? port : -1;
  if (port <= 0)
    throw CommandError{"cannot listen on 127.0.0.1:" + std::to_string(arguments.port) + ": " + std::strerror(errno),
                       kExitUsage};
  std::printf("dirblur preview: http://127.0.0.1:%d/?t=%s\n", port, token.c_str());
  std::printf("Open this address in a browser on this machine; Ctrl-C stops the preview.\n");
  std::fflush(stdout);
  return serve(server, session, threads) ? kExitOk : kExitFailed;
}

}  // namespace
}  // namespace tool

int run_preview(int argc, char** argv) {
  return tool::run_command("preview", [&] { return tool::run(std::vector<std::string>(argv + 1, argv + argc)); });
}
