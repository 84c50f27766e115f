// dirblur about, params and look, run as a user runs them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "standalone/module.h"
#include "tests/tool/run_tool.h"

namespace {
namespace fs = std::filesystem;

using Result = tool_test::ToolRun;

// Gives each test a folder of its own, and runs the real program as a separate process whose exit
// code and two output streams the tests compare.
class DirblurTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test programs that run at the same time apart. Tests within one
    // process share the name, which works because TearDown removes the folder after each.
    dir = fs::temp_directory_path() / ("dirblur_about_params_" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs dirblur with `args`, without $VYT_MODULE, so the module of the build
  // is the default.
  Result run(const std::vector<std::string>& args) const {
    return tool_test::run_tool(DIRBLUR_PATH, args, dir.string(), "env -u VYT_MODULE ");
  }

  // A copy of the module and its PiPL in the test folder.
  fs::path copy_module() const {
    const fs::path module = standalone::default_module_path();
    // Real copies, so that a test can damage them without touching the build. Overwriting lets a
    // test call this again to restore what it has spoiled.
    fs::copy_file(module, dir / module.filename(), fs::copy_options::overwrite_existing);
    fs::copy_file(standalone::pipl_path_for(module.string()), dir / "VYTDirectionalBlur.pipl",
                  fs::copy_options::overwrite_existing);
    return dir / module.filename();
  }

  fs::path dir;
};

// Splits at line breaks. Empty lines within the text are kept, a final line break adds no empty
// line, and a last line without one still counts: "a\n\nb" gives "a", "" and "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

// Whitespace-separated words of a line.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::string w;
  // The added space ends the last word, so no separate step is needed after the loop. Runs of
  // spaces give no empty words; only the space separates, not a tab.
  for (char c : line + " ") {
    if (c == ' ') {
      if (!w.empty()) out.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  return out;
}

// Counts overlapping matches too, since the search resumes one character after the last hit: "aa"
// occurs twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(DirblurTest, AboutPrintsTheModulesTextWithALineBreak) {
  const Result r = run({"about"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "VYTDirectionalBlur v1.0.0\nEmpty sample for you to mess around with\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(DirblurTest, ParamsListsTheRegisteredControls) {
  const Result r = run({"params"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> all = lines(r.out);
  // One heading line and 21 controls make 22 lines. This is fatal because the loop below reads up
  // to all[21].
  ASSERT_GE(all.size(), 22u) << r.out;
  // Rows are compared as words, so column widths may change freely. The price is that a name of
  // several words is split: row 2 reads "Brightness" "Gain", then the type, the valid range 0 to
  // 10, the slider range 0 to 2, the default 1 and the precision 2.
  EXPECT_EQ(words(all[0]), (std::vector<std::string>{"#", "Name", "Type", "Valid", "Slider", "Default", "Precision",
                                                     "Smooth", "Block", "Layer"}));
  // One row per control, in index order, with what the module registered.
  const std::vector<std::vector<std::string>> expected = {
      {"1", "Angle", "angle", "0", "deg"},
      {"2", "Brightness", "Gain", "float", "slider", "0", "to", "10", "0", "to", "2", "1", "2"},
      {"3", "Size", "Variation", "fixed", "slider", "0", "to", "100%", "0", "to", "100%", "0%", "1"},
      {"4", "Front", "Blur", "Parameters", "group", "start"},
      {"5", "Blur", "Strength", "slider", "0", "to", "4000", "0", "to", "4000", "0"},
      {"6", "Alpha", "Fade", "slider", "0", "to", "100", "0", "to", "100", "0"},
      {"7", "Sharp", "Tail", "fixed", "slider", "0", "to", "100%", "0", "to", "100%", "0%", "1"},
      {"8", "Sharp", "Tail", "group", "end"},
      {"9", "Back", "Blur", "Parameters", "group", "start"},
      {"10", "Blur", "Strength", "slider", "0", "to", "4000", "0", "to", "4000", "0"},
      {"11", "Alpha", "Fade", "slider", "0", "to", "100", "0", "to", "100", "0"},
      {"12", "Sharp", "Tail", "fixed", "slider", "0", "to", "100%", "0", "to", "100%", "0%", "1"},
      {"13", "Sharp", "Tail", "group", "end"},
      {"14", "Noise", "Parameters", "group", "start"},
      {"15", "Noise", "Variation", "fixed", "slider", "0", "to", "100%", "0", "to", "100%", "0%", "1", "shown", "shown",
       "shown"},
      {"16", "Noise", "Type", "popup", "1", "to", "3", "1", "(Smooth)", "shown", "shown", "shown"},
      {"17", "Noise", "Layer", "layer", "none", "hidden", "hidden", "shown"},
      {"18", "Seed", "slider", "1", "to", "1000", "1", "to", "1000", "1", "shown", "shown", "hidden"},
      {"19", "Offset", "angle", "0", "deg", "shown", "shown", "hidden"},
      {"20", "Thickness", "float", "slider", "1", "to", "100", "1", "to", "100", "10", "2", "shown", "shown", "hidden"},
      {"21", "Thickness", "group", "end"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(words(all[i + 1]), expected[i]) << all[i + 1];
  EXPECT_NE(r.out.find("Choices of Noise Type: 1 Smooth, 2 Block, 3 Layer\n"), std::string::npos);
  // The count includes the input layer, which has no row of its own: 1 + 21 = 22.
  EXPECT_NE(r.out.find("22 parameters: the input layer and 21 controls.\n"), std::string::npos);
}

TEST_F(DirblurTest, ParamsAsJson) {
  const Result r = run({"params", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Each control's object opens with its index, so this counts the controls. `num_params` is one
  // higher because it includes the input layer.
  EXPECT_EQ(count(r.out, "{\"index\": "), 21u);
  EXPECT_NE(r.out.find("\"num_params\": 22,"), std::string::npos);
  EXPECT_NE(r.out.find("\"noise_types\": [\"Smooth\", \"Block\", \"Layer\"]"), std::string::npos);
  // Four differing shapes: a slider that does not depend on the noise type and so has no `shown`,
  // a popup with its choices, a layer without ranges, and a slider hidden for one noise type.
  for (const char* row : {
           R"({"index": 2, "id": 2, "name": "Brightness Gain", "type": "float slider", "valid_min": 0, "valid_max": 10, "slider_min": 0, "slider_max": 2, "default": 1, "precision": 2})",
           R"({"index": 16, "id": 16, "name": "Noise Type", "type": "popup", "valid_min": 1, "valid_max": 3, "default": 1, "default_label": "Smooth", "choices": ["Smooth", "Block", "Layer"], "shown": {"Smooth": true, "Block": true, "Layer": true}})",
           R"({"index": 17, "id": 17, "name": "Noise Layer", "type": "layer", "default": 0, "default_label": "none", "shown": {"Smooth": false, "Block": false, "Layer": true}})",
           R"({"index": 20, "id": 20, "name": "Thickness", "type": "float slider", "valid_min": 1, "valid_max": 100, "slider_min": 1, "slider_max": 100, "default": 10, "precision": 2, "shown": {"Smooth": true, "Block": true, "Layer": false}})",
       }) {
    EXPECT_NE(r.out.find(row), std::string::npos) << row;
  }
  // Balanced braces and brackets: one document.
  EXPECT_EQ(count(r.out, "{"), count(r.out, "}"));
  // Equal counts are a cheap check that the output is complete, not a parse. It would mislead if a
  // name or path held a brace or bracket.
  EXPECT_EQ(count(r.out, "["), count(r.out, "]"));
  EXPECT_EQ(r.out.front(), '{');
}

TEST_F(DirblurTest, ModuleOptionBeforeOrAfterTheCommand) {
  // A copy in the test folder, so that its path differs from the default module's.
  const fs::path module = copy_module();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--module", module.string(), "about"},
        std::vector<std::string>{"about", "--module=" + module.string()}}) {
    const Result r = run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "VYTDirectionalBlur v1.0.0\nEmpty sample for you to mess around with\n");
  }
  // The about text is the same for the copy and the built module, so it cannot tell which was
  // loaded. The path in the JSON can.
  const Result r = run({"params", "--json", "--module", module.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"module\": \"" + module.string() + "\""), std::string::npos);
}

TEST_F(DirblurTest, UnusableModuleGivesOneLineAndExitCode2) {
  const fs::path module = copy_module();
  const fs::path pipl = dir / "VYTDirectionalBlur.pipl";
  // `spoil` is a plain function pointer, so the lambdas in the table may capture nothing; they get
  // both paths as arguments instead.
  struct Case {
    const char* what;
    void (*spoil)(const fs::path& module, const fs::path& pipl);
  };
  const Case cases[] = {
      {"no module", [](const fs::path& m, const fs::path&) { fs::remove(m); }},
      {"no PiPL", [](const fs::path&, const fs::path& p) { fs::remove(p); }},
      {"truncated PiPL", [](const fs::path&, const fs::path& p) { fs::resize_file(p, 100); }},
      {"PiPL of another kind",
       [](const fs::path&, const fs::path& p) {
         // Opened for reading and writing, because opening for output alone would empty the file
         // and test a truncated list instead of a foreign kind.
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         // 26 is the 10-byte header plus the 16 bytes that precede the first property's data.
         f.seekp(26);  // the data of `kind`
         f.write("XXXX", 4);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Restores both files first, so that a case meets only its own damage: the first case removes
    // the module, and the second needs it back.
    copy_module();
    c.spoil(module, pipl);
    for (const char* command : {"about", "params"}) {
      const Result r = run({command, "--module", module.string()});
      // Code 2, nothing on stdout and exactly one line on stderr, so a script that reads stdout
      // never takes an error for a result.
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
      // rfind with position 0 matches only at the start of the text, so this is a test for the
      // prefix.
      EXPECT_EQ(r.err.rfind("dirblur: ", 0), 0u) << r.err;
    }
  }
}

// A farm pins a shot's look with it: the same look written otherwise (a
// settings file, other outputs, another PNG compression) gives the same
// text, and any control's change a different one.
TEST_F(DirblurTest, LookIsWhatDecidesThePixels) {
  const std::string settings = (dir / "look.txt").string();
  // One option per line, written as on the command line, with a comment after `#` that must leave
  // no trace in the look.
  tool_test::write_text(settings, "--angle 30  # the look\n--front-strength 1001:14,1003:30\n");
  const std::vector<std::string> shot = {"look", "in.####.png", "--frames", "1001-1003"};
  const std::string out = (dir / "out" / "shot.####.png").string();
  // Puts the shot's input and frame range in front of `args` and returns stdout. The vector is
  // taken by value because it is changed here.
  auto look = [&](std::vector<std::string> args) {
    args.insert(args.begin(), shot.begin(), shot.end());
    const Result r = run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  };
  // The reference text: angle 30 and a front strength of 14 at frame 1001 and 30 at frame 1003,
  // read from the settings file.
  const std::string pinned = look({"-o", out, "--settings", settings});
  EXPECT_EQ(look({"-o", "other/shot.####.png", "--angle=30", "--front-strength", "1001:14,1003:30",
                  "--png-compression", "9"}),
            pinned);
  EXPECT_NE(pinned.find("\"module\": \"VYTDirectionalBlur v"), std::string::npos) << pinned;
  EXPECT_NE(pinned.find("\"--angle\": \"30\""), std::string::npos) << pinned;
  EXPECT_NE(pinned.find("\"--front-strength\": \"1001:14,1003:30\""), std::string::npos) << pinned;
  EXPECT_NE(pinned.find("\"--noise-type\": \"smooth\""), std::string::npos) << pinned;
  // One changed option per entry, added after the same settings. For the angle and the front
  // strength the file already holds a value, so these two also show that the command line takes
  // precedence over it. `other[0]` names the option if a look stays the same.
  for (const std::vector<std::string>& other :
       {std::vector<std::string>{"--angle", "30.5"}, {"--front-strength", "14"}, {"--noise-type", "block"},
        {"--fps", "25"}, {"--depth", "16"}, {"--downsample", "2"}, {"--exr-type", "float"},
        {"--layer", "diffuse"}, {"--no-extra-channels"}, {"--region", "0,0,8,8"}, {"--part", "1"},
        {"--no-auto-orient"}}) {
    std::vector<std::string> args = {"-o", out, "--settings", settings};
    args.insert(args.end(), other.begin(), other.end());
    EXPECT_NE(look(args), pinned) << other[0];
  }
  // The layer's pattern is resolved frame by frame: `####` becomes 1001, 1002 and so on, and the
  // look lists pairs of frame and file name.
  const std::string layered = look({"-o", out, "--noise-layer", "layer.####.png"});
  EXPECT_NE(layered.find("[1001, \"layer.1001.png\"],\n  [1002, \"layer.1002.png\"]"), std::string::npos)
      << layered;
  // The output pattern pointed into this folder; that it does not exist shows that look writes no
  // images.
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// A packaged dirblur finds its module in ../lib beside itself; one whose
// module is missing there names that place, never the build's module.
TEST_F(DirblurTest, AnInstalledDirblurTakesTheModuleBesideItAndNoOther) {
  fs::create_directories(dir / "pkg" / "bin");
  fs::create_directories(dir / "pkg" / "lib");
  const fs::path tool = dir / "pkg" / "bin" / "dirblur";
  // A copy, so that the program file itself lies in pkg/bin and `../lib` is looked up from there.
  fs::copy_file(DIRBLUR_PATH, tool);
  const fs::path build_module = standalone::default_module_path();
  // `lib` is still empty here, so this run must fail, although the build's module exists and would
  // load.
  Result r = tool_test::run_tool(tool.string(), {"about"}, dir.string(), "env -u VYT_MODULE ");
  EXPECT_EQ(r.code, 2);
  // The path is expected as it was put together, with the `..` still in it.
  EXPECT_NE(r.err.find("pkg/bin/../lib/VYTDirectionalBlur.so"), std::string::npos) << r.err;
  // The build's folder must not appear in the message, which would show that it had been tried as
  // a fallback.
  EXPECT_EQ(r.err.find(build_module.parent_path().string()), std::string::npos) << r.err;
  // The module and its list go in together; the same command then succeeds, so the first failure
  // came only from their absence.
  fs::copy_file(build_module, dir / "pkg" / "lib" / build_module.filename());
  fs::copy_file(standalone::pipl_path_for(build_module.string()), dir / "pkg" / "lib" / "VYTDirectionalBlur.pipl");
  r = tool_test::run_tool(tool.string(), {"about"}, dir.string(), "env -u VYT_MODULE ");
  EXPECT_EQ(r.code, 0) << r.err;
}

TEST_F(DirblurTest, HelpAndBadUsage) {
  // One call with its expected exit code. Help gives code 0 and text on stdout alone; a refusal
  // gives text on stderr alone.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* out_starts;  // null: nothing on stdout
  };
  // Code 2 stands for wrong usage and 3 for an input that is missing. In the last entry both the
  // input and the settings file are missing, and code 2 shows that the settings are dealt with
  // first.
  const Case cases[] = {
      {{"--help"}, 0, "Usage: dirblur [--module PATH] COMMAND"},
      {{"-h"}, 0, "Usage: dirblur [--module PATH] COMMAND"},
      {{"about", "--help"}, 0, "Usage: dirblur about"},
      {{"params", "--help"}, 0, "Usage: dirblur params"},
      {{"look", "--help"}, 0, "Usage: dirblur look"},
      {{"look", "in.####.png", "-o", "out.####.png", "--angle", "up"}, 2, nullptr},
      {{"farm", "--help"}, 0, "Usage: dirblur-farm submit"},
      {{"farm", "frobnicate"}, 2, nullptr},
      {{}, 2, nullptr},
      {{"frobnicate"}, 2, nullptr},
      {{"--frobnicate"}, 2, nullptr},
      {{"about", "extra"}, 2, nullptr},
      {{"params", "--xml"}, 2, nullptr},
      {{"about", "--module"}, 2, nullptr},
      // The preview refuses what it cannot serve before it listens.
      {{"preview", "--help"}, 0, "Usage: dirblur preview INPUT"},
      {{"preview"}, 2, nullptr},
      {{"preview", "a.png", "b.png"}, 2, nullptr},
      {{"preview", "a.png", "--port", "0"}, 2, nullptr},
      {{"preview", "a.png", "--depth", "8"}, 2, nullptr},
      {{"preview", "missing.png"}, 3, nullptr},
      {{"preview", "missing.png", "--settings", "missing.settings"}, 2, nullptr},
  };
  for (const Case& c : cases) {
    // Joins the arguments so that a failure names the call; the call without arguments gives an
    // empty trace.
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    const Result r = run(c.args);
    EXPECT_EQ(r.code, c.exit_code);
    if (c.out_starts != nullptr) {
      // Only the start of the help is compared, so its body can change without touching this test.
      EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << r.out;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err, "");
    }
  }
}
}  // namespace
