// The command line of `dirblur render`, parsed in process: every control's
// valid range, the 16.16 storage of angles and percentages, and the other
// options. (render_cli_test.cpp runs the tool itself.)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effect/controls.h"
#include "tests/tool/run_tool.h"
#include "standalone/module.h"
#include "tool/effect_render.h"
#include "tool/options.h"

namespace {

using tool::ControlKind;
using tool::RenderOptions;

// The module of the build, set up through our host as dirblur sets it up,
// with the flags made from what it registers.
const tool::Effect& effect() {
  // The module is loaded on the first call and kept until the process ends. The tests share it, so
  // the references and pointers they take into its specs and registration stay valid throughout.
  static const tool::Effect loaded(standalone::default_module_path());
  return loaded;
}

// Passes the words on as they are, for tests that give their own inputs and outputs or that need a
// flag to be the last word.
bool parse_options(const std::vector<std::string>& args, RenderOptions& options, std::string& error) {
  return tool::parse_render_options(args, effect().specs, options, error);
}

// The input and output go after `args`, so a flag left without its value would take "in.png" as
// that value, and a "--" in `args` would turn "-o" into an input. Tests of such lines call
// parse_options instead.
bool parse(std::vector<std::string> args, RenderOptions& options, std::string& error) {
  args.insert(args.end(), {"in.png", "-o", "out.png"});
  return parse_options(args, options, error);
}

// The options of `args` with an input and an output, which must be
// accepted.
RenderOptions accepted(const std::vector<std::string>& args) {
  RenderOptions o;
  std::string error;
  // A refusal is recorded as a failure but does not stop the caller, which goes on with whatever
  // the parse left in `o`.
  EXPECT_TRUE(parse(args, o, error)) << error;
  return o;
}

// 17 significant digits bring back the same double when read again. With fewer, a value one step
// beyond a bound could round onto the bound and be accepted.
std::string text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// What the command line accepts, control by control, against what the
// module registers: every control that holds a value has a flag, starts at
// the registered default, takes both ends of the registered valid range
// (every choice of a popup, by name and position) and refuses the next
// value the host could store beyond them, with a message that names the
// flag, the control and its range.
TEST(RenderOptions, AcceptsWhatTheModuleRegistersControlByControl) {
  const tool::Registration& registration = effect().registration;
  RenderOptions defaults;
  std::string error;
  ASSERT_TRUE(parse({}, defaults, error)) << error;
  std::size_t offered = 0;
  for (const tool::RegisteredControl& c : registration.controls) {
    // Controls without a default hold no value to set. A layer is given as a file, by
    // --noise-layer, so it has no entry among the specs either.
    if (!c.has_default || c.param_type == PF_Param_LAYER) continue;
    SCOPED_TRACE(c.name);
    const tool::ControlSpec* spec = nullptr;
    // Matched by index because two controls may share a registered name.
    for (const tool::ControlSpec& s : effect().specs)
      if (s.param_index == c.index) spec = &s;
    ASSERT_NE(spec, nullptr) << "no flag for control " << c.index;
    ++offered;
    // The spec's name may put a group before the registered one, so it has to contain that name
    // rather than equal it.
    EXPECT_NE(spec->name.find(c.name), std::string::npos) << spec->name;

    const tool::ControlValue& start = tool::control(defaults, c.index);
    // The ends of the range, which must be accepted, and the nearest storable values outside it,
    // which must be refused. What "nearest" means depends on how the type is stored, hence the
    // switch.
    std::string lowest, highest, below, above;
    switch (c.param_type) {
      // Stored as a double, so the neighbour is the adjacent double: above a bound of 1 that is
      // about 1.0000000000000002.
      case PF_Param_FLOAT_SLIDER:
        EXPECT_EQ(start.real, c.dephault);
        lowest = text(c.valid.min), highest = text(c.valid.max);
        below = text(std::nextafter(c.valid.min, -1e300)), above = text(std::nextafter(c.valid.max, 1e300));
        break;
      // Stored as 16.16, so neighbours lie 1/65536 (about 0.000015) apart. A smaller step could
      // round back onto the bound and be accepted.
      case PF_Param_FIX_SLIDER:
        EXPECT_EQ(start.fixed, static_cast<std::int32_t>(c.dephault * 65536));
        lowest = text(c.valid.min), highest = text(c.valid.max);
        below = text(c.valid.min - 1.0 / 65536), above = text(c.valid.max + 1.0 / 65536);
        break;
      // The limits are those of a signed 32-bit number: -32768 x 65536 is its lowest value, and
      // 32768 - 1/65536 gives 2147483647, its highest. 32768 itself would need 2147483648, one too
      // many.
      case PF_Param_ANGLE:  // any value that 16.16 holds
        EXPECT_EQ(start.fixed, static_cast<std::int32_t>(c.dephault * 65536));
        lowest = "-32768", highest = text(32768 - 1.0 / 65536), below = text(-32768 - 1.0 / 65536), above = "32768";
        break;
      case PF_Param_SLIDER:
      // Both are stored as whole numbers, so the neighbour is one away: a range of 0 to 4000 is
      // tried with -1 and 4001. For a popup the number is the position of the choice.
      case PF_Param_POPUP:
        EXPECT_EQ(start.fixed, static_cast<std::int32_t>(c.dephault));
        lowest = text(c.valid.min), highest = text(c.valid.max);
        below = text(c.valid.min - 1), above = text(c.valid.max + 1);
        break;
      default:
        // `continue` here belongs to the loop over the controls, not to the switch: the bounds are
        // still empty strings, so the checks below would mean nothing for this control.
        ADD_FAILURE() << "a control of type " << c.type;
        continue;
    }
    RenderOptions o;
    for (const std::string& good : {lowest, highest}) {
      EXPECT_TRUE(parse({spec->flag, good}, o, error)) << good << ": " << error;
    }
    // Popup positions count from 1, so the choice at index 0 is stored as 1.
    for (std::size_t i = 0; i < c.choices.size(); ++i) {
      ASSERT_TRUE(parse({spec->flag, c.choices[i]}, o, error)) << error;
      EXPECT_EQ(tool::control(o, c.index).fixed, static_cast<std::int32_t>(i + 1));
    }
    // "x" is neither a number nor the name of a choice, so it must fail for any of these types.
    for (const std::string& bad : {below, above, std::string("x")}) {
      EXPECT_FALSE(parse({spec->flag, bad}, o, error)) << bad;
      // `rfind` with position 0 tests whether the message starts with this text, for example
      // "--front-strength: '4001' is not a valid Front Blur Strength (". The wording of the range
      // after the bracket is left open here.
      EXPECT_EQ(error.rfind(spec->flag + ": '" + bad + "' is not a valid " + spec->name + " (", 0), 0u) << error;
    }
  }
  // The loop found a spec for each control it counted. Equal counts then show that no flag is left
  // over without a registered control behind it.
  EXPECT_EQ(offered, effect().specs.size());
  EXPECT_EQ(defaults.controls.size(), effect().specs.size());
  // These are the values when no flag is given. `--threads 0` is refused on the command line, so a
  // thread count of 0 cannot be confused with one that the user asked for.
  EXPECT_EQ(defaults.depth, 0);
  EXPECT_EQ(defaults.downsample, 1);
  EXPECT_EQ(defaults.threads, 0);
}

// The messages name a control as a user of the host knows it: a name that
// two controls share is told apart by its group.
TEST(RenderOptions, MessagesNameControlsByTheirGroup) {
  RenderOptions o;
  std::string error;
  for (const auto& [flag, name] : std::vector<std::pair<std::string, std::string>>{
           {"--front-strength", "Front Blur Strength"},
           {"--back-fade", "Back Alpha Fade"},
           {"--back-sharp-tail", "Back Sharp Tail"},
           {"--seed", "Seed"},
           {"--noise-type", "Noise Type (one of smooth|block|layer)"}}) {
    // -7 lies below the range of the number controls and is no choice of the popup, so one bad
    // value serves all five. It also shows that a word with a leading dash, straight after a flag,
    // is read as its value and not as another option.
    EXPECT_FALSE(parse({flag, "-7"}, o, error));
    EXPECT_NE(error.find("is not a valid " + name), std::string::npos) << error;
  }
}

TEST(RenderOptions, StoresValuesAsTheHostDoes) {
  // `real` is compared for controls of kind real and `fixed` for the others; the field that does
  // not apply is left at 0.
  struct Case {
    std::vector<std::string> args;
    int index;
    std::int32_t fixed;
    double real;
  };
  // Three rows depend on rounding: 45.7 x 65536 = 2994995.2 gives 2994995, 32767.99998 x 65536 =
  // 2147483646.69 gives 2147483647, and 0.00001 x 65536 = 0.655 gives 1, where cutting the
  // fraction would lose the value. The lowest angle is written as -2147483647 - 1 so that no
  // literal goes beyond the range of int.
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
    const RenderOptions o = accepted(k.args);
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
  // Inputs may stand between options and keep their order. Both "--flag value" and "--flag=value"
  // are read, "TIFF" is stored as "tif", and "--" ends the options, which lets "-c.png" be an
  // input despite its dash.
  ASSERT_TRUE(parse_options({"a.png", "--depth", "16", "b.exr", "--output=dir/", "--downsample", "16",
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

  // Help is accepted without an input or an output, both of which a render needs.
  ASSERT_TRUE(parse_options({"--help"}, o, error));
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
  // `o` still comes from the parses above, where the output was "dir/". "no output" can therefore
  // be reported only if a parse starts from fresh options instead of adding to the old ones.
  for (const Bad& k : bad) {
    EXPECT_FALSE(parse_options(k.args, o, error)) << k.message;
    EXPECT_NE(error.find(k.message), std::string::npos) << error;
  }
}

TEST(RenderOptions, KeyframesAreStoredByFrameAsTheHostStoresValues) {
  struct Case {
    std::vector<std::string> args;
    int index;
    std::vector<tool::ControlKey> keys;  // frame, fixed, real
  };
  // Keys may be given in any order and are stored by rising frame: 1240 comes before 1001 in the
  // first row but after it in the result. The values are converted as plain ones are, so -45.5
  // becomes -2981888 here too, and a popup key takes the name of a choice in any case.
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
    const RenderOptions o = accepted(k.args);
    const tool::ControlValue& v = tool::control(o, k.index);
    // Stops the test on a wrong count, since the loop below indexes both lists by the expected
    // size.
    ASSERT_EQ(v.keys.size(), k.keys.size());
    for (std::size_t i = 0; i < k.keys.size(); ++i) {
      EXPECT_EQ(v.keys[i].frame, k.keys[i].frame);
      if (v.kind == ControlKind::real)
        EXPECT_EQ(v.keys[i].real, k.keys[i].real);
      else
        EXPECT_EQ(v.keys[i].fixed, k.keys[i].fixed);
    }
    // Keys are what make a render animated: the row where a plain seed ends the earlier keys
    // expects an empty list and no animation.
    EXPECT_EQ(tool::animated(o), !k.keys.empty());
  }

  struct Bad {
    std::vector<std::string> args;
    const char* message;
  };
  // The messages tell three faults apart: a list with an empty last item, an item without a usable
  // whole frame number, and a good frame with a bad value. "1:" is of the last kind, so it is
  // reported as a value at frame 1.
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
  // "5-9x2" steps from 5 by 2 and gives 5, 7 and 9; the 1 listed after it is sorted to the front.
  // --dry-run is left out because it cannot be combined with --json.
  ASSERT_TRUE(parse({"--frames", "5-9x2,1", "--skip-existing", "--no-clobber", "--quiet", "--json"}, o, error)) << error;
  EXPECT_EQ(o.frames, (std::vector<long>{1, 5, 7, 9}));
  EXPECT_TRUE(o.skip_existing && o.no_clobber && o.quiet && o.json);
  EXPECT_FALSE(o.dry_run);
  EXPECT_EQ(o.rate.time_scale, 24);  // the default rate
  EXPECT_EQ(o.rate.time_step, 1);

  struct Rate {
    const char* text;
    int scale, step;
  };
  // A rate is time_scale / time_step frames per second in lowest terms: 12.5 is 25/2, and 48/2
  // becomes 24/1. The usual short forms of the NTSC rates stand for exact fractions, so 23.976
  // gives 24000/1001 (23.97602...) and not 23976/1000.
  for (const Rate& k : {Rate{"24", 24, 1}, Rate{"25", 25, 1}, Rate{"23.976", 24000, 1001}, Rate{"29.97", 30000, 1001},
                        Rate{"59.94", 60000, 1001}, Rate{"24000/1001", 24000, 1001}, Rate{"12.5", 25, 2},
                        Rate{"48/2", 24, 1}, Rate{"1000", 1000, 1}}) {
    SCOPED_TRACE(k.text);
    tool::FrameRate rate;
    ASSERT_TRUE(tool::parse_frame_rate(k.text, rate));
    EXPECT_EQ(rate.time_scale, k.scale);
    EXPECT_EQ(rate.time_step, k.step);
  }
  // 1000 is accepted above and 1001 refused here, which fixes the upper limit. The others are
  // zero, negative, too fine a decimal, not a number, or a fraction with a part that is zero or
  // absent.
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
    // The words under test go last, so "--frames" really has nothing after it to take as its
    // value.
    std::vector<std::string> args = {"in.####.png", "-o", "out/"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    EXPECT_FALSE(parse_options(args, o, error));
    EXPECT_NE(error.find(k.message), std::string::npos) << error;
  }
}

TEST(RenderOptions, ASettingsFileStandsForItsFlagsInItsPlace) {
  const std::string dir_name = tool_test::temp_folder("dirblur-settings");
  ASSERT_FALSE(dir_name.empty());
  const std::string settings = dir_name + "/settings", nested = dir_name + "/nested";
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before it is parsed. It mixes comments, a blank line, a tab and several flags on one line, all
  // of which the reader must accept.
  std::ofstream(settings) << "# a shot's look\n--angle 1001:0,1240:90   # turning\n\n"
                             "--front-strength 12\t--noise-type block\n--frames 1001-1003 -o from_file/\n";
  std::ofstream(nested) << "--seed 3 --settings=" << settings << "\n";

  RenderOptions o;
  std::string error;
  // The file's words are read where --settings stands, and a later flag wins: strength 3 gives way
  // to the file's 12, while the file's "block" and "from_file/" give way to "layer" and "out/".
  ASSERT_TRUE(parse_options({"in.####.png", "--front-strength", "3", "--settings", settings,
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
  // A fault of a settings file is named by its file and line.
  std::ofstream(dir_name + "/unknown") << "--angle 3\n\n--bogus 2\n";
  std::ofstream(dir_name + "/value") << "--seed 1\n--front-strength lots\n";
  std::ofstream(dir_name + "/open") << "--seed 1\n--noise-layer \"my matte.png\n";
  const std::vector<Bad> bad = {
      {{"--settings", dir_name + "/missing"}, "missing: cannot be read"},
      {{"--settings=" + nested}, "nested:1: a settings file cannot name another one"},
      {{"--settings"}, "--settings needs a file name"},
      {{"--settings", dir_name + "/unknown"}, "/unknown:3: unknown option '--bogus'"},
      {{"--settings", dir_name + "/value"}, "/value:2: --front-strength"},
      {{"--settings", dir_name + "/open"}, "/open:2: a quote (\") is not closed on its line"},
  };
  // The extra words come last, which leaves a bare "--settings" without a file name. The nested
  // file points to one that parses well by itself, so the refusal is about the nesting alone.
  for (const Bad& k : bad) {
    std::vector<std::string> args = {"in.####.png", "-o", "out/"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    EXPECT_FALSE(parse_options(args, o, error)) << k.message;
    EXPECT_NE(error.find(k.message), std::string::npos) << error;
  }
  // A quoted value holds blanks and '#', as a shell reads it; written back
  // by settings_word, it reads the same.
  std::ofstream(dir_name + "/quoted") << "--noise-layer \"my matte #2.png\" -o \"out \\\"a\\\"/\"  # a comment\n";
  ASSERT_TRUE(parse_options({"in.png", "--settings", dir_name + "/quoted"}, o, error)) << error;
  EXPECT_EQ(o.noise_layer, "my matte #2.png");
  EXPECT_EQ(o.output, "out \"a\"/");
  // Words that would be read wrongly if written bare: blanks would split one, '#' could start a
  // comment, a quote or backslash needs escaping, and an empty word would vanish. The "next" that
  // follows shows that each word ends where it should.
  for (const std::string word : {"plain", "my matte #2.png", "a\"b\\c", ""}) {
    std::istringstream in(tool::settings_word(word) + " next");
    std::vector<std::string> words;
    ASSERT_TRUE(tool::settings_words(in, words));
    EXPECT_EQ(words, (std::vector<std::string>{word, "next"}));
  }
  // After "--" a word is an input, even "--settings".
  ASSERT_TRUE(parse_options({"-o", "out/", "--", "--settings"}, o, error)) << error;
  EXPECT_EQ(o.inputs, std::vector<std::string>{"--settings"});
  std::filesystem::remove_all(dir_name);
}

}  // namespace
