// Writes the module's PiPL to the file named first on the command line and,
// when a second file is named, the Windows resource script that embeds it.
#include <cstdio>
#include <string>

#include "resources/module_rc.h"
#include "resources/pipl_description.h"

namespace {

// Writes all of `size` bytes or removes the file; false (with a message) on failure.
bool write_file(const char* path, const void* data, std::size_t size) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    std::perror(path);
    return false;
  }
  const bool written = std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "%s: cannot write\n", path);
    std::remove(path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: pipl_writer OUTPUT.pipl [OUTPUT.rc]\n");
    return 2;
  }
  const pipl::Bytes bytes = pipl::serialize(pipl::properties());
  if (!write_file(argv[1], bytes.data(), bytes.size())) return 1;
  if (argc == 3) {
    const std::string script = pipl::module_rc(argv[1]);
    if (!write_file(argv[2], script.data(), script.size())) return 1;
  }
  return 0;
}
