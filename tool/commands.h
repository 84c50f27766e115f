// The subcommands of dirblur. Each takes its own arguments, argv[0] being the
// command's name ("about", "params", "render"); a --module option given to
// dirblur has been taken out already and is found through module_path().
// Each returns the process exit code: 0 success, 1 the effect reported an
// error or a command failed (a retry may help), 2 bad usage or a module that
// cannot be loaded (a retry will not help), 3 an input is missing or cannot
// be read; a render stopped by a signal, 128 + its number (interrupt.h).
#pragma once

#include <string>

namespace tool {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInput = 3;

// A fault that ends the whole command: message and exit code.
struct CommandError {
  std::string message;
  int exit_code;
};

// The module to load: the --module option when given, otherwise
// standalone::default_module_path().
std::string module_path();
void set_module_path(const std::string& path);

}  // namespace tool

int run_about(int argc, char** argv);
int run_params(int argc, char** argv);
// `dirblur render`, in tool/render_command.cpp.
int run_render(int argc, char** argv);
// `dirblur preview`, in tool/preview_command.cpp.
int run_preview(int argc, char** argv);
