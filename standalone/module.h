// Loading the effect module: its property list names the entry point, which
// is then looked up in the shared library. On Windows the list is the
// module's resource PiPL 16000; elsewhere, where a shared object has no
// resources, it is a file beside the module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostapi/pf_effect.h"
#include "standalone/pipl.h"

namespace standalone {

// A loaded module: the shared object stays open as long as the Module lives.
// Move-only.
class Module {
 public:
  Module(Module&& other) noexcept;
  Module& operator=(Module&& other) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  ~Module();

  const std::string& path() const { return path_; }
  const PiplInfo& pipl() const { return pipl_; }
  PF_EntryPointFunc entry() const { return entry_; }

 private:
  friend Module load_module(const std::string& path);
  friend Module module_from_function(PF_EntryPointFunc entry, const std::string& name);
  Module() = default;

  std::string path_;
  PiplInfo pipl_;
  void* library_ = nullptr;
  PF_EntryPointFunc entry_ = nullptr;
};

// The file that holds a module's property list where modules carry no
// resources: the same path with the extension .pipl
// ("x/VYTDirectionalBlur.so" -> "x/VYTDirectionalBlur.pipl").
std::string pipl_path_for(const std::string& module_path);

// A module's property list as stored, and where it was read, for messages:
// the .pipl file (pipl_path_for), or on Windows "<module> (resource PiPL 16000)".
struct ModulePipl {
  std::vector<std::uint8_t> bytes;
  std::string source;
};

// Reads the property list of the module at `path` without running any of its
// code. Throws ModuleError naming the file when the module does not exist or
// its list cannot be read.
ModulePipl module_pipl(const std::string& path);

// Reads and checks the module's property list, opens the module (never
// unmapped: see module_platform.h) and looks up the entry point that the list
// names. A missing, unreadable, malformed or foreign property list, a module
// that cannot be opened or a missing symbol throws ModuleError naming the
// file and the fault.
Module load_module(const std::string& path);

// A module made of an entry function of this program, for tests of the host
// itself: no shared object, no property list (`pipl().entry_point` is `name`).
Module module_from_function(PF_EntryPointFunc entry, const std::string& name = "test_entry");

// Where the module is found: $VYT_MODULE when set and not empty; else, except
// on Windows, ../lib/VYTDirectionalBlur.so beside the running executable when
// that file exists (an installed tool); else the module of the build tree,
// compiled in (<build>/plugin/VYTDirectionalBlur.so or .aex).
std::string default_module_path();

}  // namespace standalone
