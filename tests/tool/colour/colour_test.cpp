// The colour module: dirblur's own configuration, conversions of worlds
// against OpenColorIO's processor pixel by pixel, and published values.
#include "tool/colour/colour.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <OpenColorIO/OpenColorIO.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace OCIO = OCIO_NAMESPACE;

namespace tool {
namespace {

// Exercises the colour module in-process, setting its results against bare OpenColorIO calls,
// fixed figures and round trips through the integer depths. A conversion is asked of a loaded
// configuration by space names or by a view, then applied to one RGB triple or to a whole world.
// The environment is state that the tests share: an empty path makes load() take the file named by
// OCIO when that is set, so this helper clears the variable before loading. The last test needs no
// configuration, since changing depth involves no colour space.
std::shared_ptr<const ColourConfig> builtin() {
  ::unsetenv("OCIO");
  return ColourConfig::load("");
}

TEST(ColourConfig, OwnConfigurationLoadsAndValidates) {
  // Parsing alone does not prove a configuration consistent, so the library's own validate() runs
  // on the source text, independently of ColourConfig.
  std::istringstream text(ColourConfig::builtin_source());
  const OCIO::ConstConfigRcPtr raw = OCIO::Config::CreateFromStream(text);
  EXPECT_NO_THROW(raw->validate());
  const auto config = builtin();
  EXPECT_EQ(config->origin(), "dirblur's own");
  for (const char* name : {"sRGB - Texture", "Linear Rec.709 (sRGB)", "ACEScg", "ACES2065-1", "Raw"})
    EXPECT_TRUE(config->has_space(name)) << name;
  EXPECT_EQ(config->srgb_texture(), "sRGB - Texture");
  const DisplayView view = config->default_view();
  EXPECT_EQ(view.display, "sRGB - Display");
  EXPECT_EQ(view.view, "Un-tone-mapped");
}

// Published values: the sRGB curve, the primaries of Rec.709 in ACES AP1,
// AP1 in AP0; data spaces are never converted.
TEST(ColourConfig, ConversionsGiveKnownValues) {
  const auto config = builtin();
  struct Case {
    const char* from;
    const char* to;
    float in[3];
    float out[3];
  };
  // The sRGB rows cover both parts of the curve: ((0.5 + 0.055) / 1.055)^2.4 = 0.21404, and
  // 0.04045 / 12.92 = 0.0031308 on the straight part. The white row also pins the blue primary,
  // which has no row of its own: its red share must be 1 - 0.61310 - 0.33952 = 0.04738. The Raw
  // row goes outside 0..1, so clamping would show.
  const Case cases[] = {
      {"sRGB - Texture", "Linear Rec.709 (sRGB)", {0.5f, 0.5f, 0.5f}, {0.21404f, 0.21404f, 0.21404f}},
      {"sRGB - Texture", "Linear Rec.709 (sRGB)", {0.04045f, 1.0f, 0.0f}, {0.0031308f, 1.0f, 0.0f}},
      {"Linear Rec.709 (sRGB)", "ACEScg", {1, 0, 0}, {0.61310f, 0.07019f, 0.02062f}},
      {"Linear Rec.709 (sRGB)", "ACEScg", {0, 1, 0}, {0.33952f, 0.91634f, 0.10957f}},
      {"Linear Rec.709 (sRGB)", "ACEScg", {1, 1, 1}, {1, 1, 1}},
      {"ACEScg", "ACES2065-1", {1, 0, 0}, {0.69545f, 0.04479f, -0.00553f}},
      {"sRGB - Texture", "ACEScg", {0.5f, 0.5f, 0.5f}, {0.21404f, 0.21404f, 0.21404f}},
      {"Raw", "ACEScg", {0.5f, 2.0f, -1.0f}, {0.5f, 2.0f, -1.0f}},
  };
  for (const Case& c : cases) {
    float rgb[3] = {c.in[0], c.in[1], c.in[2]};
    // The second argument of space() only labels the setting in an error message; apply()
    // overwrites the triple in place.
    config->conversion(config->space(c.from, "from"), config->space(c.to, "to")).apply(rgb);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(rgb[i], c.out[i], 2e-4) << c.from << " -> " << c.to << " channel " << i;
  }
}

// A world converted on several threads is OpenColorIO's processor applied
// to each pixel, bit for bit; alpha is never touched.
TEST(ColourConfig, WorldsConvertAsTheProcessorDoesWithAlphaKept) {
  const auto config = builtin();
  std::istringstream text(ColourConfig::builtin_source());
  const OCIO::ConstConfigRcPtr raw = OCIO::Config::CreateFromStream(text);
  const OCIO::ConstCPUProcessorRcPtr processor =
      raw->getProcessor("sRGB - Texture", "ACEScg")->getDefaultCPUProcessor();
  // Neither 11 rows, 37 columns nor their 407 pixels divide by 3, so three threads cannot get
  // equal shares.
  for (int threads : {1, 3}) {
    standalone::World world(37, 11, 32);
    // Pixels are filled alpha first. Alpha cycles through -0.25, 0.25 and 0.75, so a clamp of
    // negative alpha would be caught too.
    for (A_long y = 0; y < 11; ++y)
      for (A_long x = 0; x < 37; ++x)
        world.pf(x, y) = PF_PixelFloat{static_cast<float>(x % 3) * 0.5f - 0.25f, static_cast<float>(x) / 36.0f, static_cast<float>(y) / 10.0f,
                                       static_cast<float>((x * y) % 7) / 6.0f};
    // Keeps the inputs for the last loop, because apply() replaces the contents of world.
    const standalone::World before = world;
    const Conversion conversion = config->conversion("sRGB - Texture", "ACEScg");
    // From 8 bits: OpenColorIO's processor for 8-bit input, alpha as b / 255.
    const standalone::World bytes = to_depth(world, 8);
    const standalone::World from_bytes = conversion.from_8bit(bytes, threads);
    // A processor is optimised for its bit depths, so an exact comparison needs one built for
    // 8-bit input and float output, not the float one above.
    const OCIO::ConstCPUProcessorRcPtr for_bytes = raw->getProcessor("sRGB - Texture", "ACEScg")
        ->getOptimizedCPUProcessor(OCIO::BIT_DEPTH_UINT8, OCIO::BIT_DEPTH_F32, OCIO::OPTIMIZATION_DEFAULT);
    for (A_long y = 0; y < 11; ++y)
      for (A_long x = 0; x < 37; ++x) {
        const PF_Pixel& b = bytes.p8(x, y);
        const unsigned char in[3] = {b.red, b.green, b.blue};
        float rgb[3];
        // The strides are in bytes: 1 per channel and 3 per pixel here, 4 and 12 for the float
        // result. The cast only satisfies the descriptor's non-const pointer; the source is read,
        // not written.
        OCIO::PackedImageDesc src(const_cast<unsigned char*>(in), 1, 1, 3, OCIO::BIT_DEPTH_UINT8, 1, 3, 3);
        OCIO::PackedImageDesc dst(rgb, 1, 1, 3, OCIO::BIT_DEPTH_F32, 4, 12, 12);
        for_bytes->apply(src, dst);
        const PF_PixelFloat& q = from_bytes.pf(x, y);
        ASSERT_EQ(q.alpha, static_cast<float>(b.alpha) / 255.0f) << x << "," << y;
        ASSERT_EQ(q.red, rgb[0]) << x << "," << y;
        ASSERT_EQ(q.green, rgb[1]) << x << "," << y;
        ASSERT_EQ(q.blue, rgb[2]) << x << "," << y;
      }
    // Converted into 8 bits in one pass: as converted, then quantized.
    const standalone::World eight = conversion.apply_to_8bit(world, threads);
    conversion.apply(world, threads);
    EXPECT_TRUE(eight.same_pixels(to_depth(world, 8)));
    for (A_long y = 0; y < 11; ++y)
      for (A_long x = 0; x < 37; ++x) {
        const PF_PixelFloat& p = before.pf(x, y);
        float rgb[3] = {p.red, p.green, p.blue};
        processor->applyRGB(rgb);
        const PF_PixelFloat& q = world.pf(x, y);
        ASSERT_EQ(q.alpha, p.alpha) << x << "," << y;
        ASSERT_EQ(q.red, rgb[0]) << x << "," << y;
        ASSERT_EQ(q.green, rgb[1]) << x << "," << y;
        ASSERT_EQ(q.blue, rgb[2]) << x << "," << y;
      }
  }
}

TEST(ColourConfig, NamesAliasesRolesAndLinearity) {
  const auto config = builtin();
  // An alias, a role and a name in another case all resolve to the space's full name.
  EXPECT_EQ(config->space("lin_ap1", "--working-space"), "ACEScg");
  EXPECT_EQ(config->space("scene_linear", "--working-space"), "ACEScg");
  EXPECT_EQ(config->space("srgb - texture", "--input-space"), "sRGB - Texture");
  // Caught by hand because the message matters: it must name the setting, the unknown space and
  // the spaces that exist.
  try {
    config->space("ACEScct", "--working-space");
    FAIL() << "an unknown space was taken";
  } catch (const ColourError& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("--working-space"), std::string::npos) << m;
    EXPECT_NE(m.find("no colour space 'ACEScct'"), std::string::npos) << m;
    EXPECT_NE(m.find("ACEScg, Linear Rec.709 (sRGB), sRGB - Texture"), std::string::npos) << m;
  }
  // Raw counts as not linear: it holds data, not light.
  const std::pair<const char*, bool> linear[] = {{"ACEScg", true},           {"ACES2065-1", true},
                                                 {"Linear Rec.709 (sRGB)", true}, {"sRGB - Texture", false},
                                                 {"Raw", false}};
  for (const auto& [name, is_linear] : linear) EXPECT_EQ(config->linear(name), is_linear) << name;
}

TEST(ColourConfig, FilesFromTheFlagOrTheEnvironmentAndTheirFaults) {
  const std::string path = ::testing::TempDir() + "colour_test.ocio";
  {
    // The inner block closes the stream, so the whole text is on disk before load() reads it.
    std::ofstream out(path);
    out << ColourConfig::builtin_source();
  }
  ::setenv("OCIO", path.c_str(), 1);
  EXPECT_EQ(ColourConfig::load("")->origin(), path);
  ::unsetenv("OCIO");
  EXPECT_EQ(ColourConfig::load(path)->digest(), ColourConfig::load(path)->digest());
  const std::string broken = ::testing::TempDir() + "colour_test_broken.ocio";
  {
    std::ofstream out(broken);
    out << "ocio_profile_version: 2\ncolorspaces: [oops\n";
  }
  // One file exists but has an unclosed bracket, the other is absent; both must raise ColourError
  // with the path.
  for (const std::string& bad : {broken, ::testing::TempDir() + "no_such.ocio"}) {
    try {
      ColourConfig::load(bad);
      FAIL() << bad;
    } catch (const ColourError& e) {
      EXPECT_NE(std::string(e.what()).find(bad + " cannot be used"), std::string::npos) << e.what();
    }
  }
  std::remove(path.c_str());
  std::remove(broken.c_str());
}

// The default view shows an sRGB texture as it is stored; exposure is in
// stops of scene-linear light, gamma a power on the display's values.
TEST(ColourConfig, ViewsWithExposureAndGamma) {
  const auto config = builtin();
  const DisplayView view = config->default_view();
  const Conversion plain = config->view("sRGB - Texture", view, 0.0, 1.0);
  // Each 8-bit code is decoded and encoded again, and must land within half a step: 128 enters as
  // 0.50196 and passes from 127.5 to just under 128.5.
  for (int b = 0; b < 256; ++b) {
    const float v = static_cast<float>(b) / 255.0f;
    float rgb[3] = {v, v, v};
    plain.apply(rgb);
    ASSERT_EQ(std::lround(rgb[0] * 255.0f), b);
  }
  // One stop doubles the light, so 0.18 at exposure 1 must match 0.36 at exposure 0.
  float lit[3] = {0.18f, 0.18f, 0.18f}, doubled[3] = {0.36f, 0.36f, 0.36f};
  config->view("ACEScg", view, 1.0, 1.0).apply(lit);
  config->view("ACEScg", view, 0.0, 1.0).apply(doubled);
  EXPECT_NEAR(lit[1], doubled[1], 1e-5);
  float g[3] = {0.36f, 0.36f, 0.36f};
  config->view("ACEScg", view, 0.0, 2.0).apply(g);
  // Gamma 2 raises the display value to the power 1/2, hence the square root of the already
  // converted `doubled`.
  EXPECT_NEAR(g[1], std::sqrt(doubled[1]), 1e-5);
  EXPECT_THROW(config->view("ACEScg", {"sRGB - Display", "No such view"}, 0.0, 1.0), ColourError);
}

TEST(ColourWorlds, DepthsOnTheHostsScales) {
  standalone::World w8(3, 1, 8);
  w8.p8(0, 0) = PF_Pixel{255, 0, 128, 255};
  w8.p8(1, 0) = PF_Pixel{1, 2, 3, 4};
  w8.p8(2, 0) = PF_Pixel{0, 254, 77, 9};
  const standalone::World f = to_float(w8);
  EXPECT_EQ(f.pf(0, 0).green, 128.0f / 255.0f);
  EXPECT_TRUE(to_depth(f, 8).same_pixels(w8));
  standalone::World w16(2, 1, 16);
  // Full scale at 16 bits is 32768, not 65535, so 16384 becomes exactly 0.5.
  w16.p16(0, 0) = PF_Pixel16{32768, 0, 16384, 32767};
  w16.p16(1, 0) = PF_Pixel16{1, 2, 3, 4};
  EXPECT_EQ(to_float(w16).pf(0, 0).green, 0.5f);
  EXPECT_TRUE(to_depth(to_float(w16), 16).same_pixels(w16));
  standalone::World out(1, 1, 32);
  // In order: above the range gives 255, below it 0, NaN 0, and 0.49 of a step rounds down to 0.
  out.pf(0, 0) = PF_PixelFloat{1.5f, -0.1f, std::nanf(""), 0.49f / 255.0f};
  const standalone::World q = to_depth(out, 8);
  EXPECT_EQ(q.p8(0, 0).alpha, 255);
  EXPECT_EQ(q.p8(0, 0).red, 0);
  EXPECT_EQ(q.p8(0, 0).green, 0);
  EXPECT_EQ(q.p8(0, 0).blue, 0);
}

}  // namespace
}  // namespace tool
