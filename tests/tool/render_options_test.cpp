// The command line of `dirblur render`, parsed in process: every control's
// valid range, the 16.16 storage of angles and percentages, and the other
// options. (render_cli_test.cpp runs the tool itself.)
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/controls.h"
#include "tests/tool/run_tool.h"
#include "tool/options.h"

namespace {

using tool::ControlKind;
using tool::RenderOptions;

// Feeds option lists to the parser in process and compares the resulting RenderOptions, or the
// error text, with tables of cases. Many tests go through this helper, which puts one input and
// one output after the flags under test, so that a refusal comes from those flags and not from a
// missing file name. Tests about inputs, outputs or a flag that stands last build the whole list
// and call tool::parse_render_options directly. Refusals are matched by a part of their message,
// so the wording around that part may change.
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
  // One entry for each row of the range table in the next test; a new control needs a new count
  // here and a row there.
  EXPECT_EQ(o.controls.size(), 14u);
  EXPECT_EQ(o.depth, 0);
  EXPECT_EQ(o.downsample, 1);
  // 0 can only mean that --threads was not given, because a typed 0 is refused further down.
  EXPECT_EQ(o.threads, 0);
}

// Each control at the ends of its valid range and just beyond them.
TEST(RenderOptions, AcceptsEachControlsValidRangeAndRefusesBeyond) {
  // `message` is the control's label with its range, and a refusal must hold both it and the flag.
  // A changed range therefore touches the ends, the refused values and the message of its row.
  struct Case {
    const char* flag;
    int index;
    const char* lowest;
    const char* highest;
    std::vector<const char*> refused;
    const char* message;
  };
  // The odd ends of the angles come from 16.16 storage in 32 bits: 32767.99998 x 65536 is
  // 2147483646.69, which rounds to the largest value, 2147483647, while 32768 would give
  // 2147483648. Below, -32768 fits exactly, but -32768.00001 rounds to one less than the smallest
  // value. Strengths and the seed are whole numbers, so 2.5 and 1.5 are refused inside their
  // ranges, whereas percentages may have fractions.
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

// Each row fills the member that its control's kind uses and leaves the other at 0; the loop
// compares only the used one.
TEST(RenderOptions, StoresValuesAsTheHostDoes) {
  struct Case {
    std::vector<std::string> args;
    int index;
    // 16.16 for angles and percentages, but the plain whole number for strengths, fades, the seed
    // and the noise type: a fade of 7 is stored as 7, a size variation of 37 as 37 x 65536.
    std::int32_t fixed;
    double real;
  };
  // Rounding shows in 0.00001 x 65536 = 0.66, stored as 1, and in 45.7 x 65536 = 2994995.2, stored
  // as 2994995. The smallest value is written as a subtraction because 2147483648 does not fit an
  // int literal. A noise type may be given in either case or by its number, counted from 1.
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
  // Inputs may stand between options and keep their order. After "--" the word "-c.png" is an
  // input in spite of its dash, and the format TIFF is stored in its short form, "tif".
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

  // Help succeeds without an input or an output, so it has to bypass the checks that refuse the
  // first two rows below.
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
    // `o` still comes from the parses above, which gave it inputs and the output "dir/". "no
    // output" and "no input" can only be reported if a parse starts afresh instead of adding to
    // what `o` held.
    EXPECT_FALSE(tool::parse_render_options(k.args, o, error)) << k.message;
    EXPECT_NE(error.find(k.message), std::string::npos) << error;
  }
}

TEST(RenderOptions, KeyframesAreStoredByFrameAsTheHostStoresValues) {
  struct Case {
    std::vector<std::string> args;
    int index;
    // Expected in ascending order of frame, whatever order the flag gave: 1240:90,1001:-45.5 is
    // stored with 1001 first.
    std::vector<tool::ControlKey> keys;  // frame, fixed, real
  };
  const std::vector<Case> cases = {
      {{"--angle", "1240:90,1001:-45.5"}, DB_ANGLE, {{1001, -2981888, 0}, {1240, 90 * 65536, 0}}},
      {{"--front-strength=1:0,5:10"}, DB_FRONT_BLUR_STRENGTH, {{1, 0, 0}, {5, 10, 0}}},
      {{"--noise-type", "1:smooth,10:Layer"}, DB_NOISE_TYPE, {{1, 1, 0}, {10, 3, 0}}},
      {{"--brightness-gain", "7:2.5"}, DB_BRIGHTNESS_GAIN, {{7, 0, 2.5}}},
      {{"--size-variation", "0:12.5,3:50"}, DB_SIZE_VARIATION, {{0, 819200, 0}, {3, 50 * 65536, 0}}},
      // A later flag replaces keys, and a plain value ends them.
      {{"--seed", "1:5,2:9", "--seed", "3:7"}, DB_SEED, {{3, 7, 0}}},
      {{"--seed", "1:5,2:9", "--seed", "4"}, DB_SEED, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[0]);
    RenderOptions o;
    std::string error;
    ASSERT_TRUE(parse(k.args, o, error)) << error;
    const tool::ControlValue& v = tool::control(o, k.index);
    // Stops the test on a different count, since the loop below would otherwise index past the end
    // of v.keys.
    ASSERT_EQ(v.keys.size(), k.keys.size());
    for (std::size_t i = 0; i < k.keys.size(); ++i) {
      EXPECT_EQ(v.keys[i].frame, k.keys[i].frame);
      if (v.kind == ControlKind::real)
        EXPECT_EQ(v.keys[i].real, k.keys[i].real);
      else
        EXPECT_EQ(v.keys[i].fixed, k.keys[i].fixed);
    }
    // Each row sets a single control, so the whole command is animated exactly when that control
    // has keys. The last row, where a plain seed follows keyframes, must give false.
    EXPECT_EQ(tool::animated(o), !k.keys.empty());
  }

  struct Bad {
    std::vector<std::string> args;
    const char* message;
  };
  // The rows cover the ways a list can fail: a repeated frame, a value outside the control's
  // range, a frame that is not a whole number or is too far from zero, and an empty item or value.
  // Range errors also name the frame, so that the bad key can be found in a long list.
  const std::vector<Bad> bad = {
      {{"--angle", "1:0,1:5"}, "frame 1 has two keyframes"},
      {{"--front-strength", "1:0,5:4001"}, "'4001' at frame 5 is not a valid Front Blur Strength (0 to 4000)"},
      {{"--noise-type", "1:cloudy"}, "Noise Type"},
      {{"--angle", "x:3"}, "is not a keyframe FRAME:VALUE"},
      {{"--angle", "-1000000000:3"}, "is not a keyframe FRAME:VALUE"},
      {{"--angle", "1.5:3"}, "is not a keyframe FRAME:VALUE"},
      {{"--angle", "1:3,"}, "is not a list of keyframes"},
      {{"--angle", "1:3,,2:4"}, "is not a keyframe"},
      {{"--angle", "1:"}, "at frame 1 is not a valid Angle"},
  };
  for (const Bad& k : bad) {
    SCOPED_TRACE(k.args[1]);
    RenderOptions o;
    std::string error;
    EXPECT_FALSE(parse(k.args, o, error));
    EXPECT_NE(error.find(k.message), std::string::npos) << error;
  }
}

TEST(RenderOptions, ReadsFramesRatesAndShotSwitches) {
  RenderOptions o;
  std::string error;
  ASSERT_TRUE(parse({"--frames", "5-9x2,1", "--skip-existing", "--no-clobber", "--quiet", "--json"}, o, error)) << error;
  // 5-9x2 gives 5, 7 and 9, and the 1 listed after it sorts to the front.
  EXPECT_EQ(o.frames, (std::vector<long>{1, 5, 7, 9}));
  EXPECT_TRUE(o.skip_existing && o.no_clobber && o.quiet && o.json);
  EXPECT_FALSE(o.dry_run);
  EXPECT_EQ(o.rate.time_scale, 24);  // the default rate
  EXPECT_EQ(o.rate.time_step, 1);

  struct Rate {
    const char* text;
    int scale, step;
  };
  // Common decimal rates become their exact NTSC fractions: 23.976 is stored as 24000/1001, not
  // 23976/1000. Others are reduced to lowest terms, so 12.5 becomes 25/2 and 48/2 becomes 24/1.
  // 1000 is still accepted, and 1001 is refused below.
  for (const Rate& k : {Rate{"24", 24, 1}, Rate{"25", 25, 1}, Rate{"23.976", 24000, 1001}, Rate{"29.97", 30000, 1001},
                        Rate{"59.94", 60000, 1001}, Rate{"24000/1001", 24000, 1001}, Rate{"12.5", 25, 2},
                        Rate{"48/2", 24, 1}, Rate{"1000", 1000, 1}}) {
    SCOPED_TRACE(k.text);
    tool::FrameRate rate;
    ASSERT_TRUE(tool::parse_frame_rate(k.text, rate));
    EXPECT_EQ(rate.time_scale, k.scale);
    EXPECT_EQ(rate.time_step, k.step);
  }
  for (const char* bad : {"0", "-24", "1001", "24.0001", "fast", "24/0", "/24", "nan"}) {
    tool::FrameRate rate;
    EXPECT_FALSE(tool::parse_frame_rate(bad, rate)) << bad;
  }

  struct Bad {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Bad> bad = {
      {{"--frames", "9-1"}, "runs backwards"},
      {{"--frames"}, "--frames needs a value"},
      {{"--fps", "0"}, "is not a frame rate"},
      {{"--dry-run", "--json"}, "cannot be combined"},
      {{"--quiet=yes"}, "--quiet takes no value"},
  };
  for (const Bad& k : bad) {
    SCOPED_TRACE(k.args[0]);
    // The files come first here so that a bare "--frames" is the last word; parse() would put
    // "in.png" after it, which could be taken as its value.
    std::vector<std::string> args = {"in.####.png", "-o", "out/"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    EXPECT_FALSE(tool::parse_render_options(args, o, error));
    EXPECT_NE(error.find(k.message), std::string::npos) << error;
  }
}

TEST(RenderOptions, ASettingsFileStandsForItsFlagsInItsPlace) {
  const std::string dir_name = tool_test::temp_folder("dirblur-settings");
  // With an empty folder name the paths below would point into the root folder.
  ASSERT_FALSE(dir_name.empty());
  const std::string settings = dir_name + "/settings", nested = dir_name + "/nested";
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before the parser reads it. The text mixes comments, a blank line, a TAB and several flags on
  // one line to show how words are separated.
  std::ofstream(settings) << "# a shot's look\n--angle 1001:0,1240:90   # turning\n\n"
                             "--front-strength 12\t--noise-type block\n--frames 1001-1003 -o from_file/\n";
  // Names a file that exists, so the refusal can only be about nesting and not about a missing
  // file.
  std::ofstream(nested) << "--seed 3 --settings=" << settings << "\n";

  RenderOptions o;
  std::string error;
  // The file's flags count as if typed where --settings stands. Strength 3 comes before it and
  // gives way to the file's 12; "layer" and "out/" come after it and replace the file's "block"
  // and "from_file/".
  ASSERT_TRUE(tool::parse_render_options({"in.####.png", "--front-strength", "3", "--settings", settings,
                                          "--noise-type", "layer", "-o", "out/"},
                                         o, error))
      << error;
  EXPECT_EQ(tool::control(o, DB_ANGLE).keys.size(), 2u);
  EXPECT_EQ(tool::control(o, DB_FRONT_BLUR_STRENGTH).fixed, 12);  // the file's, given after 3
  EXPECT_EQ(tool::control(o, DB_NOISE_TYPE).fixed, 3);            // given after the file
  EXPECT_EQ(o.frames, (std::vector<long>{1001, 1002, 1003}));
  EXPECT_EQ(o.output, "out/");

  struct Bad {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Bad> bad = {
      {{"--settings", dir_name + "/missing"}, "missing: cannot be read"},
      {{"--settings=" + nested}, "cannot name another one"},
      {{"--settings"}, "--settings needs a file name"},
  };
  for (const Bad& k : bad) {
    std::vector<std::string> args = {"in.####.png", "-o", "out/"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    EXPECT_FALSE(tool::parse_render_options(args, o, error)) << k.message;
    EXPECT_NE(error.find(k.message), std::string::npos) << error;
  }
  // After "--" a word is an input, even "--settings".
  ASSERT_TRUE(tool::parse_render_options({"-o", "out/", "--", "--settings"}, o, error)) << error;
  // The exact comparison also shows that the input of the earlier parses into `o` is gone.
  EXPECT_EQ(o.inputs, std::vector<std::string>{"--settings"});
  std::filesystem::remove_all(dir_name);
}

}  // namespace
