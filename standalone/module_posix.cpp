// Loading on Linux and other systems with dlopen: the property list is the
// file beside the module.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "standalone/module_platform.h"

namespace standalone {
namespace platform {
namespace {

// Property lists are a few hundred bytes; anything far larger is not one.
constexpr std::streamoff kMaxPiplBytes = 1 << 20;

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ModuleError(path + ": cannot read the module's PiPL: " + std::strerror(errno));
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0 || size > kMaxPiplBytes) throw ModuleError(path + ": not a property list (size)");
  in.seekg(0, std::ios::beg);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
    throw ModuleError(path + ": read error");
  }
  return bytes;
}

}  // namespace

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

ModulePipl read_pipl(const std::string& path) {
  ModulePipl list;
  list.source = pipl_path_for(path);
  list.bytes = read_file(list.source);
  return list;
}

void* open_library(const std::string& path) {
  dlerror();
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (library == nullptr) {
    const char* why = dlerror();
    throw ModuleError(path + ": cannot load: " + (why != nullptr ? why : "unknown reason"));
  }
  return library;
}

void* find_symbol(void* library, const std::string& name) {
  dlerror();
  return dlsym(library, name.c_str());
}

void close_library(void* library) { dlclose(library); }

std::string installed_module_path() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  std::string dir(exe, static_cast<std::size_t>(n));
  dir.erase(dir.find_last_of('/'));
  const std::string installed = dir + "/../lib/VYTDirectionalBlur.so";
  if (file_exists(installed)) return installed;
  // A program of the build tree takes the build's module; an installed one
  // never does, and names the module it misses beside itself.
  char build[4096];
  if (realpath(VYT_BUILD_DIR, build) != nullptr && (dir + "/").rfind(std::string(build) + "/", 0) == 0) return "";
  return installed;
}

}  // namespace platform
}  // namespace standalone
