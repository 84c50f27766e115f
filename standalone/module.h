// Loading the effect module: its property list beside it names the entry
// point, which is then looked up in the shared object.
#pragma once

#include <string>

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

// The property list that belongs to a module: the same path with the
// extension .pipl ("x/VYTDirectionalBlur.so" -> "x/VYTDirectionalBlur.pipl").
std::string pipl_path_for(const std::string& module_path);

// Reads and checks `<module>.pipl`, opens the module (RTLD_NOW | RTLD_LOCAL, never unmapped)
// and looks up the entry point that the property list names. A missing,
// unreadable, malformed or foreign property list, a module that cannot be
// opened or a missing symbol throws ModuleError naming the file and the fault.
Module load_module(const std::string& path);

// A module made of an entry function of this program, for tests of the host
// itself: no shared object, no property list (`pipl().entry_point` is `name`).
Module module_from_function(PF_EntryPointFunc entry, const std::string& name = "test_entry");

// Where the module is found: $VYT_MODULE when set and not empty; else
// ../lib/VYTDirectionalBlur.so beside the running executable when that file
// exists (an installed tool); else the path compiled in by the build
// (<build>/plugin/VYTDirectionalBlur.so).
std::string default_module_path();

}  // namespace standalone
