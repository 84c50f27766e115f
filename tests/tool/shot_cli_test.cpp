// End-to-end tests of `dirblur render` on shots: numbered sequences, frame
// lists, keyframed controls, --skip-existing, --dry-run, the report and the
// exit codes. The built tool is run as a farm or a user runs it, off a
// terminal, on tiny frames made here.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include "tests/tool/dirblur_folder.h"
#include "tests/tool/run_tool.h"

namespace fs = std::filesystem;

namespace {

using tool_test::file_text;
using tool_test::shell_quoted;

constexpr int W = 24, H = 16;

using Result = tool_test::ToolRun;

// dirblur runs in the test's folder, so that names are relative, as in a
// farm's command line.
class ShotCli : public tool_test::DirblurFolder {
 protected:
  ShotCli() : DirblurFolder(true) {}

  // An 8-bit RGBA frame whose opaque block sits further right each frame, so
  // that frames cannot be mistaken for one another.
  void write_frame(const std::string& name, long frame) const {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(W) * H * 4, 0);
    for (int y = 3; y < 12; ++y)
      for (int x = 0; x < W; ++x) {
        const bool inside = x >= 2 + frame % 9 && x < 10 + frame % 9;
        std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * W + x) * 4];
        p[0] = static_cast<std::uint8_t>(40 + 9 * x);
        p[1] = static_cast<std::uint8_t>(30 + 11 * y);
        p[2] = static_cast<std::uint8_t>(frame * 37 % 256);
        p[3] = inside ? 255 : 0;
      }
    write_rgba(name, rgba);
  }

  // A grey ramp across the frame, steeper with each frame: a Noise Layer.
  void write_ramp(const std::string& name, long frame) const {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(W) * H * 4, 255);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c)
          rgba[(static_cast<std::size_t>(y) * W + x) * 4 + c] = static_cast<std::uint8_t>(std::min(255L, x * 4 * frame));
    write_rgba(name, rgba);
  }

  void write_rgba(const std::string& name, const std::vector<std::uint8_t>& rgba, int w = W, int h = H) const {
    auto out = OIIO::ImageOutput::create(path(name));
    ASSERT_TRUE(out) << OIIO::geterror();
    OIIO::ImageSpec spec(w, h, 4, OIIO::TypeDesc::UINT8);
    spec.attribute("oiio:UnassociatedAlpha", 1);
    ASSERT_TRUE(out->open(path(name), spec)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, rgba.data())) << out->geterror();
    ASSERT_TRUE(out->close());
  }

  // Frames first..last of shot.####.png.
  void write_shot(long first, long last) const {
    for (long f = first; f <= last; ++f) write_frame("shot." + std::string(4 - std::to_string(f).size(), '0') +
                                                         std::to_string(f) + ".png",
                                                     f);
  }

  // The bytes of `input` rendered alone as a still into `output`.
  std::string still(const std::string& input, const std::string& output, std::vector<std::string> args) const {
    args.insert(args.begin(), {input, "-o", output});
    const Result r = render(args);
    EXPECT_EQ(r.code, 0) << r.err;
    return file_text(path(output));
  }

  // The names in a folder, sorted.
  std::vector<std::string> names(const std::string& folder) const {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(path(folder), ec)) found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
};

std::size_t lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// ---- Sequences and frame lists. ----

TEST_F(ShotCli, APatternWithAFrameRangeRendersExactlyThoseFrames) {
  write_shot(1, 6);
  const std::vector<std::string> look = {"--angle", "90", "--front-strength", "3"};
  struct Case {
    std::vector<std::string> args;  // input, output and the frames
    const char* folder;             // where the outputs go
    std::vector<std::string> outputs;
    std::vector<long> frames;  // their frames, in the same order
  };
  const std::vector<Case> cases = {
      {{"shot.####.png", "-o", "a/r.####.png", "--frames", "2-6x2"}, "a", {"r.0002.png", "r.0004.png", "r.0006.png"},
       {2, 4, 6}},
      {{"shot.%04d.png", "-o", "b/", "--frames", "5-6,1,3"}, "b",
       {"shot.0001.png", "shot.0003.png", "shot.0005.png", "shot.0006.png"}, {1, 3, 5, 6}},
      // Without --frames, the frames on disk; a lone # is four digits.
      {{"shot.@@@@.png", "-o", "c/r.#.png"}, "c",
       {"r.0001.png", "r.0002.png", "r.0003.png", "r.0004.png", "r.0005.png", "r.0006.png"}, {1, 2, 3, 4, 5, 6}},
      // One frame may go to a named file.
      {{"shot.####.png", "-o", "d/one.png", "--frames", "4"}, "d", {"one.png"}, {4}},
  };
  std::map<std::string, std::string> stills;  // input -> the bytes of its still render
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[0] + " -> " + k.args[2]);
    std::vector<std::string> args = k.args;
    args.insert(args.end(), look.begin(), look.end());
    const Result r = render(args);
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(names(k.folder), k.outputs);
    // Off a terminal, one line per finished frame: frame, output, seconds.
    EXPECT_EQ(lines(r.err), k.frames.size()) << r.err;
    for (std::size_t i = 0; i < k.frames.size(); ++i) {
      const std::string output = std::string(k.folder) + "/" + k.outputs[i];
      const std::string frame = std::to_string(k.frames[i]);
      EXPECT_NE(r.err.find("frame " + frame + ": " + output + " ("), std::string::npos) << r.err;
      const std::string input = "shot." + std::string(4 - frame.size(), '0') + frame + ".png";
      if (stills.count(input) == 0) stills[input] = still(input, "still.png", look);
      EXPECT_EQ(file_text(path(output)), stills[input]) << output;
    }
  }
}

TEST_F(ShotCli, AFrameWithoutItsInputFailsNamedAndTheOthersRender) {
  write_shot(1, 4);
  fs::remove(path("shot.0003.png"));
  const Result r = render({"shot.####.png", "-o", "out/", "--frames", "1-4", "--front-strength", "2"});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("frame 3: shot.0003.png"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 of 4 frames failed"), std::string::npos) << r.err;
  EXPECT_EQ(names("out"), (std::vector<std::string>{"shot.0001.png", "shot.0002.png", "shot.0004.png"}));
}

// With more than one thread a frame is written while the next one renders.
// Failures of either step still belong to their own frame, the results come
// in frame order, and every frame written has the bytes of a frame rendered
// alone on one thread.
TEST_F(ShotCli, WritingBesideTheNextRenderKeepsEachFrameItsOwnResult) {
  write_shot(1, 5);
  fs::remove(path("shot.0002.png"));                    // frame 2: its input is missing
  // Frame 4 is noise, which does not compress: its output is larger than
  // the file-size limit below lets a write reach, while the others fit.
  std::vector<std::uint8_t> noise(64 * 64 * 4);
  std::uint32_t state = 777;
  for (std::uint8_t& v : noise) v = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  write_rgba("shot.0004.png", noise, 64, 64);
  const Result r = render({"shot.####.png", "-o", "out/", "--frames", "1-5", "--threads", "2", "--json",
                           "--front-strength", "3"},
                          "trap '' XFSZ; ulimit -f 8; ");
  EXPECT_EQ(r.code, 3) << r.err;
  const std::size_t second = r.err.find("frame 2: shot.0002.png"),
                    fourth = r.err.find("frame 4: out/shot.0004.png: cannot be written");
  ASSERT_NE(second, std::string::npos) << r.err;
  ASSERT_NE(fourth, std::string::npos) << r.err;
  EXPECT_LT(second, fourth) << r.err;
  std::vector<std::string> statuses;
  for (std::size_t at = 0; (at = r.out.find("\"status\": \"", at)) != std::string::npos; at += 12)
    statuses.push_back(r.out.substr(at + 11, r.out.find('"', at + 11) - at - 11));
  EXPECT_EQ(statuses, (std::vector<std::string>{"done", "failed", "done", "failed", "done"})) << r.out;
  for (const char* frame : {"0001", "0003", "0005"}) {
    const std::string name = std::string("shot.") + frame + ".png";
    EXPECT_EQ(file_text(path("out/" + name)), still(name, "alone.png", {"--threads", "1", "--front-strength", "3"}))
        << name;
  }
}

// Several frames at once through the one loaded module: every frame has the
// bytes of the same shot rendered one frame at a time on one thread, the
// results come in frame order, and a failing frame keeps its own failure.
TEST_F(ShotCli, FramesRenderedAtOnceAreWrittenInOrderWithTheBytesOfOneAtATime) {
  write_shot(1, 8);
  fs::remove(path("shot.0003.png"));
  for (long f = 1; f <= 8; ++f) write_ramp("noise." + std::to_string(f) + ".png", f);
  const std::vector<std::vector<std::string>> looks = {
      {"--angle", "1:0,8:140", "--front-strength", "1:2,8:9", "--noise-variation", "80", "--noise-type",
       "1:smooth,5:block", "--offset", "1:0,8:200"},
      {"--angle", "1:90,8:0", "--front-strength", "6", "--noise-variation", "100", "--noise-type", "layer",
       "--noise-layer", "noise.%d.png"},
  };
  for (const std::vector<std::string>& look : looks) {
    SCOPED_TRACE(look[1]);
    std::vector<std::string> one = {"shot.####.png", "-o", "one/", "--frames", "1-8", "--frames-at-once", "1",
                                    "--threads", "1"};
    one.insert(one.end(), look.begin(), look.end());
    const Result alone = render(one);
    EXPECT_EQ(alone.code, 3) << alone.err;
    for (const char* at_once : {"2", "4", "8"}) {
      std::vector<std::string> args = {"shot.####.png", "-o", "many/", "--frames", "1-8", "--frames-at-once",
                                       at_once, "--threads", "8", "--json"};
      args.insert(args.end(), look.begin(), look.end());
      const Result r = render(args);
      EXPECT_EQ(r.code, 3) << r.err;
      EXPECT_NE(r.err.find("frame 3: shot.0003.png"), std::string::npos) << r.err;
      std::vector<std::string> frames;
      for (std::size_t at = 0; (at = r.out.find("\"frame\": ", at)) != std::string::npos; at += 9)
        frames.push_back(r.out.substr(at + 9, r.out.find(',', at) - at - 9));
      EXPECT_EQ(frames, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"})) << r.out;
      EXPECT_EQ(names("many"), names("one"));
      for (const std::string& name : names("one"))
        EXPECT_EQ(file_text(path("many/" + name)), file_text(path("one/" + name))) << at_once << " at once: " << name;
      fs::remove_all(path("many"));
    }
    fs::remove_all(path("one"));
  }
}

// ---- Animated controls. ----

TEST_F(ShotCli, KeyframedControlsGiveEachFrameTheBytesOfAStillWithItsValues) {
  write_shot(1, 5);
  // Every kind of control keyframed, from a settings file.
  std::ofstream(path("look")) << "--angle 1:0,5:80            # 0 20 40 60 80\n"
                                 "--front-strength 1:0,4:10   # 0 3.33 6.67 10 10: rounded, then held\n"
                                 "--back-strength 2:6         # one key holds everywhere\n"
                                 "--brightness-gain 1:1,5:2   # 1 1.25 1.5 1.75 2\n"
                                 "--noise-variation 1:0,5:100 # 0 25 50 75 100 percent\n"
                                 "--noise-type 1:smooth,3:block\n"
                                 "--seed 1:1,5:9 --thickness 1:4,5:8 --size-variation 2:0,4:30\n";
  const Result r = render({"shot.####.png", "-o", "out/", "--settings", "look"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Each frame's values, flag by flag, as a still of its own takes them.
  const std::vector<std::string> flags = {"--angle",           "--front-strength", "--back-strength",
                                          "--brightness-gain", "--noise-variation", "--noise-type",
                                          "--seed",            "--thickness",       "--size-variation"};
  const std::vector<std::vector<std::string>> values = {
      {"0", "0", "6", "1", "0", "smooth", "1", "4", "0"},        // frame 1
      {"20", "3", "6", "1.25", "25", "smooth", "3", "5", "0"},   // frame 2
      {"40", "7", "6", "1.5", "50", "block", "5", "6", "15"},    // frame 3
      {"60", "10", "6", "1.75", "75", "block", "7", "7", "30"},  // frame 4
      {"80", "10", "6", "2", "100", "block", "9", "8", "30"},    // frame 5
  };
  std::string previous;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const long frame = static_cast<long>(i) + 1;
    SCOPED_TRACE(frame);
    std::vector<std::string> still_args;
    for (std::size_t k = 0; k < flags.size(); ++k) still_args.insert(still_args.end(), {flags[k], values[i][k]});
    const std::string name = "shot.000" + std::to_string(frame) + ".png";
    const std::string rendered = file_text(path("out/" + name));
    EXPECT_EQ(rendered, still(name, "still.png", still_args));
    EXPECT_NE(rendered, previous);
    previous = rendered;
  }

  // A numbered Noise Layer gives each frame the layer of its number.
  for (long f = 1; f <= 3; ++f) write_ramp("noise." + std::to_string(f) + ".png", f);
  const std::vector<std::string> layer = {"--noise-type", "layer", "--noise-variation", "100", "--front-strength", "6",
                                          "--angle", "90"};
  std::vector<std::string> args = {"shot.####.png", "-o", "layered/", "--frames", "1-3", "--noise-layer",
                                   "noise.%d.png"};
  args.insert(args.end(), layer.begin(), layer.end());
  const Result with_layer = render(args);
  ASSERT_EQ(with_layer.code, 0) << with_layer.err;
  for (long f = 1; f <= 3; ++f) {
    std::vector<std::string> still_args = layer;
    still_args.insert(still_args.end(), {"--noise-layer", "noise." + std::to_string(f) + ".png"});
    const std::string name = "shot.000" + std::to_string(f) + ".png";
    EXPECT_EQ(file_text(path("layered/" + name)), still(name, "still.png", still_args)) << f;
  }
}

// ---- Farm manners. ----

TEST_F(ShotCli, SkipExistingAfterAPartialRunRendersOnlyTheRestAndEqualsAFullRun) {
  write_shot(1, 6);
  const std::vector<std::string> look = {"shot.####.png", "--angle", "1:0,6:50", "--front-strength", "4"};
  auto run = [&](const std::string& output, std::vector<std::string> extra) {
    std::vector<std::string> args = look;
    args.insert(args.end(), {"-o", output});
    args.insert(args.end(), extra.begin(), extra.end());
    return render(args);
  };
  ASSERT_EQ(run("full/", {}).code, 0);
  ASSERT_EQ(run("part/", {"--frames", "1-3"}).code, 0);
  // The first run's outputs are made old, so that a rewrite would show.
  const auto old = fs::last_write_time(path("part/shot.0001.png")) - std::chrono::hours(1);
  for (const std::string& name : names("part")) fs::last_write_time(path("part/" + name), old);

  const Result rest = run("part/", {"--skip-existing", "--json"});
  ASSERT_EQ(rest.code, 0) << rest.err;
  EXPECT_EQ(names("part"), names("full"));
  for (const std::string& name : names("full")) {
    EXPECT_EQ(file_text(path("part/" + name)), file_text(path("full/" + name))) << name;
    const bool first_run = name <= "shot.0003.png";
    EXPECT_EQ(fs::last_write_time(path("part/" + name)) == old, first_run) << name;
    EXPECT_NE(rest.err.find("frame " + name.substr(8, 1) + ": " + (first_run ? "skipped, " : "") + "part/" + name),
              std::string::npos)
        << rest.err;
  }
  EXPECT_EQ(rest.out.rfind("{\"frames\": 6, \"done\": 3, \"skipped\": 3, \"failed\": 0, \"exit_code\": 0", 0), 0u)
      << rest.out;
  EXPECT_NE(rest.out.find("{\"frame\": 4, \"status\": \"done\", \"input\": \"shot.0004.png\", \"output\": "
                          "\"part/shot.0004.png\", \"seconds\": "),
            std::string::npos)
      << rest.out;

  // --no-clobber refuses before anything is rendered; --quiet says only that.
  const Result refused = run("part/", {"--no-clobber", "--quiet"});
  EXPECT_EQ(refused.code, 2);
  EXPECT_EQ(lines(refused.err), 1u) << refused.err;
  EXPECT_NE(refused.err.find("part/shot.0001.png: exists"), std::string::npos) << refused.err;
  EXPECT_EQ(fs::last_write_time(path("part/shot.0001.png")), old);
}

TEST_F(ShotCli, DryRunListsTheFramesItWouldRenderAndWritesNothing) {
  write_shot(1, 4);
  fs::create_directory(path("some"));
  write_frame("some/shot.0002.png", 2);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::vector<std::string> missing;  // named on stderr
  };
  const std::vector<Case> cases = {
      {{"-o", "fresh/", "--frames", "1-3"},
       0,
       "1\tshot.0001.png\tfresh/shot.0001.png\n2\tshot.0002.png\tfresh/shot.0002.png\n"
       "3\tshot.0003.png\tfresh/shot.0003.png\n",
       {}},
      {{"-o", "some/", "--skip-existing"},
       0,
       "1\tshot.0001.png\tsome/shot.0001.png\n3\tshot.0003.png\tsome/shot.0003.png\n"
       "4\tshot.0004.png\tsome/shot.0004.png\n",
       {}},
      {{"-o", "fresh/r.####.exr", "--frames", "3-6x1", "--skip-existing"},
       3,
       "3\tshot.0003.png\tfresh/r.0003.exr\n4\tshot.0004.png\tfresh/r.0004.exr\n",
       {"frame 5: shot.0005.png: missing", "frame 6: shot.0006.png: missing"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[1]);
    std::vector<std::string> args = {"shot.####.png", "--dry-run", "--front-strength", "2"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    const Result r = render(args);
    EXPECT_EQ(r.code, k.code) << r.err;
    EXPECT_EQ(r.out, k.out);
    EXPECT_EQ(lines(r.err), k.missing.size()) << r.err;
    for (const std::string& m : k.missing) EXPECT_NE(r.err.find(m), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("fresh")));
    EXPECT_EQ(names("some"), std::vector<std::string>{"shot.0002.png"});
  }
}

TEST_F(ShotCli, EachExitCodeSaysWhetherARetryCanHelp) {
  write_shot(1, 3);
  std::ofstream(path("broken.0001.png")) << "not an image";
  // Noise does not compress: its output is larger than the file-size limit
  // below lets a write reach, while the messages still fit.
  std::vector<std::uint8_t> noise(64 * 64 * 4);
  std::uint32_t state = 12345;
  for (std::uint8_t& v : noise) v = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  write_rgba("noise.0001.png", noise, 64, 64);
  std::ofstream(path("taken.png")) << "an older output";
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;  // part of stderr
    std::string shell_prefix = "";
  };
  const std::vector<Case> cases = {
      {{"shot.####.png", "-o", "ok/"}, 0, ""},
      // 1: a frame could not be written (here: the file-size limit).
      {{"noise.####.png", "-o", "full/"}, 1, "full/noise.0001.png: cannot be written", "trap '' XFSZ; ulimit -f 8; "},
      // 2: the command cannot work as given.
      {{"shot.####.png", "-o", "out/", "--frobnicate"}, 2, "unknown option '--frobnicate'"},
      {{"clip.mov", "-o", "out/"}, 2, "clip.mov: is a video file; extract its frames first (ffmpeg -i clip.mov"},
      {{"shot.0001.png", "shot.0002.png", "-o", "both.png"}, 2, "both.png: is a file name, but several inputs"},
      {{"shot.####.png", "-o", "all.png"}, 2, "all.png: is a file name, but 3 frames cannot be written to one file"},
      {{"shot.0001.png", "-o", "one.png", "--format", "exr"}, 2, "one.png: does not end in .exr"},
      {{"shot.0001.png", "-o", "r.####.png"}, 2, "a numbered output needs a numbered sequence"},
      {{"shot.0001.png", "-o", "one.png", "--angle", "1:0,5:9"}, 2, "keyframes need a numbered sequence"},
      {{"shot.0001.png", "-o", "one.png", "--frames", "1"}, 2, "--frames need a numbered sequence"},
      {{"shot.##_@@.png", "-o", "out/"}, 2, "more than one frame-number placeholder"},
      {{"shot.0001.png", "-o", "taken.png", "--no-clobber"}, 2, "taken.png: exists, and --no-clobber keeps it"},
      // 3: an input is missing or cannot be read.
      {{"shot.####.png", "-o", "out/", "--frames", "3-4"}, 3, "frame 4: shot.0004.png"},
      {{"none.####.png", "-o", "out/"}, 3, "none.####.png: no frame of this sequence exists"},
      {{"broken.####.png", "-o", "out/"}, 3, "frame 1: broken.0001.png: is not a readable PNG image"},
      {{"shot.####.png", "-o", "out/", "--noise-layer", "n.####.png", "--noise-type", "layer", "--noise-variation",
        "50"},
       3,
       "frame 1: the Noise Layer n.0001.png"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[0] + " " + k.args[2] + " " + (k.args.size() > 3 ? k.args[3] : ""));
    const Result r = render(k.args, k.shell_prefix);
    EXPECT_EQ(r.code, k.code) << r.err;
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("both.png")) || fs::exists(path("all.png")) || fs::exists(path("r.####.png")));
  }
  EXPECT_EQ(file_text(path("taken.png")), "an older output");

  const Result version = dirblur({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.rfind("dirblur ", 0), 0u) << version.out;
  const Result help = render({"--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* text : {"--frames", "--fps", "--settings", "--skip-existing", "--no-clobber", "--dry-run", "--quiet",
                           "--json", "shot.####.exr", "0  every frame", "1  a frame failed", "2  bad usage",
                           "3  an input", "130, 143  stopped by SIGINT (Ctrl-C) or SIGTERM"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

// A folder is made only once the run has passed its checks, and a folder
// that the run made and left empty is removed again; one that was there
// stays.
TEST_F(ShotCli, AnOutputFolderIsMadeOnlyForARunThatWritesIntoIt) {
  write_shot(1, 2);
  std::ofstream(path("broken.0001.png")) << "not an image";
  fs::create_directory(path("there"));
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* folder;
    bool kept;
  };
  const std::vector<Case> cases = {
      {{"shot.####.png", "-o", "new/", "--noise-layer", "missing.png"}, 3, "new", false},
      {{"shot.####.png", "-o", "new/r.####.png", "--module", "missing.so"}, 2, "new", false},
      {{"broken.####.png", "-o", "new/"}, 3, "new", false},     // every frame fails
      {{"broken.####.png", "-o", "there/"}, 3, "there", true},  // not the run's to remove
      {{"shot.####.png", "-o", "new/"}, 0, "new", true},
      // Missing parents are made too, and removed again with it.
      {{"broken.####.png", "-o", "new/v002/"}, 3, "new", false},
      {{"shot.####.png", "-o", "new/v002/"}, 0, "new/v002", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[0] + " -o " + k.args[2] + " " + (k.args.size() > 3 ? k.args[3] : ""));
    const Result r = render(k.args);
    EXPECT_EQ(r.code, k.code) << r.err;
    EXPECT_EQ(fs::exists(path(k.folder)), k.kept);
    fs::remove_all(path("new"));
  }
}

TEST_F(ShotCli, NegativeFramesPaddingGapsAndEachFramesValues) {
  // Frames -2 to 3 as oiiotool names them (the sign within the width), 1
  // and 2 missing; beside them, a file numbered with another padding.
  for (long f : {-2L, -1L, 0L, 3L}) write_frame(std::string("n.") + (f < 0 ? "-00" : "000") + std::to_string(std::abs(f)) + ".png", f);
  write_frame("n.7.png", 7);
  Result r = render({"n.####.png", "-o", "out/n.####.png", "--angle", "-2:0,0:30", "-v", "-q"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(names("out"), (std::vector<std::string>{"n.-001.png", "n.-002.png", "n.0000.png", "n.0003.png"}));
  EXPECT_NE(r.err.find("warning: n.####.png: 1 file beside it is numbered with another padding and not read "
                       "(n.7.png)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("warning: n.####.png: 2 frames are missing between -2 and 3: 1-2\n"), std::string::npos)
      << r.err;
  // -v: each frame's values, keyframes worked out; -q leaves out the rest.
  EXPECT_NE(r.err.find("frame -1: --angle 15 --brightness-gain 1 "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("frame 3: --angle 30 "), std::string::npos) << r.err;
  EXPECT_EQ(lines(r.err), 6u) << r.err;
  r = render({"n.####.png", "-o", "out/", "--frames", "-2--1", "--dry-run"});
  EXPECT_EQ(r.out, "-2\tn.-002.png\tout/n.-002.png\n-1\tn.-001.png\tout/n.-001.png\n");
  r = render({"--version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("dirblur ", 0), 0u) << r.out;
}

// A name holding a new line, a TAB or a terminal's escape sequence can
// neither split a line nor colour the terminal: every name that the command
// shows is escaped as its messages escape names (\n, \t, \e, \\), in
// messages, progress lines and --dry-run's fields; --json holds it as JSON
// escapes strings.
TEST_F(ShotCli, NamesAreShownEscaped) {
  const std::string odd = "odd\n\x1b[31mred\t";
  const std::string shown = "odd\\n\\e[31mred\\t";
  write_frame(odd + ".0001.png", 1);
  struct Case {
    std::vector<std::string> args;
    std::string out;  // part of stdout
    std::string err;  // part of stderr
  };
  const std::vector<Case> cases = {
      {{odd + ".####.png", "-o", "out/", "--dry-run"}, "1\t" + shown + ".0001.png\tout/" + shown + ".0001.png\n", ""},
      {{odd + ".####.png", "-o", "out/"}, "", "frame 1: out/" + shown + ".0001.png ("},
      {{odd + ".####.png", "-o", "out/", "--json"}, "\"input\": \"odd\\n\\u001b[31mred\\t.0001.png\"", ""},
      {{"missing" + odd + ".png", "-o", "x.png"}, "", "missing" + shown + ".png: cannot be read"},
      {{odd + ".0001.png", "-o", odd + "/x.png"}, "", shown + "/x.png: cannot be written: the folder " + shown},
      {{odd + ".0001.png", "-o", "x.png", "--front-strength", odd}, "", "'" + shown + "' is not a valid"},
      {{odd + ".mov", "-o", "out/"}, "", shown + ".mov: is a video file"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.out + k.err);
    const Result r = render(k.args);
    EXPECT_NE(r.out.find(k.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(k.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) EXPECT_EQ(line.rfind("dirblur render: ", 0), 0u) << line;
    fs::remove_all(path("out"));
  }
}

// ---- What the files carry. ----

TEST_F(ShotCli, EachFrameKeepsWhatItsOwnInputCarried) {
  // Half-float OpenEXR frames with PIZ compression, each with its own
  // timecode and take name.
  for (int f = 1; f <= 3; ++f) {
    const std::string name = path("plate.000" + std::to_string(f) + ".exr");
    auto out = OIIO::ImageOutput::create(name);
    ASSERT_TRUE(out) << OIIO::geterror();
    OIIO::ImageSpec spec(W, H, 4, OIIO::TypeDesc::HALF);
    spec.attribute("compression", "piz");
    spec.attribute("vyt:take", "take " + std::to_string(f));
    const unsigned int timecode[2] = {0x01000000u + static_cast<unsigned int>(f), 0u};  // 01:00:00:0f
    spec.attribute("smpte:TimeCode", OIIO::TypeTimeCode, timecode);
    ASSERT_TRUE(out->open(name, spec)) << out->geterror();
    std::vector<float> rgba(static_cast<std::size_t>(W) * H * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = i % 4 == 3 ? 1.0f : static_cast<float>(i % 7) / 7.0f;
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, rgba.data())) << out->geterror();
    ASSERT_TRUE(out->close());
  }
  const Result r = render({"plate.####.exr", "-o", "out/r.####.exr", "--angle", "1:0,3:90", "--front-strength", "3"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (int f = 1; f <= 3; ++f) {
    SCOPED_TRACE(f);
    auto in = OIIO::ImageInput::open(path("out/r.000" + std::to_string(f) + ".exr"));
    ASSERT_TRUE(in) << OIIO::geterror();
    const OIIO::ImageSpec& spec = in->spec();
    EXPECT_EQ(spec.format, OIIO::TypeDesc::HALF);
    EXPECT_EQ(spec.get_string_attribute("compression"), "piz");
    EXPECT_EQ(spec.get_string_attribute("vyt:take"), "take " + std::to_string(f));
    const OIIO::ParamValue* timecode = spec.find_attribute("smpte:TimeCode");
    ASSERT_NE(timecode, nullptr);
    EXPECT_EQ(static_cast<const unsigned int*>(timecode->data())[0], 0x01000000u + static_cast<unsigned int>(f));
  }
}

}  // namespace
