// The command line of `dirblur render`, parsed in process: every control's
// valid range, the 16.16 storage of angles and percentages, and the other
// options. (render_cli_test.cpp runs the tool itself.)
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/params.h"
#include "tool/options.h"

namespace {

using tool::ControlKind;
using tool::RenderOptions;

bool parse(std::vector<std::string> args, RenderOptions& options, std::string& error) {
  args.insert(args.end(), {"in.png", "-o", "out.png"});
  return tool::parse_render_options(args, options, error);
}

TEST(RenderOptions, EveryControlStartsAtItsDefault) {
  RenderOptions o;
  std::string error;
  ASSERT_TRUE(parse({}, o, error)) << error;
  EXPECT_EQ(tool::control(o, DB_ANGLE).fixed, 0);
  EXPECT_EQ(tool::control(o, DB_BRIGHTNESS_GAIN).real, 1.0);
  EXPECT_EQ(tool::control(o, DB_SIZE_VARIATION).fixed, 0);
  EXPECT_EQ(tool::control(o, DB_FRONT_BLUR_STRENGTH).fixed, 0);
  EXPECT_EQ(tool::control(o, DB_BACK_ALPHA_FADE).fixed, 0);
  EXPECT_EQ(tool::control(o, DB_NOISE_TYPE).fixed, 1);
  EXPECT_EQ(tool::control(o, DB_SEED).fixed, 1);
  EXPECT_EQ(tool::control(o, DB_THICKNESS).real, 10.0);
  EXPECT_EQ(o.controls.size(), 14u);
  EXPECT_EQ(o.depth, 0);
  EXPECT_EQ(o.downsample, 1);
  EXPECT_EQ(o.threads, 0);
}

// Each control at the ends of its valid range and just beyond them.
TEST(RenderOptions, AcceptsEachControlsValidRangeAndRefusesBeyond) {
  struct Case {
    const char* flag;
    int index;
    const char* lowest;
    const char* highest;
    std::vector<const char*> refused;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"--brightness-gain", DB_BRIGHTNESS_GAIN, "0", "10", {"-0.01", "10.01", "x", ""}, "Brightness Gain (0 to 10)"},
      {"--size-variation", DB_SIZE_VARIATION, "0", "100", {"-1", "100.5", "inf"}, "Size Variation (0 to 100 percent)"},
      {"--front-strength", DB_FRONT_BLUR_STRENGTH, "0", "4000", {"-1", "4001", "2.5", "ten"},
       "Front Blur Strength (0 to 4000)"},
      {"--front-fade", DB_FRONT_ALPHA_FADE, "0", "100", {"-1", "101"}, "Front Alpha Fade (0 to 100)"},
      {"--front-sharp-tail", DB_FRONT_SHARP_TAIL, "0", "100", {"-0.5", "101"}, "Front Sharp Tail (0 to 100 percent)"},
      {"--back-strength", DB_BACK_BLUR_STRENGTH, "0", "4000", {"-1", "4001"}, "Back Blur Strength (0 to 4000)"},
      {"--back-fade", DB_BACK_ALPHA_FADE, "0", "100", {"-1", "101"}, "Back Alpha Fade (0 to 100)"},
      {"--back-sharp-tail", DB_BACK_SHARP_TAIL, "0", "100", {"-1", "nan"}, "Back Sharp Tail (0 to 100 percent)"},
      {"--noise-variation", DB_NOISE_VARIATION, "0", "100", {"-1", "100.01"}, "Noise Variation (0 to 100 percent)"},
      {"--noise-type", DB_NOISE_TYPE, "smooth", "layer", {"0", "4", "cloudy"}, "Noise Type (one of smooth|block|layer)"},
      {"--seed", DB_SEED, "1", "1000", {"0", "1001", "1.5"}, "Seed (1 to 1000)"},
      {"--thickness", DB_THICKNESS, "1", "100", {"0.99", "100.5"}, "Thickness (1 to 100)"},
      {"--angle", DB_ANGLE, "-32768", "32767.99998", {"32768", "-32768.00001", "north"},
       "Angle (-32768 to 32767.99998 degrees)"},
      {"--offset", DB_OFFSET, "-32768", "32767.99998", {"40000"}, "Offset (-32768 to 32767.99998 degrees)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.flag);
    RenderOptions o;
    std::string error;
    EXPECT_TRUE(parse({k.flag, k.lowest}, o, error)) << error;
    EXPECT_TRUE(parse({k.flag, k.highest}, o, error)) << error;
    for (const char* bad : k.refused) {
      EXPECT_FALSE(parse({k.flag, bad}, o, error)) << bad;
      EXPECT_NE(error.find(k.message), std::string::npos) << error;
      EXPECT_NE(error.find(k.flag), std::string::npos) << error;
    }
  }
}

TEST(RenderOptions, StoresValuesAsTheHostDoes) {
  struct Case {
    std::vector<std::string> args;
    int index;
    std::int32_t fixed;
    double real;
  };
  const std::vector<Case> cases = {
      // 16.16: value x 65536 rounded to nearest; the effect then takes the
      // upper 16 bits (-45.5 -> -46, 45.7 -> 45).
      {{"--angle", "-45.5"}, DB_ANGLE, -2981888, 0},
      {{"--angle", "45.7"}, DB_ANGLE, 2994995, 0},
      {{"--angle", "32767.99998"}, DB_ANGLE, 2147483647, 0},
      {{"--angle=-32768"}, DB_ANGLE, -2147483647 - 1, 0},
      {{"--offset", "360"}, DB_OFFSET, 360 * 65536, 0},
      {{"--size-variation", "37"}, DB_SIZE_VARIATION, 37 * 65536, 0},
      {{"--front-sharp-tail", "12.5"}, DB_FRONT_SHARP_TAIL, 819200, 0},
      {{"--noise-variation", "0.00001"}, DB_NOISE_VARIATION, 1, 0},
      {{"--front-strength", "4000"}, DB_FRONT_BLUR_STRENGTH, 4000, 0},
      {{"--back-fade=7"}, DB_BACK_ALPHA_FADE, 7, 0},
      {{"--seed", "1000"}, DB_SEED, 1000, 0},
      {{"--noise-type", "Block"}, DB_NOISE_TYPE, 2, 0},
      {{"--noise-type", "layer"}, DB_NOISE_TYPE, 3, 0},
      {{"--noise-type", "1"}, DB_NOISE_TYPE, 1, 0},
      {{"--brightness-gain", "2.25"}, DB_BRIGHTNESS_GAIN, 0, 2.25},
      {{"--thickness", "1"}, DB_THICKNESS, 0, 1.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[0]);
    RenderOptions o;
    std::string error;
    ASSERT_TRUE(parse(k.args, o, error)) << error;
    const tool::ControlValue& v = tool::control(o, k.index);
    if (v.kind == ControlKind::real)
      EXPECT_EQ(v.real, k.real);
    else
      EXPECT_EQ(v.fixed, k.fixed);
  }
}

TEST(RenderOptions, ReadsFilesAndRenderSettings) {
  RenderOptions o;
  std::string error;
  ASSERT_TRUE(tool::parse_render_options({"a.png", "--depth", "16", "b.exr", "--output=dir/", "--downsample", "16",
                                          "--threads", "3", "--format", "TIFF", "--noise-layer", "n.png", "--",
                                          "-c.png"},
                                         o, error))
      << error;
  EXPECT_EQ(o.inputs, (std::vector<std::string>{"a.png", "b.exr", "-c.png"}));
  EXPECT_EQ(o.output, "dir/");
  EXPECT_EQ(o.depth, 16);
  EXPECT_EQ(o.downsample, 16);
  EXPECT_EQ(o.threads, 3);
  EXPECT_EQ(o.format, "tif");
  EXPECT_EQ(o.noise_layer, "n.png");

  ASSERT_TRUE(tool::parse_render_options({"--help"}, o, error));
  EXPECT_TRUE(o.help);

  struct Bad {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Bad> bad = {
      {{"in.png"}, "no output"},
      {{"-o", "out.png"}, "no input"},
      {{"in.png", "-o"}, "-o needs a value"},
      {{"in.png", "-o", "out.png", "--depth", "24"}, "--depth"},
      {{"in.png", "-o", "out.png", "--downsample", "0"}, "1 to 16"},
      {{"in.png", "-o", "out.png", "--threads", "0"}, "--threads"},
      {{"in.png", "-o", "out.png", "--format", "jpg"}, "png, tif or exr"},
      {{"in.png", "-o", "out.png", "--angel", "3"}, "unknown option '--angel'"},
  };
  for (const Bad& k : bad) {
    EXPECT_FALSE(tool::parse_render_options(k.args, o, error)) << k.message;
    EXPECT_NE(error.find(k.message), std::string::npos) << error;
  }
}

}  // namespace
