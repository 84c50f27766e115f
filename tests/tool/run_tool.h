// Helpers of the tests that run the built dirblur as a user runs it, through
// a shell.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tool_test {

// `s` as one word of a shell command line, in single quotes.
inline std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The whole content of a file; empty when it cannot be read.
inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `text` as the whole content of a file.
inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// A new, empty folder in the temporary folder, named `prefix` and six
// random characters; empty when it cannot be made.
inline std::string temp_folder(const std::string& prefix) {
  std::string name = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  return ::mkdtemp(name.data()) != nullptr ? name : std::string();
}

// Runs a shell command line; its exit code, or -1 when it did not exit.
inline int run_shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a run of a tool left: its exit code (-1 when it did not exit) and
// what it wrote on its standard output and error.
struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs `tool ARGS` through a shell as a user runs it off a terminal, with
// nothing on its standard input; `shell_prefix` comes first on the same
// command line (such as "ulimit -v 300000; " or "cd DIR && "). What the run
// writes passes through two files in `scratch_folder`, removed afterwards.
inline ToolRun run_tool(const std::string& tool, const std::vector<std::string>& args,
                        const std::string& scratch_folder, const std::string& shell_prefix = "") {
  const std::string out = scratch_folder + "/.stdout", err = scratch_folder + "/.stderr";
  std::string command = shell_prefix + shell_quoted(tool);
  for (const std::string& a : args) command += " " + shell_quoted(a);
  command += " </dev/null >" + shell_quoted(out) + " 2>" + shell_quoted(err);
  ToolRun r;
  r.code = run_shell(command);
  r.out = file_text(out);
  r.err = file_text(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

}  // namespace tool_test
