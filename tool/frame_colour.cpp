/*
 * Works out which colour space an image is in, and carries its pixels into the working space
 * before a render and out of it afterwards. make() resolves the options once into a constant
 * object, or gives null when no working space is set. read() then fills a ColourFrame, whose
 * output space and depth finish() and forget_input_colour() rely on later. The source space is
 * settled by input_space(), which, like viewing_space(), builds on declared_space(). Pixels are
 * converted before they are reduced to the wanted depth, so that rounding comes last.
 */
#include "tool/frame_colour.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "tool/commands.h"
#include "tool/text.h"

namespace tool {
namespace {

// Primaries and white (x, y of red, green, blue, white) that files declare,
// and the names that configurations give their linear spaces.
struct KnownPrimaries {
  float xy[8];
  // The first name is the one declared_space() gives out; input_space() then tries the names in
  // this order against the configuration.
  const char* names[3];
};
const KnownPrimaries kPrimaries[] = {
    {{0.7347f, 0.2653f, 0.0f, 1.0f, 0.0001f, -0.077f, 0.32168f, 0.33767f}, {"ACES2065-1", "ACES - ACES2065-1", ""}},
    {{0.713f, 0.293f, 0.165f, 0.830f, 0.128f, 0.044f, 0.32168f, 0.33767f}, {"ACEScg", "ACES - ACEScg", ""}},
    {{0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f},
     {"Linear Rec.709 (sRGB)", "lin_rec709", "Utility - Linear - sRGB"}},
};

std::string attribute_text(const ExrAttribute& a) { return std::string(a.value.begin(), a.value.end()); }

// The names that a file's chromaticities stand for; null when they are none
// of the known ones.
const KnownPrimaries* primaries_of(const ExrAttribute& a) {
  // Eight floats of 4 bytes make up the 32 bytes; a shorter value would let the copy below read
  // past its end.
  if (a.type != "chromaticities" || a.value.size() != 32) return nullptr;
  float xy[8];
  std::memcpy(xy, a.value.data(), sizeof xy);
  for (const KnownPrimaries& k : kPrimaries) {
    bool same = true;
    // The tolerance absorbs rounding in the file: a white x of 0.3124 is 0.0003 from 0.3127 and
    // still matches, while 0.3100 is 0.0027 away and does not.
    for (int i = 0; i < 8; ++i) same = same && std::fabs(xy[i] - k.xy[i]) < 0.0005f;
    if (same) return &k;
  }
  return nullptr;
}

}  // namespace

std::string declared_space(const ImageMeta& meta) {
  // The names form the outer loop, so colorSpace wins over oiio:ColorSpace wherever the two stand
  // in the file. An empty value is passed over, and the search goes on to the next attribute.
  for (const char* name : {"colorSpace", "oiio:ColorSpace"})
    for (const ExrAttribute& a : meta.exr_attributes)
      if (a.name == name && a.type == "string" && !a.value.empty()) return attribute_text(a);
  for (const ExrAttribute& a : meta.exr_attributes)
    if (const KnownPrimaries* k = primaries_of(a)) return k->names[0];
  return "";
}

std::string viewing_space(const ColourConfig& config, const ImageMeta& meta, int file_depth) {
  const std::string declared = declared_space(meta);
  // A declared space that the configuration lacks is no error here, unlike in input_space(): the
  // choice falls through to the file's depth.
  if (config.has_space(declared)) return config.space(declared, "");
  if (file_depth != 32) return config.srgb_texture();
  return config.has_space("scene_linear") ? config.space("scene_linear", "") : "";
}

std::shared_ptr<const RunColour> RunColour::make(const RenderOptions& options) {
  if (options.working_space.empty()) {
    for (const auto& [flag, value] : {std::pair{"--input-space", &options.input_space},
                                      std::pair{"--output-space", &options.output_space}})
      if (!value->empty())
        throw CommandError{std::string(flag) + " takes effect with --working-space NAME, the space the effect "
                                               "renders in (the project's working space)",
                           kExitUsage};
    return nullptr;
  }
  auto run = std::make_shared<RunColour>();
  try {
    // The configuration comes first because every name is looked up in it. A ColourError from any
    // of these calls leaves as a usage error.
    run->config_ = ColourConfig::load(options.ocio);
    run->working_ = run->config_->space(options.working_space, "--working-space");
    // An option not given leaves its member empty, which read() later takes as the file's own
    // space for the input and the input's space for the output.
    if (!options.input_space.empty()) run->input_ = run->config_->space(options.input_space, "--input-space");
    if (!options.output_space.empty()) run->output_ = run->config_->space(options.output_space, "--output-space");
  } catch (const ColourError& e) {
    throw CommandError{e.what(), kExitUsage};
  }
  run->linear_ = run->config_->linear(run->working_);
  run->depth_ = options.depth;
  return run;
}

// With --depth 16 every file renders at 16. Without it, an 8-bit file renders at 32 in a linear
// working space and at 8 in any other.
int RunColour::render_depth(int file_depth) const { return depth_ != 0 ? depth_ : linear_ ? 32 : file_depth; }

std::string RunColour::input_space(const std::string& path, const ImageMeta& meta, int file_depth,
                                   bool use_flag) const {
  // The flag comes before the file's own declaration, so it also gets a file through whose
  // declared space the configuration lacks. read_layer() passes false to skip it.
  if (use_flag && !input_.empty()) return input_;
  const std::string declared = declared_space(meta);
  // For example, Rec.709 primaries are declared as "Linear Rec.709 (sRGB)"; a configuration that
  // knows the space only as lin_rec709 is still matched through the second name.
  if (!declared.empty()) {
    // A space named by its primaries may go by another of its usual names.
    for (const KnownPrimaries& k : kPrimaries)
      if (declared == k.names[0])
        for (const char* name : k.names)
          if (config_->has_space(name)) return config_->space(name, "");
    if (config_->has_space(declared)) return config_->space(declared, "");
    throw FileError(shown_name(path) + ": declares the colour space '" + declared + "', which the colour " +
                        "configuration (" + config_->origin() + ") lacks; its spaces are " + config_->spaces_text() +
                        "; name the file's space with --input-space",
                    Fault::input);
  }
  // A float file that declares nothing is taken to be in the working space already; one of a lower
  // depth is taken for sRGB.
  if (file_depth == 32) return working_;
  const std::string srgb = config_->srgb_texture();
  if (srgb.empty())
    throw FileError(shown_name(path) + ": an " + std::to_string(file_depth) + "-bit file is taken for sRGB, which " +
                        "the colour configuration (" + config_->origin() + ") lacks (as sRGB - Texture, srgb_tex " +
                        "or sRGB); its spaces are " + config_->spaces_text() + "; name the file's space with " +
                        "--input-space",
                    Fault::input);
  return srgb;
}

ColourFrame RunColour::read(const std::string& path, const ReadLimits& limits, int threads,
                             bool float_output) const {
  const int file_depth = read_image_info(path, limits).depth;
  ColourFrame frame;
  // An 8-bit file is read as its bytes and converted through tables of
  // their 256 values; others are read in float, at their own precision.
  frame.image = read_image(path, file_depth == 8 ? 8 : 32, limits);
  // This needs the metadata that came with the image, and the output space on the next line may in
  // turn be copied from it.
  frame.input_space = input_space(path, frame.image.meta, file_depth, true);
  frame.output_space = output_.empty() ? frame.input_space : output_;
  frame.output_depth = depth_ != 0 ? depth_ : float_output ? 32 : file_depth;
  const Conversion in = config_->conversion(frame.input_space, working_);
  const int depth = render_depth(file_depth);
  standalone::World& world = frame.image.world;
  // An 8-bit world keeps its bytes only when neither colour nor depth changes. If the depth alone
  // differs, it still goes through from_8bit().
  if (world.depth() != 8) {
    in.apply(world, threads);
  } else if (!in.identity() || depth != 8) {
    world = in.from_8bit(world, threads);
  }
  world = to_depth(std::move(world), depth);
  return frame;
}

standalone::World RunColour::read_layer(const std::string& path, int depth, const ReadLimits& limits,
                                        int threads) const {
  const int file_depth = read_image_info(path, limits).depth;
  // The pixels are float whatever the file holds, but the space is chosen by the file's own depth:
  // an undeclared 8-bit layer still counts as sRGB.
  Image layer = read_image(path, 32, limits);
  config_->conversion(input_space(path, layer.meta, file_depth, false), working_).apply(layer.world, threads);
  return to_depth(std::move(layer.world), depth);
}

standalone::World RunColour::finish(standalone::World rendered, const ColourFrame& frame, int threads) const {
  const Conversion out = config_->conversion(working_, frame.output_space);
  // With nothing to convert and the depth already right, the pixels go back untouched, sparing
  // them a trip through float.
  if (out.identity() && rendered.depth() == frame.output_depth) return rendered;
  standalone::World world = to_float(std::move(rendered));
  // Into 8 bits the conversion quantizes as it writes.
  if (frame.output_depth == 8) return out.apply_to_8bit(world, threads);
  out.apply(world, threads);
  return to_depth(std::move(world), frame.output_depth);
}

void RunColour::forget_input_colour(const ColourFrame& frame, ImageMeta& meta) {
  // When both names are equal the file's colour data still describes the output, so it is kept.
  if (frame.output_space == frame.input_space) return;
  meta.icc_profile.clear();
  auto& chunks = meta.png_chunks;
  chunks.erase(std::remove_if(chunks.begin(), chunks.end(),
                              [](const PngChunk& c) { return c.type == "sRGB" || c.type == "gAMA" || c.type == "cHRM"; }),
               chunks.end());
  auto& a = meta.exr_attributes;
  a.erase(std::remove_if(a.begin(), a.end(),
                         [](const ExrAttribute& e) {
                           return e.name == "chromaticities" || e.name == "colorSpace" || e.name == "oiio:ColorSpace";
                         }),
          a.end());
}

std::string RunColour::look_json() const {
  // The members come without enclosing braces, so the caller has to place them inside an object.
  return "\"--ocio\": {\"config\": " + json_string(config_->origin()) + ", \"digest\": " +
         json_string(config_->digest()) + "},\n \"--working-space\": " + json_string(working_) +
         ",\n \"--input-space\": " + json_string(input_.empty() ? "from each file" : input_) +
         ",\n \"--output-space\": " + json_string(output_.empty() ? "the input's" : output_);
}

}  // namespace tool
