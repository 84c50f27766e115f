// End-to-end tests of `dirblur render`: the built tool is run as a user runs
// it, on tiny images made here with OpenImageIO, and its files, messages and
// exit codes are checked.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include "tests/tool/dirblur_folder.h"
#include "tests/tool/run_tool.h"

namespace fs = std::filesystem;

// The tool is built with the address sanitizer too when the tests are.
#if defined(__SANITIZE_ADDRESS__)
#define VYT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VYT_ASAN 1
#endif
#endif

namespace {

using tool_test::file_text;
using tool_test::write_text;

constexpr int W = 24, H = 16;

// ---- Images. ----

using Rgba = std::array<float, 4>;

// Two opaque shapes of different sizes and a half-transparent bar on a
// transparent background, as straight colour in 0..1.
Rgba pattern(int x, int y) {
  if (x >= 4 && x < 12 && y >= 3 && y < 13)
    return {static_cast<float>(x * 20 + 40) / 255.0f, static_cast<float>(y * 15 + 30) / 255.0f, 0.6f, 1.0f};
  if (x >= 17 && x < 19 && y >= 6 && y < 8) return {1.0f, 0.2f, 0.4f, 1.0f};
  if (y == 14 && x >= 2 && x < 22) return {0.8f, 0.8f, 0.1f, 0.5f};
  return {0.0f, 0.0f, 0.0f, 0.0f};
}

// The pixels of a file in its own type, channel after channel.
struct Image {
  int width = 0, height = 0, channels = 0;
  OIIO::TypeDesc type;
  std::vector<double> values;  // stored values: bytes, 16-bit numbers or floats
  double at(int x, int y, int c) const { return values[(static_cast<std::size_t>(y) * width + x) * channels + c]; }
};

// Writes `channels` channels of type `type`; `value` gives each stored value
// (a byte, a 16-bit number or a float).
// `unassociated` false marks the alpha as associated (premultiplied colour)
// where the format can say so (TIFF).
void write_file(const std::string& path, int w, int h, int channels, OIIO::TypeDesc type,
                const std::function<double(int, int, int)>& value, bool unassociated = true) {
  std::vector<float> data(static_cast<std::size_t>(w) * h * channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) data[(static_cast<std::size_t>(y) * w + x) * channels + c] =
                                             static_cast<float>(value(x, y, c));
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out) << OIIO::geterror();
  OIIO::ImageSpec spec(w, h, channels, type);
  if (channels == 2 || channels == 4) spec.alpha_channel = channels - 1;
  if (unassociated) spec.attribute("oiio:UnassociatedAlpha", 1);
  ASSERT_TRUE(out->open(path, spec)) << out->geterror();
  // Stored values are handed over in the file's own type so that nothing is rescaled.
  if (type == OIIO::TypeDesc::UINT8) {
    std::vector<std::uint8_t> b(data.begin(), data.end());
    ASSERT_TRUE(out->write_image(type, b.data())) << out->geterror();
  } else if (type == OIIO::TypeDesc::UINT16) {
    std::vector<std::uint16_t> s(data.begin(), data.end());
    ASSERT_TRUE(out->write_image(type, s.data())) << out->geterror();
  } else {
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, data.data())) << out->geterror();
  }
  ASSERT_TRUE(out->close());
}

// The pattern stored with a type: 8 bits rounded from x 255, 16 bits from
// x 65535, floats as they are; `premultiplied` multiplies colour by alpha.
void write_pattern(const std::string& path, OIIO::TypeDesc type, int channels = 4, bool premultiplied = false,
                   int w = W, int h = H) {
  write_file(path, w, h, channels, type, [&](int x, int y, int c) {
    const Rgba p = pattern(x, y);
    float v = p[c];
    if (channels == 1 || (channels == 2 && c == 0)) v = p[1];  // grey
    if (channels == 2 && c == 1) v = p[3];
    if (premultiplied && c < 3) v *= p[3];
    if (type == OIIO::TypeDesc::UINT8) return std::round(v * 255.0);
    if (type == OIIO::TypeDesc::UINT16) return std::round(v * 65535.0);
    return static_cast<double>(v);
  });
}

Image read_file(const std::string& path) {
  Image img;
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  EXPECT_TRUE(in) << path << ": " << OIIO::geterror();
  if (!in) return img;
  const OIIO::ImageSpec& spec = in->spec();
  img.width = spec.width;
  img.height = spec.height;
  img.channels = spec.nchannels;
  img.type = spec.format;
  const std::size_t n = static_cast<std::size_t>(spec.width) * spec.height * spec.nchannels;
  if (spec.format == OIIO::TypeDesc::UINT8) {
    std::vector<std::uint8_t> b(n);
    EXPECT_TRUE(in->read_image(0, 0, 0, spec.nchannels, spec.format, b.data()));
    img.values.assign(b.begin(), b.end());
  } else if (spec.format == OIIO::TypeDesc::UINT16) {
    std::vector<std::uint16_t> s(n);
    EXPECT_TRUE(in->read_image(0, 0, 0, spec.nchannels, spec.format, s.data()));
    img.values.assign(s.begin(), s.end());
  } else {
    std::vector<float> f(n);
    EXPECT_TRUE(in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, f.data()));
    img.values.assign(f.begin(), f.end());
  }
  return img;
}

// ---- PNG headers made by hand, for sizes that no real file should have. ----

std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string chunk(const std::string& kind, const std::string& data) {
  return be32(static_cast<std::uint32_t>(data.size())) + kind + data + be32(crc32(kind + data));
}

// An 8-bit RGBA PNG that claims the given size; its pixel data is a stub.
std::string png_header_only(std::uint32_t w, std::uint32_t h) {
  const std::string ihdr = be32(w) + be32(h) + std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", std::string(16, '\0')) +
         chunk("IEND", "");
}

// ---- Running the tool. ----

using Result = tool_test::ToolRun;

class RenderCli : public tool_test::DirblurFolder {
 protected:
  // Renders `input` with `args` into `name` and reads the result.
  Image render_to(const std::string& input, const std::string& name, std::vector<std::string> args = {}) const {
    args.insert(args.begin(), {input, "-o", path(name)});
    const Result r = render(args);
    EXPECT_EQ(r.code, 0) << r.err;
    return read_file(path(name));
  }

  // Names in the folder that are left-over temporary files.
  std::vector<std::string> temp_files(const fs::path& folder) const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(e.path().string());
    return found;
  }
};

std::uint16_t file16_to_host(double v) {
  return static_cast<std::uint16_t>((static_cast<std::uint32_t>(v) * 32768u + 32767u) / 65535u);
}
double host16_to_file(std::uint32_t h) { return static_cast<double>((h * 65535u + 16384u) / 32768u); }

// ---- Formats and depths. ----

// With all lengths 0 the effect hands back its input unchanged, so the output
// shows exactly what the tool read and wrote. Inputs that share the options
// are rendered by one run into a folder.
TEST_F(RenderCli, PassesEachFormatAndDepthThroughWithTheHostsConversions) {
  using T = OIIO::TypeDesc;
  struct Case {
    const char* input;
    T type;
    int channels;
    bool premultiplied;
    std::vector<std::string> args;  // inputs with the same args share a run
    const char* output;             // name in that run's folder
    T out_type;
    // The expected stored output value from the stored input image.
    std::function<double(const Image&, int, int, int)> expect;
  };
  auto same = [](const Image& in, int x, int y, int c) {
    return c == 3 && in.channels == 3 ? 255.0 : in.at(x, y, c);
  };
  auto via_host16 = [](const Image& in, int x, int y, int c) {
    return host16_to_file(file16_to_host(in.at(x, y, c)));
  };
  auto grey = [](const Image& in, int x, int y, int c) {
    if (c == 3) return in.channels == 2 ? in.at(x, y, 1) : 255.0;
    return in.at(x, y, 0);
  };
  auto float_of = [](double v) { return static_cast<double>(static_cast<float>(v)); };
  auto unpremultiplied = [](const Image& in, int x, int y, int c) {
    const float a = static_cast<float>(in.at(x, y, 3));
    const float v = static_cast<float>(in.at(x, y, c));
    return static_cast<double>(c < 3 && a > 0.0f ? v / a : v);
  };
  const std::vector<std::string> keep = {};
  const std::vector<Case> cases = {
      {"in8.png", T::UINT8, 4, false, keep, "in8.png", T::UINT8, same},
      {"in16.png", T::UINT16, 4, false, keep, "in16.png", T::UINT16, via_host16},
      {"in8.tif", T::UINT8, 4, false, keep, "in8.tif", T::UINT8, same},
      {"in16.tif", T::UINT16, 4, false, keep, "in16.tif", T::UINT16, via_host16},
      {"inf.tif", T::FLOAT, 4, false, keep, "inf.tif", T::FLOAT, same},
      {"grey.png", T::UINT8, 1, false, keep, "grey.png", T::UINT8, grey},
      {"grey_alpha.png", T::UINT8, 2, false, keep, "grey_alpha.png", T::UINT8, grey},
      // OpenEXR is premultiplied: unpremultiplied on reading, straight in TIFF.
      {"inf.exr", T::FLOAT, 4, true, {"--format", "tif"}, "inf.tif", T::FLOAT, unpremultiplied},
      {"inh.exr", T::HALF, 4, true, {"--format", "tif"}, "inh.tif", T::FLOAT, unpremultiplied},
      // ... and premultiplied again on writing, always as float.
      {"in8.png", T::UINT8, 4, false, {"--format", "exr"}, "in8.exr", T::FLOAT,
       [&](const Image& in, int x, int y, int c) {
         const float a = static_cast<float>(in.at(x, y, 3)) / 255.0f;
         const float v = static_cast<float>(in.at(x, y, c)) / 255.0f;
         return float_of(c < 3 ? v * a : v);
       }},
      {"in16.png", T::UINT16, 4, false, {"--format", "exr"}, "in16.exr", T::FLOAT,
       [&](const Image& in, int x, int y, int c) {
         const float a = static_cast<float>(file16_to_host(in.at(x, y, 3))) / 32768.0f;
         const float v = static_cast<float>(file16_to_host(in.at(x, y, c))) / 32768.0f;
         return float_of(c < 3 ? v * a : v);
       }},
      // JPEG in, with full alpha; a float render written as PNG becomes 16-bit.
      {"in.jpg", T::UINT8, 3, false, {"--format", "png"}, "in.png", T::UINT8, same},
      {"inf.tif", T::FLOAT, 4, false, {"--format", "png"}, "inf.png", T::UINT16,
       [](const Image& in, int x, int y, int c) {
         const float v = std::min(1.0f, std::max(0.0f, static_cast<float>(in.at(x, y, c))));
         return std::floor(v * 65535.0f + 0.5f);
       }},
      // Another depth than the file's.
      {"in8.png", T::UINT8, 4, false, {"--depth", "16"}, "in8.png", T::UINT16,
       [](const Image& in, int x, int y, int c) {
         return host16_to_file((static_cast<std::uint32_t>(in.at(x, y, c)) * 32768u + 127u) / 255u);
       }},
      {"in16.png", T::UINT16, 4, false, {"--depth", "8"}, "in16.png", T::UINT8,
       [](const Image& in, int x, int y, int c) {
         return static_cast<double>((static_cast<std::uint32_t>(in.at(x, y, c)) * 255u + 32767u) / 65535u);
       }},
      {"in8.png", T::UINT8, 4, false, {"--depth", "32", "--format", "tif"}, "in8.tif", T::FLOAT,
       [&](const Image& in, int x, int y, int c) { return float_of(static_cast<float>(in.at(x, y, c)) / 255.0f); }},
  };
  // One run per set of options, every input of the set into its own folder.
  std::vector<std::vector<std::string>> runs;
  for (const Case& k : cases) {
    if (!fs::exists(path(k.input))) write_pattern(path(k.input), k.type, k.channels, k.premultiplied);
    if (std::find(runs.begin(), runs.end(), k.args) == runs.end()) runs.push_back(k.args);
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::vector<std::string> args = runs[i];
    for (const Case& k : cases)
      if (k.args == runs[i]) args.push_back(path(k.input));
    args.insert(args.end(), {"-o", path("run" + std::to_string(i) + "/")});
    const Result r = render(args);
    ASSERT_EQ(r.code, 0) << r.err;
  }
  for (const Case& k : cases) {
    const std::size_t run = static_cast<std::size_t>(std::find(runs.begin(), runs.end(), k.args) - runs.begin());
    const std::string output = path("run" + std::to_string(run) + "/" + k.output);
    SCOPED_TRACE(std::string(k.input) + " -> " + output);
    const Image in = read_file(path(k.input));
    const Image out = read_file(output);
    ASSERT_EQ(out.width, W);
    ASSERT_EQ(out.height, H);
    ASSERT_EQ(out.channels, 4);
    EXPECT_EQ(out.type, k.out_type);
    int wrong = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int c = 0; c < 4; ++c) {
          const double want = k.expect(in, x, y, c);
          const double tolerance = k.out_type == T::FLOAT ? 1e-6 * std::max(1.0, std::fabs(want)) : 0.0;
          if (std::fabs(out.at(x, y, c) - want) > tolerance && ++wrong <= 3)
            ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << out.at(x, y, c) << " != "
                          << want;
        }
  }
}

TEST_F(RenderCli, StraightColourStaysStraightAndPremultipliedIsUnpremultiplied) {
  // Half-transparent pixels: straight 0.8 at alpha 0.5, stored premultiplied
  // as 0.4 by OpenEXR and by a TIFF that marks its alpha associated.
  auto premultiplied = [](int, int, int c) { return c == 3 ? 0.5 : 0.4; };
  write_file(path("half.exr"), 4, 4, 4, OIIO::TypeDesc::FLOAT, premultiplied);
  write_file(path("associated.tif"), 4, 4, 4, OIIO::TypeDesc::FLOAT, premultiplied, false);
  const Result r =
      render({path("half.exr"), path("associated.tif"), "-o", path("out"), "--depth", "8", "--format", "png"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* name : {"out/half.png", "out/associated.png"}) {
    const Image from = read_file(path(name));
    EXPECT_EQ(from.at(1, 1, 0), 204.0) << name;  // 0.8 x 255 rounded
    EXPECT_EQ(from.at(1, 1, 3), 128.0) << name;
  }
  write_file(path("half.png"), 4, 4, 4, OIIO::TypeDesc::UINT8, [](int, int, int c) { return c == 3 ? 128 : 204; });
  const Image from_png = render_to(path("half.png"), "from_png.png");
  EXPECT_EQ(from_png.at(1, 1, 0), 204.0);
  EXPECT_EQ(from_png.at(1, 1, 3), 128.0);
}

// ---- Controls. ----

TEST_F(RenderCli, EveryControlReachesTheModule) {
  write_pattern(path("in.png"), OIIO::TypeDesc::UINT8);
  const std::vector<std::string> base = {"--angle", "20", "--front-strength", "6", "--back-strength", "4"};
  const std::vector<std::string> noisy = {"--noise-variation", "80", "--thickness", "4"};
  struct Case {
    std::vector<std::string> baseline;  // added to base
    std::vector<std::string> changed;   // added to base and the baseline
    bool differs;
  };
  const std::vector<Case> cases = {
      {{}, {"--angle", "90"}, true},
      {{}, {"--brightness-gain", "0.5"}, true},
      {{}, {"--size-variation", "60"}, true},
      {{}, {"--front-strength", "2"}, true},
      {{}, {"--back-strength", "9"}, true},
      {{}, {"--front-fade", "3"}, true},
      {{}, {"--back-fade", "3"}, true},
      {{}, {"--front-sharp-tail", "90"}, true},
      {{}, {"--back-sharp-tail", "90"}, true},
      {{}, {"--noise-variation", "80"}, true},
      {noisy, {"--noise-type", "block"}, true},
      {noisy, {"--seed", "7"}, true},
      {noisy, {"--offset", "90"}, true},
      {noisy, {"--thickness", "2"}, true},
      // Without Noise Variation the noise controls change nothing.
      {{}, {"--seed", "7"}, false},
      {{}, {"--offset", "90"}, false},
      {{}, {"--thickness", "2"}, false},
      {{}, {"--noise-type", "block"}, false},
      // The effect takes the whole part of an angle, rounded down.
      {{"--angle", "-46"}, {"--angle", "-45.5"}, false},
      // The thread count is not a control.
      {{}, {"--threads", "1"}, false},
  };
  std::map<std::vector<std::string>, Image> renders;
  auto rendered = [&](const std::vector<std::string>& args) -> const Image& {
    auto it = renders.find(args);
    if (it == renders.end())
      it = renders.emplace(args, render_to(path("in.png"), "r" + std::to_string(renders.size()) + ".png", args)).first;
    return it->second;
  };
  for (const Case& k : cases) {
    std::vector<std::string> a = base;
    a.insert(a.end(), k.baseline.begin(), k.baseline.end());
    std::vector<std::string> b = a;
    b.insert(b.end(), k.changed.begin(), k.changed.end());
    SCOPED_TRACE(k.changed[0] + " " + k.changed[1]);
    EXPECT_EQ(rendered(a).values != rendered(b).values, k.differs);
  }
}

// ---- The Noise Layer. ----

TEST_F(RenderCli, NoiseLayerVariesTheSmearAndAWrongSizeIsReported) {
  write_pattern(path("in.png"), OIIO::TypeDesc::UINT8);
  auto ramp = [](int x, int, int c) { return c == 3 ? 255.0 : static_cast<double>(x * 10); };
  write_file(path("ramp.png"), W, H, 4, OIIO::TypeDesc::UINT8, ramp);
  write_file(path("small.png"), W - 10, H, 4, OIIO::TypeDesc::UINT8, ramp);
  const std::vector<std::string> smear = {"--angle", "-90", "--front-strength", "8", "--back-strength", "8"};
  const Image plain = render_to(path("in.png"), "plain.png", smear);
  // Renders with the layer as Noise Layer into `output`.
  auto with_layer = [&](const std::string& layer, const std::string& output, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {path("in.png"), "-o", path(output), "--noise-type", "layer",
                                     "--noise-variation", "100", "--noise-layer", path(layer)};
    args.insert(args.end(), smear.begin(), smear.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return render(args);
  };

  Result r = with_layer("ramp.png", "ramp_out.png");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(read_file(path("ramp_out.png")).values, plain.values);

  r = with_layer("small.png", "small_out.png");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("Noise Variation will have no effect"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("small.png"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(path("small_out.png")).values, plain.values);

  // At half resolution the layer is reduced with the input and still fits.
  r = with_layer("ramp.png", "half_out.png", {"--downsample", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// ---- Reduced resolution. ----

TEST_F(RenderCli, DownsampleRendersTheBlockMeansAtReducedSize) {
  // Channel values that make the rounding of the means visible.
  auto value = [](int x, int y, int c) { return static_cast<double>((x * 7 + y * 13 + c * 29) % 256); };
  write_file(path("in.png"), W, H, 4, OIIO::TypeDesc::UINT8, value);
  struct Case {
    int n;
    int width, height;
  };
  for (const Case& k : {Case{2, 12, 8}, Case{5, 5, 4}}) {
    SCOPED_TRACE(k.n);
    const std::string name = "down" + std::to_string(k.n) + ".png";
    const Image out = render_to(path("in.png"), name, {"--downsample", std::to_string(k.n)});
    ASSERT_EQ(out.width, k.width);
    ASSERT_EQ(out.height, k.height);
    for (int oy = 0; oy < k.height; ++oy)
      for (int ox = 0; ox < k.width; ++ox)
        for (int c = 0; c < 4; ++c) {
          long sum = 0, count = 0;
          for (int y = oy * k.n; y < std::min(H, (oy + 1) * k.n); ++y)
            for (int x = ox * k.n; x < std::min(W, (ox + 1) * k.n); ++x, ++count)
              sum += static_cast<long>(value(x, y, c));
          ASSERT_EQ(out.at(ox, oy, c), static_cast<double>((sum + count / 2) / count)) << ox << "," << oy;
        }
  }
  // Lengths scale with the resolution: 1 pixel becomes 0 at half size.
  write_pattern(path("shapes.png"), OIIO::TypeDesc::UINT8);
  const Image copy = render_to(path("shapes.png"), "copy.png", {"--downsample", "2"});
  EXPECT_EQ(render_to(path("shapes.png"), "one.png", {"--downsample", "2", "--front-strength", "1"}).values,
            copy.values);
  EXPECT_NE(render_to(path("shapes.png"), "six.png", {"--downsample", "2", "--front-strength", "6"}).values,
            copy.values);
}

// ---- A region of the frame. ----

// --region renders the rectangle of the frame alone; its pixels are those of
// the whole frame's render (cut as oiiotool --cut cuts), whatever the format,
// depth, controls (shape controls need the whole frame) and resolution. An
// OpenEXR part has the region as its data and display window; a region
// reaching beyond the frame is cut to it with a warning; one outside the
// frame or of no size is refused.
TEST_F(RenderCli, ARegionHoldsThePixelsOfTheWholeFramesRender) {
  using T = OIIO::TypeDesc;
  const std::vector<std::string> smear{"--angle", "30", "--front-strength", "6", "--back-strength", "3",
                                       "--front-fade", "2"};
  std::vector<std::string> shapes = smear;
  shapes.insert(shapes.end(), {"--front-sharp-tail", "40", "--size-variation", "30"});
  std::vector<std::string> noise = smear;
  noise.insert(noise.end(), {"--noise-variation", "70", "--thickness", "3"});
  struct Case {
    const char* name;
    T type;
    std::vector<std::string> args;
    std::string region;
    int left, top, right, bottom;  // expected, in the output's pixels
    bool cut;
  };
  const Case cases[] = {
      {"a.png", T::UINT8, smear, "5,2,10,9", 5, 2, 15, 11, false},
      {"b.tif", T::UINT16, shapes, "10,4,9,8", 10, 4, 19, 12, false},
      {"c.exr", T::HALF, noise, "3,3,12,10", 3, 3, 15, 13, false},
      {"d.tif", T::FLOAT, shapes, "0,0,24,16", 0, 0, 24, 16, false},
      {"e.png", T::UINT8, smear, "-3,10,10,10", 0, 10, 7, 16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_pattern(path(c.name), c.type);
    const std::string ext = fs::path(c.name).extension().string();
    const Image whole = render_to(path(c.name), std::string("whole") + ext, c.args);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {path(c.name), "-o", path(std::string("part") + ext), "--region", c.region});
    const Result r = render(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("cut to the frame") != std::string::npos, c.cut) << r.err;
    const Image part = read_file(path(std::string("part") + ext));
    ASSERT_EQ(part.width, c.right - c.left);
    ASSERT_EQ(part.height, c.bottom - c.top);
    ASSERT_EQ(part.channels, whole.channels);
    long differ = 0;
    for (int y = 0; y < part.height; ++y)
      for (int x = 0; x < part.width; ++x)
        for (int k = 0; k < part.channels; ++k) differ += part.at(x, y, k) != whole.at(x + c.left, y + c.top, k);
    EXPECT_EQ(differ, 0);
    if (ext == ".exr") {
      auto in = OIIO::ImageInput::open(path(std::string("part") + ext));
      ASSERT_TRUE(in);
      const OIIO::ImageSpec& spec = in->spec();
      EXPECT_EQ(spec.x, c.left);
      EXPECT_EQ(spec.y, c.top);
      EXPECT_EQ(spec.full_x, c.left);
      EXPECT_EQ(spec.full_y, c.top);
      EXPECT_EQ(spec.full_width, c.right - c.left);
      EXPECT_EQ(spec.full_height, c.bottom - c.top);
    }
  }
  // At half resolution the region is reduced with the frame.
  write_pattern(path("f.png"), T::UINT8);
  const Image half = render_to(path("f.png"), "half.png", {"--downsample", "2", "--front-strength", "6"});
  const Image half_part =
      render_to(path("f.png"), "half_part.png", {"--downsample", "2", "--front-strength", "6", "--region", "3,2,12,9"});
  ASSERT_EQ(half_part.width, 7);  // columns 1 .. 7 of 12
  ASSERT_EQ(half_part.height, 5);  // rows 1 .. 5 of 8
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x)
      for (int k = 0; k < 4; ++k) ASSERT_EQ(half_part.at(x, y, k), half.at(x + 1, y + 1, k)) << x << "," << y;

  // A shot, frames rendered at once, keyframes: each frame's part is its
  // own whole frame's.
  for (int f = 1; f <= 3; ++f) write_pattern(path("s.000" + std::to_string(f) + ".png"), T::UINT16);
  const std::vector<std::string> shot{path("s.####.png"), "--frames", "1-3", "--angle", "1:0,3:90", "--front-strength",
                                      "5", "--frames-at-once", "2"};
  std::vector<std::string> args = shot;
  args.insert(args.end(), {"-o", path("whole/")});
  ASSERT_EQ(render(args).code, 0);
  args = shot;
  args.insert(args.end(), {"-o", path("parts/"), "--region", "7,3,9,10"});
  ASSERT_EQ(render(args).code, 0);
  for (int f = 1; f <= 3; ++f) {
    const Image w = read_file(path("whole/s.000" + std::to_string(f) + ".png"));
    const Image p = read_file(path("parts/s.000" + std::to_string(f) + ".png"));
    ASSERT_EQ(p.width, 9);
    ASSERT_EQ(p.height, 10);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 9; ++x)
        for (int k = 0; k < 4; ++k) ASSERT_EQ(p.at(x, y, k), w.at(x + 7, y + 3, k)) << f << ": " << x << "," << y;
  }

  for (const std::string bad : {"1,2,0,5", "1,2,5", "a,2,5,5", "1,2,5,-4", "40,0,5,5"}) {
    const Result r = render({path("f.png"), "-o", path("bad.png"), "--region", bad});
    EXPECT_EQ(r.code, 2) << bad << ": " << r.err;
    EXPECT_NE(r.err.find("region"), std::string::npos) << r.err;
  }
}

// ---- Several inputs. ----

TEST_F(RenderCli, SeveralInputsRenderIntoAFolderAndABadOneIsReported) {
  write_pattern(path("a.png"), OIIO::TypeDesc::UINT8);
  write_pattern(path("b.tif"), OIIO::TypeDesc::UINT16);
  write_text(path("bad.png"), "not an image at all");
  write_pattern(path("c.exr"), OIIO::TypeDesc::HALF, 4, true);
  const Result r = render({path("a.png"), path("bad.png"), path("b.tif"), path("c.exr"), "-o", path("out/"),
                           "--front-strength", "3"});
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("bad.png"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(path("out/a.png")));
  EXPECT_TRUE(fs::exists(path("out/b.tif")));
  EXPECT_TRUE(fs::exists(path("out/c.exr")));
  EXPECT_FALSE(fs::exists(path("out/bad.png")));
  EXPECT_EQ(read_file(path("out/b.tif")).type, OIIO::TypeDesc::UINT16);
  EXPECT_TRUE(temp_files(path("out")).empty());
}

TEST_F(RenderCli, AFolderOfFramesRendersInNameOrderInTheChosenFormat) {
  fs::create_directory(path("frames"));
  for (const char* name : {"f2.png", "f1.png", "f3.tif"}) write_pattern(path(std::string("frames/") + name),
                                                                         OIIO::TypeDesc::UINT8);
  write_text(path("frames/notes.txt"), "not a frame");
  const Result r = render({path("frames"), "-o", path("out"), "--format", "exr", "--back-strength", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path("out"))) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"f1.exr", "f2.exr", "f3.exr"}));
  // The same frame rendered alone gives the same pixels.
  const Image alone = render_to(path("frames/f1.png"), "f1_alone.exr", {"--back-strength", "2"});
  EXPECT_EQ(read_file(path("out/f1.exr")).values, alone.values);
}

// ---- Errors. ----

TEST_F(RenderCli, RefusesControlValuesOutsideTheirRange) {
  write_pattern(path("in.png"), OIIO::TypeDesc::UINT8);
  write_text(path("out.png"), "older output");
  struct Case {
    std::vector<std::string> args;
    const char* message;  // part of the message
  };
  // One of each kind of control; every control's range is checked in
  // render_options_test.cpp.
  const std::vector<Case> cases = {
      {{"--front-strength", "4001"}, "Front Blur Strength (0 to 4000)"},
      {{"--brightness-gain", "bright"}, "Brightness Gain (0 to 10)"},
      {{"--size-variation", "100.1"}, "Size Variation (0 to 100 percent)"},
      {{"--noise-type", "cloudy"}, "Noise Type (one of smooth|block|layer)"},
      {{"--angle", "32768"}, "Angle (-32768 to 32767.99998 degrees)"},
      {{"--downsample", "17"}, "downsample factor (1 to 16)"},
      {{"--blur", "3"}, "unknown option"},
  };
  for (const Case& k : cases) {
    std::vector<std::string> args = {path("in.png"), "-o", path("out.png")};
    args.insert(args.end(), k.args.begin(), k.args.end());
    const Result r = render(args);
    SCOPED_TRACE(k.args[0]);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(file_text(path("out.png")), "older output");
  }
  EXPECT_TRUE(temp_files(dir_).empty());
}

TEST_F(RenderCli, RefusesUnusableFilesAndKeepsExistingOutputs) {
  write_pattern(path("in.png"), OIIO::TypeDesc::UINT8);
  std::string good = file_text(path("in.png"));
  write_text(path("truncated.png"), good.substr(0, good.size() / 2));
  write_text(path("empty.png"), "");
  write_text(path("corrupt.png"), "\x89PNG\r\n\x1a\n this is no png");
  write_text(path("text.txt"), "plain text");
  write_text(path("zero.png"), png_header_only(0, 16));
  write_text(path("huge.png"), png_header_only(20000, 20000));
  write_text(path("wide.png"), png_header_only(24000, 1));
  fs::create_directory(path("folder"));
  fs::create_hard_link(path("in.png"), path("link.png"));
  fs::create_symlink(path("loop"), path("loop"));  // a link to itself
  write_text(path("out.png"), "older output");
  struct Case {
    std::vector<std::string> args;
    const char* file;     // named in the message
    const char* message;  // part of the message
    int code;             // 3: an input that cannot be used; 2: a command that cannot work
  };
  const std::string out = path("out.png");
  const std::vector<Case> cases = {
      {{path("missing.png"), "-o", out}, "missing.png", "No such file", 3},
      {{path("empty.png"), "-o", out}, "empty.png", "empty", 3},
      {{path("truncated.png"), "-o", out}, "truncated.png", "truncated", 3},
      {{path("corrupt.png"), "-o", out}, "corrupt.png", "damaged PNG", 3},
      {{path("text.txt"), "-o", out}, "text.txt", "not an image file", 3},
      {{path("zero.png"), "-o", out}, "zero.png", "damaged PNG", 3},
      {{path("huge.png"), "-o", out}, "huge.png", "too large", 3},
      {{path("wide.png"), "-o", out}, "wide.png", "too large", 3},
      {{path("in.png"), "-o", path("out.jpg")}, "out.jpg", ".png, .tif, .tiff or .exr", 2},
      {{path("in.png"), "-o", path("nowhere/out.png")}, "nowhere/out.png", "does not exist", 2},
      {{path("loop"), "-o", out}, "loop", "cannot be read: Too many levels of symbolic links", 3},
      {{path("in.png"), "-o", path("loop/out.png")}, "loop/out.png", "cannot be reached: Too many levels", 2},
      {{path("in.png"), "-o", path("loop/")}, "loop/in.png", "cannot be reached: Too many levels", 2},
      {{path("in.png"), "-o", path("loop/sub/")}, "loop/sub/in.png", "cannot be reached: Too many levels", 2},
      {{path("in.png"), "-o", path("in.png")}, "in.png", "would overwrite the input", 2},
      {{path("in.png"), "-o", path("link.png")}, "link.png", "would overwrite the input", 2},
      {{path("in.png"), "-o", path("out.png"), "--noise-layer", path("missing.png")}, "missing.png",
       "the Noise Layer", 3},
      {{path("in.png"), "-o", path("in.png"), "--noise-layer", path("in.png")}, "in.png", "overwrite", 2},
      {{path("in.png"), path("in.png"), "-o", path("folder")}, "in.png", "also written", 2},
      {{path("in.png")}, "-o OUTPUT", "no output", 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[0] + " -> " + k.file);
    const Result r = render(k.args);
    EXPECT_EQ(r.code, k.code);
    EXPECT_NE(r.err.find(k.file), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(file_text(path("out.png")), "older output");
    EXPECT_EQ(file_text(path("in.png")), good);
    EXPECT_FALSE(fs::exists(path("out.jpg")));
  }
  EXPECT_TRUE(fs::is_empty(path("folder")));
  EXPECT_TRUE(temp_files(dir_).empty());
}

TEST_F(RenderCli, AFailedRenderNamesTheHostErrorAndLeavesTheOlderOutput) {
#ifdef VYT_ASAN
  GTEST_SKIP() << "the address sanitizer cannot run under a limit of the address space";
#else
  // The effect's working square has the side of the frame's diagonal: for
  // a frame of 16000 x 2 its first working buffer takes 4 GB, which the host
  // cannot give under an address space limited to 2.5 GB, while the file,
  // the frame's worlds (a few hundred kilobytes) and the process's own
  // libraries and threads fit with room to spare.
  write_file(path("big.png"), 16000, 2, 1, OIIO::TypeDesc::UINT8, [](int, int, int) { return 200.0; });
  write_text(path("out.png"), "older output");
  const Result r = render({path("big.png"), "-o", path("out.png"), "--front-strength", "5"}, "ulimit -v 2500000; ");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("big.png"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("PF_Err_OUT_OF_MEMORY"), std::string::npos) << r.err;
  EXPECT_EQ(file_text(path("out.png")), "older output");
  EXPECT_TRUE(temp_files(dir_).empty());
#endif
}

// Under a tight address space the threads of a run may not start, or the
// effect may not get its buffers: the run then fails with a message (exit 1),
// never by an abort, and the older output stays. The limits step through the
// range where the tool loads but its threads' stacks no longer all fit (an
// abort once, when a later thread failed and the started ones were left).
TEST_F(RenderCli, AnAddressSpaceTooSmallFailsTheRunWithAMessage) {
#ifdef VYT_ASAN
  GTEST_SKIP() << "the address sanitizer cannot run under a limit of the address space";
#else
  write_pattern(path("in.png"), OIIO::TypeDesc::UINT8);
  for (int kb = 30000; kb <= 90000; kb += 5000) {
    SCOPED_TRACE(kb);
    write_text(path("out.png"), "older output");
    const Result r = render({path("in.png"), "-o", path("out.png"), "--threads", "2"},
                            "ulimit -v " + std::to_string(kb) + "; ");
    if (r.code == 127) continue;  // the loader could not map the tool's libraries
    ASSERT_TRUE(r.code == 0 || r.code == 1) << r.code << " " << r.err;
    if (r.code == 1) {
      EXPECT_NE(r.err.find("dirblur render: "), std::string::npos) << r.err;
      EXPECT_EQ(file_text(path("out.png")), "older output");
    }
  }
  EXPECT_TRUE(temp_files(dir_).empty());
#endif
}

TEST_F(RenderCli, AReplacedOutputKeepsItsModeAndALongLegalNameCanBeWritten) {
  write_pattern(path("in.png"), OIIO::TypeDesc::UINT8);
  struct Case {
    std::string name;
    fs::perms mode;  // of the older output; none: no older output
  };
  const fs::perms none = fs::perms::unknown;
  const std::vector<Case> cases = {
      {"private.png", fs::perms::owner_read | fs::perms::owner_write},
      {"read_only.png", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read},
      // 255 bytes, the longest name a folder here holds: the temporary name
      // beside it must fit too.
      {std::string(251, 'n') + ".png", none},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.mode != none) {
      write_text(path(k.name), "older output");
      fs::permissions(path(k.name), k.mode);
    }
    const Result r = render({path("in.png"), "-o", path(k.name)});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_file(path(k.name)).width, W);
    if (k.mode != none) {
      EXPECT_EQ(fs::status(path(k.name)).permissions(), k.mode);
    }
  }
  EXPECT_TRUE(temp_files(dir_).empty());
}

TEST_F(RenderCli, AWriteThatFailsLeavesTheOlderOutput) {
  // Noise does not compress: each output is far larger than the 8 KB that
  // the file-size limit lets a write reach.
  auto noise = [](int x, int y, int c) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                      static_cast<std::uint32_t>(c + 1) * 83492791u;
    h ^= h >> 13;
    h *= 2654435761u;
    return static_cast<double>((h >> 24) % 251);
  };
  fs::create_directory(path("out"));
  for (const char* name : {"n.png", "n.tif"}) {
    write_file(path(name), 128, 128, 4, OIIO::TypeDesc::UINT8, noise);
    write_text(path(std::string("out/") + name), "older output");
  }
  write_file(path("n.exr"), 128, 128, 4, OIIO::TypeDesc::FLOAT, [&](int x, int y, int c) { return noise(x, y, c) / 251.0; });
  write_text(path("out/n.exr"), "older output");
  const Result r =
      render({path("n.png"), path("n.tif"), path("n.exr"), "-o", path("out")}, "trap '' XFSZ; ulimit -f 16; ");
  EXPECT_EQ(r.code, 1);
  for (const char* name : {"n.png", "n.tif", "n.exr"}) {
    const std::string output = path(std::string("out/") + name);
    EXPECT_NE(r.err.find(output + ": cannot be written"), std::string::npos) << r.err;
    EXPECT_TRUE(file_text(output) == "older output") << name;
  }
  EXPECT_TRUE(temp_files(path("out")).empty());
}

TEST_F(RenderCli, HelpNamesEveryControlWithItsRangeAndDefault) {
  const Result r = render({"--help"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string& help = r.out;
  for (const char* text : {"--angle", "--brightness-gain", "(0 to 10; default 1)", "--size-variation",
                           "--front-strength", "(0 to 4000; default 0)", "--front-fade", "--front-sharp-tail",
                           "--back-strength", "--back-fade", "--back-sharp-tail", "--noise-variation",
                           "--noise-type", "default smooth", "--noise-layer", "--seed", "(1 to 1000; default 1)",
                           "--offset", "--thickness", "(1 to 100; default 10)", "--depth", "--downsample",
                           "--threads", "--format"})
    EXPECT_NE(help.find(text), std::string::npos) << text;
}

}  // namespace
