// Stand-in until the render command lands.
#include <cstdio>

#include "tool/commands.h"

int run_render(int, char**) {
  std::fprintf(stderr, "dirblur: render: not yet available\n");
  return tool::kExitFailed;
}
