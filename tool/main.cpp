// dirblur: drives the VYT Directional Blur module through the standalone host.
//
//   dirblur [--module PATH] COMMAND [ARGS]
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "standalone/module.h"
#include "tool/commands.h"

namespace {
// Strips --module from the command line, wherever it stands, then hands the remaining words to the
// command named by the first of them. The path is kept in this global, which main fills before any
// command runs and commands read back through module_path(). Empty means that no --module was
// given. The farm command takes another route: it replaces this process with a separate program
// instead of calling a function from the table.
std::string g_module_path;

const char kUsage[] =
    "Usage: dirblur [--module PATH] COMMAND [ARGS]\n"
    "\n"
    "Runs the VYT Directional Blur effect module outside a compositing host.\n"
    "\n"
    "Commands:\n"
    "  about     the module's About text\n"
    "  params    the controls that the module registers\n"
    "  render    renders the effect on image files\n"
    "  preview   a page on this machine to tune the controls on a frame\n"
    "  farm      renders a shot on a Slurm cluster (dirblur-farm, installed\n"
    "            beside dirblur; 'dirblur farm --help')\n"
    "\n"
    "Options:\n"
    "  --module PATH   the effect module to load (default: $VYT_MODULE, else\n"
    "                  ../lib/VYTDirectionalBlur.so beside dirblur); its .pipl\n"
    "                  file must lie beside it\n"
    "  -h, --help      this text; 'dirblur COMMAND --help' describes a command\n"
    "  --version       the version of dirblur\n"
    "\n"
    "Exit codes: 0 success, 1 the effect or the command failed (a retry may help),\n"
    "2 bad usage or a module that cannot be loaded (never retry), 3 an input is\n"
    "missing or cannot be read, 130 and 143 stopped by SIGINT or SIGTERM.\n";

// One row of the dispatch table: the word typed by the user and its entry point, which gets an
// argc and argv of its own with the command's name at index 0.
struct Command {
  const char* name;
  int (*run)(int, char**);
};
const Command kCommands[] = {{"about", run_about}, {"params", run_params}, {"render", run_render},
                            {"preview", run_preview}};

// `dirblur farm ARGS` is dirblur-farm ARGS, the script beside this program;
// a --module given to dirblur goes on to the renders that a submit queues.
int run_farm(const std::vector<char*>& args) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::string farm = (self.parent_path() / "dirblur-farm").string();
  std::vector<std::string> words(args.begin(), args.end());
  // Index 0 held the word "farm"; it becomes the program's path, as argv[0] should be.
  words[0] = farm;
  // Only submit gets the path, appended after the user's own arguments; for other subcommands it
  // is dropped.
  if (!g_module_path.empty() && words.size() > 1 && words[1] == "submit") {
    words.insert(words.end(), {"--module", g_module_path});
  }
  // execv wants mutable, null-terminated pointers. They point into `words`, so they are collected
  // only after the insert above, which may move the strings.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execv(farm.c_str(), argv.data());
  // Reached only when execv fails, since on success it does not return.
  std::fprintf(stderr, "dirblur: farm: cannot run %s: %s\n", farm.c_str(), std::strerror(errno));
  return tool::kExitUsage;
}
}  // namespace

namespace tool {
std::string module_path() {
  return g_module_path.empty() ? standalone::default_module_path() : g_module_path;
}
void set_module_path(const std::string& path) { g_module_path = path; }
}  // namespace tool

int main(int argc, char** argv) {
  // --module may stand before or after the command; it is taken out here.
  std::vector<char*> args;
  // When --module is repeated the last one wins. For example, "render --module m.so a.png" leaves
  // args as {render, a.png}.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--module") == 0) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        std::fprintf(stderr, "dirblur: --module needs a path\n");
        return tool::kExitUsage;
      }
      tool::set_module_path(argv[++i]);
    } else if (std::strncmp(argv[i], "--module=", 9) == 0) {
      if (argv[i][9] == '\0') {
        std::fprintf(stderr, "dirblur: --module needs a path\n");
        return tool::kExitUsage;
      }
      tool::set_module_path(argv[i] + 9);
    } else {
      args.push_back(argv[i]);
    }
  }
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return tool::kExitUsage;
  }
  const std::string first = args[0];
  // Only the first word is tested, so "render --help" reaches the render command.
  if (first == "-h" || first == "--help") {
    std::fputs(kUsage, stdout);
    return tool::kExitOk;
  }
  if (first == "--version") {
    std::puts("dirblur " VYT_VERSION);
    return tool::kExitOk;
  }
  if (first == "farm") return run_farm(args);
  for (const Command& command : kCommands) {
    if (first == command.name) {
      // The terminator makes args a conventional argv but must not be counted: {render, a.png}
      // grows to 3 entries and argc is 2.
      args.push_back(nullptr);
      return command.run(static_cast<int>(args.size()) - 1, args.data());
    }
  }
  if (!first.empty() && first[0] == '-') {
    std::fprintf(stderr, "dirblur: unknown option '%s' (see dirblur --help)\n", first.c_str());
  } else {
    std::fprintf(stderr, "dirblur: unknown command '%s' (see dirblur --help)\n", first.c_str());
  }
  return tool::kExitUsage;
}
