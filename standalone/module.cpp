#include "standalone/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#ifndef VYT_DEFAULT_MODULE
#define VYT_DEFAULT_MODULE "VYTDirectionalBlur.so"
#endif

namespace standalone {
namespace {

// Property lists are a few hundred bytes; anything far larger is not one.
constexpr std::streamoff kMaxPiplBytes = 1 << 20;

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ModuleError(path + ": cannot open: " + std::strerror(errno));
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

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

Module::Module(Module&& other) noexcept
    : path_(std::move(other.path_)),
      pipl_(std::move(other.pipl_)),
      library_(std::exchange(other.library_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)) {}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    if (library_ != nullptr) dlclose(library_);
    path_ = std::move(other.path_);
    pipl_ = std::move(other.pipl_);
    library_ = std::exchange(other.library_, nullptr);
    entry_ = std::exchange(other.entry_, nullptr);
  }
  return *this;
}

Module::~Module() {
  if (library_ != nullptr) dlclose(library_);
}

std::string pipl_path_for(const std::string& module_path) {
  const std::size_t slash = module_path.find_last_of('/');
  const std::size_t dot = module_path.find_last_of('.');
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (has_ext ? module_path.substr(0, dot) : module_path) + ".pipl";
}

Module load_module(const std::string& path) {
  if (!file_exists(path)) throw ModuleError(path + ": no such module");
  const std::string pipl_file = pipl_path_for(path);
  const std::vector<std::uint8_t> bytes = read_file(pipl_file);  // its messages name the file
  Module m;
  m.path_ = path;
  try {
    m.pipl_ = parse_pipl(bytes);
  } catch (const ModuleError& e) {
    throw ModuleError(pipl_file + ": " + e.what());
  }
  dlerror();
  // The module stays mapped after dlclose: its parallel-loop runtime keeps
  // worker threads that must not lose their code.
  m.library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (m.library_ == nullptr) {
    const char* why = dlerror();
    throw ModuleError(path + ": cannot load: " + (why != nullptr ? why : "unknown reason"));
  }
  dlerror();
  void* symbol = dlsym(m.library_, m.pipl_.entry_point.c_str());
  if (symbol == nullptr) {
    throw ModuleError(path + ": entry point '" + m.pipl_.entry_point + "' named by " + pipl_file +
                      " is not exported");
  }
  m.entry_ = reinterpret_cast<PF_EntryPointFunc>(symbol);
  return m;
}

Module module_from_function(PF_EntryPointFunc entry, const std::string& name) {
  Module m;
  m.path_ = name;
  m.pipl_.kind = four_cc("eFKT");
  m.pipl_.entry_point = name;
  m.entry_ = entry;
  return m;
}

std::string default_module_path() {
  const char* env = std::getenv("VYT_MODULE");
  if (env != nullptr && env[0] != '\0') return env;
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string dir(exe, static_cast<std::size_t>(n));
    dir.erase(dir.find_last_of('/'));
    const std::string installed = dir + "/../lib/VYTDirectionalBlur.so";
    if (file_exists(installed)) return installed;
  }
  return VYT_DEFAULT_MODULE;
}

}  // namespace standalone
