// The fixture of the tests that run the built dirblur: a temporary folder of
// the test's own, removed afterwards, and runs of dirblur beside it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tool/run_tool.h"

#ifndef DIRBLUR_PATH
#error "DIRBLUR_PATH must name the built dirblur"
#endif

namespace tool_test {

class DirblurFolder : public ::testing::Test {
 protected:
  // `in_folder`: dirblur runs in the test's folder, so that names can be
  // relative, as in a farm's command line.
  explicit DirblurFolder(bool in_folder = false) : in_folder_(in_folder) {}

  void SetUp() override {
    dir_ = temp_folder("dirblur-test");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs `dirblur ARGS` off a terminal; `shell_prefix` runs before it in the
  // same shell.
  ToolRun dirblur(const std::vector<std::string>& args, const std::string& shell_prefix = "") const {
    const std::string cd = in_folder_ ? "cd " + shell_quoted(dir_.string()) + " && " : "";
    return run_tool(DIRBLUR_PATH, args, dir_.string(), cd + shell_prefix);
  }

  // Runs `dirblur render ARGS`.
  ToolRun render(std::vector<std::string> args, const std::string& shell_prefix = "") const {
    args.insert(args.begin(), "render");
    return dirblur(args, shell_prefix);
  }

  std::filesystem::path dir_;

 private:
  bool in_folder_;
};

}  // namespace tool_test
