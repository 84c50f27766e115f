// Colour management of dirblur through OpenColorIO: a configuration's
// colour spaces by name, conversions between them and to a display's view,
// applied to the host's worlds.
//
// A world's colour is straight (unpremultiplied), so a conversion changes
// red, green and blue and leaves alpha as it is, as OpenColorIO and the
// compositing host do. Conversions run on float worlds (the host's 32-bit
// depth); to_float and to_depth move a world between the host's depths.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <OpenColorIO/OpenColorABI.h>

#include "standalone/world.h"

namespace OCIO_NAMESPACE {
class Config;
class CPUProcessor;
class Processor;
}  // namespace OCIO_NAMESPACE

namespace tool {

// A configuration that cannot be used, or a colour space, display or view
// that it lacks. The message names what is missing and what exists.
struct ColourError : std::runtime_error {
  explicit ColourError(const std::string& message) : std::runtime_error(message) {}
};

// A conversion of colour; empty (identity) when it changes nothing.
class Conversion {
 public:
  Conversion() = default;
  explicit Conversion(std::shared_ptr<const OCIO_NAMESPACE::Processor> processor);

  bool identity() const { return processor_ == nullptr; }
  // Converts red, green and blue of every pixel of a float world in place,
  // alpha untouched; its rows are shared among `threads` threads.
  void apply(standalone::World& world, int threads) const;
  // A float world converted into a new 8-bit world in one pass, on
  // `threads` threads: colour converted, then every channel limited to
  // 0..1 and rounded to nearest on the scale of 255, as to_depth does.
  standalone::World apply_to_8bit(const standalone::World& world, int threads) const;
  // An 8-bit world converted into a new float world, on `threads` threads:
  // colour by OpenColorIO's processor for 8-bit input (which looks its
  // curves up in tables of the 256 values), alpha as b / 255.
  standalone::World from_8bit(const standalone::World& world, int threads) const;
  // Converts one colour.
  void apply(float rgb[3]) const;

 private:
  std::shared_ptr<const OCIO_NAMESPACE::Processor> processor_;
  std::shared_ptr<const OCIO_NAMESPACE::CPUProcessor> cpu_;
};

// A display and one of its views.
struct DisplayView {
  std::string display;
  std::string view;
};

// An OpenColorIO configuration.
class ColourConfig {
 public:
  // The configuration of --ocio: `path`; when empty, the file that $OCIO
  // names; when that is unset or empty, the one that dirblur carries
  // (builtin_source). Throws ColourError naming the file and the reason.
  static std::shared_ptr<const ColourConfig> load(const std::string& path);
  // The configuration that dirblur carries, as its text.
  static const char* builtin_source();

  // Where it came from: the file's name, or "dirblur's own".
  const std::string& origin() const { return origin_; }
  // A digest of its contents: two configurations with the same one convert
  // alike.
  std::string digest() const;

  // The colour space that `name` names (its name, one of its aliases or a
  // role, in any case), by its own name. Throws ColourError naming `what`
  // asked for it ("--working-space") and listing the spaces there are.
  std::string space(const std::string& name, const std::string& what) const;
  // Whether a space of that name (alias, role) exists.
  bool has_space(const std::string& name) const;
  // The names of its colour spaces, in its order.
  std::vector<std::string> spaces() const;
  // "ACEScg, sRGB - Texture, ..." for messages.
  std::string spaces_text() const;
  // True when the space's values are linear light: declared so (encoding
  // scene-linear or display-linear), or, without an encoding, converted to
  // the scene_linear role by a scale of each channel.
  bool linear(const std::string& space) const;
  // The space of 8- and 16-bit files without a declared space: sRGB
  // texture (under one of its usual names), or "" when it has none.
  std::string srgb_texture() const;

  // From one space to another (names as space() returns them).
  Conversion conversion(const std::string& from, const std::string& to) const;
  // From a space to a display's view, with an exposure in stops applied in
  // scene-linear light before the view and a gamma applied to the display's
  // values after it (1: none), as viewers of compositing applications do.
  Conversion view(const std::string& from, const DisplayView& view, double exposure, double gamma) const;

  // Every display's views, the active ones in the configuration's order.
  std::vector<DisplayView> views() const;
  // The default view of an sRGB display (the first display whose name says
  // sRGB, else the default display).
  DisplayView default_view() const;

 private:
  ColourConfig(std::shared_ptr<const OCIO_NAMESPACE::Config> config, std::string origin);
  std::shared_ptr<const OCIO_NAMESPACE::Config> config_;
  std::string origin_;
};

// The world's pixels as floats on the host's scales (8-bit b / 255, 16-bit
// h / 32768); a float world itself.
standalone::World to_float(standalone::World world);
// A float world at `depth` (8 or 16: limited to 0..1 and rounded to nearest
// on the host's scale; 32: itself).
standalone::World to_depth(standalone::World world, int depth);

}  // namespace tool
