/*
 * Turns a configuration into conversions and runs them on worlds of pixels. ColourConfig::load
 * picks the configuration, and the object it returns resolves space names and builds a Conversion
 * for a pair of spaces or a display's view. A Conversion holds an OpenColorIO processor, or
 * nothing when no change is needed, and shares a world's rows among threads, each writing its own
 * band. to_float and to_depth change the depth alone and also serve conversions that are
 * identities. OpenColorIO's exceptions from load, conversion and view come out as ColourError.
 */
#include "tool/colour/colour.h"

#include <OpenColorIO/OpenColorIO.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace OCIO = OCIO_NAMESPACE;

namespace tool {
namespace {

// OpenColorIO's own words for what went wrong, on one line.
std::string reason(const std::exception& e) {
  std::string text = e.what();
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// The channels of rows [first, last) of a world, as OpenColorIO describes
// them; alpha left out unless `with_alpha`.
template <class Pixel>
OCIO::PlanarImageDesc rows_of(const standalone::World& world, A_long first, A_long last, bool with_alpha) {
  // The descriptor takes writable pointers even for a source, hence the const_cast; a source's
  // rows are only read. The strides lead through interleaved pixels: sizeof(Pixel) from one red to
  // the next, rowbytes from row to row.
  auto* row = reinterpret_cast<Pixel*>(const_cast<std::uint8_t*>(world.row(first)));
  return OCIO::PlanarImageDesc(&row->red, &row->green, &row->blue, with_alpha ? &row->alpha : nullptr,
                               world.width(), last - first,
                               sizeof(row->red) == 1 ? OCIO::BIT_DEPTH_UINT8 : OCIO::BIT_DEPTH_F32, sizeof(Pixel),
                               world.rowbytes());
}

// Runs work(first, last) on bands of rows of a world of `height` rows, on up
// to `threads` threads (this one among them).
template <class Work>
void on_bands(A_long height, int threads, Work&& work) {
  const A_long bands = std::max<A_long>(1, std::min<A_long>(threads, height));
  // The row where band i begins; band(bands) is the height, so bands meet without gap or overlap.
  // For 10 rows in 4 bands the bounds are 0, 2, 5, 7 and 10. The product is taken in long long so
  // that it cannot overflow A_long.
  const auto band = [&](A_long i) { return static_cast<A_long>(static_cast<long long>(height) * i / bands); };
  std::vector<std::thread> helpers;
  for (A_long i = 1; i < bands; ++i) {
    try {
      // i is captured by value because the loop moves on while the helper runs; the rest can be
      // references, as the helpers are joined before the function returns.
      helpers.emplace_back([&, i] { work(band(i), band(i + 1)); });
    } catch (const std::system_error&) {
      // No thread to be had: this one converts the rest.
      work(band(i), band(bands));
      // Bands i to the last are done by now and band 0 is still to come below, so further helpers
      // would convert rows twice.
      break;
    }
  }
  if (height > 0) work(0, band(1));
  for (std::thread& h : helpers) h.join();
}

}  // namespace

// A null or no-op processor leaves both members null, so the methods must test identity() before
// they use either pointer.
Conversion::Conversion(std::shared_ptr<const OCIO::Processor> processor) {
  if (processor == nullptr || processor->isNoOp()) return;
  processor_ = std::move(processor);
  cpu_ = processor_->getDefaultCPUProcessor();
}

void Conversion::apply(standalone::World& world, int threads) const {
  if (identity() || world.empty()) return;
  if (world.depth() != 32) throw std::logic_error("colour is converted in float worlds only");
  on_bands(world.height(), threads, [&](A_long first, A_long last) {
    OCIO::PlanarImageDesc rows = rows_of<PF_PixelFloat>(world, first, last, false);
    cpu_->apply(rows);
  });
}

standalone::World Conversion::apply_to_8bit(const standalone::World& world, int threads) const {
  if (identity() || world.depth() != 32) return to_depth(world, 8);
  // A CPU processor is built for fixed input and output depths. cpu_ takes and gives floats, so
  // the step to 8 bits needs one of its own, made once here and shared by the bands.
  const OCIO::ConstCPUProcessorRcPtr quantizing =
      processor_->getOptimizedCPUProcessor(OCIO::BIT_DEPTH_F32, OCIO::BIT_DEPTH_UINT8, OCIO::OPTIMIZATION_DEFAULT);
  standalone::World out = standalone::World::unfilled(world.width(), world.height(), 8);
  on_bands(world.height(), threads, [&](A_long first, A_long last) {
    const OCIO::PlanarImageDesc from = rows_of<PF_PixelFloat>(world, first, last, true);
    OCIO::PlanarImageDesc to = rows_of<PF_Pixel>(out, first, last, true);
    quantizing->apply(from, to);
  });
  return out;
}

standalone::World Conversion::from_8bit(const standalone::World& world, int threads) const {
  if (identity() || world.depth() != 8) return to_float(world);
  const OCIO::ConstCPUProcessorRcPtr looking_up =
      processor_->getOptimizedCPUProcessor(OCIO::BIT_DEPTH_UINT8, OCIO::BIT_DEPTH_F32, OCIO::OPTIMIZATION_DEFAULT);
  standalone::World out = standalone::World::unfilled(world.width(), world.height(), 32);
  on_bands(world.height(), threads, [&](A_long first, A_long last) {
    // Alpha is left out of both descriptions, so the loop below must fill it in the unfilled
    // world: an alpha of 51 becomes 51 / 255 = 0.2.
    const OCIO::PlanarImageDesc from = rows_of<PF_Pixel>(world, first, last, false);
    OCIO::PlanarImageDesc to = rows_of<PF_PixelFloat>(out, first, last, false);
    looking_up->apply(from, to);
    for (A_long y = first; y < last; ++y)
      for (A_long x = 0; x < world.width(); ++x) out.pf(x, y).alpha = static_cast<float>(world.p8(x, y).alpha) / 255.0f;
  });
  return out;
}

void Conversion::apply(float rgb[3]) const {
  if (!identity()) cpu_->applyRGB(rgb);
}

ColourConfig::ColourConfig(std::shared_ptr<const OCIO::Config> config, std::string origin)
    : config_(std::move(config)), origin_(std::move(origin)) {}

std::shared_ptr<const ColourConfig> ColourConfig::load(const std::string& path) {
  const char* env = std::getenv("OCIO");
  // An explicit path wins over the variable, and an empty variable counts as an unset one: both
  // leave file empty and lead to the built-in text.
  const std::string file = !path.empty() ? path : env != nullptr ? env : "";
  OCIO::SetLoggingLevel(OCIO::LOGGING_LEVEL_NONE);
  try {
    if (file.empty()) {
      std::istringstream text(builtin_source());
      return std::shared_ptr<const ColourConfig>(
          new ColourConfig(OCIO::Config::CreateFromStream(text), "dirblur's own"));
    }
    OCIO::ConstConfigRcPtr config = OCIO::Config::CreateFromFile(file.c_str());
    // Parsing can accept a configuration whose parts refer to missing ones; validate() throws for
    // these, so the fault surfaces here as a ColourError and not at a later conversion.
    config->validate();
    return std::shared_ptr<const ColourConfig>(new ColourConfig(config, file));
  } catch (const OCIO::Exception& e) {
    throw ColourError("the colour configuration " + file + (path.empty() ? " (named by $OCIO)" : "") +
                      " cannot be used: " + reason(e));
  }
}

std::string ColourConfig::digest() const { return config_->getCacheID(); }

bool ColourConfig::has_space(const std::string& name) const {
  return !name.empty() && config_->getColorSpace(name.c_str()) != nullptr;
}

std::string ColourConfig::space(const std::string& name, const std::string& what) const {
  if (OCIO::ConstColorSpaceRcPtr cs = name.empty() ? nullptr : config_->getColorSpace(name.c_str()))
    return cs->getName();
  throw ColourError(what + ": the colour configuration (" + origin_ + ") has no colour space '" + name +
                    "'; its spaces are " + spaces_text());
}

std::vector<std::string> ColourConfig::spaces() const {
  std::vector<std::string> names;
  const int n = config_->getNumColorSpaces(OCIO::SEARCH_REFERENCE_SPACE_ALL, OCIO::COLORSPACE_ALL);
  for (int i = 0; i < n; ++i)
    names.emplace_back(config_->getColorSpaceNameByIndex(OCIO::SEARCH_REFERENCE_SPACE_ALL, OCIO::COLORSPACE_ALL, i));
  return names;
}

std::string ColourConfig::spaces_text() const { return joined(spaces()); }

bool ColourConfig::linear(const std::string& space) const {
  OCIO::ConstColorSpaceRcPtr cs = config_->getColorSpace(space.c_str());
  if (cs == nullptr || cs->isData()) return false;
  const std::string encoding = cs->getEncoding();
  if (!encoding.empty()) return encoding == "scene-linear" || encoding == "display-linear";
  if (!config_->hasRole(OCIO::ROLE_SCENE_LINEAR)) return false;
  // Without a declared encoding: linear when the way to scene-linear light
  // scales sums and multiples alike (a matrix), unlike any curve.
  const Conversion to_linear(config_->getProcessor(space.c_str(), OCIO::ROLE_SCENE_LINEAR));
  // b is twice a, channel by channel, so a matrix must return twice the result. Squaring would
  // not: 0.18 gives 0.0324 and 0.36 gives 0.1296, far from 0.0648. Zero must stay zero, which
  // rules out an added offset.
  float a[3] = {0.18f, 0.05f, 0.4f}, b[3] = {0.36f, 0.1f, 0.8f}, zero[3] = {0, 0, 0};
  to_linear.apply(a);
  to_linear.apply(b);
  to_linear.apply(zero);
  for (int c = 0; c < 3; ++c)
    if (std::fabs(b[c] - 2 * a[c]) > 1e-5f * (1 + std::fabs(b[c])) || std::fabs(zero[c]) > 1e-6f) return false;
  return true;
}

std::string ColourConfig::srgb_texture() const {
  // The order matters: the first name that the configuration knows wins. It may match as an alias,
  // so the space's own name is returned.
  for (const char* name : {"sRGB - Texture", "srgb_tex", "Utility - sRGB - Texture", "sRGB", "srgb_texture"})
    if (has_space(name)) return config_->getColorSpace(name)->getName();
  return "";
}

Conversion ColourConfig::conversion(const std::string& from, const std::string& to) const {
  try {
    return Conversion(config_->getProcessor(from.c_str(), to.c_str()));
  } catch (const OCIO::Exception& e) {
    throw ColourError("cannot convert from " + from + " to " + to + ": " + reason(e));
  }
}

Conversion ColourConfig::view(const std::string& from, const DisplayView& view, double exposure, double gamma) const {
  try {
    OCIO::GroupTransformRcPtr group = OCIO::GroupTransform::Create();
    // The exposure scales scene-linear light, where one stop is a factor 2.
    const bool linear_role = config_->hasRole(OCIO::ROLE_SCENE_LINEAR);
    // Without a scene_linear role the exposure scales the values of from as they are, and the
    // conversion ahead of it goes from that space to itself.
    const std::string lit = linear_role ? OCIO::ROLE_SCENE_LINEAR : from;
    if (exposure != 0.0) {
      OCIO::ColorSpaceTransformRcPtr to_linear = OCIO::ColorSpaceTransform::Create();
      to_linear->setSrc(from.c_str());
      to_linear->setDst(lit.c_str());
      group->appendTransform(to_linear);
      // Exposure 1 gives f = 2 and -1 gives 0.5. The last 1 of the matrix leaves alpha as it is.
      const double f = std::exp2(exposure);
      const double m[16] = {f, 0, 0, 0, 0, f, 0, 0, 0, 0, f, 0, 0, 0, 0, 1};
      OCIO::MatrixTransformRcPtr scale = OCIO::MatrixTransform::Create();
      scale->setMatrix(m);
      group->appendTransform(scale);
    }
    OCIO::DisplayViewTransformRcPtr shown = OCIO::DisplayViewTransform::Create();
    // The group runs in the order of the appends, so after an exposure the values reaching the
    // view are already in lit; without one they are still in from.
    shown->setSrc(exposure != 0.0 ? lit.c_str() : from.c_str());
    shown->setDisplay(view.display.c_str());
    shown->setView(view.view.c_str());
    group->appendTransform(shown);
    if (gamma != 1.0) {
      OCIO::ExponentTransformRcPtr curve = OCIO::ExponentTransform::Create();
      // The exponent is the inverse of gamma, so a larger gamma brightens the middle: with gamma 2
      // a display value of 0.25 becomes 0.5.
      const double g[4] = {1.0 / gamma, 1.0 / gamma, 1.0 / gamma, 1.0};
      curve->setValue(g);
      group->appendTransform(curve);
    }
    return Conversion(config_->getProcessor(group));
  } catch (const OCIO::Exception& e) {
    throw ColourError("cannot show " + from + " in the view " + view.view + " of " + view.display + ": " + reason(e));
  }
}

std::vector<DisplayView> ColourConfig::views() const {
  std::vector<DisplayView> all;
  for (int d = 0; d < config_->getNumDisplays(); ++d) {
    const std::string display = config_->getDisplay(d);
    for (int v = 0; v < config_->getNumViews(display.c_str()); ++v)
      all.push_back({display, config_->getView(display.c_str(), v)});
  }
  return all;
}

DisplayView ColourConfig::default_view() const {
  std::string display = config_->getDefaultDisplay();
  for (int d = 0; d < config_->getNumDisplays(); ++d) {
    std::string name = config_->getDisplay(d);
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("srgb") != std::string::npos) {
      display = name;
      break;
    }
  }
  return {display, config_->getDefaultView(display.c_str())};
}

standalone::World to_float(standalone::World world) {
  const int depth = world.depth();
  if (depth == 32) return world;
  // The host's 16-bit white is 32768, not 65535: 16384 becomes 0.5.
  const float full = depth == 8 ? 255.0f : 32768.0f;
  standalone::World out = standalone::World::unfilled(world.width(), world.height(), 32);
  for (A_long y = 0; y < world.height(); ++y) {
    auto* to = reinterpret_cast<float*>(out.row(y));
    for (A_long i = 0; i < world.width() * 4; ++i)
      to[i] = (depth == 8 ? static_cast<float>(world.row(y)[i])
                          : static_cast<float>(reinterpret_cast<const A_u_short*>(world.row(y))[i])) /
              full;
  }
  return out;
}

namespace {

// A float on the host's scale of an integer depth: limited to 0..1 and
// rounded to nearest, as the image reader takes floats into 8 and 16 bits.
template <class T>
void quantize_rows(const standalone::World& in, standalone::World& out, float full) {
  for (A_long y = 0; y < in.height(); ++y) {
    const auto* from = reinterpret_cast<const float*>(in.row(y));
    auto* to = reinterpret_cast<T*>(out.row(y));
    for (A_long i = 0; i < in.width() * 4; ++i) {
      const float f = from[i];
      // The test is written as !(f > 0) so that NaN, which fails the comparison, becomes 0. The
      // limits come before the cast because converting an out-of-range float to an integer is
      // undefined. At full = 255, 0.5 gives 127.5 + 0.5 = 128.
      to[i] = !(f > 0.0f) ? T(0) : f >= 1.0f ? static_cast<T>(full) : static_cast<T>(f * full + 0.5f);
    }
  }
}

}  // namespace

standalone::World to_depth(standalone::World world, int depth) {
  // Only float worlds are quantized; an integer world comes back at its own depth.
  if (depth == 32 || world.depth() != 32) return world;
  standalone::World out = standalone::World::unfilled(world.width(), world.height(), depth);
  if (depth == 8) {
    quantize_rows<A_u_char>(world, out, 255.0f);
  } else {
    quantize_rows<A_u_short>(world, out, 32768.0f);
  }
  return out;
}

}  // namespace tool
