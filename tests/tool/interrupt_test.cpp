// `dirblur render` stopped by SIGINT or SIGTERM: the run ends between
// frames, every finished output stays whole, no temporary file is left, the
// frames done are named, and the exit code is the shell's for the signal. The
// built tool runs in a child process that the test signals once the first
// output of a shot is in place.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include "tests/tool/run_tool.h"

#ifndef DIRBLUR_PATH
#error "DIRBLUR_PATH must name the built dirblur"
#endif

extern char** environ;

namespace fs = std::filesystem;

namespace {

using tool_test::file_text;

// Frames of a few tens of milliseconds each: long enough that the run is
// still going when the test has seen the first output.
constexpr int kFrames = 100;
constexpr int W = 320, H = 240;

class Interrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tool_test::temp_folder("dirblur-interrupt");
    ASSERT_FALSE(dir_.empty());
    // One checkered frame; every frame of the shot is a link to it, so that
    // every output has the same bytes.
    auto out = OIIO::ImageOutput::create(path("frame.png"));
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->open(path("frame.png"), OIIO::ImageSpec(W, H, 4, OIIO::TypeDesc::UINT8)));
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(W) * H * 4, 255);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c)
          rgba[(static_cast<std::size_t>(y) * W + x) * 4 + c] = ((x / 16 + y / 16) % 2) != 0 ? 230 : 20;
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, rgba.data()));
    ASSERT_TRUE(out->close());
    fs::create_directory(path("shot"));
    for (int f = 1; f <= kFrames; ++f) {
      const std::string n = std::to_string(f);
      fs::create_symlink(path("frame.png"), path("shot/s." + std::string(4 - n.size(), '0') + n + ".png"));
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (fs::path(dir_) / name).string(); }

  // Starts `dirblur render ARGS` with stdout and stderr into files of the
  // test's folder; its process id.
  pid_t start(const std::vector<std::string>& args) const {
    std::vector<std::string> words = {DIRBLUR_PATH, "render"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, path("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    EXPECT_EQ(err, 0);
    return err == 0 ? pid : -1;
  }

  // The finished outputs in out/: names that are not hidden (outputs are
  // renamed into place when complete), and the temporary files.
  std::vector<std::string> outputs() const { return names(false); }
  std::vector<std::string> temporaries() const { return names(true); }
  std::vector<std::string> names(bool hidden) const {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(path("out"), ec)) {
      const std::string name = e.path().filename().string();
      if ((name[0] == '.') == hidden) found.push_back(name);
    }
    return found;
  }

  // Waits until the first output is in place, or the child has ended (then
  // false, its status in `status`).
  bool first_output(pid_t pid, int& status) const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < give_up) {
      if (!outputs().empty()) return true;
      if (::waitpid(pid, &status, WNOHANG) == pid) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  std::string dir_;
};

TEST_F(Interrupt, StopsBetweenFramesKeepsTheFinishedOutputsAndSaysWhichAreDone) {
  struct Case {
    int signal;
    int code;
    const char* name;
    bool json;
  };
  const std::vector<Case> cases = {{SIGINT, 130, "SIGINT", false}, {SIGTERM, 143, "SIGTERM", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove_all(path("out"));
    std::vector<std::string> args = {path("shot/s.####.png"), "-o", path("out/"), "--front-strength", "400",
                                     "--threads", "2"};
    if (k.json) args.push_back("--json");
    const pid_t pid = start(args);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_TRUE(first_output(pid, status))
        << "the run ended before its first output: " << file_text(path("stderr.txt"));
    ASSERT_EQ(::kill(pid, k.signal), 0);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string err = file_text(path("stderr.txt"));
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), k.code) << err;

    EXPECT_TRUE(temporaries().empty());
    const std::vector<std::string> done = outputs();
    ASSERT_FALSE(done.empty());
    EXPECT_LT(done.size(), static_cast<std::size_t>(kFrames));
    // The frames done are the first ones, each whole: its bytes those of
    // frame 1, which was in place before the signal.
    const std::string first = file_text(path("out/s.0001.png"));
    ASSERT_FALSE(first.empty());
    for (const std::string& name : done) EXPECT_EQ(file_text(path("out/" + name)), first) << name;
    auto in = OIIO::ImageInput::open(path("out/s.0001.png"));
    ASSERT_TRUE(in);
    EXPECT_EQ(in->spec().width, W);
    const std::string n = std::to_string(done.size());
    const std::string range = done.size() == 1 ? "1" : "1-" + n;
    EXPECT_NE(err.find(std::string("interrupted by ") + k.name + ": " + n + " of " + std::to_string(kFrames) +
                       " frames done (" + range + ")\n"),
              std::string::npos)
        << err;
    if (k.json) {
      const std::string out = file_text(path("stdout.txt"));
      EXPECT_NE(out.find("\"exit_code\": " + std::to_string(k.code) + ", \"interrupted\": \"" + k.name + "\""),
                std::string::npos)
          << out;
      EXPECT_NE(out.find("\"done\": " + n + ","), std::string::npos) << out;
    }
  }
}

// After the first signal a second one ends the process at once, without
// waiting for the frame in progress. Even at --threads 1 the run has a frame
// thread beside the main one, and two signals sent back to back may be taken
// one by each at the same moment: either can count as the first, so the
// process ends by one or the other.
TEST_F(Interrupt, ASecondSignalEndsTheProcessAtOnce) {
  const pid_t pid =
      start({path("shot/s.####.png"), "-o", path("out/"), "--front-strength", "400", "--threads", "1"});
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_TRUE(first_output(pid, status)) << file_text(path("stderr.txt"));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << file_text(path("stderr.txt"));
  EXPECT_TRUE(WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGINT) << WTERMSIG(status);
}

}  // namespace
