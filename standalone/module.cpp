/*
 * Turns a module path into a Module whose entry function can be called. load_module reads and
 * parses the property list first, because the list supplies the symbol name to look up after the
 * library is opened. The Module owns the library reference and gives it back on destruction or
 * when it is assigned over.
 */
#include "standalone/module.h"

#include <cstdlib>
#include <utility>

#include "standalone/module_platform.h"

namespace standalone {

// Nulling the source's library_ leaves one owner, so its destructor does not close the library a
// second time.
Module::Module(Module&& other) noexcept
    : path_(std::move(other.path_)),
      pipl_(std::move(other.pipl_)),
      library_(std::exchange(other.library_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)) {}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    if (library_ != nullptr) platform::close_library(library_);
    path_ = std::move(other.path_);
    pipl_ = std::move(other.pipl_);
    library_ = std::exchange(other.library_, nullptr);
    entry_ = std::exchange(other.entry_, nullptr);
  }
  return *this;
}

Module::~Module() {
  if (library_ != nullptr) platform::close_library(library_);
}

std::string pipl_path_for(const std::string& module_path) {
  const std::size_t slash = module_path.find_last_of("/\\");
  const std::size_t dot = module_path.find_last_of('.');
  // A dot counts as an extension only inside the last path component: "a.b/mod" has its dot at 1
  // and slash at 3, so it becomes "a.b/mod.pipl".
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (has_ext ? module_path.substr(0, dot) : module_path) + ".pipl";
}

ModulePipl module_pipl(const std::string& path) {
  if (!platform::file_exists(path)) throw ModuleError(path + ": no such module");
  return platform::read_pipl(path);
}

Module load_module(const std::string& path) {
  const ModulePipl list = module_pipl(path);
  Module m;
  m.path_ = path;
  try {
    m.pipl_ = parse_pipl(list.bytes);
  } catch (const ModuleError& e) {
    throw ModuleError(list.source + ": " + e.what());
  }
  // Stored in m before the symbol lookup, so that the throw below closes the library through m's
  // destructor.
  m.library_ = platform::open_library(path);
  void* symbol = platform::find_symbol(m.library_, m.pipl_.entry_point);
  if (symbol == nullptr) {
    throw ModuleError(path + ": entry point '" + m.pipl_.entry_point + "' named by " + list.source +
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
  // library_ stays null, so the destructor has nothing to close.
  m.entry_ = entry;
  return m;
}

std::string default_module_path() {
  const char* env = std::getenv("VYT_MODULE");
  if (env != nullptr && env[0] != '\0') return env;
  const std::string installed = platform::installed_module_path();
  if (!installed.empty()) return installed;
  return VYT_DEFAULT_MODULE;
}

}  // namespace standalone
