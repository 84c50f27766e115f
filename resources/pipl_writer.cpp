// Writes the module's PiPL to the file named on the command line.
#include <cstdio>

#include "resources/pipl_description.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pipl_writer OUTPUT\n");
    return 2;
  }
  const pipl::Bytes bytes = pipl::serialize(pipl::properties());
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "%s: cannot write\n", argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
