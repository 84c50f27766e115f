// dirblur about: the About text that the module writes for PF_Cmd_ABOUT.
#include <cstdio>
#include <exception>
#include <string>

#include "standalone/host.h"
#include "tool/commands.h"

namespace {
const char kAboutHelp[] =
    "Usage: dirblur about [--module PATH]\n"
    "\n"
    "Loads the module, sends it the About command and prints the text it\n"
    "returns; its carriage returns are printed as line breaks.\n";
}  // namespace

int run_about(int argc, char** argv) {
  // Either branch returns, so the first argument decides the result: "--help" prints the usage,
  // while "x --help" fails on "x". A --module that reached this loop would be rejected too; the
  // path is read from tool::module_path() below.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kAboutHelp, stdout);
      return tool::kExitOk;
    }
    std::fprintf(stderr, "dirblur: about: unexpected argument '%s' (see dirblur about --help)\n", arg.c_str());
    return tool::kExitUsage;
  }
  try {
    standalone::Module module = standalone::load_module(tool::module_path());
    standalone::Host host(std::move(module));
    PF_Err err = PF_Err_NONE;
    std::string text = host.about(&err);
    // The text is printed only when err is still PF_Err_NONE after the call.
    if (err != PF_Err_NONE) {
      std::fprintf(stderr, "dirblur: about: the effect returned error %d\n", static_cast<int>(err));
      return tool::kExitFailed;
    }
    // A bare carriage return would send a terminal back to the line start, so "A\rB" would show B
    // over A. Each one is swapped in place, which turns "\r\n" into two breaks.
    for (char& c : text) {
      if (c == '\r') c = '\n';
    }
    std::printf("%s\n", text.c_str());
    return tool::kExitOk;
  } catch (const standalone::ModuleError& e) {
    // A ModuleError exits with the same code as a bad argument; other standard exceptions count as
    // failures.
    std::fprintf(stderr, "dirblur: %s\n", e.what());
    return tool::kExitUsage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dirblur: about: %s\n", e.what());
    return tool::kExitFailed;
  }
}
